/*
 * Builds small PE files in memory, damages some of them, and checks what the loader stores in a
 * PeImage or which status and reason it hands back. Most tests go through load(), which rewinds
 * the arena, runs the loader with the output streams captured and gathers the results in one
 * Loaded. Patches are placed with the offsets that buildPe returns beside the bytes, so the
 * section addresses written in the tests must match the layout they build. The last test replaces
 * the hand-made files by real ones and compares them with a table in the fixtures.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "image/pe_image.h"
#include "pipeline/arena.h"
#include "support/pe_builder.h"
#include "support/test_support.h"

namespace {

// Everything one load produces: the loader's status, the text it printed and the reason it gave
// the caller.
struct Loaded {
    RunStatus status;
    Captured streams;
    std::string reason;
};

// The lambda fills status and reason while captureStreams runs it, and the captured text is
// assigned afterwards to a different member, so the two do not overwrite each other. An empty
// vector is allowed: it passes size 0 and possibly a null pointer, which the empty-file case
// relies on.
Loaded load(PeImage& img, const std::vector<uint8_t>& bytes) {
    arenaRewind();
    Loaded r{};
    r.streams = captureStreams([&] {
        r.status = loadImageFromBytes(img, bytes.data(), static_cast<uint32_t>(bytes.size()), &r.reason);
    });
    return r;
}

// The common good file. Its import section follows .data at RVA 0x3000, and the patches in the
// malformed-file test use that number, so adding or moving a section here breaks them. One DLL has
// two imports and the other has one, which gives a slot range of each kind.
PeLayout withImports() {
    PeLayout layout;
    layout.sections.push_back({".data", 0x2000, std::vector<uint8_t>(16, 0)});
    layout.imports = {{"KERNEL32.dll", {"GetVersion", "ExitProcess"}}, {"USER32.dll", {"MessageBoxA"}}};
    return layout;
}

}  // namespace

TEST(PeLoader, ReadsSectionsDataRangeAndImports) {
    BuiltPe pe = buildPe(withImports());
    PeImage img;
    ASSERT_EQ(load(img, pe.bytes).status, RunStatus::Ok);
    EXPECT_EQ(img.optionalHeader.majorLinkerVersion(), 6);
    ASSERT_EQ(img.sections.size(), 3u);
    EXPECT_STREQ(img.sections[2].name, ".idata");
    EXPECT_EQ(img.dataStart, 0x2000u);
    // The end is inclusive and comes from the raw size in the file, not from the 16 bytes given:
    // they are padded to 0x200, so the range is 0x2000 to 0x21FF.
    EXPECT_EQ(img.dataEnd, 0x2000u + 0x200 - 1);
    ASSERT_EQ(img.imports.size(), 3u);
    EXPECT_STREQ(img.imports[0].name, "GetVersion");
    EXPECT_STREQ(img.imports[2].name, "MessageBoxA");
    // Imports are numbered straight through the DLLs, so index 2 is the first and only import of
    // the second one.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(img.imports[i].iatAddress, pe.iatSlots[i]);
    ASSERT_EQ(img.dllCount, 2);
    EXPECT_EQ(img.dllRanges[0].firstSlot, pe.iatSlots[0]);
    EXPECT_EQ(img.dllRanges[0].lastSlot, pe.iatSlots[1]);
    // lastSlot is the address of the last slot, not one past it; a DLL with a single import
    // therefore has both ends equal.
    EXPECT_EQ(img.dllRanges[1].lastSlot, img.dllRanges[1].firstSlot);
}

TEST(PeLoader, EdgeCasesOfTheTables) {
    {  // no ".data": the range stays 0; an empty thunk list gives lastSlot = firstSlot - 4
        PeLayout layout;
        // A name starting with # asks the builder for an import by ordinal, which has no name in
        // the file; the loader has to make one up, here Ordinal_7.
        layout.imports = {{"EMPTY.dll", {}}, {"KERNEL32.dll", {"#7", "Sleep"}}};
        PeImage img;
        ASSERT_EQ(load(img, buildPe(layout).bytes).status, RunStatus::Ok);
        EXPECT_EQ(img.dataStart, 0u);
        EXPECT_EQ(img.dataEnd, 0u);
        ASSERT_EQ(img.dllCount, 2);
        // With an inclusive end, the byte length is lastSlot + 4 - firstSlot, which comes to 0 for
        // the empty list.
        EXPECT_EQ(img.dllRanges[0].lastSlot, img.dllRanges[0].firstSlot - 4);
        ASSERT_EQ(img.imports.size(), 2u);  // the empty DLL contributes nothing
        EXPECT_STREQ(img.imports[0].name, "Ordinal_7");
        EXPECT_STREQ(img.imports[1].name, "Sleep");
        for (uint8_t b : img.exportDirectory) EXPECT_EQ(b, 0);  // zero export RVA
    }
    {  // two ".data" sections: the later one wins; more than 20 sections load
        PeLayout layout;
        layout.sections.push_back({".data", 0x2000, {1}});
        // The fillers lie at 0x3000 up to 0x18000, between the two .data sections and clear of
        // both.
        for (uint32_t i = 0; i < 22; ++i) layout.sections.push_back({".s" + std::to_string(i), 0x3000 + 0x1000 * i, {1}});
        layout.sections.push_back({".data", 0x30000, {1}});
        PeImage img;
        ASSERT_EQ(load(img, buildPe(layout).bytes).status, RunStatus::Ok);
        // 24 sections are added above and the layout starts with one of its own; without imports
        // there is no .idata.
        EXPECT_EQ(img.sections.size(), 25u);
        EXPECT_EQ(img.dataStart, 0x30000u);
    }
}

// The tables are set by hand, so no file is loaded. A section is chosen by where the next one
// starts, not by its size, and the result is rva - address + offset: 0x1FFF - 0x1000 + 0x400 =
// 0x13FF. A raw offset of 0 gives 0 for the whole section. The case below the first section wraps
// in 32 bits to 0xFFFFE000.
TEST(PeLoader, RvaToFileOffset) {
    PeImage img;
    img.sectionAddressTable = {0x1000, 0x2000, 0x3000};
    img.sectionOffsetTable = {0x400, 0, 0x800};
    struct Case {
        uint32_t rva, offset;
    } cases[] = {
        {0x1000, 0x400}, {0x1FFF, 0x13FF},  // first section
        {0x2010, 0},                         // section without raw data
        {0x3004, 0x804}, {0x9000, 0x6800},   // last section takes everything above
        {0x0800, 0x800u - 0x3000u + 0x800u},  // below the first: the last section's displacement
    };
    for (const auto& c : cases) EXPECT_EQ(img.rvaToFileOffset(c.rva), c.offset) << std::hex << c.rva;
}

// Each lying header is refused with a clear message, linker version 0, and
// no read outside the buffer (the sanitizers watch).
TEST(PeLoader, MalformedFilesAreRefusedWithAMessage) {
    BuiltPe good = buildPe(withImports());
    // The patches count from here: the signature takes 4 bytes and the COFF header 20, so the
    // machine is at pe + 4, the section count at pe + 6 and the optional header at pe + 24. The
    // RVA of the import directory is 104 bytes into the optional header.
    const uint32_t pe = good.peOffset;
    const uint32_t imp = good.importTableOffset;
    using Bytes = std::vector<uint8_t>;
    // Keeps the first n bytes; n must not exceed the size of the good file.
    auto cut = [&](size_t n) { return Bytes(good.bytes.begin(), good.bytes.begin() + n); };
    // Works on a copy, so each case carries one kind of damage and the good file stays intact for
    // the next.
    auto patched = [&](std::function<void(Bytes&)> f) {
        Bytes b = good.bytes;
        f(b);
        return b;
    };
    // The message is a part of the reason to look for, not the whole text.
    struct Case {
        const char* what;
        Bytes bytes;
        RunStatus status;
        const char* message;
    } cases[] = {
        {"empty file", {}, RunStatus::NotPe, "not a PE executable (no MZ header)"},
        {"one byte", {'M'}, RunStatus::NotPe, "not a PE executable (no MZ header)"},
        {"bad DOS magic", patched([](Bytes& b) { b[1] = 'X'; }), RunStatus::NotPe, "not a PE executable (no MZ header)"},
        {"cut inside the DOS header", cut(40), RunStatus::Malformed, "DOS header"},
        {"e_lfanew past the end", patched([](Bytes& b) { put32(b, 60, 0x7FFFFFF0); }), RunStatus::NotPe, "not a PE executable (no PE signature)"},
        {"e_lfanew wraps around", patched([](Bytes& b) { put32(b, 60, 0xFFFFFFFE); }), RunStatus::NotPe, "not a PE executable (no PE signature)"},
        {"bad PE signature", patched([&](Bytes& b) { b[pe + 1] = 'F'; }), RunStatus::NotPe, "not a PE executable (no PE signature)"},
        {"cut inside the COFF header", cut(pe + 12), RunStatus::Malformed, "COFF file header"},
        {"cut inside the optional header", cut(pe + 24 + 100), RunStatus::Malformed, "optional header"},
        {"64-bit machine", patched([&](Bytes& b) { put16(b, pe + 4, 0x8664); }), RunStatus::NotPe, "not a 32-bit x86 executable"},
        {"PE32+ optional header", patched([&](Bytes& b) { put16(b, pe + 24, 0x20B); }), RunStatus::NotPe, "not a PE32 image"},
        {"absurd section count", patched([&](Bytes& b) { put16(b, pe + 6, 0xFFFF); }), RunStatus::Malformed, "section count"},
        {"section table past the end", patched([&](Bytes& b) {
             // 90 section headers need 3600 bytes, but the file is resized to end after ten of
             // them. The count has to be small enough to get past the check that the 0xFFFF case
             // above meets.
             put16(b, pe + 6, 90);
             b.resize(pe + 24 + 224 + 40 * 10);
         }),
         RunStatus::Malformed, "section table"},
        {"import table past the end", patched([&](Bytes& b) { put32(b, pe + 24 + 104, 0x7FFF0000); }), RunStatus::Malformed,
         "import descriptor"},
        {"import list that never ends", patched([&](Bytes& b) {
             // Descriptors with nonzero FirstThunk up to the end of the file.
             for (size_t off = imp; off + 20 <= b.size(); off += 20) {
                 // Offset 0 holds the RVA of the lookup table and offset 16 the FirstThunk. With
                 // the first cleared, FirstThunk is the only thunk list left, and no descriptor
                 // can pass for the all-zero terminator. Only the word import is expected in the
                 // reason, as this damage can be noticed in more than one place.
                 put32(b, off + 0, 0);
                 put32(b, off + 16, 0x10);
             }
         }),
         RunStatus::Malformed, "import"},
        {"thunk list runs off the file", patched([&](Bytes& b) {
             // Point the first lookup table at the last four bytes: one
             // ordinal import and then the end of the file, no terminator.
             uint32_t lastRva = 0x3000 + (static_cast<uint32_t>(b.size()) - 4 - imp);
             // The high bit marks an import by ordinal, here 1, so no name is looked up and the
             // walk goes straight on to the next entry, which would begin at the end of the file.
             put32(b, b.size() - 4, 0x80000001);
             put32(b, imp + 0, lastRva);
         }),
         RunStatus::Malformed, "thunk list"},
        {"import name outside the file", patched([&](Bytes& b) {
             // Three bytes of the little-endian RVA are enough, because the builder's addresses
             // are small.
             uint32_t ilt = b[imp] | b[imp + 1] << 8 | b[imp + 2] << 16;
             // Subtracting 0x3000 turns the RVA into a distance from the import table, which is
             // the same in the file. The new value has its high bit clear, so it is still taken as
             // the address of a name.
             put32(b, imp + (ilt - 0x3000), 0x7FFFFFF0);
         }),
         RunStatus::Malformed, "import name"},
    };
    for (const auto& c : cases) {
        // A new image for each case, so that the linker version checked below cannot be left over
        // from an earlier load.
        PeImage img;
        Loaded r = load(img, c.bytes);
        EXPECT_EQ(r.status, c.status) << c.what;
        // The reason goes to the caller, which tells the user once; the loader says nothing itself.
        EXPECT_NE(r.reason.find(c.message), std::string::npos) << c.what << ": " << r.reason;
        EXPECT_EQ(r.streams.err + r.streams.out, "") << c.what;
        // This holds for late failures too, such as those in the imports, where the optional
        // header itself was complete.
        EXPECT_EQ(img.optionalHeader.majorLinkerVersion(), 0) << c.what;
    }
}

TEST(PeLoader, UnterminatedNameAtTheEndOfTheFileIsCut) {
    // No section is added here, so the import table is at RVA 0x2000 instead of the 0x3000 of the
    // other layout.
    PeLayout layout;
    layout.imports = {{"K.dll", {"LastFunctionName"}}};
    BuiltPe pe = buildPe(layout);
    // Move the name to the very end of the file, with no terminator.
    std::vector<uint8_t>& b = pe.bytes;
    uint32_t ilt = b[pe.importTableOffset] | b[pe.importTableOffset + 1] << 8 | b[pe.importTableOffset + 2] << 16;
    // A name entry starts with a two-byte hint. Six bytes before the end leaves those two and then
    // exactly the four letters written below, with no room for a zero.
    uint32_t endRva = 0x2000 + static_cast<uint32_t>(b.size() - pe.importTableOffset) - 6;
    put32(b, pe.importTableOffset + (ilt - 0x2000), endRva);
    std::memcpy(&b[b.size() - 4], "Abcd", 4);
    PeImage img;
    ASSERT_EQ(load(img, b).status, RunStatus::Ok);
    ASSERT_EQ(img.imports.size(), 1u);
    EXPECT_STREQ(img.imports[0].name, "Abcd");
}

TEST(PeLoader, UnreadableFile) {
    PeImage img;
    std::string reason;
    // The text in brackets is the system's own message for a missing file; it reaches the caller
    // through reason and nothing goes to the error stream.
    auto got = captureStreams([&] { EXPECT_EQ(loadImage(img, "/nonexistent/x.exe", &reason), RunStatus::CannotOpen); });
    EXPECT_EQ(reason, "cannot open the file (No such file or directory)");
    EXPECT_EQ(got.err, "");
}

// Sections, linker version and imports of every corpus file, against what
// llvm-readobj reads (tests/fixtures/corpus_loader.tsv).
TEST(PeLoader, CorpusMatchesAnIndependentReader) {
    fs::path corpus = corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    std::ifstream fixture(fs::path(CRV_SOURCE_DIR) / "tests/fixtures/corpus_loader.tsv");
    std::map<std::string, std::vector<std::vector<std::string>>> rows;
    std::string line;
    while (std::getline(fixture, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
        // Rows are grouped by file name and keep their order within a file, which the comparison
        // below depends on.
        rows[f[0]].push_back(f);
    }
    // A fixture that cannot be opened yields no rows, and the loop below would then pass without
    // checking anything.
    ASSERT_EQ(rows.size(), 7u);
    for (const auto& [file, lines] : rows) {
        std::ifstream in(corpus / file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        PeImage img;
        ASSERT_EQ(load(img, bytes).status, RunStatus::Ok) << file;
        // One cursor for each kind of row. Rows of different kinds may be mixed, but within a kind
        // they must follow the order of the image.
        size_t sec = 0, dll = 0, imp = 0;
        auto hex = [](const std::string& s) { return static_cast<uint32_t>(std::stoul(s, nullptr, 16)); };
        for (const auto& f : lines) {
            if (f[1] == "linker") {
                EXPECT_EQ(img.optionalHeader.majorLinkerVersion(), std::stoi(f[2])) << file;
            } else if (f[1] == "section") {
                ASSERT_LT(sec, img.sections.size()) << file;
                const SectionHeader& s = img.sections[sec++];
                EXPECT_EQ(s.name, f[2]) << file;
                EXPECT_EQ(s.virtualAddress, hex(f[3])) << file << " " << f[2];
                EXPECT_EQ(s.sizeOfRawData, hex(f[4])) << file << " " << f[2];
                EXPECT_EQ(s.pointerToRawData, hex(f[5])) << file << " " << f[2];
                // This expects a single .data section in a file, since a later one would replace
                // the range.
                if (f[2] == ".data") {
                    EXPECT_EQ(img.dataStart, hex(f[3]));
                    EXPECT_EQ(img.dataEnd, hex(f[3]) + hex(f[4]) - 1);
                }
            } else if (f[1] == "dll") {
                ASSERT_LT(dll, img.dllRanges.size()) << file;
                const DllRange& d = img.dllRanges[dll++];
                EXPECT_EQ(d.firstSlot, hex(f[2])) << file;
                // The fixture gives the number of imports: three slots from 0x2000 end at 0x2000 +
                // 12 - 4 = 0x2008.
                EXPECT_EQ(d.lastSlot, hex(f[2]) + 4 * std::stoul(f[3]) - 4) << file;
            } else if (f[1] == "import") {
                ASSERT_LT(imp, img.imports.size()) << file;
                const ImportEntry& e = img.imports[imp++];
                EXPECT_EQ(e.iatAddress, hex(f[2])) << file << " " << f[3];
                EXPECT_EQ(std::string(e.name), f[3]) << file;
            }
        }
        // The checks in the loop catch rows that the image lacks; these three catch entries of the
        // image that have no row.
        EXPECT_EQ(sec, img.sections.size()) << file;
        EXPECT_EQ(dll, img.dllRanges.size()) << file;
        EXPECT_EQ(imp, img.imports.size()) << file;
    }
}
