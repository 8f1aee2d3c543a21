#include "backend/statement_emitter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <set>

#include "controlflow/cfg.h"
#include "controlflow/structure.h"
#include "dataflow/statement_sets.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/high_level.h"
#include "ir/statement_text.h"

namespace {

constexpr int NONE = BB_NONE;

struct Loop {
    int head;
    int follow;
    int latch;
    bool continueReachesHead;  // false in a do-while: continue would test the condition first
    const Loop* outer;
};

// A chain of equality tests of one value: cmp x, 1; je A; cmp x, 2; je B; ...
struct SwitchCase {
    std::vector<int32_t> values;
    int target;
};

// The smallest chain written as a switch.
constexpr size_t MIN_SWITCH_CASES = 2;

class Emitter {
public:
    Emitter(Proc* p, const PrintContext& ctx) : p_(p), ctx_(ctx) {
        size_t n = static_cast<size_t>(p->numBBs);
        emitted_.assign(n, 0);
        startLine_.assign(n, -1);
    }

    EmittedBody run() {
        if (p_->numBBs > 0 && p_->dfsList) {
            emitFrom(0, NONE, nullptr, 1);
            // Every goto lands on a written block; one that was only ever
            // jumped to is written after the rest, under its label.
            for (bool again = true; again;) {
                again = false;
                for (int t : std::set<int>(gotoTargets_))
                    if (!emitted_[static_cast<size_t>(t)]) {
                        emitFrom(t, NONE, nullptr, 1);
                        again = true;
                    }
            }
        }
        placeLabels();
        return std::move(out_);
    }

private:
    Proc* p_;
    PrintContext ctx_;
    EmittedBody out_;
    std::vector<uint8_t> emitted_;
    std::vector<int> startLine_;
    std::set<int> gotoTargets_;
    std::vector<int> pendingStops_;  // blocks enclosing regions will write after their inner ones
    int depth_ = 0;
    int copyDepth_ = 0;  // a copied tail does not copy another
    int switchDepth_ = 0;     // switches open inside the innermost loop
    int switchFollow_ = NONE;  // where break goes in the innermost switch
    static constexpr int MAX_NESTING = 200;

    BB* block(int k) { return p_->dfsList[k]; }

    // The addresses the next line is made of; each line takes them along.
    std::vector<uint32_t> behind_;
    // For each record: the records folded into it (propagation), whose
    // instructions a statement stands for too.
    std::vector<std::vector<int32_t>> foldedInto_;

    void line(int indent, const std::string& text) {
        out_.lines.push_back(std::string(static_cast<size_t>(4 * std::min(indent, 30)), ' ') + text);
        out_.lineAddresses.push_back(std::move(behind_));
        behind_.clear();
    }

    std::vector<uint32_t> addressesBehind(int32_t i) {
        if (foldedInto_.empty()) {
            foldedInto_.resize(static_cast<size_t>(p_->icodes.count));
            for (int32_t k = 0; k < p_->icodes.count; ++k) {
                const Icode& r = *p_->icodes.at(k);
                if (!r.invalid || r.dropReason != DROP_FOLDED) continue;
                int32_t into = r.foldedInto;
                if (into >= 0 && into < p_->icodes.count && into != k) foldedInto_[static_cast<size_t>(into)].push_back(k);
            }
        }
        std::vector<uint32_t> addresses;
        std::vector<int32_t> work{i};
        std::vector<uint8_t> seen(static_cast<size_t>(p_->icodes.count), 0);
        while (!work.empty()) {
            int32_t k = work.back();
            work.pop_back();
            if (k < 0 || k >= p_->icodes.count || seen[static_cast<size_t>(k)]) continue;
            seen[static_cast<size_t>(k)] = 1;
            const Icode& r = *p_->icodes.at(k);
            if (!(r.flags & Synthetic) || r.listAlias) addresses.push_back(r.address);
            for (int32_t f : foldedInto_[static_cast<size_t>(k)]) work.push_back(f);
        }
        std::sort(addresses.begin(), addresses.end());
        addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
        return addresses;
    }

    static int labelOf(int k) { return k + 1; }

