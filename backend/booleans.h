// Truth values as written: what is left of a flag the compiler turned into
// a number (xor eax, eax; setl al; test eax, eax) is the comparison itself.
#pragma once
#include <cstdint>

struct Expr;
struct Proc;

// Rewrites every statement's expressions by these rules until none applies,
// bottom up, and returns how many rewrites it made:
//   (0 & x) | b, b | 0      ->  b      (a register cleared before its low byte is set)
//   (unsigned char)(a < b)  ->  a < b  (an integer conversion of a truth value)
//   (a < b) != 0            ->  a < b
//   (a < b) == 0            ->  a >= b (the negated test)
//   IsWindow (h) == 0       ->  !IsWindow (h)  (a function declared BOOL, a bool variable)
//   IsWindow (h) != 0       ->  IsWindow (h)   (in a test: an if's, a loop's, of && || !)
// A rewrite never drops a call or a step (0 & f () keeps f ()).
int32_t simplifyBooleans(Proc* proc);

// The same on one tree, a test's when truth; returns the tree (the given
// one when nothing applied; shared nodes are never changed in place) and
// counts into changes.
Expr* simplifyBooleanTree(Expr* e, const Proc* proc, bool truth, int32_t& changes);
