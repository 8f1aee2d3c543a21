// Data as data: every address of the image's data sections that the code
// uses as a value (a table's base in an index, the source of a copy, the
// address of a global passed on) becomes the address of a C object that
// holds the bytes the image has there. A recompiled program has its own
// addresses, so a number would read whatever lies there in it.
#pragma once
#include <cstdint>

struct MemAccess;

// Whole program. Returns how many constants became object addresses.
int32_t findDataObjects();

// An address of a data section (not code, not an import slot).
bool isDataObjectAddress(uint32_t address);

// The bytes a global spans: its size times its elements.
int64_t globalBytes(const MemAccess& m);

// Whether an address lies in a section the program may write; false for
// read-only data (and for addresses outside every section).
bool isWritableData(uint32_t address);
