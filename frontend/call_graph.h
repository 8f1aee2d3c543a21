// The call graph: one node per caller-callee edge, rooted at the main
// procedure. Its order decides the order of procedures in the C file.
#pragma once
#include "frontend/proc.h"
#include "ir/arena_array.h"

struct CallGraphNode {
    Proc* proc;
    ArenaArray<CallGraphNode*> children;
};

CallGraphNode* newCallGraphNode(Proc* proc);
// Finds, depth first, the first node of caller and adds callee as its child
// unless it is one already. Nothing happens when caller is not in the graph.
void addCallEdge(CallGraphNode* root, Proc* caller, Proc* callee);
// The first node of proc, depth first, or null.
CallGraphNode* findCallNode(CallGraphNode* root, const Proc* proc);
