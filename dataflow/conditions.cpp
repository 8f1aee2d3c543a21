#include "dataflow/conditions.h"

#include <unordered_map>

#include "controlflow/cfg.h"
#include "controlflow/idioms.h"
#include "dataflow/statement_sets.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/high_level.h"

namespace {

bool isUnsignedJump(int32_t op) { return op == OP_JB || op == OP_JBE || op == OP_JAE || op == OP_JA; }
bool isZeroSignJump(int32_t op) { return op == OP_JE || op == OP_JNE || op == OP_JS || op == OP_JNS; }

// Instructions whose result sets the sign and zero flags the way a
// comparison of the result with 0 would read them.
bool setsFlagsByResult(int32_t op) {
    switch (op) {
        case OP_ADD: case OP_SUB: case OP_AND: case OP_OR: case OP_XOR: case OP_INC: case OP_DEC:
        case OP_NEG: case OP_SAR: case OP_SHR: case OP_SHL:
            return true;
        default:
            return false;
    }
}

// AND, OR, XOR and TEST clear the overflow flag: the signed jumps read the
// result's sign and zero alone.
bool clearsOverflow(int32_t op) { return op == OP_AND || op == OP_OR || op == OP_XOR || op == OP_TEST; }

// x87 comparisons: fcom sets C0 (below), C3 (equal), C2 (unordered); fnstsw
// puts them in ah as 0x01, 0x40, 0x04, and sahf moves them to CF, ZF, PF.
enum FloatOutcome { LESS = 1, EQUAL = 2, GREATER = 4 };

uint8_t statusBits(int outcome) { return outcome == LESS ? 0x01 : outcome == EQUAL ? 0x40 : 0; }

bool evenParity(uint8_t v) {
    int n = 0;
    for (; v; v &= v - 1) ++n;
    return n % 2 == 0;
}

// Whether jump op is taken after "test ah, mask" for an outcome of the comparison.
bool takenAfterTest(int32_t op, uint8_t mask, int outcome) {
    uint8_t v = statusBits(outcome) & mask;
    switch (op) {
        case OP_JE: return v == 0;
        case OP_JNE: return v != 0;
        case OP_JP: return evenParity(v);
        case OP_JNP: return !evenParity(v);
        default: return false;
    }
}

// The same after sahf: CF = below, ZF = equal.
bool takenAfterSahf(int32_t op, int outcome) {
    bool cf = outcome == LESS, zf = outcome == EQUAL;
    switch (op) {
        case OP_JB: return cf;
        case OP_JAE: return !cf;
        case OP_JE: return zf;
        case OP_JNE: return !zf;
        case OP_JBE: return cf || zf;
        case OP_JA: return !cf && !zf;
        default: return false;
    }
}

// The relation whose truth is the set of outcomes under which a jump is taken.
int32_t relationOfOutcomes(int taken) {
    switch (taken) {
        case LESS: return OP_LT;
        case EQUAL: return OP_EQ;
        case GREATER: return OP_GT;
        case LESS | EQUAL: return OP_LE;
        case GREATER | EQUAL: return OP_GE;
        case LESS | GREATER: return OP_NE;
        default: return -1;
    }
}

bool isFloatCompare(int32_t op) {
    return op == OP_FCOM || op == OP_FCOMP || op == OP_FUCOMP || op == OP_FUCOM || op == OP_FICOM || op == OP_FICOMP;
}

class Conditions {
public:
    explicit Conditions(Proc* p) : p_(p), rec_(p->icodes) {}

    void run() {
        // Predecessors first, so a jump alone in its block can take its
        // predecessor's comparison.
        for (int32_t k = 0; k < p_->numBBs; ++k) {
            BB* b = p_->dfsList[k];
            int32_t j = b->end();
            Icode& u = *rec_.at(j);
            if (u.invalid || u.kind != LowLevel) continue;
            if (isConditionalJumpOpcode(u.opcode) || u.opcode == OP_LOOP || u.opcode == OP_LOOPE ||
                u.opcode == OP_LOOPNE)
                build(b, j);
        }
    }

private:
    Proc* p_;
    CIcodeRec& rec_;
    std::unordered_map<const BB*, int32_t> setterOf_;  // block -> the comparison its jump read

    Expr* operand(Icode& d, int32_t which, int32_t at) { return operandExpr(d, which, p_, at, nullptr, 3); }

