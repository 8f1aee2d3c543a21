// Liveness: which registers a procedure reads on entry, which are live
// after every block and every call, and what each procedure returns.
// Iterative data flow over the blocks: linear in the size of a procedure,
// whatever the number of paths.
#pragma once
#include <cstdint>

#include "frontend/registers.h"

struct Proc;
struct BB;

// Per block: upward-exposed reads (liveUse) and writes (def).
void computeBlockSets(Proc* proc);
// Block liveIn/liveOut alone, from the statements as they are now.
void computeBlockLiveness(Proc* proc);
// The same as a pass: after the passes that change statements and the
// graph, so what reads liveness later (the C writer's switches) reads it
// of the code as it is. Returns how many blocks' sets changed.
int32_t refreshBlockLiveness(Proc* proc);
// Block liveIn/liveOut, the procedure's liveIn and ecxLiveAtEntry, and the
// registers its callers read after each call (callee->readAfterCall).
void computeLiveness(Proc* proc);

// The registers live right after record `index` of its block.
RegSet liveAfter(const Proc* proc, int32_t index);

// What every procedure returns, decided for the whole program: a value in
// eax when a caller reads eax after a call of it (or a declaration says
// so), in st0 when a caller reads st0. Liveness of the procedures whose
// decision changed is run again until nothing changes.
int32_t decideReturnValues();

// Sets the return statements of a procedure to return its result register.
void setReturnStatements(Proc* proc);
