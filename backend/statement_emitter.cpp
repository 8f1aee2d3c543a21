/*
 * Turns a procedure's code tree into lines of C text, each carrying the addresses of the
 * instructions it stands for. A recursive walk dispatches on the node kind: blocks write their
 * statements, while ifs, loops and switches write a heading, walk their bodies one level deeper
 * and write the closing brace. Helpers that build text also leave addresses in a shared pending
 * list, and the next line written takes that list and empties it. So a condition or clause has to
 * be built just before the line it belongs to, with no other line written in between.
 */
#include "backend/statement_emitter.h"

#include <algorithm>
#include <cstdio>

#include "controlflow/cfg.h"
#include "controlflow/code_tree.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/high_level.h"
#include "ir/statement_text.h"

namespace {

// Serves one procedure and one run: the lines, the goto and label counts, the pending addresses
// and the fold index all live in the object, and run() moves the result out.
class Printer {
public:
    Printer(Proc* p, const PrintContext& ctx) : p_(p), ctx_(ctx) {}

    EmittedBody run() {
        // A procedure without a code tree gives an empty body, with no lines and both counts at 0.
        // The walk starts at level 1, four spaces in.
        if (p_->code) print(p_->code, 1);
        return std::move(out_);
    }

private:
    Proc* p_;
    PrintContext ctx_;
    EmittedBody out_;

    // The addresses the next line is made of; each line takes them along.
    std::vector<uint32_t> behind_;
    // For each record: the records folded into it (propagation), whose
    // instructions a statement stands for too.
    std::vector<std::vector<int32_t>> foldedInto_;

    // The indentation of a line written at `indent` levels: 30 at most, so
    // code nested deeper still fits on a screen.
    static std::string indentation(int indent) { return std::string(static_cast<size_t>(4 * std::min(indent, 30)), ' '); }

    void line(int indent, const std::string& text, LineEnd end = LineEnd::FallsThrough) {
        // The addresses are moved into the line, and the clear() after it leaves the list empty
        // for certain, so a following brace or else carries none.
        out_.lines.push_back({indentation(indent) + text, std::move(behind_), end});
        behind_.clear();
    }

    // Collects the addresses of record i and of the records folded into it, directly or through
    // others; a negative i gives none. If record 3 was folded into 5 and 5 into 9, asking for 9
    // yields the addresses of all three. The reverse index foldedInto_ is built on the first call
    // and reused, so the records' fold links must not change while printing.
    std::vector<uint32_t> addressesBehind(int32_t i) {
        if (i < 0) return {};
        if (foldedInto_.empty()) {
            foldedInto_.resize(static_cast<size_t>(p_->icodes.count));
            for (int32_t k = 0; k < p_->icodes.count; ++k) {
                const Icode& r = *p_->icodes.at(k);
                // Only records dropped because they were folded count here; one dropped for
                // another reason lends its address to no statement.
                if (!r.invalid || r.dropReason != DROP_FOLDED) continue;
                int32_t into = r.foldedInto;
                if (into >= 0 && into < p_->icodes.count && into != k) foldedInto_[static_cast<size_t>(into)].push_back(k);
            }
        }
        std::vector<uint32_t> addresses;
        std::vector<int32_t> work{i};
        // Marks visited records, so each is taken once and a ring of fold links cannot keep the
        // loop running.
        std::vector<uint8_t> seen(static_cast<size_t>(p_->icodes.count), 0);
        while (!work.empty()) {
            int32_t k = work.back();
            work.pop_back();
            if (k < 0 || k >= p_->icodes.count || seen[static_cast<size_t>(k)]) continue;
            seen[static_cast<size_t>(k)] = 1;
            const Icode& r = *p_->icodes.at(k);
            // A synthetic record adds its address only when listAlias is set, but the records
            // folded into it are followed either way.
            if (!(r.flags & Synthetic) || r.listAlias) addresses.push_back(r.address);
            for (int32_t f : foldedInto_[static_cast<size_t>(k)]) work.push_back(f);
        }
        std::sort(addresses.begin(), addresses.end());
        addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
        return addresses;
    }

    // Blocks count from 0 and labels from 1, so block 0 is L1. Label lines and gotos both number
    // through here, which keeps them matching.
    static int labelOf(int k) { return k + 1; }

