// Compound conditions: a two-way block whose one successor is a two-way
// block holding nothing but its test, and sharing a target with it, is one
// test of (a && b) or (a || b). Merged before the structure is found, so a
// loop's latch or header keeps its whole condition.
#pragma once
#include <cstdint>

struct Proc;

// Makes one merge, the latest block first, and renumbers the graph; returns
// 1 when it merged, 0 when nothing is left to merge. The pass list repeats it.
int32_t mergeCompoundConditions(Proc* proc);
