// The program's cross-references: calls, globals read and written, strings
// and their users, imports and their callers, sections; on a hand-made
// program and on every corpus file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "backend/program_refs.h"
#include "driver/driver.h"
#include "image/pe_image.h"
#include "support/pe_builder.h"
#include "support/test_support.h"

namespace {

// The references of one program; they stay empty unless the status is Ok.
struct Refs {
    RunStatus status;
    ProgramRefs refs;
};

Refs refsOf(const std::vector<uint8_t>& bytes) {
    RunOutputs outputs;
    std::string reason;
    Refs r{};
    captureStreams([&] { r.status = runDecompileBytes(bytes.data(), bytes.size(), "t.exe", &outputs, &reason); });
    if (r.status != RunStatus::Ok) return r;
    PeImage image;
    if (inspectImage(image, bytes.data(), static_cast<uint32_t>(bytes.size())) != RunStatus::Ok) {
        r.status = RunStatus::Malformed;
        return r;
    }
    r.refs = programRefs(image);
    return r;
}

// Looks for one site by address and kind in any position, so the tests do not depend on the order
// of the list.
bool hasSite(const std::vector<RefSite>& sites, uint32_t address, RefKind kind) {
    return std::any_of(sites.begin(), sites.end(), [&](const RefSite& s) { return s.address == address && s.kind == kind; });
}

}  // namespace

TEST(ProgramRefs, CallsGlobalsStringsImportsAndSections) {
    PeLayout layout;
    layout.imports = {{"KERNEL32.dll", {"GetTickCount"}}};
    std::vector<uint8_t> data(0x40, 0);
    const std::string hello = "hello world", lone = "unreferenced text";
    std::copy(hello.begin(), hello.end(), data.begin());
    std::copy(lone.begin(), lone.end(), data.begin() + 0x20);
    // Two procedures in one section, at 401000 and 401020. The address of the import slot is a
    // parameter because it is known only after a file has been laid out.
    auto code = [](uint32_t slot) {
        std::vector<uint8_t> c = {
            0x68, 0x00, 0x20, 0x40, 0x00,        // 401000: push 402000h (the string)
            0xE8, 0x16, 0x00, 0x00, 0x00,        // 401005: call 401020h
            0x83, 0xC4, 0x04,                    // 40100A: add esp, 4
            0xA1, 0x10, 0x20, 0x40, 0x00,        // 40100D: mov eax, [402010h]
            0xFF, 0x15, 0, 0, 0, 0,              // 401012: call [slot]
            0xC3,                                // 401018: ret
        };
        // The instructions before the indirect call take 18 bytes and its opcode two more, so its
        // operand starts at 20.
        put32(c, 20, slot);
        // Filling up to 0x20 puts the second procedure at 401020, where the call at 401005 goes:
        // 40100A + 16h.
        c.resize(0x20, 0xCC);
        std::vector<uint8_t> f = {0xC7, 0x05, 0x10, 0x20, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00,  // 401020: mov [402010h], 1
                                  0xC3};
        c.insert(c.end(), f.begin(), f.end());
        return c;
    };
    layout.sections = {{".text", 0x1000, code(0)}, {".data", 0x2000, data}};
    // Built once with a slot of 0 just to learn the address, then again with the real one. The
    // code has the same length both times, so the slot does not move.
    const uint32_t slot = buildPe(layout).iatSlots.at(0);
    layout.sections[0].data = code(slot);
    Refs r = refsOf(buildPe(layout).bytes);
    ASSERT_EQ(r.status, RunStatus::Ok);
    const ProgramRefs& refs = r.refs;

    // Finds a procedure by its entry address. The pointer goes into refs, and null means there is
    // none, which is checked before use.
    auto proc = [&](uint32_t entry) -> const ProcRefs* {
        for (const ProcRefs& p : refs.procs)
            if (p.entry == entry) return &p;
        return nullptr;
    };
    const ProcRefs* start = proc(0x401000);
    const ProcRefs* callee = proc(0x401020);
    ASSERT_TRUE(start && callee);
    // The program's own procedure and the import share one list, here in the order of the calls.
    EXPECT_EQ(start->callees, (std::vector<std::string>{callee->name, "GetTickCount"}));
    ASSERT_EQ(callee->callers.size(), 1u);
    EXPECT_EQ(callee->callers[0].proc, start->name);
    EXPECT_EQ(callee->callers[0].address, 0x401005u);
    EXPECT_EQ(callee->callers[0].kind, RefKind::Call);
    EXPECT_TRUE(callee->callees.empty());

    // Only 402010 counts. The string at 402000 is used by its address alone and is not listed as a
    // global.
    ASSERT_EQ(refs.globals.size(), 1u);
    const GlobalRefs& g = refs.globals[0];
    EXPECT_EQ(g.address, 0x402010u);
    EXPECT_EQ(g.name, "gVal_0x402010");
    // Sites carry the address where the instruction starts, not that of its operand, which would
    // be 40100E here.
    EXPECT_TRUE(hasSite(g.uses, 0x40100D, RefKind::Read));
    EXPECT_TRUE(hasSite(g.uses, 0x401020, RefKind::Write));
    EXPECT_EQ(g.uses.size(), 2u);

    auto string = [&](uint32_t address) -> const StringRefs* {
        for (const StringRefs& s : refs.strings)
            if (s.address == address) return &s;
        return nullptr;
    };
    ASSERT_TRUE(string(0x402000) && string(0x402020));
    EXPECT_EQ(string(0x402000)->text, hello);
    // The push takes the string's address without reading it, hence the kind.
    EXPECT_TRUE(hasSite(string(0x402000)->users, 0x401000, RefKind::Address));
    EXPECT_EQ(string(0x402020)->text, lone);
    // A string is listed even when nothing uses it, with an empty list of users.
    EXPECT_TRUE(string(0x402020)->users.empty());

    ASSERT_EQ(refs.imports.size(), 1u);
    EXPECT_EQ(refs.imports[0].name, "GetTickCount");
    EXPECT_EQ(refs.imports[0].slot, slot);
    EXPECT_TRUE(hasSite(refs.imports[0].callers, 0x401012, RefKind::Call));

    // At least two, because the import table adds a section after those given here.
    ASSERT_GE(refs.sections.size(), 2u);
    EXPECT_EQ(refs.sections[0].name, ".text");
    EXPECT_EQ(refs.sections[0].start, 0x401000u);
    EXPECT_EQ(refs.sections[0].access, "r-x");
    EXPECT_EQ(refs.sections[1].access, "rw-");
}

