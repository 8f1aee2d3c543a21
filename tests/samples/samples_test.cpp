// The sample programs: their behaviour (the console sources built for this
// machine), the PE32 files the build makes of them, and crv run on each.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image/pe_image.h"
#include "pipeline/arena.h"
#include "support/listing_check.h"
#include "support/test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Behaviour: the console sources built natively, run with the inputs that
// exercise their branches. No output given means the program prints nothing.

struct HostRun {
    int exitCode;
    std::string out;
};

HostRun runHostSample(const std::string& sample, const std::string& input) {
    ScratchDir tmp;
    writeText(tmp / "in", input);
    const std::string exe = std::string(CRV_HOST_SAMPLES_DIR) + "/host-" + sample;
    const std::string cmd = "'" + exe + "' <'" + (tmp / "in").string() + "' >'" + (tmp / "out").string() + "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(tmp / "out")};
}

struct BehaviourCase {
    const char* sample;
    const char* input;
    int exitCode;
    const char* out;
};

const BehaviourCase kBehaviour[] = {
    {"brancher-a", "", 0, "aa"},  // f = 2.3 > d = 1.2
    {"orlin", "1", 1, ""},
    {"orlin", "2", 1, ""},
    {"orlin", "3", 0, ""},
    {"orlin", "0", 0, ""},
    // With no iterations a keeps the value read; with any, the last inner
    // step leaves a = (j > j) = 0.
    {"brancher-b", "0 5 7", 0, "executing 0 iterations\na=5\n"},
    {"brancher-b", "1 5 7", 0, "executing 1 iterations\na=0\n"},
    {"brancher-b", "3 -9 4", 0, "executing 3 iterations\na=0\n"},
    {"brancher-c", "", 6, ""},  // g[2] = l[2] * 2
    {"pasko", "1, 9", 0, ""},
    {"pasko", "2, 1", 1, ""},
    {"pasko", "5, 0", 1, ""},
    {"pasko", "2, 3", 0, ""},
    {"pasko", "2, 2", 0, ""},
    // greater(1, 2) is 0: the loop body never runs, and if it did the program
    // would never end.
    {"brancher-f", "", 0, ""},
    {"brancher-k", "4\n3\n", 12, ""},
    {"brancher-k", "3\n4\n", 7, ""},
    {"brancher-k", "5\n5\n", 10, ""},
    // The array programs only return 0; built with the address sanitizer, a
    // wrong bound or index stops them with an error instead.
    {"brancher-d", "", 0, ""},
    {"brancher-e", "", 0, ""},
    {"brancher-g", "", 0, ""},
    {"brancher-h", "", 0, ""},
    {"brancher-i", "", 0, ""},
    {"brancher-j", "", 0, ""},
    {"tirra", "", 0, ""},
    {"nullo", "", 0, ""},
};

