#include "controlflow/tidy.h"

#include <vector>

#include "controlflow/cfg.h"
#include "controlflow/code_tree.h"
#include "dataflow/statement_sets.h"
#include "frontend/proc.h"
#include "ir/expr.h"
#include "ir/statement.h"

namespace {

using Nodes = std::vector<CodeNode*>;

Nodes kidsOf(const CodeNode* seq) { return Nodes(seq->kids.begin(), seq->kids.end()); }

void setKids(CodeNode* seq, const Nodes& kids) {
    seq->kids.clear();
    for (CodeNode* k : kids) seq->kids.push(k);
}

CodeNode* seqOf(const Nodes& kids) {
    CodeNode* s = newCodeNode(CodeKind::Seq);
    setKids(s, kids);
    return s;
}

bool isJumpNode(const CodeNode* n) {
    return n->kind == CodeKind::Goto || n->kind == CodeKind::Break || n->kind == CodeKind::Continue;
}

class Tidy {
public:
    explicit Tidy(Proc* p) : p_(p) {}

    int32_t run() {
        if (p_->code) visit(p_->code);
        return changes_;
    }

private:
    Proc* p_;
    int32_t changes_ = 0;

    // Children first: a rule sees its parts already tidied.
    void visit(CodeNode* n) {
        switch (n->kind) {
            case CodeKind::Seq:
                for (CodeNode* k : n->kids) visit(k);
                seqRules(n);
                break;
            case CodeKind::If:
                visit(n->body);
                if (n->orElse) visit(n->orElse);
                ifRules(n);
                break;
            case CodeKind::Loop:
                visit(n->body);
                loopRules(n);
                break;
            case CodeKind::Switch:
                for (CodeNode* c : n->kids) visit(c->body);
                break;
            default:
                break;
        }
    }

    bool empty(const CodeNode* n) const { return isEmptyCode(p_, n); }

    // The only node of a sequence that writes anything, or null.
    CodeNode* soleNode(CodeNode* n) const {
        if (n->kind != CodeKind::Seq) return n;
        CodeNode* found = nullptr;
        for (CodeNode* k : n->kids) {
            if (empty(k)) continue;
            if (found) return nullptr;
            found = k;
        }
        return found ? soleNode(found) : nullptr;
    }

    // The only node from kids[from] on that writes anything, or null.
    CodeNode* soleNodeFrom(const Nodes& kids, size_t from) const {
        CodeNode* found = nullptr;
        for (size_t j = from; j < kids.size(); ++j) {
            if (empty(kids[j])) continue;
            if (found) return nullptr;
            found = kids[j];
        }
        return found ? soleNode(found) : nullptr;
    }

    // The condition a test stands for, or null when it was not recovered.
    const Expr* testExpr(CodeTest t) const {
        if (t.block == BB_NONE) return nullptr;
        const Stmt* s = stmtIf(*p_->icodes.at(p_->dfsList[t.block]->end()), StmtKind::Jcond);
        if (!s || !s->value) return nullptr;
        return t.negate ? invertCondition(s->value) : s->value;
    }

    // The last record a Block node writes, or -1.
    int32_t lastWritten(const CodeNode* b) const {
        for (int32_t i = b->last; i >= b->first; --i)
            if (writesRecord(p_, b, i)) return i;
        return -1;
    }

    // Whether a continue of the loop whose body holds n is in it (not one
    // of a loop inside).
    static bool hasContinue(const CodeNode* n) {
        if (!n) return false;
        switch (n->kind) {
            case CodeKind::Continue:
                return true;
            case CodeKind::Seq:
            case CodeKind::Switch:
                for (const CodeNode* k : n->kids)
                    if (hasContinue(k)) return true;
                return false;
            case CodeKind::If:
                return hasContinue(n->body) || hasContinue(n->orElse);
            case CodeKind::Case:
                return hasContinue(n->body);
            default:
                return false;
        }
    }

    // --- ifs -------------------------------------------------------------

