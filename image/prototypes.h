// The prototype file "ProtoType.dat": parameter and return types of
// runtime-library and imported functions, the prototypes of callback types,
// and structure layouts.
//
// File layout (little-endian):
//   u32 count, then that many prototype records      -> library table
//   u32 count, then that many 69-byte entries        -> (counted only)
//   u32 count, then that many prototype records      -> import table
//   u32 count, then that many structure records      -> structure table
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
#include <memory>
#include <string>
#include <string_view>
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

// The four tables of one prototype file. Reading checks every record and
// indexes each table by name; a record's fields are decoded only when a
// lookup first finds it (a run consults a few hundred of the file's twenty
// thousand records, and the decoded form of all of them would cost several
// times the input of a small program). A decoded record keeps its address
// until the tables are cleared or read again.
class PrototypeTables {
public:
    PrototypeTables();
    ~PrototypeTables();
    PrototypeTables(PrototypeTables&&) noexcept;
    PrototypeTables& operator=(PrototypeTables&&) noexcept;

    void clear();
    // The first record whose name equals name (both cut to
    // PROTOTYPE_NAME_CHARS), or null.
    const Prototype* findLibrary(std::string_view name) const;
    const Prototype* findImport(std::string_view name) const;
    const StructureType* findStructure(std::string_view name) const;

    // Records of each table in file order, later ones of a name included.
    uint32_t libraryCount() const;
    uint32_t importCount() const;
    uint32_t structureCount() const;
    // The 69-byte entries between the library and import tables: counted,
    // never consulted.
    uint32_t extraCount() const;
    // Record i of a table (i below its count), or null.
    const Prototype* library(uint32_t i) const;
    const Prototype* import(uint32_t i) const;
    const StructureType* structure(uint32_t i) const;

    struct Data;  // the byte source, the name indexes and the decoded records

private:
    friend bool readPrototypeTables(std::unique_ptr<Data> data, PrototypeTables& tables, std::string& problem);
    std::unique_ptr<Data> d_;
};

// Reads a whole file image into tables (cleared first; they keep a copy of
// the bytes). A damaged file (a count, length or offset that does not fit)
// leaves the tables empty, returns false and describes the fault in problem.
bool parsePrototypeFile(ByteView bytes, PrototypeTables& tables, std::string& problem);

// Reads the prototype file of the data directory into the run's tables,
// replacing what the previous run loaded. The tables keep the file open and
// read a record from it when a lookup first needs it. Missing file: a warning on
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
