#include "dataflow/statement_sets.h"

#include <algorithm>

#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "frontend/registers.h"

namespace {

// Registers a pre- or post-increment inside the tree writes.
RegSet sideEffectWrites(const Expr* e, const Proc* proc) {
    if (!e) return 0;
    if ((e->kind >= EXPR_POST_INC && e->kind <= EXPR_PRE_DEC) && e->operand && e->operand->kind == EXPR_IDENT &&
        e->operand->identClass == IDENT_REGISTER)
        return registersRead(e->operand, proc);
    if (e->kind == EXPR_IDENT) return 0;
    return sideEffectWrites(e->lhs, proc) | sideEffectWrites(e->rhs, proc) | sideEffectWrites(e->operand, proc);
}

bool isRegisterIdent(const Expr* e) { return e && e->kind == EXPR_IDENT && e->identClass == IDENT_REGISTER; }

// The location an increment statement changes.
const Expr* stepOperand(const Icode& s) {
    const auto* e = static_cast<const Expr*>(s.hlOp1);
    return e ? e->operand : nullptr;
}

RegSet ownReads(const Icode& s, const Proc* proc) {
    if (s.kind != HighLevel) return s.useRegs;
    switch (s.hlKind) {
        case HlAssign: {
            RegSet r = registersRead(static_cast<const Expr*>(s.hlOp2), proc);
            const auto* lhs = static_cast<const Expr*>(s.hlOp1);
            if (!isRegisterIdent(lhs)) r |= registersRead(lhs, proc);  // the address of a store
            return r;
        }
        case HlCall: {
            RegSet r = 0;
            const auto* args = static_cast<const CallArgs*>(s.hlOp2);
            if (args) r |= registersRead(args->object, proc);
            if (args && args->slots) {
                auto* const* slots = static_cast<Expr* const*>(args->slots);
                for (int32_t i = 0; i < args->count; ++i) r |= registersRead(slots[i], proc);
            }
            return r;
        }
        case HlJcond: case HlRet: case HlPush: case HlPostInc: case HlPostDec:
            return registersRead(static_cast<const Expr*>(s.hlOp1), proc);
        case HlPop: {
            const auto* d = static_cast<const Expr*>(s.hlOp1);
            return isRegisterIdent(d) ? 0 : registersRead(d, proc);
        }
        case HlComment: return s.useRegs;
        default: return 0;
    }
}

RegSet ownWrites(const Icode& s, const Proc* proc) {
    if (s.kind != HighLevel) return s.defRegs;
    switch (s.hlKind) {
        case HlAssign: {
            const auto* lhs = static_cast<const Expr*>(s.hlOp1);
            return (isRegisterIdent(lhs) ? registersRead(lhs, proc) : 0) |
                   sideEffectWrites(static_cast<const Expr*>(s.hlOp2), proc);
        }
        case HlCall: return callClobbers();
        case HlPostInc: case HlPostDec: {
            const Expr* o = stepOperand(s);
            return isRegisterIdent(o) ? registersRead(o, proc) : 0;
        }
        case HlPop: {
            const auto* d = static_cast<const Expr*>(s.hlOp1);
            return isRegisterIdent(d) ? registersRead(d, proc) : 0;
        }
        case HlJcond: case HlRet: case HlPush:
            return sideEffectWrites(static_cast<const Expr*>(s.hlOp1), proc);
        case HlComment: return s.defRegs;
        default: return 0;
    }
}

bool ownWritesMemory(const Icode& s) {
    if (s.kind != HighLevel) return false;
    switch (s.hlKind) {
        case HlAssign: return !isRegisterIdent(static_cast<const Expr*>(s.hlOp1));
        case HlCall: case HlComment: return true;
        case HlPostInc: case HlPostDec: return !isRegisterIdent(stepOperand(s));
        case HlPop: return !isRegisterIdent(static_cast<const Expr*>(s.hlOp1));
        default: return containsCall(static_cast<const Expr*>(s.hlOp1));
    }
}

}  // namespace

