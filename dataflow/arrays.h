// Stack arrays: a memory access through the frame base (or the address of
// a local) plus a scaled index is an element of an array local, written
// loc[i]; the array runs from its lowest indexed element up to the next
// local of the frame.
#pragma once

struct Proc;

void findStackArrays(Proc* proc);
