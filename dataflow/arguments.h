// Call arguments: the pushed expressions before each call become its
// arguments, in order (the last pushed is the first); pushes that save a
// register or hand a value to a POP are not arguments.
#pragma once
#include <cstdint>

struct Proc;
struct Icode;

// Returns how many calls got arguments.
int32_t collectCallArgs(Proc* proc);

// The argument slots a call passes.
int32_t callArgSlots(const Icode& call);
