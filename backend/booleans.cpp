/*
 * Strips redundant zero masks, integer casts and comparisons with zero from expressions that
 * already give a truth value. simplifyBooleans walks the high-level statements and their preludes
 * and hands each slot that is not a written one to simplifyBooleanTree. That recursion simplifies
 * children first, then applies rewriteRoot until it returns the same node. A truth flag travels
 * down with the recursion and tells whether the value or only its being nonzero matters.
 */
#include "backend/booleans.h"

#include <cstring>

#include "frontend/proc.h"
#include "ir/expr.h"
#include "ir/statement.h"

namespace {

bool isConstant(const Expr* e, int32_t value) {
    return e && e->kind == EXPR_IDENT && e->identClass == IDENT_CONSTANT && !e->isFloatConst && e->value == value;
}

// A value of 0 or 1: a comparison, a logical and, or or not.
bool isTruthValue(const Expr* e) {
    if (!e) return false;
    if (e->kind == EXPR_NOT) return true;
    // The range test relies on the comparison operators standing together in the enum, from OP_LE
    // to OP_GE.
    return e->kind == EXPR_BINARY && e->lhs && ((e->op >= OP_LE && e->op <= OP_GE) || e->op == OP_LOGAND || e->op == OP_LOGOR);
}

bool isIntegerType(int32_t t) {
    return (t >= TYPE_BOOL && t <= TYPE_LONG && t != TYPE_CONST && t != TYPE_VOID) || t == TYPE_INT64 ||
           (t >= TYPE_UCHAR && t <= TYPE_ULONG) || t == TYPE_UINT64 || (t >= TYPE_BYTE && t <= TYPE_DWORD);
}

// Whether evaluating the tree may do something besides giving a value.
bool hasEffects(const Expr* e) {
    if (!e) return false;
    if (e->kind >= EXPR_POST_INC && e->kind <= EXPR_PRE_DEC) return true;
    // A call is an identifier node, so it has to be caught here, before the walk over the
    // children.
    if (e->kind == EXPR_IDENT) return e->identClass == IDENT_CALL;
    return hasEffects(e->lhs) || hasEffects(e->rhs) || hasEffects(e->operand);
}

// A value declared a truth value: what a function declared BOOL returns, a
// bool variable.
bool isDeclaredTruth(const Expr* e, const Proc* proc) {
    if (!e || e->kind != EXPR_IDENT) return false;
    if (e->identClass == IDENT_CALL)
        return e->call && e->call->callee && (e->call->callee->flags & PROC_LIBRARY) && !e->call->callee->retIsPointer &&
               std::strcmp(e->call->callee->retTypeName, "BOOL") == 0;
    if (e->identClass == IDENT_REGISTER || e->identClass == IDENT_STACK)
        return e->identIndex >= 0 && e->identIndex < proc->locals.count && proc->locals[e->identIndex].type == TYPE_BOOL;
    return false;
}

// One rule application at the root of e, or e itself. In a test (truth)
// only whether the value is zero counts.
Expr* rewriteRoot(Expr* e, const Proc* proc, bool truth) {
    if (e->kind == EXPR_BINARY && e->rhs && isConstant(e->rhs, 0) && isDeclaredTruth(e->lhs, proc)) {
        if (e->op == OP_EQ) return unaryExpr(EXPR_NOT, e->lhs);  // !IsWindow (h), not IsWindow (h) == 0
        // A BOOL may hold any nonzero number: with 5, x != 0 gives 1 but x gives 5, so the
        // comparison goes only where the value is tested.
        if (e->op == OP_NE && truth) return e->lhs;
    }
    if (e->kind == EXPR_CAST && !e->castName && isIntegerType(e->derefType) && isTruthValue(e->operand))
        return e->operand;
    if (e->kind != EXPR_BINARY || !e->lhs || !e->rhs) return e;
    switch (e->op) {
        case OP_BITAND:
            // The other operand vanishes with the mask, so it must be free of calls and steps; the
            // | rules below keep it and need no such check.
            if (isConstant(e->lhs, 0) && !hasEffects(e->rhs)) return e->lhs;
            if (isConstant(e->rhs, 0) && !hasEffects(e->lhs)) return e->rhs;
            return e;
        case OP_BITOR:
            if (isConstant(e->lhs, 0)) return e->rhs;
            if (isConstant(e->rhs, 0)) return e->lhs;
            return e;
        case OP_NE:
            return isConstant(e->rhs, 0) && isTruthValue(e->lhs) ? e->lhs : e;
        case OP_EQ:
            return isConstant(e->rhs, 0) && isTruthValue(e->lhs) ? invertCondition(e->lhs) : e;
        default:
            return e;
    }
}

}  // namespace

Expr* simplifyBooleanTree(Expr* e, const Proc* proc, bool truth, int32_t& changes) {
    if (!e) return e;
    if (e->kind == EXPR_IDENT) {
        // Arguments are passed as values, so they are not tests even when the call itself is one.
        // The results go back into the call's own slots, and the node stays the same.
        if (e->identClass == IDENT_CALL && e->call)
            forEachCallOperand(*e->call, [&](Expr** o) { *o = simplifyBooleanTree(*o, proc, false, changes); });
        return e;
    }
    // The operands of &&, || and ! are tests too.
    bool tests = e->kind == EXPR_NOT || (e->kind == EXPR_BINARY && (e->op == OP_LOGAND || e->op == OP_LOGOR));
    Expr* lhs = simplifyBooleanTree(e->lhs, proc, tests, changes);
    Expr* rhs = simplifyBooleanTree(e->rhs, proc, tests, changes);
    Expr* operand = simplifyBooleanTree(e->operand, proc, tests, changes);
    e = withChildren(e, lhs, rhs, operand);
    // A rewrite can expose another at the root. In a test, 0 | (IsWindow (h) != 0) keeps its != 0
    // while visited as an operand of |; dropping the 0 brings it to the root, where truth holds,
    // and the second round leaves IsWindow (h), two changes in all.
    for (Expr* next = rewriteRoot(e, proc, truth); next != e; next = rewriteRoot(e, proc, truth)) {
        e = next;
        ++changes;
    }
    return e;
}

int32_t simplifyBooleans(Proc* proc) {
    int32_t changes = 0;
    for (int32_t i = 0; i < proc->icodes.count; ++i) {
        Icode& r = *proc->icodes.at(i);
        if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
        for (Stmt* s = r.stmt; s; s = s->prelude) {
            bool test = s->kind == StmtKind::Jcond;
            forEachSlot(*s, [&](Expr** slot, SlotRole role) {
                // Only the condition of a Jcond is a test; its other slots are values.
                if (role != SlotRole::Written) *slot = simplifyBooleanTree(*slot, proc, test && slot == &s->value, changes);
            });
        }
    }
    return changes;
}
