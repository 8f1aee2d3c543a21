// pe-run: the console samples in both VC2003 flavours behave under the
// emulator as their sources built for this machine do, on the inputs of
// samples/inputs.txt; and a probe program shows the command line, the
// thread block, ExitProcess and every way a run fails.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// How a command ended: its exit code, or -1 if it did not exit normally, and all it wrote to
// either stream.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Inside single quotes the shell leaves everything alone except the quote itself, which has to be
// closed, escaped and reopened: a'b becomes 'a'\''b'. An empty string becomes a pair of quotes, so
// an empty argument is still passed on.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the command through the shell with all three streams tied to files in a scratch directory.
// The output is read back while building the return value, before the directory object goes out of
// scope.
Outcome runCommand(const std::vector<std::string>& argv, const std::string& input) {
    ScratchDir tmp;
    writeText(tmp / "in", input);
    std::string cmd;
    for (const auto& a : argv) cmd += shellQuote(a) + " ";
    cmd += "<" + shellQuote((tmp / "in").string()) + " >" + shellQuote((tmp / "out").string()) + " 2>" +
           shellQuote((tmp / "err").string());
    const int status = std::system(cmd.c_str());
    // system() returns a wait status, not an exit code, so it has to be decoded. Exit codes run
    // from 0 to 255, and -1 cannot be mistaken for one.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(tmp / "out"), readText(tmp / "err")};
}

// Without an input the program still reads from an empty file, so a read meets the end of input at
// once instead of waiting on a terminal.
Outcome peRun(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{CRV_PE_RUN};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, input);
}

// samples/inputs.txt: "program<TAB>input" with C escapes; # comments.
std::map<std::string, std::vector<std::string>> readInputs() {
    std::map<std::string, std::vector<std::string>> inputs;
    std::ifstream f(CRV_SAMPLE_INPUTS);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        // Lines without a tab are passed over without an error.
        if (tab == std::string::npos) continue;
        std::string text;
        for (size_t i = tab + 1; i < line.size(); ++i) {
            char c = line[i];
            // A backslash takes the next character with it: n and t become newline and tab, and
            // any other character stands for itself, so two backslashes give one. A lone backslash
            // at the end of the line is kept. No newline is added at the end; an input that needs
            // one must spell it out.
            if (c == '\\' && i + 1 < line.size()) {
                c = line[++i];
                c = c == 'n' ? '\n' : c == 't' ? '\t' : c;
            }
            text += c;
        }
        // Several lines for one program add up to several inputs, run in the order of the table.
        inputs[line.substr(0, tab)].push_back(text);
    }
    return inputs;
}

// Pairs a PE file with the source it came from; two PE files share one source and one host
// program.
struct Flavoured {
    const char* sample;  // the source and the host program
    const char* exe;     // the PE file under samples/
};

// The file name cannot be derived from the sample's name: the second build of brancher-k ends in
// -d03 where the others end in -r03.
const Flavoured kExes[] = {
    {"brancher-a", "brancher-a"}, {"brancher-a", "brancher-a-r03"}, {"brancher-b", "brancher-b"},
    {"brancher-b", "brancher-b-r03"}, {"brancher-c", "brancher-c"}, {"brancher-c", "brancher-c-r03"},
    {"brancher-d", "brancher-d"}, {"brancher-d", "brancher-d-r03"}, {"brancher-e", "brancher-e"},
    {"brancher-e", "brancher-e-r03"}, {"brancher-f", "brancher-f"}, {"brancher-f", "brancher-f-r03"},
    {"brancher-g", "brancher-g"}, {"brancher-g", "brancher-g-r03"}, {"brancher-h", "brancher-h"},
    {"brancher-h", "brancher-h-r03"}, {"brancher-i", "brancher-i"}, {"brancher-i", "brancher-i-r03"},
    {"brancher-j", "brancher-j"}, {"brancher-j", "brancher-j-r03"}, {"brancher-k", "brancher-k"},
    {"brancher-k", "brancher-k-d03"}, {"orlin", "orlin"}, {"orlin", "orlin-r03"},
    {"pasko", "pasko"}, {"pasko", "pasko-r03"}, {"tirra", "tirra"},
    {"tirra", "tirra-r03"}, {"nullo", "nullo"}, {"nullo", "nullo-r03"},
    {"switchy", "switchy"}, {"switchy", "switchy-r03"},
};