    // A Block node's statements.
    void writeStatements(const CodeNode* n, int indent) {
        // Both ends of the range are included. The record named by skip is passed over along with
        // the invalid ones.
        for (int32_t i = n->first; i <= n->last; ++i) {
            const Icode& r = *p_->icodes.at(i);
            if (r.invalid || i == n->skip) continue;
            if (r.kind == HighLevel && r.stmt) {
                const Stmt& s = *r.stmt;
                // Preludes run first, the earliest of a chain first.
                std::vector<const Stmt*> preludes;
                for (const Stmt* t = s.prelude; t; t = t->prelude) preludes.push_back(t);
                for (auto it = preludes.rbegin(); it != preludes.rend(); ++it)
                    emitText(renderStatement(**it, ctx_), indent, addressesBehind(i));
                // These kinds write no line of their own, but their preludes have already been
                // written above. A Jcond's value reaches the text through condition(), called by
                // the if, loop or exit that tests it.
                if (s.kind == StmtKind::Jcond || s.kind == StmtKind::Push || s.kind == StmtKind::Pop) continue;
                emitText(renderStatement(s, ctx_), indent, addressesBehind(i),
                         s.kind == StmtKind::Return ? LineEnd::Jumps : LineEnd::FallsThrough);
            } else if (r.kind == LowLevel && !isJump(r.opcode)) {
                // A comparison nothing consumed: kept visible.
                behind_ = addressesBehind(i);
                line(indent, "/* asm: " + instructionText(r) + " */\n");
            }
        }
    }

    // A statement's text, line by line; `end` is what its last line does.
    void emitText(const std::string& text, int indent, const std::vector<uint32_t>& addresses,
                  LineEnd end = LineEnd::FallsThrough) {
        // Cuts the text at its line feeds and gives every piece the same addresses. For "a;\nb;\n"
        // the first piece falls through and only the second gets the caller's end; a last piece
        // without a line feed is given one. Empty text writes nothing.
        size_t from = 0;
        while (from < text.size()) {
            size_t nl = text.find('\n', from);
            if (nl == std::string::npos) nl = text.size();
            behind_ = addresses;
            line(indent, text.substr(from, nl - from) + "\n", nl + 1 >= text.size() ? end : LineEnd::FallsThrough);
            from = nl + 1;
        }
    }

    // The condition of a test, as C text in parentheses; the line it goes
    // into stands for the test and the jump.
    std::string condition(CodeTest test) {
        const BB* b = p_->dfsList[test.block];
        const Icode& j = *p_->icodes.at(b->end());
        std::vector<uint32_t> jump = addressesBehind(b->end());
        // Appended rather than assigned, because a for heading or a joined if gathers the
        // addresses of several parts before its line is written.
        behind_.insert(behind_.end(), jump.begin(), jump.end());
        if (const Stmt* s = stmtIf(j, StmtKind::Jcond); s && s->value) {
            const Expr* c = s->value;
            // The test's negate flag is applied to the expression itself, so the inverted
            // condition is printed instead of a ! around the old one.
            const Expr* e = test.negate ? invertCondition(c) : c;
            std::string t = exprText(e, ctx_);
            if (e->kind != EXPR_BINARY) t = "(" + t + ")";
            return t;
        }
        // Without a recovered expression the jump is shown in a comment and a call stands in for
        // the value, so the result is still a C expression that can be negated or joined.
        std::string what = "/* " + instructionText(j) + ": condition not recovered */ " + UNKNOWN_CONDITION;
        return test.negate ? "(!" + what + ")" : "(" + what + ")";
    }

    // A for's init or step: the statement's text without its semicolon.
    std::string clause(int32_t record) {
        // A negative record means the for has no such clause, and its place between the semicolons
        // stays empty.
        if (record < 0) return {};
        const Stmt* s = p_->icodes.at(record)->stmt;
        std::vector<uint32_t> a = addressesBehind(record);
        behind_.insert(behind_.end(), a.begin(), a.end());
        std::string t = s ? renderStatement(*s, ctx_) : std::string();
        while (!t.empty() && (t.back() == '\n' || t.back() == ';')) t.pop_back();
        return t;
    }

