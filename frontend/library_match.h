// Runtime-library functions recognised by their bytes during parsing.
#pragma once
#include <cstddef>

struct Proc;

// Chooses and loads the runtime library of the run's compiler family and
// build kind (from the data directory). Without it nothing is recognised.
void loadRunLibraries();

// The library test of a newly created call target: when the bytes at its
// entry match a library function, names it, flags it PROC_LIBRARY and gives
// it its prototype. True on a match.
bool matchLibraryProc(Proc* callee);

// The procedure name of a library symbol: one leading "_" goes, and a
// fastcall "@name@bytes" becomes "name". Cut to outSize - 1 characters.
void libraryProcName(const char* symbol, char* out, size_t outSize);