class ConsoleSample : public ::testing::TestWithParam<Flavoured> {};

// googletest finds this by the type's namespace and then shows the file name in failures instead
// of the raw bytes of the struct.
void PrintTo(const Flavoured& f, std::ostream* os) { *os << f.exe; }

TEST_P(ConsoleSample, BehavesAsItsSourceBuiltNatively) {
    const Flavoured& f = GetParam();
    const std::string exe = std::string(CRV_SAMPLES_DIR) + "/" + f.exe + ".exe";
    ASSERT_TRUE(fs::exists(exe)) << exe;
    const std::string host = std::string(CRV_HOST_SAMPLES_DIR) + "/host-" + f.sample;
    ASSERT_TRUE(fs::exists(host)) << host;
    // Static, so the table is parsed once and shared by all instances of the test.
    static const auto inputs = readInputs();
    // A sample with no line in the table runs once, with empty input.
    std::vector<std::string> cases{""};
    if (auto it = inputs.find(f.sample); it != inputs.end()) cases = it->second;
    for (const std::string& input : cases) {
        SCOPED_TRACE("input \"" + input + "\"");
        const Outcome native = runCommand({host}, input);
        const Outcome emulated = peRun({exe}, input);
        // Compared with nothing rather than with the native program's error stream, so a complaint
        // from pe-run appears in the failure ahead of the differences it caused.
        EXPECT_EQ(emulated.err, "");
        EXPECT_EQ(emulated.status, native.status);
        EXPECT_EQ(emulated.out, native.out);
    }
}

