#include "image/pe_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pipeline/arena.h"
#include "pipeline/platform.h"

uint16_t DosHeader::magic() const { return le16(raw); }
uint32_t DosHeader::lfanew() const { return le32(raw + 60); }
uint16_t FileHeader::machine() const { return le16(raw); }
uint16_t FileHeader::numberOfSections() const { return le16(raw + 2); }
uint16_t FileHeader::sizeOfOptionalHeader() const { return le16(raw + 16); }
uint32_t OptionalHeader::addressOfEntryPoint() const { return le32(raw + 16); }
uint32_t OptionalHeader::imageBase() const { return le32(raw + 28); }
uint32_t OptionalHeader::sectionAlignment() const { return le32(raw + 32); }
uint32_t OptionalHeader::exportRva() const { return le32(raw + 96); }
uint32_t OptionalHeader::importRva() const { return le32(raw + 104); }

// Sections are taken in stored order, each reaching up to the next one's
// address; the last one takes everything above (and below the first).
uint32_t PeImage::rvaToFileOffset(uint32_t rva) const {
    size_t n = sectionAddressTable.size();
    if (n == 0) return rva;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (sectionAddressTable[i] <= rva && rva < sectionAddressTable[i + 1]) {
            if (sectionOffsetTable[i] == 0) return 0;
            return rva - sectionAddressTable[i] + sectionOffsetTable[i];
        }
    }
    return rva - sectionAddressTable[n - 1] + sectionOffsetTable[n - 1];
}

const SectionHeader* PeImage::sectionAt(uint32_t address) const {
    uint32_t base = optionalHeader.imageBase();
    if (address < base) return nullptr;
    uint32_t rva = address - base;
    for (const SectionHeader& s : sections) {
        uint32_t extent = s.virtualSize ? s.virtualSize : s.sizeOfRawData;
        if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) return &s;
    }
    return nullptr;
}

ByteView PeImage::sectionBytesAt(uint32_t address) const {
    const SectionHeader* s = sectionAt(address);
    if (!s) return {};
    uint32_t inSection = address - optionalHeader.imageBase() - s->virtualAddress;
    if (inSection >= s->sizeOfRawData) return {};
    return file().sub(static_cast<uint64_t>(s->pointerToRawData) + inSection, s->sizeOfRawData - inSection);
}

ByteView PeImage::codeAt(uint32_t address) const {
    if (address < codeAddress || address - codeAddress >= codeSize) return {};
    uint32_t inSection = address - codeAddress;
    return file().sub(static_cast<uint64_t>(codeFileOffset) + inSection, codeSize - inSection);
}