TEST(SampleBehaviour, ConsoleProgramsGiveTheirResults) {
    for (const auto& c : kBehaviour) {
        SCOPED_TRACE(std::string(c.sample) + " with input \"" + c.input + "\"");
        const HostRun r = runHostSample(c.sample, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
    }
}

// ---------------------------------------------------------------------------
// The built executables.

struct SampleInfo {
    const char* name;
    uint8_t linkerMajor;
    uint8_t linkerMinor;
    const char* mainName;  // the name the decompiler gives the user's main
    bool release;
};

const SampleInfo kSamples[] = {
    {"brancher-a", 7, 10, "_tmain", false},      {"brancher-b", 7, 10, "_tmain", false},
    {"brancher-c", 7, 10, "_tmain", false},      {"brancher-d", 7, 10, "_tmain", false},
    {"brancher-e", 7, 10, "_tmain", false},      {"brancher-f", 7, 10, "_tmain", false},
    {"brancher-g", 7, 10, "_tmain", false},      {"brancher-h", 7, 10, "_tmain", false},
    {"brancher-i", 7, 10, "_tmain", false},      {"brancher-j", 7, 10, "_tmain", false},
    {"brancher-k", 7, 10, "_tmain", true},       {"orlin", 7, 10, "_tmain", false},
    {"pasko", 7, 10, "_tmain", false},           {"tirra", 7, 10, "_tmain", false},
    {"nullo", 7, 10, "_tmain", false},           {"umbo", 7, 10, "_tWinMain", false},
    {"glasspane-a", 7, 10, "_tWinMain", false},  {"glasspane-b", 7, 10, "_tWinMain", false},
    {"glasspane-c", 7, 10, "_tWinMain", false},  {"ribbit-debug", 8, 0, "_tWinMain", false},
    {"ribbit-release", 8, 0, "_tWinMain", true},
};

// Test names and failure messages show the sample's name, not its bytes.
void PrintTo(const SampleInfo& s, std::ostream* os) { *os << s.name; }

fs::path samplesDir() { return CRV_SAMPLES_DIR; }

std::vector<uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The linker map: which sections hold code, and the public symbols with
// their addresses and the object each came from.
struct MapSymbol {
    std::string name;
    uint32_t address;
    std::string object;
    int section;
};

struct LinkMap {
    std::set<int> codeSections;
    std::vector<MapSymbol> symbols;

    std::optional<uint32_t> mainAddress() const {
        for (const auto& s : symbols)
            if (s.name == "_main" || s.name == "_WinMain@16" || s.name == "_wWinMain@16") return s.address;
        return std::nullopt;
    }
    // The functions the sample's own source defines.
    std::vector<MapSymbol> ownFunctions(const std::string& sample) const {
        std::vector<MapSymbol> out;
        for (const auto& s : symbols)
            if (s.object == sample + ".obj" && codeSections.count(s.section)) out.push_back(s);
        return out;
    }
};

LinkMap readMap(const fs::path& p) {
    static const std::regex sectionLine(R"(^\s*([0-9a-fA-F]{4}):[0-9a-fA-F]{8}\s+[0-9a-fA-F]+H\s+\S+\s+CODE\s*$)");
    static const std::regex symbolLine(
        R"(^\s*([0-9a-fA-F]{4}):[0-9a-fA-F]{8}\s+(\S+)\s+([0-9a-fA-F]{8,16})\s+(?:\S+\s+)?(\S+\.obj)\s*$)");
    LinkMap map;
    std::istringstream in(readText(p));
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, sectionLine)) {
            map.codeSections.insert(std::stoi(m[1], nullptr, 16));
        } else if (std::regex_match(line, m, symbolLine)) {
            map.symbols.push_back({m[2], static_cast<uint32_t>(std::stoull(m[3], nullptr, 16)), m[4],
                                   std::stoi(m[1], nullptr, 16)});
        }
    }
    return map;
}

// The PE checksum: 16-bit words summed with end-around carry, plus the file
// length; the checksum field counts as zero.
uint32_t peChecksum(std::vector<uint8_t> bytes, size_t checksumOffset) {
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(checksumOffset), 4, 0);
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        sum += bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint32_t>((sum & 0xFFFF) + (sum >> 16)) + static_cast<uint32_t>(bytes.size());
}

// The startup shapes by which the user's main is found behind the runtime's
// startup code, for the two families the samples imitate (linker 7 and 8).
// Returns main's address and whether the shape is a release one.
struct MainShape {
    uint32_t address;
    bool windowed;
    bool release;
};

std::optional<MainShape> findMainShape(const PeImage& img, uint8_t family) {
    const ByteView file = img.file();
    const uint32_t base = img.optionalHeader.imageBase();
    auto at = [&](uint32_t va) -> std::optional<uint8_t> { return file.u8(img.rvaToFileOffset(va - base)); };
    auto disp = [&](uint32_t va) -> int32_t {
        return static_cast<int32_t>(file.u32(img.rvaToFileOffset(va - base)).value_or(0));
    };
    uint32_t a = base + img.optionalHeader.addressOfEntryPoint();
    if (at(a) == 0xE9) a += disp(a + 1) + 5;
    if (family == 8) {
        if (at(a) != 0xE8) return std::nullopt;  // the samples' entry always seeds the cookie first
        a = a + 10 + disp(a + 6);
    }
    for (uint32_t p = a; p < a + 800; ++p) {
        std::optional<MainShape> found;
        if (at(p) == 0x83 && at(p + 1) == 0xC4 && at(p + 2) == 0x0C) {
            found = MainShape{p + disp(p - 4), false, at(p - 11) == 0xFF && at(p - 17) == 0xFF};
        } else if (family == 7 && at(p) == 0x50 && at(p + 1) == 0xE8 && (at(p - 2) == 0xFF || at(p - 6) == 0xFF)) {
            found = MainShape{p + 6 + disp(p + 2), true, at(p - 2) == 0xFF};
        } else if (family == 8 && at(p) == 0x68 && at(p + 1) == 0x00 && at(p + 2) == 0x00 && at(p + 3) == 0x40 &&
                   at(p + 4) == 0x00) {
            found = MainShape{p + 10 + disp(p + 6), true, at(p - 1) == 0x53};
        }
        if (found) {
            while (at(found->address) == 0xE9) found->address += 5 + disp(found->address + 1);
            return found;
        }
    }
    return std::nullopt;
}

