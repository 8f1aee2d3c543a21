/*
 * Finds the loops of a procedure's graph and the blocks where its branches meet again, and stores
 * both in the blocks for the layout to read. structureProc works in order: dominators tell which
 * edges jump back to a loop's header, the loop bodies are gathered from those edges, and
 * post-dominators then give the branches their ifFollow. Blocks are handled by number, dfsLast
 * being the index into dfsList, and the dominator search relies on that numbering being reverse
 * postorder with the entry at 0. inLoop reads the finished loopHead and parentLoop links, so it is
 * of use only after structureProc has run.
 */
#include "controlflow/structure.h"

#include <map>
#include <vector>

#include "controlflow/cfg.h"
#include "frontend/proc.h"

namespace {

// Cooper, Harvey and Kennedy's iterative dominators over reverse postorder.
std::vector<int> dominators(const Proc* p) {
    int n = p->numBBs;
    std::vector<int> idom(static_cast<size_t>(n), -1);
    if (n == 0) return idom;
    idom[0] = 0;
    // Climbs from the block with the larger number until both meet, which works because a
    // dominator has the smaller number. With edges 0-1, 0-2, 1-3 and 2-3, block 3 asks for 1 and
    // 2: 2 climbs to 0, then 1 climbs to 0, so 0 is the result.
    auto intersect = [&](int a, int b) {
        while (a != b) {
            while (a > b) a = idom[static_cast<size_t>(a)];
            while (b > a) b = idom[static_cast<size_t>(b)];
        }
        return a;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (int k = 1; k < n; ++k) {
            const BB* b = p->dfsList[k];
            int d = -1;
            for (int e = 0; e < b->numInEdges; ++e) {
                if (!b->inEdges[e]) continue;
                int q = b->inEdges[e]->dfsLast;
                // A predecessor without a dominator yet, such as the source of a back edge in the
                // first pass, is left out; a later pass takes it in.
                if (idom[static_cast<size_t>(q)] < 0) continue;
                d = d < 0 ? q : intersect(d, q);
            }
            if (d >= 0 && idom[static_cast<size_t>(k)] != d) {
                idom[static_cast<size_t>(k)] = d;
                changed = true;
            }
        }
    }
    return idom;
}

// A block dominates itself. The climb ends at the entry, which is its own immediate dominator, or
// at -1 for a block the iteration never reached.
bool dominates(const std::vector<int>& idom, int a, int b) {
    while (b != a) {
        int up = idom[static_cast<size_t>(b)];
        if (up < 0 || up == b) return false;
        b = up;
    }
    return true;
}

// Immediate post-dominators, by the same iteration on the reversed graph
// with one exit that every block without successors leads to. Blocks from
// which no exit is reached (endless loops) have none.
std::vector<int> postDominators(const Proc* p) {
    int n = p->numBBs;
    int exitNode = n;
    // Reverse postorder of the reversed graph, from the exit.
    std::vector<std::vector<int>> preds(static_cast<size_t>(n) + 1);  // predecessors in the reversed graph = successors
    std::vector<std::vector<int>> succs(static_cast<size_t>(n) + 1);
    for (int k = 0; k < n; ++k) {
        const BB* b = p->dfsList[k];
        if (b->numOutEdges == 0) {
            // The virtual exit has number n, one past the last block, hence the n + 1 slots in
            // these tables.
            succs[static_cast<size_t>(exitNode)].push_back(k);
            preds[static_cast<size_t>(k)].push_back(exitNode);
        }
        for (int e = 0; e < b->numOutEdges; ++e) {
            int s = b->outEdges[e]->dfsLast;
            succs[static_cast<size_t>(s)].push_back(k);
            preds[static_cast<size_t>(k)].push_back(s);
        }
    }
    std::vector<int> order, number(static_cast<size_t>(n) + 1, -1);
    std::vector<uint8_t> seen(static_cast<size_t>(n) + 1, 0);
    struct Frame {
        int node;
        size_t edge;
    };
    // The depth-first walk keeps its own stack, so a long chain of blocks cannot exhaust the call
    // stack.
    std::vector<Frame> stack{{exitNode, 0}};
    seen[static_cast<size_t>(exitNode)] = 1;
    while (!stack.empty()) {
        Frame& f = stack.back();
        const auto& next = succs[static_cast<size_t>(f.node)];
        if (f.edge < next.size()) {
            // The edge counter moves on before the push below, which may reallocate the stack and
            // leave f dangling.
            int s = next[f.edge++];
            if (!seen[static_cast<size_t>(s)]) {
                seen[static_cast<size_t>(s)] = 1;
                stack.push_back({s, 0});
            }
            continue;
        }
        order.push_back(f.node);
        stack.pop_back();
    }
    std::vector<int> rpo(order.rbegin(), order.rend());
    // Block numbers follow the forward graph, so intersect compares these positions instead. The
    // exit gets 0, and blocks that cannot reach it keep -1.
    for (size_t i = 0; i < rpo.size(); ++i) number[static_cast<size_t>(rpo[i])] = static_cast<int>(i);
    std::vector<int> ipdom(static_cast<size_t>(n) + 1, -1);
    ipdom[static_cast<size_t>(exitNode)] = exitNode;
    auto intersect = [&](int a, int b) {
        while (a != b) {
            while (number[static_cast<size_t>(a)] > number[static_cast<size_t>(b)]) a = ipdom[static_cast<size_t>(a)];
            while (number[static_cast<size_t>(b)] > number[static_cast<size_t>(a)]) b = ipdom[static_cast<size_t>(b)];
        }
        return a;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 1; i < rpo.size(); ++i) {
            int v = rpo[i];
            int d = -1;
            for (int q : preds[static_cast<size_t>(v)]) {
                // Successors that never reach the exit have no position and must not enter
                // intersect, whose climb would index with -1.
                if (number[static_cast<size_t>(q)] < 0 || ipdom[static_cast<size_t>(q)] < 0) continue;
                d = d < 0 ? q : intersect(d, q);
            }
            if (d >= 0 && ipdom[static_cast<size_t>(v)] != d) {
                ipdom[static_cast<size_t>(v)] = d;
                changed = true;
            }
        }
    }
    ipdom.resize(static_cast<size_t>(n));
    // Paths that meet only at the virtual exit have no real block in common: an if whose two arms
    // both return ends with -1 here.
    for (int& d : ipdom)
        if (d == exitNode) d = -1;
    return ipdom;
}

}  // namespace

