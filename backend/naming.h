// Decisions the C writer used to make while printing, made before it
// starts: the printer then only reads.
#pragma once
#include <cstdint>

// Whole program: a constant that is the address of a procedure found late
// (a callback, a code address the program keeps) becomes that procedure,
// so it prints as the procedure's name. Returns how many were named.
int32_t nameCodeAddresses();

struct Proc;

// Names the procedure's locals "loc1", "loc2", ... in the order the C text
// first uses them (names the front end gave, such as InDirectCall_N, stay),
// and gives formals named alike names of their own. Returns how many
// locals it named.
int32_t nameLocalVariables(Proc* proc);
