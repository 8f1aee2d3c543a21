#include "dataflow/arguments.h"

#include <vector>

#include "controlflow/cfg.h"
#include "dataflow/statement_sets.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "frontend/use_def.h"
#include "ir/expr.h"
#include "ir/high_level.h"
#include "pipeline/arena.h"

namespace {

bool callBetween(const CIcodeRec& rec, int32_t from, int32_t to) {
    for (int32_t i = from + 1; i < to; ++i) {
        int32_t op = rec.opcodeOf(i);
        if ((op == OP_CALL || op == OP_CALLF) && !rec.at(i)->invalid) return true;
    }
    return false;
}

void attach(Proc* proc, Icode& call, const std::vector<Expr*>& args) {
    auto* list = static_cast<CallArgs*>(call.hlOp2);
    if (!list) {
        list = static_cast<CallArgs*>(arenaAllocZeroed(sizeof(CallArgs), alignof(CallArgs)));
        call.hlOp2 = list;
    }
    int32_t n = static_cast<int32_t>(args.size());
    auto** slots = static_cast<Expr**>(arenaAllocZeroed(static_cast<uint32_t>(sizeof(Expr*) * (n ? n : 1)), alignof(Expr*)));
    for (int32_t k = 0; k < n; ++k) slots[k] = args[k];
    list->slots = slots;
    list->count = n;
    list->capacity = n;
    list->nextArgIndex = n;
    // An own callee learns its parameters from what it is passed.
    Proc* callee = call.callee;
    if (callee && !(callee->flags & PROC_LIBRARY) && callee->formals.items.count < n)
        for (int32_t k = 0; k < n; ++k) addFormal(callee, 4 + 4 * k, 4);
    (void)proc;
}

// Whether the pushed value still reads the same at the call: nothing in
// between writes a register it reads, or memory when it reads memory.
bool stableUntil(Proc* proc, int32_t push, int32_t call) {
    const Icode& p = *proc->icodes.at(push);
    const auto* value = static_cast<const Expr*>(p.hlOp1);
    RegSet reads = registersRead(value, proc);
    bool memory = readsMemory(value);
    for (int32_t i = push + 1; i < call; ++i) {
        const Icode& t = *proc->icodes.at(i);
        if (!isLiveRecord(t)) continue;
        if (statementWrites(t, proc) & reads) return false;
        if (memory && statementWritesMemory(t)) return false;
    }
    return true;
}

// A local of the procedure's own, for a value that must be kept from the
// moment it was pushed until the call.
Expr* newTemporary(Proc* proc, int32_t index) {
    // Offsets far above any frame: no stack slot of the machine has them.
    int32_t offset = 0x10000000 + proc->locals.count;
    return stackIdentExpr(proc, offset, TYPE_INT, index);
}

}  // namespace

int32_t callArgSlots(const Proc* proc, const Icode& call) {
    (void)proc;
    const Proc* callee = call.callee;
    if (callee && (callee->flags & PROC_CALLEE_POPS) && callee->calleeArgBytes > 0) return callee->calleeArgBytes / 4;
    if (call.argBytes > 0) return call.argBytes / 4;
    if (callee && (callee->flags & PROC_LIBRARY) && !(callee->flags & PROC_VARARGS)) return callee->formals.items.count;
    return 0;
}

void collectCallArgs(Proc* proc) {
    CIcodeRec& rec = proc->icodes;
    for (int32_t k = 0; k < proc->numBBs; ++k) {
        BB* b = proc->dfsList[k];
        std::vector<int32_t> stack;
        for (int32_t i = b->start; i <= b->end(); ++i) {
            Icode& s = *rec.at(i);
            if (s.invalid || s.kind != HighLevel) continue;
            if (s.hlKind == HlPush) {
                int32_t m = s.matchingPop;
                if (m > i && m < rec.count && !callBetween(rec, i, m)) {
                    // The value goes to a POP, not to a call.
                    Icode& pop = *rec.at(m);
                    if (!pop.invalid && pop.kind == HighLevel && pop.hlKind == HlPop) {
                        setHlAssign(pop, static_cast<Expr*>(pop.hlOp1), copyExpr(static_cast<Expr*>(s.hlOp1)));
                        dropRecord(s, DROP_FOLDED, m);
                    } else {
                        dropRecord(s, DROP_PAIRED_POP);  // saved and restored, or moved by the parser
                    }
                    continue;
                }
                stack.push_back(i);
                continue;
            }
            if (s.hlKind == HlPop) {
                // Removes arguments after a call.
                dropRecord(s, DROP_STACK_ADJUST);
                continue;
            }
            if (s.hlKind != HlCall) continue;
            int32_t n = callArgSlots(proc, s);
            std::vector<Expr*> args;
            while (static_cast<int32_t>(args.size()) < n && !stack.empty()) {
                int32_t at = stack.back();
                Icode& push = *rec.at(at);
                stack.pop_back();
                if (stableUntil(proc, at, i)) {
                    args.push_back(static_cast<Expr*>(push.hlOp1));
                    dropRecord(push, DROP_FOLDED, i);
                } else {
                    Expr* temp = newTemporary(proc, at);
                    setHlAssign(push, temp, static_cast<Expr*>(push.hlOp1));
                    args.push_back(copyExpr(temp));
                }
            }
            attach(proc, s, args);
        }
        // Pushed here for a call in another block (an argument chosen by a
        // branch): kept visible.
        for (int32_t i : stack) keepAsComment(*rec.at(i), "argument of a call in a later block");
    }
}
