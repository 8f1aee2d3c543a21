// Lifting: every instruction record still valid and low-level after the
// idioms becomes a high-level statement, except comparisons, tests and
// jumps, which data flow turns into conditions.
#pragma once
#include <cstdint>
#include <string>

#include "ir/expr.h"
#include "ir/icode.h"

struct Proc;

// Returns how many records it looked at and changed or left for data flow.
int32_t liftToHighLevel(Proc* proc);

// q becomes the assignment "location of operand o = value". A part of a
// register (al, ah, ax) is written into its full register, which keeps its
// other bits.
void assignOperand(Icode& q, Proc* proc, const Operand& o, Expr* value);

// q becomes a comment line holding the instruction as assembly text.
void keepAsComment(Icode& q, const char* why = nullptr);
// "MNEMONIC dst, src" of a record, for comments.
std::string instructionText(const Icode& r);

// Whether a valid record that is still low-level after lifting is one that
// data flow consumes (comparison, test, jump, SETcc, ADC, SBB) rather than
// one left behind.
bool awaitsDataFlow(const Icode& r);
// The library's memcmp, or the run's stand-in for it (repe cmps compiled inline).
Proc* libraryMemcmp();
// The library's math function of that name (fabs, sqrt, atan2, ...), or the
// run's stand-in for it.
Proc* libraryMathFunction(const char* name);
// A call of that library function with the given arguments.
Expr* libraryCallExpr(const char* name, Expr* const* args, int32_t count);
// The eight bytes of a double constant in read-only data; false when the
// address is not in a read-only section.
bool readDoubleAt(uint32_t address, double* out);
