// The layout of a procedure's body as structured C: loops as while,
// do-while or for (;;), two-way blocks as if/else, switches as planned,
// break and continue where they fit, and a labelled goto wherever the
// structure cannot say where control goes. No edge of the graph is dropped.
// The result is the procedure's code tree (controlflow/code_tree.h).
#pragma once
#include <cstdint>

struct Proc;
struct CodeNode;

// Lays out the procedure's graph as a tree, stored in proc->code; returns
// the number of gotos in it.
int32_t layOutProc(Proc* proc);

