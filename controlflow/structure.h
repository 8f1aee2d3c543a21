// Structure of a procedure's graph for the C writer: dominators, natural
// loops (head, latch, follow, kind) and the follow block of every two-way
// conditional. Block numbers are dfsLast positions; BB_NONE is none.
#pragma once
#include <cstdint>

struct Proc;

// Fills immedDom, loopHead (innermost loop holding the block), and for a
// loop header latchNode, loopFollow and loopType; for a two-way block
// ifFollow (its immediate post-dominator).
// Returns the number of loops found.
int32_t structureProc(Proc* proc);

// Whether block number b lies in the loop headed by block number head.
bool inLoop(const Proc* proc, int b, int head);