    void ifRules(CodeNode* n) {
        // An empty else says nothing; an empty then-branch is the else's
        // branch under the opposite condition.
        if (n->orElse && empty(n->orElse)) {
            n->orElse = nullptr;
            n->elseIf = 0;
            ++changes_;
        }
        if (n->orElse && empty(n->body)) {
            n->test.negate ^= 1;
            n->body = n->orElse;
            n->orElse = nullptr;
            n->elseIf = 0;
            ++changes_;
        }
        // else { if ... }: an else-if, down a chain.
        if (n->orElse && !n->elseIf) {
            CodeNode* inner = soleNode(n->orElse);
            if (inner && inner->kind == CodeKind::If && !inner->labels.count) {
                n->orElse = inner;
                n->elseIf = 1;
                ++changes_;
            }
        }
    }

    // --- sequences -------------------------------------------------------

    void seqRules(CodeNode* seq) {
        Nodes kids = kidsOf(seq);
        bool changed = false;
        for (size_t i = 0; i < kids.size(); ++i) {
            CodeNode* k = kids[i];
            if (k->kind == CodeKind::If && k->orElse && !k->elseIf) {
                // if (c) { ...jump } else { X }: X follows the if.
                if (!fallsThrough(p_, k->body)) {
                    Nodes rest = kidsOf(k->orElse->kind == CodeKind::Seq ? k->orElse : seqOf({k->orElse}));
                    k->orElse = nullptr;
                    kids.insert(kids.begin() + static_cast<long>(i) + 1, rest.begin(), rest.end());
                    changed = true;
                    continue;
                }
                // if (c) { X } else { break; }: if (!c) { break; } X.
                CodeNode* jump = soleNode(k->orElse);
                if (jump && isJumpNode(jump) && !jump->labels.count) {
                    Nodes rest = kidsOf(k->body->kind == CodeKind::Seq ? k->body : seqOf({k->body}));
                    k->test.negate ^= 1;
                    k->body = seqOf({jump});
                    k->orElse = nullptr;
                    kids.insert(kids.begin() + static_cast<long>(i) + 1, rest.begin(), rest.end());
                    changed = true;
                    continue;
                }
            }
            // if (c) { ...jump } J, where J is a last jump: if (!c) { J } ...
            if (k->kind == CodeKind::If && !k->orElse && !k->labels.count && !fallsThrough(p_, k->body)) {
                CodeNode* jump = soleNodeFrom(kids, i + 1);
                const CodeNode* own = soleNode(k->body);
                if (jump && isJumpNode(jump) && !jump->labels.count && !(own && isJumpNode(own))) {
                    Nodes inner = kidsOf(k->body->kind == CodeKind::Seq ? k->body : seqOf({k->body}));
                    k->test.negate ^= 1;
                    k->body = seqOf({jump});
                    kids.erase(kids.begin() + static_cast<long>(i) + 1, kids.end());
                    kids.insert(kids.end(), inner.begin(), inner.end());
                    changed = true;
                    continue;
                }
            }
            // if (c) { } with nothing to do either way: a test that calls
            // nothing can go; one that calls stays, for the call.
            if (k->kind == CodeKind::If && !k->orElse && !k->labels.count && empty(k->body)) {
                const Expr* test = testExpr(k->test);
                if (test && !containsCall(test)) {
                    kids.erase(kids.begin() + static_cast<long>(i));
                    --i;
                    changed = true;
                    continue;
                }
                // if (f () == 0) { }: f ();
                const Expr* call = test ? onlyCall(test) : nullptr;
                if (call) {
                    CodeNode* eval = newCodeNode(CodeKind::Eval);
                    eval->test = k->test;
                    eval->call = call;
                    kids[i] = eval;
                    changed = true;
                    continue;
                }
            }
            if (k->kind == CodeKind::If && guardedDoWhile(k)) {
                kids[i] = soleNode(k->body);
                kids[i]->form = LoopForm::While;
                changed = true;
                k = kids[i];
            }
            if (k->kind == CodeKind::Loop && countedLoop(kids, i)) changed = true;
        }
        if (!changed) return;
        setKids(seq, kids);
        ++changes_;
    }