    // A continue as the last statement of a loop's body says nothing.
    void dropTrailingContinue(int indent) {
        if (!out_.lines.empty() && out_.lines.back() == std::string(static_cast<size_t>(4 * std::min(indent, 30)), ' ') + "continue;\n")
        {
            out_.lines.pop_back();
            out_.lineAddresses.pop_back();
        }
    }

    void writeGoto(int target, int indent) {
        gotoTargets_.insert(target);
        char buf[32];
        std::snprintf(buf, sizeof buf, "goto L%d;\n", labelOf(target));
        line(indent, buf);
        ++out_.gotos;
    }

    bool isPendingStop(int s) const { return std::find(pendingStops_.begin(), pendingStops_.end(), s) != pendingStops_.end(); }

    // An edge to s from inside a region: true when the walk goes on into s.
    bool jumpTo(int s, int stop, const Loop* loop, int indent) {
        if (s == stop) return false;
        if (loop && s == loop->head) {
            if (loop->continueReachesHead) line(indent, "continue;\n");
            else writeGoto(s, indent);
            return false;
        }
        if (loop && s == loop->follow) {
            // Inside a switch, break would only leave the switch.
            if (switchDepth_ > 0) writeGoto(s, indent);
            else line(indent, "break;\n");
            return false;
        }
        if (s == switchFollow_) {
            line(indent, "break;\n");
            return false;
        }
        if (emitted_[static_cast<size_t>(s)] || isPendingStop(s)) {
            // A short tail the compiler shared between paths is written again
            // here rather than reached by a goto.
            if (copyDepth_ == 0 && isShortTail(s, stop, loop)) {
                ++copyDepth_;
                writeStatements(s, indent);
                jumpTo(block(s)->outEdges[0]->dfsLast, stop, loop, indent);
                --copyDepth_;
                return false;
            }
            writeGoto(s, indent);
            return false;
        }
        return true;
    }

    // A block of at most two plain statements that leads, with one edge, to
    // where a region ends anyway: a copy of it says as much as a goto.
    bool isShortTail(int k, int stop, const Loop* loop) {
        const BB* b = block(k);
        if (b->numOutEdges != 1 || b->loopType != LOOP_NONE ||
            (b->nodeType != NODE_FALL && b->nodeType != NODE_BRANCH && b->nodeType != NODE_CALL))
            return false;
        int statements = 0;
        for (int32_t i = b->start; i <= b->end(); ++i) {
            const Icode& r = *p_->icodes.at(i);
            if (r.invalid || (r.kind == LowLevel && isJump(r.opcode))) continue;
            if (r.kind != HighLevel || !r.stmt || r.stmt->kind == StmtKind::Comment || r.stmt->prelude || ++statements > 2)
                return false;
        }
        int t = b->outEdges[0]->dfsLast;
        return t == stop || t == switchFollow_ || (loop && (t == loop->head || t == loop->follow));
    }

    void writeStatements(int k, int indent) {
        const BB* b = block(k);
        for (int32_t i = b->start; i <= b->end(); ++i) {
            const Icode& r = *p_->icodes.at(i);
            if (r.invalid) continue;
            if (r.kind == HighLevel && r.stmt) {
                const Stmt& s = *r.stmt;
                if (s.prelude) emitText(renderStatement(*s.prelude, ctx_), indent, addressesBehind(i));
                if (s.kind == StmtKind::Jcond || s.kind == StmtKind::Push || s.kind == StmtKind::Pop) continue;
                emitText(renderStatement(s, ctx_), indent, addressesBehind(i));
            } else if (r.kind == LowLevel && !isJump(r.opcode)) {
                // A comparison nothing consumed: kept visible.
                behind_ = addressesBehind(i);
                line(indent, "/* asm: " + instructionText(r) + " */\n");
            }
        }
    }

    void emitText(const std::string& text, int indent, const std::vector<uint32_t>& addresses) {
        size_t from = 0;
        while (from < text.size()) {
            size_t nl = text.find('\n', from);
            if (nl == std::string::npos) nl = text.size();
            behind_ = addresses;
            line(indent, text.substr(from, nl - from) + "\n");
            from = nl + 1;
        }
    }

