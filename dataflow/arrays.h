// Stack arrays: a memory access through the frame base (or the address of
// a local) plus a scaled index is an element of an array local, written
// loc[i]; the array runs from its lowest indexed element up to the next
// local of the frame.
#pragma once
#include <cstdint>

struct Proc;
struct CallSite;

// Where the section holding address ends (its virtual size or its file
// data, whichever is larger); the address itself when no section holds it.
int64_t sectionEnd(uint32_t address);

// The byte count a library copy (memcpy, memmove, memcmp, memset) names as
// a constant; 0 when it is not one.
int32_t copyLength(const CallSite& c);

int32_t findStackArrays(Proc* proc);

// Global arrays, over the whole program: a data address plus scaled indexes
// is an element of an array gVal_0x..[..] (two dimensions when the indexes
// show rows); the globals inside the array become its elements.
int32_t findGlobalArrays();
