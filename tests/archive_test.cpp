// The archive reader, signature extraction, the signature index and the
// naming of library procedures, on archives and objects built here byte by
// byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "frontend/library_match.h"
#include "image/archive.h"
#include "image/library_index.h"
#include "pipeline/settings.h"
#include "support/run_code.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits little-endian and overwrites in place: the buffer must already reach at +
// 2, since nothing here grows it.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Same rule for four bytes, lowest first, so 0x12345678 becomes 78 56 34 12. Callers resize before
// they store.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- COFF objects --------------------------------------------------------

struct CoffReloc {
    // Counted from the start of the section's bytes, not from the function that contains the
    // field.
    uint32_t offset;
    // Raw index into the symbol table, in which auxiliary records count as entries of their own.
    uint32_t symbol;
    uint16_t type;
};
struct CoffSection {
    Bytes bytes;
    std::vector<CoffReloc> relocs;
};
struct CoffSymbol {
    std::string name;
    // One-based number of the defining section; 0 means the symbol is external.
    int16_t section;
    uint32_t value;
    uint16_t type;  // 0x20: function
    // How many zero-filled auxiliary records follow the symbol. Each one shifts the index of every
    // later symbol by one.
    uint8_t aux = 0;
};
struct CoffObject {
    Bytes bytes;
    uint32_t symbolTable = 0;
    // Takes the one-based section number: header 1 is at 20, just after the file header, and
    // header 2 at 60.
    static size_t sectionHeader(int number) { return 20 + 40 * (number - 1); }
    // The index counts auxiliary records. In sampleObject the first symbol has one, so
    // _first_function is index 2, _second 3 and @fast@8 4, and index 8 is where the string table
    // begins.
    size_t symbol(uint32_t index) const { return symbolTable + 18 * index; }
};

// Lays the object out as headers, then each section's bytes followed by its relocations, then the
// symbols, then the string table. For sampleObject that gives section one at 100, its relocation
// at 112, section two at 122, its relocation at 128 and the symbol table at 138.
CoffObject coff(const std::vector<CoffSection>& sections, const std::vector<CoffSymbol>& symbols) {
    CoffObject o;
    Bytes& b = o.bytes;
    // Zero-filling leaves the optional header size at 0, which is what puts the section headers
    // directly after the first 20 bytes.
    b.assign(20 + 40 * sections.size(), 0);
    put16(b, 0, 0x14C);
    put16(b, 2, static_cast<uint32_t>(sections.size()));
    for (size_t i = 0; i < sections.size(); ++i) {
        // Kept as an offset and not as a pointer, because the buffer grows in this loop and may
        // move.
        size_t h = CoffObject::sectionHeader(static_cast<int>(i + 1));
        std::memcpy(&b[h], ".text$mn", 8);
        put32(b, h + 16, static_cast<uint32_t>(sections[i].bytes.size()));
        // The current end of the buffer is where the bytes appended next will start, so this has
        // to be stored before the insert. The relocation pointer below works the same way and has
        // to be stored after it.
        put32(b, h + 20, static_cast<uint32_t>(b.size()));
        b.insert(b.end(), sections[i].bytes.begin(), sections[i].bytes.end());
        put32(b, h + 24, static_cast<uint32_t>(b.size()));
        put16(b, h + 32, static_cast<uint32_t>(sections[i].relocs.size()));
        for (const CoffReloc& r : sections[i].relocs) {
            size_t at = b.size();
            // A relocation record takes 10 bytes without padding: two 32-bit fields and one of 16
            // bits.
            b.resize(at + 10);
            put32(b, at, r.offset);
            put32(b, at + 4, r.symbol);
            put16(b, at + 8, r.type);
        }
    }
    o.symbolTable = static_cast<uint32_t>(b.size());
    // The string table opens with its own 4-byte size, so the first long name has offset 4. In
    // sampleObject _first_function is at 4 and _external_target_name at 20.
    Bytes strings(4, 0);
    uint32_t count = 0;
    for (const CoffSymbol& s : symbols) {
        size_t at = b.size();
        // Makes room for the symbol and its auxiliary records at once; the zeros also pad a short
        // name and leave the auxiliary records blank.
        b.resize(at + 18 * (1 + s.aux), 0);
        // A name of exactly eight characters, such as .text$mn, fills the field and has no
        // terminating NUL.
        if (s.name.size() <= 8) {
            std::memcpy(&b[at], s.name.data(), s.name.size());
        } else {
            // The first four bytes of the name field stay zero, which marks the other four as an
            // offset into the string table.
            put32(b, at + 4, static_cast<uint32_t>(strings.size()));
            strings.insert(strings.end(), s.name.begin(), s.name.end());
            strings.push_back(0);
        }
        put32(b, at + 8, s.value);
        put16(b, at + 12, static_cast<uint16_t>(s.section));
        put16(b, at + 14, s.type);
        // Storage class 2 is external; every symbol built here gets it.
        b[at + 16] = 2;
        b[at + 17] = s.aux;
        // The header's count includes auxiliary records: seven symbols and one auxiliary record
        // make 8 in sampleObject.
        count += 1 + s.aux;
    }
    // Position and count of the symbols are known only now, so these header fields are filled in
    // last.
    put32(b, 8, o.symbolTable);
    put32(b, 12, count);
    // The size covers its own four bytes as well, so a table without long names still says 4.
    put32(strings, 0, static_cast<uint32_t>(strings.size()));
    b.insert(b.end(), strings.begin(), strings.end());
    return o;
}

