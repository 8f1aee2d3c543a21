#include "dataflow/helper_calls.h"

#include <cstring>

#include "dataflow/liveness.h"
#include "frontend/proc.h"
#include "frontend/registers.h"
#include "ir/expr.h"
#include "ir/icode.h"
#include "ir/statement.h"

namespace {

struct Helper {
    const char* name;  // without the leading underscores
    ExprOp op;
    bool isUnsigned;
};

// The routines whose operands are two 64-bit values on the stack, low word
// first, and whose result comes back in edx:eax.
constexpr Helper kHelpers[] = {
    {"allmul", OP_TIMES, false},  {"alldiv", OP_DIVIDE, false},  {"allrem", OP_MODULO, false},
    {"aulldiv", OP_DIVIDE, true}, {"aullrem", OP_MODULO, true},
};

const Helper* helperOf(const CallSite& c) {
    if (!c.callee || !(c.callee->flags & PROC_LIBRARY) || c.count != 4 || !c.args) return nullptr;
    const char* n = c.callee->name;
    while (*n == '_') ++n;
    for (const Helper& h : kHelpers)
        if (std::strcmp(n, h.name) == 0) return &h;
    return nullptr;
}

// ((T)high << 32) | (unsigned int)low: the 64-bit value of a word pair.
Expr* joined(Expr* low, Expr* high, int32_t type) {
    Expr* top = binaryExpr(castExpr(type, copyExpr(high)), constExpr(32, 1), OP_SHL_OP);
    return binaryExpr(top, castExpr(TYPE_UINT, copyExpr(low)), OP_BITOR);
}

// The 64-bit result of the helper's call: its operator on the joined words.
Expr* result(const CallSite& c, const Helper& h) {
    int32_t type = h.isUnsigned ? TYPE_UINT64 : TYPE_INT64;
    return castExpr(type, binaryExpr(joined(c.args[0], c.args[1], type), joined(c.args[2], c.args[3], type), h.op));
}

class HelperCalls {
public:
    explicit HelperCalls(Proc* p) : p_(p) {}

    int32_t run() {
        for (int32_t i = 0; i < p_->icodes.count; ++i) {
            Icode& r = *p_->icodes.at(i);
            if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
            if (pairResult(r, i)) continue;
            if (helperPair(r, i)) continue;
            Stmt& s = *r.stmt;
            // A helper called for its value alone: eax gets the low word.
            if (s.kind == StmtKind::Call && s.call) {
                const Helper* h = helperOf(*s.call);
                if (!h || !expressible(i, *s.call)) continue;
                const CallSite& c = *s.call;
                Stmt* assign = makeAssign(regIdentExpr(R_EAX, p_), castExpr(TYPE_INT, result(c, *h)));
                assign->prelude = s.prelude;
                keepHigh(i, assign, c, *h);
                r.stmt = assign;
                ++changed_;
                continue;
            }
            lastCall_ = nullptr;
            index_ = i;
            forEachSlot(s, [&](Expr** slot, SlotRole) { replace(slot); });
            if (lastCall_) keepHigh(i, &s, *lastCall_, *lastHelper_);
        }
        return changed_;
    }

private:
    Proc* p_;
    int32_t changed_ = 0;
    const CallSite* lastCall_ = nullptr;
    const Helper* lastHelper_ = nullptr;
    int32_t index_ = 0;

    // The high word is written before the statement computes the low one:
    // operands read from edx would see it changed, so such a call stays.
    bool expressible(int32_t i, const CallSite& c) const {
        if (!highWordRead(i)) return true;
        RegSet operands = 0;
        for (int32_t k = 0; k < c.count; ++k) operands |= registersRead(c.args[k], p_);
        return !(operands & regMask(R_EDX));
    }

