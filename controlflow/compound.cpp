#include "controlflow/compound.h"

#include "controlflow/cfg.h"
#include "frontend/proc.h"
#include "ir/expr.h"
#include "ir/icode.h"
#include "ir/statement.h"

namespace {

// The condition of a two-way block's jump, taken when it holds.
Expr* jumpCondition(Proc* p, const BB* b) {
    if (b->nodeType != NODE_IF || b->numOutEdges != 2) return nullptr;
    const Icode& j = *p->icodes.at(b->end());
    const Stmt* jump = stmtIf(j, StmtKind::Jcond);
    return j.invalid || !jump ? nullptr : jump->value;
}

// A block that is nothing but its test, reached from one block only.
bool isBareTest(Proc* p, const BB* t) { return t->numInEdges == 1 && jumpCondition(p, t) && holdsOnlyItsJump(p, t); }

// One merge at b, if its shape allows; true when the graph changed.
bool mergeAt(Proc* p, BB* b) {
    Expr* c1 = jumpCondition(p, b);
    if (!c1) return false;
    for (int side = 0; side < 2; ++side) {
        BB* t = b->outEdges[side];
        BB* other = b->outEdges[1 - side];
        if (t == b || t == other || t == p->bbList || !isBareTest(p, t)) continue;
        Expr* c2 = jumpCondition(p, t);
        BB* tFall = t->outEdges[0];
        BB* tTaken = t->outEdges[1];
        if (tFall == t || tTaken == t) continue;
        Expr* cond;
        BB* taken;
        BB* fall;
        bool tIsTaken = side == 1;  // b reaches t when c1 holds
        if (tIsTaken && tTaken == other) {
            cond = binaryExpr(c1, invertCondition(c2), OP_LOGAND);  // t's fall-through needs c1 and not c2
            taken = tFall;
            fall = other;
        } else if (tIsTaken && tFall == other) {
            cond = binaryExpr(c1, c2, OP_LOGAND);
            taken = tTaken;
            fall = other;
        } else if (!tIsTaken && tTaken == other) {
            cond = binaryExpr(c1, c2, OP_LOGOR);
            taken = other;
            fall = tFall;
        } else if (!tIsTaken && tFall == other) {
            cond = binaryExpr(c1, invertCondition(c2), OP_LOGOR);
            taken = other;
            fall = tTaken;
        } else {
            continue;
        }
        Icode& jump = *p->icodes.at(b->end());
        jump.stmt->value = cond;
        b->outEdges[0] = fall;
        b->outEdges[1] = taken;
        dropRecord(*p->icodes.at(t->end()), DROP_FOLDED, b->end());
        t->flags |= BB_DEAD;
        t->numInEdges = 0;
        t->numOutEdges = 0;
        return true;
    }
    return false;
}

}  // namespace

int32_t mergeCompoundConditions(Proc* proc) {
    if (!proc->dfsList || proc->numBBs == 0) return 0;
    // Later blocks first: a chain a && b && c folds from its end. One merge
    // at a time: in-edge counts change, and the graph is renumbered before
    // the pass list runs the pass again.
    for (int32_t k = proc->numBBs - 1; k >= 0; --k) {
        BB* b = proc->dfsList[k];
        if (b->isDead() || !mergeAt(proc, b)) continue;
        BB* prev = nullptr;
        for (BB* x = proc->bbList; x;) {
            BB* next = x->next;
            if (x->isDead()) {
                if (prev) prev->next = next;
                else proc->bbList = next;
            } else {
                prev = x;
            }
            x = next;
        }
        dfsNumber(proc);
        return 1;
    }
    return 0;
}
