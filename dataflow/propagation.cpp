#include "dataflow/propagation.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "controlflow/cfg.h"
#include "dataflow/liveness.h"
#include "dataflow/statement_sets.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/expr.h"

namespace {

// How far ahead in a block a definition's use is looked for. Real blocks
// are far shorter; the bound keeps a pathological block linear.
constexpr size_t USE_WINDOW = 64;


// The register a call's result comes back in, or 0.
uint32_t callResult(const Icode& s) {
    const Proc* k = s.callee;
    // The code after the call reads a float it left on the x87 stack.
    if (s.flags & FloatResult) return R_ST0;
    // An indirect call returns in eax, whatever reads it after.
    if (!k) return s.stmt && s.stmt->call && s.stmt->call->target ? R_EAX : 0;
    // A library function without a prototype returns in eax what its callers read there.
    if (!(k->flags & PROC_RETVAL_DECIDED)) return (k->readAfterCall & regMask(R_EAX)) ? R_EAX : 0;
    if (k->retType == TYPE_VOID || k->retType == TYPE_UNKNOWN) return 0;
    if (k->retType == TYPE_DOUBLE || k->retType == TYPE_FLOAT) return R_ST0;
    return R_EAX;
}

// Stack locals an expression reads; false when it reads other memory too.
bool onlyStackMemory(const Expr* e, std::vector<int32_t>& locals) {
    if (!e) return true;
    if (e->kind == EXPR_DEREF) return false;
    if (e->kind == EXPR_IDENT) {
        switch (e->identClass) {
            case IDENT_STACK: locals.push_back(e->identIndex); return true;
            case IDENT_ARGUMENT: locals.push_back(-1000 - e->identIndex); return true;
            case IDENT_MEMORY: case IDENT_CALL: return false;
            default: return true;
        }
    }
    if (e->kind == EXPR_ADDRESS_OF) return true;  // &local reads nothing
    return onlyStackMemory(e->lhs, locals) && onlyStackMemory(e->rhs, locals) && onlyStackMemory(e->operand, locals);
}

// Frame slots whose address an expression passes on (&local, &arg).
void addressedSlots(const Expr* e, std::vector<int32_t>& out) {
    if (!e) return;
    if (e->kind == EXPR_ADDRESS_OF && e->operand && e->operand->kind == EXPR_IDENT) {
        if (e->operand->identClass == IDENT_STACK) out.push_back(e->operand->identIndex);
        if (e->operand->identClass == IDENT_ARGUMENT) out.push_back(-1000 - e->operand->identIndex);
    }
    if (e->kind == EXPR_IDENT && e->identClass == IDENT_CALL && e->call) {
        forEachCallOperand(*e->call, [&](Expr** o) { addressedSlots(*o, out); });
    }
    addressedSlots(e->lhs, out);
    addressedSlots(e->rhs, out);
    addressedSlots(e->operand, out);
}

// The frame slot a statement stores to, when it stores to one.
bool storesToSlot(const Icode& t, int32_t* slot) {
    const Stmt* a = stmtIf(t, StmtKind::Assign);
    if (!a) return false;
    const Expr* lhs = a->target;
    if (!lhs || lhs->kind != EXPR_IDENT) return false;
    if (lhs->identClass == IDENT_STACK) *slot = lhs->identIndex;
    else if (lhs->identClass == IDENT_ARGUMENT) *slot = -1000 - lhs->identIndex;
    else return false;
    return true;
}

// Arithmetic on registers, locals and constants: reading it twice costs
// nothing and means the same.
bool pureArithmetic(const Expr* e) {
    if (!e) return true;
    switch (e->kind) {
        case EXPR_IDENT:
            return e->identClass == IDENT_REGISTER || e->identClass == IDENT_CONSTANT ||
                   e->identClass == IDENT_STACK || e->identClass == IDENT_ARGUMENT;
        case EXPR_BINARY:
            return (e->op == OP_PLUS || e->op == OP_MINUS || e->op == OP_TIMES || e->op == OP_SHL_OP) &&
                   pureArithmetic(e->lhs) && pureArithmetic(e->rhs);
        default:
            return false;
    }
}

// The address of an element of a frame array as sums and products: the
// address of one frame variable plus at least one variable term.
bool frameElementAddress(const Expr* e, int32_t& addresses, int32_t& terms) {
    if (!e) return true;
    switch (e->kind) {
        case EXPR_CAST: return frameElementAddress(e->operand, addresses, terms);
        case EXPR_ADDRESS_OF:
            if (!e->operand || e->operand->kind != EXPR_IDENT || e->operand->identClass != IDENT_STACK) return false;
            ++addresses;
            return true;
        case EXPR_IDENT:
            if (e->identClass != IDENT_CONSTANT) ++terms;
            return pureArithmetic(e);
        case EXPR_BINARY:
            return (e->op == OP_PLUS || e->op == OP_MINUS || e->op == OP_TIMES || e->op == OP_SHL_OP) &&
                   frameElementAddress(e->lhs, addresses, terms) && frameElementAddress(e->rhs, addresses, terms);
        default: return false;
    }
}

bool isFrameElementAddress(const Expr* e) {
    int32_t addresses = 0, terms = 0;
    return e && e->kind == EXPR_BINARY && frameElementAddress(e, addresses, terms) && addresses == 1 && terms > 0;
}

class Propagation {
public:
    // Values (assignments to registers) or call results, one kind per run:
    // a call moves only after its arguments are attached.
    Propagation(Proc* p, bool calls) : p_(p), rec_(p->icodes), calls_(calls) {}

