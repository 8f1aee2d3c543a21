// Idioms: short instruction sequences the compilers emit for one source
// operation (prologue and epilogue, the debug stack fill, x = 0 as XOR,
// folded increments, shifts, signed division by powers of two, runtime
// checks), rewritten into one statement or dropped; and the number of
// argument slots of every call.
#pragma once
#include <cstdint>

#include "ir/expr.h"

struct Proc;
struct Icode;

int32_t findIdioms(Proc* proc);

// A call of a runtime stack probe (mov eax, size; call _chkstk): the
// frame's allocation.
bool isStackProbeCall(const Icode& call);
// 4-byte argument slots a CALL passes.
int32_t argSlotsForCall(Proc* proc, int32_t call);
// The same from the pushes before the call and the stack adjustment after it.
int32_t stackArgSlots(Proc* proc, int32_t call);
// Slots a printf- or scanf-style format takes after the format itself.
int32_t formatArgSlots(const char* format, bool scanStyle);
// Position of the format among the arguments of a variadic runtime function
// (printf 0, fprintf and sprintf 1, snprintf 2); -1 when not one of them.
int32_t formatArgPosition(const char* name);

// The relation under which a conditional jump is taken, as an operator of
// the expression trees; -1 for jumps with no such relation (JO, JP, ...).
int32_t jccOperator(int32_t opcode);
