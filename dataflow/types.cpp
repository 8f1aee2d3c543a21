/*
 * Gives pointer types to integer variables, parameters and return values when the values that
 * reach them agree on one type. Each pass collects Evidence from the statements and writes a type
 * name only where nothing contradicts it. A round treats parameters and returns across the whole
 * program first, then the variables of each procedure, so names found early can serve as evidence
 * later. Rounds repeat until one changes nothing or the limit is reached.
 */
#include "dataflow/types.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "frontend/proc.h"
#include "ir/expr.h"
#include "ir/icode.h"
#include "ir/statement.h"
#include "ir/value_types.h"
#include "pipeline/run_state.h"

namespace {

// Rounds of the whole program: each carries types one call further.
constexpr int MAX_ROUNDS = 4;

// What the assignments to one variable (or the arguments for one
// parameter) say its type is.
struct Evidence {
    // Empty text without a conflict means that nothing, or only null constants, has been seen.
    std::string text;
    bool conflict = false;

    void value(const Expr* e, const Proc* proc) {
        ValueShape shape = valueShape(e, proc);
        if (shape == ValueShape::NullConstant) return;  // 0 fits any pointer
        std::string t = shape == ValueShape::Pointer ? pointerTypeText(e, proc) : std::string();
        // A conflict is final. The values char*, 0, char* leave the text char*; a following plain
        // integer gives an empty t and sets the conflict, and no later value clears it.
        if (t.empty() || (!text.empty() && t != text)) conflict = true;
        else text = t;
    }
    bool typed() const { return !conflict && !text.empty(); }
};

template <typename Fn>
void forEachStatement(Proc* p, Fn&& fn) {
    for (int32_t i = 0; i < p->icodes.count; ++i) {
        Icode& r = *p->icodes.at(i);
        if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
        // The statement comes before its preludes here, the reverse of execution, so callers must
        // only gather facts that do not depend on order.
        for (Stmt* s = r.stmt; s; s = s->prelude) fn(*s);
    }
}

template <typename Fn>
void forEachNode(const Expr* e, Fn&& fn) {
    if (!e) return;
    fn(e);
    if (e->kind == EXPR_IDENT) {
        // A call inside an expression is an identifier node, so its operands are reached through
        // the call site; without this step, nested calls and increments in arguments would go
        // unseen.
        if (e->identClass == IDENT_CALL && e->call) forEachCallOperand(*e->call, [&](Expr** o) { forEachNode(*o, fn); });
        return;
    }
    forEachNode(e->lhs, fn);
    forEachNode(e->rhs, fn);
    forEachNode(e->operand, fn);
}

template <typename Fn>
void forEachNodeOf(const Stmt& s, Fn&& fn) {
    forEachNode(s.target, fn);
    forEachNode(s.value, fn);
    if (s.call) forEachCallOperand(*s.call, [&](Expr** o) { forEachNode(*o, fn); });
}

bool isStep(const Expr* e) {
    return e->kind == EXPR_POST_INC || e->kind == EXPR_POST_DEC || e->kind == EXPR_PRE_INC || e->kind == EXPR_PRE_DEC;
}

// The variable an identifier names: a local's index, or -1.
int32_t localIndex(const Expr* e, const Proc* p) {
    // Register and stack variables share the locals table, so one index serves for both. The
    // bounds test lets callers index their per-local vectors without a further check.
    if (!e || e->kind != EXPR_IDENT || (e->identClass != IDENT_REGISTER && e->identClass != IDENT_STACK)) return -1;
    return e->identIndex >= 0 && e->identIndex < p->locals.count ? e->identIndex : -1;
}
int32_t formalIndex(const Expr* e, const Proc* p) {
    if (!e || e->kind != EXPR_IDENT || e->identClass != IDENT_ARGUMENT) return -1;
    return e->identIndex >= 0 && e->identIndex < p->formals.items.count ? e->identIndex : -1;
}

bool canHoldPointer(const LocalIdent& l) {
    // A variable whose address is taken can change without an assignment that names it, so its
    // evidence would be incomplete. Stack variables must also have an unknown, constant or int
    // type; for register variables the integer shape is enough.
    return (l.kind == LOCAL_STACK || l.kind == LOCAL_REGISTER) && !l.addressTaken && l.arrayLen == 0 && !l.isObject &&
           localShape(l) == ValueShape::Integer && (l.type == TYPE_UNKNOWN || l.type == TYPE_CONST || l.type == TYPE_INT ||
                                                    l.kind == LOCAL_REGISTER);
}

// An address that holds UTF-16 text, as a narrow string or a number.
bool addressOfWideText(const Expr* e, uint32_t* address) {
    if (!e || e->kind != EXPR_IDENT) return false;
    // An address already marked as wide text gives false, so wideTextLocals does not convert or
    // count the same assignment again in a later round.
    if (e->identClass == IDENT_ADDRESS && e->constSize != ADDRESS_WIDE_TEXT) *address = static_cast<uint32_t>(e->identIndex);
    else if (e->identClass == IDENT_CONSTANT && !e->isFloatConst) *address = static_cast<uint32_t>(e->value);
    else return false;
    // Values up to 0x10000 are taken as plain numbers, and the string is not looked up for them.
    // The output may be set even when the result is false, so callers use it only on true.
    return *address > 0x10000 && !readWideStringLiteral(*address).empty();
}

// A variable passed where a callee wants UTF-16 text and given only
// addresses of such text holds wide strings: its values are L"..." (read
// narrow, L"KERNEL32.DLL" is "K"), and it is typed by them below.
int32_t wideTextLocals(Proc* p) {
    std::vector<uint8_t> wideUse(static_cast<size_t>(p->locals.count), 0);
    auto site = [&](const CallSite& c) {
        std::vector<const Formal*> params = parametersOf(c.callee);
        // Only positions that have both a parameter and an argument are compared; surplus on
        // either side says nothing about wide text.
        for (size_t i = 0; i < params.size() && static_cast<int32_t>(i) < c.count; ++i) {
            const Expr* a = c.args[i];
            while (a && a->kind == EXPR_CAST) a = a->operand;
            int32_t k = localIndex(a, p);
            if (k >= 0 && namesWideText(declaredFormal(*params[i]).text)) wideUse[static_cast<size_t>(k)] = 1;
        }
    };
    std::vector<uint8_t> other(static_cast<size_t>(p->locals.count), 0);
    std::vector<Stmt*> assigns;
    forEachStatement(p, [&](Stmt& s) {
        if (s.kind == StmtKind::Call && s.call) site(*s.call);
        forEachNodeOf(s, [&](const Expr* e) {
            if (e->kind == EXPR_IDENT && e->identClass == IDENT_CALL && e->call) site(*e->call);
        });
        int32_t k = localIndex(s.target, p);
        if (k < 0) return;
        uint32_t address;
        // One other kind of value, a step or a pop is enough to rule the variable out. Unlike in
        // Evidence, a null constant counts against it here too.
        if (s.kind == StmtKind::Assign && addressOfWideText(s.value, &address)) assigns.push_back(&s);
        else other[static_cast<size_t>(k)] = 1;
    });
    int32_t changed = 0;
    // The decision waits until the whole procedure has been walked, because the call that wants
    // wide text may come after the assignment, and a disqualifying write may come later still.
    for (Stmt* s : assigns) {
        size_t k = static_cast<size_t>(s->target->identIndex);
        if (!wideUse[k] || other[k]) continue;
        uint32_t address = 0;
        addressOfWideText(s->value, &address);
        // The change is made on a copy, so that another slot holding the same node keeps its
        // meaning.
        Expr* wide = copyNode(s->value);
        wide->identClass = IDENT_ADDRESS;
        wide->identIndex = static_cast<int32_t>(address);
        wide->constSize = ADDRESS_WIDE_TEXT;
        s->value = wide;
        ++changed;
    }
    return changed;
}

int32_t typeLocals(Proc* p) {
    std::vector<Evidence> evidence(static_cast<size_t>(p->locals.count));
    forEachStatement(p, [&](Stmt& s) {
        int32_t k = localIndex(s.target, p);
        if (k >= 0) {
            if (s.kind == StmtKind::Assign) evidence[static_cast<size_t>(k)].value(s.value, p);
            else evidence[static_cast<size_t>(k)].conflict = true;  // stepped, popped
        }
        forEachNodeOf(s, [&](const Expr* e) {
            // Steps nested in expressions have no statement target, so they are looked for
            // separately; a stepped variable keeps its integer type.
            if (isStep(e) && localIndex(e->operand, p) >= 0) evidence[static_cast<size_t>(e->operand->identIndex)].conflict = true;
        });
    });
    int32_t typed = 0;
    for (int32_t k = 0; k < p->locals.count; ++k) {
        LocalIdent& l = p->locals[k];
        const Evidence& e = evidence[static_cast<size_t>(k)];
        // A name that would not fit with its terminator is skipped rather than cut, since a
        // shortened name would be a different type.
        if (!e.typed() || !canHoldPointer(l) || e.text.size() >= sizeof l.typeName) continue;
        l.type = TYPE_VOID_PTR;
        std::snprintf(l.typeName, sizeof l.typeName, "%s", e.text.c_str());
        ++typed;
    }
    return typed;
}

int32_t typeFormals() {
    // Keyed by the address of the parameter, so the formals arrays must not be reallocated between
    // the gathering pass and the pass that writes the names. All procedures are gathered first,
    // because a contradicting call may sit in the last one.
    std::unordered_map<const Formal*, Evidence> evidence;
    forEachProc([&](Proc* p) {
        if (!hasOwnGraph(p)) return;
        auto site = [&](const CallSite& c) {
            const Proc* callee = c.callee;
            if (!callee || !hasOwnGraph(callee) || (callee->flags & PROC_IS_MAIN)) return;
            std::vector<const Formal*> params = parametersOf(callee);
            for (size_t i = 0; i < params.size(); ++i) {
                // Walks the parameters, not the arguments: a call passing one value to a procedure
                // with two parameters gives evidence for the first and a conflict for the second.
                Evidence& e = evidence[params[i]];
                if (static_cast<int32_t>(i) < c.count) e.value(c.args[i], p);
                else e.conflict = true;  // not passed here
            }
        };
        forEachStatement(p, [&](Stmt& s) {
            if (s.kind == StmtKind::Call && s.call) site(*s.call);
            // A parameter the procedure itself changes keeps its integer type.
            int32_t k = formalIndex(s.target, p);
            if (k >= 0) evidence[&p->formals.items[k]].conflict = true;
            forEachNodeOf(s, [&](const Expr* e) {
                if (e->kind == EXPR_IDENT && e->identClass == IDENT_CALL && e->call) site(*e->call);
                if (isStep(e) && formalIndex(e->operand, p) >= 0) evidence[&p->formals.items[e->operand->identIndex]].conflict = true;
            });
        });
    });
    int32_t typed = 0;
    forEachProc([&](Proc* p) {
        if (!hasOwnGraph(p) || (p->flags & PROC_IS_MAIN)) return;
        for (Formal& f : p->formals.items) {
            auto it = evidence.find(&f);
            // A parameter that already has a type name is left alone, so it is counted once and
            // cannot keep the rounds going.
            if (it == evidence.end() || !it->second.typed() || f.hidden || f.typeName[0] || f.size != 4 ||
                declaredFormal(f).shape != ValueShape::Integer || it->second.text.size() >= sizeof f.typeName)
                continue;
            std::snprintf(f.typeName, sizeof f.typeName, "%s", it->second.text.c_str());
            f.isPointer = 1;
            ++typed;
        }
    });
    return typed;
}

// A procedure every return of which gives one pointer type returns that
// type; its callers' variables then learn it in the next round.
int32_t typeReturns() {
    int32_t typed = 0;
    forEachProc([&](Proc* p) {
        if (!hasOwnGraph(p) || (p->flags & PROC_IS_MAIN) || p->retTypeName[0] || p->retIsPointer ||
            declaredReturn(p).shape != ValueShape::Integer)
            return;
        Evidence e;
        forEachStatement(p, [&](Stmt& s) {
            if (s.kind == StmtKind::Return) {
                if (s.value) e.value(s.value, p);
                else e.conflict = true;
            }
        });
        if (!e.typed() || e.text.size() >= sizeof p->retTypeName) return;
        std::snprintf(p->retTypeName, sizeof p->retTypeName, "%s", e.text.c_str());
        p->retIsPointer = 1;
        ++typed;
    });
    return typed;
}

}  // namespace

int32_t recoverTypes() {
    int32_t total = 0;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        int32_t typed = typeFormals() + typeReturns();
        forEachProc([&](Proc* p) {
            if (hasOwnGraph(p)) typed += wideTextLocals(p) + typeLocals(p);
        });
        total += typed;
        // A round that changed nothing leaves the next one the same input, so stopping loses
        // nothing. The total counts rewritten wide text assignments as well as typed items.
        if (!typed) break;
    }
    return total;
}
