#include "dataflow/arguments.h"

#include <vector>

#include "controlflow/cfg.h"
#include "dataflow/statement_sets.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "frontend/use_def.h"
#include "image/prototypes.h"
#include "ir/expr.h"
#include "ir/high_level.h"
#include "pipeline/arena.h"
#include "pipeline/run_state.h"

namespace {

bool callBetween(const CIcodeRec& rec, int32_t from, int32_t to) {
    for (int32_t i = from + 1; i < to; ++i) {
        int32_t op = rec.opcodeOf(i);
        if ((op == OP_CALL || op == OP_CALLF) && !rec.at(i)->invalid) return true;
    }
    return false;
}

void attach(Icode& call, const std::vector<Expr*>& args) {
    CallSite* site = call.stmt->call;
    int32_t n = static_cast<int32_t>(args.size());
    setCallArgs(*site, args.data(), n);
}

// Whether the pushed value still reads the same at the call: nothing in
// between writes a register it reads, or memory when it reads memory.
bool stableUntil(Proc* proc, int32_t push, int32_t call, const Expr* value) {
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
Expr* newTemporary(Proc* proc) {
    // Offsets far above any frame: no stack slot of the machine has them.
    int32_t offset = 0x10000000 + proc->locals.count;
    return stackIdentExpr(proc, offset, TYPE_INT);
}

}  // namespace

int32_t callArgSlots(const Icode& call) {
    const Proc* callee = call.callee;
    if (callee && (callee->flags & PROC_CALLEE_POPS) && callee->calleeArgBytes > 0) return callee->calleeArgBytes / 4;
    if (call.argBytes > 0) return call.argBytes / 4;
    if (callee && (callee->flags & PROC_LIBRARY) && !(callee->flags & PROC_VARARGS)) return callee->formals.items.count;
    return 0;
}

namespace {

// sub esp, n followed by a store at [esp+k], 0 <= k < n: an argument put on
// the stack without a push (a double for printf, as a rule).
bool isStackReservation(const Icode& r) {
    return r.invalid && r.opcode == OP_SUB && (r.flags & HasImmediate) && !r.dst.isMemory && r.dst.regi == R_ESP &&
           r.immediate > 0 && r.immediate <= 64 && r.immediate % 4 == 0;
}

bool storesIntoReservation(const Icode& s, int32_t bytes) {
    if (s.invalid || !stmtIf(s, StmtKind::Assign)) return false;
    // The operand as decoded: the frame rewriting turned [esp+k] into a local.
    const Icode& decoded = s.listAlias && s.listAliasTarget ? *s.listAliasTarget : s;
    const Operand& d = decoded.dst;
    return d.isMemory && d.base == R_ESP && !d.index && d.off >= 0 && d.off < bytes;
}

bool isUntypedLibraryCall(const Icode& call) {
    const Proc* k = call.callee;
    if (!k || !(k->flags & PROC_LIBRARY) || k->formals.items.count != 0 || (k->flags & PROC_VARARGS)) return false;
    // A prototype with no parameters is a function that takes none.
    return !(k->flags & PROC_POINTER_TARGET) && !findImportPrototype(k->name) && !findLibraryPrototype(k->name);
}

}  // namespace

int32_t collectCallArgs(Proc* proc) {
    CIcodeRec& rec = proc->icodes;
    int32_t calls = 0;
    struct Pending {
        int32_t index;
        int32_t slots;   // 4-byte stack slots the value takes
        bool isStore;    // a store into reserved stack space, not a push
    };
    // A call that found fewer pushes in its block than it takes, and what
    // it found.
    struct Short {
        int32_t call;
        BB* block;
        std::vector<Expr*> args;
        int32_t missing;  // slots
    };
    std::vector<Short> shortCalls;
    std::vector<std::vector<Pending>> leftOver(static_cast<size_t>(proc->numBBs));
    for (int32_t k = 0; k < proc->numBBs; ++k) {
        BB* b = proc->dfsList[k];
        std::vector<Pending> stack;
        size_t sinceLastCall = 0;  // stack entries made after the previous call
        int32_t reserved = 0;
        for (int32_t i = b->start; i <= b->end(); ++i) {
            Icode& s = *rec.at(i);
            if (isStackReservation(s)) {
                reserved = s.immediate;
                continue;
            }
            if (reserved && storesIntoReservation(s, reserved)) {
                stack.push_back({i, reserved / 4, true});
                ++sinceLastCall;
                reserved = 0;
                continue;
            }
            if (s.invalid || s.kind != HighLevel) continue;
            if (stmtIf(s, StmtKind::Push)) {
                int32_t m = s.matchingPop;
                // A register pushed and popped back into itself is saved
                // and restored, calls in between or not.
                if (m > i && m < rec.count && !s.dst.isMemory && s.dst.regi && !(s.flags & HasImmediate) &&
                    rec.at(m)->opcode == OP_POP && !rec.at(m)->dst.isMemory && rec.at(m)->dst.regi == s.dst.regi) {
                    dropRecord(s, DROP_PAIRED_POP);
                    continue;
                }
                if (m > i && m < rec.count && !callBetween(rec, i, m)) {
                    // The value goes to a POP, not to a call.
                    Icode& pop = *rec.at(m);
                    if (!pop.invalid && stmtIf(pop, StmtKind::Pop)) {
                        setStatement(pop, makeAssign(pop.stmt->target, copyExpr(s.stmt->value)));
                        dropRecord(s, DROP_FOLDED, m);
                    } else {
                        dropRecord(s, DROP_PAIRED_POP);  // saved and restored, or moved by the parser
                    }
                    continue;
                }
                stack.push_back({i, 1, false});
                ++sinceLastCall;
                continue;
            }
            if (stmtIf(s, StmtKind::Pop)) {
                // Removes arguments after a call.
                dropRecord(s, DROP_STACK_ADJUST);
                continue;
            }
            if (!stmtIf(s, StmtKind::Call)) continue;
            int32_t n = callArgSlots(s);
            // A library function without a prototype takes what was pushed for it.
            if (n == 0 && isUntypedLibraryCall(s)) n = static_cast<int32_t>(sinceLastCall);
            std::vector<Expr*> args;
            int32_t taken = 0;
            while (taken < n && !stack.empty()) {
                Pending top = stack.back();
                Icode& push = *rec.at(top.index);
                stack.pop_back();
                taken += top.slots;
                // What a push pushed is its operand; what a store stored, its right side.
                Expr* value = push.stmt->value;
                if (stableUntil(proc, top.index, i, value)) {
                    args.push_back(value);
                    dropRecord(push, DROP_FOLDED, i);
                } else if (top.isStore) {
                    args.push_back(copyExpr(push.stmt->target));  // the stored-to local holds it
                } else {
                    Expr* temp = newTemporary(proc);
                    setStatement(push, makeAssign(temp, value));
                    args.push_back(copyExpr(temp));
                }
            }
            attach(s, args);
            calls += !args.empty();
            if (taken < n) shortCalls.push_back({i, b, args, n - taken});
            sinceLastCall = 0;
        }
        // A register pushed in the entry block before any call and taken by
        // no call reserves a frame slot (push ecx for one local, as
        // compilers do): the slot is a local of its own.
        bool entry = k == 0;
        for (const Pending& p : stack) {
            if (p.isStore) continue;
            Icode& push = *rec.at(p.index);
            if (entry && !push.dst.isMemory && push.dst.regi && !(push.flags & HasImmediate) &&
                !callBetween(rec, b->start - 1, p.index)) {
                dropRecord(push, DROP_STACK_ADJUST);
                continue;
            }
            leftOver[static_cast<size_t>(k)].push_back(p);
        }
    }
    // Code shared by branches (cross-jumping): each branch pushes its own
    // arguments and jumps to one call. Every branch stores its values in
    // temporaries, and the call reads those.
    for (Short& c : shortCalls) {
        BB* b = c.block;
        bool fed = b->numInEdges > 0 && b->inEdges;
        for (int32_t e = 0; fed && e < b->numInEdges; ++e) {
            const BB* pred = b->inEdges[e];
            if (!pred || pred->numOutEdges != 1 || pred->dfsLast < 0 || pred->dfsLast >= proc->numBBs) {
                fed = false;
                break;
            }
            const auto& left = leftOver[static_cast<size_t>(pred->dfsLast)];
            int32_t pushes = 0;
            for (auto it = left.rbegin(); it != left.rend() && pushes < c.missing && !it->isStore; ++it) ++pushes;
            fed = pushes >= c.missing;
        }
        // Nothing between the block's start and the call may push or pop.
        for (int32_t i = b->start; fed && i < c.call; ++i) {
            const Icode& t = *rec.at(i);
            if (!t.invalid && (stmtIf(t, StmtKind::Push) || stmtIf(t, StmtKind::Pop))) fed = false;
        }
        if (!fed) continue;
        for (int32_t slot = 0; slot < c.missing; ++slot) {
            Expr* temp = newTemporary(proc);
            for (int32_t e = 0; e < b->numInEdges; ++e) {
                auto& left = leftOver[static_cast<size_t>(b->inEdges[e]->dfsLast)];
                Icode& push = *rec.at(left.back().index);
                left.pop_back();
                setStatement(push, makeAssign(copyExpr(temp), push.stmt->value));
            }
            c.args.push_back(temp);
        }
        attach(*rec.at(c.call), c.args);
    }
    // Pushed for a call elsewhere that could not be matched: kept visible.
    for (auto& left : leftOver)
        for (const Pending& p : left) keepAsComment(*rec.at(p.index), "argument of a call in a later block");
    return calls;
}

int32_t learnFormalsFromCalls() {
    // Callers in the run's order, calls in the order of their blocks: a
    // callee's parameters come out in the same order whichever caller is
    // met first.
    int32_t added = 0;
    forEachProc([&](Proc* p) {
        if (!hasOwnGraph(p)) return;
        for (int32_t k = 0; k < p->numBBs; ++k) {
            const BB* b = p->dfsList[k];
            for (int32_t i = b->start; i <= b->end(); ++i) {
                const Icode& s = *p->icodes.at(i);
                const Stmt* call = stmtIf(s, StmtKind::Call);
                if (s.invalid || !call || !call->call) continue;
                int32_t n = call->call->count;
                Proc* callee = s.callee;
                if (!callee || (callee->flags & (PROC_LIBRARY | PROC_IS_MAIN)) || callee->formals.items.count >= n) continue;
                int32_t before = callee->formals.items.count;
                for (int32_t a = 0; a < n; ++a) addFormal(callee, 4 + 4 * a, 4);
                added += callee->formals.items.count - before;
            }
        }
    });
    return added;
}
