/*
 * Builds a procedure's control-flow graph from its instruction records, simplifies it and numbers
 * it. buildGraph runs the steps in order: createCFG cuts the records into blocks and links them,
 * compressCFG bypasses jump chains, merges straight runs and drops what the entry cannot reach,
 * and dfsNumber fills the in-edges and the ordered block list that graphText prints. Jump targets
 * must already be record indices, as bindJumpTargets leaves them. The steps share the blocks'
 * traversed field, with a different mark for each walk, so it is reset between them.
 */
#include "controlflow/cfg.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "controlflow/bind_jumps.h"
#include "frontend/calls.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "pipeline/arena.h"

// Indexed by node type in graphText, so the order must match the enumeration.
const char* const nodeTypeNames[18] = {
    "branch", "if", "case", "fall", "return", "call", "loop", "repeat", "interval", "cycleHead", "caseHead",
    "terminate", "nowhere",
    "noLoop", "while", "repeat", "loop", "for",
};

bool isJump(int32_t opcode) { return isJumpOpcode(opcode); }
bool isConditionalJumpOpcode(int32_t opcode) { return opcode >= OP_JB && opcode <= OP_JECXZ; }

namespace {

// A block over records first..last with every block-number field "none".
BB* newBlock(NodeType nodeType, int32_t first, int32_t last) {
    // The memory comes zeroed, so only fields whose empty value is not zero are set here. Block
    // numbers start at 0, which is why "none" needs a value of its own.
    auto* b = static_cast<BB*>(arenaAllocZeroed(sizeof(BB), alignof(BB)));
    b->nodeType = nodeType;
    b->start = first;
    b->length = last - first + 1;
    b->immedDom = b->ifFollow = b->latchNode = b->loopHead = b->loopFollow = BB_NONE;
    b->parentLoop = BB_NONE;
    return b;
}

// Gives null for no edges. The slots start as null, and dfsNumber depends on that to find the next
// free place among the in-edges.
BB** edgeArray(int32_t n) {
    return n > 0 ? static_cast<BB**>(arenaAllocZeroed(static_cast<uint32_t>(sizeof(BB*) * n), alignof(BB*))) : nullptr;
}

// Calls end a block too, so a call that still counts as code is the last record of its block, and
// createCFG can type the block by that record alone.
bool endsBlock(const Icode& r) {
    int32_t op = r.opcode;
    return op == OP_CALL || op == OP_CALLF || isJump(op) || op == OP_RET || op == OP_RETF || op == OP_IRET ||
           (r.flags & Terminates);
}

// A lone unconditional jump: a block that holds nothing but a JMP.
bool isLoneJump(const BB* b) { return b->nodeType == NODE_BRANCH && b->length == 1 && b->numOutEdges == 1; }

// Follows a chain of lone jumps from target. A chain that comes back to a
// block it passed is an endless loop of jumps: it is left as it is.
BB* followJumpChain(BB* target, int32_t stamp) {
    while (isLoneJump(target) && target->outEdges[0] != target && target->traversed != stamp) {
        target->traversed = stamp;
        // Remembered for compressCFG: if the block turns out unreachable, its records are dropped
        // as a bypassed jump and not as unreachable code. With A to B to C to D, where B and C are
        // lone jumps, A is led to D and both B and C get the flag.
        target->flags |= BB_JUMP_BYPASSED;
        target = target->outEdges[0];
    }
    return target;
}

// Collects in order the blocks that can be reached from entry and leaves -1 in their traversed
// field, which compressCFG reads afterwards as "live". No block may hold -1 beforehand, or it
// would be taken as visited. Marking happens on pushing, so a block with several predecessors
// enters the stack once.
void reachable(BB* entry, std::vector<BB*>& order) {
    std::vector<BB*> stack{entry};
    entry->traversed = -1;
    while (!stack.empty()) {
        BB* b = stack.back();
        stack.pop_back();
        order.push_back(b);
        for (int32_t k = 0; k < b->numOutEdges; ++k) {
            BB* s = b->outEdges[k];
            if (s->traversed != -1) {
                s->traversed = -1;
                stack.push_back(s);
            }
        }
    }
}

// Whether only bytes that are not code lie between records from and to - 1.
bool onlyNoCodeBetween(const CIcodeRec& rec, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i)
        if (!(rec.flagsOf(i) & NoCode)) return false;
    return true;
}