    // Straight-line runs of blocks (a call block and the block after it,
    // as a rule) are one stretch: a call's result is read after the call.
    // Returns how many definitions were folded into their readers.
    int32_t run() {
        std::vector<uint8_t> inChain(static_cast<size_t>(p_->numBBs), 0);
        for (int32_t k = 0; k < p_->numBBs; ++k) {
            BB* first = p_->dfsList[k];
            if (inChain[k] || continuesChain(first)) continue;
            std::vector<BB*> chain{first};
            inChain[k] = 1;
            for (BB* cur = first; cur->numOutEdges == 1;) {
                BB* next = cur->outEdges[0];
                if (next == first || inChain[next->dfsLast] || !continuesChain(next)) break;
                chain.push_back(next);
                inChain[next->dfsLast] = 1;
                cur = next;
            }
            stretch(chain);
        }
        // Blocks on a cycle of such links (no head): each on its own.
        for (int32_t k = 0; k < p_->numBBs; ++k)
            if (!inChain[k]) stretch({p_->dfsList[k]});
        return folded_;
    }

private:
    Proc* p_;
    CIcodeRec& rec_;
    std::vector<int32_t> escaped_;  // frame slots whose address is passed on
    bool escapedKnown_ = false;
    int32_t folded_ = 0;
    bool calls_;

    // A block reached only from a block that leads only to it.
    static bool continuesChain(const BB* b) {
        return b->numInEdges == 1 && b->inEdges && b->inEdges[0] && b->inEdges[0]->numOutEdges == 1 &&
               b->inEdges[0] != b;
    }

    void stretch(const std::vector<BB*>& chain) {
        std::vector<int32_t> live;
        for (BB* b : chain)
            for (int32_t i = b->start; i <= b->end(); ++i)
                if (isLiveRecord(*rec_.at(i))) live.push_back(i);
        BB* b = chain.back();
        for (size_t at = 0; at < live.size(); ++at) {
            Icode& s = *rec_.at(live[at]);
            if (s.invalid) continue;
            int32_t local = -1;
            Expr* value = nullptr;
            if (Stmt* a = stmtIf(s, StmtKind::Assign); !calls_ && a && !a->prelude) {
                local = assignedLocal(s);
                value = a->value;
                if (containsCall(value)) continue;
            } else if (Stmt* c = stmtIf(s, StmtKind::Call); calls_ && c) {
                uint32_t reg = callResult(s);
                // A 64-bit result stays at its call: both its words are read.
                if (!reg || (s.callee && (s.callee->flags & PROC_RETURNS_PAIR))) continue;
                local = findOrAddRegIdent(p_->locals, TYPE_INT, reg);
                value = callExpr(c->call);
            }
            if (local < 0 || !value) continue;
            substitute(b, live, at, local, value);
        }
    }

    // Whether a read slot of t steps a register of mask inside it (++r, r--).
    bool stepsRegister(Icode& t, RegSet mask) const {
        std::vector<Expr**> slots;
        readSlots(t, slots);
        std::function<bool(const Expr*)> steps = [&](const Expr* e) {
            if (!e) return false;
            if (e->kind >= EXPR_POST_INC && e->kind <= EXPR_PRE_DEC && e->operand && e->operand->kind == EXPR_IDENT &&
                e->operand->identClass == IDENT_REGISTER && (registersRead(e->operand, p_) & mask))
                return true;
            if (e->kind == EXPR_IDENT) return false;
            return steps(e->lhs) || steps(e->rhs) || steps(e->operand);
        };
        for (Expr** e : slots)
            if (steps(*e)) return true;
        return false;
    }

