#include "dataflow/register_params.h"

#include <map>
#include <vector>

#include "controlflow/cfg.h"
#include "dataflow/liveness.h"
#include "dataflow/statement_sets.h"
#include "frontend/calls.h"
#include "frontend/late_procs.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/expr.h"
#include "ir/icode.h"
#include "ir/statement.h"
#include "pipeline/run_state.h"

static_assert(sizeof(CallSite::regArgs) / sizeof(CallSite::regArgs[0]) == REGISTER_PARAM_COUNT,
              "a call site holds a value for every register a procedure may take");

namespace {

// Rounds of finding parameters: a procedure that only hands its own ecx or
// edx on to a callee taking them uses them once that call reads them.
constexpr int MAX_PARAM_ROUNDS = 8;

// How many blocks back from a call the caller's write of the register is
// looked for (through blocks with one predecessor).
constexpr int MAX_SETTER_HOPS = 8;

template <typename F>
void forEachOwn(F fn) {
    forEachProc([&](Proc* p) {
        if (hasOwnGraph(p)) fn(p);
    });
}

bool isBareRegister(const Expr* e, uint32_t reg, const Proc* p) {
    return e && e->kind == EXPR_IDENT && e->identClass == IDENT_REGISTER && e->identIndex >= 0 &&
           e->identIndex < p->locals.count && p->locals[e->identIndex].kind == LOCAL_REGISTER &&
           p->locals[e->identIndex].reg == reg;
}

// Whether every read of the register in the tree only keeps the bytes a
// partial write leaves (mov cl, x is ecx = (ecx & 0xFFFFFF00) | x) or
// reads it for a result that does not depend on it (or ecx, -1).
bool onlyKeepsBytes(const Expr* e, uint32_t reg, const Proc* p) {
    if (!e) return true;
    if (isBareRegister(e, reg, p)) return false;
    if (e->kind == EXPR_BINARY && isBareRegister(e->lhs, reg, p) && e->rhs && e->rhs->kind == EXPR_IDENT &&
        e->rhs->identClass == IDENT_CONSTANT && !e->rhs->isFloatConst) {
        uint32_t c = static_cast<uint32_t>(e->rhs->value);
        if (e->op == OP_BITAND && (c == 0xFFFFFF00u || c == 0xFFFF0000u || c == 0xFFFF00FFu || c == 0)) return true;
        if (e->op == OP_BITOR && c == 0xFFFFFFFFu) return true;
    }
    if (e->kind == EXPR_IDENT) return true;
    return onlyKeepsBytes(e->lhs, reg, p) && onlyKeepsBytes(e->rhs, reg, p) && onlyKeepsBytes(e->operand, reg, p);
}

// mov edi, edi and its kind leave the register as it was.
bool isSelfCopy(const Icode& s, uint32_t reg, const Proc* p) {
    const Stmt* a = stmtIf(s, StmtKind::Assign);
    return a && !a->prelude && isBareRegister(a->target, reg, p) && isBareRegister(a->value, reg, p);
}

bool changesRegister(const Icode& s, uint32_t reg, const Proc* p) {
    return isLiveRecord(s) && !s.skipLiveness && (statementWrites(s, p) & regMask(reg)) && !isSelfCopy(s, reg, p);
}

// Whether a statement that reads the register uses its value: not a push of
// the bare register (saving it, or the short form of reserving a stack
// slot) unless what pops it removes a call's arguments, nor a partial write
// of the register itself.
bool usesValueRead(const Icode& s, uint32_t reg, const Proc* p) {
    if (const Stmt* push = stmtIf(s, StmtKind::Push); push && !push->prelude && isBareRegister(push->value, reg, p))
        return popRemovesArguments(p->icodes, s.matchingPop);
    if (const Stmt* a = stmtIf(s, StmtKind::Assign);
        a && !a->prelude && isBareRegister(a->target, reg, p) && onlyKeepsBytes(a->value, reg, p))
        return false;
    return !isSelfCopy(s, reg, p);
}


bool isCallOf(const Icode& s) {
    const Stmt* c = stmtIf(s, StmtKind::Call);
    return !s.invalid && c && c->call && s.callee && hasOwnGraph(s.callee) && !(s.callee->flags & PROC_IS_MAIN);
}

// call [r + k] with r loaded from what ecx holds at the call (mov r, [s];
// ... mov ecx, s; call [r + k]): a method called through its object's
// table, which takes the object in ecx.
bool callsThroughObjectTable(const Proc* p, int32_t i) {
    const Icode& c = *p->icodes.at(i);
    const BB* b = c.inBB;
    const Operand& t = c.dst.isMemory ? c.dst : c.src;
    if (!b || !t.isMemory || !t.base || t.index || t.base == R_ESP || t.base == R_EBP) return false;
    const RegSet ecx = regMask(R_ECX);
    int32_t load = -1, ecxSet = -1;
    uint8_t object = 0;
    for (int32_t q = i - 1; q >= b->start && load < 0; --q) {
        const Icode& r = *p->icodes.at(q);
        if (r.invalid && !r.listAlias) continue;
        if (ecxSet < 0 && (r.defRegs & ecx)) ecxSet = q;
        if (!(r.defRegs & regMask(t.base))) continue;
        if (r.opcode != OP_MOV || (r.flags & (ByteOp | WordOp)) || r.dst.isMemory || !r.src.isMemory ||
            !r.src.base || r.src.index || r.src.off != 0 || (r.flags & HasImmediate))
            return false;
        load = q;
        object = r.src.base;
    }
    if (load < 0) return false;
    if (object == R_ECX) return ecxSet < 0;
    // ecx = the object, by a copy after the load or before it.
    for (int32_t q = ecxSet >= 0 ? ecxSet : load - 1; q >= b->start; --q) {
        const Icode& r = *p->icodes.at(q);
        if (!(r.defRegs & ecx)) continue;
        if (r.opcode != OP_MOV || r.dst.isMemory || r.dst.regi != R_ECX || r.src.isMemory || r.src.regi != object ||
            (r.flags & HasImmediate))
            return false;
        for (int32_t m = q + 1; m < i; ++m)
            if (p->icodes.at(m)->defRegs & (regMask(object) | ecx)) return false;
        return true;
    }
    return false;
}

bool isReachedThroughTable(const Proc* p) {
    for (const PendingCall& pc : gRun.parser.pendingCalls)
        if (pc.address == p->entry && (pc.reason == LATE_VTABLE || pc.reason == LATE_TABLE)) return true;
    return false;
}

}  // namespace