    // The condition under which block k's jump is taken, as C text.
    std::string condition(int k, bool negate) {
        const BB* b = block(k);
        const Icode& j = *p_->icodes.at(b->end());
        // The line the condition goes into stands for the test and the jump.
        behind_ = addressesBehind(b->end());
        if (const Stmt* jump = stmtIf(j, StmtKind::Jcond); jump && jump->value) {
            const Expr* c = jump->value;
            const Expr* e = negate ? invertCondition(c) : c;
            std::string t = exprText(e, ctx_);
            if (e->kind != EXPR_BINARY) t = "(" + t + ")";
            return t;
        }
        std::string what = "/* " + instructionText(j) + ": condition not recovered */ " + UNKNOWN_CONDITION;
        return negate ? "(!" + what + ")" : "(" + what + ")";
    }

    void emitFrom(int b, int stop, const Loop* loop, int indent) {
        while (b != NONE) {
            if (b == stop) return;
            if (emitted_[static_cast<size_t>(b)]) {
                writeGoto(b, indent);
                return;
            }
            BB* blk = block(b);
            if (blk->loopType != LOOP_NONE && (!loop || loop->head != b)) {
                if (depth_ >= MAX_NESTING) {
                    writeGoto(b, indent);
                    return;
                }
                ++depth_;
                int follow = emitLoop(b, loop, indent);
                --depth_;
                if (follow == NONE) return;
                if (!jumpTo(follow, stop, loop, indent)) return;
                b = follow;
                continue;
            }
            emitted_[static_cast<size_t>(b)] = 1;
            startLine_[static_cast<size_t>(b)] = static_cast<int>(out_.lines.size());
            writeStatements(b, indent);
            if (blk->numOutEdges == 0) {
                const Icode& last = *p_->icodes.at(blk->end());
                const Operand& target = last.dst.isMemory ? last.dst : last.src;
                if (last.opcode == OP_JMP && target.isMemory && target.index && !(last.flags & SwitchJump))
                    line(indent, "/* jump through a table that could not be read safely: the path ends here */\n");
                else if (blk->nodeType == NODE_NOWHERE || blk->nodeType == NODE_CASE)
                    line(indent, "/* control leaves the decoded code here */\n");
                return;
            }
            if (blk->nodeType == NODE_CASE) {
                int next = emitTable(b, stop, loop, indent);
                if (next != -2) {
                    b = next;
                    continue;
                }
            }
            if (blk->numOutEdges == 1 || (blk->nodeType != NODE_IF && blk->nodeType != NODE_LOOP)) {
                if (blk->numOutEdges > 1) line(indent, "/* jump table: only its first target is followed */\n");
                int s = blk->outEdges[0]->dfsLast;
                if (blk->numOutEdges == 1 && (blk->nodeType == NODE_IF || blk->nodeType == NODE_LOOP)) {
                    // A conditional jump out of the procedure: taken, the code ends.
                    line(indent, "if " + condition(b, false) + " {\n");
                    line(indent + 1, "/* jumps out of the procedure */\n");
                    line(indent + 1, "return;\n");
                    line(indent, "}\n");
                }
                if (!jumpTo(s, stop, loop, indent)) return;
                b = s;
                continue;
            }
            b = emitIf(b, stop, loop, indent);
        }
    }

    // The values block k's test compares x with for equality, and where
    // the equal case goes; false when it is not such a test.
    bool equalityTest(int k, const Expr** x, std::vector<int32_t>& values, int* target, int* next) {
        const BB* b = block(k);
        if (b->numOutEdges != 2 || b->nodeType != NODE_IF) return false;
        const Icode& j = *p_->icodes.at(b->end());
        const Stmt* jump = stmtIf(j, StmtKind::Jcond);
        if (j.invalid || !jump || !jump->value) return false;
        const Expr* c = jump->value;
        bool negated = false;
        if (c->kind == EXPR_BINARY && c->op == OP_NE) negated = true;
        std::vector<const Expr*> terms;
        if (!negated) collectOr(c, terms);
        else terms.push_back(c);
        values.clear();
        for (const Expr* t : terms) {
            if (t->kind != EXPR_BINARY || (t->op != OP_EQ && t->op != OP_NE) || (t->op == OP_NE) != negated) return false;
            const Expr* v = t->lhs;
            const Expr* k2 = t->rhs;
            if (!v || !k2 || k2->kind != EXPR_IDENT || k2->identClass != IDENT_CONSTANT || k2->isFloatConst) return false;
            if (containsCall(v)) return false;
            // (x - c) == k tests x for k + c.
            int32_t shift = 0;
            if (v->kind == EXPR_BINARY && (v->op == OP_MINUS || v->op == OP_PLUS) && v->lhs && v->rhs &&
                v->rhs->kind == EXPR_IDENT && v->rhs->identClass == IDENT_CONSTANT && !v->rhs->isFloatConst &&
                v->rhs->value != INT32_MIN && (!*x || sameExpr(*x, v->lhs))) {
                shift = v->op == OP_MINUS ? v->rhs->value : -v->rhs->value;
                v = v->lhs;
            }
            if (*x && !sameExpr(*x, v)) return false;
            *x = v;
            values.push_back(static_cast<int32_t>(static_cast<uint32_t>(k2->value) + static_cast<uint32_t>(shift)));
        }
        *target = negated ? b->outEdges[0]->dfsLast : b->outEdges[1]->dfsLast;
        *next = negated ? b->outEdges[1]->dfsLast : b->outEdges[0]->dfsLast;
        return true;
    }