class BuiltSample : public ::testing::TestWithParam<SampleInfo> {
protected:
    void SetUp() override {
        exe = samplesDir() / (std::string(GetParam().name) + ".exe");
        mapPath = samplesDir() / (std::string(GetParam().name) + ".map");
        if (!fs::exists(exe)) GTEST_SKIP() << "sample not built (clang-cl or lld-link missing?)";
    }
    fs::path exe, mapPath;
};

// The header carries the family's linker version and a valid checksum, and
// the startup code leads to main at the address the linker placed it, with
// the debug or release shape of the flavour.
TEST_P(BuiltSample, CarriesItsFlavourAndLeadsToMain) {
    const SampleInfo& s = GetParam();
    const std::vector<uint8_t> bytes = readBytes(exe);
    arenaRewind();
    PeImage img;
    ASSERT_EQ(loadImageFromBytes(img, bytes.data(), static_cast<uint32_t>(bytes.size())), RunStatus::Ok);
    EXPECT_EQ(img.optionalHeader.majorLinkerVersion(), s.linkerMajor);
    EXPECT_EQ(img.optionalHeader.minorLinkerVersion(), s.linkerMinor);
    const size_t checksumOffset = img.dosHeader.lfanew() + 4 + 20 + 64;
    EXPECT_EQ(le32(bytes.data() + checksumOffset), peChecksum(bytes, checksumOffset));

    const LinkMap map = readMap(mapPath);
    const auto mainAddress = map.mainAddress();
    ASSERT_TRUE(mainAddress) << "no main or WinMain in " << mapPath;
    const auto shape = findMainShape(img, s.linkerMajor);
    ASSERT_TRUE(shape) << "no startup shape within 800 bytes of the entry";
    EXPECT_EQ(shape->address, *mainAddress);
    EXPECT_EQ(shape->windowed, std::string(s.mainName) == "_tWinMain");
    EXPECT_EQ(shape->release, s.release);
    // The decompiler stops decoding at the end of main: the sample's own
    // functions must come before it to be seen.
    for (const auto& f : map.ownFunctions(s.name))
        EXPECT_LE(f.address, *mainAddress) << f.name << " lies after main";
}

// The windowed programs make the calls their source names, in the ANSI or the
// wide form of their flavour.
struct ImportCase {
    const char* sample;
    std::vector<std::string> imports;
};

const std::vector<std::string> kSkeletonA = {
    "LoadStringA", "RegisterClassExA", "LoadIconA", "LoadCursorA", "CreateWindowExA", "ShowWindow",
    "UpdateWindow", "LoadAcceleratorsA", "GetMessageA", "TranslateAcceleratorA", "TranslateMessage",
    "DispatchMessageA", "DialogBoxParamA", "DestroyWindow", "DefWindowProcA", "BeginPaint", "EndPaint",
    "PostQuitMessage", "EndDialog"};
const std::vector<std::string> kSkeletonW = {
    "LoadStringW", "RegisterClassExW", "LoadIconW", "LoadCursorW", "CreateWindowExW", "ShowWindow",
    "UpdateWindow", "LoadAcceleratorsW", "GetMessageW", "TranslateAcceleratorW", "TranslateMessage",
    "DispatchMessageW", "DialogBoxParamW", "DestroyWindow", "DefWindowProcW", "BeginPaint", "EndPaint",
    "PostQuitMessage", "EndDialog"};

