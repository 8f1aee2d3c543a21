#include "dataflow/arguments.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "controlflow/cfg.h"
#include "dataflow/statement_sets.h"
#include "controlflow/idioms.h"
#include "dataflow/arrays.h"
#include "frontend/calls.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "frontend/use_def.h"
#include "image/prototypes.h"
#include "ir/expr.h"
#include "ir/high_level.h"
#include "ir/value_types.h"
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

}  // namespace

namespace {

constexpr int32_t kNoFrame = INT32_MIN;
constexpr int32_t kMaxTempSlotGroup = 16;  // slots one stored value may span (a long double and change)
constexpr int32_t kMaxArgumentSlots = 64;   // more is a malformed file's stack, not a call

// sub esp, n followed by a store at [esp+k], 0 <= k < n: an argument put on
// the stack without a push (a double for printf, as a rule).
bool isStackReservation(const Icode& r) {
    return r.invalid && r.opcode == OP_SUB && (r.flags & HasImmediate) && !r.dst.isMemory && r.dst.regi == R_ESP &&
           r.immediate > 0 && r.immediate <= 64 && r.immediate % 4 == 0;
}

// The operand as decoded: the frame rewriting turned [esp+k] into a local.
const Icode& decoded(const Icode& s) { return s.listAlias && s.listAliasTarget ? *s.listAliasTarget : s; }

bool isReg(const Operand& o, uint8_t reg) { return !o.isMemory && o.regi == reg; }


// The caller removes the arguments right after the call (add esp, n or pop
// ecx): the callee does not.
// (The optimiser may put a store of the result or two in between.)
// Returns the bytes removed, 0 when there is no such clean-up.
int32_t cleanupAfter(const CIcodeRec& rec, int32_t call) {
    int32_t pops = 0;
    for (int32_t k = call + 1; k < rec.count && k <= call + 8; ++k) {
        const Icode& r = *rec.at(k);
        if (r.flags & Synthetic) continue;
        // (The epilogue's add esp frees the frame, not the call's arguments.)
        if (r.opcode == OP_ADD && (r.flags & HasImmediate) && isReg(r.dst, R_ESP) && !pops)
            return r.immediate > 0 && r.immediate <= 4 * kMaxArgumentSlots && r.dropReason != DROP_EPILOGUE ? r.immediate : 0;
        if (r.opcode == OP_POP && isReg(r.dst, R_ECX)) {
            ++pops;
            continue;
        }
        if (pops) break;
        bool movesEsp = isReg(r.dst, R_ESP) || r.opcode == OP_PUSH || r.opcode == OP_PUSHF || r.opcode == OP_LEAVE ||
                        r.opcode == OP_PUSHA || r.opcode == OP_POPA || r.opcode == OP_POP;
        if (movesEsp || r.opcode == OP_CALL || r.opcode == OP_CALLF || r.opcode == OP_RET || isJump(r.opcode)) return 0;
    }
    return 4 * pops;
}


// Whether every call in a procedure removes a known number of bytes, so
// that the parse knew esp (and which slots are parameters) throughout.
bool stackKnown(const Proc* k) {
    for (int32_t i = 0; i < k->icodes.count; ++i) {
        const Icode& r = *k->icodes.at(i);
        if ((r.opcode == OP_CALL || r.opcode == OP_CALLF) && conventionUnknown(r.callee)) return false;
    }
    return true;
}

// ebp read as a frame at entry, before the procedure sets it: a helper
// called first built the frame (the structured-exception prologue).
bool frameFromHelper(const Proc* k) {
    if (k->usesFramePointer) return false;
    const RegSet ebp = regMask(R_EBP);
    for (int32_t i = 0; i < k->icodes.count && i < 64; ++i) {
        const Icode& r = *k->icodes.at(i);
        if ((r.src.isMemory && r.src.base == R_EBP) || (r.dst.isMemory && r.dst.base == R_EBP)) return true;
        if (r.defRegs & ebp) return false;
        if (r.opcode == OP_RET || isJump(r.opcode)) return false;
    }
    return false;
}

// The slots of the parameters a body reads: a part of a slot read on its
// own (or its address taken) counts as its slot, not as more.
int32_t parameterSlots(const Proc* k) {
    int64_t end = 4;
    for (const Formal& f : k->formals.items) {
        int64_t at = f.stackOffset;
        if (at < 4) continue;
        end = std::max<int64_t>(end, at % 4 == 0 ? at + std::max(f.size, 1) : at - at % 4 + 4);
    }
    return static_cast<int32_t>(std::min<int64_t>((end - 4 + 3) / 4, kMaxArgumentSlots));
}

// The formal whose address e is (through casts), or -1.
int32_t addressedFormal(const Expr* e) {
    while (e && e->kind == EXPR_CAST) e = e->operand;
    if (!e || e->kind != EXPR_ADDRESS_OF || !e->operand) return -1;
    const Expr* o = e->operand;
    return o->kind == EXPR_IDENT && o->identClass == IDENT_ARGUMENT ? o->identIndex : -1;
}

// The stack local e names, or -1.
int32_t stackLocal(const Proc* p, const Expr* e) {
    return e && e->kind == EXPR_IDENT && e->identClass == IDENT_STACK && e->identIndex >= 0 &&
                   e->identIndex < p->locals.count
               ? e->identIndex
               : -1;
}

// A structure of `bytes` passed by value, read whole from the local that holds it.
Expr* blockRead(Expr* local, int32_t bytes) {
    Expr* read = derefExpr(TYPE_INT, unaryExpr(EXPR_ADDRESS_OF, local));
    const std::string type = blockTypeName(bytes);
    read->castName = arenaString(type.c_str(), type.size());
    return read;
}

// What a body does with its parameters' addresses: the bytes a copy reads
// from one (memcpy (&loc, &arg0, 56): a structure passed by value), whether
// it is indexed (*(int*)(&arg0 + i*4), directly or through a register that
// holds the address), and which parameters it reads as values.
struct ParameterUse {
    std::vector<int64_t> copied;   // per formal: the longest copy from its address
    std::vector<bool> indexed;     // per formal: read at a variable offset from its address
    std::vector<bool> readDirectly;
};

void scanParameterUse(const Proc* k, const Expr* e, bool underAddress, ParameterUse& use,
                      const std::unordered_map<int32_t, int32_t>& holders) {
    if (!e) return;
    if (e->kind == EXPR_IDENT) {
        if (e->identClass == IDENT_ARGUMENT && !underAddress && e->identIndex >= 0 &&
            e->identIndex < static_cast<int32_t>(use.readDirectly.size()))
            use.readDirectly[static_cast<size_t>(e->identIndex)] = true;
        return;
    }
    if (e->kind == EXPR_DEREF && e->operand && e->operand->kind == EXPR_BINARY && e->operand->op == OP_PLUS) {
        const Expr* sides[2] = {e->operand->lhs, e->operand->rhs};
        for (int32_t s = 0; s < 2; ++s) {
            const Expr* base = sides[s];
            const Expr* other = sides[1 - s];
            int64_t ignored = 0;
            if (!other || constantOf(other, ignored)) continue;
            int32_t f = addressedFormal(base);
            if (f < 0 && base && base->kind == EXPR_IDENT && base->identClass == IDENT_REGISTER)
                if (auto it = holders.find(base->identIndex); it != holders.end()) f = it->second;
            if (f >= 0 && f < static_cast<int32_t>(use.indexed.size())) use.indexed[static_cast<size_t>(f)] = true;
        }
    }
    bool address = e->kind == EXPR_ADDRESS_OF;
    scanParameterUse(k, e->lhs, false, use, holders);
    scanParameterUse(k, e->rhs, false, use, holders);
    scanParameterUse(k, e->operand, address, use, holders);
}

// The slots inside a structure passed by value are read as its parts.
void hideInsideBlocks(Proc* k) {
    for (const Formal& f : k->formals.items) {
        if (!f.block || f.hidden) continue;
        for (Formal& g : k->formals.items)
            if (&g != &f && g.stackOffset > f.stackOffset && g.stackOffset < f.stackOffset + f.size) g.hidden = 1;
    }
}

// Structures passed by value: a parameter whose address the body copies
// from with a length beyond its slot, or indexes, is a block of the
// caller's stack that long (the index's block runs to the next parameter
// the body reads by itself). The slots inside it are hidden and read as
// its parts. Run again, it finds what it found before.
void markBlockParameters(Proc* k) {
    int32_t n = k->formals.items.count;
    if (n == 0) return;
    ParameterUse use{std::vector<int64_t>(static_cast<size_t>(n), 0), std::vector<bool>(static_cast<size_t>(n), false),
                     std::vector<bool>(static_cast<size_t>(n), false)};
    std::unordered_map<int32_t, int32_t> holders;  // register variable -> the formal whose address it holds
    for (int32_t i = 0; i < k->icodes.count; ++i) {
        const Icode& r = *k->icodes.at(i);
        const Stmt* a = stmtIf(r, StmtKind::Assign);
        if (r.invalid || !a || !a->target || a->target->kind != EXPR_IDENT || a->target->identClass != IDENT_REGISTER) continue;
        int32_t f = addressedFormal(a->value);
        if (f < 0) continue;
        auto [it, fresh] = holders.try_emplace(a->target->identIndex, f);
        if (!fresh && it->second != f) it->second = -1;  // the register holds several addresses
    }
    for (auto it = holders.begin(); it != holders.end();) it = it->second < 0 ? holders.erase(it) : std::next(it);
    for (int32_t i = 0; i < k->icodes.count; ++i) {
        Icode& r = *k->icodes.at(i);
        if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
        if (const CallSite* c = wholeCallOf(*r.stmt)) {
            int32_t length = copyLength(*c);
            int32_t f = length > 0 ? addressedFormal(c->args[1]) : -1;
            if (f >= 0 && f < n) use.copied[static_cast<size_t>(f)] = std::max<int64_t>(use.copied[static_cast<size_t>(f)], length);
        }
        forEachSlot(*r.stmt, [&](Expr** e, SlotRole role) {
            if (role != SlotRole::Written) scanParameterUse(k, *e, false, use, holders);
        });
    }
    for (int32_t j = 0; j < n; ++j) {
        Formal& f = k->formals.items[j];
        if (f.hidden || f.stackOffset < 4) continue;
        int64_t bytes = use.copied[static_cast<size_t>(j)];
        if (use.indexed[static_cast<size_t>(j)]) {
            int64_t end = k->formals.highestEnd;
            for (int32_t q = 0; q < n; ++q) {
                const Formal& g = k->formals.items[q];
                if (q != j && use.readDirectly[static_cast<size_t>(q)] && g.stackOffset > f.stackOffset && g.stackOffset < end)
                    end = g.stackOffset;
            }
            bytes = std::max(bytes, end - f.stackOffset);
        }
        bytes = (bytes + 3) / 4 * 4;
        if (bytes <= std::max(f.size, 4) || bytes > 4 * kMaxArgumentSlots || (f.block && bytes <= f.size)) continue;
        f.block = 1;
        f.size = static_cast<int32_t>(bytes);
        f.type = TYPE_INT;
        f.typeName[0] = 0;
        f.isPointer = 0;
        hideInsideBlocks(k);
        k->formals.highestEnd = std::max<int32_t>(k->formals.highestEnd, f.stackOffset + static_cast<int32_t>(bytes));
    }
}

// An own procedure's parameters cover every 4-byte slot up to the last one
// it reads, so that a call's arguments, slot by slot, are its parameters in
// order (a parameter it never reads still takes its slot). A part of a
// slot the body reads on its own (the high byte of the first parameter) is
// no parameter: the slot's parameter is, and the part is read through it.
void fillParameterGaps(Proc* k) {
    if (!k || (k->flags & (PROC_LIBRARY | PROC_IS_MAIN)) || k->formals.highestEnd <= 4) return;
    markBlockParameters(k);
    for (int32_t n = 0; n < k->formals.items.count; ++n) {
        int32_t at = k->formals.items[n].stackOffset;
        if (k->formals.items[n].hidden || at < 4 || at % 4 == 0) continue;
        k->formals.items[n].hidden = 1;  // before addFormal, which may move the list
        addFormal(k, at - at % 4, 4);
        // The slot's parameter holds the part: it is the whole slot.
        for (Formal& f : k->formals.items)
            if (f.stackOffset == at - at % 4 && !f.typeName[0] && !f.block && typeSize(f.type) < 4) f.type = TYPE_INT;
    }
    int32_t slots = parameterSlots(k);
    for (int32_t j = 0; j < slots && j < 64; ++j) {
        int32_t at = 4 + 4 * j;
        bool covered = false;
        for (const Formal& f : k->formals.items)
            covered = covered || (f.stackOffset < at + 4 && static_cast<int64_t>(f.stackOffset) + f.size > at);
        if (!covered) addFormal(k, at, 4);
    }
}

// What is known of the stack at a point of a procedure: esp's height
// relative to its value at entry, ebp's when ebp holds a copy of esp, and
// which records wrote each 4-byte slot below the caller's frame that no
// call has taken yet (several when branches each wrote it).
struct StackState {
    bool reached = false;
    int32_t height = 0;
    int32_t frame = kNoFrame;
    // sub esp, n for arguments stored without a push: [reserveBase, reserveBase + reserved)
    int32_t reserveBase = 0, reserved = 0;
    // esp just after the last call: slots below it were written since. A
    // call that took fewer than were written since leaves it where it was:
    // the rest wait for a later call (push a; push b; call f(b); call eax(a)).
    // The procedure's opening lies above it.
    int32_t sinceCall = 0;
    std::map<int32_t, std::vector<int32_t>> slots;
    // mov [esp+k], v into the frame's own bottom since the last call: the
    // arguments of a call that pushes none (code that keeps esp aligned
    // stores them there), else locals.
    std::map<int32_t, int32_t> stored;

