// The loaded input executable: the whole file, its headers as stored, the
// section table, the ".data" range and the functions it imports by name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "image/byte_view.h"
#include "pipeline/diagnostics.h"

struct DosHeader {
    uint8_t raw[64];
    uint16_t magic() const;   // 0x5A4D, "MZ"
    uint32_t lfanew() const;  // file offset of the PE signature
};

struct FileHeader {
    uint8_t raw[20];
    uint16_t machine() const;
    uint16_t numberOfSections() const;
    uint16_t sizeOfOptionalHeader() const;
};

// The PE32 optional header, always 224 bytes whatever the file header says.
struct OptionalHeader {
    uint8_t raw[224];
    uint8_t majorLinkerVersion() const { return raw[2]; }
    uint8_t minorLinkerVersion() const { return raw[3]; }
    uint32_t addressOfEntryPoint() const;
    uint32_t imageBase() const;
    uint32_t sectionAlignment() const;
    uint32_t exportRva() const;
    uint32_t importRva() const;
};

struct SectionHeader {
    char name[9];  // 8 bytes as stored plus a terminator
    uint32_t virtualSize;
    uint32_t virtualAddress;
    uint32_t sizeOfRawData;
    uint32_t pointerToRawData;
    uint8_t rest[16];

    // The characteristics word (IMAGE_SCN_*), the last of the header.
    uint32_t characteristics() const {
        return static_cast<uint32_t>(rest[12]) | static_cast<uint32_t>(rest[13]) << 8 |
               static_cast<uint32_t>(rest[14]) << 16 | static_cast<uint32_t>(rest[15]) << 24;
    }
};

// Section characteristics (IMAGE_SCN_*).
constexpr uint32_t SCN_CODE = 0x00000020;
constexpr uint32_t SCN_INITIALIZED_DATA = 0x00000040;
constexpr uint32_t SCN_EXECUTE = 0x20000000;
constexpr uint32_t SCN_READ = 0x40000000;
constexpr uint32_t SCN_WRITE = 0x80000000;

struct ImportEntry {
    uint32_t iatAddress;  // full address of the IAT slot
    char name[100];
};

struct DllRange {
    uint32_t firstSlot;
    uint32_t lastSlot;  // firstSlot - 4 for a DLL that imports nothing
};

// The Windows loader refuses images with more sections than this.
constexpr uint32_t MAX_SECTIONS = 96;
// Limits on the import table of a hostile file, far above any real program.
constexpr uint32_t MAX_IMPORT_DLLS = 4096;
constexpr uint32_t MAX_IMPORTS = 65536;

struct PeImage {
    DosHeader dosHeader{};
    FileHeader fileHeader{};
    OptionalHeader optionalHeader{};
    std::vector<SectionHeader> sections;
    uint8_t exportDirectory[40]{};
    uint8_t importDescriptor[20]{};
    std::vector<ImportEntry> imports;
    uint8_t* fileBuffer = nullptr;  // in the run arena
    uint32_t fileSize = 0;
    uint32_t codeFileOffset = 0;
    uint32_t codeSize = 0;
    uint32_t codeAddress = 0;
    std::vector<DllRange> dllRanges;
    int32_t dllCount = 0;
    uint32_t dataStart = 0;
    uint32_t dataEnd = 0;

    // Filled while the section table is read; used only for RVA conversion.
    std::vector<uint32_t> sectionAddressTable;
    std::vector<uint32_t> sectionOffsetTable;

    ByteView file() const { return {fileBuffer, fileSize}; }
    // The bytes from code address `address` to the end of the code section
    // (or of the file, when that comes first); empty outside the section.
    ByteView codeAt(uint32_t address) const;
    uint32_t rvaToFileOffset(uint32_t rva) const;
    // The file bytes from virtual address `address` to the end of the raw
    // data of the section holding it; empty outside every section's raw data.
    ByteView sectionBytesAt(uint32_t address) const;
    // The section holding virtual address `address`, or null.
    const SectionHeader* sectionAt(uint32_t address) const;
};

// Loads path into image. On failure the diagnostic has been written (a
// message box for the two magic checks, "crv: ..." otherwise) and the
// image's linker version stays 0. The returned reason is one line for the
// command line's summary.
RunStatus loadImage(PeImage& image, const char* path, std::string* reason = nullptr);

// Reads the headers, section table and imports of an image whose bytes the
// caller keeps (image.fileBuffer points into them; nothing goes into the run
// arena): whether a file is an executable this program can take, by content.
RunStatus inspectImage(PeImage& image, const uint8_t* bytes, uint32_t size, std::string* reason = nullptr);
// The same, from bytes already in memory (the fuzzer and the tests).
RunStatus loadImageFromBytes(PeImage& image, const uint8_t* bytes, uint32_t size, std::string* reason = nullptr);