// Whether the procedure uses the value the register has on entry: some
// statement uses it before any write on a path from the entry.
bool usesEntryValue(const Proc* p, uint32_t reg) {
    const RegSet mask = regMask(reg);
    if (!(p->liveIn & mask) || p->numBBs <= 0) return false;
    // Forwards: whether some path from the entry reaches a block's start
    // without writing the register.
    std::vector<uint8_t> unsetIn(static_cast<size_t>(p->numBBs), 0), unsetOut(static_cast<size_t>(p->numBBs), 0);
    auto writes = [&](const BB* b) {
        for (int32_t i = b->start; i <= b->end(); ++i)
            if (changesRegister(*p->icodes.at(i), reg, p)) return true;
        return false;
    };
    std::vector<uint8_t> blockWrites(static_cast<size_t>(p->numBBs));
    for (int32_t k = 0; k < p->numBBs; ++k) blockWrites[static_cast<size_t>(k)] = writes(p->dfsList[k]);
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t k = 0; k < p->numBBs; ++k) {
            const BB* b = p->dfsList[k];
            uint8_t in = k == 0;
            for (int32_t e = 0; e < b->numInEdges && !in && b->inEdges; ++e) {
                const BB* pred = b->inEdges[e];  // dfsLast: its place in dfsList
                if (pred && pred->dfsLast >= 0 && pred->dfsLast < p->numBBs)
                    in = unsetOut[static_cast<size_t>(pred->dfsLast)];
            }
            uint8_t out = in && !blockWrites[static_cast<size_t>(k)];
            if (in != unsetIn[static_cast<size_t>(k)] || out != unsetOut[static_cast<size_t>(k)]) {
                unsetIn[static_cast<size_t>(k)] = in;
                unsetOut[static_cast<size_t>(k)] = out;
                changed = true;
            }
        }
    }
    for (int32_t k = 0; k < p->numBBs; ++k) {
        if (!unsetIn[static_cast<size_t>(k)]) continue;
        const BB* b = p->dfsList[k];
        bool heldInScratch = false;
        for (int32_t i = b->start; i <= b->end(); ++i) {
            const Icode& s = *p->icodes.at(i);
            if (!isLiveRecord(s) || s.skipLiveness) continue;
            // A synthetic instruction's scratch copy: lea ecx, [ecx] is
            // Dmy = ecx; ecx = Dmy, neither of which uses the value.
            const Stmt* a = stmtIf(s, StmtKind::Assign);
            bool toScratch = a && !a->prelude && a->target && a->target->kind == EXPR_IDENT &&
                             a->target->identClass == IDENT_REGISTER && a->target->identIndex >= 0 &&
                             a->target->identIndex < p->locals.count && p->locals[a->target->identIndex].reg == R_DMY &&
                             isBareRegister(a->value, reg, p);
            bool fromScratch = a && !a->prelude && heldInScratch && isBareRegister(a->target, reg, p) &&
                               a->value && a->value->kind == EXPR_IDENT && a->value->identClass == IDENT_REGISTER &&
                               a->value->identIndex >= 0 && a->value->identIndex < p->locals.count &&
                               p->locals[a->value->identIndex].reg == R_DMY;
            if (toScratch) {
                heldInScratch = true;
                continue;
            }
            if (fromScratch) continue;
            if (heldInScratch && (statementReads(s, p) & regMask(R_DMY))) return true;  // computed with
            if (statementWrites(s, p) & regMask(R_DMY)) heldInScratch = false;
            if ((statementReads(s, p) & mask) && usesValueRead(s, reg, p)) return true;
            if (changesRegister(s, reg, p)) break;
        }
    }
    return false;
}