    bool sameSlots(const StackState& o) const { return slots == o.slots && stored == o.stored; }
    void dropBelow(int32_t h) {
        // What is written below h from now on was written since the last call.
        sinceCall = std::max(sinceCall, h);
        slots.erase(slots.begin(), slots.lower_bound(h));
        stored.erase(stored.begin(), stored.lower_bound(h));
    }
    void define(int32_t offset, int32_t record) { slots[offset] = {record}; }
    // Slots written since the last call, contiguous from the top of the stack.
    int32_t available() const {
        int32_t n = 0;
        for (auto it = slots.find(height); it != slots.end() && it->first == wrapped(height, 4 * n) && !it->second.empty(); ++it)
            ++n;
        return n;
    }
    // Of those, the ones written since the last call.
    int32_t fresh() const {
        int32_t n = 0;
        for (auto it = slots.find(height);
             it != slots.end() && it->first == wrapped(height, 4 * n) && it->first < sinceCall && !it->second.empty(); ++it)
            ++n;
        return n;
    }
    void mergeFrom(const StackState& o) {
        if (!reached) {
            *this = o;
            return;
        }
        // A slot's store is known only where every path made the same one.
        for (auto it = stored.begin(); it != stored.end();) {
            auto there = o.stored.find(it->first);
            it = there != o.stored.end() && there->second == it->second ? std::next(it) : stored.erase(it);
        }
        for (const auto& [offset, defs] : o.slots) {
            auto& mine = slots[offset];
            for (int32_t d : defs)
                if (std::find(mine.begin(), mine.end(), d) == mine.end()) mine.push_back(d);
            std::sort(mine.begin(), mine.end());
        }
    }
};

// What a call takes and what it leaves on the stack.
struct CallShape {
    int32_t slots = 0;  // argument slots, from the top of the stack
    int32_t pops = 0;   // bytes the callee removes (negative: a stack probe that allocates)
};

class ArgumentCollector {
public:
    explicit ArgumentCollector(Proc* proc) : proc_(proc), rec_(proc->icodes) {}