// Absorbs the single successor of node for as long as it follows directly in the records and has
// no other predecessor. The in-edge counts must cover live edges only. A jump to the code right
// after it is dropped even when the successor cannot be absorbed, because falling through leads to
// the same place.
void mergeFallThrough(Proc* proc, BB* node, BB* entry) {
    CIcodeRec& rec = proc->icodes;
    while ((node->nodeType == NODE_FALL || node->nodeType == NODE_BRANCH) && node->numOutEdges == 1) {
        BB* s = node->outEdges[0];
        // Only forward: a backward edge is a loop, whose jump is its meaning.
        if (s == node || s == entry || s->start <= node->end()) return;
        if (node->nodeType == NODE_BRANCH) {
            int32_t j = node->end();
            if (!onlyNoCodeBetween(rec, j + 1, s->start)) return;
            dropRecord(*rec.at(j), DROP_JUMP);
            rec.setFlags(j, NoCode);
            node->nodeType = NODE_FALL;
        } else if (!onlyNoCodeBetween(rec, node->end() + 1, s->start)) {
            return;
        }
        if (s->numInEdges != 1) return;
        node->nodeType = s->nodeType;
        // The length also covers the dropped records in between: a node over records 4 to 6 that
        // absorbs a block over 9 to 12 gets 9 + 4 - 4 = 9 records, 4 to 12.
        node->length = s->start + s->length - node->start;
        // The only live edge to this record was the one just absorbed, so it no longer needs a
        // label.
        rec.clearFlags(s->start, JumpTarget);
        // The edges move over one for one, so the in-edge counts of the blocks they lead to stay
        // right.
        node->numOutEdges = s->numOutEdges;
        node->outEdges = s->outEdges;
        // The absorbed instructions now belong to this block.
        rec.assignBlock(s->start, s->end(), node);
        // Marked dead and emptied, but its records stay valid: compressCFG unlinks a block that is
        // already dead without dropping its instructions.
        s->flags |= BB_DEAD;
        s->numInEdges = 0;
        s->numOutEdges = 0;
        s->outEdges = nullptr;
    }
}

}  // namespace

// Appends a block to the end of the list. The out-edge slots are only allocated, and filling them
// and counting the in-edges is left to the caller. A first of -1 makes a block without records,
// which is neither assigned to instructions nor counted in numBBs.
BB* newBB(BB** list, int32_t first, int32_t last, NodeType nodeType, int32_t numOutEdges, Proc* proc) {
    BB* b = newBlock(nodeType, first, last);
    b->numOutEdges = numOutEdges;
    b->outEdges = edgeArray(numOutEdges);
    if (first >= 0 && proc) proc->icodes.assignBlock(first, last, b);
    if (!*list) {
        *list = b;
    } else {
        BB* tail = *list;
        while (tail->next) tail = tail->next;
        tail->next = b;
    }
    if (first != -1 && proc) proc->numBBs += 1;
    return b;
}

