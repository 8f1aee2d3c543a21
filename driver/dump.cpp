/*
 * Turns a procedure's analysis state into text, either as a plain dump or as a Graphviz graph.
 * Both forms walk the blocks in dfsList order or by its index, render each record through one
 * shared helper, then split the result at its newlines to fit their own margins. The procedure's
 * records are only read, so the output shows the state as the last pass that ran left it.
 */
#include "driver/dump.h"

#include <cstdio>

#include "controlflow/cfg.h"
#include "controlflow/code_tree.h"
#include "controlflow/graph_view.h"
#include "frontend/proc.h"
#include "ir/high_level.h"
#include "ir/statement_text.h"

namespace {

std::string recordText(Proc* proc, const Icode& r, const PrintContext& ctx) {
    // Tested before the kind, so a dropped record shows its reason even if it had been lifted. A
    // reason outside the name table prints as "?".
    if (r.invalid) {
        std::string t = "- " + instructionText(r) + " (" +
                        (r.dropReason < DROP_REASON_COUNT ? dropReasonNames[r.dropReason] : "?");
        // The index is checked against the record count before it is turned into an address; out
        // of range, the reason stands alone.
        if (r.dropReason == DROP_FOLDED && r.foldedInto >= 0 && r.foldedInto < proc->icodes.count) {
            char buf[32];
            std::snprintf(buf, sizeof buf, " into %08X", proc->icodes.addressOf(r.foldedInto));
            t += buf;
        }
        return t + ")\n";
    }
    if (r.kind != HighLevel) return "[" + instructionText(r) + "]\n";
    if (!r.stmt) return "[" + instructionText(r) + "] (no statement)\n";
    const Stmt& st = *r.stmt;
    // Every prelude, the earliest first.
    std::string pre;
    // The chain runs from the latest prelude back to the earliest, so each text goes in front: A,
    // whose own prelude is B, gives B then A.
    for (const Stmt* t = st.prelude; t; t = t->prelude) pre = renderStatement(*t, ctx) + pre;
    switch (st.kind) {
        case StmtKind::Jcond: return pre + renderCondition(st, ctx);
        case StmtKind::Push: return pre + "push " + exprText(st.value, ctx) + "\n";
        case StmtKind::Pop: return pre + "pop " + exprText(st.target, ctx) + "\n";
        default: {
            // A statement that renders to nothing falls back to its instruction, so no record
            // vanishes from the dump.
            std::string s = renderStatement(st, ctx);
            return pre + (s.empty() ? "(not printed: " + instructionText(r) + ")\n" : s);
        }
    }
}

}  // namespace

std::string procDumpText(Proc* proc, bool statements) {
    char line[160];
    std::snprintf(line, sizeof line, "proc %s %08X\n", proc->name, proc->entry);
    std::string head = line;
    std::string body;
    if (proc->numBBs > 0 && proc->dfsList) head += graphText(proc);
    if (proc->code) head += "  gotos " + std::to_string(countGotos(proc->code)) + "\n";
    if (statements && proc->dfsList) {
        int32_t locCounter = 0;
        std::string decls;
        // One context serves all blocks, so the counter runs on from block to block.
        PrintContext ctx{proc, &locCounter, &decls};
        for (int32_t k = 0; k < proc->numBBs; ++k) {
            const BB* b = proc->dfsList[k];
            std::snprintf(line, sizeof line, "  B%d:\n", b->dfsLast);
            body += line;
            for (int32_t i = b->start; i <= b->end(); ++i) {
                const Icode& r = *proc->icodes.at(i);
                std::string text = recordText(proc, r, ctx);
                // Multi-line statements are indented line by line.
                std::string indented;
                // "a\nb\n" gives "a", then "b" behind 14 spaces, the width of the address column;
                // the final newline adds no empty line.
                size_t from = 0;
                while (from < text.size()) {
                    size_t nl = text.find('\n', from);
                    if (nl == std::string::npos) nl = text.size();
                    indented += (from == 0 ? "" : "              ") + text.substr(from, nl - from) + "\n";
                    from = nl + 1;
                }
                std::snprintf(line, sizeof line, "    %08X  ", r.address);
                body += line + indented;
            }
        }
        // Complete only once every block is rendered, yet placed ahead of them; hence the separate
        // head and body.
        head += decls;
    }
    return head + body;
}

std::string procDotText(Proc* proc, bool statements) {
    ProcGraph graph = statements ? analysedGraph(proc) : procGraph(proc);
    if (statements && proc->dfsList) {
        int32_t locCounter = 0;
        std::string decls;
        PrintContext ctx{proc, &locCounter, &decls};
        for (GraphBlock& gb : graph.blocks) {
            // A graph block's id is its index in dfsList.
            const BB* b = proc->dfsList[gb.id];
            gb.lines.clear();
            for (int32_t i = b->start; i <= b->end(); ++i) {
                const Icode& r = *proc->icodes.at(i);
                std::string text = recordText(proc, r, ctx);
                char address[16];
                std::snprintf(address, sizeof address, "%08X  ", r.address);
                size_t from = 0;
                bool firstLine = true;
                while (from < text.size()) {
                    size_t nl = text.find('\n', from);
                    if (nl == std::string::npos) nl = text.size();
                    gb.lines.push_back((firstLine ? address : "          ") + text.substr(from, nl - from));
                    firstLine = false;
                    from = nl + 1;
                }
            }
        }
    }
    // Declarations gathered while rendering are left out of the picture.
    return dotText(graph);
}