    // The record that set the flags jump j reads, searched back in its block.
    int32_t flagSetter(const BB* b, int32_t j) {
        const Icode& u = *rec_.at(j);
        uint8_t needed = u.flagsUsed ? u.flagsUsed : 4;
        for (int32_t i = j - 1; i >= b->start; --i) {
            const Icode& d = *rec_.at(i);
            if (d.invalid) continue;
            if (d.opcode == OP_CALL || d.opcode == OP_CALLF) return -1;
            if ((d.flagsDefined & needed) == needed) return i;
            if (d.flagsDefined) return -1;  // part of the flags from elsewhere
        }
        return -1;
    }

    // The relation of comparison d read by a jump with opcode op, as a tree.
    Expr* relation(int32_t d, int32_t op, int32_t at) {
        Icode& s = *rec_.at(d);
        int32_t rel = jccOperator(op);
        if (rel < 0) return nullptr;
        if (s.kind == LowLevel && s.opcode == OP_CMP) {
            Expr* a = operand(s, OPND_DST, at);
            Expr* b = operand(s, OPND_SRC, at);
            if (!a || !b) return nullptr;
            if (op == OP_JS || op == OP_JNS) return binaryExpr(binaryExpr(a, b, OP_MINUS), constExpr(0, 4), rel);
            if (isUnsignedJump(op)) {
                a = castExpr(TYPE_UINT, a);
                b = castExpr(TYPE_UINT, b);
            }
            return binaryExpr(a, b, rel);
        }
        if (s.kind == LowLevel && s.opcode == OP_TEST) {
            Expr* a = operand(s, OPND_DST, at);
            Expr* b = operand(s, OPND_SRC, at);
            if (!a || !b) return nullptr;
            bool self = !(s.flags & HasImmediate) && !s.src.isMemory && !s.dst.isMemory && s.src.regi == s.dst.regi;
            Expr* v = self ? a : binaryExpr(a, b, OP_BITAND);
            return resultTest(v, op, true);
        }
        if (s.kind == HighLevel && setsFlagsByResult(s.opcode) && !(isUnsignedJump(op))) {
            // The result is in the destination after the instruction.
            Expr* v = operand(s, OPND_DST, at);
            if (!v) return nullptr;
            if (!isZeroSignJump(op) && !clearsOverflow(s.opcode) && s.opcode != OP_DEC && s.opcode != OP_INC &&
                s.opcode != OP_SUB)
                return nullptr;
            return resultTest(v, op, clearsOverflow(s.opcode));
        }
        return nullptr;
    }

    // A value tested against zero by the jump's relation.
    static Expr* resultTest(Expr* v, int32_t op, bool noCarry) {
        if (isUnsignedJump(op)) {
            // With the carry clear: above is nonzero, below-or-equal is zero.
            if (!noCarry) return nullptr;
            if (op == OP_JA) return binaryExpr(v, constExpr(0, 4), OP_NE);
            if (op == OP_JBE) return binaryExpr(v, constExpr(0, 4), OP_EQ);
            return nullptr;
        }
        return binaryExpr(v, constExpr(0, 4), jccOperator(op));
    }

    // Whether what the comparison read is changed between it and the jump.
    bool changedBetween(int32_t d, int32_t j) {
        Icode& s = *rec_.at(d);
        RegSet reads = s.kind == LowLevel ? s.useRegs : regsOfDestination(s);
        bool memory = s.kind == LowLevel ? (s.src.isMemory || s.dst.isMemory) : s.dst.isMemory;
        for (int32_t i = d + 1; i < j; ++i) {
            const Icode& m = *rec_.at(i);
            if (!isLiveRecord(m)) continue;
            if (statementWrites(m, p_) & reads) return true;
            if (memory && statementWritesMemory(m)) return true;
        }
        return false;
    }

    RegSet regsOfDestination(Icode& s) {
        Expr* v = operand(s, OPND_DST, s.index);
        return registersRead(v, p_);
    }

