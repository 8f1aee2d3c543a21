// Switches recovered from the final graph before the C writer starts:
// chains of equality tests of one value and jumps through a table, each
// planned once per head block. The writer prints the plans as they are.
#pragma once
#include <cstdint>

struct Proc;

// Plans every switch of the procedure into proc->switches (those of an
// earlier run of the pass are dropped first). Reads the structuring's
// follows and the blocks' liveness, so it runs after both. A block inside
// one chain that starts a chain itself keeps its own plan: the writer uses
// it where its walk meets that block first (after a loop's test written as
// the loop's condition, or after the cut before a step that must stay).
// Returns how many switches it planned.
int32_t recoverSwitches(Proc* proc);