    void substitute(BB* b, const std::vector<int32_t>& live, size_t at, int32_t local, Expr* value) {
        Icode& s = *rec_.at(live[at]);
        RegSet mask = regMask(p_->locals[local].reg);
        // An address in the frame computed in steps through temporaries
        // (row * 12, then + ebp - 32) goes into every reader: the frame
        // pointer is no variable C can name, and whole the address is an
        // array element.
        RegSet frame = p_->usesFramePointer ? regMask(R_EBP) : 0;
        bool frameStep = frame && pureArithmetic(value);
        bool touchesFrame = frameStep && (registersRead(value, p_) & frame);
        // Without a frame pointer the element's address is built on the
        // address of the array's first variable: it too goes into every
        // reader, so the array's accesses are seen as indexed.
        if (!frameStep && isFrameElementAddress(value)) frameStep = touchesFrame = true;
        std::vector<size_t> uses;
        size_t use = 0;
        int32_t reads = 0;
        bool killed = false, seenEnd = true;
        for (size_t k = at + 1; k < live.size(); ++k) {
            if (k - at > USE_WINDOW) {
                seenEnd = false;
                break;
            }
            Icode& t = *rec_.at(live[k]);
            if (t.invalid) continue;
            int32_t n = 0;
            if (t.kind == HighLevel) {
                std::vector<Expr**> slots;
                readSlots(t, slots);
                for (Expr** e : slots) n += countLocalReads(*e, local);
                // A read no slot can take a value for (x++ of the register
                // itself, a comment's instruction) keeps the register.
                if (n == 0 && (statementReads(t, p_) & mask)) return;
            } else if (statementReads(t, p_) & mask) {
                return;  // a comparison still to be made reads it
            }
            // A reader that steps the register inside an expression (++esi
            // != 0) writes it there: the value put in its place would be
            // what the step changes (++loc8, where the copy was stepped).
            if (n > 0 && stepsRegister(t, mask)) return;
            if (n > 0) {
                if (use && !frameStep) return;  // a second reader
                uses.push_back(k);
                touchesFrame = touchesFrame || (statementReads(t, p_) & frame);
                use = k;
                reads = n;
            }
            if (statementWrites(t, p_) & mask) {
                killed = true;
                break;
            }
        }
        if (!use) return;
        if (!killed && (!seenEnd || (b->liveOut & mask))) return;  // read again after the block
        if (uses.size() > 1 || (frameStep && reads > 1)) {
            if (!frameStep || !touchesFrame) return;
            for (size_t k : uses)
                if (!movable(value, live, at, k) ||
                    !chainKeepsValue(*rec_.at(live[k]), mask, registersRead(value, p_), readsMemory(value), p_))
                    return;
            for (size_t k : uses) {
                std::vector<Expr**> slots;
                readSlots(*rec_.at(live[k]), slots);
                for (Expr** e : slots) replaceLocalReads(e, local, value);
            }
            dropRecord(s, DROP_FOLDED, live[uses.back()]);
            ++folded_;
            return;
        }
        if (reads > 1 && !(value->kind == EXPR_IDENT && value->identClass != IDENT_CALL)) return;
        if (!movable(value, live, at, use)) return;
        Icode& u = *rec_.at(live[use]);
        if (!chainKeepsValue(u, mask, registersRead(value, p_), readsMemory(value), p_)) return;
        if (!sameOrderInC(value, u)) return;
        // A reader of the other registers a call leaves (edx of a 64-bit
        // result) reads them after the call: the call stays before it.
        if (containsCall(value) && (statementReads(u, p_) & callClobbers() & ~mask)) return;
        std::vector<Expr**> slots;
        readSlots(u, slots);
        int32_t replaced = 0;
        for (Expr** e : slots) replaced += replaceLocalReads(e, local, value);
        if (replaced) {
            dropRecord(s, DROP_FOLDED, live[use]);
            ++folded_;
        }
    }