    int32_t run() {
        fillParameterGaps(proc_);
        pairPushesWithPops();
        findPrologue();
        if (!solve()) return 0;
        int32_t calls = 0;
        for (int32_t k = 0; k < proc_->numBBs; ++k) {
            BB* b = proc_->dfsList[k];
            StackState st = in_[static_cast<size_t>(k)];
            for (int32_t i = b->start; i <= b->end(); ++i) step(st, i, &calls);
        }
        for (auto [pop, push] : joinPops_) popOnItsPath(pop, push);  // in no block the walk met
        joinPops_.clear();
        keepLeftOverPushes();
        return calls;
    }

private:
    Proc* proc_;
    CIcodeRec& rec_;
    std::vector<StackState> in_;
    std::unordered_map<int32_t, Expr*> tempOf_;  // a push or store turned into an assignment to this temporary
    std::unordered_set<int32_t> taken_;          // records a call took as an argument
    // Block copies into argument slots: the destination local's frame
    // offset and the stack height of its first slot.
    struct CopyPlace {
        int32_t local, height;
    };
    std::unordered_map<int32_t, CopyPlace> copies_;

    // What an own callee's body says of its parameters, found once per run
    // of the collector (the fixed point meets every call many times).
    struct CalleeFacts {
        int32_t slots;          // the parameter slots it reads
        bool unseenParameters;  // it may read parameters the parse could not place
    };
    std::unordered_map<Proc*, CalleeFacts> callees_;

    const CalleeFacts& factsOf(Proc* k) {
        auto it = callees_.find(k);
        if (it != callees_.end()) return it->second;
        fillParameterGaps(k);
        int32_t slots = parameterSlots(k);
        return callees_[k] = {slots, frameFromHelper(k) || (slots == 0 && !stackKnown(k))};
    }

    // The procedure's opening (see FrameOpening), a frame-building helper's
    // call among it: [prologueFirst_, prologueEnd_) spans it in record
    // order, along the entry's one path.
    int32_t prologueFirst_ = 0, prologueEnd_ = 0;
    void findPrologue() {
        prologueFirst_ = prologueEnd_ = 0;
        const BB* b = proc_->numBBs ? proc_->dfsList[0] : nullptr;
        if (!b) return;
        prologueFirst_ = prologueEnd_ = b->start;
        FrameOpening opening;
        int32_t next = b->start;  // the record after the last one walked
        for (int32_t hops = 0; b && hops < 4; ++hops) {
            if (b->start != next) return;  // the path is not in record order
            for (int32_t i = b->start; i <= b->end(); ++i, ++next) {
                const Icode& r = *rec_.at(i);
                bool helper = r.invalid && r.dropReason == DROP_PROLOGUE && (r.opcode == OP_CALL || r.opcode == OP_CALLF);
                if (helper) continue;
                FrameOpening::Step step = opening.step(r, decoded(r));
                if (step == FrameOpening::Ended) return;
                if (step == FrameOpening::Part) prologueEnd_ = i + 1;
            }
            b = b->numOutEdges == 1 && b->outEdges[0] && b->outEdges[0]->numInEdges == 1 ? b->outEdges[0] : nullptr;
        }
    }

    // Pushes that save a register or hand a value to a POP are not arguments.
    void pairPushesWithPops() {
        for (int32_t k = 0; k < proc_->numBBs; ++k) {
            const BB* b = proc_->dfsList[k];
            for (int32_t i = b->start; i <= b->end(); ++i) {
                Icode& s = *rec_.at(i);
                if (s.invalid || s.kind != HighLevel || !stmtIf(s, StmtKind::Push)) continue;
                int32_t m = s.matchingPop;
                if (m <= i || m >= rec_.count) continue;
                // A register pushed and popped back into itself is saved
                // and restored, calls in between or not.
                const Icode& pop = *rec_.at(m);
                if (!s.dst.isMemory && s.dst.regi && !(s.flags & HasImmediate) && pop.opcode == OP_POP &&
                    isReg(pop.dst, s.dst.regi) && !popRemovesArguments(rec_, m)) {
                    dropRecord(s, DROP_PAIRED_POP);
                    continue;
                }
                if (callBetween(rec_, i, m)) continue;
                // The value goes to a POP, not to a call.
                Icode& to = *rec_.at(m);
                if (!to.invalid && stmtIf(to, StmtKind::Pop) && to.inBB && s.inBB != to.inBB && to.inBB->numInEdges > 1) {
                    // Other paths may push the value this POP takes
                    // (push 2; jmp L / push 1; L: pop eax): the stack
                    // states decide, below.
                    joinPops_[m] = i;
                    continue;
                }
                if (!to.invalid && stmtIf(to, StmtKind::Pop)) {
                    setStatement(to, makeAssign(to.stmt->target, copyExpr(s.stmt->value)));
                    dropRecord(s, DROP_FOLDED, m);
                } else {
                    dropRecord(s, DROP_PAIRED_POP);  // saved and restored, or moved by the parser
                }
            }
        }
        // What is left of the POPs removes arguments after a call.
        for (int32_t i = 0; i < rec_.count; ++i) {
            Icode& s = *rec_.at(i);
            if (!s.invalid && s.kind == HighLevel && s.inBB && stmtIf(s, StmtKind::Pop) && !joinPops_.count(i))
                dropRecord(s, DROP_STACK_ADJUST);
        }
    }

    // A POP where paths join, of a value pushed before the join: each push
    // stores its value in one temporary, which the POP reads. Where the
    // pushes are not all known, the one pushed on the path the parse
    // followed stands, as for a POP in the same block.
    std::unordered_map<int32_t, int32_t> joinPops_;  // the POP's record, the push it was paired with
    void popAtJoin(const StackState& st, int32_t i) {
        auto pairing = joinPops_.find(i);
        if (pairing == joinPops_.end()) return;
        int32_t push = pairing->second;
        joinPops_.erase(pairing);
        Icode& pop = *rec_.at(i);
        if (pop.invalid || !stmtIf(pop, StmtKind::Pop)) return;
        auto it = st.slots.find(st.height);
        bool allPushes = it != st.slots.end() && !it->second.empty();
        if (allPushes)
            for (int32_t d : it->second) {
                const Icode& w = *rec_.at(d);
                if (w.invalid || !stmtIf(w, StmtKind::Push) || taken_.count(d)) allPushes = false;
            }
        if (allPushes) {
            Expr* temp = newTemporary();
            for (int32_t d : it->second) {
                taken_.insert(d);
                intoTemporary(d, temp);
            }
            setStatement(pop, makeAssign(pop.stmt->target, copyExpr(temp)));
            return;
        }
        popOnItsPath(i, push);
    }
    void popOnItsPath(int32_t i, int32_t push) {
        Icode& pop = *rec_.at(i);
        Icode& paired = *rec_.at(push);
        if (pop.invalid || !stmtIf(pop, StmtKind::Pop)) return;
        if (!paired.invalid && stmtIf(paired, StmtKind::Push) && !taken_.count(push)) {
            setStatement(pop, makeAssign(pop.stmt->target, copyExpr(paired.stmt->value)));
            dropRecord(paired, DROP_FOLDED, i);
            return;
        }
        dropRecord(pop, DROP_STACK_ADJUST);
    }

