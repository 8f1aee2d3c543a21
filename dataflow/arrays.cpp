#include "dataflow/arrays.h"

#include "ir/value_types.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "controlflow/cfg.h"
#include "dataflow/statement_sets.h"
#include "frontend/proc.h"
#include "frontend/registers.h"
#include "image/pe_image.h"
#include "ir/expr.h"
#include "ir/statement.h"
#include "ir/value_types.h"
#include "pipeline/run_state.h"

namespace {

// Scales beyond this are not element strides: such a term stays as it is.
constexpr int32_t MAX_SCALE = 1 << 20;
// Loop bounds beyond this are not taken as an array's length.
constexpr int32_t MAX_BOUND = 1 << 20;
// A global array whose indexes have no bound takes in the same-size globals
// above it while they are at most this many elements apart.
constexpr int32_t MAX_GLOBAL_GAP = 16;
// How far such an array reaches at most past its elements seen.
constexpr int64_t MAX_UNBOUNDED_BYTES = 65536;
// Blocks searched back from a copy for what a register passed to it holds.
constexpr size_t MAX_HELD_BLOCKS = 256;

struct Term {
    const Expr* value;
    int32_t scale;
};

// An address taken apart: base (the frame pointer, or a stack local's
// address), a constant displacement and scaled index terms.
struct Address {
    int32_t baseOffset = 0;  // frame offset the base stands for
    bool hasBase = false;
    int32_t displacement = 0;
    std::vector<Term> terms;
};

bool isConstant(const Expr* e) {
    return e && e->kind == EXPR_IDENT && e->identClass == IDENT_CONSTANT && !e->isFloatConst;
}

bool isFramePointer(const Proc* p, const Expr* e) {
    return e && e->kind == EXPR_IDENT && e->identClass == IDENT_REGISTER && e->identIndex >= 0 &&
           e->identIndex < p->locals.count && p->locals[e->identIndex].reg == R_EBP && p->usesFramePointer;
}

// value * c, c * value and value << c, nested, make one term with the
// product of the factors.
void addTerm(const Expr* e, int32_t scale, Address& a) {
    if (e->kind == EXPR_BINARY && e->lhs && e->rhs) {
        const Expr* factor = isConstant(e->rhs) ? e->rhs : isConstant(e->lhs) ? e->lhs : nullptr;
        const Expr* value = factor == e->rhs ? e->lhs : e->rhs;
        if (factor && e->op == OP_TIMES && factor->value > 0 && factor->value < MAX_SCALE &&
            int64_t{scale} * factor->value < MAX_SCALE)
            return addTerm(value, scale * factor->value, a);
        if (factor == e->rhs && e->op == OP_SHL_OP && factor->value >= 0 && factor->value < 20 &&
            (int64_t{scale} << factor->value) < MAX_SCALE)
            return addTerm(value, scale << factor->value, a);
    }
    a.terms.push_back({e, scale});
}

// Terms of one variable summed into one: i*27 + i is i*28, as debug code
// multiplies by a row's length in steps.
void mergeTerms(Address& a) {
    for (size_t i = 0; i < a.terms.size(); ++i)
        for (size_t j = i + 1; j < a.terms.size();) {
            if (sameExpr(a.terms[i].value, a.terms[j].value) &&
                int64_t{a.terms[i].scale} + a.terms[j].scale < MAX_SCALE) {
                a.terms[i].scale += a.terms[j].scale;
                a.terms.erase(a.terms.begin() + static_cast<std::ptrdiff_t>(j));
            } else {
                ++j;
            }
        }
}

bool decompose(const Proc* p, const Expr* e, Address& a) {
    if (!e) return false;
    // (int)&local: the local's address as a number.
    if (e->kind == EXPR_CAST && e->derefType == TYPE_INT && !e->castName && e->operand &&
        e->operand->kind == EXPR_ADDRESS_OF)
        return decompose(p, e->operand, a);
    if (e->kind == EXPR_BINARY && e->op == OP_PLUS && e->lhs) return decompose(p, e->lhs, a) && decompose(p, e->rhs, a);
    if (isConstant(e)) {
        // Addresses wrap as the machine's do: two large constants are no
        // overflow of the C kind.
        a.displacement = static_cast<int32_t>(static_cast<uint32_t>(a.displacement) + static_cast<uint32_t>(e->value));
        return true;
    }
    if (isFramePointer(p, e)) {
        if (a.hasBase) return false;
        a.hasBase = true;
        // Frame variables are known by their place from a plain frame's
        // ebp: a frame pointer set elsewhere (lea ebp, [esp - k]) is that far off.
        a.baseOffset = static_cast<int32_t>(static_cast<uint32_t>(p->frameOffset) + 4u);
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
    addTerm(e, 1, a);
    return true;
}

// v + k or v - k with k an integer constant: a step of the variable v.
bool isStepOf(const Expr* e, const Expr* v) {
    return e && e->kind == EXPR_BINARY && (e->op == OP_PLUS || e->op == OP_MINUS) && e->lhs && e->rhs &&
           e->lhs->kind == EXPR_IDENT && e->lhs->identClass == v->identClass && e->lhs->identIndex == v->identIndex &&
           e->rhs->kind == EXPR_IDENT && e->rhs->identClass == IDENT_CONSTANT && !e->rhs->isFloatConst;
}

// Every expression of every statement, assigned locations and stepped
// variables included; each slot once.
template <typename F>
void forEachExpressionAt(Proc* p, F fn) {
    for (int32_t i = 0; i < p->icodes.count; ++i) {
        Icode& s = *p->icodes.at(i);
        if (s.invalid || s.kind != HighLevel) continue;
        std::vector<Expr**> slots;
        everySlot(s, slots);
        for (Expr** slot : slots) fn(slot, i);
    }
}

template <typename F>
void forEachExpression(Proc* p, F fn) {
    forEachExpressionAt(p, [&](Expr** slot, int32_t) { fn(slot); });
}

// Whether record r writes variable v, a register (any part of it) or a
// stack local.
bool writesVariable(const Proc* p, const Icode& r, const Expr* v) {
    if (v->identClass == IDENT_REGISTER) return (statementWrites(r, p) & registersRead(v, p)) != 0;
    const Stmt* s = r.stmt;
    return s && (s->kind == StmtKind::Assign || s->kind == StmtKind::Step || s->kind == StmtKind::Pop) && s->target &&
           s->target->kind == EXPR_IDENT && s->target->identClass == v->identClass && s->target->identIndex == v->identIndex;
}

// The record before `at` in its block that last writes variable v, when
// it assigns v as a whole (v = value); -1 when none does, or the last
// writer does something else (a step, a part, a call's result pair).
int32_t lastAssignment(const Proc* p, int32_t at, const Expr* v) {
    const BB* b = at >= 0 && at < p->icodes.count ? p->icodes.at(at)->inBB : nullptr;
    if (!b || !v || v->kind != EXPR_IDENT) return -1;
    for (int32_t q = at - 1; q >= b->start; --q) {
        const Icode& r = *p->icodes.at(q);
        if (!isLiveRecord(r) || !writesVariable(p, r, v)) continue;
        const Stmt* s = stmtIf(r, StmtKind::Assign);
        bool whole = s && !s->prelude && s->value && s->target && s->target->kind == EXPR_IDENT &&
                     s->target->identClass == v->identClass && s->target->identIndex == v->identIndex;
        return whole ? q : -1;
    }
    return -1;
}

// How many values a variable used as an index takes: read off the loop
// tests that compare it with a constant (i < 4 and i <= 3 both give 4),
// through register copies of the variable. 0: not known.
class IndexBounds {
public:
    explicit IndexBounds(Proc* p) : p_(p) {
        for (int32_t i = 0; i < p->icodes.count; ++i) {
            const Icode& s = *p->icodes.at(i);
            if (s.invalid || s.kind != HighLevel) continue;
            if (const Stmt* j = stmtIf(s, StmtKind::Jcond)) scanCondition(j->value, bounds_, jumpsBack(s));
            if (const Stmt* a = stmtIf(s, StmtKind::Assign)) {
                const Expr* lhs = a->target;
                const Expr* rhs = a->value;
                if (lhs && rhs && lhs->kind == EXPR_IDENT && lhs->identClass == IDENT_REGISTER) {
                    if (rhs->kind == EXPR_IDENT) copies_[lhs->identIndex].insert(key(rhs));
                    else if (!isStepOf(rhs, lhs)) computed_.insert(lhs->identIndex);
                }
                if (lhs && lhs->kind == EXPR_IDENT && isConstant(rhs) && rhs->value >= 0 && rhs->value < MAX_BOUND) {
                    Key id = key(lhs);
                    if (id.first >= 0) started_[id] = std::max(started_[id], rhs->value + 1);
                }
            }
        }
        // A register given other values than copies and steps of itself
        // (eax = i; eax = eax * 3) holds more than the variables copied
        // into it: their bounds are not its. A step is the counter's own
        // (eax = i; a[eax] = x; eax++; i = eax).
        for (int32_t r : computed_) copies_.erase(r);
    }

    int32_t of(const Expr* v) const {
        if (!v || v->kind != EXPR_IDENT) return 0;
        int32_t bound = lookup(key(v));
        if (v->identClass == IDENT_REGISTER) {
            auto it = copies_.find(v->identIndex);
            if (it != copies_.end())
                for (const Key& k : it->second) bound = std::max(bound, lookup(k));
        }
        return bound;
    }

    // The bound of v where record `at` reads it: a register that holds
    // other values elsewhere in the procedure is, there, a copy of the
    // counter its block last loaded it from (eax = i; a[eax] = x).
    int32_t of(const Expr* v, int32_t at) const {
        if (int32_t own = loopBound(v, at)) return own;
        int32_t bound = of(v);
        if (bound || !v || v->kind != EXPR_IDENT || v->identClass != IDENT_REGISTER) return bound;
        int32_t def = lastAssignment(p_, at, v);
        if (def < 0) return bound;
        const Expr* x = stmtIf(*p_->icodes.at(def), StmtKind::Assign)->value;
        Key k = x->kind == EXPR_IDENT ? key(x) : Key{-1, 0};
        if (k.first < 0) return bound;
        // The counter must still hold what was copied.
        for (int32_t j = def + 1; j < at; ++j)
            if (isLiveRecord(*p_->icodes.at(j)) && writesVariable(p_, *p_->icodes.at(j), x)) return bound;
        return lookup(k);
    }

private:
    using Key = std::pair<int32_t, int64_t>;  // identifier class, what it names
    Proc* p_;

    // The bound the loop around record `at` gives its counter: the tests
    // of the counter met walking back from `at` to where it is given a
    // constant (the loop's start, whose value counts too), so that one
    // counter reused by loops of different lengths has each loop's own
    // bound. v may be a register the block copied the counter into. 0
    // when a walk reaches the entry or meets no test.
    int32_t loopBound(const Expr* v, int32_t at) const {
        if (!v || v->kind != EXPR_IDENT || at < 0 || at >= p_->icodes.count) return 0;
        const Expr* counter = v;
        if (v->identClass == IDENT_REGISTER)
            if (int32_t def = lastAssignment(p_, at, v); def >= 0) {
                const Expr* x = stmtIf(*p_->icodes.at(def), StmtKind::Assign)->value;
                if (x && x->kind == EXPR_IDENT && key(x).first >= 0) counter = x;
            }
        Key k = key(counter);
        if (k.first < 0) return 0;
        std::map<Key, int32_t> tests;
        int32_t started = 0;
        std::set<const BB*> seen;
        std::vector<std::pair<const BB*, int32_t>> work{{p_->icodes.at(at)->inBB, at - 1}};
        while (!work.empty()) {
            auto [b, from] = work.back();
            work.pop_back();
            if (!b) return 0;
            bool stopped = false;
            for (int32_t q = from; q >= b->start && !stopped; --q) {
                const Icode& r = *p_->icodes.at(q);
                if (!isLiveRecord(r)) continue;
                if (const Stmt* j = stmtIf(r, StmtKind::Jcond)) scanCondition(j->value, tests, jumpsBack(r));
                if (!writesVariable(p_, r, counter)) continue;
                const Stmt* a = stmtIf(r, StmtKind::Assign);
                if (a && isConstant(a->value) && a->target && a->target->kind == EXPR_IDENT && key(a->target) == k) {
                    if (a->value->value < 0 || a->value->value >= MAX_BOUND) return 0;
                    started = std::max(started, a->value->value + 1);
                    stopped = true;
                }
            }
            if (stopped) continue;
            if (b->numInEdges == 0) return 0;  // the entry: the counter comes from outside the loop
            for (int32_t e = 0; e < b->numInEdges; ++e)
                if (const BB* in = b->inEdges[e]; in && seen.insert(in).second) work.push_back({in, in->end()});
        }
        auto t = tests.find(k);
        return t == tests.end() ? 0 : std::max(t->second, started);
    }
    std::map<Key, int32_t> bounds_;
    std::map<int32_t, std::set<Key>> copies_;  // register local -> variables copied into it
    std::set<int32_t> computed_;               // register locals assigned other values too
    std::map<Key, int32_t> started_;           // one past the largest constant a variable is given

    Key key(const Expr* v) const {
        switch (v->identClass) {
            case IDENT_STACK:
                if (v->identIndex >= 0 && v->identIndex < p_->locals.count)
                    return {IDENT_STACK, p_->locals[v->identIndex].stackOffset};
                break;
            case IDENT_MEMORY:
                if (v->identIndex >= 0 && v->identIndex < p_->memAccesses.count)
                    return {IDENT_MEMORY, p_->memAccesses[v->identIndex].offset};
                break;
            case IDENT_REGISTER: case IDENT_ARGUMENT:
                return {v->identClass, v->identIndex};
            default:
                break;
        }
        return {-1, 0};
    }

    // A test's constant is an upper bound only if the counter starts below
    // it: a loop counting down (i = 26; i > 17; i--) starts above its test.
    int32_t lookup(const Key& k) const {
        auto it = bounds_.find(k);
        if (it == bounds_.end()) return 0;
        // A variable never given a constant is guarded by its tests, not
        // counted (if (n <= 1) return n; ... memo[n]): a test says nothing
        // of the values an access on its other side sees.
        if (!started_.count(k)) return 0;
        auto start = started_.find(k);
        return start == started_.end() ? it->second : std::max(it->second, start->second);
    }

    // Whether conditional jump r goes back to an earlier address: the
    // bottom test of a loop (do ... while (i != 7), as optimisers write a
    // counted loop), whose != is a bound.
    bool jumpsBack(const Icode& r) const {
        const BB* b = r.inBB;
        if (!b || b->numOutEdges != 2 || !b->outEdges[1]) return false;
        int32_t to = b->outEdges[1]->start;
        return to >= 0 && to < p_->icodes.count && p_->icodes.at(to)->address <= r.address;
    }

    void scanCondition(const Expr* c, std::map<Key, int32_t>& bounds, bool loopsWhileUnequal) const {
        if (!c) return;
        if (c->kind == EXPR_NOT) return scanCondition(c->operand, bounds, false);
        if (c->kind != EXPR_BINARY) return;
        if (c->op == OP_LOGAND || c->op == OP_LOGOR) {
            scanCondition(c->lhs, bounds, false);
            scanCondition(c->rhs, bounds, false);
            return;
        }
        const Expr* v = c->lhs;
        const Expr* k = c->rhs;
        while (k && k->kind == EXPR_CAST) k = k->operand;
        while (v && v->kind == EXPR_CAST && !isConstant(k)) v = v->operand;
        int32_t op = c->op;
        if (isConstant(v)) {
            std::swap(v, k);
            // c < x is x > c, and so on.
            static const int32_t mirrored[] = {OP_GE, OP_GT, OP_EQ, OP_NE, OP_LT, OP_LE};
            if (op >= OP_LE && op <= OP_GE) op = mirrored[op - OP_LE];
        }
        while (v && v->kind == EXPR_CAST) v = v->operand;
        if (!v || v->kind != EXPR_IDENT || !isConstant(k) || k->value < 0 || k->value >= MAX_BOUND) return;
        int32_t bound = 0;
        if (op == OP_LE || op == OP_GT) bound = k->value + 1;
        else if (op == OP_LT || op == OP_GE || (op == OP_NE && loopsWhileUnequal)) bound = k->value;
        Key id = key(v);
        if (bound > 0 && id.first >= 0) bounds[id] = std::max(bounds[id], bound);
    }
};

// An indexed access and what it reaches.
struct Access {
    Expr** slot;     // the dereference to replace
    int32_t offset;  // frame offset (or address) of the element the constant part names
    int32_t elementSize;
    int32_t elementType;
    Address address;
    int64_t reach;  // one past the last byte the loop bounds let it touch; 0: unbounded
};

}  // namespace

int32_t copyLength(const CallSite& c) {
    if (!c.callee || !(c.callee->flags & PROC_LIBRARY) || c.count != 3 || !c.args) return 0;
    static const char* const copies[] = {"memcpy", "memmove", "memcmp", "memset", "_memcpy", "_memmove", "_memcmp", "_memset"};
    bool copy = false;
    for (const char* n : copies) copy = copy || std::strcmp(c.callee->name, n) == 0;
    const Expr* n = c.args[2];
    int64_t v = 0;
    if (!copy || !constantOf(n, v)) return 0;
    return v > 0 && v < (1 << 24) ? static_cast<int32_t>(v) : 0;
}

int64_t sectionEnd(uint32_t address) {
    if (!gRun.image) return address;
    const PeImage& img = *gRun.image;
    const SectionHeader* sec = img.sectionAt(address);
    if (!sec) return address;
    uint32_t size = std::max(sec->virtualSize, sec->sizeOfRawData);
    return int64_t{img.optionalHeader.imageBase()} + sec->virtualAddress + size;
}

namespace {

int64_t reachOf(const Access& a, const IndexBounds& bounds, int32_t at = -1) {
    int64_t last = a.offset;
    for (const Term& t : a.address.terms) {
        int32_t b = bounds.of(t.value, at);
        if (b <= 0 || t.scale <= 0) return 0;
        last += int64_t{b - 1} * t.scale;
    }
    return last + a.elementSize;
}

// The shape of an array: its first byte, its element and its dimensions.
struct Shape {
    int32_t start = 0;
    int32_t elementSize = 0;
    int32_t elementType = 0;
    int32_t length = 0;  // elements
    int32_t columns = 0;  // elements per row of a two-dimensional array; 0: one dimension
};

// Accesses of the form base + i*(columns*size) + j*size, with j bounded by
// the row length, make a two-dimensional array.
int32_t rowLength(const Shape& shape, const std::vector<const Access*>& accesses, const IndexBounds& bounds) {
    int32_t columns = 0;
    for (const Access* a : accesses) {
        const auto& t = a->address.terms;
        if (t.empty()) continue;
        if (t.size() != 2) return 0;
        const Term& outer = t[0].scale > t[1].scale ? t[0] : t[1];
        const Term& inner = t[0].scale > t[1].scale ? t[1] : t[0];
        if (inner.scale != shape.elementSize || outer.scale % shape.elementSize) return 0;
        int32_t c = outer.scale / shape.elementSize;
        int32_t innerBound = bounds.of(inner.value);
        if (c < 2 || (columns && c != columns) || innerBound <= 0 || innerBound > c) return 0;
        columns = c;
    }
    return columns && shape.length % columns == 0 && shape.length > columns ? columns : 0;
}

// An access that read its element as another type of the same size (a
// signed byte and an unsigned one side by side in one array): the element
// read and written as the access's own type.
Expr* asAccessType(const Access& a, const Shape& shape, Expr* element) {
    if (a.elementSize < shape.elementSize && a.elementType != TYPE_UNKNOWN) {
        // A part of the element: read at its byte offset inside it.
        int64_t into = (int64_t{a.offset} - shape.start) % shape.elementSize;
        if (into < 0) into += shape.elementSize;
        Expr* at = unaryExpr(EXPR_ADDRESS_OF, element);
        if (into) at = binaryExpr(at, constExpr(static_cast<int32_t>(into), 4), OP_PLUS);
        return derefExpr(a.elementType, at);
    }
    if (a.elementType == shape.elementType || typeSize(a.elementType) != shape.elementSize ||
        a.elementType == TYPE_UNKNOWN || shape.elementType == TYPE_UNKNOWN)
        return element;
    return derefExpr(a.elementType, unaryExpr(EXPR_ADDRESS_OF, element));
}

// The element's index expression(s) for an access to the array.
Expr* elementExpr(const Access& a, const Shape& shape, Expr* base) {
    int32_t first = (a.offset - shape.start) / shape.elementSize;
    auto sum = [](Expr* x, Expr* t) { return x ? binaryExpr(x, t, OP_PLUS) : t; };
    if (shape.columns) {
        const auto& t = a.address.terms;
        const Term* outer = nullptr;
        const Term* inner = nullptr;
        if (t.size() == 2) {
            outer = t[0].scale > t[1].scale ? &t[0] : &t[1];
            inner = outer == &t[0] ? &t[1] : &t[0];
        }
        Expr* row = outer ? copyExpr(outer->value) : nullptr;
        Expr* column = inner ? copyExpr(inner->value) : nullptr;
        if (first / shape.columns || !row) row = sum(row, constExpr(first / shape.columns, 4));
        if (first % shape.columns || !column) column = sum(column, constExpr(first % shape.columns, 4));
        return indexExpr(indexExpr(base, row), column);
    }
    Expr* index = nullptr;
    for (const Term& t : a.address.terms) {
        int32_t f = t.scale / shape.elementSize;
        index = sum(index, f == 1 ? copyExpr(t.value) : binaryExpr(copyExpr(t.value), constExpr(f, 4), OP_TIMES));
    }
    if (first) index = sum(index, constExpr(first, 4));
    return indexExpr(base, index ? index : constExpr(0, 4));
}

// What e is at record `at` as a frame address plus scaled terms over
// stack variables: each register it reads is what its block last assigned
// it before (debug code computes a row's address in steps: eax = i;
// ecx = eax*2; eax = (eax << 4) - ecx + ebp). earliest: the first record
// whose value it took. False where a part is no such sum.
bool frameSumAt(const Proc* p, const Expr* e, int32_t at, int32_t scale, Address& a, int32_t& earliest, int32_t depth) {
    if (!e || depth <= 0) return false;
    if (isConstant(e)) {
        a.displacement = static_cast<int32_t>(static_cast<uint32_t>(a.displacement) +
                                              static_cast<uint32_t>(e->value) * static_cast<uint32_t>(scale));
        return true;
    }
    if (e->kind == EXPR_CAST && e->derefType == TYPE_INT && !e->castName && e->operand && e->operand->kind == EXPR_ADDRESS_OF)
        return frameSumAt(p, e->operand, at, scale, a, earliest, depth);
    bool local = e->kind == EXPR_ADDRESS_OF && e->operand && e->operand->kind == EXPR_IDENT &&
                 e->operand->identClass == IDENT_STACK && e->operand->identIndex >= 0 && e->operand->identIndex < p->locals.count;
    if (local || isFramePointer(p, e)) {
        if (a.hasBase || scale != 1) return false;
        a.hasBase = true;
        a.baseOffset = local ? p->locals[e->operand->identIndex].stackOffset : 0;
        return true;
    }
    if (e->kind == EXPR_BINARY && e->lhs && e->rhs) {
        if (e->op == OP_PLUS || e->op == OP_MINUS)
            return frameSumAt(p, e->lhs, at, scale, a, earliest, depth) &&
                   frameSumAt(p, e->rhs, at, e->op == OP_MINUS ? -scale : scale, a, earliest, depth);
        const Expr* factor = isConstant(e->rhs) ? e->rhs : isConstant(e->lhs) ? e->lhs : nullptr;
        const Expr* value = factor == e->rhs ? e->lhs : e->rhs;
        int64_t by = !factor ? 0 : e->op == OP_TIMES ? factor->value
                     : e->op == OP_SHL_OP && factor == e->rhs && factor->value >= 0 && factor->value < 20 ? int64_t{1} << factor->value
                                                                                                          : 0;
        if (by <= 0 || by >= MAX_SCALE || std::abs(int64_t{scale} * by) >= MAX_SCALE) return false;
        return frameSumAt(p, value, at, static_cast<int32_t>(scale * by), a, earliest, depth);
    }
    if (e->kind != EXPR_IDENT || e->identIndex < 0 || e->identIndex >= p->locals.count) return false;
    if (e->identClass == IDENT_STACK) {
        if (p->locals[e->identIndex].addressTaken) return false;
        a.terms.push_back({e, scale});
        return true;
    }
    if (e->identClass != IDENT_REGISTER) return false;
    int32_t def = lastAssignment(p, at, e);
    if (def < 0) return false;
    earliest = std::min(earliest, def);
    return frameSumAt(p, stmtIf(*p->icodes.at(def), StmtKind::Assign)->value, def, scale, a, earliest, depth - 1);
}

// e, read at record `from`, as a frame address plus positive steps of
// stack variables (frameSumAt) that still hold what it was made of at
// record `until`.
bool frameAddressAt(const Proc* p, const Expr* e, int32_t from, int32_t until, Address& out) {
    Address sum;
    int32_t earliest = from;
    if (!frameSumAt(p, e, from, 1, sum, earliest, 5) || !sum.hasBase) return false;
    mergeTerms(sum);
    for (const Term& u : sum.terms)
        if (u.scale <= 0) return false;
    for (int32_t q = earliest + 1; q < until; ++q) {
        const Icode& r = *p->icodes.at(q);
        if (!isLiveRecord(r)) continue;
        if (statementHasCall(r)) return false;
        for (const Term& u : sum.terms)
            if (writesVariable(p, r, u.value)) return false;
    }
    out = std::move(sum);
    return true;
}

// A term that is a variable the block set before to a frame address plus
// scaled stack variables (loc41 = i*8 + (int)&loc42, a row's address kept
// in a slot or a register) is that address: the access indexes the frame
// there.
bool substituteFrameBase(const Proc* p, int32_t at, Address& a) {
    if (a.hasBase) return false;
    for (size_t n = 0; n < a.terms.size(); ++n) {
        const Expr* t = a.terms[n].value;
        if (a.terms[n].scale != 1 || !t || t->kind != EXPR_IDENT ||
            (t->identClass != IDENT_REGISTER && t->identClass != IDENT_STACK) || t->identIndex < 0 ||
            t->identIndex >= p->locals.count || p->locals[t->identIndex].addressTaken)
            continue;
        int32_t def = lastAssignment(p, at, t);
        Address sub;
        if (def < 0 || !frameAddressAt(p, stmtIf(*p->icodes.at(def), StmtKind::Assign)->value, def, at, sub)) continue;
        a.terms.erase(a.terms.begin() + static_cast<std::ptrdiff_t>(n));
        a.hasBase = true;
        a.baseOffset = sub.baseOffset;
        for (const Term& u : sub.terms) a.terms.push_back(u);
        a.displacement = static_cast<int32_t>(static_cast<uint32_t>(a.displacement) + static_cast<uint32_t>(sub.displacement));
        mergeTerms(a);
        return true;
    }
    return false;
}

class StackArrays {
    struct Array {
        int32_t start, highest, end, elementSize, elementType;
        std::vector<const Access*> accesses;
    };

public:
    explicit StackArrays(Proc* p) : p_(p), bounds_(p) {}

