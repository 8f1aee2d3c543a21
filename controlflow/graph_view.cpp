/*
 * Turns a procedure into a plain model of blocks and edges, and that model into DOT text.
 * procGraph cuts blocks from the decoded records in steps that build on each other: mark leaders,
 * assign records to blocks, collect successors, number the blocks depth first, then fill the model
 * and mark the loops taken from the analysed graph. analysedGraph instead copies the blocks and
 * numbering the analysis left in dfsList. Both give a ProcGraph whose block ids equal their
 * positions, which dotText uses as node names; runGraphs collects the decoded form for a whole
 * run.
 */
#include "controlflow/graph_view.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "controlflow/cfg.h"
#include "frontend/calls.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/high_level.h"
#include "pipeline/run_state.h"

namespace {

// Indexed by LoopType; the entry for LOOP_NONE is null, and both graph builders check the range
// before they index.
const char* const kLoopKinds[] = {nullptr, "while", "repeat", "endless", "for"};

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8Length(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // A sequence cut short by the end of the string gives 0, just like a byte that cannot start
    // one.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

std::string hex8(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// The instruction as the listing would show it: a jump names the address
// it was decoded with.
std::string instructionLine(const Icode& r) {
    std::string text;
    if (isJump(r.opcode) && (r.flags & HasImmediate) && r.opcode >= 0 && r.opcode < OPCODE_COUNT)
        text = std::string(opcodeNames[r.opcode]) + " " + hex8(static_cast<uint32_t>(r.immediate));
    else
        text = instructionText(r);
    return hex8(r.address) + "  " + text;
}

// What a record is in the listing: the instruction as decoded (the analysis
// may have rewritten the record since), at its address. Null for a record
// the listing leaves out: one the parser made up, or a stand-in for an
// instruction that is a record of its own too.
const Icode* listedForm(const Icode& r, const std::unordered_set<uint32_t>& decoded) {
    if (!(r.flags & Synthetic)) return r.listAlias && r.listAliasTarget ? r.listAliasTarget : &r;
    if (!r.listAlias || !r.listAliasTarget || (r.listAliasTarget->flags & Synthetic)) return nullptr;
    return decoded.count(r.listAliasTarget->address) ? nullptr : r.listAliasTarget;
}

// Calls end a block too: the successor step looks only at a block's last record, so a call must be
// that record for callNeverReturns to be asked about it.
bool endsBlock(const Icode& r) {
    int32_t op = r.opcode;
    return op == OP_CALL || op == OP_CALLF || isJump(op) || op == OP_RET || op == OP_RETF || op == OP_IRET ||
           (r.flags & Terminates);
}

// An edge before numbering: block is an index into starts, in record order, and becomes an id only
// through idOf.
struct Succ {
    int32_t block;
    EdgeKind kind;
    int32_t caseIndex;
};

}  // namespace

// The blocks are cut from the records as decoded, not taken from the
// analysed graph: the analysis drops jumps it merges across, short-circuits
// chains of jumps and joins the blocks of compound conditions, and a block
// that lost those would show fewer instructions than the listing and edges
// that skip the jumps the reader sees there.
ProcGraph procGraph(const Proc* proc) {
    ProcGraph g;
    g.name = proc->name;
    g.entry = proc->entry;
    const CIcodeRec& rec = proc->icodes;
    const int32_t n = rec.count;
    // Past this point there is a record 0 and at least one block, which the leader and entry steps
    // rely on.
    if (n <= 0) return g;
    auto isIndex = [n](int32_t v) { return v >= 0 && v < n; };

    std::unordered_set<uint32_t> decoded;
    std::unordered_map<uint32_t, int32_t> firstAt;  // the first record at each address, as jumps are bound
    for (int32_t i = 0; i < n; ++i) {
        if (!(rec.flagsOf(i) & Synthetic)) decoded.insert(rec.addressOf(i));
        // emplace leaves an existing key alone, and that is what keeps the first record when
        // several share an address.
        firstAt.emplace(rec.addressOf(i), i);
    }
    // Gives a record index, or -1 for a record that is no jump, has no immediate or aims at an
    // address without a record here; such a jump gets no edge for its target.
    auto jumpTarget = [&](const Icode& r) -> int32_t {
        if (!isJump(r.opcode) || !(r.flags & HasImmediate)) return -1;
        auto at = firstAt.find(static_cast<uint32_t>(r.immediate));
        return at == firstAt.end() ? -1 : at->second;
    };

    // The extra slot lets the last record mark the one after it as a leader without a bounds
    // check.
    std::vector<uint8_t> leader(static_cast<size_t>(n) + 1, 0);
    leader[0] = 1;
    for (int32_t i = 0; i < n; ++i) {
        const Icode& r = *rec.at(i);
        if (int32_t t = jumpTarget(r); t >= 0) leader[static_cast<size_t>(t)] = 1;
        if ((r.flags & SwitchJump) && r.caseTable)
            for (int32_t k = 0; k < r.caseCount; ++k)
                if (isIndex(r.caseTable[k])) leader[static_cast<size_t>(r.caseTable[k])] = 1;
        if (endsBlock(r)) leader[static_cast<size_t>(i) + 1] = 1;
    }
    std::vector<int32_t> starts;
    std::vector<int32_t> blockOf(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        if (leader[static_cast<size_t>(i)]) starts.push_back(i);
        // The block index is the number of starts so far less one, never negative because record 0
        // is a leader. With leaders 0, 3 and 5, records 0 to 2 get block 0, records 3 and 4 block
        // 1, and the rest block 2.
        blockOf[static_cast<size_t>(i)] = static_cast<int32_t>(starts.size()) - 1;
    }
    const size_t count = starts.size();
    auto endOf = [&](size_t b) { return b + 1 < count ? starts[b + 1] - 1 : n - 1; };

    std::vector<std::vector<Succ>> succ(count);
    for (size_t b = 0; b < count; ++b) {
        const int32_t e = endOf(b);
        const Icode& r = *rec.at(e);
        const int32_t next = e + 1 < n ? blockOf[static_cast<size_t>(e) + 1] : -1;
        const int32_t target = jumpTarget(r);
        const int32_t op = r.opcode;
        if (isConditionalJumpOpcode(op) || (op >= OP_LOOP && op <= OP_LOOPNE)) {
            // The fall-through goes in first, the same order the analysed graph uses. The order
            // also matters for the ids, since the depth-first walk follows successors as they are
            // stored.
            if (next >= 0) succ[b].push_back({next, EdgeKind::FallThrough, 0});
            if (target >= 0) succ[b].push_back({blockOf[static_cast<size_t>(target)], EdgeKind::Taken, 0});
        } else if (op == OP_JMP || op == OP_JMPF) {
            if ((r.flags & SwitchJump) && r.caseTable) {
                // Entries that share a target each keep their own edge, and k stays the position
                // in the table even when an out-of-range entry before it was skipped.
                for (int32_t k = 0; k < r.caseCount; ++k)
                    if (isIndex(r.caseTable[k]))
                        succ[b].push_back({blockOf[static_cast<size_t>(r.caseTable[k])], EdgeKind::Case, k});
            } else if (target >= 0) {
                succ[b].push_back({blockOf[static_cast<size_t>(target)], EdgeKind::Jump, 0});
            }
        } else if (op == OP_CALL || op == OP_CALLF) {
            // After a callee that never returns the block has no successor, so the code behind it
            // may end up among the unreached blocks.
            if (next >= 0 && !callNeverReturns(r.callee)) succ[b].push_back({next, EdgeKind::Jump, 0});
        } else if (op != OP_RET && op != OP_RETF && op != OP_IRET && !(r.flags & Terminates) && next >= 0) {
            // The block ended only because the next record is a leader, so control simply runs on
            // into it.
            succ[b].push_back({next, EdgeKind::Jump, 0});
        }
    }

    // Numbered in reverse postorder from the entry, as the dumps number the
    // analysed blocks; what the entry does not reach follows in address order.
    int32_t entry = 0;
    // Block 0 stands in as the entry when no record has the procedure's entry address.
    if (auto at = firstAt.find(proc->entry); at != firstAt.end()) entry = blockOf[static_cast<size_t>(at->second)];
    std::vector<int32_t> post;
    std::vector<uint8_t> seen(count, 0);
    // Each stack item is a block and the next successor to try, so a long chain of blocks does not
    // deepen the call stack.
    std::vector<std::pair<int32_t, size_t>> stack{{entry, 0}};
    seen[static_cast<size_t>(entry)] = 1;
    while (!stack.empty()) {
        auto& [b, k] = stack.back();
        if (k < succ[static_cast<size_t>(b)].size()) {
            // b and k refer into the stack, and the push below may move its storage; k is
            // therefore advanced before the push, and neither is used after it.
            int32_t s = succ[static_cast<size_t>(b)][k++].block;
            if (!seen[static_cast<size_t>(s)]) {
                seen[static_cast<size_t>(s)] = 1;
                stack.push_back({s, 0});
            }
        } else {
            post.push_back(b);
            stack.pop_back();
        }
    }
    // Taken before the unreached blocks join the order, so ids below this count belong to blocks
    // the walk visited.
    const size_t reached = post.size();
    std::vector<int32_t> idOf(count, -1);
    // For a diamond where 0 leads to 1 and 2, and both lead to 3, the walk finishes 3, 1, 2, 0,
    // and reversing gives 0, 2, 1, 3: the join comes after both branches.
    std::vector<int32_t> order(post.rbegin(), post.rend());
    for (size_t b = 0; b < count; ++b)
        if (!seen[b]) order.push_back(static_cast<int32_t>(b));
    // The inverse of order: order maps an id to a block, idOf a block to its id.
    for (size_t k = 0; k < order.size(); ++k) idOf[static_cast<size_t>(order[k])] = static_cast<int32_t>(k);

    g.blocks.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const size_t b = static_cast<size_t>(order[k]);
        GraphBlock& gb = g.blocks[k];
        gb.id = static_cast<int32_t>(k);
        gb.loopKind = nullptr;
        gb.loopFollow = false;
        for (int32_t i = starts[b]; i <= endOf(b); ++i) {
            if (const Icode* shown = listedForm(*rec.at(i), decoded)) {
                gb.addresses.push_back(shown->address);
                gb.lines.push_back(instructionLine(*shown));
            }
        }
        // When listedForm left out every record of the block, both ends fall back to the address
        // of its first record.
        gb.first = gb.addresses.empty() ? rec.addressOf(starts[b]) : gb.addresses.front();
        gb.last = gb.addresses.empty() ? gb.first : gb.addresses.back();
        // Unreached blocks are numbered by address alone, so a lower id there says nothing about
        // loops; k < reached keeps their edges unmarked. An edge from a reached block to itself
        // counts as a loop back.
        for (const Succ& s : succ[b]) {
            const int32_t to = idOf[static_cast<size_t>(s.block)];
            // A retreating edge in reverse postorder goes back to the header
            // of a loop around it.
            g.edges.push_back({gb.id, to, s.kind, s.caseIndex, k < reached && to <= gb.id});
        }
    }

    // The loops the structuring found, on the blocks their headers and
    // follows begin.
    auto blockAtRecord = [&](int32_t i) -> GraphBlock* {
        // An analysed block may begin in the middle of a decoded one; the mark then goes to the
        // decoded block that contains the record.
        return isIndex(i) ? &g.blocks[static_cast<size_t>(idOf[static_cast<size_t>(blockOf[static_cast<size_t>(i)])])]
                          : nullptr;
    };
    // Without a dfsList the blocks and edges are still returned, just with no loop marks.
    for (int32_t k = 0; proc->dfsList && k < proc->numBBs; ++k) {
        const BB* b = proc->dfsList[k];
        if (b->loopType <= LOOP_NONE || b->loopType > LOOP_FOR) continue;
        if (GraphBlock* head = blockAtRecord(b->start)) head->loopKind = kLoopKinds[b->loopType];
        // BB_NONE, the value for no follow, is far above any block count and fails this range
        // test.
        if (b->loopFollow >= 0 && b->loopFollow < proc->numBBs)
            if (GraphBlock* follow = blockAtRecord(proc->dfsList[b->loopFollow]->start)) follow->loopFollow = true;
    }
    return g;
}

// Needs no walk of its own: the position in dfsList serves as the id, and a successor's dfsLast
// names the other end of the edge.
ProcGraph analysedGraph(const Proc* proc) {
    ProcGraph g;
    g.name = proc->name;
    g.entry = proc->entry;
    if (proc->numBBs <= 0 || !proc->dfsList) return g;
    const CIcodeRec& rec = proc->icodes;
    g.blocks.resize(static_cast<size_t>(proc->numBBs));
    for (int32_t k = 0; k < proc->numBBs; ++k) {
        const BB* b = proc->dfsList[k];
        GraphBlock& gb = g.blocks[static_cast<size_t>(k)];
        gb.id = k;
        gb.loopKind = b->loopType > LOOP_NONE && b->loopType <= LOOP_FOR ? kLoopKinds[b->loopType] : nullptr;
        gb.loopFollow = false;
        // A block without instructions starts at -1 and gets address 0; an end outside the records
        // falls back to first.
        gb.first = b->start >= 0 && b->start < rec.count ? rec.addressOf(b->start) : 0;
        gb.last = b->end() >= 0 && b->end() < rec.count ? rec.addressOf(b->end()) : gb.first;
        bool twoWay = (b->nodeType == NODE_IF || b->nodeType == NODE_LOOP) && b->numOutEdges == 2;
        for (int32_t e = 0; e < b->numOutEdges; ++e) {
            const BB* to = b->outEdges[e];
            // Skipping successors outside the numbering keeps each edge's target a valid index
            // into blocks.
            if (!to || to->dfsLast < 0 || to->dfsLast >= proc->numBBs) continue;
            GraphEdge ge{k, to->dfsLast, EdgeKind::Jump, 0, false};
            // Relies on the edge order of two-way blocks, fall-through first and target second;
            // for a jump table the edge's position serves as the case index.
            if (twoWay) ge.kind = e == 0 ? EdgeKind::FallThrough : EdgeKind::Taken;
            else if (b->nodeType == NODE_CASE) {
                ge.kind = EdgeKind::Case;
                ge.caseIndex = e;
            }
            ge.loopBack = to->dfsLast <= k;
            g.edges.push_back(ge);
        }
    }
    // A second pass, because the first clears loopFollow as it reaches each block and would wipe a
    // mark set earlier on a later block.
    for (int32_t k = 0; k < proc->numBBs; ++k) {
        const BB* b = proc->dfsList[k];
        if (b->loopType != LOOP_NONE && b->loopFollow >= 0 && b->loopFollow < proc->numBBs)
            g.blocks[static_cast<size_t>(b->loopFollow)].loopFollow = true;
    }
    return g;
}

std::vector<ProcGraph> runGraphs() {
    std::vector<ProcGraph> graphs;
    forEachProc([&](Proc* p) {
        // The test is on the analysed block count, although the graph collected is the decoded
        // one.
        if (isOwnProc(p) && p->numBBs > 0) graphs.push_back(procGraph(p));
    });
    return graphs;
}

std::string edgeLabel(const GraphEdge& e) {
    std::string t;
    switch (e.kind) {
        case EdgeKind::Jump: break;
        case EdgeKind::Taken: t = "taken"; break;
        case EdgeKind::FallThrough: t = "fall-through"; break;
        case EdgeKind::Case: t = "case " + std::to_string(e.caseIndex); break;
    }
    // A jump-table edge for entry 3 that goes back reads "case 3, loop back"; a plain jump going
    // back reads just "loop back".
    if (e.loopBack) t += t.empty() ? "loop back" : ", loop back";
    return t;
}

std::string dotEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            // In a DOT label this escape ends the line and aligns it to the left.
            out += "\\l";
        } else if (c == '\t') {
            out += "    ";
        } else if (c < 0x20 || c == 0x7F) {
            // Other control characters have no place in a label.
        } else if (c >= 0x80) {
            // Graphviz reads UTF-8; a byte that is not part of it becomes '?'.
            size_t n = utf8Length(text, i);
            if (n == 0) {
                out += '?';
            } else {
                out.append(text, i, n);
                // The loop's own increment steps over the last byte, so only n - 1 are added here.
                i += n - 1;
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string dotText(const ProcGraph& graph) {
    std::string t = "digraph \"" + dotEscape(graph.name) + "\" {\n";
    t += "  graph [fontname=\"monospace\", label=\"" + dotEscape(graph.name + " " + hex8(graph.entry)) +
         "\", labelloc=t];\n";
    t += "  node [shape=box, fontname=\"monospace\", fontsize=10];\n";
    t += "  edge [fontname=\"monospace\", fontsize=9];\n";
    for (const GraphBlock& b : graph.blocks) {
        std::string head = "B" + std::to_string(b.id) + "  " + hex8(b.first) + "-" + hex8(b.last);
        if (b.loopKind) head += std::string("  loop header (") + b.loopKind + ")";
        if (b.loopFollow) head += "  loop follow";
        // The line end is added after escaping; passed through dotEscape, its backslash would be
        // doubled and show up as text.
        std::string label = dotEscape(head) + "\\l";
        for (const std::string& line : b.lines) label += dotEscape(line) + "\\l";
        t += "  B" + std::to_string(b.id) + " [label=\"" + label + "\"";
        // Headers use colour and width while follows use the style, so a block that is both shows
        // both marks.
        if (b.loopKind) t += ", color=\"blue\", penwidth=2";
        if (b.loopFollow) t += ", style=\"dashed\"";
        t += "];\n";
    }
    for (const GraphEdge& e : graph.edges) {
        t += "  B" + std::to_string(e.from) + " -> B" + std::to_string(e.to);
        std::string attrs;
        std::string label = edgeLabel(e);
        if (!label.empty()) attrs += "label=\"" + dotEscape(label) + "\"";
        const char* color = e.kind == EdgeKind::Taken ? "darkgreen" : e.kind == EdgeKind::FallThrough ? "red" : nullptr;
        // The separator depends on what was written before, as the label, the colour and the style
        // can each be missing.
        if (color) attrs += std::string(attrs.empty() ? "" : ", ") + "color=\"" + color + "\"";
        if (e.loopBack) attrs += std::string(attrs.empty() ? "" : ", ") + "style=\"bold\"";
        // A plain forward jump has no attributes, so its brackets are left out altogether.
        if (!attrs.empty()) t += " [" + attrs + "]";
        t += ";\n";
    }
    return t + "}\n";
}