RegisterSource registerAtCall(const Proc* p, int32_t i, uint32_t reg) {
    const RegSet mask = regMask(reg);
    const BB* b = p->icodes.at(i)->inBB;
    int32_t q = i - 1;
    for (int32_t hops = 0; b && hops < MAX_SETTER_HOPS; ++hops) {
        for (; q >= b->start; --q) {
            const Icode& t = *p->icodes.at(q);
            if (!isLiveRecord(t) || !(statementWrites(t, p) & mask)) continue;
            return stmtIf(t, StmtKind::Call) ? RegisterSource::Unknown : RegisterSource::Set;
        }
        if (p->numBBs > 0 && b == p->dfsList[0]) return RegisterSource::Entry;
        if (b->numInEdges != 1 || !b->inEdges || !b->inEdges[0]) return RegisterSource::Unknown;
        b = b->inEdges[0];
        q = b->end();
    }
    return RegisterSource::Unknown;
}

int32_t registerParamLocal(const Proc* p, int32_t k) {
    if (!p || k < 0 || k >= REGISTER_PARAM_COUNT || !(p->registerParams & (1u << k))) return -1;
    for (int32_t i = 0; i < p->locals.count; ++i)
        if (p->locals[i].kind == LOCAL_REGISTER && p->locals[i].reg == kParamRegisters[k]) return i;
    return -1;
}

