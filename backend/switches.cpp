#include "backend/switches.h"

#include <algorithm>
#include <climits>
#include <set>
#include <vector>

#include "controlflow/cfg.h"
#include "dataflow/statement_sets.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/high_level.h"
#include "ir/statement.h"

namespace {

constexpr int NONE = BB_NONE;

// The smallest chain written as a switch.
constexpr size_t MIN_SWITCH_CASES = 2;

struct Arm {
    std::vector<int32_t> values;
    int target;
};

class SwitchFinder {
public:
    explicit SwitchFinder(Proc* p) : p_(p) {}

    int32_t run() {
        p_->switches.clear();
        for (int k = 0; k < p_->numBBs; ++k) {
            const BB* b = block(k);
            if (b->nodeType == NODE_CASE && b->numOutEdges > 0) table(k);
            else if (b->nodeType == NODE_IF && b->numOutEdges == 2) chain(k);
        }
        return p_->switches.count;
    }

private:
    Proc* p_;

    BB* block(int k) { return p_->dfsList[k]; }

    void record(int head, SwitchForm form, Expr* selector, const std::vector<Arm>& arms, int defaultTarget,
                const std::vector<int>& tests, int32_t foldedStep) {
        SwitchPlan plan{};
        plan.head = head;
        plan.form = form;
        plan.selector = selector;
        for (const Arm& a : arms) {
            SwitchArm arm{};
            for (int32_t v : a.values) arm.values.push(v);
            arm.target = a.target;
            plan.arms.push(arm);
        }
        plan.defaultTarget = defaultTarget;
        for (int t : tests) plan.tests.push(t);
        plan.follow = block(head)->ifFollow;
        plan.foldedStep = foldedStep;
        p_->switches.push(plan);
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

    static bool inTests(const std::vector<int>& tests, int k) {
        return std::find(tests.begin(), tests.end(), k) != tests.end();
    }

    // A chain of equality tests from b. Compilers step a register copy of
    // the value between the tests (dec eax; je A; dec eax; je B; sub eax, 3;
    // je C): the labels are the values the switch's variable held before
    // the first step, 1, 2 and 5 there.
    void chain(int b) {
        const Expr* x = nullptr;
        std::vector<Arm> cases;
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
        for (const Arm& c : cases) labelCount += c.values.size();
        if (labelCount < MIN_SWITCH_CASES || cases.size() < 2) return;
        // The steps are not written: the value must not be read after the chain.
        bool stepsHidden = x && x->kind == EXPR_IDENT && x->identClass == IDENT_REGISTER && x->identIndex >= 0 &&
                           x->identIndex < p_->locals.count;
        RegSet mask = stepsHidden ? regMask(p_->locals[x->identIndex].reg) : 0;
        auto readAfter = [&](int t) { return (block(t)->liveIn & mask) != 0; };
        for (size_t i = 0; i < stepAt.size() && i + 1 < tests.size(); ++i) {
            if (!stepAt[i]) continue;
            bool dead = stepsHidden && !readAfter(next);
            for (const Arm& c : cases) dead = dead && !readAfter(c.target);
            if (dead) continue;
            // Cut the chain before the first step that would be lost.
            next = tests[i + 1];
            cases.resize(i + 1);
            tests.resize(i + 1);
            break;
        }
        labelCount = 0;
        for (const Arm& c : cases) labelCount += c.values.size();
        if (labelCount < MIN_SWITCH_CASES || cases.size() < 2) return;
        // A step just before the first test (written with b's statements)
        // moves into the labels the same way, when nothing reads it later.
        int32_t firstStep = 0;
        int32_t folded = -1;
        if (stepsHidden && stepOf(lastStatement(b), x, &firstStep) && !readAfter(next) &&
            std::none_of(cases.begin(), cases.end(), [&](const Arm& c) { return readAfter(c.target); })) {
            folded = lastStatement(b);
            for (Arm& c : cases)
                for (int32_t& v : c.values) v -= firstStep;
        }
        record(b, SwitchForm::Chain, copyExpr(x), cases, next, tests, folded);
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

    // Whether block k goes on a chain on x: reached from one block (the
    // test before it, so no other path writes it first), nothing but its
    // test, or one step of x and its test.
    bool chainLink(int k, const Expr* x, int32_t* step) {
        *step = 0;
        const BB* b = block(k);
        if (b->numInEdges != 1) return false;
        if (holdsOnlyItsJump(p_, b)) return true;
        if (b->nodeType != NODE_IF) return false;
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
    void table(int b) {
        const BB* blk = block(b);
        const Icode& j = *p_->icodes.at(blk->end());
        const Operand& m = j.dst.isMemory ? j.dst : j.src;
        if (!(j.flags & SwitchJump) || !j.caseTable || !m.index) return;
        std::vector<Arm> cases;
        for (int32_t k = 0; k < j.caseCount; ++k) {
            int32_t at = j.caseTable[k];
            if (at < 0 || at >= p_->icodes.count || !p_->icodes.at(at)->inBB) return;
            int target = p_->icodes.at(at)->inBB->dfsLast;
            auto same = std::find_if(cases.begin(), cases.end(), [&](const Arm& c) { return c.target == target; });
            if (same != cases.end()) same->values.push_back(k);
            else cases.push_back({{k}, target});
        }
        Expr* x = regIdentExpr(j.switchSelector ? j.switchSelector : m.index, p_);
        // index = value - base (sub r, k before the bound check): the switch
        // is on the value, with the values as case labels.
        int32_t base = 0;
        if (const Expr* v = valueBeforeBase(b, x, &base)) {
            x = copyExpr(v);
            for (Arm& c : cases)
                for (int32_t& k : c.values) k += base;
        }
        record(b, SwitchForm::Table, x, cases, NONE, {}, -1);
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
};

}  // namespace

int32_t recoverSwitches(Proc* proc) { return SwitchFinder(proc).run(); }
