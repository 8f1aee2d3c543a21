#include "dataflow/conditions.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "controlflow/cfg.h"
#include "controlflow/idioms.h"
#include "dataflow/statement_sets.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/high_level.h"

namespace {

bool isUnsignedJump(int32_t op) { return op == OP_JB || op == OP_JBE || op == OP_JAE || op == OP_JA; }
bool isZeroSignJump(int32_t op) { return op == OP_JE || op == OP_JNE || op == OP_JS || op == OP_JNS; }

// After cmp lo, blo; sbb hi, bhi the carry, sign and overflow flags are
// those of the 64-bit subtraction (hi:lo) - (bhi:blo), but the zero flag is
// the high word's alone: only the jumps that ignore it read a 64-bit relation.
bool readsWideFlags(int32_t op) { return op == OP_JL || op == OP_JGE || op == OP_JB || op == OP_JAE; }

bool isWholeRegister(const Operand& o) { return !o.isMemory && o.regi >= R_EAX && o.regi <= R_EDI; }

// Instructions whose result sets the sign and zero flags the way a
// comparison of the result with 0 would read them.
bool setsFlagsByResult(int32_t op) {
    switch (op) {
        case OP_ADD: case OP_SUB: case OP_AND: case OP_OR: case OP_XOR: case OP_INC: case OP_DEC:
        case OP_NEG: case OP_SAR: case OP_SHR: case OP_SHL: case OP_ADC: case OP_SBB:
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
enum FloatOutcome { LESS = 1, EQUAL = 2, GREATER = 4, UNORDERED = 8 };

uint8_t statusBits(int outcome) {
    return outcome == LESS ? 0x01 : outcome == EQUAL ? 0x40 : outcome == UNORDERED ? 0x45 : 0;
}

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

// The same after sahf: CF = below, ZF = equal, PF = unordered (which
// sets all three).
bool takenAfterSahf(int32_t op, int outcome) {
    bool cf = outcome == LESS || outcome == UNORDERED, zf = outcome == EQUAL || outcome == UNORDERED;
    bool pf = outcome == UNORDERED;
    switch (op) {
        case OP_JP: return pf;
        case OP_JNP: return !pf;
        case OP_JB: return cf;
        case OP_JAE: return !cf;
        case OP_JE: return zf;
        case OP_JNE: return !zf;
        case OP_JBE: return cf || zf;
        case OP_JA: return !cf && !zf;
        default: return false;
    }
}

// The relation whose truth is the set of ordered outcomes under which a
// jump is taken (NaNs aside, as C's relations and their inversions have it).
int32_t relationOfOutcomes(int taken) {
    switch (taken & (LESS | EQUAL | GREATER)) {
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
    return op == OP_FCOM || op == OP_FCOMP || op == OP_FUCOMP || op == OP_FUCOM || op == OP_FICOM || op == OP_FICOMP ||
           op == OP_FTST;
}

// The P6 compares, which set CF, ZF and PF themselves as sahf would.
bool isFlagsCompare(int32_t op) { return op == OP_FCOMI || op == OP_FUCOMI || op == OP_FCOMIP || op == OP_FUCOMIP; }

// SETcc and the jump with the same condition.
struct SetccJump {
    int32_t setcc;
    int32_t jump;
};
constexpr SetccJump setccJumps[] = {
    {OP_SETB, OP_JB}, {OP_SETNB, OP_JAE}, {OP_SETE, OP_JE}, {OP_SETNE, OP_JNE}, {OP_SETBE, OP_JBE},
    {OP_SETNBE, OP_JA}, {OP_SETS, OP_JS}, {OP_SETNS, OP_JNS}, {OP_SETL, OP_JL}, {OP_SETNL, OP_JGE},
    {OP_SETLE, OP_JLE}, {OP_SETNLE, OP_JG}, {OP_SETP, OP_JP}, {OP_SETNP, OP_JNP},
};

// The jump whose condition a SETcc stores, or that of the carry ADC and
// SBB add in: -1 for other instructions.
int32_t jumpOfFlagReader(int32_t opcode) {
    if (opcode == OP_ADC || opcode == OP_SBB) return OP_JB;
    for (const SetccJump& s : setccJumps)
        if (s.setcc == opcode) return s.jump;
    return -1;
}

// The records of an x87 comparison a jump reads: the compare, the store of
// the status word, the test of it (or sahf); the compare alone for the P6
// forms that set the flags themselves.
struct FloatTest {
    int32_t compare = -1, store = -1, test = -1;
};

class Conditions {
public:
    explicit Conditions(Proc* p) : p_(p), rec_(p->icodes) {}

    // Returns how many flag readers got their condition.
    int32_t run() {
        // Every jump finds the record that set its flags before any is
        // rewritten; setters that stand in for each other on different
        // paths (twins) form one group; then each group is settled with all
        // of its readers.
        std::vector<Reader> readers;
        for (int32_t k = 0; k < p_->numBBs; ++k) {
            BB* b = p_->dfsList[k];
            for (int32_t q = b->start; q <= b->end(); ++q) {
                Icode& u = *rec_.at(q);
                if (u.invalid || u.kind != LowLevel) continue;
                int32_t op = jumpOfFlagReader(u.opcode);
                if (op >= 0 && u.opcode != OP_ADC && u.opcode != OP_SBB && isFloatComparisonJump(b, q)) {
                    floatCondition(b, q, op);  // setcc of an x87 comparison's outcome
                    continue;
                }
                if (q == b->end() && (isConditionalJumpOpcode(u.opcode) || u.opcode == OP_LOOP ||
                                      u.opcode == OP_LOOPE || u.opcode == OP_LOOPNE)) {
                    if (special(b, q)) continue;
                    op = u.opcode;
                }
                if (op < 0) continue;
                Reader r{b, q, op, -1, {}, {}};
                r.setter = setterReaching(r);
                if (r.setter < 0) continue;
                if (readsWideFlags(op)) notePair(r.setter);
                readers.push_back(std::move(r));
            }
        }
        std::unordered_map<int32_t, int32_t> parent;
        auto root = [&parent](int32_t d) {
            while (parent.count(d) && parent[d] != d) d = parent[d];
            return d;
        };
        for (const Reader& r : readers)
            for (int32_t t : r.twins) {
                int32_t x = root(r.setter), y = root(t);
                if (x != y) parent[y] = x;
            }
        std::vector<int32_t> order;
        std::unordered_map<int32_t, Group> groups;
        for (Reader& r : readers) {
            auto [it, fresh] = groups.try_emplace(root(r.setter));
            if (fresh) order.push_back(it->first);
            Group& g = it->second;
            g.readers.push_back(&r);
            g.add(r.setter);
            for (int32_t t : r.twins) g.add(t);
        }
        for (int32_t g : order) settle(groups[g]);
        for (const Group* g : carries_) settleByCarry(*g);
        // An adc or sbb that got its statement from the carry it takes in
        // (the middle of a chain of them) sets the flags its own readers
        // read: those are settled again, now that it has one.
        std::vector<int32_t> again;
        for (int32_t g : order) {
            const Group& group = groups[g];
            const Icode& setter = *rec_.at(group.setters.front());
            if (setter.kind != HighLevel || (setter.opcode != OP_ADC && setter.opcode != OP_SBB)) continue;
            bool untouched = true;
            for (const Reader* r : group.readers) untouched = untouched && rec_.at(r->jump)->kind == LowLevel;
            if (untouched) again.push_back(g);
        }
        if (!again.empty()) {
            carries_.clear();
            for (int32_t g : again) settle(groups[g]);
            for (const Group* g : carries_) settleByCarry(*g);
        }
        // A saved flag goes before the record after its setter once that
        // record has its statement (a jump gets its own only when its group
        // is settled). One left without a statement is not printed and so
        // needs no saving.
        for (auto [at, prelude] : preludes_)
            if (Stmt* s = rec_.at(at)->stmt; s && !s->prelude) s->prelude = prelude;
        for (auto [at, into] : floatFolded_)
            if (!rec_.at(at)->invalid) dropRecord(*rec_.at(at), DROP_FOLDED, into);
        return given_;
    }

private:
    // A flag reader (a conditional jump, SETcc, ADC or SBB) and the blocks
    // its flags pass through wholly on the way from their setter (empty
    // when the setter is in its block).
    struct Reader {
        BB* block;
        int32_t jump;   // the reader's record
        int32_t op;     // the jump whose condition it reads
        int32_t setter;
        std::vector<const BB*> passed;
        // Other setters on other paths that compare the same operands the
        // same way (a comparison repeated in both arms before a join).
        std::vector<int32_t> twins;
    };

    // A reader's condition: a jump's, the byte a SETcc stores (0 or 1),
    // or the carry ADC and SBB add in.
    void give(const Reader& r, Expr* cond) {
        Icode& u = *rec_.at(r.jump);
        ++given_;
        if (isConditionalJumpOpcode(u.opcode)) {
            setStatement(u, makeJcond(cond));
            return;
        }
        if (u.opcode != OP_ADC && u.opcode != OP_SBB) {
            assignOperand(u, p_, u.dst, cond);
            return;
        }
        Expr* dst = operand(u, OPND_DST);
        Expr* src = operand(u, OPND_SRC);
        if (!dst || !src) return;
        bool self = !(u.flags & HasImmediate) && !u.src.isMemory && !u.dst.isMemory && u.src.regi == u.dst.regi;
        Expr* value = u.opcode == OP_ADC ? binaryExpr(binaryExpr(dst, src, OP_PLUS), cond, OP_PLUS)
                      : self             ? binaryExpr(nullptr, cond, OP_MINUS)  // sbb r, r: 0 or -1
                                         : binaryExpr(binaryExpr(dst, src, OP_MINUS), cond, OP_MINUS);
        assignOperand(u, p_, u.dst, value);
    }

    // Setters that are twins of one another and every jump reading any of them.
    struct Group {
        std::vector<int32_t> setters;
        std::vector<Reader*> readers;

        void add(int32_t d) {
            if (std::find(setters.begin(), setters.end(), d) == setters.end()) setters.push_back(d);
        }
    };

    static constexpr int32_t NOT_IN_BLOCK = -2;
    static constexpr size_t MAX_BLOCKS_BACK = 32;

    // cmp lo, blo; sbb hi, bhi: a comparison of two 64-bit values. Each
    // word is read at a record (the cmp, the sbb, or an assignment of the
    // register the cmp or sbb reads) from whose next on nothing may
    // change it before a jump reads it there.
    struct Word {
        Expr* value = nullptr;
        int32_t at = -1;
        RegSet regs = 0;      // registers value reads
        bool memory = false;  // whether it reads memory, through the record at `at`'s operand
    };
    enum { LO, BLO, HI, BHI, WORDS };
    struct WidePair {
        int32_t cmp, sbb;
        Word words[WORDS][2];  // each as the cmp or sbb reads it, and as its register was assigned
    };

    Proc* p_;
    CIcodeRec& rec_;
    std::map<int32_t, WidePair> pairs_;  // by the sbb's record
    std::set<int32_t> pairsTried_;
    std::map<int32_t, Stmt*> preludes_;
    std::vector<const Group*> carries_;  // 64-bit comparisons left to read the sbb's carry
    int32_t given_ = 0;  // record index: the flag it saves first
    std::vector<const Operand*> loads_;  // memory the modelled x87 loads read
    std::vector<std::pair<int32_t, int32_t>> floatFolded_;  // x87 compare records and the reader they fold into
    // Compares whose operands are copied ahead of the statement after them:
    // the temporaries holding them (no right one for ftst's 0).
    struct SavedOperands {
        Expr* left;
        Expr* right;
    };
    std::map<int32_t, SavedOperands> floatSaved_;
    int32_t firstLoad_ = -1;

    Expr* operand(Icode& d, int32_t which) { return operandExpr(d, which, p_, nullptr, 3); }
    Expr* flagTemp() { return regIdentExpr(R_TMP, p_); }

    // JCXZ, LOOP and x87 status tests: settled on their own.
    bool special(BB* b, int32_t j) {
        Icode& u = *rec_.at(j);
        if (u.opcode == OP_JECXZ) {
            setStatement(u, makeJcond(binaryExpr(regIdentExpr(R_ECX, p_), constExpr(0, 4), OP_EQ)));
            return true;
        }
        if (u.opcode == OP_LOOP) {
            setStatement(u, makeJcond(binaryExpr(unaryExpr(EXPR_PRE_DEC, regIdentExpr(R_ECX, p_)), constExpr(0, 4), OP_NE)));
            return true;
        }
        if (u.opcode == OP_LOOPE || u.opcode == OP_LOOPNE) return true;  // with a flag besides ecx: left as it is
        if (isFloatComparisonJump(b, j)) {
            floatCondition(b, j, u.opcode);  // a mask with no single relation leaves the jump as it is
            return true;
        }
        return false;
    }

    // The record before `from` in b that set the flags `needed`: its index,
    // NOT_IN_BLOCK when b sets no flag there, -1 when they come from
    // something that cannot be read (a call, a partial setter, a setter
    // another statement has already swallowed).
    int32_t setterIn(const BB* b, int32_t from, uint8_t needed, int32_t downTo = -1) {
        for (int32_t i = from; i >= std::max(b->start, downTo); --i) {
            const Icode& d = *rec_.at(i);
            if (d.invalid) {
                if (d.flagsDefined && d.dropReason == DROP_FOLDED) return -1;
                continue;
            }
            if (d.opcode == OP_CALL || d.opcode == OP_CALLF) return -1;
            if ((d.flagsDefined & needed) == needed) return i;
            if (d.flagsDefined) return -1;  // part of the flags from elsewhere
        }
        return NOT_IN_BLOCK;
    }

    // The one setter every path into a jump agrees on. Optimised code tests
    // one comparison again after a join (cmp; jne a; ...; a: jne b), so the
    // search goes back through blocks that leave the flags alone.
    int32_t setterReaching(Reader& r) {
        const Icode& u = *rec_.at(r.jump);
        uint8_t needed = u.flagsUsed ? u.flagsUsed : 4;
        int32_t d = setterIn(r.block, r.jump - 1, needed);
        if (d != NOT_IN_BLOCK) return d;
        std::vector<const BB*> seen;
        int32_t found = -1;
        if (!setterBefore(r.block, needed, seen, r, found)) return -1;
        return found;
    }

    bool setterBefore(const BB* b, uint8_t needed, std::vector<const BB*>& seen, Reader& r, int32_t& found) {
        if (b->numInEdges <= 0 || !b->inEdges) return false;
        for (int32_t e = 0; e < b->numInEdges; ++e) {
            const BB* pred = b->inEdges[e];
            if (!pred) return false;
            if (std::find(seen.begin(), seen.end(), pred) != seen.end()) continue;
            if (seen.size() >= MAX_BLOCKS_BACK) return false;
            seen.push_back(pred);
            // The reader's own block on a loop: only its part from the
            // reader on comes before the reader again. ADC and SBB set the
            // carry they read next time round.
            bool own = pred == r.block;
            int32_t d = setterIn(pred, pred->end(), needed, own ? r.jump : -1);
            if (d == NOT_IN_BLOCK) {
                r.passed.push_back(pred);
                if (!own && !setterBefore(pred, needed, seen, r, found)) return false;
                continue;  // the own block's way in is searched already
            }
            if (d < 0 || d == r.jump) return false;
            if (found >= 0 && d != found) {
                if (!sameComparison(*rec_.at(d), *rec_.at(found))) return false;
                r.twins.push_back(d);
                continue;
            }
            found = d;
        }
        return found >= 0;
    }

    // Two comparisons of the same registers, globals, frame slots or
    // constant, which read the same wherever nothing changed them in between.
    static bool sameComparison(const Icode& a, const Icode& b) {
        if (a.kind != LowLevel || b.kind != LowLevel || a.opcode != b.opcode) return false;
        if (a.opcode != OP_CMP && a.opcode != OP_TEST) return false;
        constexpr uint32_t shape = ByteOp | WordOp | HasImmediate;
        if ((a.flags & shape) != (b.flags & shape)) return false;
        if ((a.flags & HasImmediate) && a.immediate != b.immediate) return false;
        auto same = [](const Operand& x, const Operand& y) {
            if (x.isMemory != y.isMemory || x.seg != y.seg) return false;
            if (!x.isMemory) return x.regi == y.regi;
            if (x.index || y.index) return false;
            // One frame slot, wherever esp stood; else only absolute
            // addresses: a register-based one may point elsewhere.
            if (x.hasIdent || y.hasIdent) return x.hasIdent && y.hasIdent && x.identIndex == y.identIndex;
            return x.regi == 0 && x.base == 0 && y.regi == 0 && y.base == 0 && x.off == y.off;
        };
        return same(a.dst, b.dst) && ((a.flags & HasImmediate) || same(a.src, b.src));
    }

    // The relation a jump with opcode op reads from setter s, given what s
    // compared: for CMP its two operands, for TEST the tested value, for an
    // arithmetic setter its result.
    Expr* relationOf(const Icode& s, int32_t op, Expr* a, Expr* b) {
        if ((op == OP_JO || op == OP_JNO) && s.kind == LowLevel && s.opcode == OP_CMP && a && b)
            return subtractionOverflows(a, b, s.flags, op == OP_JO);
        if ((op == OP_JO || op == OP_JNO) && s.kind == HighLevel && s.opcode == OP_NEG && a) {
            // neg overflows only on the width's lowest value, which it
            // leaves as it was.
            int32_t width = (s.flags & ByteOp) ? TYPE_UCHAR : (s.flags & WordOp) ? TYPE_USHORT : TYPE_UINT;
            Expr* lowest = constExpr(width == TYPE_UCHAR ? 0x80 : width == TYPE_USHORT ? 0x8000 : INT32_MIN, 4);
            lowest->hexConst = 1;
            return binaryExpr(castExpr(width, a), castExpr(width, lowest), op == OP_JO ? OP_EQ : OP_NE);
        }
        int32_t relation = jccOperator(op);
        if (relation < 0 || !a) return nullptr;
        auto rel = static_cast<ExprOp>(relation);
        if (s.kind == LowLevel && s.opcode == OP_CMP) {
            if (!b) return nullptr;
            if (op == OP_JS || op == OP_JNS) return binaryExpr(binaryExpr(a, b, OP_MINUS), constExpr(0, 4), rel);
            if (isUnsignedJump(op)) {
                a = castExpr(TYPE_UINT, a);
                b = castExpr(TYPE_UINT, b);
            } else if (s.flags & (ByteOp | WordOp)) {
                // A signed comparison of bytes or words: signed bytes or words.
                a = signedView(a, s.flags);
                b = signedView(b, s.flags);
            }
            return binaryExpr(a, b, rel);
        }
        if (s.kind == LowLevel && s.opcode == OP_TEST) return resultTest(signedResult(a, s.flags, op), op, true);
        if (s.kind == HighLevel && isUnsignedJump(op) && (s.opcode == OP_SUB || s.opcode == OP_ADD) &&
            (s.flags & HasImmediate)) {
            // The carry of sub a, k is a < k on the value before, which
            // is the result plus k; that of add a, k is the result below k.
            // A byte's or a word's carry is that of its own width: the
            // values compared are cut to it.
            int32_t width = (s.flags & ByteOp) ? TYPE_UCHAR : (s.flags & WordOp) ? TYPE_USHORT : TYPE_UINT;
            uint32_t mask = width == TYPE_UCHAR ? 0xFFu : width == TYPE_USHORT ? 0xFFFFu : 0xFFFFFFFFu;
            Expr* k = constExpr(static_cast<int32_t>(static_cast<uint32_t>(s.immediate) & mask), 4);
            Expr* before = s.opcode == OP_SUB ? binaryExpr(castExpr(TYPE_UINT, a), castExpr(TYPE_UINT, copyExpr(k)), OP_PLUS)
                                              : a;
            if (s.opcode == OP_ADD || width != TYPE_UINT) before = castExpr(width, before);
            auto rel = static_cast<ExprOp>(jccOperator(op));
            if (s.opcode == OP_ADD) {
                // Carry out of the addition: the result wrapped below k.
                if (op == OP_JB) return binaryExpr(before, castExpr(width, k), OP_LT);
                if (op == OP_JAE) return binaryExpr(before, castExpr(width, k), OP_GE);
                return nullptr;
            }
            return binaryExpr(before, castExpr(width, k), rel);
        }
        if (subtractsRegisterOrMemory(s) && (op == OP_JB || op == OP_JAE) && b) {
            // The borrow out of the subtraction (a 64-bit difference's low
            // words, read by the sbb of the high ones): the value before,
            // the result plus what was taken, below what was taken.
            Expr* before = castExpr(TYPE_UINT, binaryExpr(castExpr(TYPE_UINT, a), castExpr(TYPE_UINT, b), OP_PLUS));
            return binaryExpr(before, castExpr(TYPE_UINT, copyExpr(b)), op == OP_JB ? OP_LT : OP_GE);
        }
        if (addsRegisterOrMemory(s) && (op == OP_JB || op == OP_JAE) && b) {
            // The carry out of the addition (a 64-bit sum's low words, read
            // by the adc of the high ones): the sum wrapped below what was
            // added.
            return binaryExpr(castExpr(TYPE_UINT, a), castExpr(TYPE_UINT, b), op == OP_JB ? OP_LT : OP_GE);
        }
        if (s.kind == HighLevel && s.opcode == OP_NEG && (op == OP_JB || op == OP_JAE)) {
            // neg sets the carry unless its operand was zero, and so its
            // result is (the borrow an sbb of 0 - hi:lo takes in).
            return binaryExpr(a, constExpr(0, 4), op == OP_JB ? OP_NE : OP_EQ);
        }
        if (s.kind == HighLevel && setsFlagsByResult(s.opcode) && !isUnsignedJump(op)) {
            if (!isZeroSignJump(op) && !clearsOverflow(s.opcode) && s.opcode != OP_DEC && s.opcode != OP_INC &&
                s.opcode != OP_SUB)
                return nullptr;
            return resultTest(signedResult(a, s.flags, op), op, clearsOverflow(s.opcode));
        }
        return nullptr;
    }

    // A byte's or a word's result read by a signed relation (test dx, dx;
    // setg) is signed at its own width: its top bit is its sign.
    static Expr* signedResult(Expr* a, uint32_t flags, int32_t op) {
        if (!a || !(flags & (ByteOp | WordOp)) || isUnsignedJump(op) || op == OP_JE || op == OP_JNE) return a;
        return signedView(a, flags);
    }

    // Whether a - b overflows as a signed subtraction of the compare's
    // width (the overflow flag of cmp a, b): a and b differ in sign and the
    // difference differs from a in sign. Computed on unsigned values, so
    // that C has no overflow of its own; the low bits of the 32-bit
    // difference are those of a byte's or a word's.
    static Expr* subtractionOverflows(Expr* a, Expr* b, uint32_t flags, bool overflows) {
        auto u = [](Expr* e) { return castExpr(TYPE_UINT, copyExpr(e)); };
        Expr* signsDiffer = binaryExpr(u(a), u(b), OP_BITXOR);
        Expr* resultDiffers = binaryExpr(u(a), binaryExpr(u(a), u(b), OP_MINUS), OP_BITXOR);
        Expr* bits = binaryExpr(signsDiffer, resultDiffers, OP_BITAND);
        if (!(flags & (ByteOp | WordOp)))
            return binaryExpr(castExpr(TYPE_INT, bits), constExpr(0, 4), overflows ? OP_LT : OP_GE);
        Expr* sign = constExpr((flags & ByteOp) ? 0x80 : 0x8000, 4);
        sign->hexConst = 1;
        return binaryExpr(binaryExpr(bits, sign, OP_BITAND), constExpr(0, 4), overflows ? OP_NE : OP_EQ);
    }

    static Expr* signedView(Expr* e, uint32_t flags) {
        int32_t type = (flags & ByteOp) ? TYPE_CHAR : TYPE_SHORT;
        if (e->kind == EXPR_CAST && (e->derefType == TYPE_UCHAR || e->derefType == TYPE_USHORT)) {
            Expr* c = copyExpr(e);
            c->derefType = type;
            return c;
        }
        return castExpr(type, e);
    }

    // What setter s compared, read at record `at`.
    Expr* testedValue(int32_t d) {
        Icode& s = *rec_.at(d);
        if (s.kind == LowLevel && s.opcode == OP_TEST) {
            Expr* a = operand(s, OPND_DST);
            Expr* b = operand(s, OPND_SRC);
            if (!a || !b) return nullptr;
            bool self = !(s.flags & HasImmediate) && !s.src.isMemory && !s.dst.isMemory && s.src.regi == s.dst.regi;
            return self ? a : binaryExpr(a, b, OP_BITAND);
        }
        return operand(s, OPND_DST);
    }

    // The relation of setter d read by a jump with opcode op, as a tree.
    Expr* relation(int32_t d, int32_t op) {
        Icode& s = *rec_.at(d);
        Expr* b = (s.kind == LowLevel && s.opcode == OP_CMP) || addsRegisterOrMemory(s) || subtractsRegisterOrMemory(s)
                      ? operand(s, OPND_SRC)
                      : nullptr;
        return relationOf(s, op, testedValue(d), b);
    }

    // add r, s with s a register or memory other than r: its carry is the
    // sum below s, read while s is as the add read it.
    static bool addsRegisterOrMemory(const Icode& s) {
        return s.kind == HighLevel && s.opcode == OP_ADD && !(s.flags & (HasImmediate | ByteOp | WordOp)) &&
               !s.dst.isMemory && !(!s.src.isMemory && s.src.regi == s.dst.regi);
    }

    // sub r, s with s a register or memory other than r: its borrow is read
    // off the result and s, while both are as the sub left them.
    static bool subtractsRegisterOrMemory(const Icode& s) {
        return s.kind == HighLevel && s.opcode == OP_SUB && !(s.flags & (HasImmediate | ByteOp | WordOp)) &&
               !s.dst.isMemory && !(!s.src.isMemory && s.src.regi == s.dst.regi);
    }

    // A value tested against zero by the jump's relation.
    static Expr* resultTest(Expr* v, int32_t op, bool noCarry) {
        if (isUnsignedJump(op)) {
            // With the carry clear: above is nonzero, below-or-equal is zero.
            if (!noCarry) return nullptr;
            if (op == OP_JA) return binaryExpr(v, constExpr(0, 4), OP_NE);
            if (op == OP_JBE) return binaryExpr(v, constExpr(0, 4), OP_EQ);
            // Above-or-equal always jumps, below never (a 64-bit comparison
            // with zero tests the high word so).
            if (op == OP_JAE) return constExpr(1, 4);
            if (op == OP_JB) return constExpr(0, 4);
            return nullptr;
        }
        return binaryExpr(v, constExpr(0, 4), static_cast<ExprOp>(jccOperator(op)));
    }

    // Whether a record of [from, to) changes what setter d read.
    // Only these registers of what d read, when not all of it (0: all).
    bool changedIn(int32_t d, int32_t from, int32_t to, RegSet only = 0) {
        Icode& s = *rec_.at(d);
        RegSet reads = only ? only : s.kind == LowLevel ? s.useRegs : regsOfDestination(s);
        if (!only && (addsRegisterOrMemory(s) || subtractsRegisterOrMemory(s))) {
            // The carry of such an add reads what was added too.
            const Operand& o = s.src;
            if (!o.isMemory) reads |= regMask(o.regi);
            if (o.isMemory && o.base) reads |= regMask(o.base);
            if (o.isMemory && o.index) reads |= regMask(o.index);
        }
        for (int32_t i = from; i < to; ++i) {
            const Icode& m = *rec_.at(i);
            if (!isLiveRecord(m)) continue;
            if (statementWrites(m, p_) & reads) return true;
            if (!only && statementWritesMemory(m) && mayWriteWhatIsRead(s, m)) return true;
        }
        return false;
    }

    // Whether what the setters read (or only registers `only` of it) may
    // have changed by the time reader r jumps.
    bool changedFor(const Reader& r, RegSet only = 0) {
        if (changedFrom(r.setter, r, only)) return true;
        for (int32_t t : r.twins) {
            const BB* home = rec_.at(t)->inBB;
            if (!home || changedIn(t, t + 1, home->end() + 1, only)) return true;
        }
        return false;
    }

    bool changedFrom(int32_t d, const Reader& r, RegSet only) {
        if (r.passed.empty() && d >= r.block->start && d <= r.block->end()) return changedIn(d, d + 1, r.jump, only);
        const BB* home = rec_.at(d)->inBB;
        if (!home || changedIn(d, d + 1, home->end() + 1, only)) return true;
        for (const BB* b : r.passed)
            if (changedIn(d, b->start, b->end() + 1, only)) return true;
        return changedIn(d, r.block->start, r.jump, only);
    }

    // What the temporary of a setter whose readers see its operands
    // change keeps: the compared value (a CMP with a constant, a TEST, an
    // arithmetic result), one register of a CMP of two when only that one
    // changes, or else the relation itself.
    enum class Kept { Value, Source, Relation };

    Kept keptFor(const Icode& s, const std::vector<Reader*>& dirty) {
        if (!(s.kind == LowLevel && s.opcode == OP_CMP && !(s.flags & HasImmediate))) return Kept::Value;
        auto changes = [&](RegSet regs) {
            for (const Reader* r : dirty)
                if (changedFor(*r, regs)) return true;
            return false;
        };
        // One side in memory that may change: that side is kept, as long
        // as the register on the other side lasts (several readers, as a
        // 64-bit comparison's jb and ja, then share the temporary).
        if (s.src.isMemory && !s.dst.isMemory) return changes(regMask(s.dst.regi)) ? Kept::Relation : Kept::Source;
        if (s.dst.isMemory && !s.src.isMemory) return changes(regMask(s.src.regi)) ? Kept::Relation : Kept::Value;
        if (s.dst.isMemory || s.src.isMemory) return Kept::Relation;
        if (!changes(regMask(s.src.regi))) return Kept::Value;
        if (!changes(regMask(s.dst.regi))) return Kept::Source;
        return Kept::Relation;
    }

    // A store by m can change the memory s read unless both are fixed
    // places that do not overlap: two globals, two slots of an ebp frame,
    // or one of each.
    bool mayWriteWhatIsRead(const Icode& s, const Icode& m) {
        const Operand* read = s.dst.isMemory ? &s.dst : s.src.isMemory ? &s.src : nullptr;
        if (!read) return false;
        if (s.dst.isMemory && s.src.isMemory) return true;
        if (m.opcode == OP_CALL || m.opcode == OP_CALLF || !m.dst.isMemory) return true;
        Place a{}, b{};
        if (!fixedPlace(*read, s.flags, a) || !fixedPlace(m.dst, m.flags, b)) return true;
        if (a.area != b.area) return false;
        return a.off < b.off + b.size && b.off < a.off + a.size;
    }

    struct Place {
        int area;  // 1 a global, 2 the ebp frame
        int64_t off;
        int64_t size;
    };

    bool fixedPlace(const Operand& o, uint32_t flags, Place& out) {
        if (!o.isMemory || o.index) return false;
        out.size = (flags & ByteOp) ? 1 : (flags & WordOp) ? 2 : 4;
        out.off = o.off;
        if (o.regi == 0 && o.base == 0) {
            out.area = 1;
            out.off = static_cast<uint32_t>(o.off);
            return true;
        }
        if (o.regi == R_EBP && (p_->flags & PROC_FRAME)) {
            out.area = 2;
            return true;
        }
        return false;
    }

    RegSet regsOfDestination(Icode& s) {
        Expr* v = operand(s, OPND_DST);
        return registersRead(v, p_);
    }

    // The first live record after d in its block, where a copy of d's
    // result can be taken.
    Icode* recordAfter(int32_t d, const BB* home) {
        for (int32_t i = d + 1; i <= home->end(); ++i)
            if (!rec_.at(i)->invalid) return rec_.at(i);
        return nullptr;
    }

    // ------------------------------------------------ 64-bit comparisons

    // Whether setter d is the sbb of a cmp lo, blo; sbb hi, bhi in one
    // block (compilers write a < b and a >= b of 64-bit values so).
    void notePair(int32_t d) {
        if (!pairsTried_.insert(d).second) return;
        Icode& sbb = *rec_.at(d);
        const BB* home = sbb.inBB;
        constexpr uint32_t narrow = ByteOp | WordOp;
        // (hi may be memory: sbb [x+4], 0 after cmp [x], ecx, a 64-bit
        // variable's high word taking the low word's borrow.)
        if (!home || sbb.kind != LowLevel || sbb.opcode != OP_SBB || (sbb.flags & narrow) ||
            !(isWholeRegister(sbb.dst) || sbb.dst.isMemory))
            return;
        int32_t c = setterIn(home, d - 1, CF_CARRY);
        if (c < 0) return;
        Icode& cmp = *rec_.at(c);
        if (cmp.kind != LowLevel || cmp.opcode != OP_CMP || (cmp.flags & narrow)) return;
        WidePair w{c, d, {}};
        const int32_t at[WORDS] = {c, c, d, d};
        const int32_t which[WORDS] = {OPND_DST, OPND_SRC, OPND_DST, OPND_SRC};
        for (int k = 0; k < WORDS; ++k) {
            Icode& r = *rec_.at(at[k]);
            Expr* e = operand(r, which[k]);
            if (!e) return;
            bool immediate = which[k] == OPND_SRC && (r.flags & HasImmediate);
            const Operand& o = which[k] == OPND_DST ? r.dst : r.src;
            w.words[k][0] = Word{e, at[k], registersRead(e, p_), !immediate && o.isMemory};
            if (!immediate && isWholeRegister(o)) w.words[k][1] = assignedBefore(home, at[k], o.regi);
        }
        pairs_.emplace(d, w);
    }

    // The value register reg last got before record `at` in block b, when
    // an assignment of the whole register gave it one it can be read from
    // later: debug code loads a word into a scratch register right before
    // the cmp or sbb that reads it, and the sbb or the next load changes
    // that register before the jump.
    Word assignedBefore(const BB* b, int32_t at, uint8_t reg) {
        RegSet mask = regMask(reg);
        for (int32_t k = at - 1; k >= b->start; --k) {
            const Icode& m = *rec_.at(k);
            if (!isLiveRecord(m) || !(statementWrites(m, p_) & mask)) continue;
            const Stmt* set = stmtIf(m, StmtKind::Assign);
            if (!set || !set->target || !set->value || set->target->kind != EXPR_IDENT ||
                set->target->identClass != IDENT_REGISTER || registersRead(set->target, p_) != mask ||
                (registersRead(set->value, p_) & mask) || statementHasCall(m))
                return {};
            // What memory it reads must be its source operand's, which
            // stores on the way are checked against.
            bool memory = statementReadsMemory(m);
            if (memory && !m.src.isMemory) return {};
            return Word{copyExpr(set->value), k, registersRead(set->value, p_), memory};
        }
        return {};
    }

    static bool isIntConstant(const Expr* e) {
        return e->kind == EXPR_IDENT && e->identClass == IDENT_CONSTANT && !e->isFloatConst;
    }

    // hi:lo as one 64-bit value of the given type. Two constants that fit
    // an int (or an unsigned int, the high word 0) are that constant: C
    // widens it to the same 64-bit value.
    static Expr* wideValue(const Expr* hi, const Expr* lo, int32_t type) {
        if (isIntConstant(hi) && isIntConstant(lo)) {
            if (hi->value == (lo->value < 0 ? -1 : 0)) return constExpr(lo->value, 4);
            if (hi->value == 0) return maskExpr(static_cast<uint32_t>(lo->value));
        }
        return binaryExpr(binaryExpr(castExpr(type, copyExpr(hi)), constExpr(32, 1), OP_SHL_OP),
                          castExpr(TYPE_UINT, copyExpr(lo)), OP_BITOR);
    }

    // The 64-bit relation a jump with opcode op reads from the words.
    static Expr* wideRelation(const Word* words[WORDS], int32_t op) {
        int32_t type = isUnsignedJump(op) ? TYPE_UINT64 : TYPE_INT64;
        return binaryExpr(wideValue(words[HI]->value, words[LO]->value, type),
                          wideValue(words[BHI]->value, words[BLO]->value, type), static_cast<ExprOp>(jccOperator(op)));
    }

    // Whether a record after word w's reading on the way to reader r
    // writes what w reads. The sbb counts only while it stays: dropped,
    // it changes nothing.
    bool wordChanged(const WidePair& pair, const Word& w, const Reader& r, bool sbbStays) {
        const Icode& at = *rec_.at(w.at);
        if (w.at == pair.sbb && sbbStays && (statementWrites(at, p_) & w.regs)) return true;  // hi as the sbb read it
        if (w.at == pair.sbb && sbbStays && w.memory && at.dst.isMemory) return true;  // the sbb stores hi
        auto changes = [&](int32_t first, int32_t to) {
            for (int32_t i = first; i < to; ++i) {
                const Icode& m = *rec_.at(i);
                if ((i == pair.sbb && !sbbStays) || !isLiveRecord(m)) continue;
                if (statementWrites(m, p_) & w.regs) return true;
                if (w.memory && statementWritesMemory(m) && mayWriteWhatIsRead(at, m)) return true;
            }
            return false;
        };
        const BB* home = rec_.at(pair.sbb)->inBB;
        if (r.passed.empty() && r.block == home && r.jump > pair.sbb) return changes(w.at + 1, r.jump);
        if (changes(w.at + 1, home->end() + 1)) return true;
        for (const BB* b : r.passed)
            if (changes(b->start, b->end() + 1)) return true;
        return changes(r.block->start, r.jump);
    }

    // Whether no path from record d on reads all or part of register reg
    // before writing the whole of it. What callees and callers take is not
    // known yet: a call may read ecx (an object) and clobbers eax and edx,
    // and a return may give back eax or edx.
    bool deadAfter(int32_t d, uint8_t reg) {
        RegSet mask = regMask(reg);
        bool returned = reg == R_EAX || reg == R_EDX;
        std::vector<const BB*> seen;
        std::vector<std::pair<const BB*, int32_t>> work{{rec_.at(d)->inBB, d + 1}};
        while (!work.empty()) {
            auto [b, from] = work.back();
            work.pop_back();
            bool killed = false;
            for (int32_t i = from; i <= b->end() && !killed; ++i) {
                const Icode& m = *rec_.at(i);
                if (!isLiveRecord(m)) continue;
                if (statementReads(m, p_) & mask) return false;
                bool call = m.opcode == OP_CALL || m.opcode == OP_CALLF || statementHasCall(m);
                if (call && reg == R_ECX) return false;
                if (m.opcode == OP_RET || m.opcode == OP_RETF) {
                    if (returned) return false;
                    killed = true;
                }
                killed = killed || (call && returned) || (statementWrites(m, p_) & mask) == mask;
            }
            if (killed) continue;
            if (b->numOutEdges > 0 && !b->outEdges) return false;
            for (int32_t e = 0; e < b->numOutEdges; ++e) {
                const BB* next = b->outEdges[e];
                if (!next) return false;
                if (std::find(seen.begin(), seen.end(), next) != seen.end()) continue;
                if (seen.size() >= MAX_BLOCKS_BACK) return false;
                seen.push_back(next);
                work.emplace_back(next, next->start);
            }
        }
        return true;
    }

    // Every reader of a pair gets the 64-bit relation, or none does. The
    // sbb changes hi's register: either it goes, its result being dead, or
    // the jumps read each word where nothing changes it before them, as
    // read by the cmp or sbb or as its register got it before.
    void settleWide(const Group& g, const WidePair& pair) {
        for (const Reader* r : g.readers)
            if (!readsWideFlags(r->op)) return;
        for (bool sbbStays : {false, true}) {
            const Operand& hi = rec_.at(pair.sbb)->dst;
            if (!sbbStays && (hi.isMemory || !deadAfter(pair.sbb, hi.regi))) continue;
            const Word* words[WORDS] = {};
            for (int k = 0; k < WORDS; ++k)
                for (const Word& w : pair.words[k]) {
                    if (!w.value || words[k]) continue;
                    bool changed = false;
                    for (const Reader* r : g.readers) changed = changed || wordChanged(pair, w, *r, sbbStays);
                    if (!changed) words[k] = &w;
                }
            if (std::find(std::begin(words), std::end(words), nullptr) != std::end(words)) continue;
            int32_t first = g.readers.front()->jump;
            for (Reader* r : g.readers) {
                give(*r, wideRelation(words, r->op));
                first = std::min(first, r->jump);
            }
            if (!sbbStays) dropRecord(*rec_.at(pair.sbb), DROP_FOLDED, first);
            return;
        }
        // Some word does not last until the jumps: they read the carry out
        // of the sbb, kept once the sbb has its statement.
        carries_.push_back(&g);
    }

    // The carry (or sign against overflow) out of hi - bhi - borrow, which
    // is how a 64-bit comparison ends: hi < bhi, or hi == bhi and the low
    // words borrowed. It is kept in a scratch variable just before the sbb,
    // from the words the sbb reads and the borrow it takes, and the jumps
    // in the sbb's block test that.
    void settleByCarry(const Group& g) {
        int32_t d = g.setters.front();
        if (g.setters.size() != 1 || preludes_.count(d)) return;
        Icode& sbb = *rec_.at(d);
        Stmt* a = stmtIf(sbb, StmtKind::Assign);
        bool add = sbb.opcode == OP_ADC;
        ExprOp op = add ? OP_PLUS : OP_MINUS;
        if (!a || a->prelude || !a->value || a->value->kind != EXPR_BINARY || a->value->op != op) return;
        const Expr* diff = a->value->lhs;
        const Expr* borrow = a->value->rhs;
        if (!diff || diff->kind != EXPR_BINARY || diff->op != op || !diff->lhs || !diff->rhs || !borrow) return;
        auto signedCarry = [](int32_t op) { return op == OP_JL || op == OP_JGE || op == OP_JG || op == OP_JLE; };
        auto unsignedCarry = [](int32_t op) { return op == OP_JB || op == OP_JAE || op == OP_JA || op == OP_JBE; };
        bool isSigned = false, isUnsigned = false;
        for (const Reader* r : g.readers) {
            isSigned = isSigned || signedCarry(r->op);
            isUnsigned = isUnsigned || unsignedCarry(r->op);
        }
        if ((add && isSigned) || (isSigned && isUnsigned)) return;
        // Above, below-or-equal, greater, less-or-equal and the tests of
        // the sign or zero read the result too: the register it is in,
        // unchanged up to the jump.
        RegSet result = isWholeRegister(sbb.dst) ? regMask(sbb.dst.regi) : 0;
        for (const Reader* r : g.readers) {
            bool zero = r->op == OP_JA || r->op == OP_JBE || r->op == OP_JG || r->op == OP_JLE || isZeroSignJump(r->op);
            if (zero && !result) return;
            // What lies between the adc or sbb and the jump: the rest of
            // its block, the blocks the flags pass through, the jump's own
            // block up to it.
            auto clean = [&](int32_t from, int32_t to) {
                for (int32_t i = from; i < to; ++i) {
                    if (!isLiveRecord(*rec_.at(i))) continue;
                    RegSet w = statementWrites(*rec_.at(i), p_);
                    if ((w & regMask(R_DMY)) || (zero && (w & result))) return false;
                }
                return true;
            };
            if (r->block == sbb.inBB && r->passed.empty()) {
                if (r->jump <= d || !clean(d + 1, r->jump)) return;
                continue;
            }
            if (!sbb.inBB || !clean(d + 1, sbb.inBB->end() + 1) || !clean(r->block->start, r->jump)) return;
            for (const BB* b : r->passed)
                if (!clean(b->start, b->end() + 1)) return;
        }
        auto carryTest = [&](const Reader& r) {
            if (isZeroSignJump(r.op)) return resultTest(copyExpr(a->target), r.op, false);
            Expr* carried = binaryExpr(regIdentExpr(R_DMY, p_), constExpr(0, 4),
                                       r.op == OP_JB || r.op == OP_JL || r.op == OP_JBE || r.op == OP_JLE ? OP_NE : OP_EQ);
            if (r.op == OP_JA || r.op == OP_JG)
                return binaryExpr(carried, binaryExpr(copyExpr(a->target), constExpr(0, 4), OP_NE), OP_LOGAND);
            if (r.op == OP_JBE || r.op == OP_JLE)
                return binaryExpr(carried, binaryExpr(copyExpr(a->target), constExpr(0, 4), OP_EQ), OP_LOGOR);
            return carried;
        };
        // The words are ints as read; unsigned compared as such.
        auto word = [&](const Expr* e) { return isSigned ? copyExpr(e) : castExpr(TYPE_UINT, copyExpr(e)); };
        Expr* hi = word(diff->lhs);
        Expr* bhi = word(diff->rhs);
        if (add) {
            // hi + bhi + carry wraps: hi is above ~bhi, or equal to it with
            // the carry in.
            Expr* room = castExpr(TYPE_UINT, binaryExpr(nullptr, copyExpr(diff->rhs), OP_BITNOT));
            Expr* above = binaryExpr(hi, room, OP_GT);
            Expr* full = binaryExpr(binaryExpr(copyExpr(hi), copyExpr(room), OP_EQ), copyExpr(borrow), OP_LOGAND);
            a->prelude = makeAssign(regIdentExpr(R_DMY, p_), binaryExpr(above, full, OP_LOGOR));
            for (const Reader* r : g.readers) give(*r, carryTest(*r));
            return;
        }
        Expr* below = binaryExpr(hi, bhi, OP_LT);
        Expr* level = binaryExpr(binaryExpr(copyExpr(hi), copyExpr(bhi), OP_EQ), copyExpr(borrow), OP_LOGAND);
        Expr* carry = regIdentExpr(R_DMY, p_);
        a->prelude = makeAssign(carry, binaryExpr(below, level, OP_LOGOR));
        for (const Reader* r : g.readers) {
            give(*r, carryTest(*r));
        }
    }

    // repe cmpsd / repe cmpsb read by je or jne: whether two blocks are
    // equal, memcmp (esi, edi, ecx * size) == 0, kept where the comparison
    // stood. Only when the registers it steps are dead after it (the
    // compilers reload them): memcmp leaves them as they were.
    void settleBlockCompare(const Group& g) {
        int32_t d = g.setters.front();
        Icode& s = *rec_.at(d);
        if (g.setters.size() != 1 || s.invalid || preludes_.count(d)) return;
        for (const Reader* r : g.readers) {
            if ((r->op != OP_JE && r->op != OP_JNE) || !r->passed.empty() || r->block != s.inBB || r->jump <= d) return;
            for (int32_t i = d + 1; i < r->jump; ++i)
                if (isLiveRecord(*rec_.at(i)) && (statementWrites(*rec_.at(i), p_) & regMask(R_TMP))) return;
        }
        for (uint8_t reg : {R_ESI, R_EDI, R_ECX})
            if (!deadAfter(d, reg)) return;
        int32_t size = (s.flags & ByteOp) ? 1 : (s.flags & WordOp) ? 2 : 4;
        Expr* count = regIdentExpr(R_ECX, p_);
        if (size > 1) count = binaryExpr(count, constExpr(size, 4), OP_TIMES);
        Expr* args[3] = {regIdentExpr(R_ESI, p_), regIdentExpr(R_EDI, p_), count};
        CallSite* site = newCallSite(libraryMemcmp(), 0);
        setCallArgs(*site, args, 3);
        setStatement(s, makeAssign(flagTemp(), callExpr(site)));
        for (const Reader* r : g.readers)
            give(*r, binaryExpr(flagTemp(), constExpr(0, 4), r->op == OP_JE ? OP_EQ : OP_NE));
    }

    // A group of setters and the jumps that read their flags. When
    // nothing a setter read changes before any of them, each jump compares
    // the operands itself and the setters go. Otherwise the compared value
    // is kept in a temporary where each setter stands, and the jumps that
    // need it test that.
    void settle(Group& g) {
        int32_t d = g.setters.front();
        if (auto w = pairs_.find(d); w != pairs_.end()) {
            settleWide(g, w->second);
            return;
        }
        Icode& s = *rec_.at(d);
        if (s.kind == LowLevel && s.opcode == OP_REPE_CMPS) {
            settleBlockCompare(g);
            return;
        }
        // The carry out of an adc or sbb (a 64-bit step's high word, as
        // adc [x+4], 0 after add [x], 1): kept before it once it has its
        // statement, from the words it reads and the carry it takes in.
        if ((s.opcode == OP_ADC || s.opcode == OP_SBB) && g.setters.size() == 1 && !(s.flags & (ByteOp | WordOp))) {
            // (Readers of the result alone, js or je, come along with those
            // of the carry when the result stays in its register.)
            bool carries = true, anyCarry = false;
            for (const Reader* r : g.readers) {
                bool whole = isWholeRegister(s.dst);
                bool carry = r->op == OP_JB || r->op == OP_JAE || ((r->op == OP_JA || r->op == OP_JBE) && whole) ||
                             (s.opcode == OP_SBB && (r->op == OP_JL || r->op == OP_JGE)) ||
                             (s.opcode == OP_SBB && (r->op == OP_JG || r->op == OP_JLE) && whole);
                anyCarry = anyCarry || carry;
                carries = carries && (carry || (whole && isZeroSignJump(r->op)));
            }
            if (carries && anyCarry) {
                carries_.push_back(&g);
                return;
            }
        }
        std::vector<Reader*> clean, dirty;
        for (Reader* r : g.readers) (changedFor(*r) ? dirty : clean).push_back(r);
        if (dirty.empty()) {
            int32_t first = -1;
            bool all = true;
            for (Reader* r : clean) {
                Expr* cond = relation(d, r->op);
                if (!cond) {
                    all = false;  // a jump left as it is still reads the setter
                    continue;
                }
                give(*r, cond);
                if (first < 0) first = r->jump;
            }
            if (first < 0 || !all) return;
            for (int32_t m : g.setters)
                if (rec_.at(m)->kind == LowLevel) dropRecord(*rec_.at(m), DROP_FOLDED, first);
            return;
        }
        // The readers that kept their operands read them directly, the
        // others a temporary, assigned in place of a comparison or taken
        // right after an arithmetic setter.
        if (addsRegisterOrMemory(s)) {
            // What was added changes before a reader: the carry itself is
            // kept right after the add, where both are still as it had them.
            for (Reader* r : dirty)
                if (r->op != dirty.front()->op) return;
            const BB* home = s.inBB;
            Icode* next = home ? recordAfter(d, home) : nullptr;
            if (!next || (next->stmt && next->stmt->prelude) || preludes_.count(next->index)) return;
            Expr* carry = relation(d, dirty.front()->op);
            if (!carry) return;
            std::vector<std::pair<Reader*, Expr*>> conds;
            for (Reader* r : clean) {
                Expr* cond = relation(d, r->op);
                if (!cond) return;
                conds.emplace_back(r, cond);
            }
            for (Reader* r : dirty) conds.emplace_back(r, binaryExpr(flagTemp(), constExpr(0, 4), OP_NE));
            preludes_[next->index] = makeAssign(flagTemp(), carry);
            for (auto& [r, cond] : conds) give(*r, cond);
            return;
        }
        Kept what = keptFor(s, dirty);
        if (what == Kept::Relation) {
            // One relation fits one temporary: every reader must read the same.
            for (Reader* r : dirty)
                if (r->op != dirty.front()->op) return;
        }
        auto kept = [&](int32_t m) {  // what the temporary holds, taken at setter m
            return what == Kept::Relation ? relation(m, dirty.front()->op)
                   : what == Kept::Source ? operand(*rec_.at(m), OPND_SRC)
                                          : testedValue(m);
        };
        std::vector<Expr*> keptAt;
        for (int32_t m : g.setters) {
            keptAt.push_back(kept(m));
            if (!keptAt.back()) return;
        }
        // The clean readers' relations are read off d before d changes.
        std::vector<std::pair<Reader*, Expr*>> conds;
        for (Reader* r : clean)
            if (Expr* cond = relation(d, r->op)) conds.emplace_back(r, cond);
        for (Reader* r : dirty) {
            int32_t op = r->op;
            Expr* t = flagTemp();
            bool cmp = s.kind == LowLevel && s.opcode == OP_CMP;
            Expr* cond = what == Kept::Relation ? binaryExpr(t, constExpr(0, 4), OP_NE)
                         : what == Kept::Source ? relationOf(s, op, operand(s, OPND_DST), t)
                                                : relationOf(s, op, t, cmp ? operand(s, OPND_SRC) : nullptr);
            if (!cond) return;
            conds.emplace_back(r, cond);
        }
        if (s.kind == LowLevel) {
            for (size_t k = 0; k < g.setters.size(); ++k) {
                int32_t m = g.setters[k];
                setStatement(*rec_.at(m), makeAssign(flagTemp(), keptAt[k]));
            }
        } else {
            // An arithmetic setter has no twins: its result is copied after it.
            const BB* home = s.inBB;
            Icode* next = home ? recordAfter(d, home) : nullptr;
            if (!next || (next->stmt && next->stmt->prelude) || preludes_.count(next->index)) return;
            Expr* tested = testedValue(d);
            if (!tested) return;
            preludes_[next->index] = makeAssign(flagTemp(), tested);
        }
        for (auto& [r, cond] : conds) give(*r, cond);
    }

    // The jump tests x87 status bits moved to ah or to the flags:
    // fcom; fnstsw ax; (moves that leave ax alone); test ah, mask or sahf; jcc.
    //
    // Visits the records before `from` in b, then those of b's only
    // predecessor and so on (a status word kept in ax across a branch),
    // newest first, until visit returns false; false when the walk ends
    // first (a block with several predecessors, or a few blocks walked).
    template <typename Visit>
    bool walkBack(const BB* b, int32_t from, Visit visit) {
        for (int hops = 0; b && hops < 4; ++hops) {
            for (int32_t k = from - 1; k >= b->start; --k) {
                const Icode& r = *rec_.at(k);
                if (!r.invalid && !visit(k, r)) return true;
            }
            if (b->numInEdges != 1 || !b->inEdges[0] || b->inEdges[0] == b) return false;
            b = b->inEdges[0];
            from = b->end() + 1;
        }
        return false;
    }

    FloatTest floatTest(const BB* b, int32_t j) {
        FloatTest f;
        bool failed = false;
        uint8_t holder = R_EAX;  // the register the status word is in, walking back to its store
        walkBack(b, j, [&](int32_t k, const Icode& r) {
            if (f.test < 0) {
                if (isFlagsCompare(r.opcode) && p_->floatStackModelled) {
                    f.compare = f.test = k;
                    return false;
                }
                if (r.opcode == OP_SAHF ||
                    (r.opcode == OP_TEST && !r.dst.isMemory && r.dst.regi == R_AH && (r.flags & HasImmediate))) {
                    f.test = k;
                    return true;
                }
                failed = r.flagsDefined || r.opcode == OP_CALL || r.opcode == OP_CALLF;
                return !failed;
            }
            if (f.store < 0) {
                if (r.opcode == OP_CALL || r.opcode == OP_CALLF) {
                    failed = true;
                    return false;
                }
                // The status word may be kept in another register meanwhile
                // (fnstsw ax; mov ecx, eax; ...; mov ah, ch; sahf).
                if (holder == R_EAX && (r.opcode == OP_FNSTSW || r.opcode == OP_FSTSW || r.opcode == OP_FSTSWAX)) {
                    f.store = k;
                    return true;
                }
                const RegSet mask = regMask(holder);
                if (!(r.defRegs & (mask | (holder == R_EAX ? regMask(R_AX) | regMask(R_AH) : 0)))) return true;
                bool move = r.opcode == OP_MOV && !(r.flags & HasImmediate) && !r.dst.isMemory && !r.src.isMemory;
                if (move && holder == R_EAX && r.dst.regi == R_AH && r.src.regi >= R_AH && r.src.regi <= R_BH) {
                    holder = static_cast<uint8_t>(R_EAX + (r.src.regi - R_AH));  // ch: ecx
                    return true;
                }
                if (move && r.dst.regi == holder && r.src.regi == R_EAX) {
                    holder = R_EAX;
                    return true;
                }
                failed = true;
                return false;
            }
            if (isFloatCompare(r.opcode) || r.opcode == OP_FUCOMPP || r.opcode == OP_FCOMPP) {
                f.compare = k;
                return false;
            }
            // With the stack as variables a pop or a store may come between
            // (fucom st1; fstp st0): what the compare read is checked later.
            failed = (isFloatOpcode(r.opcode) && !p_->floatStackModelled) || r.opcode == OP_CALL || r.opcode == OP_CALLF;
            return !failed;
        });
        if (failed || f.compare < 0) return FloatTest{};
        return f;
    }

    bool isFloatComparisonJump(const BB* b, int32_t j) { return floatTest(b, j).test >= 0; }

    // The x87 stack before record `until` of block b, modelled from the
    // block's start: loads of memory and constants, exchanges and stores
    // that pop; a null entry is a value that cannot be read. Empty when
    // anything else touches the stack.
    std::vector<Expr*> floatStack(const BB* b, int32_t until) {
        std::vector<Expr*> st;  // the top is the back
        for (int32_t i = b->start; i < until; ++i) {
            Icode& r = *rec_.at(i);
            if (r.invalid || !isFloatOpcode(r.opcode) || r.opcode == OP_FNSTSW || r.opcode == OP_FSTSW ||
                r.opcode == OP_FSTSWAX || r.opcode == OP_FLDCW || r.opcode == OP_FNSTCW)
                continue;
            switch (r.opcode) {
                case OP_FLD: {
                    // A value that cannot be read is kept as a gap: it may
                    // be popped before the comparison.
                    st.push_back(floatMemory(r));
                    if (st.back() && !st.back()->isFloatConst) {
                        loads_.push_back(&r.src);
                        if (firstLoad_ < 0) firstLoad_ = i;
                    }
                    break;
                }
                case OP_FLDZ: st.push_back(floatConstExpr(0.0, 8)); break;
                case OP_FLD1: st.push_back(floatConstExpr(1.0, 8)); break;
                case OP_FXCH: {
                    size_t depth = stackIndex(r);
                    if (depth == 0 || depth >= st.size()) return {};
                    std::swap(st.back(), st[st.size() - 1 - depth]);
                    break;
                }
                case OP_FSTP: case OP_FISTP:
                    if (st.empty()) return {};
                    st.pop_back();
                    break;
                case OP_FST: case OP_FIST: break;
                default: return {};
            }
        }
        return st;
    }

    static size_t stackIndex(const Icode& r) {
        const Operand& o = r.src.regi ? r.src : r.dst;
        return o.isMemory || o.regi < R_EAX ? 0 : static_cast<size_t>(o.regi - R_EAX);
    }

    // A float or double in memory, read as what it is: a constant from
    // read-only data, or the bits of a variable seen as a float.
    Expr* floatMemory(Icode& r) {
        if (!r.src.isMemory) return nullptr;
        if (r.flags & QwordOp) {
            // A double spread over two int variables would depend on where
            // the compiler puts them: only constants are read.
            if (r.src.base || r.src.index || r.src.regi) return nullptr;
            const Stmt* load = stmtIf(r, StmtKind::Assign);
            if (load && load->value && load->value->isFloatConst) return copyExpr(load->value);
            return nullptr;
        }
        Expr* v = operandExpr(r, OPND_SRC, p_, nullptr, 3);
        if (!v || v->kind != EXPR_IDENT) return nullptr;
        return derefExpr(TYPE_FLOAT, unaryExpr(EXPR_ADDRESS_OF, v));
    }

    // Whether a variable the loads read may be changed between them and
    // the jump: a store to the same frame slot, or any store, push or call
    // whose place is not plain.
    bool storesBetween(int32_t from, int32_t to) {
        for (int32_t i = from; i < to; ++i) {
            const Icode& m = *rec_.at(i);
            if (m.invalid) continue;
            if (m.opcode == OP_PUSH || m.opcode == OP_POP || m.opcode == OP_CALL || m.opcode == OP_CALLF ||
                m.opcode == OP_UNKNOWN)
                return true;
            if (!m.dst.isMemory || isFloatOpcode(m.opcode)) continue;
            for (const Operand* o : loads_) {
                if (m.dst.index || o->index || m.dst.regi != o->regi) return true;
                int64_t size = (m.flags & ByteOp) ? 1 : (m.flags & WordOp) ? 2 : 4;
                if (m.dst.off < static_cast<int64_t>(o->off) + 4 && o->off < m.dst.off + size) return true;
            }
        }
        return false;
    }

    // fcom x; fnstsw ax; test ah, mask (or sahf); jcc: a comparison of st0
    // with x (or with st1 for the forms that compare two stack registers)
    // by the outcomes under which the jump is taken.
    // A setcc reads the outcome as the jump of its condition (jumpOp) would.
    bool floatCondition(const BB* b, int32_t j, int32_t jumpOp) {
        Icode& u = *rec_.at(j);
        FloatTest f = floatTest(b, j);
        if (f.test < 0) return false;
        Icode& t = *rec_.at(f.test);
        Icode& cmp = *rec_.at(f.compare);
        bool sahf = t.opcode == OP_SAHF || isFlagsCompare(t.opcode);
        int taken = 0;
        for (int outcome : {LESS, EQUAL, GREATER, UNORDERED})
            if (sahf ? takenAfterSahf(jumpOp, outcome)
                     : takenAfterTest(jumpOp, static_cast<uint8_t>(t.immediate), outcome))
                taken |= outcome;
        // Taken only when the operands are unordered: the second jump of an
        // exact equality test (jne; jp).
        bool unordered = taken == UNORDERED, ordered = taken == (LESS | EQUAL | GREATER);
        int32_t rel = unordered || ordered ? OP_EQ : relationOfOutcomes(taken);
        if (rel < 0) return false;  // a mask with no single relation: the jump stays as it is
        Expr* left = nullptr;
        Expr* right = nullptr;
        if (p_->floatStackModelled) {
            // The lifting left the compared slots in the record. When one
            // changes before the test (fucom st1; fstp st1), the compared
            // values are copied into temporaries ahead of the statement
            // after the compare, once for every reader of the outcome (a
            // setcc and a jump after it).
            uint8_t leftReg = cmp.dst.regi;
            uint8_t rightReg = !cmp.src.isMemory ? cmp.src.regi : 0;
            auto slotRegister = [](uint8_t r) { return r >= R_ST0 && r <= R_ST7; };
            if (cmp.dst.isMemory || !slotRegister(leftReg) || (rightReg && !slotRegister(rightReg))) return false;
            if (!slotsKept(f.compare, b, j, regMask(leftReg) | (rightReg ? regMask(rightReg) : 0))) {
                const SavedOperands* saved = cmp.src.isMemory ? nullptr : savedOperands(f, leftReg, rightReg);
                if (!saved) return false;
                left = copyExpr(saved->left);
                right = saved->right ? copyExpr(saved->right) : floatConstExpr(0.0, 8);
            } else {
                left = regIdentExpr(leftReg, p_);
                right = cmp.src.isMemory ? operandExpr(cmp, OPND_SRC, p_, nullptr, 3)
                        : rightReg       ? regIdentExpr(rightReg, p_)
                                         : floatConstExpr(0.0, 8);
            }
        } else if (cmp.src.isMemory) {
            left = regIdentExpr(R_ST0, p_);
            right = operandExpr(cmp, OPND_SRC, p_, nullptr, 3);
        } else {
            size_t other = cmp.opcode == OP_FUCOMPP || cmp.opcode == OP_FCOMPP ? 1 : stackIndex(cmp);
            loads_.clear();
            firstLoad_ = -1;
            std::vector<Expr*> st = floatStack(b, f.compare);
            if (other == 0 || st.size() <= other || (firstLoad_ >= 0 && storesBetween(firstLoad_, j))) return false;
            left = st.back();
            right = st[st.size() - 1 - other];
        }
        if (!left || !right) return false;
        Expr* holds = binaryExpr(left, right, static_cast<ExprOp>(rel));
        if (unordered || ordered) {
            Expr* args[2] = {left, right};
            holds = libraryCallExpr("__builtin_isunordered", args, 2);
            if (ordered) holds = unaryExpr(EXPR_NOT, holds);
        }
        if (isConditionalJumpOpcode(u.opcode)) setStatement(u, makeJcond(holds));
        else assignOperand(u, p_, u.dst, holds);
        ++given_;
        // Dropped once every reader has its condition: a setcc and a jump
        // may read the one comparison.
        for (int32_t i : {f.compare, f.store, f.test})
            if (i >= 0) floatFolded_.emplace_back(i, j);
        return true;
    }

    // The compare's slot operands copied into temporaries of their own
    // (which nothing else writes) ahead of the next statement after it that
    // stays (not the status word's store or test, nor a comment); made once
    // for all the readers of the outcome. Null when there is no such statement.
    const SavedOperands* savedOperands(const FloatTest& f, uint8_t leftReg, uint8_t rightReg) {
        if (auto it = floatSaved_.find(f.compare); it != floatSaved_.end()) return &it->second;
        Stmt* after = nullptr;
        const BB* home = rec_.at(f.compare)->inBB;
        for (int32_t k = f.compare + 1; home && k <= home->end() && !after; ++k) {
            const Icode& r = *rec_.at(k);
            if (!r.invalid && r.kind == HighLevel && r.stmt && r.stmt->kind != StmtKind::Comment && k != f.store && k != f.test)
                after = r.stmt;
        }
        if (!after) return nullptr;
        Expr* savedLeft = temporaryIdentExpr(p_, TYPE_DOUBLE);
        Expr* savedRight = rightReg ? temporaryIdentExpr(p_, TYPE_DOUBLE) : nullptr;
        Stmt* first = after;
        while (first->prelude) first = first->prelude;
        first->prelude = makeAssign(savedLeft, regIdentExpr(leftReg, p_));
        if (savedRight) first->prelude->prelude = makeAssign(savedRight, regIdentExpr(rightReg, p_));
        return &floatSaved_.emplace(f.compare, SavedOperands{savedLeft, savedRight}).first->second;
    }

    // Whether the slots `read` (and the memory a compare read) keep their
    // values from the compare up to the reader.
    bool slotsKept(int32_t compare, const BB* b, int32_t jump, RegSet read) {
        const Icode& cmp = *rec_.at(compare);
        bool kept = true, reached = false;
        walkBack(b, jump, [&](int32_t k, const Icode& r) {
            if (k == compare) {
                reached = true;
                return false;
            }
            kept = keeps(r, cmp, read);
            return kept;
        });
        return kept && reached;
    }

    // Whether record r leaves the slots `read` and the memory compare cmp read alone.
    bool keeps(const Icode& r, const Icode& cmp, RegSet read) {
        if (statementWrites(r, p_) & read) return false;
        // The x87 records kept as comments between (the status word's
        // store and test) write no memory.
        bool x87Note = isFloatOpcode(r.opcode) && !r.dst.isMemory && stmtIf(r, StmtKind::Comment);
        return !cmp.src.isMemory || !((statementWritesMemory(r) && !x87Note) || r.opcode == OP_CALL || r.opcode == OP_CALLF);
    }
};

}  // namespace

int32_t buildConditions(Proc* proc) {
    if (!proc->dfsList) return 0;
    return Conditions(proc).run();
}
