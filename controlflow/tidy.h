// Loops and conditions as a programmer writes them, by rewriting the code
// tree the layout made: a counted loop is a for with its init, test and
// step; a do-while behind an if of its own test is a while; a for (;;)
// that tests first (or last) is a while (or a do-while); no if has an empty
// then-branch, no else follows a branch that jumps, an else holding one if
// is an else-if; a continue that ends a loop's body is left out.
#pragma once
#include <cstdint>

struct Proc;

// One round of every rule over the procedure's tree; returns the number of
// rewrites. The pass list repeats it while it rewrites something.
int32_t tidyCode(Proc* proc);

// After the tidying: an if without else whose body is only another such if
// is one if of both tests joined by && (if (a) { if (b) { X } } is
// if (a && b) { X }); down a chain. Returns how many ifs were joined.
int32_t joinConditions(Proc* proc);
