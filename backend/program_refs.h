// Who uses what in the last run's program, for the shell's cross-reference
// and program views: the calls between procedures, the procedures that
// read or write each global, the strings the code points at, the imports
// and their callers, and the sections. Read from the run's instruction
// records as decoded (valid while the run's arena is) and from the image's
// headers and bytes; plain data afterwards.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PeImage;

enum class RefKind : uint8_t {
    Call,     // calls it
    Read,     // reads it
    Write,    // writes it
    Address,  // uses its address (pushes it, stores it, loads it with LEA)
};

// One instruction that refers to something.
struct RefSite {
    std::string proc;  // the procedure holding the instruction, as the listing names it
    uint32_t address;  // the instruction
    RefKind kind;
};

struct ProcRefs {
    std::string name;
    uint32_t entry = 0;
    std::vector<RefSite> callers;       // calls of it and uses of its address, in the program's order
    std::vector<std::string> callees;   // what it calls (procedures and imports), each once, in order of the first call
};

struct GlobalRefs {
    uint32_t address = 0;
    std::string name;          // as the analysis named it for the C (gVal_0x... when it has no other name)
    std::vector<RefSite> uses;  // reads, writes and uses of its address
};

struct StringRefs {
    uint32_t address = 0;
    std::string text;          // UTF-8; escapes for control characters; long ones cut with "..."
    bool wide = false;         // UTF-16 in the file
    size_t length = 0;         // characters in the file, the NUL left out
    std::vector<RefSite> users;
};

struct ImportRefs {
    std::string name;
    uint32_t slot = 0;  // its import address table slot
    std::vector<RefSite> callers;
};

struct SectionRefs {
    std::string name;
    uint32_t start = 0;  // virtual address, image base included
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;
    std::string access;  // "r-x", "rw-", ...
};

struct ProgramRefs {
    std::vector<ProcRefs> procs;      // in the run's order
    std::vector<GlobalRefs> globals;  // by address
    std::vector<StringRefs> strings;  // by address: those the code points at, and the others in data sections
    std::vector<ImportRefs> imports;  // in the import table's order
    std::vector<SectionRefs> sections;
};

// The references of the last run's procedures; image: the run's input, its
// headers read (inspectImage), for the sections, imports and strings.
ProgramRefs programRefs(const PeImage& image);

// The string starting at address, if the bytes there are one: printable
// ASCII or UTF-16 ending in a NUL, at least minChars long.
bool stringAt(const PeImage& image, uint32_t address, size_t minChars, StringRefs* out);
