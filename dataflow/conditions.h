// Jump conditions: every conditional jump becomes an "if" on the values
// the instruction that set its flags compared.
#pragma once
#include <cstdint>

struct Proc;

// Returns how many flag readers got their condition.
int32_t buildConditions(Proc* proc);
