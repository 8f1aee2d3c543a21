// Compound conditions: a two-way block whose one successor is a two-way
// block holding nothing but its test, and sharing a target with it, is one
// test of (a && b) or (a || b). Merged before the structure is found, so a
// loop's latch or header keeps its whole condition.
#pragma once

struct Proc;

void mergeCompoundConditions(Proc* proc);