    void replace(Expr** slot) {
        Expr* e = *slot;
        if (!e) return;
        if (e->kind == EXPR_IDENT) {
            if (e->identClass != IDENT_CALL || !e->call) return;
            forEachCallOperand(*e->call, [&](Expr** o) { replace(o); });
            // One helper a statement: its edx is the one call's.
            if (const Helper* h = helperOf(*e->call); h && !lastCall_ && expressible(index_, *e->call)) {
                *slot = castExpr(TYPE_INT, result(*e->call, *h));
                lastCall_ = e->call;
                lastHelper_ = h;
                ++changed_;
            }
            return;
        }
        replace(&e->lhs);
        replace(&e->rhs);
        replace(&e->operand);
    }

    // The call a statement is as a whole (the call alone, or what takes
    // its eax) and what takes the low word; false for other statements.
    bool wholeCall(Stmt& s, CallSite*& call, Expr*& low) {
        call = wholeCallOf(s);
        low = !call ? nullptr : s.kind == StmtKind::Call ? regIdentExpr(R_EAX, p_) : s.target;
        return call && low;
    }

    // The 64-bit value goes to a variable once, then its words to `low`
    // and to edx: the record's statement becomes the three.
    void splitIntoWords(Icode& r, Expr* value, Expr* low) {
        Expr* pair = identNode(IDENT_REG_PAIR, findOrAddPairIdent(p_->locals, R_EDX, R_EAX, 0, TYPE_INT64));
        Stmt* whole = makeAssign(pair, value);
        whole->prelude = r.stmt->prelude;
        Stmt* lowWord = makeAssign(low, castExpr(TYPE_INT, copyExpr(pair)));
        lowWord->prelude = whole;
        Expr* high = castExpr(TYPE_INT, binaryExpr(castExpr(TYPE_UINT64, copyExpr(pair)), constExpr(32, 1), OP_SHR_OP));
        Stmt* highWord = makeAssign(regIdentExpr(R_EDX, p_), high);
        highWord->prelude = lowWord;
        r.stmt = highWord;
        ++changed_;
    }

    // A call of a procedure returning edx:eax whose edx the code after it
    // reads: its result split into its words.
    bool pairResult(Icode& r, int32_t i) {
        Stmt& s = *r.stmt;
        CallSite* call = nullptr;
        Expr* low = nullptr;  // what takes the low word
        if (!wholeCall(s, call, low) || !call->callee || !(call->callee->flags & PROC_RETURNS_PAIR)) return false;
        bool lowRead = s.kind != StmtKind::Call || readAfter(i, R_EAX);
        if (!highWordRead(i) && !lowRead) return false;
        splitIntoWords(r, s.kind == StmtKind::Call ? callExpr(call) : s.value, low);
        return true;
    }

    // A helper whose value is taken whole with edx read after it and whose
    // operands read edx: its result split into its words, so that the
    // operands are read before either changes.
    bool helperPair(Icode& r, int32_t i) {
        CallSite* call = nullptr;
        Expr* low = nullptr;
        if (!wholeCall(*r.stmt, call, low)) return false;
        const Helper* h = helperOf(*call);
        if (!h || !highWordRead(i) || expressible(i, *call)) return false;
        splitIntoWords(r, castExpr(TYPE_INT64, result(*call, *h)), low);
        return true;
    }

    // edx gets the high word where the code after the call reads it.
    void keepHigh(int32_t i, Stmt* s, const CallSite& c, const Helper& h) {
        if (!highWordRead(i)) return;
        Expr* high = castExpr(TYPE_INT, binaryExpr(castExpr(TYPE_UINT64, result(c, h)), constExpr(32, 1), OP_SHR_OP));
        Stmt* prelude = makeAssign(regIdentExpr(R_EDX, p_), high);
        // The high word is computed before the statement writes anything
        // its operands read.
        prelude->prelude = s->prelude;
        s->prelude = prelude;
    }

    // Whether edx as the call leaves it is read after it.
    bool highWordRead(int32_t i) const { return readAfter(i, R_EDX); }

    bool readAfter(int32_t i, uint32_t reg) const { return liveAfter(p_, i) & regMask(reg); }
};

}  // namespace

int32_t liftHelperCalls(Proc* proc) { return HelperCalls(proc).run(); }