    static void collectOr(const Expr* c, std::vector<const Expr*>& out) {
        if (c && c->kind == EXPR_BINARY && c->op == OP_LOGOR) {
            collectOr(c->lhs, out);
            collectOr(c->rhs, out);
        } else {
            out.push_back(c);
        }
    }

    // Whether block k holds nothing but its test and is reached from one block.
    bool bareTest(int k) {
        const BB* b = block(k);
        return b->numInEdges == 1 && !emitted_[static_cast<size_t>(k)] && holdsOnlyItsJump(p_, b);
    }

    // A chain of equality tests from b as a switch; returns where the walk
    // goes on, or -2 when b does not start such a chain. Compilers step a
    // register copy of the value between the tests (dec eax; je A; dec eax;
    // je B; sub eax, 3; je C): the labels are the values the switch's
    // variable held before the first step, 1, 2 and 5 there.
    int emitSwitch(int b, int stop, const Loop* loop, int indent) {
        const Expr* x = nullptr;
        std::vector<SwitchCase> cases;
        std::vector<int> tests;
        std::vector<int32_t> stepAt;  // per link: the step its block makes before the test
        std::set<int32_t> seen;
        int next = NONE;
        int32_t stepped = 0;  // x at the test = x at the first test + stepped
        for (int k = b;;) {
            std::vector<int32_t> values;
            int target;
            const Expr* before = x;
            if (!equalityTest(k, &x, values, &target, &next)) {
                x = before;
                break;
            }
            bool fresh = true;
            for (int32_t& v : values) {
                v -= stepped;
                fresh = fresh && !seen.count(v);
            }
            if (!fresh) break;
            for (int32_t v : values) seen.insert(v);
            cases.push_back({values, target});
            tests.push_back(k);
            int32_t step = 0;
            if (inTests(tests, next) || !chainLink(next, x, &step)) break;
            stepAt.push_back(step);
            stepped += step;
            k = next;
        }
        size_t labelCount = 0;
        for (const SwitchCase& c : cases) labelCount += c.values.size();
        if (labelCount < MIN_SWITCH_CASES || cases.size() < 2) return -2;
        // The steps are not written: the value must not be read after the chain.
        bool stepsHidden = x && x->kind == EXPR_IDENT && x->identClass == IDENT_REGISTER && x->identIndex >= 0 &&
                           x->identIndex < p_->locals.count;
        RegSet mask = stepsHidden ? regMask(p_->locals[x->identIndex].reg) : 0;
        auto readAfter = [&](int t) { return (block(t)->liveIn & mask) != 0; };
        for (size_t i = 0; i < stepAt.size() && i + 1 < tests.size(); ++i) {
            if (!stepAt[i]) continue;
            bool dead = stepsHidden && !readAfter(next);
            for (const SwitchCase& c : cases) dead = dead && !readAfter(c.target);
            if (dead) continue;
            // Cut the chain before the first step that would be lost.
            next = tests[i + 1];
            cases.resize(i + 1);
            tests.resize(i + 1);
            break;
        }
        labelCount = 0;
        for (const SwitchCase& c : cases) labelCount += c.values.size();
        if (labelCount < MIN_SWITCH_CASES || cases.size() < 2) return -2;
        // A step just before the first test (written with b's statements)
        // moves into the labels the same way, when nothing reads it later.
        int32_t firstStep = 0;
        if (stepsHidden && trailingStep(b, x, &firstStep) && !readAfter(next) &&
            std::none_of(cases.begin(), cases.end(), [&](const SwitchCase& c) { return readAfter(c.target); })) {
            const Icode& r = *p_->icodes.at(lastStatement(b));
            std::string text = r.stmt ? renderStatement(*r.stmt, ctx_) : std::string();
            std::string written = std::string(static_cast<size_t>(4 * std::min(indent, 30)), ' ') + text;
            if (!out_.lines.empty() && out_.lines.back() == written) {
                out_.lines.pop_back();
                for (SwitchCase& c : cases)
                    for (int32_t& v : c.values) v -= firstStep;
            }
        }
        return writeSwitch(b, x, cases, next, tests, stop, loop, indent);
    }