    // if (c) { do { ... } while (c); }: the if tests what the loop tests
    // at its end, so the loop is a while.
    bool guardedDoWhile(const CodeNode* n) const {
        if (n->orElse || n->labels.count) return false;
        const CodeNode* loop = soleNode(n->body);
        if (!loop || loop->kind != CodeKind::Loop || loop->form != LoopForm::DoWhile || loop->labels.count) return false;
        const Expr* guard = testExpr(n->test);
        const Expr* test = testExpr(loop->test);
        return guard && test && sameComputation(guard, test);
    }

    // v = init; while (test of v) { ...; step of v; }: a for. A do-while
    // whose test holds for the init is one as well.
    bool countedLoop(Nodes& kids, size_t at) {
        CodeNode* loop = kids[at];
        if (loop->labels.count || (loop->form != LoopForm::While && loop->form != LoopForm::DoWhile)) return false;
        // Just before it: a block whose last statement sets the variable.
        CodeNode* before = nullptr;
        for (size_t j = at; j-- > 0;) {
            if (empty(kids[j])) continue;
            before = kids[j];
            break;
        }
        if (!before || before->kind != CodeKind::Block) return false;
        int32_t init = lastWritten(before);
        const Stmt* set = init >= 0 ? stmtIf(*p_->icodes.at(init), StmtKind::Assign) : nullptr;
        if (!set || set->prelude || !isVariable(set->target)) return false;
        const Expr* v = set->target;
        const Expr* test = testExpr(loop->test);
        if (!test || !mentions(test, v)) return false;
        // At the end of the body: the step, in a block no goto enters.
        CodeNode* body = loop->body;
        CodeNode* last = nullptr;
        for (int32_t j = body->kids.count - 1; j >= 0; --j) {
            if (empty(body->kids[j])) continue;
            last = body->kids[j];
            break;
        }
        if (!last || last->kind != CodeKind::Block || last->labels.count) return false;
        int32_t step = lastWritten(last);
        if (step < 0 || (!isStepOf(*p_->icodes.at(step), v) && !stepThroughCopy(body, last, step, v))) return false;
        // A continue of a while skips the step; in a for it would not.
        if (hasContinue(body)) return false;
        if (loop->form == LoopForm::DoWhile && (exprSize(v, p_) != 4 || !holdsAtFirst(test, v, set->value))) return false;
        // A block written twice (a shared tail copied) keeps its statements in its other copy.
        before->last = init - 1;
        last->last = step - 1;
        loop->form = LoopForm::For;
        loop->init = init;
        loop->step = step;
        return true;
    }

    // Whether record r writes variable v: a register (any part of it), or
    // a frame variable or global assigned or stepped as itself (a call may
    // write a global too).
    bool writesVariable(const Icode& r, const Expr* v) const {
        if (!isLiveRecord(r)) return false;
        if (v->identClass == IDENT_REGISTER) return (statementWrites(r, p_) & registersRead(v, p_)) != 0;
        if (r.kind != HighLevel || !r.stmt) return true;
        for (const Stmt* s = r.stmt; s; s = s->prelude) {
            if ((s->kind == StmtKind::Assign || s->kind == StmtKind::Step || s->kind == StmtKind::Pop) && sameExpr(s->target, v))
                return true;
            if (v->identClass == IDENT_MEMORY && (s->kind == StmtKind::Call || containsCall(s->value))) return true;
        }
        return false;
    }

