// Builds small PE32 images in memory for the tests: a few sections, an
// import table, any linker version. Fields can be broken afterwards by
// patching the returned bytes at the offsets it reports.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SectionSpec {
    std::string name;
    uint32_t virtualAddress;
    std::vector<uint8_t> data;
};

struct DllSpec {
    std::string dll;
    std::vector<std::string> functions;  // "#N" imports by ordinal N
};

struct PeLayout {
    uint8_t linkerMajor = 6;
    uint8_t linkerMinor = 0;
    uint32_t imageBase = 0x400000;
    uint32_t entryRva = 0x1000;
    std::vector<SectionSpec> sections = {{".text", 0x1000, {0x55, 0x8B, 0xEC, 0x33, 0xC0, 0x5D, 0xC3}}};
    std::vector<DllSpec> imports;  // placed in an ".idata" section after the others
};

struct BuiltPe {
    std::vector<uint8_t> bytes;
    uint32_t peOffset;            // e_lfanew
    uint32_t sectionTableOffset;  // first 40-byte section header
    uint32_t importTableOffset;   // first import descriptor, 0 without imports
    std::vector<uint32_t> iatSlots;  // full addresses, in import order
};

BuiltPe buildPe(const PeLayout& layout);

void put16(std::vector<uint8_t>& b, size_t off, uint16_t v);
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v);