    // The stack states at every block's entry: heights from the first path
    // that reaches a block, slot writers merged over every path.
    bool solve() {
        size_t n = static_cast<size_t>(proc_->numBBs);
        if (n == 0) return false;
        in_.assign(n, StackState{});
        in_[0].reached = true;
        for (int32_t round = 0; round < 32; ++round) {
            bool changed = false;
            for (int32_t k = 0; k < proc_->numBBs; ++k) {
                if (!in_[static_cast<size_t>(k)].reached) continue;
                BB* b = proc_->dfsList[k];
                StackState st = in_[static_cast<size_t>(k)];
                for (int32_t i = b->start; i <= b->end(); ++i) step(st, i, nullptr);
                for (int32_t e = 0; e < b->numOutEdges; ++e) {
                    const BB* to = b->outEdges[e];
                    if (!to || to->dfsLast < 0 || to->dfsLast >= proc_->numBBs) continue;
                    StackState& target = in_[static_cast<size_t>(to->dfsLast)];
                    StackState before = target;
                    target.mergeFrom(st);
                    if (!before.reached || !before.sameSlots(target)) changed = true;
                }
            }
            if (!changed) return true;
        }
        return true;  // a bound on rounds: the states are what they are
    }

    // The stack effect of record i on st; at a call with `calls` set, the
    // call takes its arguments.
    void step(StackState& st, int32_t i, int32_t* calls) {
        Icode& r = *rec_.at(i);
        // A synthetic record's listing copy is the instruction it replaced,
        // which is in the records too.
        const Icode& d = (r.flags & Synthetic) ? r : decoded(r);
        bool imm = d.flags & HasImmediate;
        switch (d.opcode) {
            case OP_PUSH:
            case OP_PUSHF:
                wrapAdd(st.height, -4);
                st.reserved = 0;
                if (!r.invalid && r.kind == HighLevel && stmtIf(r, StmtKind::Push) && !reservesLocal(i)) st.define(st.height, i);
                else st.slots.erase(st.height);
                if (inPrologue(i)) st.sinceCall = st.height;
                return;
            case OP_POP:
            case OP_POPF:
                if (calls) popAtJoin(st, i);
                wrapAdd(st.height, 4);
                st.dropBelow(st.height);
                return;
            case OP_PUSHA:
                wrapAdd(st.height, -32);
                for (int32_t k = 0; k < 8; ++k) st.slots.erase(wrapped(st.height, 4 * k));
                return;
            case OP_POPA:
                wrapAdd(st.height, 32);
                st.dropBelow(st.height);
                return;
            case OP_ADD:
            case OP_SUB:
                if (!imm || !isReg(d.dst, R_ESP)) break;
                if (d.opcode == OP_SUB) {
                    wrapAdd(st.height, -static_cast<int64_t>(d.immediate));
                    st.reserveBase = st.height;
                    st.reserved = isStackReservation(r) ? d.immediate : 0;
                    for (auto it = st.slots.lower_bound(st.height); it != st.slots.end() && it->first < static_cast<int64_t>(st.height) + d.immediate;)
                        it = st.slots.erase(it);
                } else {
                    wrapAdd(st.height, d.immediate);
                }
                st.dropBelow(st.height);
                return;
            case OP_MOV:
                if (isReg(d.dst, R_EBP) && isReg(d.src, R_ESP) && !imm) st.frame = st.height;
                else if (isReg(d.dst, R_ESP) && isReg(d.src, R_EBP) && !imm && st.frame != kNoFrame) {
                    st.height = st.frame;
                    st.dropBelow(st.height);
                    return;
                }
                break;
            case OP_LEAVE:
                if (st.frame != kNoFrame) st.height = wrapped(st.frame, 4);
                st.frame = kNoFrame;
                st.dropBelow(st.height);
                return;
            case OP_LEA:
                if (!isReg(d.dst, R_ESP) || !d.src.isMemory || d.src.index) break;
                if (d.src.base == R_ESP) wrapAdd(st.height, d.src.off);
                else if (d.src.base == R_EBP && st.frame != kNoFrame) st.height = wrapped(st.frame, d.src.off);
                st.dropBelow(st.height);
                return;
            case OP_CALL:
            case OP_CALLF:
                call(st, i, calls);
                return;
            default:
                break;
        }
        storeIntoSlot(st, i);
        copyIntoSlots(st, i);
    }

    // A block copy's destination as a stack local and its length, when it
    // is one: memcpy (&loc, src, n) with n a constant.
    struct CopyTarget {
        int32_t local = 0;  // the destination's frame offset
        int32_t bytes = 0;  // 0: no such copy
    };
    CopyTarget copyTarget(const Icode& r) const {
        CopyTarget t;
        const Stmt* c = stmtIf(r, StmtKind::Call);
        if (r.invalid || !c || !c->call || !c->call->inlineCopy) return t;
        int32_t n = copyLength(*c->call);
        if (n <= 0 || n % 4 || n > 4 * kMaxArgumentSlots) return t;
        const Expr* d = c->call->args[0];
        while (d && d->kind == EXPR_CAST) d = d->operand;
        if (!d || d->kind != EXPR_ADDRESS_OF || !d->operand || d->operand->kind != EXPR_IDENT ||
            d->operand->identClass != IDENT_STACK || d->operand->identIndex < 0 || d->operand->identIndex >= proc_->locals.count)
            return t;
        t.local = proc_->locals[d->operand->identIndex].stackOffset;
        t.bytes = n;
        return t;
    }

    // The frame offset of the local at esp, at record r (the parser's own
    // count of the stack, as the locals' offsets are).
    int32_t localAtTop(const Icode& r) const {
        return proc_->usesFramePointer ? wrapped(r.stackAfter, -static_cast<int64_t>(proc_->frameOffset)) : r.stackAfter;
    }

    // rep movs into the stack's top (a structure passed by value copied
    // into its argument slots): each slot it fills is written by the copy.
    void copyIntoSlots(StackState& st, int32_t i) {
        CopyTarget t = copyTarget(*rec_.at(i));
        if (t.bytes == 0) return;
        int64_t above = static_cast<int64_t>(t.local) - localAtTop(*rec_.at(i));
        if (above < 0 || above % 4 || above >= 4 * kMaxArgumentSlots) return;
        int32_t at = wrapped(st.height, above);
        int64_t top = static_cast<int64_t>(st.reserveBase) + st.reserved;
        // A copy to the very top of the stack is an argument's, however
        // much was reserved for it.
        for (int32_t k = 0; k < t.bytes / 4; ++k) {
            int32_t slot = wrapped(at, 4 * k);
            if (above == 0 || (st.reserved && slot >= st.reserveBase && slot < top) || st.slots.count(slot)) st.define(slot, i);
            else st.stored[slot] = i;
        }
        copies_[i] = {t.local, at};
    }