    // The record of block k's last statement before its jump, or -1.
    int32_t lastStatement(int k) {
        const BB* blk = block(k);
        for (int32_t i = blk->end() - 1; i >= blk->start; --i) {
            const Icode& r = *p_->icodes.at(i);
            if (r.invalid || (r.kind == LowLevel && isJump(r.opcode))) continue;
            return i;
        }
        return -1;
    }

    // Whether record i steps x by a constant: x++, x--, x = x + c, x = x - c.
    bool stepOf(int32_t i, const Expr* x, int32_t* step) {
        if (i < 0) return false;
        const Icode& r = *p_->icodes.at(i);
        if (r.invalid || r.kind != HighLevel || !r.stmt || r.stmt->prelude) return false;
        const Stmt& s = *r.stmt;
        if (s.kind == StmtKind::Step) {
            if (!sameExpr(s.target, x)) return false;
            *step = s.step;
            return true;
        }
        if (s.kind != StmtKind::Assign || !sameExpr(s.target, x)) return false;
        const Expr* v = s.value;
        if (!v || v->kind != EXPR_BINARY || (v->op != OP_PLUS && v->op != OP_MINUS) || !sameExpr(v->lhs, x) || !v->rhs ||
            v->rhs->kind != EXPR_IDENT || v->rhs->identClass != IDENT_CONSTANT || v->rhs->isFloatConst ||
            v->rhs->value == INT32_MIN)
            return false;
        *step = v->op == OP_PLUS ? v->rhs->value : -v->rhs->value;
        return true;
    }

    // Whether block k's last statement before its test steps x.
    bool trailingStep(int k, const Expr* x, int32_t* step) { return stepOf(lastStatement(k), x, step); }

    // Whether block k goes on a chain on x: reached from one block, nothing
    // but its test, or one step of x and its test.
    bool chainLink(int k, const Expr* x, int32_t* step) {
        *step = 0;
        if (bareTest(k)) return true;
        const BB* b = block(k);
        if (b->numInEdges != 1 || emitted_[static_cast<size_t>(k)] || b->nodeType != NODE_IF) return false;
        int32_t statements = 0;
        for (int32_t i = b->start; i < b->end(); ++i) {
            const Icode& r = *p_->icodes.at(i);
            if (r.invalid || (r.kind == LowLevel && isJump(r.opcode))) continue;
            if (++statements > 1 || !stepOf(i, x, step)) return false;
        }
        return statements == 1;
    }

    // A jump through a table: one case per entry, the index register as
    // the selector (the bound check before it leads to the default).
    int emitTable(int b, int stop, const Loop* loop, int indent) {
        const BB* blk = block(b);
        const Icode& j = *p_->icodes.at(blk->end());
        const Operand& m = j.dst.isMemory ? j.dst : j.src;
        if (!(j.flags & SwitchJump) || !j.caseTable || !m.index) return -2;
        std::vector<SwitchCase> cases;
        for (int32_t k = 0; k < j.caseCount; ++k) {
            int32_t at = j.caseTable[k];
            if (at < 0 || at >= p_->icodes.count || !p_->icodes.at(at)->inBB) return -2;
            int target = p_->icodes.at(at)->inBB->dfsLast;
            auto same = std::find_if(cases.begin(), cases.end(), [&](const SwitchCase& c) { return c.target == target; });
            if (same != cases.end()) same->values.push_back(k);
            else cases.push_back({{k}, target});
        }
        Expr* x = regIdentExpr(j.switchSelector ? j.switchSelector : m.index, p_);
        // index = value - base (sub r, k before the bound check): the switch
        // is on the value, with the values as case labels.
        int32_t base = 0;
        if (const Expr* v = valueBeforeBase(b, x, &base)) {
            x = copyExpr(v);
            for (SwitchCase& c : cases)
                for (int32_t& k : c.values) k += base;
        }
        return writeSwitch(b, x, cases, NONE, {}, stop, loop, indent);
    }

