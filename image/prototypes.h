// The prototype file "ProtoType.dat": parameter and return types of
// runtime-library and imported functions, and structure layouts.
#pragma once

struct Proc;

// Reads the prototype file of the data directory into the run's tables.
bool loadPrototypes();
// Gives proc the parameters and return type of the library prototype of
// its name; false when there is none.
bool applyLibraryPrototype(Proc* proc);