    // mov [esp+k], v into the space a sub esp reserved for arguments, or
    // into a slot pushed before (compilers store the next call's argument
    // over the last one's).
    void storeIntoSlot(StackState& st, int32_t i) {
        const Icode& s = *rec_.at(i);
        if (s.invalid || !stmtIf(s, StmtKind::Assign)) return;
        const Operand& o = decoded(s).dst;
        if (!o.isMemory || o.base != R_ESP || o.index || o.off < 0 || o.off % 4) return;
        int32_t at = wrapped(st.height, o.off);
        // A float is four bytes, a double eight, an x87 extended real
        // (ByteOp on the x87 rows) twelve with its padding.
        int32_t bytes = (s.flags & QwordOp) ? 8 : ((s.flags & FloatOp) && (s.flags & ByteOp)) ? 12 : 4;
        int64_t top = static_cast<int64_t>(st.reserveBase) + st.reserved;
        if (st.reserved && at >= st.reserveBase && at < top) {
            for (int32_t k = 0; k < bytes / 4 && static_cast<int64_t>(at) + 4 * k < top; ++k) st.define(wrapped(at, 4 * k), i);
            return;
        }
        if (bytes == 4 && st.slots.count(at)) {
            st.define(at, i);
            return;
        }
        if (o.off < 4 * kMaxArgumentSlots)
            for (int32_t k = 0; k < bytes / 4; ++k) st.stored[wrapped(at, 4 * k)] = i;
    }

    // The record that last wrote the slot at offset, as an argument slot
    // (one writer) or a store at the frame's bottom; -1 when neither.
    static int32_t writerAt(const StackState& st, int32_t offset) {
        if (auto it = st.slots.find(offset); it != st.slots.end() && it->second.size() == 1) return it->second[0];
        if (auto it = st.stored.find(offset); it != st.stored.end()) return it->second;
        return -1;
    }

    // The slots of a printf-style call whose format is in its slot: the
    // format's position and what its text asks for. Every path that wrote
    // the slot (pushes in the tails of branches) must ask for as many; 0
    // when the format is not a constant text.
    int32_t formatSlots(const StackState& st, const Proc* k) {
        int32_t position = formatArgPosition(k->name);
        if (position < 0) return 0;
        int32_t at = wrapped(st.height, 4 * position);
        std::vector<int32_t> writers;
        if (auto it = st.slots.find(at); it != st.slots.end() && !it->second.empty()) writers = it->second;
        else if (auto s = st.stored.find(at); s != st.stored.end()) writers = {s->second};
        int32_t slots = 0;
        for (int32_t d : writers) {
            const Icode& w = decoded(*rec_.at(d));
            if ((w.opcode != OP_MOV && w.opcode != OP_PUSH) || !(w.flags & HasImmediate)) return 0;
            uint32_t address = static_cast<uint32_t>(w.immediate);
            std::string format = wideFormat(k->name) ? readWideStringLiteral(address) : readStringLiteral(address);
            if (format.empty()) return 0;
            int32_t n = position + 1 + formatArgSlots(format.c_str(), std::strstr(k->name, "scanf") != nullptr);
            if (slots && n != slots) return 0;
            slots = n;
        }
        return slots;
    }

    static bool wideFormat(const char* name) {
        size_t n = std::strlen(name);
        return std::strstr(name, "wprintf") || std::strstr(name, "wscanf") || (n && name[n - 1] == 'W');
    }

    // A call whose arguments were not all pushed takes the rest from what
    // was stored at the bottom of the frame since the last call, when it
    // is known how many it takes: the values at [esp], [esp+4], ... are its
    // arguments whatever wrote them (code that keeps esp aligned stores
    // them there). Returns how many slots it takes.
    int32_t storedArguments(StackState& st, int32_t i) {
        int32_t avail = st.available();
        if (!st.stored.count(wrapped(st.height, 4 * avail))) return 0;
        const Icode& r = *rec_.at(i);
        Proc* k = r.callee;
        if (!k || conventionUnknown(k) || isStackProbeCall(r)) return 0;
        int32_t need = 0;
        if (k->flags & PROC_VARARGS) need = std::max(r.argBytes > 0 ? r.argBytes / 4 : 0, formatSlots(st, k));
        else if (k->flags & PROC_LIBRARY) need = k->formals.items.count > 0 ? (k->formals.totalSize + 3) / 4 : 0;
        else need = factsOf(k).slots;
        if (need <= avail || need > kMaxArgumentSlots) return 0;
        // (The upper slots may be ones pushed for an earlier call and
        // written again: argument slots already.)
        auto written = [&](int32_t at) {
            auto it = st.slots.find(at);
            return it != st.slots.end() && it->second.size() == 1;
        };
        for (int32_t j = avail; j < need; ++j)
            if (!st.stored.count(wrapped(st.height, 4 * j)) && !written(wrapped(st.height, 4 * j))) return 0;
        for (int32_t j = avail; j < need; ++j)
            if (auto it = st.stored.find(wrapped(st.height, 4 * j)); it != st.stored.end()) st.define(it->first, it->second);
        return need;
    }

    // Whether a push wrote any of the top `slots` argument slots.
    bool pushedAny(const StackState& st, int32_t slots) const {
        for (int32_t j = 0; j < slots; ++j)
            if (auto it = st.slots.find(wrapped(st.height, 4 * j)); it != st.slots.end())
                for (int32_t d : it->second)
                    if (stmtIf(*rec_.at(d), StmtKind::Push)) return true;
        return false;
    }

    CallShape shapeOf(const StackState& st, int32_t i) {
        const Icode& r = *rec_.at(i);
        Proc* k = r.callee;
        CallShape c;
        int32_t avail = st.available();
        int32_t cleanup = r.argBytes > 0 ? r.argBytes / 4 : 0;
        if (isStackProbeCall(r)) {
            // mov eax, size; call _chkstk: the frame's allocation, like sub esp, size.
            for (int32_t q = i - 1; q >= 0 && q >= i - 3; --q) {
                const Icode& m = *rec_.at(q);
                if (m.opcode == OP_MOV && isReg(m.dst, R_EAX) && (m.flags & HasImmediate) && m.immediate > 0 &&
                    m.immediate < 0x1000000) {
                    c.pops = -m.immediate;
                    break;
                }
            }
            return c;
        }
        if (conventionUnknown(k)) {
            int32_t after = cleanupAfter(rec_, i) / 4;
            bool cdecl = after > 0;
            c.slots = cdecl ? std::min(after, avail) : st.fresh();
            // Arguments stored into space the frame reserved (mov [esp+k],
            // v) did not move esp: nothing says the callee takes them off,
            // and the code after it addresses the frame as before.
            c.pops = cdecl || !pushedAny(st, c.slots) ? 0 : 4 * c.slots;
            return c;
        }
        c.pops = k->calleePops > 0 ? k->calleePops : 0;
        if (k->flags & PROC_VARARGS) {
            // What the format asks for, wherever it was pushed; else what
            // the caller removes after the call, as far as values were
            // pushed for it (the pushes may be in the blocks before).
            int32_t format = formatSlots(st, k);
            int32_t after = cleanupAfter(rec_, i) / 4;
            if (format > 0) c.slots = format;
            else if (after > cleanup && avail > cleanup) c.slots = std::min(after, avail);
            else c.slots = cleanup ? cleanup : avail;
        } else if (k->flags & PROC_LIBRARY) {
            int32_t count = k->formals.items.count;
            c.slots = k->formals.totalSize >= 4 * count ? (k->formals.totalSize + 3) / 4 : count;
        } else if (c.pops > 0) {
            c.slots = c.pops / 4;
        } else {
            // An own procedure: the parameters its body reads, or what the
            // caller removes after it when that is more (one it never reads).
            // (What the idioms counted as its arguments without a clean-up
            // after it are pushes before it: maybe an outer call's.)
            // A body whose frame a helper sets up reads its parameters
            // through ebp unseen, and one that calls what removes an unknown
            // number of bytes has them at offsets the parse could not know:
            // then what was pushed since the last call is the better guess.
            const CalleeFacts& body = factsOf(k);
            int32_t after = cleanupAfter(rec_, i) / 4;
            // (Slots an earlier call took end what is available.) A
            // clean-up after the calls that follow that removes what was
            // pushed for this one too: it takes what was pushed for it.
            int32_t site = after                      ? std::min(after, avail)
                           : body.unseenParameters    ? st.fresh()
                           : removedLater(i, st.fresh()) ? st.fresh()
                                                      : 0;
            c.slots = std::max(body.slots, site);
        }
        return c;
    }