    // When the index register was set to (v + c) in the table's block or the
    // bound check's block before it (or set to v and stepped by dec or inc),
    // and nothing changes v until the jump: v, with -c in *base.
    const Expr* valueBeforeBase(int b, const Expr* index, int32_t* base) {
        if (index->kind != EXPR_IDENT || index->identClass != IDENT_REGISTER) return nullptr;
        std::vector<int32_t> records;  // from the jump backwards
        const BB* blk = block(b);
        for (int32_t i = blk->end() - 1; i >= blk->start; --i) records.push_back(i);
        if (blk->numInEdges == 1 && blk->inEdges && blk->inEdges[0]) {
            const BB* check = blk->inEdges[0];
            for (int32_t i = check->end(); i >= check->start; --i) records.push_back(i);
        }
        RegSet written = 0;
        bool memoryWritten = false;
        int32_t stepped = 0;  // dec and inc of the index between its setting and the jump
        for (int32_t i : records) {
            const Icode& r = *p_->icodes.at(i);
            if (!isLiveRecord(r)) continue;
            int32_t step = 0;
            if (stepOf(i, index, &step)) {
                stepped += step;
                continue;
            }
            if (assignedLocal(r) == index->identIndex) {
                const Expr* rhs = r.stmt->value;
                if (!rhs) return nullptr;
                const Expr* v = rhs;
                int32_t c = 0;
                if (rhs->kind == EXPR_BINARY) {
                    if (!rhs->lhs || !rhs->rhs || rhs->rhs->kind != EXPR_IDENT || rhs->rhs->identClass != IDENT_CONSTANT ||
                        rhs->rhs->isFloatConst || (rhs->op != OP_PLUS && rhs->op != OP_MINUS))
                        return nullptr;
                    v = rhs->lhs;
                    c = rhs->op == OP_PLUS ? rhs->rhs->value : -rhs->rhs->value;
                } else if (rhs->kind != EXPR_IDENT || !stepped) {
                    return nullptr;  // a plain copy with no step has no base to take off
                }
                *base = static_cast<int32_t>(0u - static_cast<uint32_t>(c) - static_cast<uint32_t>(stepped));
                // v read what this very record overwrote (eax = eax + 7): the
                // value is the index with the base taken off again.
                if (registersRead(v, p_) & statementWrites(r, p_)) {
                    if (stepped == 0 && c == 0) return nullptr;
                    return binaryExpr(copyExpr(index), constExpr(*base < 0 ? -*base : *base, 4),
                                      *base < 0 ? OP_MINUS : OP_PLUS);
                }
                // A local or argument read keeps its value while nothing stores.
                if ((registersRead(v, p_) & written) || containsCall(v) || (readsMemory(v) && memoryWritten)) return nullptr;
                return v;
            }
            written |= statementWrites(r, p_);
            memoryWritten = memoryWritten || statementWritesMemory(r);
            if (written & registersRead(index, p_)) return nullptr;
        }
        return nullptr;
    }