    void print(const CodeNode* n, int indent) {
        for (int32_t t : n->labels) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "L%d: ;\n", labelOf(t));
            // Pushed directly instead of through line(), so a label stands at the left margin with
            // no addresses. The empty statement after the colon lets it stand right before a
            // closing brace.
            out_.lines.push_back({buf, {}, LineEnd::FallsThrough});
            ++out_.labels;
        }
        char buf[32];
        switch (n->kind) {
            case CodeKind::Seq:
                for (const CodeNode* k : n->kids) print(k, indent);
                break;
            case CodeKind::Block:
                writeStatements(n, indent);
                break;
            case CodeKind::If:
                printIf(n, indent, "if ");
                break;
            case CodeKind::Loop:
                printLoop(n, indent);
                break;
            case CodeKind::Switch:
                printSwitch(n, indent);
                break;
            case CodeKind::Case:
                break;  // written by its switch
            case CodeKind::Goto:
                std::snprintf(buf, sizeof buf, "goto L%d;\n", labelOf(n->block));
                line(indent, buf, LineEnd::Jumps);
                ++out_.gotos;
                break;
            case CodeKind::Break:
                line(indent, "break;\n", LineEnd::Jumps);
                break;
            case CodeKind::Continue:
                line(indent, "continue;\n", LineEnd::Continues);
                break;
            case CodeKind::ExitJump:
                // The argument is built before line() runs, so the addresses condition() adds land
                // on this heading; the lines after it carry none.
                line(indent, "if " + condition(n->test) + " {\n");
                line(indent + 1, "/* jumps out of the procedure */\n");
                line(indent + 1, "return;\n", LineEnd::Jumps);
                line(indent, "}\n");
                break;
            case CodeKind::Eval: {
                // The line stands for the test and its jump.
                const BB* b = p_->dfsList[n->test.block];
                // Only the call in the test is written, as a statement of its own, with no if
                // around it.
                behind_ = addressesBehind(b->end());
                line(indent, exprText(n->call, ctx_) + ";\n");
                break;
            }
            case CodeKind::Note:
                line(indent, std::string("/* ") + (n->text ? n->text : "") + " */\n");
                break;
        }
    }

    // An if's tests, joined by && (or ||) where there are several.
    std::string ifCondition(const CodeNode* n) {
        std::string t = condition(n->test);
        if (!n->alsoTests.count) return t;
        // Each further test adds its own addresses as well, and the outer parentheses make the
        // joined tests one condition, as in "((a == 1) && (b == 2))".
        for (CodeTest also : n->alsoTests) t += (n->anyOf ? " || " : " && ") + condition(also);
        return "(" + t + ")";
    }

    // "if (c) {" (or "else if (c) {" down a chain), its branches.
    void printIf(const CodeNode* n, int indent, const char* lead) {
        line(indent, lead + ifCondition(n) + " {\n");
        print(n->body, indent + 1);
        line(indent, "}\n");
        if (!n->orElse) return;
        // The chain continues at the same indent, so a long else-if ladder does not drift to the
        // right. The nested call writes the rest of the chain, hence the return.
        if (n->elseIf && n->orElse->kind == CodeKind::If) {
            printIf(n->orElse, indent, "else if ");
            return;
        }
        line(indent, "else {\n");
        print(n->orElse, indent + 1);
        line(indent, "}\n");
    }

    void printLoop(const CodeNode* n, int indent) {
        switch (n->form) {
            case LoopForm::While:
                line(indent, "while " + condition(n->test) + " {\n");
                break;
            case LoopForm::DoWhile:
                line(indent, "do {\n");
                break;
            case LoopForm::For: {
                std::string init = clause(n->init);
                std::string cond = condition(n->test);
                std::string step = clause(n->step);
                // Init, test and step each appended a sorted group; sorting the whole and dropping
                // repeats restores the order other lines have.
                std::sort(behind_.begin(), behind_.end());
                behind_.erase(std::unique(behind_.begin(), behind_.end()), behind_.end());
                // The condition without the parentheses an if would need.
                if (cond.size() >= 2 && cond.front() == '(' && cond.back() == ')') cond = cond.substr(1, cond.size() - 2);
                line(indent, "for (" + init + "; " + cond + "; " + step + ") {\n");
                break;
            }
            case LoopForm::Endless:
                line(indent, "for (;;) {\n");
                break;
        }
        print(n->body, indent + 1);
        // A do loop's condition is built only after the body is written. Built earlier, its
        // addresses would go to the first line of the body.
        if (n->form == LoopForm::DoWhile) line(indent, "} while " + condition(n->test) + ";\n");
        else line(indent, "}\n");
    }

    void printSwitch(const CodeNode* n, int indent) {
        const SwitchPlan& sw = p_->switches[n->plan];
        // The step the labels count stands behind the line that counts it.
        if (sw.foldedStep >= 0) behind_ = addressesBehind(sw.foldedStep);
        line(indent, "switch (" + exprText(sw.selector, ctx_) + ") {\n");
        char buf[32];
        for (const CodeNode* c : n->kids) {
            if (c->isDefault) {
                line(indent, "default:\n");
            } else {
                // Neighbouring arms that share a body give one run of labels, one for each value
                // of each arm from firstArm to lastArm.
                for (int32_t k = c->firstArm; k <= c->lastArm; ++k)
                    for (int32_t v : sw.arms[k].values) {
                        // Written as the comparison's constant is: large values in hexadecimal.
                        uint32_t u = static_cast<uint32_t>(v);
                        // 999 is written as 999 and 1000 as 0x3E8. Small negatives stay decimal,
                        // so -1 is "case -1:", while -65536 becomes 0xFFFF0000.
                        if (u < 1000 || (v < 0 && v > -0x10000)) std::snprintf(buf, sizeof buf, "case %d:\n", v);
                        else std::snprintf(buf, sizeof buf, "case 0x%X:\n", u);
                        line(indent, buf);
                    }
            }
            // No break is added after the body; one appears only where the tree holds a Break
            // node, so a case without it falls into the next.
            print(c->body, indent + 1);
        }
        line(indent, "}\n");
    }
};

}  // namespace

EmittedBody writeCode(Proc* proc, const PrintContext& ctx) { return Printer(proc, ctx).run(); }