    // Returns how many arrays it declared.
    int32_t run() {
        forEachExpressionAt(p_, [&](Expr** slot, int32_t at) { collect(slot, at); });
        copiedLocals();
        bufferLocals();
        pointedLocals();
        if (accesses_.empty()) return 0;
        // Arrays start at their lowest indexed element and run to the next
        // local the frame has above the highest one.
        std::vector<const Access*> sorted;
        for (const Access& a : accesses_) sorted.push_back(&a);
        std::sort(sorted.begin(), sorted.end(), [](auto* x, auto* y) { return x->offset < y->offset; });
        std::vector<Array> arrays;
        for (const Access* a : sorted) {
            if (!arrays.empty() && a->offset < limit(arrays.back()) && a->elementSize == arrays.back().elementSize) {
                arrays.back().highest = std::max(arrays.back().highest, a->offset);
                arrays.back().accesses.push_back(a);
                continue;
            }
            arrays.push_back(Array{a->offset, a->offset, 0, a->elementSize, a->elementType, {a}});
        }
        std::vector<std::pair<Shape, Expr*>> made;
        for (Array& arr : arrays) {
            arr.end = limit(arr);
            Shape shape{arr.start, arr.elementSize, arr.elementType, (arr.end - arr.start) / arr.elementSize, 0};
            if (shape.length <= 0) continue;
            // Accesses of another element size inside an array made already
            // (a copy of the whole, then words read as bytes) are that
            // array's: one local is one array.
            bool inside = false;
            for (auto& [m, b] : made)
                inside = inside || (shape.start >= m.start && int64_t{shape.start} < int64_t{m.start} + int64_t{m.length} * m.elementSize);
            if (inside) continue;
            shape.columns = rowLength(shape, arr.accesses, bounds_);
            Expr* base = stackIdentExpr(p_, arr.start, arr.elementType);
            made.push_back({shape, base});
        }
        // Elements named directly (loc at the array's own offsets) first:
        // after this the array's entry names the array, not a scalar.
        forEachExpression(p_, [&](Expr** slot) { renameElements(slot, made); });
        for (auto& [shape, base] : made) {
            LocalIdent& l = p_->locals[base->identIndex];
            l.arrayLen = shape.columns ? shape.length / shape.columns : shape.length;
            l.arrayColumns = shape.columns;
            l.type = shape.elementType;
            int32_t end = shape.start + shape.length * shape.elementSize;
            for (Access& a : accesses_)
                if (a.slot && a.offset >= shape.start && a.offset < end && a.elementSize == shape.elementSize) {
                    Expr* element = elementExpr(a, shape, copyExpr(base));
                    // An index that is itself an element of an array made
                    // here (a slot one scope uses as a counter, another as
                    // an array) reads it as that element, as every other
                    // use of the slot does.
                    for (Expr* x = element; x && x->kind == EXPR_INDEX; x = x->lhs) renameElements(&x->rhs, made);
                    *a.slot = asAccessType(a, shape, element);
                }
        }
        return static_cast<int32_t>(made.size());
    }

