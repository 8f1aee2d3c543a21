/*
 * Builds the statements and call sites that lifted records carry, and checks a finished statement
 * against its kind. The makers start from zeroed arena memory and set just the fields their kind
 * uses, so null means "not used", and the check relies on that. They accept what they are given
 * without testing it; a missing target or value shows up when stmtMisfit is called. Expressions
 * and call sites are held by pointer, so a later change to one is seen through each statement that
 * shares it.
 */
#include "ir/statement.h"

#include <cstring>
#include <iterator>

#include "frontend/proc.h"
#include "pipeline/arena.h"

namespace {

Stmt* newStmt(StmtKind kind) {
    auto* s = static_cast<Stmt*>(arenaAllocZeroed(sizeof(Stmt), alignof(Stmt)));
    s->kind = kind;
    return s;
}

// A statement of the kind with the two expression fields set.
Stmt* stmtOf(StmtKind kind, Expr* target, Expr* value) {
    Stmt* s = newStmt(kind);
    s->target = target;
    s->value = value;
    return s;
}

}  // namespace

Stmt* makeAssign(Expr* target, Expr* value) { return stmtOf(StmtKind::Assign, target, value); }
Stmt* makeJcond(Expr* cond) { return stmtOf(StmtKind::Jcond, nullptr, cond); }
Stmt* makeReturn(Expr* value) { return stmtOf(StmtKind::Return, nullptr, value); }
Stmt* makePush(Expr* value) { return stmtOf(StmtKind::Push, nullptr, value); }
Stmt* makePop(Expr* target) { return stmtOf(StmtKind::Pop, target, nullptr); }

// The site is not copied: arguments given to it later through setCallArgs still reach this
// statement.
Stmt* makeCall(CallSite* call) {
    Stmt* s = newStmt(StmtKind::Call);
    s->call = call;
    return s;
}

// Just the sign of step survives: -4 is stored as -1, while 0 and 4 are both stored as 1.
Stmt* makeStep(Expr* target, int32_t step) {
    Stmt* s = stmtOf(StmtKind::Step, target, nullptr);
    s->step = static_cast<int8_t>(step < 0 ? -1 : 1);
    return s;
}

// Null text becomes an empty string rather than a null field, so the statement still passes
// stmtMisfit, which wants a comment to have text.
Stmt* makeComment(const char* text) {
    Stmt* s = newStmt(StmtKind::Comment);
    size_t n = text ? std::strlen(text) : 0;
    auto* copy = static_cast<char*>(arenaAlloc(static_cast<uint32_t>(n) + 1));
    if (n) std::memcpy(copy, text, n);
    copy[n] = '\0';
    s->text = copy;
    return s;
}

// With a null callee the caller has to fill in target afterwards, or stmtMisfit rejects the call.
CallSite* newCallSite(Proc* callee, int32_t argBytes) {
    auto* c = static_cast<CallSite*>(arenaAllocZeroed(sizeof(CallSite), alignof(CallSite)));
    c->callee = callee;
    c->argBytes = argBytes;
    return c;
}

CallSite* wholeCallOf(const Stmt& s) {
    if (s.kind == StmtKind::Call) return s.call;
    // The call must be the entire value: for eax = f () + 1 the top node is no call identifier,
    // and the result is null.
    if (s.kind == StmtKind::Assign && s.value && s.value->kind == EXPR_IDENT && s.value->identClass == IDENT_CALL)
        return s.value->call;
    return nullptr;
}

// Copies the pointers, not the expressions behind them. The site is updated last, so args may
// point into its present list. argBytes keeps its value even when the count changes.
void setCallArgs(CallSite& call, Expr* const* args, int32_t count) {
    if (count <= 0) {
        call.args = nullptr;
        call.count = 0;
        return;
    }
    auto** copy = static_cast<Expr**>(arenaAllocZeroed(static_cast<uint32_t>(sizeof(Expr*) * count), alignof(Expr*)));
    for (int32_t k = 0; k < count; ++k) copy[k] = args[k];
    call.args = copy;
    call.count = count;
}

const char* stmtKindName(StmtKind kind) {
    switch (kind) {
        case StmtKind::Assign: return "assign";
        case StmtKind::Call: return "call";
        case StmtKind::Jcond: return "jcond";
        case StmtKind::Return: return "return";
        case StmtKind::Push: return "push";
        case StmtKind::Pop: return "pop";
        case StmtKind::Step: return "step";
        case StmtKind::Comment: return "comment";
    }
    return "?";
}

namespace {
constexpr int32_t MAX_PRELUDES = 4;
}  // namespace

// The checks run in a fixed order and the first failure is returned, so a statement with several
// misfits reports one.
const char* stmtMisfit(const Stmt& s) {
    bool hasTarget = s.target, hasValue = s.value, hasCall = s.call, hasText = s.text;
    switch (s.kind) {
        case StmtKind::Assign:
            if (!hasTarget || !hasValue) return "an assignment without its target or value";
            if (hasCall || hasText) return "an assignment with a call or text";
            break;
        case StmtKind::Call:
            if (!hasCall) return "a call without its call site";
            if (hasTarget || hasValue || hasText) return "a call with a target, value or text";
            // Has to precede the loop below, which indexes args up to count.
            if (s.call->count < 0 || (s.call->count > 0 && !s.call->args)) return "a call whose argument list is malformed";
            for (int32_t i = 0; i < s.call->count; ++i)
                if (!s.call->args[i]) return "a call with a missing argument";
            if (!s.call->callee && !s.call->target) return "a call with neither a callee nor a called value";
            // Bit k of registerParams stands for regArgs[k]: a mask of 2 demands regArgs[1] and
            // says nothing of regArgs[0]. An indirect call has no callee to ask and skips this.
            for (size_t k = 0; k < std::size(s.call->regArgs); ++k)
                if (s.call->callee && (s.call->callee->registerParams & (1u << k)) && !s.call->regArgs[k])
                    return "a call passing nothing in a register its callee takes";
            break;
        // A null condition is accepted here, unlike a push without its value.
        case StmtKind::Jcond:
            if (hasTarget || hasCall || hasText) return "a conditional jump with a target, call or text";
            break;
        case StmtKind::Return:
        case StmtKind::Push:
            if (hasTarget || hasCall || hasText) return "a return or push with a target, call or text";
            if (s.kind == StmtKind::Push && !hasValue) return "a push without its value";
            break;
        case StmtKind::Pop:
        case StmtKind::Step:
            if (!hasTarget) return "a pop or step without its target";
            if (hasValue || hasCall || hasText) return "a pop or step with a value, call or text";
            if (s.kind == StmtKind::Step && s.step != 1 && s.step != -1) return "a step that is neither +1 nor -1";
            break;
        case StmtKind::Comment:
            if (!hasText) return "a comment without its text";
            if (hasTarget || hasValue || hasCall) return "a comment with expressions";
            break;
        default:
            return "a statement of no known kind";
    }
    // A chain of preludes runs earliest first: a 64-bit result taken
    // apart (the value, its low word, its high word) is the longest.
    int32_t depth = 0;
    // Four preludes pass, a fifth is reported. Counting before the recursion below also means a
    // chain that loops back on itself ends here instead of recursing without end.
    for (const Stmt* t = s.prelude; t; t = t->prelude)
        if (++depth > MAX_PRELUDES) return "a chain of preludes longer than a statement needs";
    if (s.prelude)
        if (const char* m = stmtMisfit(*s.prelude)) return m;
    return nullptr;
}
