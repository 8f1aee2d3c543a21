#include "image/archive.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char ARCHIVE_MAGIC[] = "!<arch>\n";
constexpr uint32_t MEMBER_HEADER_SIZE = 60;
constexpr uint16_t MACHINE_I386 = 0x14C;
constexpr uint32_t COFF_HEADER_SIZE = 20;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t SYMBOL_SIZE = 18;
constexpr uint32_t RELOCATION_SIZE = 10;

bool fail(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return false;
}

bool fieldIs(const uint8_t* field, const char* text, uint32_t width) {
    uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (std::memcmp(field, text, n) != 0) return false;
    for (uint32_t i = n; i < width; ++i)
        if (field[i] != ' ') return false;
    return true;
}

// A decimal field of an archive header: digits, then blanks to its end.
std::optional<uint64_t> decimalField(const uint8_t* field, uint32_t width) {
    uint64_t value = 0;
    uint32_t i = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i) value = value * 10 + (field[i] - '0');
    if (i == 0) return std::nullopt;
    for (; i < width; ++i)
        if (field[i] != ' ') return std::nullopt;
    return value;
}

// A name in the long-name table. Long member names end in NUL in the
// Microsoft form and in "/\n" in the GNU form; the table's end ends the last.
std::optional<std::string> longName(ByteView table, uint64_t offset) {
    if (offset >= table.size) return std::nullopt;
    std::string name;
    for (uint64_t i = offset; i < table.size; ++i) {
        uint8_t c = table.data[i];
        if (c == 0 || c == '\n') break;
        if (c == '/' && (i + 1 == table.size || table.data[i + 1] == '\n')) break;
        name += static_cast<char>(c);
    }
    return name;
}

// The member name of a header's 16-byte name field: the text before its
// last slash, or "/<offset>" into the long-name table.
std::optional<std::string> memberName(const uint8_t* field, ByteView longNames, bool haveLongNames) {
    int slash = -1;
    for (int i = 15; i >= 0; --i)
        if (field[i] == '/') {
            slash = i;
            break;
        }
    if (slash == 0) {
        auto offset = decimalField(field + 1, 15);
        if (!offset || !haveLongNames) return std::nullopt;
        return longName(longNames, *offset);
    }
    uint32_t end = 16;
    if (slash > 0) {
        end = static_cast<uint32_t>(slash);
    } else {
        // No slash at all (a BSD-style name): the field up to its blanks.
        while (end > 0 && field[end - 1] == ' ') --end;
    }
    return std::string(reinterpret_cast<const char*>(field), end);
}

bool walkMembers(Archive& ar, std::string* reason) {
    ByteView file(ar.bytes.data(), static_cast<uint32_t>(ar.bytes.size()));
    ByteView longNames;
    bool haveLongNames = false;
    uint64_t pos = 8;
    while (pos < file.size) {
        if (!file.has(pos, MEMBER_HEADER_SIZE))
            return fail(reason, "member header at offset " + std::to_string(pos) + " is cut short");
        const uint8_t* header = file.data + pos;
        auto size = decimalField(header + 48, 10);
        if (!size) return fail(reason, "member at offset " + std::to_string(pos) + " has no decimal size");
        uint64_t dataPos = pos + MEMBER_HEADER_SIZE;
        if (!file.has(dataPos, *size))
            return fail(reason, "member at offset " + std::to_string(pos) + " runs past the end of the file");
        ByteView data = file.sub(dataPos, *size);

        if (fieldIs(header, "/", 16)) {
            // A linker member (symbol index): one in the GNU form, two in the
            // Microsoft form. Signatures come from the objects themselves.
        } else if (fieldIs(header, "//", 16)) {
            longNames = data;
            haveLongNames = true;
        } else {
            auto name = memberName(header, longNames, haveLongNames);
            if (!name) return fail(reason, "member at offset " + std::to_string(pos) + " has a bad long-name offset");
            ArchiveMember m;
            m.memberName = std::move(*name);
            m.memberOffset = static_cast<uint32_t>(pos);
            m.memberSize = static_cast<uint32_t>(*size);
            m.memberData = data;
            ar.members.push_back(std::move(m));
        }
        pos = dataPos + *size;
        // Members start at even offsets: an odd-sized one is followed by a
        // line feed.
        if (pos < file.size && file.data[pos] == '\n') ++pos;
    }
    return true;
}

std::string symbolName(ByteView obj, ByteView entry, uint64_t stringTable) {
    if (le32(entry.data) == 0) {
        // The string table's offset is counted from its own start, which
        // holds its size; the text ends at NUL or at the object's end.
        uint64_t at = stringTable + le32(entry.data + 4);
        std::string name;
        for (uint64_t i = at; i < obj.size && obj.data[i]; ++i) name += static_cast<char>(obj.data[i]);
        return name;
    }
    uint32_t n = 0;
    while (n < 8 && entry.data[n]) ++n;
    return std::string(reinterpret_cast<const char*>(entry.data), n);
}

