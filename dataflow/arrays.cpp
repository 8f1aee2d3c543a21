#include "dataflow/arrays.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "dataflow/statement_sets.h"
#include "frontend/proc.h"
#include "frontend/registers.h"
#include "ir/expr.h"

namespace {

// An address taken apart: base (the frame pointer, or a stack local's
// address), a constant displacement and scaled index terms.
struct Address {
    int32_t baseOffset = 0;  // frame offset the base stands for
    bool hasBase = false;
    int32_t displacement = 0;
    std::vector<std::pair<const Expr*, int32_t>> terms;  // value times scale
};

bool isFramePointer(const Proc* p, const Expr* e) {
    return e && e->kind == EXPR_IDENT && e->identClass == IDENT_REGISTER && e->identIndex >= 0 &&
           e->identIndex < p->locals.count && p->locals[e->identIndex].reg == R_EBP && p->usesFramePointer;
}

bool decompose(const Proc* p, const Expr* e, Address& a) {
    if (!e) return false;
    if (e->kind == EXPR_BINARY && e->op == OP_PLUS && e->lhs) return decompose(p, e->lhs, a) && decompose(p, e->rhs, a);
    if (e->kind == EXPR_IDENT && e->identClass == IDENT_CONSTANT && !e->isFloatConst) {
        a.displacement += e->value;
        return true;
    }
    if (isFramePointer(p, e)) {
        if (a.hasBase) return false;
        a.hasBase = true;
        a.baseOffset = 0;
        return true;
    }
    if (e->kind == EXPR_ADDRESS_OF && e->operand && e->operand->kind == EXPR_IDENT &&
        e->operand->identClass == IDENT_STACK && e->operand->identIndex >= 0 &&
        e->operand->identIndex < p->locals.count) {
        if (a.hasBase) return false;
        a.hasBase = true;
        a.baseOffset = p->locals[e->operand->identIndex].stackOffset;
        return true;
    }
    if (e->kind == EXPR_BINARY && e->op == OP_TIMES && e->lhs && e->rhs && e->rhs->kind == EXPR_IDENT &&
        e->rhs->identClass == IDENT_CONSTANT) {
        a.terms.push_back({e->lhs, e->rhs->value});
        return true;
    }
    a.terms.push_back({e, 1});
    return true;
}

struct Access {
    Expr** slot;     // the dereference to replace
    int32_t offset;  // frame offset of the element the constant part names
    int32_t elementSize;
    int32_t elementType;
    Address address;
};

class StackArrays {
    struct Array {
        int32_t start, highest, end, elementSize, elementType;
    };

public:
    explicit StackArrays(Proc* p) : p_(p) {}

    // Every expression of every statement, assigned locations included.
    template <typename F>
    void forEachExpression(F fn) {
        for (int32_t i = 0; i < p_->icodes.count; ++i) {
            Icode& s = *p_->icodes.at(i);
            if (s.invalid || s.kind != HighLevel) continue;
            std::vector<Expr**> slots;
            readSlots(s, slots);
            if (s.hlKind == HlAssign) slots.push_back(reinterpret_cast<Expr**>(&s.hlOp1));
            for (Expr** slot : slots) fn(slot);
        }
    }

    void run() {
        forEachExpression([&](Expr** slot) { collect(slot); });
        if (accesses_.empty()) return;
        // Arrays start at their lowest indexed element and run to the next
        // local the frame has above the highest one.
        std::map<int32_t, int32_t> starts;  // lowest offset -> element size
        std::vector<const Access*> sorted;
        for (const Access& a : accesses_) sorted.push_back(&a);
        std::sort(sorted.begin(), sorted.end(), [](auto* x, auto* y) { return x->offset < y->offset; });
        std::vector<Array> arrays;
        for (const Access* a : sorted) {
            if (!arrays.empty() && a->offset < arrays.back().end && a->elementSize == arrays.back().elementSize) {
                arrays.back().highest = std::max(arrays.back().highest, a->offset);
                continue;
            }
            Array arr;
            arr.start = a->offset;
            arr.highest = a->offset;
            arr.elementSize = a->elementSize;
            arr.elementType = a->elementType;
            arr.end = boundaryAbove(a->offset, a->elementSize);
            arrays.push_back(arr);
        }
        std::vector<std::pair<Array, Expr*>> made;
        for (Array& arr : arrays) {
            arr.end = boundaryAbove(arr.highest, arr.elementSize);
            int32_t length = (arr.end - arr.start) / arr.elementSize;
            if (length <= 0) continue;
            Expr* base = stackIdentExpr(p_, arr.start, arr.elementType, -1);
            made.push_back({arr, base});
        }
        // Elements named directly (loc at the array's own offsets) first:
        // after this the array's entry names the array, not a scalar.
        forEachExpression([&](Expr** slot) { renameElements(slot, made); });
        for (auto& [arr, base] : made) {
            LocalIdent& l = p_->locals[base->identIndex];
            l.arrayLen = (arr.end - arr.start) / arr.elementSize;
            l.type = arr.elementType;
            for (Access& a : accesses_)
                if (a.offset >= arr.start && a.offset < arr.end && a.elementSize == arr.elementSize)
                    rewrite(a, arr, base);
        }
    }

