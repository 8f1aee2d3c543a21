#include "dataflow/liveness.h"

#include <utility>
#include <vector>

#include "controlflow/cfg.h"
#include "dataflow/statement_sets.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/expr.h"
#include "pipeline/run_state.h"

namespace {

RegSet stackRegisters() { return regMask(R_ESP) | regMask(R_EBP); }

// Rounds of whole-program return decisions; each round only grows the set
// of procedures that return a value, so few are ever needed.
constexpr int MAX_RETURN_ROUNDS = 16;

// The register a procedure's value comes back in (0: none).
uint32_t resultRegister(const Proc* p) {
    // The order of these tests matters: void wins over a leftover retReg, and a floating type
    // means st0 whatever retReg says.
    if (p->retType == TYPE_VOID) return 0;
    if (p->retType == TYPE_DOUBLE || p->retType == TYPE_FLOAT) return R_ST0;
    if (p->retReg) return static_cast<uint32_t>(p->retReg);
    return p->retType ? R_EAX : 0;
}

bool returnsValue(const Proc* p) { return resultRegister(p) != 0; }

// Walks a block backwards from its live-out set, calling at(i, live after i).
template <typename F>
void walkBlockBackwards(const Proc* proc, const BB* b, F at) {
    RegSet live = b->liveOut;
    for (int32_t i = b->end(); i >= b->start; --i) {
        const Icode& s = *proc->icodes.at(i);
        at(i, live);
        // Writes are removed before reads are added, so eax = eax + 1 leaves eax live before it.
        // Skipped records are still passed to the callback but leave the set alone.
        if (isLiveRecord(s) && !s.skipLiveness) live = (live & ~statementWrites(s, proc)) | statementReads(s, proc);
    }
}

}  // namespace

void setReturnStatements(Proc* proc) {
    uint32_t reg = resultRegister(proc);
    for (int32_t i = 0; i < proc->icodes.count; ++i) {
        Icode& s = *proc->icodes.at(i);
        Stmt* ret = stmtIf(s, StmtKind::Return);
        if (s.invalid || !ret) continue;
        if (s.opcode != OP_RET && s.opcode != OP_RETF && s.opcode != OP_IRET) continue;
        // The value is rebuilt from the current result type on each call, so this can run again
        // once a decision changes.
        ret->value = reg ? regIdentExpr(reg, proc) : nullptr;
        // edx:eax as one 64-bit value: ((__int64)edx << 32) | (unsigned int)eax.
        if (reg && (proc->flags & PROC_RETURNS_PAIR))
            ret->value = binaryExpr(binaryExpr(castExpr(TYPE_INT64, regIdentExpr(R_EDX, proc)), constExpr(32, 1), OP_SHL_OP),
                                    castExpr(TYPE_UINT, ret->value), OP_BITOR);
    }
}

void computeBlockSets(Proc* proc) {
    for (int32_t k = 0; k < proc->numBBs; ++k) {
        BB* b = proc->dfsList[k];
        RegSet use = 0, def = 0;
        for (int32_t i = b->start; i <= b->end(); ++i) {
            const Icode& s = *proc->icodes.at(i);
            if (!isLiveRecord(s) || s.skipLiveness) continue;
            // A read counts only if no earlier statement in the block wrote the register; a
            // statement's own write is added afterwards and doesn't hide its read.
            use |= statementReads(s, proc) & ~def;
            def |= statementWrites(s, proc);
        }
        b->liveUse = use & ~regMask(R_ESP);
        b->def = def;
    }
}

void computeLiveness(Proc* proc) {
    if (!hasOwnGraph(proc)) return;
    computeBlockLiveness(proc);
    proc->liveIn = proc->dfsList[0]->liveIn & ~stackRegisters();
    proc->ecxLiveAtEntry = (proc->liveIn & regMask(R_ECX)) != 0;

    // What callers read of a callee's registers right after calling it.
    const RegSet results = regMask(R_EAX) | regMask(R_EDX) | regMask(R_ST0);
    for (int32_t k = 0; k < proc->numBBs; ++k) {
        walkBlockBackwards(proc, proc->dfsList[k], [&](int32_t i, RegSet live) {
            const Icode& s = *proc->icodes.at(i);
            if (s.invalid || !stmtIf(s, StmtKind::Call) || !s.callee) return;
            // Bits only accumulate here, across all callers and repeated runs; decideReturnValues
            // clears them before it starts.
            s.callee->readAfterCall |= live & results;
        });
    }
}