bool isLiveRecord(const Icode& s) { return !s.invalid && (s.kind == HighLevel || s.kind == LowLevel); }

RegSet callClobbers() { return regMask(R_EAX) | regMask(R_ECX) | regMask(R_EDX); }

RegSet statementReads(const Icode& s, const Proc* proc) {
    return ownReads(s, proc) | (s.prelude ? ownReads(*s.prelude, proc) : 0);
}

RegSet statementWrites(const Icode& s, const Proc* proc) {
    return ownWrites(s, proc) | (s.prelude ? ownWrites(*s.prelude, proc) : 0);
}

bool statementWritesMemory(const Icode& s) { return ownWritesMemory(s) || (s.prelude && ownWritesMemory(*s.prelude)); }

bool statementReadsMemory(const Icode& s) {
    if (s.kind != HighLevel) return s.src.isMemory || s.dst.isMemory;
    std::vector<Expr**> slots;
    readSlots(const_cast<Icode&>(s), slots);
    for (Expr** e : slots)
        if (readsMemory(*e)) return true;
    return s.hlKind == HlCall || s.hlKind == HlComment;
}

bool statementHasCall(const Icode& s) {
    if (s.kind != HighLevel) return false;
    if (s.hlKind == HlCall) return true;
    std::vector<Expr**> slots;
    readSlots(const_cast<Icode&>(s), slots);
    for (Expr** e : slots)
        if (containsCall(*e)) return true;
    return false;
}

int32_t assignedLocal(const Icode& s) {
    if (s.kind != HighLevel || (s.hlKind != HlAssign && s.hlKind != HlPop)) return -1;
    const auto* lhs = static_cast<const Expr*>(s.hlOp1);
    return isRegisterIdent(lhs) ? lhs->identIndex : -1;
}

namespace {
void ownSlots(Icode& s, std::vector<Expr**>& out) {
    if (s.kind != HighLevel) return;
    switch (s.hlKind) {
        case HlAssign: {
            out.push_back(reinterpret_cast<Expr**>(&s.hlOp2));
            auto* lhs = static_cast<Expr*>(s.hlOp1);
            if (lhs && !isRegisterIdent(lhs)) {
                // A store's address is read; the stored-to location itself is not.
                if (lhs->kind == EXPR_DEREF || lhs->kind == EXPR_CAST) out.push_back(&lhs->operand);
                if (lhs->kind == EXPR_INDEX) out.push_back(&lhs->rhs);
            }
            break;
        }
        case HlCall: {
            auto* args = static_cast<CallArgs*>(s.hlOp2);
            if (args && args->object) out.push_back(&args->object);
            if (args && args->slots) {
                auto** slots = static_cast<Expr**>(args->slots);
                for (int32_t i = 0; i < args->count; ++i) out.push_back(&slots[i]);
            }
            break;
        }
        case HlJcond: case HlRet: case HlPush:
            out.push_back(reinterpret_cast<Expr**>(&s.hlOp1));
            break;
        case HlPostInc: case HlPostDec: {
            // x++ on a dereference reads its address; on a register, the register itself.
            auto* step = static_cast<Expr*>(s.hlOp1);
            if (step && step->operand && step->operand->kind == EXPR_DEREF) out.push_back(&step->operand->operand);
            break;
        }
        default:
            break;
    }
}
}  // namespace

void readSlots(Icode& s, std::vector<Expr**>& out) {
    if (s.prelude) ownSlots(*s.prelude, out);
    ownSlots(s, out);
}

void everySlot(Icode& s, std::vector<Expr**>& out) {
    readSlots(s, out);
    if ((s.hlKind == HlAssign || s.hlKind == HlPop) && s.hlOp1) out.push_back(reinterpret_cast<Expr**>(&s.hlOp1));
    if ((s.hlKind == HlPostInc || s.hlKind == HlPostDec) && s.hlOp1) out.push_back(&static_cast<Expr*>(s.hlOp1)->operand);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}
