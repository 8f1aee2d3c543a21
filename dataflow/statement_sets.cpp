/*
 * Works out what a record reads and writes, as register masks and memory flags, by walking the
 * expression trees of its statement. The file-local helpers judge a single statement; the exported
 * queries join the answers along the prelude links, which run from the last statement executed
 * back to the first. Where there is no tree to walk, the register queries fall back on the sets
 * stored in the record. Nothing is cached, so each query reflects the trees as they stand after a
 * rewrite.
 */
#include "dataflow/statement_sets.h"

#include <algorithm>

#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "frontend/registers.h"

namespace {

// Registers a pre- or post-increment inside the tree writes.
RegSet sideEffectWrites(const Expr* e, const Proc* proc) {
    if (!e) return 0;
    // A stepped register ends the walk and gives its own mask, so a value such as *(esi++) reports
    // esi. The range test needs the increment and decrement kinds to stay consecutive in the enum.
    if ((e->kind >= EXPR_POST_INC && e->kind <= EXPR_PRE_DEC) && e->operand && e->operand->kind == EXPR_IDENT &&
        e->operand->identClass == IDENT_REGISTER)
        return registersRead(e->operand, proc);
    if (e->kind == EXPR_IDENT) return 0;
    return sideEffectWrites(e->lhs, proc) | sideEffectWrites(e->rhs, proc) | sideEffectWrites(e->operand, proc);
}

bool isRegisterIdent(const Expr* e) { return e && e->kind == EXPR_IDENT && e->identClass == IDENT_REGISTER; }

// A register that an assignment or pop replaces is not a read: eax = ecx + 1 reads only ecx, while
// a store through eax reads eax too.
RegSet ownReads(const Stmt& s, const Proc* proc) {
    switch (s.kind) {
        case StmtKind::Assign: {
            RegSet r = registersRead(s.value, proc);
            if (!isRegisterIdent(s.target)) r |= registersRead(s.target, proc);  // the address of a store
            return r;
        }
        case StmtKind::Call: {
            RegSet r = 0;
            if (!s.call) return r;
            forEachCallOperand(*s.call, [&](Expr** e) { r |= registersRead(*e, proc); });
            return r;
        }
        case StmtKind::Jcond: case StmtKind::Return: case StmtKind::Push:
            return registersRead(s.value, proc);
        case StmtKind::Step:
            return registersRead(s.target, proc);
        case StmtKind::Pop:
            return isRegisterIdent(s.target) ? 0 : registersRead(s.target, proc);
        default: return 0;
    }
}

RegSet ownWrites(const Stmt& s, const Proc* proc) {
    switch (s.kind) {
        case StmtKind::Assign:
            return (isRegisterIdent(s.target) ? registersRead(s.target, proc) : 0) | sideEffectWrites(s.value, proc);
        case StmtKind::Call:
            // A constant copy costs no register and an inline copy only edi, esi and ecx, so eax
            // and edx survive it. Any other call, even one with no call data, costs the scratch
            // registers.
            if (s.call && s.call->constantCopy) return 0;
            return s.call && s.call->inlineCopy ? regMask(R_EDI) | regMask(R_ESI) | regMask(R_ECX) : callClobbers();
        case StmtKind::Step: case StmtKind::Pop:
            return isRegisterIdent(s.target) ? registersRead(s.target, proc) : 0;
        case StmtKind::Jcond: case StmtKind::Return: case StmtKind::Push:
            return sideEffectWrites(s.value, proc);
        default: return 0;
    }
}

bool ownWritesMemory(const Stmt& s) {
    switch (s.kind) {
        // Any target but a register variable counts as memory, stack variables included.
        case StmtKind::Assign: case StmtKind::Step: case StmtKind::Pop: return !isRegisterIdent(s.target);
        case StmtKind::Call: case StmtKind::Comment: return true;
        default: return containsCall(s.value);
    }
}

}  // namespace

bool isLiveRecord(const Icode& s) { return !s.invalid && (s.kind == HighLevel || s.kind == LowLevel); }

RegSet callClobbers() { return regMask(R_EAX) | regMask(R_ECX) | regMask(R_EDX); }