// Test names may hold only letters, digits and underscores: brancher-a-r03 becomes brancher_a_r03.
// The results must stay different from each other.
std::string exeName(const ::testing::TestParamInfo<Flavoured>& info) {
    std::string n = info.param.exe;
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(All, ConsoleSample, ::testing::ValuesIn(kExes), exeName);

// Every console sample has a line in the input table or needs none: the
// programs that call scanf are the ones listed.
TEST(ConsoleSampleInputs, EveryProgramThatReadsInputHasInputs) {
    const auto inputs = readInputs();
    for (const auto& f : kExes) {
        const std::string source = readText(fs::path(CRV_SOURCE_DIR) / "samples" / f.sample / (std::string(f.sample) + ".c"));
        // A plain text search, so the word in a comment of the source counts as well.
        const bool reads = source.find("scanf") != std::string::npos;
        // Checked in both directions: a line for a program that reads nothing fails too.
        EXPECT_EQ(reads, inputs.count(f.sample) == 1) << f.sample;
        if (reads) {
            EXPECT_GE(inputs.at(f.sample).size(), 5u) << f.sample;
        }
    }
}

// ---------------------------------------------------------------------------
// The probe program.

TEST(PeRunProbe, PassesTheCommandLineSplitByTheRuntime) {
    // The program's own name counts, which makes five with the four arguments. The empty one and
    // the one with a space show that quoting survives the way into the emulated command line. The
    // leading a also picks the probe's case.
    const Outcome r = peRun({CRV_PROBE_EXE, "a", "two words", "", "x"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "5 [a] [two words] [] [x]\n");
    EXPECT_EQ(r.status, 5);
}

TEST(PeRunProbe, GivesAThreadBlockAtFs) {
    // Each 1 is a comparison made inside the probe, so the expected text depends on no address.
    const Outcome r = peRun({CRV_PROBE_EXE, "f"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "self 1 stack 1 peb 1\n");
    EXPECT_EQ(r.status, 0);
}

TEST(PeRunProbe, HeapBlocksAreSeparate) {
    // The probe writes the last byte of the first block and then the first byte of the second; the
    // 7 would be lost if the blocks overlapped there.
    const Outcome r = peRun({CRV_PROBE_EXE, "h"});
    EXPECT_EQ(r.out, "1 7 9\n");
    EXPECT_EQ(r.status, 0);
}

TEST(PeRunProbe, ExitProcessEndsTheRunWithItsCode) {
    const Outcome r = peRun({CRV_PROBE_EXE, "x"});
    EXPECT_EQ(r.err, "");
    // The probe prints another line and returns 1 after the call, so this text and the 42 together
    // show that ExitProcess does not return.
    EXPECT_EQ(r.out, "before\n");
    EXPECT_EQ(r.status, 42);
}

TEST(PeRunProbe, FailuresStopWithAMessageAndStatus125) {
    // The letters pick the probe's failing cases. The one that loops for ever needs --steps, and
    // its message repeats the limit given.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{CRV_PROBE_EXE, "n"}, "fault: write to unmapped memory at 00000000"},
        {{CRV_PROBE_EXE, "d"}, "processor exception 0 (divide error)"},
        {{"--steps", "100000", CRV_PROBE_EXE, "l"}, "step limit of 100000 instructions reached"},
        {{CRV_PROBE_EXE, "u"}, "call of missing.dll!NotProvided, which pe-run does not provide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome r = peRun(c.args);
        EXPECT_EQ(r.status, 125);
        // rfind from position 0 tests for a prefix. The message names the file without its
        // directory.
        EXPECT_EQ(r.err.rfind("pe-run: probe.exe: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(PeRunFiles, MalformedFilesAreRefusedWithStatus125) {
    ScratchDir dir;
    const std::string good = readText(CRV_PROBE_EXE);
    // The cases below cut at 0x300 and overwrite header fields in place, which needs a file larger
    // than that.
    ASSERT_GT(good.size(), 0x400u);
    // Replaces as many bytes as it is given, so all later offsets stay put. Values holding zero
    // bytes need the string constructor with a length, or they would end at the first zero.
    auto withBytes = [&](size_t at, const std::string& bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // Two bytes of the header offset are enough as long as the probe's PE header lies in the first
    // 64 KB. The casts keep bytes above 0x7F from being sign-extended.
    const uint32_t pe = static_cast<uint8_t>(good[0x3C]) | static_cast<uint8_t>(good[0x3D]) << 8;
    // From here the entry point is at 16, the image base at 28, the size of image at 56 and the
    // import directory at 96 + 8. The bytes are little-endian: the low base, for one, is
    // 0x00100000.
    const uint32_t opt = pe + 24;
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty.exe", "", "not a PE file (no MZ header)"},
        {"text.exe", "hello, this is not an executable at all, not even close to one........", "no MZ header"},
        {"header-only.exe", good.substr(0, 0x40), "no PE signature"},
        {"far-lfanew.exe", withBytes(0x3C, std::string("\xF0\xFF\xFF\x7F", 4)), "no PE signature"},
        {"truncated.exe", good.substr(0, 0x300), "outside the file"},
        {"pe32plus.exe", withBytes(opt, std::string("\x0B\x02", 2)), "not a PE32 image"},
        {"arm.exe", withBytes(pe + 4, std::string("\xC4\x01", 2)), "not an x86 (i386) image"},
        {"huge.exe", withBytes(opt + 56, std::string("\x00\x00\x00\x40", 4)), "size of image"},
        {"entry-outside.exe", withBytes(opt + 16, std::string("\x00\x00\x00\x10", 4)), "entry point"},
        {"low-base.exe", withBytes(opt + 28, std::string("\x00\x00\x10\x00", 4)), "overlaps"},
        {"imports-outside.exe", withBytes(opt + 96 + 8, std::string("\x00\x00\x00\x01", 4)), "import table outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir / c.name, c.bytes);
        const Outcome r = peRun({(dir / c.name).string()});
        EXPECT_EQ(r.status, 125);
        // No output, so the file was refused before any of its code could print.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("pe-run: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const Outcome missing = peRun({(dir / "absent.exe").string()});
    EXPECT_EQ(missing.status, 125);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
    // Running without a file to open has a status of its own, apart from the 125 of a failed run.
    EXPECT_EQ(peRun({}).status, 2);
}

}  // namespace