BB* createCFG(Proc* proc) {
    CIcodeRec& rec = proc->icodes;
    int32_t n = rec.count;
    proc->numBBs = 0;
    if (n <= 0) return nullptr;
    auto isIndex = [n](int32_t v) { return v >= 0 && v < n; };

    // Leaders: the first record, every jump or case target, and every record
    // after one that ends a block.
    std::vector<uint8_t> leader(static_cast<size_t>(n) + 1, 0);
    // The array has one slot more than there are records, so that a last record ending a block can
    // mark the one after it, and the loop below can read leader[i + 1] without a test.
    leader[0] = 1;
    for (int32_t i = 0; i < n; ++i) {
        const Icode* r = rec.at(i);
        if (r->flags & (JumpTarget | CaseTarget)) leader[i] = 1;
        // A record that is not code can start a block when it is flagged as a target, but it
        // neither ends one nor contributes targets of its own.
        if (r->flags & NoCode) continue;
        if (isJump(r->opcode) && (r->flags & HasImmediate) && !(r->flags & NoLabel) && isIndex(r->target))
            leader[r->target] = 1;
        if ((r->flags & SwitchJump) && r->caseTable)
            for (int32_t k = 0; k < r->caseCount; ++k)
                if (isIndex(r->caseTable[k])) leader[r->caseTable[k]] = 1;
        if (endsBlock(*r)) leader[i + 1] = 1;
    }

    // Blocks with their out-edges as instruction indices first.
    BB* list = nullptr;
    BB* tail = nullptr;
    std::vector<BB*> blockAt(static_cast<size_t>(n), nullptr);
    std::vector<std::vector<int32_t>> targets;
    int32_t blockStart = 0;
    for (int32_t i = 0; i < n; ++i) {
        // A block closes at i when the next record is a leader or there is none; record i then
        // decides its type and edges.
        if (!leader[i + 1] && i != n - 1) continue;
        const Icode* r = rec.at(i);
        int32_t op = r->opcode;
        bool last = i == n - 1;
        bool labelled = (r->flags & HasImmediate) && !(r->flags & NoLabel) && isIndex(r->target);
        std::vector<int32_t> out;
        NodeType type;
        if (r->flags & NoCode) {
            type = last ? NODE_NOWHERE : NODE_FALL;
        } else if (op == OP_CALL || op == OP_CALLF) {
            type = NODE_CALL;
            // The empty branch keeps NODE_CALL for a call that does not return, even as the last
            // record; it gets no out-edge below. Another call at the very end has nothing to
            // continue to and becomes NODE_NOWHERE.
            if (callNeverReturns(r->callee)) {
            } else if (last) {
                type = NODE_NOWHERE;
            }
        } else if (isConditionalJumpOpcode(op) || (op >= OP_LOOP && op <= OP_LOOPNE)) {
            type = isConditionalJumpOpcode(op) ? NODE_IF : NODE_LOOP;
        } else if (op == OP_JMP || op == OP_JMPF) {
            // A jump without a case table or a target inside the procedure, such as one through a
            // register, has no edge to give and ends as NODE_NOWHERE.
            type = (r->flags & SwitchJump) ? NODE_CASE : labelled ? NODE_BRANCH : NODE_NOWHERE;
        } else if (op == OP_RET || op == OP_RETF || op == OP_IRET) {
            type = NODE_RETURN;
        } else if (r->flags & Terminates) {
            type = NODE_TERMINATE;
        } else {
            type = last ? NODE_NOWHERE : NODE_FALL;
        }
        switch (type) {
            case NODE_CALL:
            case NODE_FALL:
                if (!(type == NODE_CALL && callNeverReturns(r->callee))) out.push_back(i + 1);
                break;
            case NODE_IF:
            case NODE_LOOP:
                // The fall-through edge comes first and the taken one last. compressCFG and
                // graphText rely on this order whenever a block has two edges.
                if (!last) out.push_back(i + 1);
                if (labelled) out.push_back(r->target);
                break;
            case NODE_BRANCH:
                out.push_back(r->target);
                break;
            case NODE_CASE:
                proc->hasSwitch = 1;
                // Case values sharing a target give repeated edges, and each repeat counts as an
                // in-edge of that block.
                for (int32_t k = 0; r->caseTable && k < r->caseCount; ++k) out.push_back(r->caseTable[k]);
                break;
            default:
                break;
        }
        BB* b = newBlock(type, blockStart, i);
        rec.assignBlock(blockStart, i, b);
        blockAt[blockStart] = b;
        if (tail) tail->next = b;
        else list = b;
        tail = b;
        proc->numBBs += 1;
        // One entry per block in list order, which lets the second pass pair them by counting.
        // Edges stay indices until then because a forward target has no block yet.
        targets.push_back(std::move(out));
        blockStart = i + 1;
    }

    // Resolve the edges. A target that starts no block (outside the
    // procedure's records) is dropped rather than left as a number.
    size_t k = 0;
    for (BB* b = list; b; b = b->next, ++k) {
        std::vector<BB*> edges;
        for (int32_t t : targets[k])
            if (isIndex(t) && blockAt[t]) edges.push_back(blockAt[t]);
        b->numOutEdges = static_cast<int32_t>(edges.size());
        b->outEdges = edgeArray(b->numOutEdges);
        for (size_t e = 0; e < edges.size(); ++e) {
            b->outEdges[e] = edges[e];
            edges[e]->numInEdges += 1;
        }
    }
    return list;
}

