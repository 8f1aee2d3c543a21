// Arbitrary bytes as a prototype file: the reader must refuse or read them
// safely, and whatever it accepts must be usable for lookups.
#include <cstdint>
#include <string>

#include "image/prototypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;
    PrototypeTables tables;
    std::string problem;
    if (!parsePrototypeFile(ByteView(data, static_cast<uint32_t>(size)), tables, problem)) return 0;
    for (uint32_t i = 0; i < tables.libraryCount(); ++i)
        if (const Prototype* p = tables.library(i)) tables.findLibrary(p->name);
    for (uint32_t i = 0; i < tables.importCount(); ++i)
        if (const Prototype* p = tables.import(i)) tables.findImport(p->name);
    for (uint32_t i = 0; i < tables.structureCount(); ++i)
        if (const StructureType* s = tables.structure(i)) tables.findStructure(s->name);
    return 0;
}