int32_t findRegisterParams() {
    int32_t found = 0;
    forEachOwn([](Proc* p) { p->registerParams = 0; });
    // ecx of a procedure called on an object is that object.
    std::map<const Proc*, bool> takesObject;
    forEachOwn([&](Proc* p) {
        for (int32_t i = 0; i < p->icodes.count; ++i) {
            const Icode& s = *p->icodes.at(i);
            if (isCallOf(s) && s.stmt->call->object) takesObject[s.callee] = true;
        }
    });
    // A method reached through its class's table takes its object in ecx:
    // the calls through a table pass it.
    int32_t methods = 0;
    forEachOwn([&](Proc* p) {
        if ((p->flags & PROC_IS_MAIN) || !isReachedThroughTable(p) || !usesEntryValue(p, R_ECX)) return;
        p->registerParams |= 1u;
        regIdentExpr(R_ECX, p);
        ++methods;
    });
    static_assert(kParamRegisters[0] == R_ECX, "ecx is the first register parameter");
    if (methods) {
        forEachOwn([](Proc* p) {
            bool passed = false;
            for (int32_t i = 0; i < p->icodes.count; ++i) {
                Icode& s = *p->icodes.at(i);
                const Stmt* c = stmtIf(s, StmtKind::Call);
                if (s.invalid || !c || !c->call || c->call->regArgs[0] || (s.callee && !(s.callee->flags & PROC_POINTER_TARGET)))
                    continue;
                if (!callsThroughObjectTable(p, i)) continue;
                c->call->regArgs[0] = regIdentExpr(R_ECX, p);
                passed = true;
            }
            if (passed) computeLiveness(p);
        });
        found += methods;
    }
    for (int round = 0; round < MAX_PARAM_ROUNDS; ++round) {
        // Which registers some caller sets for a call (or hands on from its
        // own entry, when it takes that register itself).
        std::map<const Proc*, uint32_t> setByCaller;
        forEachOwn([&](Proc* p) {
            for (int32_t i = 0; i < p->icodes.count; ++i) {
                const Icode& s = *p->icodes.at(i);
                if (!isCallOf(s)) continue;
                for (int32_t k = 0; k < REGISTER_PARAM_COUNT; ++k) {
                    RegisterSource from = registerAtCall(p, i, kParamRegisters[k]);
                    if (from == RegisterSource::Set || (from == RegisterSource::Entry && (p->registerParams & (1u << k))))
                        setByCaller[s.callee] |= 1u << k;
                }
            }
        });
        bool grew = false;
        forEachOwn([&](Proc* p) {
            if (p->flags & PROC_IS_MAIN) return;
            auto set = setByCaller.find(p);
            if (set == setByCaller.end()) return;
            for (int32_t k = 0; k < REGISTER_PARAM_COUNT; ++k) {
                uint32_t bit = 1u << k;
                if ((p->registerParams & bit) || !(set->second & bit)) continue;
                if (kParamRegisters[k] == R_ECX && takesObject.count(p)) continue;
                if (!usesEntryValue(p, kParamRegisters[k])) continue;
                p->registerParams |= static_cast<uint8_t>(bit);
                regIdentExpr(kParamRegisters[k], p);  // the register's variable holds the parameter
                grew = true;
                ++found;
            }
        });
        if (!grew) break;
        // Every call of such a procedure passes the registers; the writes
        // before it are then live.
        forEachOwn([](Proc* p) {
            for (int32_t i = 0; i < p->icodes.count; ++i) {
                const Icode& s = *p->icodes.at(i);
                if (!isCallOf(s) || !s.callee->registerParams) continue;
                CallSite& c = *s.stmt->call;
                for (int32_t k = 0; k < REGISTER_PARAM_COUNT; ++k)
                    if ((s.callee->registerParams & (1u << k)) && !c.regArgs[k])
                        c.regArgs[k] = regIdentExpr(kParamRegisters[k], p);
            }
        });
        forEachOwn([](Proc* p) { computeLiveness(p); });
    }
    return found;
}