    void renameElements(Expr** slot, const std::vector<std::pair<Shape, Expr*>>& made) {
        Expr* e = *slot;
        if (!e) return;
        if (e->kind == EXPR_ADDRESS_OF && e->operand && e->operand->kind == EXPR_IDENT) {
            // The address of a variable that became an element is the
            // element's: what it was read as does not matter there.
            renameElements(&e->operand, made);
            Expr* o = e->operand;
            if (o && o->kind == EXPR_DEREF && o->operand && o->operand->kind == EXPR_ADDRESS_OF && o->operand->operand &&
                o->operand->operand->kind == EXPR_INDEX)
                e->operand = o->operand->operand;
            return;
        }
        if (e->kind == EXPR_IDENT) {
            // A call's arguments in an expression are expressions too.
            if (e->identClass == IDENT_CALL && e->call)
                forEachCallOperand(*e->call, [&](Expr** o) { renameElements(o, made); });
            if (e->identClass != IDENT_STACK || e->identIndex < 0 || e->identIndex >= p_->locals.count) return;
            const LocalIdent& l = p_->locals[e->identIndex];
            int32_t o = l.stackOffset;
            for (auto& [shape, base] : made)
                if (o >= shape.start && o < shape.start + shape.length * shape.elementSize) {
                    int32_t k = (o - shape.start) / shape.elementSize;
                    int32_t into = (o - shape.start) % shape.elementSize;
                    int32_t type = l.type == TYPE_UNKNOWN || l.type == TYPE_CONST ? TYPE_INT : l.type;
                    // (A variable between elements is a part of one, read at its byte.)
                    if (into && (l.arrayLen != 0 || typeSize(type) <= 0)) continue;
                    Expr* element = shape.columns ? indexExpr(indexExpr(copyExpr(base), constExpr(k / shape.columns, 4)),
                                                              constExpr(k % shape.columns, 4))
                                                  : indexExpr(copyExpr(base), constExpr(k, 4));
                    // A variable wider or narrower than the elements it lies
                    // over is read and written as its own type there.
                    if (into)
                        element = derefExpr(type, binaryExpr(unaryExpr(EXPR_ADDRESS_OF, element), constExpr(into, 4), OP_PLUS));
                    else if (l.arrayLen == 0 && typeSize(type) > 0 && typeSize(type) != shape.elementSize)
                        element = derefExpr(type, unaryExpr(EXPR_ADDRESS_OF, element));
                    *slot = element;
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
    // A local whose address a copy of a constant length takes (memcpy
    // (&loc, src, 360), a structure or an array filled at once) spans that
    // many bytes: the variables the frame has there are its elements.
    void copiedLocals() {
        for (int32_t i = 0; i < p_->icodes.count; ++i) {
            Icode& r = *p_->icodes.at(i);
            if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
            // (Its result kept or not: memcpy returns the destination.)
            const CallSite* whole = wholeCallOf(*r.stmt);
            if (!whole) continue;
            const CallSite& c = *whole;
            int32_t length = copyLength(c);
            if (length <= 0) continue;
            for (int32_t k = 0; k < 2 && k < c.count; ++k) {
                const Expr* a = c.args[k];
                while (a && a->kind == EXPR_CAST) a = a->operand;
                a = addressHeld(a, i);
                if (!a || a->kind != EXPR_ADDRESS_OF || !a->operand || a->operand->kind != EXPR_IDENT ||
                    a->operand->identClass != IDENT_STACK || a->operand->identIndex < 0 ||
                    a->operand->identIndex >= p_->locals.count)
                    continue;
                const LocalIdent& l = p_->locals[a->operand->identIndex];
                if (l.arrayLen > 0 || l.stackOffset >= 0 || int64_t{l.stackOffset} + length > 0) continue;
                int32_t size = length % 4 == 0 && l.stackOffset % 4 == 0 ? 4 : 1;
                Access access{nullptr, l.stackOffset, size, size == 4 ? TYPE_INT : TYPE_UCHAR, Address{}, 0};
                access.reach = int64_t{l.stackOffset} + length;
                accesses_.push_back(access);
            }
        }
    }

    // The frame variable (not yet an array) whose address the call at
    // record `at` passes as its argument k, directly or through a register
    // that holds it; -1 when it passes none.
    int32_t passedFrameVariable(const CallSite& c, int32_t k, int32_t at) const {
        const Expr* a = c.args[k];
        while (a && a->kind == EXPR_CAST) a = a->operand;
        a = localAddress(addressHeld(a, at));
        if (!a || a->operand->identIndex < 0 || a->operand->identIndex >= p_->locals.count) return -1;
        const LocalIdent& l = p_->locals[a->operand->identIndex];
        if (l.arrayLen > 0 || l.stackOffset >= 0 || l.kind != LOCAL_STACK) return -1;
        return a->operand->identIndex;
    }

    // Whether a library parameter's declared type is a buffer the callee
    // writes text or bytes into (strcpy's destination, sprintf's, fgets').
    static int32_t bufferElement(const char* type) {
        std::string t = type ? type : "";
        if (t.find("const") != std::string::npos) return TYPE_UNKNOWN;
        if (t == "LPSTR" || t == "PSTR" || t == "char*" || t == "char *") return TYPE_CHAR;
        if (t == "LPWSTR" || t == "PWSTR" || t == "wchar_t*" || t == "wchar_t *") return TYPE_USHORT;
        if (t == "LPVOID" || t == "PVOID" || t == "void*" || t == "void *" || t == "LPBYTE" || t == "PBYTE" ||
            t == "unsigned char*")
            return TYPE_UCHAR;
        return TYPE_UNKNOWN;
    }

    // The stack locals e uses as themselves (not under their address), the
    // operands of the calls in it included.
    static void localsUsedIn(const Expr* e, bool underAddress, std::set<int32_t>& out) {
        if (!e) return;
        if (e->kind == EXPR_IDENT) {
            if (e->identClass == IDENT_STACK && !underAddress) out.insert(e->identIndex);
            if (e->identClass == IDENT_CALL && e->call)
                forEachCallOperand(*e->call, [&](Expr** o) { localsUsedIn(*o, false, out); });
            return;
        }
        localsUsedIn(e->lhs, false, out);
        localsUsedIn(e->rhs, false, out);
        localsUsedIn(e->operand, e->kind == EXPR_ADDRESS_OF, out);
    }

    // How far the frame words from local up are ones the procedure only
    // writes (as themselves) and never reads: bytes from the local's start.
    int32_t writtenOnlyAbove(int32_t local) {
        std::set<int32_t> read;
        for (int32_t i = 0; i < p_->icodes.count; ++i) {
            Icode& r = *p_->icodes.at(i);
            if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
            forEachSlot(*r.stmt, [&](Expr** slot, SlotRole role) {
                if (role != SlotRole::Written) localsUsedIn(*slot, false, read);
                else if (*slot && (*slot)->kind != EXPR_IDENT) localsUsedIn((*slot)->operand, false, read);
            });
        }
        const LocalIdent& l = p_->locals[local];
        int32_t end = l.stackOffset + std::max(typeSize(l.type), 1);
        for (bool grew = true; grew && end < 0;) {
            grew = false;
            for (int32_t j = 0; j < p_->locals.count; ++j) {
                const LocalIdent& o = p_->locals[j];
                if (o.kind != LOCAL_STACK || o.stackOffset != end || read.count(j) || o.addressTaken) continue;
                end += std::max(typeSize(o.type), 1);
                grew = true;
                break;
            }
        }
        return end - l.stackOffset;
    }

    // Stack locals the statements read or write as themselves, not only
    // through their address.
    std::set<int32_t> directlyUsedLocals() {
        std::set<int32_t> used;
        forEachExpression(p_, [&](Expr** slot) { localsUsedIn(*slot, false, used); });
        return used;
    }

    // A local whose address a library function takes as a buffer it
    // writes (strcpy (&loc, ...)) is an array up to the next variable of
    // the frame above it, or the frame's top: the callee writes as far as
    // the text goes, which a variable of its own size would not hold.
    void bufferLocals() {
        // The locals passed as buffers, with the element each is written as.
        std::vector<std::pair<int32_t, int32_t>> buffers;
        std::set<int32_t> passed;
        for (int32_t i = 0; i < p_->icodes.count; ++i) {
            Icode& r = *p_->icodes.at(i);
            const Stmt* s = r.invalid || r.kind != HighLevel || !r.stmt ? nullptr : r.stmt;
            if (!s) continue;
            const CallSite* c = wholeCallOf(*s);
            if (!c || !c->callee || !(c->callee->flags & PROC_LIBRARY) || copyLength(*c) > 0) continue;
            std::vector<const Formal*> params = parametersOf(c->callee);
            for (int32_t k = 0; k < c->count && k < static_cast<int32_t>(params.size()); ++k) {
                int32_t element = bufferElement(params[static_cast<size_t>(k)]->typeName);
                if (element == TYPE_UNKNOWN) continue;
                int32_t local = passedFrameVariable(*c, k, i);
                if (local < 0) continue;
                buffers.emplace_back(local, element);
                passed.insert(local);
            }
        }
        if (buffers.empty()) return;
        // A buffer ends at the next variable of the frame above it: one the
        // code uses as itself, or whose address it uses otherwise, or an
        // array found by its indexing. (A place inside the buffer the code
        // only writes at through a call, as at buf + 3, is no end of it.)
        std::set<int32_t> direct = directlyUsedLocals();
        std::vector<int32_t> arrays;
        for (const Access& x : accesses_) arrays.push_back(x.offset);
        for (auto [local, element] : buffers) {
            const LocalIdent& l = p_->locals[local];
            int32_t end = 0;
            for (int32_t j = 0; j < p_->locals.count; ++j) {
                const LocalIdent& o = p_->locals[j];
                if (o.kind == LOCAL_STACK && o.stackOffset > l.stackOffset && o.stackOffset < end &&
                    (direct.count(j) || !passed.count(j)))
                    end = o.stackOffset;
            }
            for (int32_t at : arrays)
                if (at > l.stackOffset && at < end) end = at;
            // A buffer starting inside a variable below it (text put there a
            // word at a time, then more written after it) is one array with it.
            int32_t start = l.stackOffset;
            for (bool moved = true; moved;) {
                moved = false;
                for (const LocalIdent& o : p_->locals)
                    if (o.kind == LOCAL_STACK && o.stackOffset < start && o.stackOffset + typeSize(o.type) > start) {
                        start = o.stackOffset;
                        moved = true;
                    }
            }
            int32_t size = typeSize(element);
            if (end - start <= size || (end - start) % size || (l.stackOffset - start) % size) continue;
            Access access{nullptr, start, size, element, Address{}, 0};
            access.reach = end;
            accesses_.push_back(access);
        }
    }

    // How far an own procedure reaches through its parameter: the end of
    // the furthest *(T*)(p + k) it reads or writes, p the parameter or a
    // register holding only a copy of it. 0 when it does not.
    struct Reach {
        int32_t bytes = 0;     // the end of the furthest constant offset it reads or writes
        bool indexed = false;  // it also indexes through it (p[i])
    };
    static Reach pointerReach(Proc* callee, int32_t formal) {
        // Where copies of the parameter are kept: frame variables and frame
        // slots that are elements of an array made already (debug code
        // keeps it in the frame and loads a register from there), each only
        // ever given a copy; and registers, each read finding its own copy.
        std::set<std::pair<int32_t, int32_t>> holders{{IDENT_ARGUMENT, formal}}, spoiled;
        std::vector<const Expr*> slots, spoiledSlots;  // array elements at constant indexes
        std::set<int32_t> steadyRegisters;
        auto strip = [](const Expr* v) {
            while (v && v->kind == EXPR_CAST) v = v->operand;
            return v;
        };
        auto isSlot = [](const Expr* t) {
            if (t && t->kind == EXPR_DEREF && t->operand && t->operand->kind == EXPR_ADDRESS_OF) t = t->operand->operand;
            return t && t->kind == EXPR_INDEX && isConstant(t->rhs) && t->lhs && t->lhs->kind == EXPR_IDENT &&
                   t->lhs->identClass == IDENT_STACK;
        };
        auto among = [](const std::vector<const Expr*>& list, const Expr* e) {
            for (const Expr* x : list)
                if (sameExpr(x, e)) return true;
            return false;
        };
        // Whether v, read at record `at`, is a copy of the parameter.
        std::function<bool(const Expr*, int32_t, int32_t)> holds = [&](const Expr* v, int32_t at, int32_t depth) -> bool {
            v = strip(v);
            if (!v) return false;
            if (v->kind != EXPR_IDENT) return isSlot(v) && among(slots, v) && !among(spoiledSlots, v);
            if (holders.count({v->identClass, v->identIndex})) return true;
            if (v->identClass != IDENT_REGISTER || depth > 3) return false;
            if (steadyRegisters.count(v->identIndex)) return true;
            // Every write of it that reaches `at` (back through the blocks
            // before) copied one.
            if (at < 0) return false;
            const RegSet mask = registersRead(v, callee);
            std::set<const BB*> seen;
            std::vector<std::pair<const BB*, int32_t>> work{{callee->icodes.at(at)->inBB, at - 1}};
            int32_t writes = 0;
            while (!work.empty()) {
                auto [b, from] = work.back();
                work.pop_back();
                if (!b) return false;
                bool found = false;
                for (int32_t q = from; q >= b->start && !found; --q) {
                    const Icode& r = *callee->icodes.at(q);
                    if (!isLiveRecord(r) || !(statementWrites(r, callee) & mask)) continue;
                    const Stmt* a = stmtIf(r, StmtKind::Assign);
                    if (!a || a->prelude || !a->target || a->target->kind != EXPR_IDENT ||
                        a->target->identClass != IDENT_REGISTER || a->target->identIndex != v->identIndex ||
                        !holds(a->value, q, depth + 1))
                        return false;
                    found = true;
                    ++writes;
                }
                if (found) continue;
                if (b->numInEdges == 0 || seen.size() > MAX_HELD_BLOCKS) return false;
                for (int32_t e = 0; e < b->numInEdges; ++e)
                    if (const BB* in = b->inEdges[e]; in && seen.insert(in).second) work.push_back({in, in->end()});
            }
            return writes > 0;
        };
        for (int32_t round = 0; round < 8; ++round) {
            bool grew = false;
            for (int32_t i = 0; i < callee->icodes.count; ++i) {
                const Icode& r = *callee->icodes.at(i);
                const Stmt* a = r.invalid ? nullptr : stmtIf(r, StmtKind::Assign);
                if (!a || !a->target) continue;
                const Expr* t = a->target;
                bool copy = holds(a->value, i, 0);
                if (t->kind == EXPR_IDENT && t->identClass == IDENT_STACK) {
                    std::pair<int32_t, int32_t> key{t->identClass, t->identIndex};
                    if (copy && !spoiled.count(key)) {
                        grew = holders.insert(key).second || grew;
                    } else if (!copy && spoiled.insert(key).second) {
                        holders.erase(key);
                        grew = true;
                    }
                } else if (isSlot(t)) {
                    if (copy && !among(spoiledSlots, t) && !among(slots, t)) {
                        slots.push_back(t);
                        grew = true;
                    } else if (!copy && !among(spoiledSlots, t)) {
                        spoiledSlots.push_back(t);
                        grew = true;
                    }
                }
            }
            // A register every write of which, in the whole procedure, copies
            // one holds a copy wherever it is read (ebx = arg0 at the entry,
            // the stores through it in later blocks).
            for (int32_t i = 0; i < callee->icodes.count; ++i) {
                const Icode& r = *callee->icodes.at(i);
                const Stmt* a = r.invalid ? nullptr : stmtIf(r, StmtKind::Assign);
                if (!a || a->prelude || !a->target || a->target->kind != EXPR_IDENT || a->target->identClass != IDENT_REGISTER ||
                    steadyRegisters.count(a->target->identIndex) || !holds(a->value, i, 0))
                    continue;
                const RegSet mask = registersRead(a->target, callee);
                bool steady = true;
                for (int32_t q = 0; q < callee->icodes.count && steady; ++q) {
                    const Icode& w = *callee->icodes.at(q);
                    if (!isLiveRecord(w) || !(statementWrites(w, callee) & mask)) continue;
                    const Stmt* c = stmtIf(w, StmtKind::Assign);
                    steady = c && !c->prelude && c->target && c->target->kind == EXPR_IDENT &&
                             c->target->identClass == IDENT_REGISTER && c->target->identIndex == a->target->identIndex &&
                             holds(c->value, q, 0);
                }
                if (steady) grew = steadyRegisters.insert(a->target->identIndex).second || grew;
            }
            if (!grew) break;
        }
        int32_t reach = 0;
        bool indexed = false;
        std::function<void(const Expr*, int32_t)> walk = [&](const Expr* e, int32_t at) {
            if (!e) return;
            if (e->kind == EXPR_DEREF) {
                Address a;
                int32_t size = typeSize(e->derefType);
                if (decompose(callee, e->operand, a) && !a.hasBase && a.terms.size() == 1 && a.terms[0].scale == 1 &&
                    a.terms[0].value->kind == EXPR_IDENT && a.displacement >= 0 && a.displacement < 4096 && size > 0) {
                    const Expr* b = a.terms[0].value;
                    if (holds(b, at, 0)) reach = std::max(reach, a.displacement + size);
                } else if (decompose(callee, e->operand, a) && !a.hasBase && a.terms.size() >= 2 && size > 0) {
                    // p[i]: as far as the caller's data goes.
                    for (const auto& term : a.terms)
                        if (term.scale == 1 && term.value->kind == EXPR_IDENT && holds(term.value, at, 0)) indexed = true;
                }
            }
            if (e->kind == EXPR_IDENT) return;
            walk(e->lhs, at);
            walk(e->rhs, at);
            walk(e->operand, at);
        };
        forEachExpressionAt(callee, [&](Expr** slot, int32_t at) { walk(*slot, at); });
        // A copy of a constant length to or from it (a structure returned
        // through the caller's buffer, memcpy (dest, &tmp, 48)) reaches that
        // far.
        for (int32_t i = 0; i < callee->icodes.count; ++i) {
            const Icode& r = *callee->icodes.at(i);
            const CallSite* c = r.invalid || r.kind != HighLevel || !r.stmt ? nullptr : wholeCallOf(*r.stmt);
            int32_t length = c ? copyLength(*c) : 0;
            for (int32_t k = 0; length > 0 && k < 2; ++k) {
                const Expr* b = c->args[k];
                while (b && b->kind == EXPR_CAST) b = b->operand;
                if (b && b->kind == EXPR_IDENT && holds(b, i, 0)) reach = std::max(reach, length);
            }
        }
        return {reach, indexed};
    }

    // A local whose address an own procedure takes and reaches through
    // past the local's size (the buffer a structure is returned in, a
    // structure filled by the callee) spans what the callee reaches: the
    // variables the frame has there are its elements.
    void pointedLocals() {
        for (int32_t i = 0; i < p_->icodes.count; ++i) {
            Icode& r = *p_->icodes.at(i);
            if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
            // The statement's calls, those nested in its expressions too
            // (printf ("%f", f (&t, 3))).
            std::vector<const CallSite*> calls;
            std::function<void(const Expr*)> collect = [&](const Expr* e) {
                if (!e) return;
                if (e->kind == EXPR_IDENT) {
                    if (e->identClass == IDENT_CALL && e->call) {
                        calls.push_back(e->call);
                        forEachCallOperand(*e->call, [&](Expr** o) { collect(*o); });
                    }
                    return;
                }
                collect(e->lhs);
                collect(e->rhs);
                collect(e->operand);
            };
            if (const CallSite* whole = wholeCallOf(*r.stmt)) {
                calls.push_back(whole);
                forEachCallOperand(*const_cast<CallSite*>(whole), [&](Expr** o) { collect(*o); });
            } else {
                forEachSlot(*r.stmt, [&](Expr** slot, SlotRole) { collect(*slot); });
            }
            for (const CallSite* c : calls) passedPointers(*c, i);
        }
    }

    // The locals call (at record i) passes to an own callee that reaches
    // through them past their size.
    void passedPointers(const CallSite& call, int32_t i) {
        const CallSite* c = &call;
        if (!c->callee || !hasOwnGraph(c->callee) || c->callee == p_) return;
        std::vector<const Formal*> params = parametersOf(c->callee);
        for (int32_t k = 0; k < c->count && k < static_cast<int32_t>(params.size()); ++k) {
            int32_t local = passedFrameVariable(*c, k, i);
            if (local < 0) continue;
            const LocalIdent& l = p_->locals[local];
            int32_t formal = static_cast<int32_t>(params[static_cast<size_t>(k)] - &c->callee->formals.items[0]);
            auto known = reaches_.find({c->callee, formal});
            Reach r = known != reaches_.end() ? known->second
                                              : (reaches_[{c->callee, formal}] = pointerReach(c->callee, formal));
            int32_t reach = r.bytes;
            int32_t own = std::max(typeSize(l.type), 1);
            // Indexed by the callee: the words above it that this
            // procedure only writes (an initialised table passed on)
            // are its elements too, up to a variable it reads or the
            // frame's top.
            if (r.indexed) reach = std::max(reach, writtenOnlyAbove(local));
            if (reach <= own || int64_t{l.stackOffset} + reach > 0) continue;
            int32_t size = reach % 4 == 0 && l.stackOffset % 4 == 0 ? 4 : 1;
            Access access{nullptr, l.stackOffset, size, size == 4 ? TYPE_INT : TYPE_UCHAR, Address{}, 0};
            access.reach = int64_t{l.stackOffset} + reach;
            accesses_.push_back(access);
        }
    }

    // The local's address v is, or null.
    static const Expr* localAddress(const Expr* v) {
        while (v && v->kind == EXPR_CAST) v = v->operand;
        if (!v || v->kind != EXPR_ADDRESS_OF || !v->operand || v->operand->kind != EXPR_IDENT ||
            v->operand->identClass != IDENT_STACK)
            return nullptr;
        return v;
    }

    // What a register variable passed to the copy at record `at` holds:
    // the one local's address every assignment reaching it gives it (the
    // address kept in a callee-saved register for several copies); e
    // itself otherwise.
    const Expr* addressHeld(const Expr* e, int32_t at) const {
        if (!e || e->kind != EXPR_IDENT || e->identClass != IDENT_REGISTER) return e;
        const RegSet mask = registersRead(e, p_);
        const Expr* held = nullptr;
        std::set<const BB*> seen;
        std::vector<std::pair<const BB*, int32_t>> work{{p_->icodes.at(at)->inBB, at - 1}};
        while (!work.empty()) {
            auto [b, q] = work.back();
            work.pop_back();
            if (!b) return e;
            bool found = false;
            for (; q >= b->start && !found; --q) {
                const Icode& t = *p_->icodes.at(q);
                if (!isLiveRecord(t) || !(statementWrites(t, p_) & mask)) continue;
                const Stmt* s = stmtIf(t, StmtKind::Assign);
                const Expr* v = s && !s->prelude && s->target && s->target->kind == EXPR_IDENT &&
                                        s->target->identClass == IDENT_REGISTER && s->target->identIndex == e->identIndex
                                    ? localAddress(s->value)
                                    : nullptr;
                if (!v || (held && held->operand->identIndex != v->operand->identIndex)) return e;
                held = v;
                found = true;
            }
            if (found) continue;
            // Reaching the entry with the register unset: its value comes in.
            if (p_->numBBs > 0 && b == p_->dfsList[0]) return e;
            if (b->numInEdges > 0 && !b->inEdges) return e;
            for (int32_t k = 0; k < b->numInEdges; ++k) {
                const BB* pred = b->inEdges[k];
                if (!pred) return e;
                if (!seen.insert(pred).second) continue;
                if (seen.size() > MAX_HELD_BLOCKS) return e;
                work.emplace_back(pred, pred->end());
            }
        }
        return held ? held : e;
    }

    Proc* p_;
    IndexBounds bounds_;
    std::vector<Access> accesses_;
    std::map<std::pair<Proc*, int32_t>, Reach> reaches_;  // callee and parameter: how far it reaches
    std::set<int32_t> indexOffsets_;  // stack locals used as indices

    void collect(Expr** slot, int32_t at) {
        Expr* e = *slot;
        if (!e) return;
        if (e->kind == EXPR_DEREF) {
            Address a;
            int32_t size = typeSize(e->derefType);
            bool decomposed = decompose(p_, e->operand, a);
            if (decomposed && !a.hasBase) substituteFrameBase(p_, at, a);
            if (decomposed) mergeTerms(a);
            auto scaledBy = [&](const Address& x) {
                bool scaled = true;
                for (auto& t : x.terms) scaled = scaled && t.scale % size == 0 && t.scale != 0;
                return scaled;
            };
            // An address made in steps the sum does not take apart (a row's
            // i*16 - i*2 from registers): its value as the block made it.
            Address made;
            if (size > 0 && (!decomposed || !a.hasBase || !scaledBy(a)) && frameAddressAt(p_, e->operand, at, at, made) &&
                !made.terms.empty() && scaledBy(made)) {
                a = made;
                decomposed = true;
            }
            if (decomposed && a.hasBase && !a.terms.empty() && size > 0) {
                bool scaled = scaledBy(a);
                int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(a.baseOffset) + static_cast<uint32_t>(a.displacement));
                // Elements lie in the frame, below the saved frame pointer.
                if (scaled && offset < 0) {
                    for (auto& t : a.terms)
                        if (t.value->kind == EXPR_IDENT && t.value->identClass == IDENT_STACK &&
                            t.value->identIndex >= 0 && t.value->identIndex < p_->locals.count)
                            indexOffsets_.insert(p_->locals[t.value->identIndex].stackOffset);
                    Access access{slot, offset, size, e->derefType, a, 0};
                    access.reach = reachOf(access, bounds_, at);
                    accesses_.push_back(access);
                    return;
                }
            }
        }
        if (e->kind == EXPR_IDENT) {
            // A call in an expression: what it calls and passes are
            // expressions too (a method called through a table read from
            // an array of objects).
            if (e->identClass == IDENT_CALL && e->call) forEachCallOperand(*e->call, [&](Expr** o) { collect(o, at); });
            return;
        }
        collect(&e->lhs, at);
        collect(&e->rhs, at);
        collect(&e->operand, at);
    }

    // Loop bounds tell where the array ends when every index has one: the
    // locals above it (a loop counter, typically) stay variables. Otherwise
    // it runs to the boundary above its highest indexed element.
    int32_t limit(const Array& arr) {
        int32_t end = boundaryAbove(arr.highest, arr.elementSize);
        int64_t reach = arr.highest + arr.elementSize;
        // A copy writes every byte it names, whatever lies there. Its
        // reach is always known, and may be 0: a copy up to the saved frame
        // pointer.
        bool anyCopy = false;
        int64_t copied = INT64_MIN;
        for (const Access* a : arr.accesses)
            if (!a->slot) {
                anyCopy = true;
                copied = std::max(copied, a->reach);
            }
        bool bounded = true;
        for (const Access* a : arr.accesses) {
            if (a->slot && !a->reach) bounded = false;
            reach = std::max(reach, a->reach);
        }
        // Bounds the loops give are what the code reaches, past locals the
        // frame has there too (an element also read at its own offset,
        // v[3], is a local of its own until it is made the element). An
        // index without bounds beside them reaches no less than they do.
        int64_t result = bounded ? reach : std::max<int64_t>(end, reach);
        // (A counter's bound from another of its loops may reach into it.)
        if (bounded && !anyCopy) result = std::min<int64_t>(result, arrayAbove(arr.highest, arr.elementSize));
        if (anyCopy) result = std::max(result, copied);
        return static_cast<int32_t>(std::min<int64_t>(result, 0));
    }

    // Where an array whose highest indexed element is at `offset` ends: the
    // locals above it that have the element's size are taken as elements
    // (the compilers set up initialised arrays element by element), up to a
    // local of another size, one used as an index, an indexed access of
    // another size (a byte array only a loop names), or the saved frame
    // pointer.
    int32_t boundaryAbove(int32_t offset, int32_t elementSize) {
        return std::min(arrayAbove(offset, elementSize), localsBoundaryAbove(offset, elementSize));
    }

    // The lowest array of narrower elements indexed above `offset` (a
    // byte array whose index steps single bytes, not a member of wider
    // elements): an array of wider elements below it ends there. 0: none.
    int32_t arrayAbove(int32_t offset, int32_t elementSize) const {
        int32_t fence = 0;
        for (const Access& a : accesses_) {
            if (!a.slot || a.offset <= offset || a.elementSize >= elementSize || a.address.terms.empty()) continue;
            bool own = true;
            for (const Term& t : a.address.terms) own = own && t.scale == a.elementSize;
            if (own) fence = std::min(fence, a.offset);
        }
        return fence;
    }

    int32_t localsBoundaryAbove(int32_t offset, int32_t elementSize) {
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
};


// An address in one of the image's data sections (not code).
bool isDataAddress(uint32_t address) {
    if (!gRun.image) return false;
    const PeImage& img = *gRun.image;
    if (img.codeSize && address >= img.codeAddress && address - img.codeAddress < img.codeSize) return false;
    return img.sectionAt(address) != nullptr;
}


struct GlobalAccess {
    Proc* proc;
    Access access;
    int32_t columns = 0;  // row length this procedure's bounds show; 0: none
    int32_t below = 0;    // bytes the access reaches below its constant part (an index counting up to zero)
};

// The lowest value a variable takes when every write of it in the
// procedure is a constant or a step of itself (an index counting from -n
// up to zero, as optimisers turn a loop over a known length); 0 when it is
// written any other way or never below zero.
int32_t lowestStart(Proc* p, const Expr* v) {
    if (!v || v->kind != EXPR_IDENT || (v->identClass != IDENT_REGISTER && v->identClass != IDENT_STACK)) return 0;
    auto same = [&](const Expr* e) {
        return e && e->kind == EXPR_IDENT && e->identClass == v->identClass && e->identIndex == v->identIndex;
    };
    int64_t lowest = 0;
    bool known = true;
    for (int32_t i = 0; i < p->icodes.count && known; ++i) {
        const Icode& r = *p->icodes.at(i);
        if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
        for (const Stmt* st = r.stmt; st && known; st = st->prelude) {
            bool writes = false;
            forEachSlot(*const_cast<Stmt*>(st), [&](Expr** slot, SlotRole role) {
                if (role == SlotRole::Written && same(*slot)) writes = true;
            });
            if (!writes) continue;
            if (st->kind == StmtKind::Step) continue;
            const Expr* value = st->kind == StmtKind::Assign && same(st->target) ? st->value : nullptr;
            while (value && value->kind == EXPR_CAST) value = value->operand;
            if (!value) {
                known = false;
            } else if (value->kind == EXPR_IDENT && value->identClass == IDENT_CONSTANT && !value->isFloatConst) {
                lowest = std::min<int64_t>(lowest, value->value);
            } else if (!isStepOf(value, v)) {
                known = false;
            }
        }
    }
    return known && lowest >= -MAX_BOUND ? static_cast<int32_t>(lowest) : 0;
}

class GlobalArrays {
public:
    // Returns how many arrays it declared.
    int32_t run() {
        forEachProc([&](Proc* p) { collectFrom(p); });
        if (accesses_.empty()) return 0;
        auto low = [](const GlobalAccess& g) { return int64_t{static_cast<uint32_t>(g.access.offset)} - g.below; };
        // Wider elements first where two start together: a narrower read
        // inside one of them is a part of its element.
        std::stable_sort(accesses_.begin(), accesses_.end(), [&](const GlobalAccess& x, const GlobalAccess& y) {
            return low(x) != low(y) ? low(x) < low(y) : x.access.elementSize > y.access.elementSize;
        });
        std::set<uint32_t> scalars = scalarAddresses();
        std::vector<std::pair<Shape, std::vector<GlobalAccess*>>> arrays;
        for (GlobalAccess& g : accesses_) {
            const Access& a = g.access;
            if (!arrays.empty()) {
                Shape& last = arrays.back().first;
                if ((a.elementSize == last.elementSize || partOfElement(a, last)) &&
                    low(g) < int64_t{static_cast<uint32_t>(last.start)} + int64_t{last.length} * last.elementSize) {
                    extend(last, a, scalars);
                    arrays.back().second.push_back(&g);
                    continue;
                }
                // A narrower read inside the array that is no part of one
                // element (its offset counted in a way the terms do not
                // show) stays a read at its address: an array of its own
                // there would index the wider one by the wrong size.
                if (a.elementSize < last.elementSize &&
                    low(g) < int64_t{static_cast<uint32_t>(last.start)} + int64_t{last.length} * last.elementSize)
                    continue;
            }
            // An index counting up to zero reaches below the constant part:
            // the array starts there, the index read from it.
            Shape s{static_cast<int32_t>(static_cast<uint32_t>(low(g))), a.elementSize, a.elementType, 1, 0};
            if (g.below) s.length = static_cast<int32_t>(g.below / a.elementSize);
            extend(s, a, scalars);
            arrays.push_back({s, {&g}});
        }
        for (auto& [shape, members] : arrays) {
            // Every procedure indexing the array must see the same rows.
            int32_t columns = -1;
            for (GlobalAccess* g : members)
                if (!g->access.address.terms.empty()) columns = columns < 0 || columns == g->columns ? g->columns : 0;
            shape.columns = columns > 0 && shape.length % columns == 0 && shape.length > columns ? columns : 0;
            write(shape, members);
        }
        return static_cast<int32_t>(arrays.size());
    }

private:
    std::vector<GlobalAccess> accesses_;
    std::set<uint32_t> referenced_;  // data addresses the code uses as values
    int32_t at_ = -1;                // the record whose expressions are being collected

    // Identifiers a tree reads (registers and frame variables), by class and index.
    static void identsOf(const Expr* e, std::set<std::pair<int32_t, int32_t>>& out, bool& other) {
        if (!e) return;
        if (e->kind == EXPR_IDENT) {
            if (e->identClass == IDENT_REGISTER || e->identClass == IDENT_STACK) out.insert({e->identClass, e->identIndex});
            else if (e->identClass != IDENT_CONSTANT) other = true;
            return;
        }
        if (e->kind == EXPR_DEREF) other = true;
        identsOf(e->lhs, out, other);
        identsOf(e->rhs, out, other);
        identsOf(e->operand, out, other);
    }

    // A term that is a register holding an offset computed just before in
    // the block (loc3 = j*40 + i*280 read twice, for a 64-bit element's two
    // words) is that computation's terms, when nothing it reads changes on
    // the way.
    static void substituteRegisterTerms(Proc* p, int32_t at, int32_t size, Address& a) {
        for (size_t n = 0; n < a.terms.size(); ++n) {
            const Term t = a.terms[n];
            // (A byte's or word's offset counted in bytes too: the part of
            // a wider element, a union's narrow member in an array of them.)
            if ((t.scale % size == 0 && (size >= 4 || t.scale != 1)) || !t.value || t.value->kind != EXPR_IDENT ||
                t.value->identClass != IDENT_REGISTER)
                continue;
            const RegSet reg = registersRead(t.value, p);
            int32_t def = lastAssignment(p, at, t.value);
            if (def < 0) return;
            const Expr* v = stmtIf(*p->icodes.at(def), StmtKind::Assign)->value;
            // (r = r << 2 reads what it replaces: the use sees the new value.)
            if (registersRead(v, p) & reg) return;
            // Every other term of the register reads it as the use does.
            for (size_t m = 0; m < a.terms.size(); ++m)
                if (m != n && sameExpr(a.terms[m].value, t.value)) return;
            std::set<std::pair<int32_t, int32_t>> reads;
            bool other = false;
            identsOf(v, reads, other);
            if (other) return;
            for (int32_t q = def + 1; q < at; ++q) {
                const Icode& r = *p->icodes.at(q);
                if (!isLiveRecord(r)) continue;
                if (statementHasCall(r) || (statementWrites(r, p) & registersRead(v, p))) return;
                int32_t local = assignedLocal(r);
                if (local >= 0 && reads.count({IDENT_REGISTER, local})) return;
                const Stmt* s = r.stmt;
                if (s && (s->kind == StmtKind::Assign || s->kind == StmtKind::Step) && s->target &&
                    s->target->kind == EXPR_IDENT && reads.count({s->target->identClass, s->target->identIndex}))
                    return;
            }
            Address sub;
            if (!decompose(p, v, sub) || sub.hasBase) return;
            a.terms.erase(a.terms.begin() + static_cast<std::ptrdiff_t>(n));
            for (const Term& u : sub.terms) a.terms.push_back({u.value, u.scale * t.scale});
            a.displacement = static_cast<int32_t>(static_cast<uint32_t>(a.displacement) +
                                                  static_cast<uint32_t>(sub.displacement) * static_cast<uint32_t>(t.scale));
            mergeTerms(a);
            return;
        }
    }

    void collectFrom(Proc* p) {
        if (!hasOwnGraph(p)) return;
        IndexBounds bounds(p);
        size_t first = accesses_.size();
        forEachExpressionAt(p, [&](Expr** slot, int32_t at) {
            at_ = at;
            collect(p, bounds, slot);
        });
        // The row length, from this procedure's own bounds.
        for (size_t i = first; i < accesses_.size(); ++i) {
            const Access& a = accesses_[i].access;
            Shape s{a.offset, a.elementSize, a.elementType, 0, 0};
            int64_t reach = a.reach ? a.reach : a.offset + a.elementSize;
            s.length = static_cast<int32_t>((reach - static_cast<uint32_t>(a.offset)) / a.elementSize);
            accesses_[i].columns = rowLength(s, {&a}, bounds);
        }
    }

    void collect(Proc* p, const IndexBounds& bounds, Expr** slot) {
        Expr* e = *slot;
        if (!e) return;
        if (e->kind == EXPR_DEREF) {
            Address a;
            int32_t size = typeSize(e->derefType);
            if (decompose(p, e->operand, a) && !a.hasBase && !a.terms.empty() && size > 0 &&
                isDataAddress(static_cast<uint32_t>(a.displacement))) {
                if (at_ >= 0) substituteRegisterTerms(p, at_, size, a);
                bool scaled = true;
                for (auto& t : a.terms) scaled = scaled && t.scale % size == 0 && t.scale > 0;
                if (scaled) {
                    Access access{slot, a.displacement, size, e->derefType, a, 0};
                    access.reach = reachOf(access, bounds);
                    int64_t below = 0;
                    if (a.terms.size() == 1) below = -int64_t{lowestStart(p, a.terms[0].value)} * a.terms[0].scale;
                    if (below > 0 && below <= int64_t{MAX_BOUND} * size &&
                        isDataAddress(static_cast<uint32_t>(static_cast<int64_t>(static_cast<uint32_t>(a.displacement)) - below)))
                        access.reach = std::max<int64_t>(access.reach, int64_t{static_cast<uint32_t>(a.displacement)});
                    else
                        below = 0;
                    accesses_.push_back({p, access, 0, static_cast<int32_t>(below)});
                    return;
                }
            }
        }
        if (e->kind == EXPR_IDENT) {
            // Data the code names by its address (a string, a table): an
            // array without bounds ends before it.
            if (e->identClass == IDENT_ADDRESS && isDataAddress(static_cast<uint32_t>(e->identIndex)))
                referenced_.insert(static_cast<uint32_t>(e->identIndex));
            if (e->identClass == IDENT_CONSTANT && !e->isFloatConst && isDataAddress(static_cast<uint32_t>(e->value)))
                referenced_.insert(static_cast<uint32_t>(e->value));
            return;
        }
        collect(p, bounds, &e->lhs);
        collect(p, bounds, &e->rhs);
        collect(p, bounds, &e->operand);
    }

    // A byte or word of an array's element (a union's or structure's
    // narrow member in an array of them): every index steps whole elements
    // and the part lies inside one.
    static bool partOfElement(const Access& a, const Shape& shape) {
        if (a.elementSize >= shape.elementSize || a.address.terms.empty()) return false;
        for (const Term& t : a.address.terms)
            if (t.scale % shape.elementSize) return false;
        int64_t into = (int64_t{static_cast<uint32_t>(a.offset)} - static_cast<uint32_t>(shape.start)) % shape.elementSize;
        return into >= 0 && into + a.elementSize <= shape.elementSize;
    }

    static std::set<uint32_t> scalarAddresses() {
        std::set<uint32_t> out;
        auto add = [&](Proc* p) {
            if (!hasOwnGraph(p)) return;
            for (const MemAccess& m : p->memAccesses)
                if (!m.arrayLen) out.insert(m.offset);
        };
        forEachProc([&](Proc* p) { add(p); });
        return out;
    }

    // The first 4-byte-aligned word in [from, to) of the image whose value
    // is an address of its data; `to` when none is.
    static int64_t pointerWordAt(int64_t from, int64_t to) {
        if (!gRun.image || from <= 0) return to;
        for (int64_t a = (from + 3) & ~int64_t{3}; a + 4 <= to; a += 4) {
            ByteView bytes = gRun.image->sectionBytesAt(static_cast<uint32_t>(a));
            if (bytes.size < 4) break;
            if (isDataAddress(*bytes.u32(0))) return a;
        }
        return to;
    }

    // Grows the array to what the access reaches; an access without bounds
    // takes in the same-size globals just above.
    void extend(Shape& s, const Access& a, const std::set<uint32_t>& scalars) const {
        uint32_t start = static_cast<uint32_t>(s.start);
        int64_t end = int64_t{start} + int64_t{s.length} * s.elementSize;
        end = std::max(end, int64_t{static_cast<uint32_t>(a.offset)} + a.elementSize);
        if (a.reach) {
            end = std::max(end, a.reach);
        } else {
            for (auto it = scalars.lower_bound(static_cast<uint32_t>(end));
                 it != scalars.end() && *it < end + int64_t{MAX_GLOBAL_GAP} * s.elementSize &&
                 (*it - start) % s.elementSize == 0;
                 ++it)
                end = int64_t{*it} + s.elementSize;
            // Its last element seen is no end either: it reaches to the next
            // global or data address the code uses, or the end of its section (within
            // MAX_UNBOUNDED_BYTES). Cut at the highest element seen, the
            // recompiled program's loops would write past it.
            int64_t limit = std::min(sectionEnd(start), int64_t{start} + MAX_UNBOUNDED_BYTES);
            auto next = scalars.lower_bound(static_cast<uint32_t>(end));
            if (next != scalars.end()) limit = std::min<int64_t>(limit, *next);
            auto named = referenced_.lower_bound(static_cast<uint32_t>(end));
            if (named != referenced_.end()) limit = std::min<int64_t>(limit, *named);
            // Nor do bytes or words run over a word holding a data address:
            // that is a pointer variable of its own, initialised to another
            // global.
            if (s.elementSize < 4) limit = std::min(limit, pointerWordAt(end, limit));
            if (limit > end) end += (limit - end) / s.elementSize * s.elementSize;
        }
        // One C object lies in one section: the next section's data is
        // other globals, whatever an index seems to reach.
        int64_t sectionLimit = sectionEnd(start);
        if (sectionLimit > start && end > sectionLimit) end = start + (sectionLimit - start) / s.elementSize * s.elementSize;
        s.length = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>((end - start) / s.elementSize, 1), MAX_BOUND));
    }

    // Declares the array in every procedure that touches it, rewrites the
    // indexed accesses and renames the globals inside it as its elements.
    static void write(const Shape& shape, const std::vector<GlobalAccess*>& members) {
        uint32_t start = static_cast<uint32_t>(shape.start);
        int64_t end = int64_t{start} + int64_t{shape.length} * shape.elementSize;
        std::map<Proc*, Expr*> bases;
        for (GlobalAccess* g : members) {
            Expr*& base = bases[g->proc];
            if (!base) base = arrayEntry(g->proc, shape);
            *g->access.slot = asAccessType(g->access, shape, elementExpr(g->access, shape, copyExpr(base)));
        }
        auto rename = [&](Proc* p) {
            if (!hasOwnGraph(p)) return;
            for (MemAccess& m : p->memAccesses) {
                // (A float read from among ints, a constant the optimiser put
                // beside a table, stays a global of its own type.)
                bool real = m.type == TYPE_FLOAT || m.type == TYPE_DOUBLE;
                bool realElements = shape.elementType == TYPE_FLOAT || shape.elementType == TYPE_DOUBLE;
                // A scalar of another size at the array's own address (a
                // word written over the first bytes) would print as the
                // array itself: it is those bytes, read as its type.
                if (!m.arrayLen && m.offset == start && m.size != shape.elementSize && real == realElements) {
                    const char* type = m.type == TYPE_FLOAT ? "float" : m.type == TYPE_DOUBLE ? "double" : typeName(m.type);
                    std::snprintf(m.name, sizeof m.name, "(*(%s*)&gVal_0x%x)", type, start);
                    m.inArray = 1;
                    continue;
                }
                if (m.arrayLen || m.offset < start || m.offset >= end || m.size != shape.elementSize ||
                    (m.offset - start) % shape.elementSize || real != realElements)
                    continue;
                int32_t k = static_cast<int32_t>((m.offset - start) / shape.elementSize);
                if (shape.columns)
                    std::snprintf(m.name, sizeof m.name, "gVal_0x%x[%d][%d]", start, k / shape.columns, k % shape.columns);
                else
                    std::snprintf(m.name, sizeof m.name, "gVal_0x%x[%d]", start, k);
                m.inArray = 1;
            }
        };
        forEachProc([&](Proc* p) { rename(p); });
    }

    static Expr* arrayEntry(Proc* p, const Shape& shape) {
        MemAccess m{};
        m.offset = static_cast<uint32_t>(shape.start);
        m.size = shape.elementSize;
        m.type = shape.elementType;
        m.isGlobal = 1;
        m.arrayLen = shape.columns ? shape.length / shape.columns : shape.length;
        m.arrayColumns = shape.columns;
        std::snprintf(m.name, sizeof m.name, "gVal_0x%x", m.offset);
        p->memAccesses.push(m);
        Expr* e = newExpr();
        e->kind = EXPR_IDENT;
        e->identClass = IDENT_MEMORY;
        e->identIndex = p->memAccesses.count - 1;
        return e;
    }
};

}  // namespace

int32_t findStackArrays(Proc* proc) {
    if (!proc->dfsList) return 0;
    return StackArrays(proc).run();
}

int32_t findGlobalArrays() { return GlobalArrays().run(); }