    // C leaves the order of a statement's operands open (a call's arguments
    // too): a call folded in next to a read of memory a call can change, or
    // such a read next to a call, may run the other way round than the
    // machine code did.
    bool sameOrderInC(const Expr* value, Icode& u) {
        bool valueCalls = containsCall(value);
        if (!valueCalls && !readsSharedMemory(value)) return true;
        std::vector<Expr**> slots;
        readSlots(u, slots);
        for (Expr** e : slots) {
            if (containsCall(*e)) return false;
            if (valueCalls && readsSharedMemory(*e)) return false;
        }
        return true;
    }

    // Globals, memory through pointers, and frame slots whose address the
    // procedure passes on (scanf("%d", &x), then f(x, g())).
    bool readsSharedMemory(const Expr* e) {
        std::vector<int32_t> slots;
        if (!onlyStackMemory(e, slots)) return true;
        if (slots.empty()) return false;
        if (!escapedKnown_) {
            for (int32_t i = 0; i < rec_.count; ++i) {
                Icode& s = *rec_.at(i);
                if (!isLiveRecord(s)) continue;
                std::vector<Expr**> all;
                everySlot(s, all);
                for (Expr** x : all) addressedSlots(*x, escaped_);
            }
            escapedKnown_ = true;
        }
        for (int32_t s : slots)
            if (std::find(escaped_.begin(), escaped_.end(), s) != escaped_.end()) return true;
        return false;
    }

    // Whether value computed at live[at] has the same meaning at live[use].
    bool movable(const Expr* value, const std::vector<int32_t>& live, size_t at, size_t use) {
        RegSet reads = registersRead(value, p_);
        bool call = containsCall(value);
        std::vector<int32_t> slots;
        bool memory = readsMemory(value);
        bool stackOnly = onlyStackMemory(value, slots);
        for (size_t k = at + 1; k < use; ++k) {
            const Icode& t = *rec_.at(live[k]);
            if (t.invalid) continue;
            if (statementWrites(t, p_) & reads) return false;
            if (call && (statementWritesMemory(t) || statementReadsMemory(t) || statementHasCall(t))) return false;
            if (!memory || !statementWritesMemory(t)) continue;
            int32_t slot;
            if (stackOnly && storesToSlot(t, &slot)) {
                for (int32_t s : slots)
                    if (s == slot) return false;
                continue;  // another frame slot: no alias
            }
            return false;
        }
        return true;
    }
};

}  // namespace

// Both read which registers live past a block: of the statements as the
// passes before them left them (the arguments pass moves pushes into calls).
int32_t propagateDefinitions(Proc* proc) {
    if (!proc->dfsList) return 0;
    computeBlockLiveness(proc);
    return Propagation(proc, false).run();
}

int32_t propagateCallResults(Proc* proc) {
    if (!proc->dfsList) return 0;
    computeBlockLiveness(proc);
    return Propagation(proc, true).run();
}

int32_t removeDeadAssignments(Proc* proc) {
    if (!proc->dfsList) return 0;
    int32_t changed = 0;
    // Propagation moved reads: a call with its arguments may now stand in
    // the block after the one that computed them.
    computeBlockLiveness(proc);
    CIcodeRec& rec = proc->icodes;
    for (int32_t k = 0; k < proc->numBBs; ++k) {
        BB* b = proc->dfsList[k];
        RegSet live = b->liveOut;
        for (int32_t i = b->end(); i >= b->start; --i) {
            Icode& s = *rec.at(i);
            if (!isLiveRecord(s) || s.skipLiveness) continue;
            if (Stmt* c = stmtIf(s, StmtKind::Call)) {
                // A result read in a later block is kept in its register.
                uint32_t reg = callResult(s);
                if (reg && (live & regMask(reg))) {
                    setStatement(s, makeAssign(regIdentExpr(reg, proc), callExpr(c->call)));
                    ++changed;
                }
            } else if (Stmt* a = stmtIf(s, StmtKind::Assign); a && !a->prelude) {
                int32_t local = assignedLocal(s);
                if (local >= 0 && !(live & regMask(proc->locals[local].reg))) {
                    const Expr* rhs = a->value;
                    if (rhs && rhs->kind == EXPR_IDENT && rhs->identClass == IDENT_CALL) {
                        // The value is unused; the call still happens.
                        setStatement(s, makeCall(rhs->call));
                        ++changed;
                    } else if (!containsCall(rhs)) {
                        dropRecord(s, DROP_DEAD);
                        ++changed;
                        continue;
                    }
                }
            }
            live = (live & ~statementWrites(s, proc)) | statementReads(s, proc);
        }
    }
    return changed;
}