    void build(BB* b, int32_t j) {
        Icode& u = *rec_.at(j);
        if (u.opcode == OP_JCXZ) {
            setHlJcond(u, binaryExpr(regIdentExpr(R_ECX, 0, p_, j), constExpr(0, 4), OP_EQ));
            return;
        }
        if (u.opcode == OP_LOOP) {
            setHlJcond(u, binaryExpr(unaryExpr(EXPR_PRE_DEC, regIdentExpr(R_ECX, 0, p_, j)), constExpr(0, 4), OP_NE));
            return;
        }
        if (u.opcode == OP_LOOPE || u.opcode == OP_LOOPNE) return;  // with a flag besides ecx: left as it is
        if (isFloatComparisonJump(b, j)) {
            floatCondition(b, j);  // a mask with no single relation leaves the jump as it is
            return;
        }
        int32_t d = flagSetter(b, j);
        if (d < 0) {
            inherit(b, j);
            return;
        }
        Expr* cond = relation(d, u.opcode, j);
        if (!cond) return;
        Icode& s = *rec_.at(d);
        if (changedBetween(d, j)) {
            // Evaluated where the comparison stands, tested at the jump.
            Expr* flag = regIdentExpr(R_TMP, 0, p_, d);
            Expr* value = relation(d, u.opcode, d);
            // A result already assigned and changed since: the jump is left as it is.
            if (s.kind != LowLevel || !value) return;
            setHlAssign(s, flag, value);
            setHlJcond(u, copyExpr(flag));
            return;
        }
        setHlJcond(u, cond);
        if (s.kind == LowLevel) {
            dropRecord(s, DROP_FOLDED, j);
            setterOf_[b] = d;
        }
    }

    // The jump tests x87 status bits moved to ah or to the flags.
    bool isFloatComparisonJump(const BB* b, int32_t j) {
        int32_t k = j - 1;
        while (k >= b->start && rec_.at(k)->invalid) --k;
        if (k < b->start) return false;
        const Icode& t = *rec_.at(k);
        if (t.opcode == OP_SAHF) return true;
        return t.opcode == OP_TEST && !t.dst.isMemory && t.dst.regi == R_AH && (t.flags & HasImmediate) && k > b->start &&
               (rec_.at(k - 1)->opcode == OP_FNSTSW || rec_.at(k - 1)->opcode == OP_FSTSW ||
                rec_.at(k - 1)->opcode == OP_FSTSWAX);
    }

    // fcom x; fnstsw ax; test ah, mask (or sahf); jcc: a comparison of st0
    // with x by the outcomes under which the jump is taken.
    bool floatCondition(const BB* b, int32_t j) {
        Icode& u = *rec_.at(j);
        int32_t k = j - 1;
        while (k >= b->start && rec_.at(k)->invalid) --k;
        if (k < b->start) return false;
        Icode& t = *rec_.at(k);
        bool sahf = t.opcode == OP_SAHF;
        bool test = t.opcode == OP_TEST && !t.dst.isMemory && t.dst.regi == R_AH && (t.flags & HasImmediate);
        if (!sahf && !test) return false;
        int32_t st = k - 1;
        while (st >= b->start && rec_.at(st)->invalid) --st;
        if (st < b->start) return false;
        int32_t sop = rec_.at(st)->opcode;
        if (sop != OP_FNSTSW && sop != OP_FSTSW && sop != OP_FSTSWAX) return false;
        int32_t c = st - 1;
        while (c >= b->start && rec_.at(c)->invalid) --c;
        if (c < b->start || !isFloatCompare(rec_.at(c)->opcode)) return false;
        Icode& cmp = *rec_.at(c);
        int taken = 0;
        for (int outcome : {LESS, EQUAL, GREATER})
            if (sahf ? takenAfterSahf(u.opcode, outcome)
                     : takenAfterTest(u.opcode, static_cast<uint8_t>(t.immediate), outcome))
                taken |= outcome;
        int32_t rel = relationOfOutcomes(taken);
        // Compared with another stack register, or a mask with no single
        // relation: the jump stays as it is, and the dump shows it.
        if (rel < 0 || !cmp.src.isMemory) return false;
        Expr* other = operandExpr(cmp, OPND_SRC, p_, j, nullptr, 3);
        if (!other) return false;
        setHlJcond(u, binaryExpr(regIdentExpr(R_ST0, 0, p_, j), other, rel));
        for (int32_t i : {c, st, k}) dropRecord(*rec_.at(i), DROP_FOLDED, j);
        return true;
    }

    // A jump alone in its block after a block that compared: the same
    // comparison, read by this jump's relation (cmp a, b; jl x; jg y).
    void inherit(BB* b, int32_t j) {
        for (int32_t i = b->start; i < j; ++i)
            if (!rec_.at(i)->invalid) return;
        if (b->numInEdges != 1 || !b->inEdges || !b->inEdges[0]) return;
        auto it = setterOf_.find(b->inEdges[0]);
        if (it == setterOf_.end()) return;
        Expr* cond = relation(it->second, rec_.at(j)->opcode, j);
        if (cond) {
            setHlJcond(*rec_.at(j), cond);
            setterOf_[b] = it->second;
        }
    }
};

}  // namespace

void buildConditions(Proc* proc) {
    if (!proc->dfsList) return;
    Conditions(proc).run();
}