struct Symbol {
    uint32_t index;
    int16_t section;
    uint32_t value;
    uint16_t type;
    std::string name;
};

}  // namespace

std::optional<Archive> parseArchive(const uint8_t* data, uint32_t size, std::string* reason) {
    Archive ar;
    ar.bytes.assign(data, data + size);
    if (size < 8 || std::memcmp(data, ARCHIVE_MAGIC, 8) != 0) {
        fail(reason, "not an archive");
        return std::nullopt;
    }
    if (!walkMembers(ar, reason)) return std::nullopt;
    return ar;
}

std::optional<Archive> loadArchive(const std::string& path, std::string* reason) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        fail(reason, "cannot open " + path);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > UINT32_MAX) break;
    }
    bool readError = std::ferror(f);
    std::fclose(f);
    if (readError || bytes.size() > UINT32_MAX) {
        fail(reason, "cannot read " + path);
        return std::nullopt;
    }
    return parseArchive(bytes.data(), static_cast<uint32_t>(bytes.size()), reason);
}

void extractSignatures(const ArchiveMember& member, std::vector<LibrarySignature>& out) {
    ByteView obj = member.memberData;
    auto machine = obj.u16(0);
    // Import-library entries and anonymous objects begin with machine 0;
    // objects of other machines have code of no use here.
    if (!machine || *machine != MACHINE_I386 || !obj.has(0, COFF_HEADER_SIZE)) return;
    uint32_t sectionCount = *obj.u16(2);
    uint64_t symbolTable = *obj.u32(8);
    uint64_t symbolCount = *obj.u32(12);
    uint64_t sectionTable = COFF_HEADER_SIZE + *obj.u16(16);
    if (!obj.has(symbolTable, symbolCount * SYMBOL_SIZE)) return;
    if (!obj.has(sectionTable, static_cast<uint64_t>(sectionCount) * SECTION_HEADER_SIZE)) return;
    uint64_t stringTable = symbolTable + symbolCount * SYMBOL_SIZE;

    std::vector<Symbol> symbols;
    for (uint64_t i = 0; i < symbolCount;) {
        ByteView entry = obj.sub(symbolTable + i * SYMBOL_SIZE, SYMBOL_SIZE);
        Symbol s;
        s.index = static_cast<uint32_t>(i);
        s.section = static_cast<int16_t>(le16(entry.data + 12));
        s.value = le32(entry.data + 8);
        s.type = le16(entry.data + 14);
        s.name = symbolName(obj, entry, stringTable);
        symbols.push_back(std::move(s));
        i += 1 + entry.data[17];
    }
    auto nameOfIndex = [&](uint32_t index) -> std::string {
        // Symbols are recorded in ascending index order.
        size_t lo = 0, hi = symbols.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (symbols[mid].index < index) lo = mid + 1;
            else hi = mid;
        }
        return lo < symbols.size() && symbols[lo].index == index ? symbols[lo].name : std::string();
    };

    for (const Symbol& s : symbols) {
        if ((s.type & 0x30) != 0x20 || s.section <= 0 || s.section > static_cast<int32_t>(sectionCount)) continue;
        // A name lost to a damaged string table would name a procedure "".
        if (s.name.empty()) continue;
        const uint8_t* sh = obj.data + sectionTable + static_cast<uint64_t>(s.section - 1) * SECTION_HEADER_SIZE;
        uint32_t rawSize = le32(sh + 16);
        uint32_t rawPointer = le32(sh + 20);
        uint32_t relocPointer = le32(sh + 24);
        uint32_t relocCount = le16(sh + 32);
        if (s.value >= rawSize) continue;
        if (!obj.has(rawPointer, rawSize)) continue;
        if (!obj.has(relocPointer, static_cast<uint64_t>(relocCount) * RELOCATION_SIZE)) continue;

        LibrarySignature sig;
        sig.objectName = member.memberName;
        sig.symbolName = s.name;
        sig.codeLength = rawSize - s.value;
        sig.code.assign(obj.data + rawPointer + s.value, obj.data + rawPointer + rawSize);
        for (uint32_t r = 0; r < relocCount; ++r) {
            const uint8_t* rec = obj.data + relocPointer + static_cast<uint64_t>(r) * RELOCATION_SIZE;
            uint32_t at = le32(rec);
            // Fields before the function belong to an earlier function of
            // the same section.
            if (at < s.value) continue;
            LibraryRelocation rel;
            rel.relocOffset = at - s.value;
            rel.relocType = le16(rec + 8);
            rel.relocSymbol = nameOfIndex(le32(rec + 4));
            sig.relocations.push_back(std::move(rel));
        }
        out.push_back(std::move(sig));
    }
}