void compressCFG(Proc* proc) {
    BB* entry = proc->bbList;
    if (!entry) return;
    CIcodeRec& rec = proc->icodes;

    // 1. Jumps to lone jumps go straight to where the chain ends. Each chase
    // has a stamp of its own, so two chains meeting is not taken for a cycle.
    int32_t stamp = 16;
    for (BB* b = entry; b; b = b->next) {
        if (b->nodeType != NODE_BRANCH && b->nodeType != NODE_IF) continue;
        // Both edges of an "if" are followed, so afterwards its first edge need not lead to the
        // next record.
        for (int32_t k = 0; k < b->numOutEdges; ++k) b->outEdges[k] = followJumpChain(b->outEdges[k], ++stamp);
        int32_t j = b->end();
        const Icode* jump = rec.at(j);
        // The jump's own target is its last edge; a one-edge "if" whose
        // target is outside the procedure keeps its address.
        if (b->numOutEdges > 0 && (jump->flags & HasImmediate) && !(jump->flags & NoLabel) &&
            (b->nodeType == NODE_BRANCH || b->numOutEdges == 2))
            rec.setTarget(j, b->outEdges[b->numOutEdges - 1]->start);
    }

    // 2. What the entry reaches, and the in-edges among those blocks.
    for (BB* b = entry; b; b = b->next) {
        // The counts from createCFG include edges out of bypassed and unreachable blocks. Left in,
        // they would make mergeFallThrough refuse blocks that have only one live predecessor.
        // Clearing traversed also removes the stamps of the chain walks.
        b->traversed = 0;
        b->numInEdges = 0;
    }
    std::vector<BB*> live;
    reachable(entry, live);
    for (BB* b : live)
        for (int32_t k = 0; k < b->numOutEdges; ++k) b->outEdges[k]->numInEdges += 1;

    // 3. Fall-through chains merge into one block.
    for (BB* b = entry; b; b = b->next)
        if (b->traversed == -1 && !b->isDead()) mergeFallThrough(proc, b, entry);

    // 4. Unreachable blocks leave the list; their instructions stay as
    // dropped records.
    BB* prev = nullptr;
    for (BB* b = entry; b;) {
        BB* next = b->next;
        bool gone = b->isDead() || b->traversed != -1;
        if (gone && !b->isDead()) {
            for (int32_t i = b->start; i <= b->end(); ++i) {
                Icode* r = rec.at(i);
                // Records dropped earlier keep the reason they were first dropped for.
                if (r->invalid) continue;
                dropRecord(*r, (b->flags & BB_JUMP_BYPASSED) ? DROP_JUMP : DROP_UNREACHABLE);
                r->flags |= NoCode;
            }
            b->flags |= BB_DEAD;
        }
        if (gone) {
            // The entry is always live and is not absorbed by a merge, so it stays the head of the
            // list and proc->bbList needs no update.
            if (prev) prev->next = next;
            b->next = nullptr;
        } else {
            prev = b;
        }
        b = next;
    }
    dfsNumber(proc);
}