    void renameElements(Expr** slot, const std::vector<std::pair<Array, Expr*>>& made) {
        Expr* e = *slot;
        if (!e) return;
        if (e->kind == EXPR_IDENT) {
            if (e->identClass != IDENT_STACK || e->identIndex < 0 || e->identIndex >= p_->locals.count) return;
            int32_t o = p_->locals[e->identIndex].stackOffset;
            for (auto& [arr, base] : made)
                if (o >= arr.start && o < arr.end && (o - arr.start) % arr.elementSize == 0) {
                    *slot = indexExpr(copyExpr(base), constExpr((o - arr.start) / arr.elementSize, 4));
                    return;
                }
            return;
        }
        if (e->kind == EXPR_INDEX) {
            renameElements(&e->rhs, made);
            return;
        }
        renameElements(&e->lhs, made);
        renameElements(&e->rhs, made);
        renameElements(&e->operand, made);
    }

private:
    Proc* p_;
    std::vector<Access> accesses_;

    void collect(Expr** slot) {
        Expr* e = *slot;
        if (!e) return;
        if (e->kind == EXPR_DEREF) {
            Address a;
            int32_t size = typeSize(e->derefType);
            if (decompose(p_, e->operand, a) && a.hasBase && !a.terms.empty() && size > 0) {
                bool scaled = true;
                for (auto& t : a.terms) scaled = scaled && t.second % size == 0 && t.second != 0;
                int32_t offset = a.baseOffset + a.displacement;
                // Elements lie in the frame, below the saved frame pointer.
                if (scaled && offset < 0) {
                    for (auto& t : a.terms)
                        if (t.first->kind == EXPR_IDENT && t.first->identClass == IDENT_STACK && t.first->identIndex >= 0 &&
                            t.first->identIndex < p_->locals.count)
                            indexOffsets_.insert(p_->locals[t.first->identIndex].stackOffset);
                    accesses_.push_back({slot, offset, size, e->derefType, a});
                    return;
                }
            }
        }
        if (e->kind == EXPR_IDENT) return;
        collect(&e->lhs);
        collect(&e->rhs);
        collect(&e->operand);
    }

    // Where an array whose highest indexed element is at `offset` ends: the
    // locals above it that have the element's size are taken as elements
    // (the compilers set up initialised arrays element by element), up to a
    // local of another size, one used as an index, or the saved frame pointer.
    int32_t boundaryAbove(int32_t offset, int32_t elementSize) {
        std::vector<const StackLocal*> above;
        for (const StackLocal& s : p_->frameLocals)
            if (s.offset > offset) above.push_back(&s);
        std::sort(above.begin(), above.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
        int32_t end = offset + elementSize;
        for (const StackLocal* s : above) {
            if (s->offset < end) continue;
            if (s->offset > end || typeSize(s->type) != elementSize || indexOffsets_.count(s->offset)) return s->offset;
            end = s->offset + elementSize;
        }
        return std::min(end, 0);
    }

    std::set<int32_t> indexOffsets_;  // stack locals used as indices

    void rewrite(Access& a, const Array& arr, Expr* base) {
        // index = (offset - start) / size + sum(value * scale / size)
        Expr* index = nullptr;
        auto add = [&](Expr* t) { index = index ? binaryExpr(index, t, OP_PLUS) : t; };
        for (auto& [value, scale] : a.address.terms) {
            int32_t f = scale / arr.elementSize;
            add(f == 1 ? copyExpr(value) : binaryExpr(copyExpr(value), constExpr(f, 4), OP_TIMES));
        }
        int32_t first = (a.offset - arr.start) / arr.elementSize;
        if (first) add(constExpr(first, 4));
        *a.slot = indexExpr(copyExpr(base), index ? index : constExpr(0, 4));
    }
};

}  // namespace

void findStackArrays(Proc* proc) {
    if (!proc->dfsList) return;
    StackArrays(proc).run();
}