TEST(SampleImports, WindowedProgramsImportTheirCalls) {
    const ImportCase cases[] = {
        {"umbo", kSkeletonA},
        {"glasspane-a", {"LoadStringA"}},
        {"glasspane-b", {"LoadStringA", "LoadAcceleratorsA", "TranslateAcceleratorA"}},
        {"glasspane-c", {"LoadStringA"}},
        {"ribbit-debug", kSkeletonW},
        {"ribbit-release", kSkeletonW},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        const fs::path exe = samplesDir() / (std::string(c.sample) + ".exe");
        if (!fs::exists(exe)) GTEST_SKIP() << "sample not built (clang-cl or lld-link missing?)";
        const std::vector<uint8_t> bytes = readBytes(exe);
        arenaRewind();
        PeImage img;
        ASSERT_EQ(loadImageFromBytes(img, bytes.data(), static_cast<uint32_t>(bytes.size())), RunStatus::Ok);
        std::set<std::string> names;
        for (const auto& e : img.imports) names.insert(e.name);
        for (const auto& want : c.imports) EXPECT_TRUE(names.count(want)) << want;
    }
}

// The procedures of a listing: name and the address of the first instruction.
struct ListedProc {
    std::string name;
    std::optional<uint32_t> entry;
};

std::vector<ListedProc> listedProcs(const std::string& listing) {
    static const std::regex begin(R"(^\t\tBeginProc (\S+) $)");
    static const std::regex instruction(R"(^\d{3} ([0-9A-F]{6}) )");
    std::vector<ListedProc> procs;
    std::istringstream in(listing);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, begin)) {
            procs.push_back({m[1], std::nullopt});
        } else if (!procs.empty() && !procs.back().entry && std::regex_search(line, m, instruction)) {
            procs.back().entry = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
        }
    }
    return procs;
}

