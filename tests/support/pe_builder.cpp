/*
 * Builds a small 32-bit PE image in memory from a layout of sections and imports. Imports become
 * an extra .idata section placed after the caller's sections; it must be built first, since the
 * section count fixes the size of the headers. Headers are then written at fixed offsets, and the
 * section loop fills in each table entry while appending that section's data. Offsets and import
 * slot addresses gathered on the way are returned with the bytes.
 */
#include "support/pe_builder.h"

#include <cstring>

// Stores the low byte first, growing the buffer with zeros when the field would pass its end.
void put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
    if (b.size() < off + 2) b.resize(off + 2);
    b[off] = v & 0xFF;
    b[off + 1] = v >> 8;
}
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4);
    for (int i = 0; i < 4; ++i) b[off + i] = (v >> (8 * i)) & 0xFF;
}

namespace {
// Rounds up to a multiple of a, which must not be zero: 513 with 0x200 gives 1024, while 0 and
// exact multiples stay as they are.
uint32_t alignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Lays out descriptors, lookup tables, IATs and names inside one section at rva.
std::vector<uint8_t> buildIdata(const std::vector<DllSpec>& dlls, uint32_t rva, uint32_t imageBase,
                                std::vector<uint32_t>& iatSlots) {
    std::vector<uint8_t> d;
    // The one extra descriptor stays zero and ends the import directory.
    uint32_t descSize = 20 * static_cast<uint32_t>(dlls.size() + 1);
    uint32_t cursor = descSize;
    std::vector<uint32_t> iltOff, iatOff;
    for (const auto& dll : dlls) {
        // Each table has a spare zero entry as its terminator. For one DLL with two functions the
        // descriptors take 40 bytes, the lookup table starts at 40, the IAT at 52 and the names at
        // 64.
        uint32_t n = 4 * static_cast<uint32_t>(dll.functions.size() + 1);
        iltOff.push_back(cursor);
        cursor += n;
        iatOff.push_back(cursor);
        cursor += n;
    }
    d.resize(cursor, 0);
    for (size_t i = 0; i < dlls.size(); ++i) {
        uint32_t nameOff = static_cast<uint32_t>(d.size());
        d.insert(d.end(), dlls[i].dll.begin(), dlls[i].dll.end());
        d.push_back(0);
        put32(d, 20 * i + 0, rva + iltOff[i]);
        put32(d, 20 * i + 12, rva + nameOff);
        put32(d, 20 * i + 16, rva + iatOff[i]);
        for (size_t k = 0; k < dlls[i].functions.size(); ++k) {
            const std::string& f = dlls[i].functions[k];
            uint32_t thunk;
            if (!f.empty() && f[0] == '#') {
                // The top bit marks an import by ordinal, so "#17" becomes 0x80000011 and needs no
                // name entry.
                thunk = 0x80000000u | static_cast<uint32_t>(std::stoul(f.substr(1)));
            } else {
                // Hint and name entries must start at an even offset.
                if (d.size() % 2) d.push_back(0);
                thunk = rva + static_cast<uint32_t>(d.size());
                d.push_back(0);
                d.push_back(0);  // hint
                d.insert(d.end(), f.begin(), f.end());
                d.push_back(0);
            }
            put32(d, iltOff[i] + 4 * k, thunk);
            // Before loading, the IAT holds the same values as the lookup table; the loader later
            // overwrites the IAT with real addresses.
            put32(d, iatOff[i] + 4 * k, thunk);
            iatSlots.push_back(imageBase + rva + iatOff[i] + 4 * static_cast<uint32_t>(k));
        }
    }
    return d;
}
}  // namespace

BuiltPe buildPe(const PeLayout& layout) {
    BuiltPe out{};
    std::vector<SectionSpec> sections = layout.sections;
    uint32_t importRva = 0;
    if (!layout.imports.empty()) {
        uint32_t next = 0x1000;
        // The added 1 gives even an empty section a page of its own: one at 0x1000 with no data
        // moves next to 0x2000.
        for (const auto& s : sections) next = std::max(next, alignUp(s.virtualAddress + static_cast<uint32_t>(s.data.size()) + 1, 0x1000));
        importRva = next;
        sections.push_back({".idata", next, buildIdata(layout.imports, next, layout.imageBase, out.iatSlots)});
    }
    std::vector<uint8_t>& b = out.bytes;
    out.peOffset = 0x80;
    out.sectionTableOffset = out.peOffset + 24 + 224;
    // With three sections the headers end at 376 + 120 = 496 and are padded to 512; a fourth
    // pushes them to 1024.
    uint32_t headersEnd = alignUp(out.sectionTableOffset + 40 * static_cast<uint32_t>(sections.size()), 0x200);
    b.assign(headersEnd, 0);
    put16(b, 0, 0x5A4D);
    put32(b, 60, out.peOffset);
    put32(b, out.peOffset, 0x00004550);
    uint32_t fh = out.peOffset + 4;
    put16(b, fh + 0, 0x14C);
    put16(b, fh + 2, static_cast<uint16_t>(sections.size()));
    put16(b, fh + 16, 224);
    put16(b, fh + 18, 0x0102);
    uint32_t oh = out.peOffset + 24;
    put16(b, oh + 0, 0x10B);
    b[oh + 2] = layout.linkerMajor;
    b[oh + 3] = layout.linkerMinor;
    put32(b, oh + 16, layout.entryRva);
    put32(b, oh + 28, layout.imageBase);
    put32(b, oh + 32, 0x1000);
    put32(b, oh + 36, 0x200);
    put32(b, oh + 92, 16);
    // The import entry is the second data directory, 8 bytes past the start of the directories at
    // offset 96.
    if (importRva) put32(b, oh + 104, importRva);
    uint32_t rawPtr = headersEnd;
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        uint32_t rawSize = alignUp(static_cast<uint32_t>(s.data.size()), 0x200);
        uint32_t sh = out.sectionTableOffset + 40 * static_cast<uint32_t>(i);
        // The name field is 8 bytes, zero padded; a name of full length has no terminator.
        std::memcpy(&b[sh], s.name.c_str(), std::min<size_t>(8, s.name.size()));
        put32(b, sh + 8, static_cast<uint32_t>(s.data.size()));
        put32(b, sh + 12, s.virtualAddress);
        put32(b, sh + 16, rawSize);
        // A section without data takes no file space, so its raw pointer is zero.
        put32(b, sh + 20, rawSize ? rawPtr : 0);
        // Code is executable, .rdata read-only, every other section writable data.
        uint32_t characteristics = s.name == ".text" ? 0x60000020u : s.name == ".rdata" ? 0x40000040u : 0xC0000040u;
        put32(b, sh + 36, characteristics);
        // The descriptors come first in the import data, so the section's file offset is also that
        // of the import table.
        if (s.name == ".idata") out.importTableOffset = rawPtr;
        // Growing first supplies the zero padding up to the file alignment and gives the copy room
        // to write into.
        b.resize(rawPtr + rawSize, 0);
        std::copy(s.data.begin(), s.data.end(), b.begin() + rawPtr);
        rawPtr += rawSize;
    }
    return out;
}