    // Whether, on the straight code after the call at record i, a later
    // call's clean-up removes the `fresh` slots pushed before this one, all
    // pushed in between and more: one clean-up after several calls (push
    // x; call e; push a; call f; push b; call g; add esp, 0Ch), where a is
    // f's. A clean-up of exactly what was pushed since is the later call's
    // own (push name; push format; call the stream accessor; push eax;
    // call fprintf; add esp, 0Ch).
    bool removedLater(int32_t i, int32_t fresh) const {
        if (fresh <= 0) return false;
        int32_t pushes = 0;
        for (int32_t k = i + 1; k < rec_.count && k <= i + 64; ++k) {
            const Icode& r = *rec_.at(k);
            const Icode& d = (r.flags & Synthetic) ? r : decoded(r);
            if (d.opcode == OP_PUSH) {
                ++pushes;
                continue;
            }
            if (d.opcode == OP_CALL || d.opcode == OP_CALLF) {
                int32_t removed = cleanupAfter(rec_, k);
                if (removed > 0) return removed / 4 > pushes + fresh;
                continue;
            }
            if (isJump(d.opcode) || d.opcode == OP_RET || d.opcode == OP_POP || (r.defRegs & regMask(R_ESP))) return false;
        }
        return false;
    }

    void call(StackState& st, int32_t i, int32_t* calls) {
        int32_t stored = storedArguments(st, i);
        CallShape c = shapeOf(st, i);
        // A variadic callee takes what its stored format asks for.
        if (stored > 0 && rec_.at(i)->callee && (rec_.at(i)->callee->flags & PROC_VARARGS)) c.slots = std::max(c.slots, stored);
        c.slots = std::clamp(c.slots, 0, kMaxArgumentSlots);
        int32_t h = st.height;
        // Values written since the last call beyond this one's arguments
        // wait for a later call, where the callee's count is sure: its
        // declaration or RET n says it, or the caller removes as many right
        // after it (an own procedure may take an argument it never reads).
        const Proc* callee = rec_.at(i)->callee;
        bool sure = callee && !conventionUnknown(callee) && !(callee->flags & PROC_VARARGS) &&
                    (callee->calleePops > 0 || (callee->flags & PROC_LIBRARY) ||
                     (c.slots > 0 && cleanupAfter(rec_, i) == 4 * c.slots));
        bool leftOver = sure && st.fresh() > c.slots;

        if (calls) *calls += takeArguments(st, i, c);
        for (int32_t k = 0; k < c.slots; ++k)
            if (auto it = st.slots.find(wrapped(h, 4 * k)); it != st.slots.end()) it->second.clear();
        st.reserved = 0;
        st.stored.clear();
        wrapAdd(st.height, c.pops);
        if (!leftOver) st.sinceCall = st.height;
        st.dropBelow(st.height);
    }

    bool inPrologue(int32_t i) const { return i >= prologueFirst_ && i < prologueEnd_; }

    // The arguments of the call at record i: the values in its slots, from
    // the top of the stack.
    int32_t takeArguments(const StackState& st, int32_t i, const CallShape& shape) {
        Icode& s = *rec_.at(i);
        if (s.invalid || !stmtIf(s, StmtKind::Call) || !s.stmt->call) return 0;
        int32_t slots = shape.slots;
        if (!s.callee || (s.callee->flags & PROC_POINTER_TARGET)) s.stmt->call->calleeCleans = shape.pops > 0;
        std::vector<Expr*> args;
        for (int32_t k = 0; k < slots;) {
            auto it = st.slots.find(wrapped(st.height, 4 * k));
            if (it == st.slots.end() || it->second.empty()) {
                // A slot nothing wrote below one that was written: space
                // reserved with sub esp for a parameter the callee never
                // reads. Its value does not matter.
                if (!laterSlotWritten(st, k + 1, slots) || !s.callee || (s.callee->flags & PROC_LIBRARY)) break;
                args.push_back(constExpr(0, 4));
                ++k;
                continue;
            }
            const std::vector<int32_t>& defs = it->second;
            // A structure passed by value: one argument over its slots.
            if (const Formal* block = blockParameterAt(s.callee, k)) {
                Expr* value = blockArgument(st, k, block->size / 4);
                if (!value) break;
                args.push_back(value);
                k += block->size / 4;
                continue;
            }
            // A slot a block copy filled reads the copy's local there.
            if (defs.size() == 1 && copies_.count(defs[0])) {
                const CopyPlace& c = copies_[defs[0]];
                int64_t into = static_cast<int64_t>(wrapped(st.height, 4 * k)) - c.height;
                args.push_back(stackIdentExpr(proc_, wrapped(c.local, into), TYPE_INT));
                ++k;
                continue;
            }
            // A double constant written as its two words (push 40000000h;
            // push 0 for 2.0) where the callee takes a double there.
            if (doubleParameterAt(s.callee, k) && k + 1 < slots)
                if (Expr* value = doubleFromWords(st, k, i)) {
                    args.push_back(value);
                    k += 2;
                    continue;
                }
            // A value stored over several slots (a double) is one argument.
            int32_t span = 1;
            if (defs.size() == 1) {
                while (span < kMaxTempSlotGroup && k + span < slots) {
                    auto next = st.slots.find(wrapped(st.height, 4 * (k + span)));
                    if (next == st.slots.end() || next->second != defs) break;
                    ++span;
                }
            }
            Expr* value = argumentFrom(defs, i);
            if (!value) break;
            args.push_back(value);
            k += span;
        }
        setCallArgs(*s.stmt->call, args.data(), static_cast<int32_t>(args.size()));
        return args.empty() ? 0 : 1;
    }

    static bool doubleParameterAt(const Proc* callee, int32_t k) {
        if (!callee) return false;
        for (const Formal& f : callee->formals.items)
            if (!f.hidden && f.stackOffset == 4 + 4 * k && f.type == TYPE_DOUBLE && !f.typeName[0]) return true;
        return false;
    }

    // The double whose words two constants wrote into slots k and k+1 (the
    // low word first), each by one writer; the writers fold into the call.
    // The double variable whose word `word` (0 the low, 1 the high) v
    // reads: *(int*)(&d) or *(int*)((int)&d + 4); null for other values.
    static Expr* wordOfDouble(Expr* v, int32_t word) {
        if (!v || v->kind != EXPR_DEREF || v->derefType != TYPE_INT) return nullptr;
        Expr* a = v->operand;
        if (word == 1) {
            if (!a || a->kind != EXPR_BINARY || a->op != OP_PLUS || !a->rhs || a->rhs->kind != EXPR_IDENT ||
                a->rhs->identClass != IDENT_CONSTANT || a->rhs->value != 4)
                return nullptr;
            a = a->lhs;
            if (a && a->kind == EXPR_CAST) a = a->operand;
        }
        if (!a || a->kind != EXPR_ADDRESS_OF || !a->operand || a->operand->kind != EXPR_IDENT) return nullptr;
        return a->operand;
    }

