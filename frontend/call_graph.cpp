/*
 * Builds the call graph as a tree of arena nodes, where a procedure called from several places
 * gets a node under each caller.
 */
#include "frontend/call_graph.h"

#include <vector>

#include "pipeline/arena.h"

Proc* newProc() {
    auto* p = static_cast<Proc*>(arenaAllocZeroed(sizeof(Proc), alignof(Proc)));
    // The arena hands back zeroes, so an index of -1 has to be set by hand.
    p->classIndex = -1;
    return p;
}

CallGraphNode* newCallGraphNode(Proc* proc) {
    auto* n = static_cast<CallGraphNode*>(arenaAllocZeroed(sizeof(CallGraphNode), alignof(CallGraphNode)));
    n->proc = proc;
    return n;
}

// Depth first with an explicit stack: long call chains must not exhaust the
// machine stack.
CallGraphNode* findCallNode(CallGraphNode* root, const Proc* proc) {
    if (!root) return nullptr;
    std::vector<CallGraphNode*> stack{root};
    while (!stack.empty()) {
        CallGraphNode* n = stack.back();
        stack.pop_back();
        if (n->proc == proc) return n;
        // Pushed last to first: children A, B go on as B, A, so A's whole subtree is searched
        // before B.
        for (int32_t i = n->children.count - 1; i >= 0; --i) stack.push_back(n->children[i]);
    }
    return nullptr;
}

void addCallEdge(CallGraphNode* root, Proc* caller, Proc* callee) {
    CallGraphNode* node = findCallNode(root, caller);
    if (!node) return;
    for (CallGraphNode* child : node->children)
        if (child->proc == callee) return;
    // Always a fresh leaf, even for a callee already in the graph, so recursion adds no cycle for
    // the search to loop on.
    node->children.push(newCallGraphNode(callee));
}