    int writeSwitch(int b, const Expr* x, const std::vector<SwitchCase>& cases, int defaultTarget,
                    const std::vector<int>& tests, int stop, const Loop* loop, int indent) {
        int follow = block(b)->ifFollow;
        if (follow != NONE && loop && (!inLoop(p_, follow, loop->head) || follow == loop->head)) follow = NONE;
        if (follow != NONE && (emitted_[static_cast<size_t>(follow)] || follow == stop)) follow = NONE;
        for (int t : tests) {
            emitted_[static_cast<size_t>(t)] = 1;
            // The first test's statements were written above: its label
            // stays where they begin.
            if (t != b || startLine_[static_cast<size_t>(t)] < 0)
                startLine_[static_cast<size_t>(t)] = static_cast<int>(out_.lines.size());
        }
        line(indent, "switch (" + exprText(x, ctx_) + ") {\n");
        int savedFollow = switchFollow_;
        if (follow != NONE) pendingStops_.push_back(follow);
        switchFollow_ = follow;
        ++switchDepth_;
        int innerStop = follow != NONE ? follow : stop;
        char buf[32];
        for (size_t k = 0; k < cases.size(); ++k) {
            // Cases sharing a body are one group of labels.
            bool sharesNext = k + 1 < cases.size() && cases[k + 1].target == cases[k].target;
            for (int32_t v : cases[k].values) {
                // Written as the comparison's constant is: large values in hexadecimal.
                uint32_t u = static_cast<uint32_t>(v);
                if (u < 1000 || (v < 0 && v > -0x10000)) std::snprintf(buf, sizeof buf, "case %d:\n", v);
                else std::snprintf(buf, sizeof buf, "case 0x%X:\n", u);
                line(indent, buf);
            }
            if (sharesNext) continue;
            branchInCase(cases[k].target, innerStop, loop, indent + 1);
        }
        if (defaultTarget != NONE) {
            line(indent, "default:\n");
            branchInCase(defaultTarget, innerStop, loop, indent + 1);
        }
        line(indent, "}\n");
        --switchDepth_;
        switchFollow_ = savedFollow;
        if (follow != NONE) pendingStops_.pop_back();
        if (follow == NONE) return NONE;
        return jumpTo(follow, stop, loop, indent) ? follow : NONE;
    }

    static bool inTests(const std::vector<int>& tests, int k) {
        return std::find(tests.begin(), tests.end(), k) != tests.end();
    }

    // A case body: what follows it falls to the switch's follow, so it ends with break.
    void branchInCase(int s, int stop, const Loop* loop, int indent) {
        if (s == stop || s == switchFollow_) {
            line(indent, "break;\n");
            return;
        }
        branch(s, stop, loop, indent);
        // After a jump the break could not be reached.
        if (!out_.lines.empty()) {
            const std::string& last = out_.lines.back();
            size_t at = last.find_first_not_of(' ');
            std::string t = at == std::string::npos ? std::string() : last.substr(at);
            if (t == "break;\n" || t == "continue;\n" || t.rfind("return", 0) == 0 || t.rfind("goto ", 0) == 0) return;
        }
        line(indent, "break;\n");
    }

    // A two-way block; returns where the walk goes on (its follow), or NONE.
    int emitIf(int b, int stop, const Loop* loop, int indent) {
        if (int next = emitSwitch(b, stop, loop, indent); next != -2) return next;
        BB* blk = block(b);
        int fall = blk->outEdges[0]->dfsLast;
        int taken = blk->outEdges[1]->dfsLast;
        int follow = blk->ifFollow;
        // The follow of an if inside a loop lies in the loop too.
        if (follow != NONE && loop && (!inLoop(p_, follow, loop->head) || follow == loop->head)) follow = NONE;
        if (follow != NONE && emitted_[static_cast<size_t>(follow)]) follow = NONE;
        if (follow == stop) follow = NONE;
        if (follow != NONE) pendingStops_.push_back(follow);
        int innerStop = follow != NONE ? follow : stop;
        if (taken == follow) {
            line(indent, "if " + condition(b, true) + " {\n");
            branch(fall, innerStop, loop, indent + 1);
            line(indent, "}\n");
        } else if (fall == follow) {
            line(indent, "if " + condition(b, false) + " {\n");
            branch(taken, innerStop, loop, indent + 1);
            line(indent, "}\n");
        } else {
            line(indent, "if " + condition(b, false) + " {\n");
            branch(taken, innerStop, loop, indent + 1);
            line(indent, "}\n");
            line(indent, "else {\n");
            branch(fall, innerStop, loop, indent + 1);
            line(indent, "}\n");
        }
        if (follow != NONE) pendingStops_.pop_back();
        if (follow == NONE) return NONE;
        return jumpTo(follow, stop, loop, indent) ? follow : NONE;
    }

    void branch(int s, int stop, const Loop* loop, int indent) {
        if (s == stop) return;
        if (!jumpTo(s, stop, loop, indent)) return;
        // Nesting this deep comes from hostile or generated code: the branch
        // is written later, at its label, instead of deeper still.
        if (depth_ >= MAX_NESTING) {
            writeGoto(s, indent);
            return;
        }
        ++depth_;
        emitFrom(s, stop, loop, indent);
        --depth_;
    }