    // The double that slots k and k+1 hold, each written by one writer
    // (the low word first): two constants (push 40000000h; push 0 for 2.0)
    // or the two words of one double variable (push [d+4]; push [d]). The
    // writers fold into the call.
    Expr* doubleFromWords(const StackState& st, int32_t k, int32_t call) {
        int32_t writers[2];
        Expr* values[2];
        for (int32_t j = 0; j < 2; ++j) {
            auto it = st.slots.find(wrapped(st.height, 4 * (k + j)));
            if (it == st.slots.end() || it->second.size() != 1 || copies_.count(it->second[0]) ||
                tempOf_.count(it->second[0]))
                return nullptr;
            const Icode& w = *rec_.at(it->second[0]);
            bool store = stmtIf(w, StmtKind::Push) || stmtIf(w, StmtKind::Assign);
            if (w.invalid || !store || !w.stmt->value) return nullptr;
            writers[j] = it->second[0];
            values[j] = w.stmt->value;
        }
        if (writers[0] == writers[1]) return nullptr;
        auto constant = [](const Expr* v) { return v->kind == EXPR_IDENT && v->identClass == IDENT_CONSTANT && !v->isFloatConst; };
        Expr* value = nullptr;
        if (constant(values[0]) && constant(values[1])) {
            uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(values[1]->value)) << 32) |
                            static_cast<uint32_t>(values[0]->value);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            value = floatConstExpr(d, 8);
        } else {
            Expr* low = wordOfDouble(values[0], 0);
            Expr* high = wordOfDouble(values[1], 1);
            if (!low || !high || !sameExpr(low, high) || low->identClass != IDENT_STACK ||
                proc_->locals[low->identIndex].type != TYPE_DOUBLE)
                return nullptr;
            value = copyExpr(low);
            for (int32_t w : writers)
                if (!stableOnPath(w, call, value)) return nullptr;
        }
        for (int32_t w : writers) {
            taken_.insert(w);
            dropRecord(*rec_.at(w), DROP_FOLDED, call);
        }
        return value;
    }

    // The callee's parameter at argument slot k when it is a structure
    // passed by value.
    static const Formal* blockParameterAt(const Proc* callee, int32_t k) {
        if (!callee || (callee->flags & PROC_LIBRARY)) return nullptr;
        for (const Formal& f : callee->formals.items)
            if (f.block && !f.hidden && f.stackOffset == 4 + 4 * k && f.size % 4 == 0) return &f;
        return nullptr;
    }

    // The structure in slots k .. k+n-1: read whole from the local one block
    // copy put there. Null when the slots were written another way.
    Expr* blockArgument(const StackState& st, int32_t k, int32_t n) {
        int32_t copy = -1;
        for (int32_t j = 0; j < n; ++j) {
            auto it = st.slots.find(wrapped(st.height, 4 * (k + j)));
            if (it == st.slots.end() || it->second.size() != 1 || !copies_.count(it->second[0])) return nullptr;
            if (copy >= 0 && it->second[0] != copy) return nullptr;
            copy = it->second[0];
        }
        const CopyPlace& c = copies_[copy];
        if (c.height != wrapped(st.height, 4 * k)) return nullptr;
        return blockRead(stackIdentExpr(proc_, c.local, TYPE_INT), 4 * n);
    }

    static bool laterSlotWritten(const StackState& st, int32_t from, int32_t slots) {
        for (int32_t k = from; k < slots; ++k)
            if (auto it = st.slots.find(wrapped(st.height, 4 * k)); it != st.slots.end() && !it->second.empty()) return true;
        return false;
    }

    Expr* argumentFrom(const std::vector<int32_t>& defs, int32_t call) {
        if (defs.size() == 1) {
            int32_t d = defs[0];
            Icode& w = *rec_.at(d);
            if (auto t = tempOf_.find(d); t != tempOf_.end()) return copyExpr(t->second);
            if (w.invalid || !w.stmt) return nullptr;
            taken_.insert(d);
            bool isStore = stmtIf(w, StmtKind::Assign) != nullptr;
            Expr* value = w.stmt->value;
            if (stableOnPath(d, call, value)) {
                dropRecord(w, DROP_FOLDED, call);
                return value;
            }
            if (isStore) return copyExpr(w.stmt->target);  // the stored-to local holds it
            return intoTemporary(d, newTemporary());
        }
        // Writers on several paths (code shared by branches): each stores
        // its value in one temporary, and the call reads that.
        Expr* temp = nullptr;
        for (int32_t d : defs) {
            const Icode& w = *rec_.at(d);
            if (auto t = tempOf_.find(d); t != tempOf_.end()) {
                if (temp && temp != t->second) return nullptr;
                temp = t->second;
            } else if (w.invalid || !stmtIf(w, StmtKind::Push)) {
                return nullptr;
            }
        }
        if (!temp) temp = newTemporary();
        for (int32_t d : defs) {
            if (tempOf_.count(d)) continue;
            taken_.insert(d);
            intoTemporary(d, temp);
        }
        return copyExpr(temp);
    }

    Expr* intoTemporary(int32_t d, Expr* temp) {
        Icode& w = *rec_.at(d);
        setStatement(w, makeAssign(copyExpr(temp), w.stmt->value));
        tempOf_[d] = temp;
        return copyExpr(temp);
    }

    // A local of the procedure's own, for a value that must be kept from the
    // moment it was pushed until the call.
    Expr* newTemporary() { return temporaryIdentExpr(proc_, TYPE_INT); }

    // Whether the value pushed at record from still reads the same at the
    // call: one straight path leads there (each block the only successor of
    // the one before, and its only predecessor), and nothing on it writes a
    // register the value reads, or memory when it reads memory.
    bool stableOnPath(int32_t from, int32_t call, const Expr* value) const {
        const BB* b = rec_.at(from)->inBB;
        const BB* end = rec_.at(call)->inBB;
        if (!b || !end) return false;
        RegSet reads = registersRead(value, proc_);
        bool memory = readsMemory(value);
        auto clean = [&](int32_t first, int32_t last) {
            for (int32_t i = first; i <= last; ++i) {
                const Icode& t = *rec_.at(i);
                if (!isLiveRecord(t)) continue;
                if (statementWrites(t, proc_) & reads) return false;
                if (memory && statementWritesMemory(t)) return false;
            }
            return true;
        };
        int32_t first = from + 1;
        for (int32_t hops = 0; b != end; ++hops) {
            if (hops > 64 || b->numOutEdges != 1 || !b->outEdges[0] || b->outEdges[0]->numInEdges != 1) return false;
            if (!clean(first, b->end())) return false;
            b = b->outEdges[0];
            first = b->start;
        }
        return clean(first, call - 1);
    }

    // Pushed for a call that could not be matched: kept visible. A register
    // pushed in the entry block before any call that reserves the slot of a
    // local (push ecx for one local, as compilers do) is the local's; so is
    // push ecx first thing after a call that builds the frame (the
    // exception-handling prologue helper).
    bool pushBefore(int32_t from, int32_t i) const {
        for (int32_t q = from; q < i; ++q)
            if (rec_.at(q)->opcode == OP_PUSH) return true;
        return false;
    }


    // push ecx first thing after the call of a helper that builds the
    // frame: the slot of a local, as push ecx after mov ebp, esp is.
    bool reservesLocal(int32_t i) const {
        const Icode& s = *rec_.at(i);
        const BB* b = s.inBB;
        const BB* entry = proc_->numBBs ? proc_->dfsList[0] : nullptr;
        if (!b || !entry || entry->numOutEdges != 1 || entry->outEdges[0] != b || b->numInEdges != 1) return false;
        if (!isReg(s.dst, R_ECX) || (s.flags & HasImmediate) || pushBefore(b->start, i)) return false;
        const Icode& call = *rec_.at(entry->end());
        return (call.opcode == OP_CALL || call.opcode == OP_CALLF) && call.callee &&
               (call.callee->flags & PROC_FRAME_HELPER);
    }

    void keepLeftOverPushes() {
        for (int32_t k = 0; k < proc_->numBBs; ++k) {
            const BB* b = proc_->dfsList[k];
            for (int32_t i = b->start; i <= b->end(); ++i) {
                Icode& s = *rec_.at(i);
                if (s.invalid || s.kind != HighLevel || !stmtIf(s, StmtKind::Push) || taken_.count(i)) continue;
                bool reg = !s.dst.isMemory && s.dst.regi && !(s.flags & HasImmediate);
                if ((k == 0 && reg && !callBetween(rec_, b->start - 1, i)) || inPrologue(i) || reservesLocal(i)) {
                    dropRecord(s, DROP_STACK_ADJUST);
                    continue;
                }
                keepAsComment(s, "argument of a call in a later block");
            }
        }
    }
};

}  // namespace