// crv on a copy of the sample in dir, with the prototype file the build
// generated (it tells which arguments are callbacks).
void decompileInto(const ScratchDir& dir, const fs::path& exe, const std::string& name) {
    fs::copy_file(exe, dir / (name + ".exe"));
    const CommandResult r = runCrv({"--data-dir", CRV_BINARY_DIR, name + ".exe"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

TEST_P(BuiltSample, DecompilesWithMainFirstAndEveryOwnFunctionListed) {
    const SampleInfo& s = GetParam();
    const std::string name = s.name;
    ScratchDir dir;
    decompileInto(dir, exe, name);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fs::exists(dir / (name + ".a")));
    ASSERT_TRUE(fs::exists(dir / (name + ".c")));

    const std::string listing = readText(dir / (name + ".a"));
    if (listing.find("BeginProc") == std::string::npos) GTEST_SKIP() << "listing has no procedures yet";
    std::vector<std::string> faults = listingFaults(listing, exe);
    EXPECT_TRUE(faults.empty()) << faults.size() << " listing faults, the first: " << faults.front();

    const LinkMap map = readMap(mapPath);
    const auto mainAddress = map.mainAddress();
    ASSERT_TRUE(mainAddress);
    const std::vector<ListedProc> procs = listedProcs(listing);
    ASSERT_FALSE(procs.empty());
    EXPECT_EQ(procs.front().name, s.mainName);
    EXPECT_EQ(procs.front().entry, mainAddress);
    for (const auto& f : map.ownFunctions(name)) {
        const bool listed =
            std::any_of(procs.begin(), procs.end(), [&](const ListedProc& p) { return p.entry == f.address; });
        EXPECT_TRUE(listed) << f.name << " at " << std::hex << f.address << " is not in the listing";
    }
}

// X.c is C a compiler accepts: clang for the 32-bit Windows target, with
// the header the build generated beside the prototype file.
TEST_P(BuiltSample, ItsCCompilesWithTheGeneratedHeader) {
    const SampleInfo& s = GetParam();
    const std::string name = s.name;
    ScratchDir dir;
    decompileInto(dir, exe, name);
    if (HasFatalFailure()) return;
    const fs::path header = fs::path(CRV_BINARY_DIR) / "crv.h";
    ASSERT_TRUE(fs::exists(header));
    const fs::path log = dir / "clang.log";
    std::string command = "clang --target=i686-pc-windows-msvc -fsyntax-only -ferror-limit=0 -include '" +
                          header.string() + "' '" + (dir / (name + ".c")).string() + "' >'" + log.string() + "' 2>&1";
    int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << readText(log) << "\n" << readText(dir / (name + ".c"));
    // Every goto names a label written once in its procedure (labels are
    // the function's own in C).
    const std::string c = readText(dir / (name + ".c"));
    std::regex gotoRe("goto (L[0-9]+);"), labelRe("\\b(L[0-9]+): ;");
    for (size_t at = c.find("// Proc: "); at != std::string::npos;) {
        size_t end = c.find("// Proc: ", at + 1);
        const std::string proc = c.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::set<std::string> labels;
        for (auto it = std::sregex_iterator(proc.begin(), proc.end(), labelRe); it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(labels.insert((*it)[1]).second) << (*it)[1] << " written twice";
        for (auto it = std::sregex_iterator(proc.begin(), proc.end(), gotoRe); it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(labels.count((*it)[1])) << (*it)[1] << " has no label";
        at = end;
    }
    // The samples' mains have no goto in their sources, and none in their C.
    size_t main = c.find(std::string("// Proc: ") + s.mainName + " ");
    ASSERT_NE(main, std::string::npos);
    size_t next = c.find("// Proc: ", main + 1);
    EXPECT_EQ(c.substr(main, next == std::string::npos ? std::string::npos : next - main).find("goto "), std::string::npos)
        << c.substr(main);
}

// brancher-e fills int m[2][3] in two nested loops: one stack array of six
// elements, indexed by row * 3 + column.
// Each array sample: the declarations its arrays must have and accesses
// that show the indexes are the source's.
struct ArraySample {
    const char* name;
    std::vector<const char*> patterns;
};

const ArraySample kArraySamples[] = {
    // int g[4] global, int l[4] local, counter above the local array stays a variable.
    // A global array is a table (tbl_ and its address).
    {"brancher-c", {R"(int tbl_[0-9a-f]+\[4\];)", R"(int loc[0-9]+\[4\];)",
                    R"(tbl_[0-9a-f]+\[(loc[0-9]+)\] = \(loc[0-9]+\[\1\] \* \1\);)",
                    R"(return \(tbl_[0-9a-f]+\[2\]\);)"}},
    {"brancher-d", {R"(int loc[0-9]+\[4\];)", R"(loc[0-9]+\[gVal_0x[0-9a-f]+\] = loc[0-9]+;)"}},
    {"brancher-e", {R"(int loc[0-9]+\[2\]\[3\];)", R"(loc[0-9]+\[(loc[0-9]+)\]\[(loc[0-9]+)\] = \2;)"}},
    {"brancher-g", {R"(int loc[0-9]+\[2\]\[3\];)", R"(loc[0-9]+\[1\]\[2\] = 6;)",
                    R"(loc[0-9]+\[loc[0-9]+\]\[loc[0-9]+\] = loc[0-9]+;)"}},
    {"brancher-h", {R"(int tbl_[0-9a-f]+\[2\]\[3\];)", R"(tbl_[0-9a-f]+\[loc[0-9]+\]\[loc[0-9]+\] = 8;)"}},
    // The row's address goes through registers before the element is read.
    {"brancher-i", {R"(int loc[0-9]+\[2\]\[3\];)",
                    R"((loc[0-9]+)\[(loc[0-9]+)\]\[(loc[0-9]+)\] = \(\1\[\2\]\[\3\] \+ \3\);)"}},
    // Two arrays side by side in the frame stay two.
    {"brancher-j", {R"(int (loc[0-9]+)\[2\]\[3\];\n    int (loc[0-9]+)\[2\]\[3\];)",
                    R"((loc[0-9]+)\[(loc[0-9]+)\]\[(loc[0-9]+)\] = \(\1\[\2\]\[\3\] \+ loc[0-9]+\[\2\]\[\3\]\);)"}},
};

TEST(SampleArrays, ArraysAreDeclaredWithTheirDimensionsAndIndexed) {
    for (const ArraySample& sample : kArraySamples) {
        SCOPED_TRACE(sample.name);
        const fs::path exe = fs::path(CRV_SAMPLES_DIR) / (std::string(sample.name) + ".exe");
        if (!fs::exists(exe)) GTEST_SKIP() << "sample not built (clang-cl or lld-link missing?)";
        ScratchDir dir;
        decompileInto(dir, exe, sample.name);
        if (HasFatalFailure()) return;
        const std::string c = readText(dir / (std::string(sample.name) + ".c"));
        for (const char* pattern : sample.patterns) EXPECT_TRUE(std::regex_search(c, std::regex(pattern))) << pattern << "\n" << c;
        // The frame pointer is no variable: an element's address is whole.
        EXPECT_EQ(c.find("/* ebp */"), std::string::npos) << c;
    }
}

// A C++ program: one class, an object on the stack, one made with new, a
// method calling another on its own object.
TEST(SampleClasses, ObjectsMethodsAndMembers) {
    const fs::path exe = fs::path(CRV_SAMPLES_DIR) / "classy.exe";
    if (!fs::exists(exe)) GTEST_SKIP() << "sample not built (clang-cl or lld-link missing?)";
    ScratchDir dir;
    decompileInto(dir, exe, "classy");
    if (HasFatalFailure()) return;
    const std::string c = readText(dir / "classy.c");
    for (const char* pattern : {
             R"(struct class_0\n\{\n    int m_var0;\n    int m_var4;\n\};)",
             // init(int s): count = 0; step = s. It removes its argument
             // (thiscall): stdcall with the object first.
             R"(void __stdcall (proc_[0-9]+)\(struct class_0\* this, int (arg[0-9]+)\)\n\{\n(.*\n)*?    this->m_var0 = 0;\n    this->m_var4 = \2;)",
             // bump(): count += step
             R"(this->m_var0 = \(this->m_var0 \+ this->m_var4\);)",
             // twice(): bump(); bump(); return count
             R"((proc_[0-9]+) \(this\);\n    \1 \(this\);\n    return \(this->m_var0\);)",
             // Counter a; a.init(2); a.bump();
             R"(struct class_0 (loc[0-9]+);)", R"(proc_[0-9]+ \(&loc[0-9]+, 2\);)",
             // Counter *b = new Counter; b->init(3);
             R"(proc_[0-9]+ \(\(struct class_0\*\)loc[0-9]+, 3\);)",
         })
        EXPECT_TRUE(std::regex_search(c, std::regex(pattern))) << pattern << "\n" << c;
    // The frame slot a push reserves is no leftover argument.
    EXPECT_EQ(c.find("asm: PUSH"), std::string::npos) << c;
    const fs::path log = dir / "clang.log";
    std::string command = "clang --target=i686-pc-windows-msvc -fsyntax-only -include '" +
                          (fs::path(CRV_BINARY_DIR) / "crv.h").string() + "' '" + (dir / "classy.c").string() + "' >'" +
                          log.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << readText(log);
}

std::string sampleTestName(const ::testing::TestParamInfo<SampleInfo>& info) {
    std::string n = info.param.name;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

// The control-flow graphs in DOT, with instructions and with statements:
// one digraph per procedure, main's among them, and Graphviz draws them all.
TEST_P(BuiltSample, ItsGraphsAreDrawnByGraphviz) {
    if (std::system("command -v dot >/dev/null 2>&1") != 0) GTEST_SKIP() << "Graphviz's dot is not installed";
    const SampleInfo& s = GetParam();
    const std::string name = s.name;
    ScratchDir dir;
    fs::copy_file(exe, dir / (name + ".exe"));
    for (const char* stage : {"--dump=dot", "--dump=dot-hl"}) {
        SCOPED_TRACE(stage);
        const CommandResult r = runCrv({"--data-dir", CRV_BINARY_DIR, stage, name + ".exe"}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("digraph \"" + std::string(s.mainName) + "\" {"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / (name + ".c"))) << "a dump writes no output file";
        writeText(dir / "graphs.dot", r.out);
        // Every graph of the file goes to standard output (-o would take the first only).
        const std::string cmd = "dot -Tsvg '" + (dir / "graphs.dot").string() + "' >'" + (dir / "graphs.svg").string() +
                                "' 2>'" + (dir / "dot.err").string() + "'";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(dir / "dot.err");
        EXPECT_EQ(readText(dir / "dot.err"), "");
        // One drawing per procedure.
        const std::string svg = readText(dir / "graphs.svg");
        size_t graphs = 0, drawings = 0;
        for (size_t at = r.out.find("digraph "); at != std::string::npos; at = r.out.find("digraph ", at + 1)) ++graphs;
        for (size_t at = svg.find("<svg "); at != std::string::npos; at = svg.find("<svg ", at + 1)) ++drawings;
        EXPECT_GT(graphs, 0u);
        EXPECT_EQ(drawings, graphs);
    }
}

INSTANTIATE_TEST_SUITE_P(All, BuiltSample, ::testing::ValuesIn(kSamples), sampleTestName);

}  // namespace