namespace {

struct Refusal {
    RunStatus status;
    std::string reason;
};

// The loader only says why it refused an image; the command line and the
// shell each tell the user once, in their own way.
Refusal malformed(std::string reason) {
    return {RunStatus::Malformed, "malformed image: " + std::move(reason)};
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Reads the NUL-terminated name at off into out (at most outSize-1
// characters; a longer name is cut). False if the name starts outside the file.
bool readName(ByteView file, uint32_t off, char* out, size_t outSize) {
    if (!file.has(off, 1)) return false;
    size_t i = 0;
    while (i + 1 < outSize && file.has(off + i, 1) && file.data[off + i] != 0) {
        out[i] = static_cast<char>(file.data[off + i]);
        ++i;
    }
    out[i] = 0;
    return true;
}

// The thunk list of one DLL: names (or ordinals) with their IAT slots.
std::optional<Refusal> readThunks(PeImage& img, uint32_t thunkRva, uint32_t firstThunk, uint32_t& count) {
    ByteView file = img.file();
    uint32_t base = img.optionalHeader.imageBase();
    uint32_t t = img.rvaToFileOffset(thunkRva);
    for (count = 0;; ++count) {
        auto thunk = file.u32(static_cast<uint64_t>(t) + 4ull * count);
        if (!thunk) return malformed("import thunk list at RVA " + hex(thunkRva) + " runs past the end of the file");
        if (*thunk == 0) return std::nullopt;
        if (img.imports.size() >= MAX_IMPORTS) return malformed("more than 65536 imported functions");
        ImportEntry e{};
        e.iatAddress = base + firstThunk + 4 * count;
        if (*thunk & 0x80000000u) {
            // Imported by ordinal: there is no name to read; the ordinal names it.
            std::snprintf(e.name, sizeof e.name, "Ordinal_%u", *thunk & 0xFFFFu);
        } else {
            uint32_t nameOff = img.rvaToFileOffset(*thunk);
            // The hint (u16) comes first and is not used.
            if (!file.has(nameOff, 2) || !readName(file, nameOff + 2, e.name, sizeof e.name))
                return malformed("import name at RVA " + hex(*thunk) + " lies outside the file");
        }
        img.imports.push_back(e);
    }
}

std::optional<Refusal> readImports(PeImage& img) {
    uint32_t importRva = img.optionalHeader.importRva();
    if (importRva == 0) return std::nullopt;  // imports nothing
    ByteView file = img.file();
    uint32_t table = img.rvaToFileOffset(importRva);
    uint32_t base = img.optionalHeader.imageBase();

    // The list ends at the first descriptor whose FirstThunk is 0.
    for (uint32_t i = 0;; ++i) {
        uint64_t off = static_cast<uint64_t>(table) + 20ull * i;
        if (!file.copy(off, img.importDescriptor, 20))
            return malformed("import descriptor " + std::to_string(i) + " runs past the end of the file");
        uint32_t originalFirstThunk = le32(img.importDescriptor);
        uint32_t firstThunk = le32(img.importDescriptor + 16);
        if (firstThunk == 0) break;
        if (i >= MAX_IMPORT_DLLS) return malformed("more than 4096 import descriptors");
        // Some linkers leave OriginalFirstThunk 0; the IAT then holds the names.
        uint32_t count = 0;
        if (auto r = readThunks(img, originalFirstThunk ? originalFirstThunk : firstThunk, firstThunk, count)) return r;
        img.dllRanges.push_back({base + firstThunk, base + firstThunk + 4 * count - 4});
    }
    img.dllCount = static_cast<int32_t>(img.dllRanges.size());
    return std::nullopt;
}

std::optional<Refusal> parseImage(PeImage& img) {
    ByteView file = img.file();
    auto mz = file.u16(0);
    if (!mz || *mz != 0x5A4D) {
        return Refusal{RunStatus::NotPe, "not a PE executable (no MZ header)"};
    }
    if (!file.copy(0, img.dosHeader.raw, 64)) return malformed("file ends inside the DOS header");
    uint32_t lfanew = img.dosHeader.lfanew();
    auto sig = file.u32(lfanew);
    if (!sig || *sig != 0x00004550) {
        return Refusal{RunStatus::NotPe, "not a PE executable (no PE signature)"};
    }
    if (!file.copy(static_cast<uint64_t>(lfanew) + 4, img.fileHeader.raw, 20))
        return malformed("file ends inside the COFF file header");
    // Only 32-bit x86 code can be decompiled: a 64-bit or other-machine
    // image would be read with the wrong header layout and instruction set.
    if (img.fileHeader.machine() != 0x14C) {
        char machine[8];
        std::snprintf(machine, sizeof machine, "%04X", img.fileHeader.machine());
        return Refusal{RunStatus::NotPe, std::string("not a 32-bit x86 executable (machine ") + machine + ")"};
    }
    uint32_t optSize = img.fileHeader.sizeOfOptionalHeader();
    uint64_t optOff = static_cast<uint64_t>(lfanew) + 24;
    if (!file.has(optOff, optSize)) return malformed("file ends inside the optional header");
    if (auto magic = file.u16(optOff); !magic || *magic != 0x10B) {
        return Refusal{RunStatus::NotPe, "not a PE32 image"};
    }
    // Always 224 bytes; what lies past the end of the file reads as zero.
    img.optionalHeader = OptionalHeader{};
    std::memcpy(img.optionalHeader.raw, file.data + optOff, file.sub(optOff, 224).size);

    uint32_t n = img.fileHeader.numberOfSections();
    if (n > MAX_SECTIONS) return malformed("section count " + std::to_string(n) + " is above 96");
    uint64_t table = optOff + optSize;
    if (!file.has(table, 40ull * n)) return malformed("section table runs past the end of the file");
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = file.data + table + 40ull * i;
        SectionHeader s{};
        std::memcpy(s.name, p, 8);
        s.virtualSize = le32(p + 8);
        s.virtualAddress = le32(p + 12);
        s.sizeOfRawData = le32(p + 16);
        s.pointerToRawData = le32(p + 20);
        std::memcpy(s.rest, p + 24, 16);
        img.sections.push_back(s);
        img.sectionAddressTable.push_back(s.virtualAddress);
        img.sectionOffsetTable.push_back(s.pointerToRawData);
        if (std::strcmp(s.name, ".data") == 0) {
            img.dataStart = s.virtualAddress;
            img.dataEnd = s.virtualAddress + s.sizeOfRawData - 1;
        }
    }

    // Nothing of the exports is used beyond this header; an export RVA that
    // leads outside the file leaves it zero.
    if (uint32_t exportRva = img.optionalHeader.exportRva())
        file.copy(img.rvaToFileOffset(exportRva), img.exportDirectory, 40);

    return readImports(img);
}

RunStatus finish(PeImage& img, std::optional<Refusal> refusal, std::string* reason) {
    if (!refusal) return RunStatus::Ok;
    // A refused image reads as linker version 0, whatever was filled.
    img.optionalHeader.raw[2] = 0;
    if (reason) *reason = refusal->reason;
    return refusal->status;
}

}  // namespace

RunStatus inspectImage(PeImage& img, const uint8_t* bytes, uint32_t size, std::string* reason) {
    // Only read: the parse never writes through fileBuffer.
    img.fileBuffer = const_cast<uint8_t*>(bytes);
    img.fileSize = size;
    return finish(img, parseImage(img), reason);
}

RunStatus loadImageFromBytes(PeImage& img, const uint8_t* bytes, uint32_t size, std::string* reason) {
    img.fileBuffer = static_cast<uint8_t*>(arenaAlloc(size));
    if (size) std::memcpy(img.fileBuffer, bytes, size);
    img.fileSize = size;
    return finish(img, parseImage(img), reason);
}

RunStatus loadImage(PeImage& img, const char* path, std::string* reason) {
    // Read-only: the loader never writes the input, and inputs are often
    // read-only files.
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        if (reason) *reason = std::string("cannot open the file (") + std::strerror(errno) + ")";
        return RunStatus::CannotOpen;
    }
    long length = _filelength(f);
    if (length < 0 || static_cast<uint64_t>(length) >= ARENA_SIZE) {
        std::fclose(f);
        if (reason) *reason = length < 0 ? "cannot read the file" : "file too large for the run arena (200 MB)";
        return length < 0 ? RunStatus::CannotOpen : RunStatus::ArenaExhausted;
    }
    img.fileSize = static_cast<uint32_t>(length);
    img.fileBuffer = static_cast<uint8_t*>(arenaAlloc(img.fileSize));
    size_t got = img.fileSize ? std::fread(img.fileBuffer, 1, img.fileSize, f) : 0;
    std::fclose(f);
    if (got != img.fileSize) {
        if (reason) *reason = "cannot read the file";
        return RunStatus::CannotOpen;
    }
    return finish(img, parseImage(img), reason);
}
