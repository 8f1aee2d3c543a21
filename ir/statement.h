// High-level statements. A record that has been lifted carries one Stmt:
// its kind plus the fields that kind uses, built by the makers below and
// attached with setStatement. Statements and call sites live in the run
// arena and are dropped by forgetting them.
#pragma once
#include <cstdint>

#include "ir/expr.h"
#include "ir/icode.h"

struct Proc;

enum class StmtKind : uint8_t {
    Assign,   // target = value
    Call,     // call->callee (call->args); a method also takes call->object
    Jcond,    // if (value) goto the record's jump target
    Return,   // return value (null: a bare return)
    Push,     // value goes onto the stack; consumed by the argument collection
    Pop,      // target comes off the stack
    Step,     // target++ (step 1) or target-- (step -1)
    Comment,  // an instruction with no C form yet, kept as text so its effect is seen
};

// One call: what is called, on what object, with which arguments.
struct CallSite {
    Proc* callee;     // null: the target is not known, and `target` is what is called
    Expr* target;     // the called value of an indirect call (call eax, call [ecx+8]); null with a callee
    Expr* object;     // what a method is called on (ecx at the call); null for other calls
    // What a callee taking registers as parameters is passed in them (ecx,
    // then edx: kParamRegisters), before its stack arguments; null where it
    // takes none.
    Expr* regArgs[2];
    Expr** args;      // the arguments in C order; null while count is 0
    int32_t count;
    int32_t argBytes;  // bytes of stack arguments the call site passes
    // An indirect call whose callee removed its arguments (the stack after
    // it says so): a stdcall function, as the system's and COM's are.
    bool calleeCleans;
    // A block copy the compiler wrote inline (rep movs): it leaves edi and
    // esi past the blocks and ecx zero, and eax and edx as they were.
    bool inlineCopy;
    // Constant bytes the compiler copied inline with moves through
    // registers (strcpy (p, "text") at /O2): it changes no register; the
    // loads stay as they were.
    bool constantCopy;
};

// Every expression a call site reads: the called value, the object, the
// register arguments, the stack arguments.
template <typename Fn>
void forEachCallOperand(CallSite& c, Fn&& fn) {
    if (c.target) fn(&c.target);
    if (c.object) fn(&c.object);
    for (Expr*& r : c.regArgs)
        if (r) fn(&r);
    for (int32_t i = 0; i < c.count && c.args; ++i) fn(&c.args[i]);
}

struct Stmt {
    StmtKind kind;
    int8_t step;     // Step: +1 or -1
    Expr* target;    // Assign, Pop, Step: the location written
    Expr* value;     // Assign: the value; Jcond: the condition; Return, Push: the value (Return may have none)
    CallSite* call;  // Call
    const char* text;  // Comment
    // A statement that runs just before this one and belongs to the same
    // record (edx of a widening multiply, a flag saved for a later jump).
    Stmt* prelude;
};

Stmt* makeAssign(Expr* target, Expr* value);
Stmt* makeCall(CallSite* call);
Stmt* makeJcond(Expr* cond);
Stmt* makeReturn(Expr* value);
Stmt* makePush(Expr* value);
Stmt* makePop(Expr* target);
Stmt* makeStep(Expr* target, int32_t step);
Stmt* makeComment(const char* text);  // the text is copied into the arena
CallSite* newCallSite(Proc* callee, int32_t argBytes);
// The call site's arguments become the given list (copied into the arena).
void setCallArgs(CallSite& call, Expr* const* args, int32_t count);
// The call a statement is as a whole: a call alone, or the value an
// assignment takes (eax = f (...)); null for other statements.
CallSite* wholeCallOf(const Stmt& s);

// Whether a statement fits the fields it holds: what the verifier checks.
// Null when it does, otherwise the first misfit.
const char* stmtMisfit(const Stmt& s);
const char* stmtKindName(StmtKind kind);

// The record's statement when it is a high-level one of that kind, else null.
inline Stmt* stmtIf(const Icode& r, StmtKind kind) {
    return r.kind == HighLevel && r.stmt && r.stmt->kind == kind ? r.stmt : nullptr;
}

// The slot roles of the one walker over a statement's expressions.
enum class SlotRole : uint8_t {
    Read,     // a value the statement reads
    Address,  // the address of a location the statement stores to (read)
    Written,  // the location an assignment, pop or step writes
};

// Calls fn(Expr** slot, SlotRole role) for every expression slot of the
// statement, its prelude's first. A store reads the address it stores to
// (Address) and writes the location (Written); a pop's location is written
// only, as its value comes from the stack.
template <typename Fn>
void forEachSlot(Stmt& s, Fn&& fn) {
    if (s.prelude) forEachSlot(*s.prelude, fn);
    auto addressOf = [&](Expr* location) {
        if (!location || (location->kind == EXPR_IDENT && location->identClass == IDENT_REGISTER)) return;
        if (location->kind == EXPR_DEREF || location->kind == EXPR_CAST) fn(&location->operand, SlotRole::Address);
        if (location->kind == EXPR_INDEX) fn(&location->rhs, SlotRole::Address);
    };
    switch (s.kind) {
        case StmtKind::Assign:
            fn(&s.value, SlotRole::Read);
            addressOf(s.target);
            if (s.target) fn(&s.target, SlotRole::Written);
            break;
        case StmtKind::Call:
            if (s.call) forEachCallOperand(*s.call, [&](Expr** e) { fn(e, SlotRole::Read); });
            break;
        case StmtKind::Jcond: case StmtKind::Return: case StmtKind::Push:
            fn(&s.value, SlotRole::Read);
            break;
        case StmtKind::Step:
            // x++ through a pointer reads its address; a register steps itself.
            if (s.target && s.target->kind == EXPR_DEREF) fn(&s.target->operand, SlotRole::Address);
            if (s.target) fn(&s.target, SlotRole::Written);
            break;
        case StmtKind::Pop:
            if (s.target) fn(&s.target, SlotRole::Written);
            break;
        case StmtKind::Comment:
            break;
    }
}