int32_t collectCallArgs(Proc* proc) { return ArgumentCollector(proc).run(); }

namespace {

// The first parameter slot whose address the procedure takes (lea of a
// parameter: va_start, or &param), or -1.
int32_t addressedParameterSlot(const Proc* k) {
    int32_t first = -1;
    for (int32_t i = 0; i < k->icodes.count; ++i) {
        const Icode& r = *k->icodes.at(i);
        if (r.opcode != OP_LEA || !r.src.isMemory || !r.src.hasAltOff || r.src.index) continue;
        if (r.src.base != R_ESP && r.src.base != R_EBP) continue;
        int32_t at = r.src.off;
        if (at < 8 || at % 4 || at > 4 + 4 * 64) continue;
        int32_t slot = (at - 4) / 4;
        if (first < 0 || slot < first) first = slot;
    }
    return first;
}

// Own procedures called with different numbers of arguments that take the
// address of the first slot some callers leave out read their further
// arguments as a list (printf's kind): they take the slots before it and
// then any number.
int32_t findVariadicProcedures() {
    std::map<Proc*, std::pair<int32_t, int32_t>> counts;  // fewest and most arguments passed
    forEachProc([&](Proc* p) {
        if (!hasOwnGraph(p)) return;
        for (int32_t i = 0; i < p->icodes.count; ++i) {
            const Icode& s = *p->icodes.at(i);
            const Stmt* call = stmtIf(s, StmtKind::Call);
            if (s.invalid || !call || !call->call || !s.callee || !isOwnProc(s.callee)) continue;
            int32_t n = call->call->count;
            auto [it, fresh] = counts.try_emplace(s.callee, n, n);
            if (!fresh) it->second = {std::min(it->second.first, n), std::max(it->second.second, n)};
        }
    });
    int32_t found = 0;
    for (auto& [k, range] : counts) {
        if ((k->flags & (PROC_VARARGS | PROC_IS_MAIN)) || range.first == range.second) continue;
        int32_t slot = addressedParameterSlot(k);
        if (slot < 1 || slot > range.first) continue;
        // The address of a structure passed by value, not of a list.
        bool block = false;
        for (const Formal& f : k->formals.items) block = block || f.block;
        if (block) continue;
        k->flags |= PROC_VARARGS;
        for (Formal& f : k->formals.items)
            if (f.stackOffset >= 4 + 4 * slot) f.hidden = 1;
        ++found;
    }
    return found;
}

// The stack local whose address e is (through casts), or -1.
int32_t addressedLocal(const Proc* p, const Expr* e) {
    while (e && e->kind == EXPR_CAST) e = e->operand;
    return e && e->kind == EXPR_ADDRESS_OF ? stackLocal(p, e->operand) : -1;
}

// A callee learns that a parameter is a structure passed by value from its
// own copy of it, which becomes a call only in its own turn of the
// arguments pass: callers met before that passed the copy's first word.
// Once every procedure had its turn, such an argument is the whole copy
// again (the slots after it, when the caller passed them, its parts).
int32_t joinBlockArguments() {
    forEachProc([&](Proc* p) {
        if (hasOwnGraph(p) && !(p->flags & (PROC_LIBRARY | PROC_IS_MAIN))) markBlockParameters(p);
    });
    int32_t joined = 0;
    forEachProc([&](Proc* p) {
        if (!hasOwnGraph(p)) return;
        // The locals block copies fill, with their lengths.
        std::unordered_map<int32_t, int32_t> copied;
        for (int32_t i = 0; i < p->icodes.count; ++i) {
            const Stmt* c = stmtIf(*p->icodes.at(i), StmtKind::Call);
            if (p->icodes.at(i)->invalid || !c || !c->call || !c->call->inlineCopy || c->call->count < 1) continue;
            int32_t local = addressedLocal(p, c->call->args[0]);
            if (local >= 0) copied[local] = std::max(copied[local], copyLength(*c->call));
        }
        if (copied.empty()) return;
        for (int32_t i = 0; i < p->icodes.count; ++i) {
            Icode& s = *p->icodes.at(i);
            Stmt* call = s.stmt && s.stmt->kind == StmtKind::Call ? s.stmt : nullptr;
            Proc* callee = s.callee;
            if (s.invalid || !call || !call->call || !callee || (callee->flags & PROC_LIBRARY)) continue;
            for (const Formal& f : callee->formals.items) {
                if (!f.block || f.hidden || f.size % 4 || f.stackOffset < 4 || f.stackOffset % 4) continue;
                int32_t k = (f.stackOffset - 4) / 4, n = f.size / 4;
                CallSite& c = *call->call;
                if (k >= c.count) continue;
                int32_t first = stackLocal(p, c.args[k]);
                auto length = copied.find(first);
                if (first < 0 || length == copied.end() || length->second < f.size) continue;
                // What follows in the slots the structure covers must be its
                // words, one by one.
                int32_t base = p->locals[first].stackOffset;
                int32_t parts = std::min(n, c.count - k);
                bool words = true;
                for (int32_t j = 1; j < parts && words; ++j) {
                    int32_t w = stackLocal(p, c.args[k + j]);
                    words = w >= 0 && p->locals[w].stackOffset == base + 4 * j;
                }
                if (!words) continue;
                std::vector<Expr*> args(c.args, c.args + c.count);
                args[static_cast<size_t>(k)] = blockRead(copyExpr(c.args[k]), f.size);
                args.erase(args.begin() + k + 1, args.begin() + k + parts);
                setCallArgs(c, args.data(), static_cast<int32_t>(args.size()));
                ++joined;
            }
        }
    });
    return joined;
}

}  // namespace

int32_t learnFormalsFromCalls() {
    int32_t added = joinBlockArguments() + findVariadicProcedures();
    // Callers in the run's order, calls in the order of their blocks: a
    // callee's parameters come out in the same order whichever caller is
    // met first.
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
                if (!callee || (callee->flags & (PROC_LIBRARY | PROC_IS_MAIN | PROC_VARARGS))) continue;
                int32_t slots = 0;
                for (const Formal& f : callee->formals.items) slots += !f.hidden;
                if (slots >= n) continue;
                int32_t before = callee->formals.items.count;
                // A structure passed whole takes all of its slots.
                int32_t at = 4;
                for (int32_t a = 0; a < n && at <= 4 * kMaxArgumentSlots; ++a) {
                    const Expr* v = call->call->args[a];
                    int32_t bytes = 4;
                    for (const Formal& f : callee->formals.items)
                        if (f.block && !f.hidden && f.stackOffset == at && v && v->kind == EXPR_DEREF && v->castName)
                            bytes = f.size;
                    if (bytes == 4) addFormal(callee, at, 4);
                    at += bytes;
                }
                hideInsideBlocks(callee);
                added += callee->formals.items.count - before;
            }
        }
    });
    return added;
}