TEST(ProgramRefs, StringsAreReadWithinTheirSection) {
    struct Case {
        std::vector<uint8_t> bytes;  // at the start of the data section, the rest zero
        bool found;
        const char* text;
        bool wide;
    } cases[] = {
        {{'a', 'b', 'c', 0}, true, "abc", false},
        {{'a', '\n', 'b', '\t', 0}, true, "a\\nb\\t", false},  // control characters escaped
        {{'a', 0, 'b', 0, 'c', 0, 0, 0}, true, "abc", true},    // UTF-16
        {{'a', 0x01, 'b', 0}, false, "", false},                // not printable
        {{'a', 0}, false, "", false},                           // shorter than asked
    };
    for (const Case& c : cases) {
        PeLayout layout;
        std::vector<uint8_t> data = c.bytes;
        data.resize(0x20, 0);
        layout.sections.push_back({".data", 0x2000, data});
        BuiltPe pe = buildPe(layout);
        PeImage image;
        ASSERT_EQ(inspectImage(image, pe.bytes.data(), static_cast<uint32_t>(pe.bytes.size())), RunStatus::Ok);
        StringRefs s;
        // The 2 is the least number of characters. It also settles the UTF-16 case: read as single
        // bytes, the text ends after one character, which is too short, and read as wide
        // characters it gives abc.
        EXPECT_EQ(stringAt(image, 0x402000, 2, &s), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(s.text, c.text);
            EXPECT_EQ(s.wide, c.wide);
        }
    }
    // A string running into the end of its section's bytes has no end: none.
    PeLayout layout;
    // 0x200 bytes fill the section's space in the file exactly, so no zero padding follows the
    // last x.
    layout.sections.push_back({".data", 0x2000, std::vector<uint8_t>(0x200, 'x')});
    BuiltPe pe = buildPe(layout);
    PeImage image;
    ASSERT_EQ(inspectImage(image, pe.bytes.data(), static_cast<uint32_t>(pe.bytes.size())), RunStatus::Ok);
    StringRefs s;
    EXPECT_FALSE(stringAt(image, 0x402000 + 0x1F0, 2, &s));
    // An address in no section is answered with false as well.
    EXPECT_FALSE(stringAt(image, 0x500000, 2, &s));
}

// On real programs: every call site names a procedure of the program, the
// calls seen from both ends agree, and there are strings and imports.
TEST(ProgramRefs, CorpusFilesAgreeFromBothEnds) {
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    size_t calls = 0;
    for (const std::string& name : files) {
        std::ifstream in(corpusDir() / name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Refs r = refsOf(bytes);
        ASSERT_EQ(r.status, RunStatus::Ok) << name;
        const ProgramRefs& refs = r.refs;
        EXPECT_FALSE(refs.procs.empty()) << name;
        EXPECT_FALSE(refs.imports.empty()) << name;
        EXPECT_FALSE(refs.strings.empty()) << name;
        EXPECT_FALSE(refs.sections.empty()) << name;
        std::map<std::string, const ProcRefs*> byName;
        // The pointers refer into this file's refs, which outlive the map. Procedure names have to
        // be unique, or a later one would hide an earlier one.
        for (const ProcRefs& p : refs.procs) byName[p.name] = &p;
        for (const ProcRefs& p : refs.procs)
            for (const RefSite& site : p.callers) {
                auto caller = byName.find(site.proc);
                ASSERT_NE(caller, byName.end()) << name << ": " << site.proc;
                // A caller may refer to a procedure in other ways than by calling it. Such sites
                // still need a known procedure, but the list of callees is not checked for them.
                if (site.kind != RefKind::Call) continue;
                ++calls;
                const auto& callees = caller->second->callees;
                EXPECT_NE(std::find(callees.begin(), callees.end(), p.name), callees.end())
                    << name << ": " << site.proc << " calls " << p.name;
            }
    }
    // Counted over all files together, so that the comparison cannot pass merely because hardly
    // any calls were found.
    EXPECT_GT(calls, 1000u);
}