    // A loop headed by h; returns its follow (NONE when it has none). Inside
    // it, break and continue are the loop's, whatever switch is around it.
    int emitLoop(int h, const Loop* outer, int indent) {
        int savedDepth = switchDepth_, savedFollow = switchFollow_;
        switchDepth_ = 0;
        switchFollow_ = NONE;
        int follow = emitLoopBody(h, outer, indent);
        switchDepth_ = savedDepth;
        switchFollow_ = savedFollow;
        return follow;
    }

    int emitLoopBody(int h, const Loop* outer, int indent) {
        BB* head = block(h);
        int follow = head->loopFollow;
        if (follow != NONE && emitted_[static_cast<size_t>(follow)]) follow = NONE;
        Loop loop{h, follow, head->latchNode, true, outer};
        if (follow != NONE) pendingStops_.push_back(follow);
        if (head->loopType == LOOP_WHILE && onlyTheTest(h) && follow != NONE) {
            // while (c) { body }: the header holds nothing but its test.
            int fall = head->outEdges[0]->dfsLast;
            bool stayOnTaken = fall == follow;
            int inside = stayOnTaken ? head->outEdges[1]->dfsLast : fall;
            emitted_[static_cast<size_t>(h)] = 1;
            startLine_[static_cast<size_t>(h)] = static_cast<int>(out_.lines.size());
            line(indent, "while " + condition(h, !stayOnTaken) + " {\n");
            branch(inside, NONE, &loop, indent + 1);
            dropTrailingContinue(indent + 1);
            line(indent, "}\n");
        } else if (follow != NONE && (head->loopType == LOOP_REPEAT || (head->latchNode == h && head->numOutEdges == 2))) {
            // do { body } while (c): the latch tests and jumps back.
            int latch = head->latchNode;
            BB* lb = block(latch);
            bool backOnTaken = lb->outEdges[1]->dfsLast == h;
            loop.continueReachesHead = false;
            line(indent, "do {\n");
            pendingStops_.push_back(latch);
            emitFrom(h, latch, &loop, indent + 1);
            pendingStops_.pop_back();
            if (!emitted_[static_cast<size_t>(latch)]) {
                emitted_[static_cast<size_t>(latch)] = 1;
                startLine_[static_cast<size_t>(latch)] = static_cast<int>(out_.lines.size());
                writeStatements(latch, indent + 1);
            }
            line(indent, "} while " + condition(latch, !backOnTaken) + ";\n");
        } else {
            line(indent, "for (;;) {\n");
            emitFrom(h, NONE, &loop, indent + 1);
            dropTrailingContinue(indent + 1);
            line(indent, "}\n");
        }
        if (follow != NONE) pendingStops_.pop_back();
        return follow;
    }

    // Whether a block holds no statement besides its conditional jump.
    bool onlyTheTest(int k) {
        const BB* b = block(k);
        for (int32_t i = b->start; i < b->end(); ++i) {
            const Icode& r = *p_->icodes.at(i);
            if (!r.invalid && (r.kind == HighLevel || r.kind == LowLevel) &&
                !(stmtIf(r, StmtKind::Push) || stmtIf(r, StmtKind::Pop)))
                return false;
        }
        return true;
    }

    // "Ln: ;" before the first line of every block a goto names.
    void placeLabels() {
        std::vector<std::pair<int, int>> at;  // line, label
        for (int t : gotoTargets_) {
            int l = startLine_[static_cast<size_t>(t)];
            if (l >= 0) at.push_back({l, labelOf(t)});
        }
        std::sort(at.begin(), at.end(), [](auto& a, auto& b) { return a.first > b.first; });
        for (auto [l, label] : at) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "L%d: ;\n", label);
            out_.lines.insert(out_.lines.begin() + l, buf);
            out_.lineAddresses.insert(out_.lineAddresses.begin() + l, std::vector<uint32_t>{});
            ++out_.labels;
        }
    }
};

}  // namespace

EmittedBody writeCode(Proc* proc, const PrintContext& ctx) { return Emitter(proc, ctx).run(); }