    // r = v; ...; r++; v = r (debug code steps a counter in the register
    // it read it into, and reads the register meanwhile): the loop's step
    // is v++, when its body is this one block, r holds v from its load to
    // its step, and nothing reads r after the block. The step of r goes.
    bool stepThroughCopy(const CodeNode* body, CodeNode* last, int32_t step, const Expr* v) {
        const Stmt* copy = stmtIf(*p_->icodes.at(step), StmtKind::Assign);
        const Expr* r = copy && !copy->prelude && sameExpr(copy->target, v) ? copy->value : nullptr;
        if (!r || r->kind != EXPR_IDENT || r->identClass != IDENT_REGISTER || v->identClass == IDENT_REGISTER) return false;
        int32_t blocks = 0;
        for (const CodeNode* k : body->kids)
            if (!empty(k)) ++blocks;
        if (blocks != 1) return false;
        int32_t inc = -1;
        for (int32_t i = step - 1; i >= last->first && inc < 0; --i)
            if (writesRecord(p_, last, i)) inc = i;
        if (inc < 0 || !isStepOf(*p_->icodes.at(inc), r)) return false;
        const Stmt* bump = p_->icodes.at(inc)->stmt;
        int32_t by = 0;
        if (bump->kind == StmtKind::Step) {
            by = bump->step;
        } else if (bump->value->op == OP_PLUS && bump->value->rhs && bump->value->rhs->kind == EXPR_IDENT &&
                   bump->value->rhs->identClass == IDENT_CONSTANT && !bump->value->rhs->isFloatConst) {
            by = bump->value->rhs->value;
        }
        if (by == 0) return false;
        int32_t load = -1;
        for (int32_t i = last->first; i < inc && load < 0; ++i)
            if (writesVariable(*p_->icodes.at(i), r)) load = i;
        const Stmt* loaded = load >= 0 ? stmtIf(*p_->icodes.at(load), StmtKind::Assign) : nullptr;
        if (!loaded || loaded->prelude || !sameExpr(loaded->target, r) || !sameExpr(loaded->value, v)) return false;
        for (int32_t i = load + 1; i < inc; ++i)
            if (writesVariable(*p_->icodes.at(i), r) || writesVariable(*p_->icodes.at(i), v)) return false;
        const BB* b = p_->icodes.at(step)->inBB;
        if (!b || (b->liveOut & registersRead(r, p_))) return false;
        setStatement(*p_->icodes.at(step), makeStep(copyExpr(v), by));
        dropRecord(*p_->icodes.at(inc), DROP_DEAD);
        return true;
    }

    // The one call a condition makes, when it makes one and nothing decides
    // whether it is made (no && or ||, no ?:); null otherwise.
    static const Expr* onlyCall(const Expr* e) {
        const Expr* found = nullptr;
        int calls = 0;
        std::vector<const Expr*> work{e};
        while (!work.empty()) {
            const Expr* x = work.back();
            work.pop_back();
            if (!x) continue;
            if (x->kind == EXPR_SELECT || (x->kind == EXPR_BINARY && (x->op == OP_LOGAND || x->op == OP_LOGOR))) return nullptr;
            if (x->kind == EXPR_IDENT) {
                if (x->identClass != IDENT_CALL) continue;
                if (!x->call || containsCallIn(x)) return nullptr;
                found = x;
                ++calls;
                continue;
            }
            work.push_back(x->lhs);
            work.push_back(x->rhs);
            work.push_back(x->operand);
        }
        return calls == 1 ? found : nullptr;
    }

    // Whether a call's object or arguments call too.
    static bool containsCallIn(const Expr* call) {
        bool calls = false;
        forEachCallOperand(*call->call, [&](Expr** o) { calls = calls || (*o != call->call->target && containsCall(*o)); });
        return calls;
    }

    static bool isVariable(const Expr* e) {
        return e && e->kind == EXPR_IDENT &&
               (e->identClass == IDENT_REGISTER || e->identClass == IDENT_STACK || e->identClass == IDENT_ARGUMENT ||
                e->identClass == IDENT_MEMORY);
    }

    static bool mentions(const Expr* e, const Expr* v) {
        if (!e) return false;
        if (sameExpr(e, v)) return true;
        if (e->kind == EXPR_IDENT) {
            if (e->identClass != IDENT_CALL || !e->call) return false;
            bool found = false;
            forEachCallOperand(*e->call, [&](Expr** o) { found = found || mentions(*o, v); });
            return found;
        }
        return mentions(e->lhs, v) || mentions(e->rhs, v) || mentions(e->operand, v);
    }

    // v++, v--, or v = v op x.
    static bool isStepOf(const Icode& r, const Expr* v) {
        const Stmt* s = r.stmt;
        if (r.kind != HighLevel || !s || s->prelude || !sameExpr(s->target, v)) return false;
        if (s->kind == StmtKind::Step) return true;
        return s->kind == StmtKind::Assign && s->value && s->value->kind == EXPR_BINARY && s->value->op >= OP_PLUS &&
               s->value->op <= OP_SHL_OP && sameExpr(s->value->lhs, v) && !mentions(s->value->rhs, v);
    }