// A header counts as inside its own loop, since its loopHead is itself. The chain ends because a
// parentLoop is always a header with a smaller number.
bool inLoop(const Proc* p, int b, int head) {
    for (int h = p->dfsList[b]->loopHead; h != BB_NONE; h = p->dfsList[h]->parentLoop)
        if (h == head) return true;
    return false;
}

// Returns the number of loops, where back edges to the same header make one loop. Without blocks
// it returns 0 and changes nothing.
int32_t structureProc(Proc* proc) {
    int n = proc->numBBs;
    if (n <= 0 || !proc->dfsList) return 0;
    int32_t loops = 0;
    std::vector<int> idom = dominators(proc);
    for (int k = 0; k < n; ++k) {
        BB* b = proc->dfsList[k];
        b->immedDom = k == 0 || idom[static_cast<size_t>(k)] < 0 ? BB_NONE : idom[static_cast<size_t>(k)];
        // Cleared before the loop search, because a header in no other loop takes its parentLoop
        // from this value.
        b->loopHead = b->latchNode = b->loopFollow = b->ifFollow = b->parentLoop = BB_NONE;
        b->loopType = LOOP_NONE;
    }
    // Natural loops, outer headers first so inner ones overwrite loopHead.
    for (int h = 0; h < n; ++h) {
        BB* head = proc->dfsList[h];
        std::vector<int> latches;
        for (int e = 0; e < head->numInEdges; ++e) {
            if (!head->inEdges[e]) continue;
            int q = head->inEdges[e]->dfsLast;
            // Only an edge whose target dominates its source closes a loop. A block that jumps to
            // itself qualifies; a cycle that can be entered at two places gives no latch and is
            // not recorded as a loop.
            if (dominates(idom, h, q)) latches.push_back(q);
        }
        if (latches.empty()) continue;
        ++loops;
        // Outer loops come first: what loopHead holds now is the enclosing loop.
        head->parentLoop = head->loopHead;
        std::vector<uint8_t> body(static_cast<size_t>(n), 0);
        // Marking the header first stops the backward walk there; otherwise it would run on into
        // the code before the loop.
        body[static_cast<size_t>(h)] = 1;
        std::vector<int> work = latches;
        while (!work.empty()) {
            int v = work.back();
            work.pop_back();
            if (body[static_cast<size_t>(v)]) continue;
            body[static_cast<size_t>(v)] = 1;
            const BB* vb = proc->dfsList[v];
            for (int e = 0; e < vb->numInEdges; ++e)
                if (vb->inEdges[e]) work.push_back(vb->inEdges[e]->dfsLast);
        }
        for (int v = 0; v < n; ++v)
            if (body[static_cast<size_t>(v)]) proc->dfsList[v]->loopHead = h;
        int latch = latches[0];
        // With several back edges the latch is the source latest in the order: of 4 and 7, 7 is
        // kept.
        for (int q : latches)
            if (q > latch) latch = q;
        head->latchNode = latch;
        BB* lb = proc->dfsList[latch];
        // Gives the target only when exactly one edge leaves the loop; with both edges leaving,
        // the block does not decide between staying and going.
        auto outside = [&](const BB* b) {
            int found = BB_NONE, count = 0;
            for (int e = 0; e < b->numOutEdges; ++e)
                if (!body[static_cast<size_t>(b->outEdges[e]->dfsLast)]) {
                    found = b->outEdges[e]->dfsLast;
                    ++count;
                }
            return count == 1 ? found : BB_NONE;
        };
        // The header's test is tried before the latch's, so a single block that tests and repeats
        // itself is marked LOOP_WHILE; the layout still writes it as a do-while if it holds more
        // than the test.
        if (head->numOutEdges == 2 && outside(head) != BB_NONE) {
            head->loopType = LOOP_WHILE;
            head->loopFollow = outside(head);
        } else if (lb->numOutEdges == 2 && (lb->outEdges[0] == head || lb->outEdges[1] == head) &&
                   outside(lb) != BB_NONE) {
            head->loopType = LOOP_REPEAT;
            head->loopFollow = outside(lb);
        } else {
            head->loopType = LOOP_ENDLESS;
            // The exit most edges leave by; the earliest on a tie.
            std::map<int, int> exits;
            for (int v = 0; v < n; ++v) {
                if (!body[static_cast<size_t>(v)]) continue;
                const BB* vb = proc->dfsList[v];
                for (int e = 0; e < vb->numOutEdges; ++e) {
                    int s = vb->outEdges[e]->dfsLast;
                    if (!body[static_cast<size_t>(s)]) exits[s] += 1;
                }
            }
            // The map runs through the exits in ascending order and only a larger count replaces
            // the best, so 9 and 12 with one edge each give 9. A loop with no way out keeps
            // BB_NONE.
            int best = BB_NONE, bestCount = 0;
            for (auto [s, c] : exits)
                if (c > bestCount) {
                    best = s;
                    bestCount = c;
                }
            head->loopFollow = best;
        }
    }
    std::vector<int> ipdom = postDominators(proc);
    for (int k = 0; k < n; ++k) {
        BB* b = proc->dfsList[k];
        // Loops are not considered here: the follow of a branch inside a loop may lie outside it,
        // and the layout drops it in that case.
        if (b->numOutEdges >= 2 && ipdom[static_cast<size_t>(k)] >= 0) b->ifFollow = ipdom[static_cast<size_t>(k)];
    }
    return loops;
}
