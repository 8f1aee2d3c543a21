// Call arguments: the pushed expressions before each call become its
// arguments, in order (the last pushed is the first); pushes that save a
// register or hand a value to a POP are not arguments.
#pragma once
#include <cstdint>

struct Proc;
struct Icode;

// Returns how many calls got arguments.
int32_t collectCallArgs(Proc* proc);
// Whole program, after every call has its arguments: an own callee learns
// its parameters from what its callers pass (it takes as many as the most
// any caller passes). Returns how many parameters were added.
int32_t learnFormalsFromCalls();