    // Whether test (v relop constant) holds when v is the constant `value`.
    static bool holdsAtFirst(const Expr* test, const Expr* v, const Expr* value) {
        if (!value || value->kind != EXPR_IDENT || value->identClass != IDENT_CONSTANT || value->isFloatConst) return false;
        if (test->kind != EXPR_BINARY || !sameExpr(test->lhs, v) || !test->rhs || test->rhs->kind != EXPR_IDENT ||
            test->rhs->identClass != IDENT_CONSTANT || test->rhs->isFloatConst)
            return false;
        int64_t a = value->value, b = test->rhs->value;
        switch (test->op) {
            case OP_LE: return a <= b;
            case OP_LT: return a < b;
            case OP_EQ: return a == b;
            case OP_NE: return a != b;
            case OP_GT: return a > b;
            case OP_GE: return a >= b;
            default: return false;
        }
    }

    // --- loops -----------------------------------------------------------

    void loopRules(CodeNode* loop) {
        if (loop->form != LoopForm::DoWhile && dropTailContinues(loop->body)) ++changes_;
        if (loop->form != LoopForm::DoWhile && continueAsIf(loop->body)) ++changes_;
        if (loop->form != LoopForm::Endless) return;
        Nodes kids = kidsOf(loop->body);
        // for (;;) { if (c) break; ... }: while (!c) { ... }. Labels of the
        // empty blocks before the test go before the while, which tests first too.
        size_t first = 0;
        while (first < kids.size() && kids[first]->kind == CodeKind::Block && writesNothing(p_, kids[first])) ++first;
        if (first < kids.size() && leavesOnBreak(kids[first])) {
            for (size_t j = 0; j < first; ++j)
                for (int32_t l : kids[j]->labels) loop->labels.push(l);
            loop->form = LoopForm::While;
            loop->test = kids[first]->test;
            loop->test.negate ^= 1;
            kids.erase(kids.begin(), kids.begin() + static_cast<long>(first) + 1);
            setKids(loop->body, kids);
            ++changes_;
            return;
        }
        // for (;;) { ...; if (c) break; }: do { ... } while (!c), when no
        // continue means the head.
        size_t last = kids.size();
        while (last > 0 && empty(kids[last - 1])) --last;
        if (last > 0 && leavesOnBreak(kids[last - 1]) && !hasContinue(loop->body)) {
            loop->form = LoopForm::DoWhile;
            loop->test = kids[last - 1]->test;
            loop->test.negate ^= 1;
            kids.erase(kids.begin() + static_cast<long>(last) - 1, kids.end());
            setKids(loop->body, kids);
            ++changes_;
        }
    }

    // { ...; if (c) continue; rest } at the top of a loop's body:
    // { ...; if (!c) { rest } }.
    bool continueAsIf(CodeNode* body) {
        Nodes kids = kidsOf(body);
        for (size_t i = kids.size(); i-- > 0;) {
            CodeNode* k = kids[i];
            if (k->kind != CodeKind::If || k->orElse || k->labels.count) continue;
            const CodeNode* c = soleNode(k->body);
            if (!c || c->kind != CodeKind::Continue || c->labels.count) continue;
            Nodes rest(kids.begin() + static_cast<long>(i) + 1, kids.end());
            bool nothing = true;
            for (const CodeNode* r : rest) nothing = nothing && empty(r);
            if (nothing) continue;
            k->test.negate ^= 1;
            k->body = seqOf(rest);
            kids.erase(kids.begin() + static_cast<long>(i) + 1, kids.end());
            setKids(body, kids);
            return true;
        }
        return false;
    }

    // if (c) { break; } with nothing else.
    bool leavesOnBreak(const CodeNode* n) const {
        if (n->kind != CodeKind::If || n->orElse || n->labels.count || !testExpr(n->test)) return false;
        const CodeNode* b = soleNode(n->body);
        return b && b->kind == CodeKind::Break && !b->labels.count;
    }