// ---- Archives ------------------------------------------------------------

enum class Flavour { Microsoft, Gnu };

// Appends members one after another behind the magic. It writes whatever name field it is given,
// so the linker members and the long-name table are made by the same call as ordinary ones.
struct ArchiveBuilder {
    Bytes bytes{'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
    std::vector<uint32_t> offsets;  // of every header written

    void member(const std::string& nameField, const Bytes& data, const std::string& sizeField = {}) {
        // Taken before anything is appended, so it is the position of the header and not of the
        // data.
        offsets.push_back(static_cast<uint32_t>(bytes.size()));
        // The fields add up to 16 + 12 + 6 + 6 + 8 + 10 + 2 = 60 characters; the 61st byte holds
        // the NUL of snprintf and is not copied. The widths pad but do not cut, so a name field
        // over 16 characters would shift all that follows.
        char header[61];
        std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10s`\n", nameField.c_str(), "0", "0", "0", "644",
                      sizeField.empty() ? std::to_string(data.size()).c_str() : sizeField.c_str());
        bytes.insert(bytes.end(), header, header + 60);
        bytes.insert(bytes.end(), data.begin(), data.end());
        // Headers start at even offsets. The pad byte is not part of the size field: a member of 5
        // bytes says 5 and occupies 6.
        if (data.size() % 2) bytes.push_back('\n');
    }
};

// An archive as the librarian (two linker members, NUL-ended long names) or
// the GNU tools (one, "/\n"-ended) write it. Names of 16 or more characters
// go to the long-name table.
Bytes makeArchive(Flavour flavour, const std::vector<std::pair<std::string, Bytes>>& members,
                  std::vector<uint32_t>* memberOffsets = nullptr, std::vector<std::string>* nameFields = nullptr) {
    ArchiveBuilder ar;
    // The linker members hold only zero counts. They are there so that the reader has to step over
    // them.
    ar.member("/", Bytes(4, 0));
    if (flavour == Flavour::Microsoft) ar.member("/", Bytes(8, 0));
    std::string table;
    std::vector<std::string> fields;
    for (const auto& [name, data] : members) {
        // Up to 15 characters fit, because the closing slash takes the sixteenth place of the name
        // field.
        if (name.size() < 16) {
            fields.push_back(name + "/");
            continue;
        }
        // The offset is the table's length before the name is added, so the first long name
        // becomes /0.
        fields.push_back("/" + std::to_string(table.size()));
        table += name;
        // The NUL is built with a count because a string literal holding only a NUL would append
        // nothing.
        table += flavour == Flavour::Microsoft ? std::string(1, '\0') : std::string("/\n");
    }
    // The table has to come before the members that refer to it, and is written only if some name
    // needed it.
    if (!table.empty()) ar.member("//", Bytes(table.begin(), table.end()));
    // Skips the linker members and the long-name table, so that memberOffsets[i] belongs to
    // members[i].
    size_t first = ar.offsets.size();
    for (size_t i = 0; i < members.size(); ++i) ar.member(fields[i], members[i].second);
    if (memberOffsets) memberOffsets->assign(ar.offsets.begin() + first, ar.offsets.end());
    if (nameFields) *nameFields = fields;
    return ar.bytes;
}

std::optional<Archive> parse(const Bytes& b, std::string* reason = nullptr) {
    return parseArchive(b.data(), static_cast<uint32_t>(b.size()), reason);
}

// ---- Signatures ----------------------------------------------------------

LibrarySignature signature(const std::string& name, const Bytes& code, const std::vector<uint32_t>& holes = {}) {
    LibrarySignature s;
    s.symbolName = name;
    s.code = code;
    s.codeLength = static_cast<uint32_t>(code.size());
    // Every hole gets the same type and an empty symbol name; only its offset differs.
    for (uint32_t h : holes) s.relocations.push_back({0x14, h, ""});
    return s;
}

// The defining scan: every signature in order, byte by byte, jumping four
// bytes where a relocated field begins. Nothing of the index is shared.
const LibrarySignature* scanInOrder(const std::vector<LibrarySignature>& sigs, const uint8_t* p, uint32_t available) {
    for (const LibrarySignature& s : sigs) {
        // The whole signature must lie within the available bytes, even where its tail is a hole.
        if (s.codeLength > available) continue;
        // Signed on purpose: a hole near the end takes n below zero. With length 5 and a hole at
        // 3, n goes from 2 to -2 and the loop ends, where an unsigned count would wrap and read
        // on.
        int64_t a = 0, n = s.codeLength;
        bool same = true;
        while (n > 0 && same) {
            bool hole = false;
            // The order of the relocations does not matter, and one that begins inside a field
            // already jumped has no effect. With holes at 1 and 3 the scan goes from 1 to 5 and
            // never stands at 3.
            for (const LibraryRelocation& r : s.relocations) hole = hole || r.relocOffset == a;
            if (hole) {
                a += 4;
                n -= 4;
            } else {
                same = s.code[a] == p[a];
                ++a;
                --n;
            }
        }
        if (same) return &s;
    }
    return nullptr;
}

// Two sections: _first (0..5) and _second (6..9) share one, with a call
// field at 7 into an external symbol; @fast@8 has its own, with a field
// whose symbol index is not in the table.
CoffObject sampleObject() {
    // The call opcode is at 6 and its operand at 7 to 10. Symbol 5 is _external_target_name,
    // counting the auxiliary record of .text$mn.
    CoffSection one{{0x55, 0x8B, 0xEC, 0x5D, 0xC3, 0x90, 0xE8, 0x11, 0x22, 0x33, 0x44, 0xC3}, {{7, 5, 0x14}}};
    CoffSection two{{0xB8, 0, 0, 0, 0, 0xC3}, {{1, 99, 0x06}}};
    return coff({one, two}, {
                                {".text$mn", 1, 0, 0, 1},
                                {"_first_function", 1, 0, 0x20},
                                {"_second", 1, 6, 0x20},
                                {"@fast@8", 2, 0, 0x20},
                                {"_external_target_name", 0, 0, 0x20},
                                {"_data", 1, 0, 0},
                                {"_beyond", 2, 6, 0x20},
                            });
}

// Runs the extraction on an object and returns only the names, in the order found. The member is a
// view of the caller's bytes, which must stay in place until the extraction is done.
std::vector<std::string> signatureNames(const Bytes& object) {
    ArchiveMember m;
    m.memberName = "obj.obj";
    m.memberData = ByteView(object.data(), static_cast<uint32_t>(object.size()));
    std::vector<LibrarySignature> sigs;
    extractSignatures(m, sigs);
    std::vector<std::string> names;
    for (const auto& s : sigs) names.push_back(s.symbolName);
    return names;
}

}  // namespace

TEST(ArchiveReader, ReadsMembersOfBothFormats) {
    const Bytes oddData{1, 2, 3, 4, 5};
    for (Flavour flavour : {Flavour::Microsoft, Flavour::Gnu}) {
        SCOPED_TRACE(flavour == Flavour::Microsoft ? "Microsoft" : "GNU");
        // The filler's name and its terminator take 123 bytes of the
        // long-name table, so the next long name sits at offset 123.
        std::string filler(flavour == Flavour::Microsoft ? 122 : 121, 'f');
        // Lengths 1, 2, 5 and 4 mix odd and even members: after_pad.obj is found only if the
        // reader steps over the pad byte behind the five bytes of printf.obj.
        std::vector<std::pair<std::string, Bytes>> members = {
            {filler, {9}},
            {"runtime_helpers_long.obj", {7, 7}},
            {"printf.obj", oddData},
            {"after_pad.obj", {8, 8, 8, 8}},
        };
        std::vector<uint32_t> offsets;
        std::vector<std::string> fields;
        Bytes bytes = makeArchive(flavour, members, &offsets, &fields);
        // Checks the set-up itself: the second long name must have an offset of several digits for
        // the lookup to be put to the test.
        ASSERT_EQ(fields[1], "/123");

        auto ar = parse(bytes);
        ASSERT_TRUE(ar);
        // Equal counts show that the linker members and the long-name table are not handed out as
        // members.
        ASSERT_EQ(ar->members.size(), members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            const ArchiveMember& m = ar->members[i];
            EXPECT_EQ(m.memberName, members[i].first);
            EXPECT_EQ(m.memberOffset, offsets[i]);
            EXPECT_EQ(m.memberSize, members[i].second.size());
            EXPECT_EQ(Bytes(m.memberData.data, m.memberData.data + m.memberData.size), members[i].second);
        }
    }
}

TEST(ArchiveReader, RefusesDamagedArchives) {
    Bytes object = sampleObject().bytes;
    std::vector<uint32_t> offsets;
    // One long and one short name, so that both the name table and the plain name field can be
    // damaged.
    const Bytes good = makeArchive(Flavour::Gnu, {{"a_long_member_name.obj", object}, {"b.obj", object}}, &offsets);
    // The undamaged archive must parse, or the refusals below would prove nothing.
    ASSERT_TRUE(parse(good));
    // Header position of b.obj, the last member. From there, +30 cuts inside the 60-byte header,
    // +70 leaves ten bytes of data, and +48 is the size field.
    const uint32_t last = offsets[1];
    // Pads with spaces so that no digit of the old field survives. The text must not exceed the
    // width, since the unsigned subtraction would wrap.
    auto setField = [](Bytes& b, size_t at, const std::string& text, size_t width) {
        std::string padded = text + std::string(width - text.size(), ' ');
        std::memcpy(&b[at], padded.data(), width);
    };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* reason;
    };
    // The two oversized numbers differ in kind: 99999999 fits in 32 bits and is merely too large
    // for the file, while 9999999999 is above 4294967295 and would be cut to a smaller number if
    // held in 32 bits.
    const Case cases[] = {
        {"wrong magic", [](Bytes& b) { b[1] = '?'; }, "not an archive"},
        {"shorter than the magic", [](Bytes& b) { b.resize(5); }, "not an archive"},
        {"header cut short", [&](Bytes& b) { b.resize(last + 30); }, "cut short"},
        {"data cut short", [&](Bytes& b) { b.resize(last + 70); }, "past the end"},
        {"size past the end", [&](Bytes& b) { setField(b, last + 48, "99999999", 10); }, "past the end"},
        {"size of 20 digits", [&](Bytes& b) { setField(b, last + 48, "9999999999", 10); }, "past the end"},
        {"size not a number", [&](Bytes& b) { setField(b, last + 48, "12a", 10); }, "no decimal size"},
        {"size blank", [&](Bytes& b) { setField(b, last + 48, "", 10); }, "no decimal size"},
        {"long-name offset past the table", [&](Bytes& b) { setField(b, offsets[0], "/4000", 16); }, "long-name offset"},
        {"long-name offset not a number", [&](Bytes& b) { setField(b, offsets[0], "/x1", 16); }, "long-name offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages its own copy, so the damage does not add up from one case to the next.
        Bytes b = good;
        c.damage(b);
        std::string reason;
        EXPECT_FALSE(parse(b, &reason));
        // Only a part of the message is compared, enough to show that the refusal came from the
        // intended check.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
    // A long name without any long-name table.
    ArchiveBuilder noTable;
    // Offset 0 would be valid in any table that holds a name, so the missing table is the only
    // thing wrong here.
    noTable.member("/0", object);
    std::string reason;
    EXPECT_FALSE(parse(noTable.bytes, &reason));
    // Only the magic: an archive without members.
    auto empty = parse(Bytes{'!', '<', 'a', 'r', 'c', 'h', '>', '\n'});
    // No members is still a successful parse, unlike the file that cannot be opened below, which
    // gives no archive at all.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->members.empty());
    EXPECT_FALSE(loadArchive("/nonexistent/libc.lib"));
}

TEST(SignatureExtraction, FunctionsCoverTheirSectionToItsEnd) {
    CoffObject o = sampleObject();
    ArchiveMember m;
    m.memberName = "sample.obj";
    m.memberData = ByteView(o.bytes.data(), static_cast<uint32_t>(o.bytes.size()));
    std::vector<LibrarySignature> sigs;
    extractSignatures(m, sigs);
    ASSERT_EQ(sigs.size(), 3u);  // not the external, the data symbol, nor the one at the section's end

    // At Value 0 the signature covers the whole section, the next function
    // of that section too.
    EXPECT_EQ(sigs[0].symbolName, "_first_function");
    EXPECT_EQ(sigs[0].objectName, "sample.obj");
    EXPECT_EQ(sigs[0].codeLength, 12u);
    EXPECT_EQ(sigs[0].code, (Bytes{0x55, 0x8B, 0xEC, 0x5D, 0xC3, 0x90, 0xE8, 0x11, 0x22, 0x33, 0x44, 0xC3}));
    ASSERT_EQ(sigs[0].relocations.size(), 1u);
    // The function starts at 0, so the offset within the section and the one within the signature
    // agree.
    EXPECT_EQ(sigs[0].relocations[0].relocOffset, 7u);
    EXPECT_EQ(sigs[0].relocations[0].relocType, 0x14);
    EXPECT_EQ(sigs[0].relocations[0].relocSymbol, "_external_target_name");

    // The second function starts at 6; its hole is where its own call field is.
    EXPECT_EQ(sigs[1].symbolName, "_second");
    // Section length 12 less the start at 6.
    EXPECT_EQ(sigs[1].codeLength, 6u);
    EXPECT_EQ(sigs[1].code, (Bytes{0xE8, 0x11, 0x22, 0x33, 0x44, 0xC3}));
    ASSERT_EQ(sigs[1].relocations.size(), 1u);
    // Offsets are rebased to the function: field 7 of the section less start 6 is 1, just behind
    // the E8 opcode.
    EXPECT_EQ(sigs[1].relocations[0].relocOffset, 1u);

    EXPECT_EQ(sigs[2].symbolName, "@fast@8");
    EXPECT_EQ(sigs[2].codeLength, 6u);
    ASSERT_EQ(sigs[2].relocations.size(), 1u);
    EXPECT_EQ(sigs[2].relocations[0].relocType, 0x06);
    EXPECT_EQ(sigs[2].relocations[0].relocSymbol, "");  // index 99 is not in the table
}

TEST(SignatureExtraction, DamagedObjectsAreReadSafely) {
    const CoffObject o = sampleObject();
    const std::vector<std::string> all = {"_first_function", "_second", "@fast@8"};
    const std::vector<std::string> onlyFast = {"@fast@8"};
    const std::vector<std::string> firstSection = {"_first_function", "_second"};
    size_t sec1 = CoffObject::sectionHeader(1), sec2 = CoffObject::sectionHeader(2);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::vector<std::string> names;
    };
    // Damage to the headers or the symbol table as a whole leaves no names, damage to a section
    // loses that section's functions, and damage to one symbol loses that symbol. Some values are
    // picked to wrap in 32 bits: 0xFFFFFFFF symbols of 18 bytes from offset 138 would seem to end
    // at 120, and a 10-byte relocation at 0xFFFFFFFE at 8. The auxiliary count of 255 on @fast@8
    // skips only symbols that give no signature anyway.
    const Case cases[] = {
        {"undamaged", [](Bytes&) {}, all},
        {"cut inside the header", [](Bytes& b) { b.resize(10); }, {}},
        {"machine not i386", [](Bytes& b) { put16(b, 0, 0x8664); }, {}},
        {"import-library entry", [](Bytes& b) { put16(b, 0, 0), put16(b, 2, 0xFFFF); }, {}},
        {"symbol table past the end", [](Bytes& b) { put32(b, 8, static_cast<uint32_t>(b.size())); }, {}},
        {"symbol count overflowing", [](Bytes& b) { put32(b, 12, 0xFFFFFFFF); }, {}},
        {"section table past the end", [](Bytes& b) { put16(b, 2, 0xFFFF); }, {}},
        {"optional header past the end", [](Bytes& b) { put16(b, 16, 0xFFFF); }, {}},
        {"section data past the end", [&](Bytes& b) { put32(b, sec2 + 20, 0xFFFFFFF0); }, firstSection},
        {"section size past the end", [&](Bytes& b) { put32(b, sec1 + 16, 0x7FFFFFFF); }, onlyFast},
        {"relocation count past the end", [&](Bytes& b) { put16(b, sec1 + 32, 0xFFFF); }, onlyFast},
        {"relocations past the end", [&](Bytes& b) { put32(b, sec2 + 24, 0xFFFFFFFE); }, firstSection},
        {"section number past the table", [&](Bytes& b) { put16(b, o.symbol(3) + 12, 9); }, {"_first_function", "@fast@8"}},
        {"name offset past the strings", [&](Bytes& b) { put32(b, o.symbol(2) + 4, 0xFFFFFF00); }, {"_second", "@fast@8"}},
        {"auxiliary count past the table", [&](Bytes& b) { b[o.symbol(4) + 17] = 255; }, all},
        {"string table cut off", [&](Bytes& b) { b.resize(o.symbol(8) + 4); }, {"_second", "@fast@8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Works on a copy, because the damage functions also take symbol positions from the intact
        // object.
        Bytes b = o.bytes;
        c.damage(b);
        EXPECT_EQ(signatureNames(b), c.names);
    }
}

TEST(LibraryMatching, HolesLengthAndOrder) {
    LibraryIndex index;
    // _short and _shortTwin are identical, so the probe for them shows that the earlier one wins.
    // The hole of _holeFirst covers bytes 0 to 3 and leaves only 0x90 at 4 to compare, so no
    // lookup by first byte alone can find it.
    index.build({
        signature("_callsOut", {0x55, 0x8B, 0xEC, 0xE8, 1, 2, 3, 4, 0x5D, 0xC3}, {4}),
        signature("_absolute", {0xA1, 1, 2, 3, 4, 0xC3}, {1}),
        signature("_short", {0x33, 0xC0, 0xC3}),
        signature("_shortTwin", {0x33, 0xC0, 0xC3}),
        signature("_holeFirst", {1, 2, 3, 4, 0x90}, {0}),
        signature("_holeSecond", {0x6A, 1, 2, 3, 4, 0xCC}, {1}),
    });
    struct Case {
        const char* what;
        Bytes code;
        const char* expected;  // nullptr: no match
    };
    // A signature need only match the start of the code, so a longer procedure matches, while code
    // shorter than the signature does not, however well it begins.
    const Case cases[] = {
        {"call field differs", {0x55, 0x8B, 0xEC, 0xE8, 9, 9, 9, 9, 0x5D, 0xC3}, "_callsOut"},
        {"byte after the hole differs", {0x55, 0x8B, 0xEC, 0xE8, 9, 9, 9, 9, 0x5E, 0xC3}, nullptr},
        {"absolute address differs", {0xA1, 0x78, 0x56, 0x34, 0x12, 0xC3}, "_absolute"},
        {"longer procedure", {0x33, 0xC0, 0xC3, 0x55, 0x8B, 0xEC}, "_short"},
        {"code ends inside the signature", {0x33, 0xC0}, nullptr},
        {"anything before the last byte", {7, 7, 7, 7, 0x90}, "_holeFirst"},
        {"first byte then a hole", {0x6A, 0, 0, 0, 0, 0xCC}, "_holeSecond"},
        {"nothing alike", {0xC2, 0x04, 0x00}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LibrarySignature* got = index.match(c.code.data(), static_cast<uint32_t>(c.code.size()));
        if (!c.expected) {
            // The name is read only when the expectation fails, and then got is not null.
            EXPECT_EQ(got, nullptr) << got->symbolName;
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->symbolName, c.expected);
        }
    }
}

TEST(LibraryMatching, IndexGivesTheFirstMatchOfTheScanInOrder) {
    // Few distinct bytes, short signatures and holes everywhere (the first
    // byte, the second, the end) so that buckets overlap and many
    // signatures match one probe.
    std::mt19937 rng(7);
    const uint8_t alphabet[] = {0x55, 0x8B, 0xEC, 0xE8};
    auto pick = [&] { return alphabet[rng() % 4]; };
    std::vector<LibrarySignature> sigs;
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 1 to 9. With up to two holes at random places, holes can coincide,
        // overlap or reach past the end; a one-byte signature with a hole at 0 matches any probe
        // that has a byte available.
        Bytes code(1 + rng() % 9);
        for (auto& b : code) b = pick();
        std::vector<uint32_t> holes;
        for (uint32_t h = rng() % 3; h > 0; --h) holes.push_back(static_cast<uint32_t>(rng() % code.size()));
        sigs.push_back(signature("s" + std::to_string(i), code, holes));
    }
    LibraryIndex index;
    index.build(sigs);
    int matched = 0;
    for (int probe = 0; probe < 20000; ++probe) {
        Bytes code(12);
        const LibrarySignature& from = sigs[rng() % sigs.size()];
        // Starts from a real signature and fills up to 12 bytes at random, since purely random
        // probes would seldom match the longer ones.
        for (size_t k = 0; k < code.size(); ++k) code[k] = k < from.code.size() ? from.code[k] : pick();
        // About half of the probes get one byte redrawn, which may also draw the same value again.
        if (rng() % 2) code[rng() % code.size()] = pick();
        // From 0 to all 12 bytes, so signatures are also cut off by the available length.
        uint32_t available = static_cast<uint32_t>(rng() % 13);
        const LibrarySignature* want = scanInOrder(sigs, code.data(), available);
        const LibrarySignature* got = index.match(code.data(), available);
        // The two results point into different vectors, so their positions are compared, with -1
        // for no match. Equal positions demand the first match, not just some match.
        ASSERT_EQ(got ? got - index.signatures().data() : -1, want ? want - sigs.data() : -1) << "probe " << probe;
        matched += want != nullptr;
    }
    EXPECT_GT(matched, 10000);  // the probes do exercise matches
}

TEST(LibraryNaming, SymbolToProcedureName) {
    // One leading underscore goes, so __chkesp keeps its second. An @ name loses the @ and its
    // byte count, if there is one, and names starting with ? stay whole.
    const std::pair<const char*, const char*> cases[] = {
        {"_printf", "printf"},
        {"__chkesp", "_chkesp"},
        {"@fastcall_fn@8", "fastcall_fn"},
        {"@unterminated", "unterminated"},
        {"??2@YAPAXI@Z", "??2@YAPAXI@Z"},
        {"plain", "plain"},
        {"_a_name_longer_than_the_procedure_name_field", "a_name_longer_than_the_procedur"},
    };
    for (const auto& [symbol, name] : cases) {
        // Room for 31 characters and the NUL, which is where the longest name above is cut.
        char out[32];
        libraryProcName(symbol, out, sizeof out);
        EXPECT_STREQ(out, name) << symbol;
    }
}

TEST(LibraryNaming, LibraryPathByFamilyAndBuild) {
    // Families 6 and 7 use libc, 8 and 9 use libcmt, each with a d added for the debug build. Any
    // other id tried here, below or above that range, gives an empty path.
    const struct {
        CompilerId id;
        bool release;
        const char* path;
    } cases[] = {
        {6, true, "VC6Lib\\libc.lib"},          {6, false, "VC6Lib\\libcd.lib"},
        {7, true, "VC2003Lib\\libc.lib"},       {7, false, "VC2003Lib\\libcd.lib"},
        {8, true, "VC2005Lib\\libcmt.lib"},     {8, false, "VC2005Lib\\libcmtd.lib"},
        {9, true, "VC2008Lib\\libcmt.lib"},     {9, false, "VC2008Lib\\libcmtd.lib"},
        {5, true, ""},                          {14, false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(selectLibraryPath(c.id, c.release), c.path) << c.id << c.release;
}

// A whole run: the callees whose bytes are in the run's library are named
// from it and not parsed; the one that differs in a byte stays user code.
TEST(LibraryNaming, CallTargetsAreNamedFromTheLibrary) {
    const Bytes printfCode{0x55, 0x8B, 0xEC, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x5D, 0xC3};
    const Bytes fastCode{0x8B, 0xC1, 0x03, 0xC2, 0xC3};
    const Bytes deleteCode{0x55, 0x8B, 0xEC, 0xFF, 0x75, 0x08, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x59, 0x5D, 0xC3};
    // The call operand at 7 to 10 is the part that differs between the library's copy and the
    // program's.
    const Bytes userCode = [&] {
        Bytes b = printfCode;
        // Changes the operand of the mov from 1 to 2, the single byte that keeps this body from
        // matching printf.
        b[4] = 0x02;
        return b;
    }();

    // call printf; call fast; call delete; call user; ret; then the bodies.
    Bytes code;
    std::vector<size_t> bodies;
    // The bodies start behind four calls of 5 bytes and a ret of one. They land at 21, 31, 36 and
    // 50.
    size_t at = 21;
    for (const Bytes* body : {&printfCode, &fastCode, &deleteCode, &userCode}) {
        bodies.push_back(at);
        at += body->size();
    }
    for (size_t i = 0; i < 4; ++i) {
        // A call's displacement counts from the end of the call, and code.size() is where this
        // call starts. The first one gets 21 - 5 = 16, the second 31 - 10 = 21.
        uint32_t rel = static_cast<uint32_t>(bodies[i] - (code.size() + 5));
        code.insert(code.end(), {0xE8, uint8_t(rel), uint8_t(rel >> 8), uint8_t(rel >> 16), uint8_t(rel >> 24)});
    }
    code.push_back(0xC3);
    for (const Bytes* body : {&printfCode, &fastCode, &deleteCode, &userCode}) code.insert(code.end(), body->begin(), body->end());
    // delete's call goes elsewhere in the executable than in the library.
    put32(code, bodies[2] + 7, 0xFFFFFFF0);

    Bytes deleteInLib = deleteCode;
    // Other bytes than in the executable, so the match succeeds only if the relocated field is
    // skipped.
    put32(deleteInLib, 7, 0x12345678);
    // No symbol here has auxiliary records, so relocation index 3 is simply the fourth one, _free.
    CoffObject lib = coff({{printfCode, {}}, {fastCode, {}}, {deleteInLib, {{7, 3, 0x14}}}},
                          {{"_printf", 1, 0, 0x20}, {"@fast@8", 2, 0, 0x20}, {"??3@YAXPAX@Z", 3, 0, 0x20}, {"_free", 0, 0, 0x20}});

    ScratchDir data;
    fs::create_directories(data / "VC6Lib");
    // Without a startup shape the build kind is a guess: both libraries.
    for (const char* file : {"libc.lib", "libcd.lib"})
        writeFile(data / "VC6Lib" / file, makeArchive(Flavour::Microsoft, {{"runtime_objects.obj", lib.bytes}}));
    // The data directory is global state. It is put back right after the run, before any ASSERT
    // can leave the test early.
    std::string savedDir = gSettings.dataDir;
    gSettings.dataDir = data.path().string();
    CodeRun withLib = runOnCode(code, 6);
    gSettings.dataDir = savedDir;

    ASSERT_EQ(withLib.status, RunStatus::Ok) << withLib.err;
    // Library procedures are not parsed, so they are on no procedure list:
    // they are reached through the entry's calls.
    std::vector<Proc*> callees;
    Proc* entry = withLib.procs.at(0);
    // Collects the callees in the order of the call instructions, which is the order of the names
    // compared below.
    for (int32_t i = 0; i < entry->icodes.count; ++i)
        if (entry->icodes.at(i)->callee) callees.push_back(entry->icodes.at(i)->callee);
    ASSERT_EQ(callees.size(), 4u) << withLib.listing;
    const char* names[] = {"printf", "fast", "delete", "proc_2"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(callees[i]->name, names[i]);
        EXPECT_EQ((callees[i]->flags & PROC_LIBRARY) != 0, i < 3) << names[i];
        EXPECT_NE(withLib.listing.find(std::string("CALL                ") + names[i] + "\n"), std::string::npos) << names[i];
        // Only the user procedure has a body in the listing; the other three appear in it as call
        // targets.
        EXPECT_EQ(withLib.listing.find(std::string("BeginProc ") + names[i] + " ") != std::string::npos, i == 3) << names[i];
    }
    Proc* del = callees[2];
    // Being recognised as delete also sets this role bit and gives the procedure one pointer
    // formal, although its body is not parsed.
    EXPECT_TRUE(del->cppRole & 2);
    ASSERT_EQ(del->formals.items.count, 1);
    EXPECT_TRUE(del->formals.items[0].isPointer);
    EXPECT_EQ(withLib.listing.find("BeginProc proc_3 "), std::string::npos);

    // Without the library all four are the program's own.
    gSettings.dataDir = "/nonexistent";
    std::string plainListing = runOnCode(code, 6).listing;
    gSettings.dataDir = savedDir;
    // The entry and its four callees, each with a body of its own this time.
    for (int n = 1; n <= 5; ++n)
        EXPECT_NE(plainListing.find("BeginProc proc_" + std::to_string(n) + " "), std::string::npos) << n;
}

// A procedure that calls malloc and then _callnewh is operator new: found in
// the first parse phase, it is not parsed again in the second but takes the
// role with one formal. A second call of a library function finds the same
// procedure.
TEST(LibraryNaming, OperatorNewAcrossThePhasesAndRepeatedLibraryCalls) {
    const Bytes mallocCode{0xB8, 0x10, 0x00, 0x00, 0x00, 0xC3};
    const Bytes callnewhCode{0x33, 0xC0, 0x40, 0xC3};
    const Bytes printfCode{0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};
    // main: call newop; call printf; call printf; ret
    // newop: push ebp; mov ebp, esp; push 4; call malloc; pop ecx; call _callnewh; pop ebp; ret
    Bytes code(0x60, 0xCC);
    // Writes a call over bytes that already exist. For call(0, newop) the displacement is 0x10 - 5
    // = 0x0B.
    auto call = [&](size_t at, size_t to) {
        uint32_t rel = static_cast<uint32_t>(to - (at + 5));
        code[at] = 0xE8;
        put32(code, at + 1, rel);
    };
    // Fixed places with room between them: the 18 bytes of newop end before 0x22, and the gaps
    // keep their 0xCC filling.
    const size_t newop = 0x10, mallocAt = 0x30, callnewhAt = 0x38, printfAt = 0x40;
    call(0, newop);
    call(5, printfAt);
    call(10, printfAt);
    code[15] = 0xC3;
    Bytes op = {0x55, 0x8B, 0xEC, 0x6A, 0x04, 0xE8, 0, 0, 0, 0, 0x59, 0xE8, 0, 0, 0, 0, 0x5D, 0xC3};
    std::copy(op.begin(), op.end(), code.begin() + newop);
    // Has to follow the copy of op, whose zero operands would otherwise overwrite these
    // displacements.
    call(newop + 5, mallocAt);
    call(newop + 11, callnewhAt);
    std::copy(mallocCode.begin(), mallocCode.end(), code.begin() + mallocAt);
    std::copy(callnewhCode.begin(), callnewhCode.end(), code.begin() + callnewhAt);
    std::copy(printfCode.begin(), printfCode.end(), code.begin() + printfAt);

    // newop itself is not in the library, so only its two calls can identify it, not its bytes.
    CoffObject lib = coff({{mallocCode, {}}, {callnewhCode, {}}, {printfCode, {}}},
                          {{"_malloc", 1, 0, 0x20}, {"__callnewh", 2, 0, 0x20}, {"_printf", 3, 0, 0x20}});
    ScratchDir data;
    fs::create_directories(data / "VC6Lib");
    for (const char* file : {"libc.lib", "libcd.lib"})
        writeFile(data / "VC6Lib" / file, makeArchive(Flavour::Gnu, {{"rt.obj", lib.bytes}}));
    std::string savedDir = gSettings.dataDir;
    gSettings.dataDir = data.path().string();
    CodeRun r = runOnCode(code, 6);
    gSettings.dataDir = savedDir;
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;

    std::vector<Proc*> callees;
    Proc* entry = r.procs.at(0);
    for (int32_t i = 0; i < entry->icodes.count; ++i)
        if (entry->icodes.at(i)->callee) callees.push_back(entry->icodes.at(i)->callee);
    ASSERT_EQ(callees.size(), 3u) << r.listing;
    Proc* newOperator = callees[0];
    EXPECT_TRUE(newOperator->cppRole & 1);
    // Counts as a library procedure through its role, even though no signature matches its bytes.
    EXPECT_TRUE(newOperator->flags & PROC_LIBRARY);
    EXPECT_EQ(newOperator->icodes.count, 0);  // not parsed in the second phase
    EXPECT_EQ(newOperator->formals.items.count, 1);
    EXPECT_EQ(r.listing.find(std::string("BeginProc ") + newOperator->name + " "), std::string::npos) << r.listing;
    EXPECT_STREQ(callees[1]->name, "printf");
    // The same Proc object, not just two with equal names.
    EXPECT_EQ(callees[1], callees[2]);
}