// A comment keeps the registers the decoder saw; so does a record still low-level.
RegSet statementReads(const Icode& s, const Proc* proc) {
    if (s.kind != HighLevel || !s.stmt || s.stmt->kind == StmtKind::Comment) return s.useRegs;
    RegSet reads = 0;
    // The union ignores order within the chain: ecx = 5 followed by push ecx puts ecx in both the
    // reads and the writes, although no earlier value of it is needed.
    for (const Stmt* t = s.stmt; t; t = t->prelude) reads |= ownReads(*t, proc);
    return reads;
}

RegSet statementWrites(const Icode& s, const Proc* proc) {
    if (s.kind != HighLevel || !s.stmt || s.stmt->kind == StmtKind::Comment) return s.defRegs;
    RegSet writes = 0;
    for (const Stmt* t = s.stmt; t; t = t->prelude) writes |= ownWrites(*t, proc);
    return writes;
}

bool statementWritesMemory(const Icode& s) {
    if (s.kind != HighLevel || !s.stmt) return false;
    for (const Stmt* t = s.stmt; t; t = t->prelude)
        if (ownWritesMemory(*t)) return true;
    return false;
}

bool statementReadsMemory(const Icode& s) {
    if (s.kind != HighLevel || !s.stmt) return s.src.isMemory || s.dst.isMemory;
    bool reads = false;
    forEachSlot(*s.stmt, [&](Expr** e, SlotRole role) { reads = reads || (role != SlotRole::Written && readsMemory(*e)); });
    // Calls and comments count as reading memory even when none of their slots does.
    return reads || s.stmt->kind == StmtKind::Call || s.stmt->kind == StmtKind::Comment;
}

bool statementHasCall(const Icode& s) {
    if (s.kind != HighLevel || !s.stmt) return false;
    if (s.stmt->kind == StmtKind::Call) return true;
    bool calls = false;
    forEachSlot(*s.stmt, [&](Expr** e, SlotRole role) { calls = calls || (role != SlotRole::Written && containsCall(*e)); });
    return calls;
}

bool chainKeepsValue(const Icode& s, RegSet mask, RegSet valueReads, bool valueMemory, const Proc* proc) {
    if (s.kind != HighLevel || !s.stmt || !s.stmt->prelude) return true;
    std::vector<const Stmt*> chain;
    for (const Stmt* t = s.stmt; t; t = t->prelude) chain.push_back(t);
    // The links lead backwards, so the chain is reversed to follow execution. Example: mask is
    // ecx, the value is eax + 1, and the chain is eax = 2, then push ecx. The first statement puts
    // eax in written; the push then reads ecx, and the answer is false, since eax + 1 put there
    // would see the new eax.
    std::reverse(chain.begin(), chain.end());
    RegSet written = 0;
    bool memoryWritten = false;
    for (const Stmt* t : chain) {
        // Reads are tested before the statement's own writes are added, so ecx = ecx + 1 alone
        // does not spoil its own read.
        if (ownReads(*t, proc) & mask)
            if ((written & (mask | valueReads)) || (valueMemory && memoryWritten)) return false;
        written |= ownWrites(*t, proc);
        memoryWritten = memoryWritten || ownWritesMemory(*t);
    }
    return true;
}

int32_t assignedLocal(const Icode& s) {
    if (s.kind != HighLevel || !s.stmt || (s.stmt->kind != StmtKind::Assign && s.stmt->kind != StmtKind::Pop)) return -1;
    return isRegisterIdent(s.stmt->target) ? s.stmt->target->identIndex : -1;
}

void readSlots(Icode& s, std::vector<Expr**>& out) {
    if (s.kind != HighLevel || !s.stmt) return;
    forEachSlot(*s.stmt, [&](Expr** e, SlotRole role) {
        if (role != SlotRole::Written) out.push_back(e);
    });
}

void everySlot(Icode& s, std::vector<Expr**>& out) {
    if (s.kind != HighLevel || !s.stmt) return;
    forEachSlot(*s.stmt, [&](Expr** e, SlotRole) { out.push_back(e); });
    // A slot can be visited in more than one role. Sorting by address brings duplicates together
    // for unique, so the result is not in evaluation order, and entries already in the vector are
    // sorted along with the new ones.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}
