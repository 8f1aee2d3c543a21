// The prototype file "ProtoType.dat": parameter and return types of
// runtime-library and imported functions, the prototypes of callback types,
// and structure layouts.
//
// File layout (little-endian, read whole):
//   u32 count, then that many prototype records      -> libraryPrototypes
//   u32 count, then that many 69-byte entries        -> extraEntries
//   u32 count, then that many prototype records      -> importPrototypes
//   u32 count, then that many structure records      -> structureTypes
//
// Prototype record: u32 length (counted from itself; the next record starts
// there), 4 unused bytes, u32 return type at 8, return type name[32] at 12,
// name[32] at 44, u32 argument count at 76, variadic byte at 80, u32 class
// link at 81 (unaligned). The argument entries (u32 type, name[32],
// type name[33]; 69 bytes) are the last 69 * count bytes of the record, so a
// record may carry bytes of its own between offset 85 and them.
//
// Structure record: name[40], u32 member count at 40, then that many 80-byte
// member entries: name[32], type name[32], u32 offset at 64, u32 type code
// at 68, u32 kind at 72 (2 = function pointer, else 0), u32 size at 76.
//
// Type codes are those of the identifier type table; bit 0x10000 marks a
// pointer to the code's type, code 100 a structure or callback type named by
// the type-name text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image/byte_view.h"

struct Proc;

constexpr int32_t TYPE_POINTER_BIT = 0x10000;
constexpr int32_t TYPE_NAMED = 100;  // structure or callback type; see typeName
constexpr uint32_t PROTOTYPE_RECORD_HEADER = 85;
constexpr uint32_t PROTOTYPE_ARG_SIZE = 69;
constexpr uint32_t EXTRA_ENTRY_SIZE = 69;
constexpr uint32_t STRUCTURE_HEADER_SIZE = 44;
constexpr uint32_t STRUCTURE_MEMBER_SIZE = 80;
constexpr uint32_t MEMBER_FUNCTION_POINTER = 2;  // kind of a member holding a code address
// The name fields hold 31 characters and a NUL; a procedure's name field is
// no longer, so lookups compare names cut to this length.
constexpr size_t PROTOTYPE_NAME_CHARS = 31;

struct PrototypeArg {
    int32_t type;
    char name[32];
    char typeName[33];
};

struct Prototype {
    char name[32];
    int32_t returnType;  // 0: none given
    char returnTypeName[32];
    uint8_t variadic;
    uint32_t classLinkValue;
    std::vector<PrototypeArg> args;
};

struct StructureMember {
    char name[32];
    char typeName[32];
    uint32_t offset;
    int32_t type;
    uint32_t kind;  // MEMBER_FUNCTION_POINTER or 0
    uint32_t size;
};

struct StructureType {
    char name[40];
    std::vector<StructureMember> members;
};

// A name index to the first entry of each name.
using FirstEntryIndex = std::unordered_map<std::string, uint32_t>;

struct PrototypeTables {
    std::vector<Prototype> libraryPrototypes;
    std::vector<std::vector<uint8_t>> extraEntries;  // kept as read, never consulted
    std::vector<Prototype> importPrototypes;
    std::vector<StructureType> structureTypes;
    FirstEntryIndex libraryIndex, importIndex, structureIndex;

    void clear();
    const Prototype* findLibrary(std::string_view name) const;
    const Prototype* findImport(std::string_view name) const;
    const StructureType* findStructure(std::string_view name) const;
};

// Parses the whole file image into tables (cleared first). A damaged file
// (a count, length or offset that does not fit) leaves the tables empty,
// returns false and describes the fault in problem.
bool parsePrototypeFile(ByteView bytes, PrototypeTables& tables, std::string& problem);

// Reads the prototype file of the data directory into the run's tables,
// replacing what the previous run loaded. Missing file: a warning on
// standard output and empty tables; damaged file: "crv: ..." and empty tables.
bool loadPrototypes();
// The run's tables, as the last loadPrototypes left them.
const PrototypeTables& prototypeTables();
// Empties the run's tables.
void resetPrototypes();

// The first entry whose name equals name exactly (case-sensitive), or null.
const Prototype* findLibraryPrototype(std::string_view name);
const Prototype* findImportPrototype(std::string_view name);
const StructureType* findStructureType(std::string_view name);

// Gives proc the formals (at stack offsets 4, 8, ...), return type, return
// register, live-out set and variadic mark of proto.
void applyPrototype(Proc* proc, const Prototype& proto);
// applyPrototype with the library prototype of proc's name; false, and proc
// unchanged, when there is none.
bool applyLibraryPrototype(Proc* proc);