void computeBlockLiveness(Proc* proc) {
    computeBlockSets(proc);
    // Starting from empty sets, the rounds only add registers, so they must end. A block without
    // successors keeps an empty liveOut: a returned register is live only because the return
    // statement reads it.
    for (int32_t k = 0; k < proc->numBBs; ++k) proc->dfsList[k]->liveIn = proc->dfsList[k]->liveOut = 0;
    // Backwards problem: visiting in postorder (the reverse of dfsList) settles
    // acyclic graphs in one round; loops take a round per nesting level.
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t k = proc->numBBs - 1; k >= 0; --k) {
            BB* b = proc->dfsList[k];
            RegSet out = 0;
            for (int32_t e = 0; e < b->numOutEdges; ++e) out |= b->outEdges[e]->liveIn;
            // With out {eax, ecx}, def {eax} and liveUse {edx}, liveIn becomes {ecx, edx}.
            RegSet in = b->liveUse | (out & ~b->def);
            if (out != b->liveOut || in != b->liveIn) {
                b->liveOut = out;
                b->liveIn = in;
                changed = true;
            }
        }
    }
}

// Relies on the block's liveOut being current, and gives an empty set for a record outside any
// block.
RegSet liveAfter(const Proc* proc, int32_t index) {
    const Icode& r = *proc->icodes.at(index);
    const BB* b = r.inBB;
    if (!b) return 0;
    RegSet result = 0;
    walkBlockBackwards(proc, b, [&](int32_t i, RegSet live) {
        if (i == index) result = live;
    });
    return result;
}

int32_t decideReturnValues() {
    int32_t decided = 0;
    // Declared results (prototypes, main, callbacks) stand; the others are
    // decided by what callers read.
    std::vector<Proc*> undecided;
    std::vector<Proc*> all;
    auto collect = [&](Proc* p) {
        if (!hasOwnGraph(p)) return;
        all.push_back(p);
        p->readAfterCall = 0;
        if (!(p->flags & PROC_RETVAL_DECIDED)) {
            p->retType = TYPE_VOID;
            p->retReg = 0;
            p->flags &= ~PROC_RETURNS_PAIR;
            undecided.push_back(p);
        }
    };
    forEachProc([&](Proc* p) { collect(p); });

    std::vector<Proc*> pending = all;
    for (int round = 0; round < MAX_RETURN_ROUNDS && !pending.empty(); ++round) {
        for (Proc* p : pending) {
            setReturnStatements(p);
            computeLiveness(p);
        }
        pending.clear();
        for (Proc* p : undecided) {
            if (returnsValue(p)) continue;
            uint32_t reg = 0;
            // A procedure that leaves a float on the x87 stack returns it,
            // whatever its callers do with eax (setnp al merges into it).
            bool leavesFloat = p->floatReturn == 2;
            if ((p->readAfterCall & regMask(R_ST0)) && leavesFloat) reg = R_ST0;
            else if (p->readAfterCall & regMask(R_EAX)) reg = R_EAX;
            else if (p->readAfterCall & regMask(R_ST0)) reg = R_ST0;
            if (!reg) continue;
            p->retType = reg == R_ST0 ? TYPE_DOUBLE : TYPE_INT;
            p->retReg = static_cast<int32_t>(reg);
            // Callers that read edx too take a 64-bit result (a long long
            // function's, returned in edx:eax).
            if (reg == R_EAX && (p->readAfterCall & regMask(R_EDX))) {
                p->retType = TYPE_INT64;
                p->flags |= PROC_RETURNS_PAIR;
            }
            pending.push_back(p);
            ++decided;
        }
    }
    for (Proc* p : all) {
        p->liveOut = returnsValue(p) ? regMask(resultRegister(p)) : 0;
        if (p->flags & PROC_RETURNS_PAIR) p->liveOut |= regMask(R_EDX);
        p->flags |= PROC_RETVAL_DECIDED;
    }
    return decided;
}

// Unlike computeLiveness, this leaves the procedure's own liveIn, ecxLiveAtEntry and its callees'
// readAfterCall untouched.
int32_t refreshBlockLiveness(Proc* proc) {
    if (!proc->dfsList) return 0;
    std::vector<std::pair<RegSet, RegSet>> before;
    // Saved first because the recomputation resets both sets; a block counts once even if both
    // differ.
    for (int32_t k = 0; k < proc->numBBs; ++k) before.emplace_back(proc->dfsList[k]->liveIn, proc->dfsList[k]->liveOut);
    computeBlockLiveness(proc);
    int32_t changed = 0;
    for (int32_t k = 0; k < proc->numBBs; ++k)
        changed += before[static_cast<size_t>(k)] != std::make_pair(proc->dfsList[k]->liveIn, proc->dfsList[k]->liveOut);
    return changed;
}
