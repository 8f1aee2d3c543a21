// Propagation: a register set once and read once in the same block is
// replaced by the expression it was set to, so three instructions read as
// one assignment; assignments nobody reads are removed; call results read
// in another block become assignments.
#pragma once

#include <cstdint>

struct Proc;

int32_t propagateDefinitions(Proc* proc);
// The same for the results of calls, once their arguments are attached.
int32_t propagateCallResults(Proc* proc);
int32_t removeDeadAssignments(Proc* proc);