// Numbers the blocks depth first: dfsFirst in order of discovery, dfsLast in reverse postorder,
// with dfsList indexed by dfsLast and the entry at 0. For A leading to B and C, and both to D, D
// finishes first and gets 3, then B gets 2, C 1 and A 0. Call it again after changing edges or
// blocks, since it rebuilds the in-edges and numBBs as well.
void dfsNumber(Proc* proc) {
    BB* entry = proc->bbList;
    proc->numBBs = 0;
    proc->dfsList = nullptr;
    if (!entry) return;
    int32_t count = 0;
    for (BB* b = entry; b; b = b->next) {
        b->traversed = 0;
        b->numInEdges = 0;
    }
    for (BB* b = entry; b; b = b->next) {
        ++count;
        for (int32_t k = 0; k < b->numOutEdges; ++k) b->outEdges[k]->numInEdges += 1;
    }
    // The arrays can be allocated only now that the counts are complete; the walk below fills
    // them.
    for (BB* b = entry; b; b = b->next) {
        b->inEdges = edgeArray(b->numInEdges);
    }
    proc->dfsList = static_cast<BB**>(arenaAllocZeroed(static_cast<uint32_t>(sizeof(BB*) * (count ? count : 1)),
                                                       alignof(BB*)));
    int32_t pre = 0;
    int32_t visited = 0;
    // Count what the numbering reaches first: reverse postorder counts down from it.
    {
        std::vector<BB*> order;
        reachable(entry, order);
        visited = static_cast<int32_t>(order.size());
        for (BB* b : order) b->traversed = 0;
    }
    int32_t last = visited - 1;
    struct Frame {
        BB* node;
        int32_t edge;
    };
    std::vector<Frame> stack;
    // Takes the first empty slot, so predecessors appear in the order in which the walk crosses
    // their edges.
    auto addInEdge = [](BB* to, BB* from) {
        for (int32_t k = 0; k < to->numInEdges; ++k)
            if (!to->inEdges[k]) {
                to->inEdges[k] = from;
                return;
            }
    };
    entry->traversed = 3;
    entry->dfsFirst = pre++;
    stack.push_back({entry, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        BB* node = f.node;
        if (f.edge < node->numOutEdges) {
            // The edge counter moves on before the push, because push_back may reallocate the
            // stack and leave f dangling; f is not used after it.
            BB* s = node->outEdges[f.edge++];
            addInEdge(s, node);
            if (s->traversed != 3) {
                s->traversed = 3;
                s->dfsFirst = pre++;
                stack.push_back({s, 0});
            }
            continue;
        }
        // A block gets its number once its out-edges are used up, counting down from visited - 1,
        // so the entry, finishing last, receives 0.
        node->dfsLast = last;
        proc->dfsList[last] = node;
        --last;
        stack.pop_back();
    }
    proc->numBBs = visited;
}

// The last record is not looked at: the caller must know that it is the jump. A block of a single
// record gives true.
bool holdsOnlyItsJump(const Proc* proc, const BB* b) {
    for (int32_t i = b->start; i < b->end(); ++i)
        if (!proc->icodes.at(i)->invalid) return false;
    return true;
}

// Returns the number of blocks left after compression, or 0 for a procedure without records.
// compressCFG has to follow directly, since it does the numbering.
int32_t buildGraph(Proc* proc) {
    proc->bbList = createCFG(proc);
    compressCFG(proc);
    return proc->numBBs;
}

// Prints the blocks in reverse postorder and names them by dfsLast, so dfsNumber must have run
// since the last change to the graph.
std::string graphText(const Proc* proc) {
    std::string t;
    char line[160];
    for (int32_t k = 0; k < proc->numBBs; ++k) {
        const BB* b = proc->dfsList[k];
        const CIcodeRec& rec = proc->icodes;
        // Synthetic records carry made-up addresses: the range shows decoded ones.
        int32_t last = b->end();
        while (last > b->start && (rec.flagsOf(last) & Synthetic)) --last;
        std::snprintf(line, sizeof line, "  B%d %08X-%08X %-9s dfs %d/%d in %d", b->dfsLast,
                      rec.addressOf(b->start), rec.addressOf(last), nodeTypeNames[b->nodeType], b->dfsFirst,
                      b->dfsLast, b->numInEdges);
        t += line;
        if (b->numOutEdges) t += " ->";
        for (int32_t e = 0; e < b->numOutEdges; ++e) {
            const char* kind = "";
            if (b->nodeType == NODE_IF || b->nodeType == NODE_LOOP)
                kind = b->numOutEdges == 2 ? (e == 0 ? "(fall)" : "(taken)") : "";
            std::snprintf(line, sizeof line, " B%d%s", b->outEdges[e]->dfsLast, kind);
            t += line;
        }
        t += "\n";
    }
    return t;
}