    // A continue where the body ends anyway says nothing.
    bool dropTailContinues(CodeNode* n) {
        if (n->kind == CodeKind::If) {
            bool a = dropTailContinues(n->body);
            bool b = n->orElse && dropTailContinues(n->orElse);
            return a || b;
        }
        if (n->kind != CodeKind::Seq) return false;
        for (int32_t j = n->kids.count - 1; j >= 0; --j) {
            CodeNode* k = n->kids[j];
            if (empty(k)) continue;
            if (k->kind == CodeKind::Continue && !k->labels.count) {
                Nodes kids = kidsOf(n);
                kids.erase(kids.begin() + j);
                setKids(n, kids);
                return true;
            }
            return dropTailContinues(k);
        }
        return false;
    }
};

}  // namespace

int32_t tidyCode(Proc* proc) { return Tidy(proc).run(); }

namespace {

// The only node under n that writes anything (through sequences), or null.
CodeNode* onlyNode(const Proc* p, CodeNode* n) {
    while (n && n->kind == CodeKind::Seq) {
        CodeNode* found = nullptr;
        for (CodeNode* k : n->kids) {
            if (isEmptyCode(p, k)) continue;
            if (found) return nullptr;
            found = k;
        }
        n = found;
    }
    return n;
}

// The one jump an if does and nothing else (goto, break or continue), or null.
const CodeNode* soleJump(const Proc* p, CodeNode* n) {
    if (n->kind != CodeKind::If || n->orElse) return nullptr;
    const CodeNode* j = onlyNode(p, n->body);
    bool jump = j && (j->kind == CodeKind::Goto || j->kind == CodeKind::Break || j->kind == CodeKind::Continue);
    return jump && !j->labels.count ? j : nullptr;
}

// if (a) goto L; if (b) goto L; is one test a || b that the compiler split
// where the second test's block also computes something (a call the
// propagation folds in later), so the graph could not merge them. Only
// when nothing reaches the second if but the first one's fall-through (it
// has no label) and nothing runs between them.
int32_t joinAlternatives(const Proc* p, CodeNode* seq) {
    if (seq->kind != CodeKind::Seq) return 0;
    Nodes kids = kidsOf(seq);
    int32_t joined = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
        CodeNode* first = kids[i];
        const CodeNode* jump = soleJump(p, first);
        if (!jump || (first->alsoTests.count && !first->anyOf)) continue;
        size_t j = i + 1;
        while (j < kids.size() && isEmptyCode(p, kids[j])) ++j;
        if (j == kids.size()) continue;
        CodeNode* second = kids[j];
        const CodeNode* again = soleJump(p, second);
        if (!again || second->labels.count || second->alsoTests.count || again->kind != jump->kind ||
            (jump->kind == CodeKind::Goto && again->block != jump->block))
            continue;
        first->anyOf = 1;
        first->alsoTests.push(second->test);
        kids.erase(kids.begin() + static_cast<long>(i) + 1, kids.begin() + static_cast<long>(j) + 1);
        --i;  // the joined if may take the next one too
        ++joined;
    }
    if (joined) setKids(seq, kids);
    return joined;
}

// The ifs are joined once every other rule is done: those rules invert or
// move a single test and never meet a joined one.
int32_t joinIn(const Proc* p, CodeNode* n) {
    if (!n) return 0;
    int32_t joined = 0;
    for (CodeNode* k : n->kids) joined += joinIn(p, k);
    joined += joinIn(p, n->body) + joinIn(p, n->orElse);
    joined += joinAlternatives(p, n);
    if (n->kind != CodeKind::If || n->orElse || n->anyOf) return joined;
    for (CodeNode* inner = onlyNode(p, n->body);
         inner && inner != n && inner->kind == CodeKind::If && !inner->orElse && !inner->labels.count && !inner->anyOf;
         inner = onlyNode(p, n->body)) {
        n->alsoTests.push(inner->test);
        for (CodeTest t : inner->alsoTests) n->alsoTests.push(t);
        n->body = inner->body;
        ++joined;
    }
    return joined;
}

}  // namespace

int32_t joinConditions(Proc* proc) { return proc->code ? joinIn(proc, proc->code) : 0; }
