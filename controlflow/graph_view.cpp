#include "controlflow/graph_view.h"

#include <cstdio>

#include "controlflow/cfg.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/high_level.h"
#include "pipeline/run_state.h"

namespace {

const char* const kLoopKinds[] = {nullptr, "while", "repeat", "endless", "for"};

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8Length(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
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

// The instruction as the listing would show it: a bound jump shows the
// address of the record it goes to (jump chasing may have moved it).
std::string instructionLine(const CIcodeRec& rec, int32_t i) {
    const Icode& r = *rec.at(i);
    std::string text;
    if (isJump(r.opcode) && (r.flags & HasImmediate) && !(r.flags & NoLabel) && r.target >= 0 &&
        r.target < rec.count && r.opcode >= 0 && r.opcode < OPCODE_COUNT)
        text = std::string(opcodeNames[r.opcode]) + " " + hex8(rec.addressOf(r.target));
    else
        text = instructionText(r);
    return hex8(r.address) + "  " + text;
}

}  // namespace

ProcGraph procGraph(const Proc* proc) {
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
        // Synthetic records carry made-up addresses: only decoded ones are shown.
        for (int32_t i = b->start; i <= b->end() && i < rec.count; ++i) {
            if (i < 0 || (rec.flagsOf(i) & (Synthetic | NoCode))) continue;
            gb.addresses.push_back(rec.addressOf(i));
            gb.lines.push_back(instructionLine(rec, i));
        }
        gb.first = gb.addresses.empty() ? (b->start >= 0 && b->start < rec.count ? rec.addressOf(b->start) : 0)
                                        : gb.addresses.front();
        gb.last = gb.addresses.empty() ? gb.first : gb.addresses.back();
        bool twoWay = (b->nodeType == NODE_IF || b->nodeType == NODE_LOOP) && b->numOutEdges == 2;
        for (int32_t e = 0; e < b->numOutEdges; ++e) {
            const BB* to = b->outEdges[e];
            if (!to || to->dfsLast < 0 || to->dfsLast >= proc->numBBs) continue;
            GraphEdge ge{k, to->dfsLast, EdgeKind::Jump, 0, false};
            if (twoWay) ge.kind = e == 0 ? EdgeKind::FallThrough : EdgeKind::Taken;
            else if (b->nodeType == NODE_CASE) {
                ge.kind = EdgeKind::Case;
                ge.caseIndex = e;
            }
            // A retreating edge in reverse postorder: back to a block that
            // dominates this one, the header of a loop around it.
            ge.loopBack = to->dfsLast <= k;
            g.edges.push_back(ge);
        }
    }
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
        std::string label = dotEscape(head) + "\\l";
        for (const std::string& line : b.lines) label += dotEscape(line) + "\\l";
        t += "  B" + std::to_string(b.id) + " [label=\"" + label + "\"";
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
        if (color) attrs += std::string(attrs.empty() ? "" : ", ") + "color=\"" + color + "\"";
        if (e.loopBack) attrs += std::string(attrs.empty() ? "" : ", ") + "style=\"bold\"";
        if (!attrs.empty()) t += " [" + attrs + "]";
        t += ";\n";
    }
    return t + "}\n";
}
