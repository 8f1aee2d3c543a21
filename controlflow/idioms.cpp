#include "controlflow/idioms.h"

#include <cstring>
#include <string>

#include "controlflow/cfg.h"
#include "frontend/calls.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "frontend/registers.h"
#include "image/pe_image.h"
#include "ir/high_level.h"
#include "ir/statement_text.h"
#include "pipeline/run_state.h"

namespace {

// How far the searches of this pass look around one record. Every pattern
// the compilers emit fits well inside; the bound keeps a long procedure linear.
constexpr int32_t SEARCH_WINDOW = 32;

bool isReg(const Operand& o, uint32_t r) { return !o.isMemory && o.regi == r; }
bool isRegOperand(const Operand& o) { return !o.isMemory && o.regi != 0; }
bool hasImm(const Icode* r) { return r->flags & HasImmediate; }
bool isTarget(const Icode* r) { return r->flags & (JumpTarget | CaseTarget); }

bool calleeNamed(const Icode* r, const char* const* names, size_t n) {
    if ((r->opcode != OP_CALL && r->opcode != OP_CALLF) || !r->callee) return false;
    for (size_t k = 0; k < n; ++k)
        if (std::strcmp(r->callee->name, names[k]) == 0) return true;
    return false;
}

// Relations of the conditional jumps. JS is taken on a negative result and
// JNS on a non-negative one.
struct JccRelation {
    int32_t opcode;
    ExprOp op;
    bool isUnsigned;
};
constexpr JccRelation jccRelations[] = {
    {OP_JB, OP_LT, true},  {OP_JBE, OP_LE, true}, {OP_JAE, OP_GE, true}, {OP_JA, OP_GT, true},
    {OP_JE, OP_EQ, false}, {OP_JNE, OP_NE, false}, {OP_JL, OP_LT, false}, {OP_JGE, OP_GE, false},
    {OP_JLE, OP_LE, false}, {OP_JG, OP_GT, false}, {OP_JS, OP_LT, false}, {OP_JNS, OP_GE, false},
};

const JccRelation* jccRelation(int32_t opcode) {
    for (const JccRelation& j : jccRelations)
        if (j.opcode == opcode) return &j;
    return nullptr;
}

const char* const espCheckNames[] = {"_RTC_CheckEsp", "__RTC_CheckEsp", "_chkesp", "__chkesp"};
const char* const cookieCheckNames[] = {"__security_check_cookie", "@__security_check_cookie@4",
                                        "___security_check_cookie"};

bool readsFlags(const Icode* r) {
    int32_t op = r->opcode;
    return (op >= OP_JB && op <= OP_JNP) || op == OP_ADC || op == OP_SBB || (op >= OP_SETO && op <= OP_SETNLE) ||
           op == OP_RCL || op == OP_RCR || isConditionalMove(op) || op == OP_UNKNOWN;
}

class IdiomPass {
public:
    explicit IdiomPass(Proc* proc) : p_(proc), rec_(proc->icodes) {}

    // Returns how many idioms it found.
    int32_t run() {
        int32_t n = rec_.count, found = 0;
        for (int32_t i = 0; i < n;) {
            int32_t next = match(i);
            found += next > i;
            i = next > i ? next : i + 1;
        }
        finish();
        return found;
    }

private:
    Proc* p_;
    CIcodeRec& rec_;

    Icode* at(int32_t i) { return i >= 0 && i < rec_.count ? rec_.at(i) : nullptr; }
    bool is(int32_t i, int32_t opcode) {
        Icode* r = at(i);
        return r && !r->invalid && r->opcode == opcode;
    }
    void drop(int32_t i, DropReason reason, int32_t into = -1) { dropRecord(*rec_.at(i), reason, into); }

    // Returns the position after the records a pattern consumed, or i.
    int32_t match(int32_t i) {
        Icode* q = rec_.at(i);
        if (q->invalid) return i;
        switch (q->opcode) {
            case OP_PUSH: return i == 0 ? prologue(i) : i;
            case OP_ENTER:
                if (i == 0) {
                    p_->flags |= PROC_HAS_PROLOGUE | PROC_FRAME;
                    drop(i, DROP_PROLOGUE);
                }
                return i + 1;
            case OP_RET:
            case OP_RETF: epilogue(i); return i + 1;
            case OP_MOV: return movIdioms(i);
            case OP_LEA: return stackFill(i);
            case OP_REP_STOS: return repStos(i);
            case OP_XOR:
            case OP_SUB: return selfZero(i);
            case OP_OR: return orSelf(i);
            case OP_NEG: return negBoolean(i);
            case OP_SHL: return shifts(i);
            case OP_CDQ: return cdq(i);
            case OP_DEC:
            case OP_INC: return folded(i);
            case OP_CALL:
            case OP_CALLF: return call(i);
            case OP_NOP: drop(i, DROP_NOP); return i + 1;
            case OP_ADD: return addPair(i);
            case OP_SBB: return borrowMask(i);
            default: return i;
        }
    }

    // ---------------------------------------------------------- frame

    // Saves of registers the procedure keeps its own variables in; without
    // a frame, ebp is one of them too.
    int32_t registerSaves(int32_t at, bool ebpToo = false) {
        int32_t n = 0;
        while (n < 4 && is(at + n, OP_PUSH) && !hasImm(rec_.at(at + n))) {
            // (push esi; call f; pop ecx passes esi: what pops it removes an argument.)
            if (popRemovesArguments(rec_, rec_.at(at + n)->matchingPop)) break;
            const Operand& o = rec_.at(at + n)->dst;
            if (isReg(o, R_ESI)) p_->flags |= PROC_SI_REGVAR;
            else if (isReg(o, R_EDI)) p_->flags |= PROC_DI_REGVAR;
            else if (!isReg(o, R_EBX) && !(ebpToo && isReg(o, R_EBP))) break;
            ++n;
        }
        return n;
    }

    int32_t prologue(int32_t q) {
        if (p_->flags & PROC_HAS_PROLOGUE) return q;
        Icode* r = rec_.at(q);
        int32_t n = 0;
        auto plain = [&](int32_t k) { return at(k) && !hasImm(at(k)) && !isTarget(at(k)); };
        if (!hasImm(r) && isReg(r->dst, R_EBP)) {
            // (lea ebp, [esp - k] sets the frame pointer below the saved one.)
            bool leaFrame = is(q + 1, OP_LEA) && !isTarget(at(q + 1)) && isReg(at(q + 1)->dst, R_EBP) &&
                            at(q + 1)->src.isMemory && at(q + 1)->src.base == R_ESP && !at(q + 1)->src.index;
            if ((is(q + 1, OP_MOV) && plain(q + 1) && isReg(at(q + 1)->dst, R_EBP) && isReg(at(q + 1)->src, R_ESP)) || leaFrame) {
                p_->frameArgBase = 2;
                p_->flags |= PROC_FRAME;
                Icode* sub = at(q + 2);
                if (sub && sub->opcode == OP_SUB && hasImm(sub) && isReg(sub->dst, R_ESP) && !isTarget(sub))
                    n = 3 + registerSaves(q + 3);
                else
                    n = 2 + registerSaves(q + 2);
            }
        }
        // No frame: the pushes at the start save what the procedure uses.
        if (n == 0 && !(p_->flags & PROC_FRAME)) n = registerSaves(q, true);
        if (n == 0) return q;
        p_->flags |= PROC_HAS_PROLOGUE;
        for (int32_t k = 0; k < n; ++k) drop(q + k, DROP_PROLOGUE);
        return q + n;
    }

    // Before a RET: restores of saved registers, the frame's release.
    void epilogue(int32_t q) {
        Icode* ret = rec_.at(q);
        for (int32_t k = q - 1; k >= 0 && k >= q - 8; --k) {
            Icode* r = rec_.at(k);
            if (r->flags & NoCode) continue;
            if (r->invalid) {
                if (r->opcode == OP_POP) continue;  // restores paired by the parser
                break;
            }
            if (isTarget(rec_.at(k + 1)) && k + 1 != q) break;
            bool frameRelease = (r->opcode == OP_MOV && isReg(r->dst, R_ESP) && isReg(r->src, R_EBP) && k != 0) ||
                                r->opcode == OP_LEAVE;
            bool restore = r->opcode == OP_POP && !hasImm(r) &&
                           (isReg(r->dst, R_EBP) || isReg(r->dst, R_ESI) || isReg(r->dst, R_EDI) ||
                            isReg(r->dst, R_EBX));
            bool release = (r->opcode == OP_ADD || r->opcode == OP_SUB) && hasImm(r) && isReg(r->dst, R_ESP);
            if (!frameRelease && !restore && !release) break;
            drop(k, DROP_EPILOGUE);
            if (isTarget(r)) break;
        }
        if (hasImm(ret) && ret->immediate > 0) {
            p_->calleeArgBytes = static_cast<int16_t>(ret->immediate);
            p_->flags |= PROC_CALLEE_POPS;
        }
    }

    // The debug runtime's fill of the frame with 0CCh bytes:
    // lea edi, [frame]; mov ecx, n; mov eax, 0CCCCCCCCh; rep stosd.
    int32_t stackFill(int32_t q) {
        Icode* lea = rec_.at(q);
        if (!isReg(lea->dst, R_EDI) || !lea->src.isMemory) return q;
        if (!is(q + 1, OP_MOV) || !isReg(at(q + 1)->dst, R_ECX) || !hasImm(at(q + 1))) return q;
        if (!is(q + 2, OP_MOV) || !isReg(at(q + 2)->dst, R_EAX) || !hasImm(at(q + 2)) ||
            static_cast<uint32_t>(at(q + 2)->immediate) != 0xCCCCCCCCu)
            return q;
        if (!is(q + 3, OP_REP_STOS)) return q;
        for (int32_t k = 0; k < 4; ++k) {
            Icode* r = rec_.at(q + k);
            r->useRegs = r->defRegs = 0;
            drop(q + k, DROP_STACK_FILL);
        }
        return q + 4;
    }

    // A REP STOS whose fill value is the 0CCh pattern loaded just before.
    int32_t repStos(int32_t q) {
        for (int32_t k = q - 1; k >= 1 && k >= q - 3; --k) {
            Icode* r = rec_.at(k);
            if (isTarget(rec_.at(k + 1))) break;
            if (r->opcode == OP_MOV && isReg(r->dst, R_EAX) && hasImm(r) &&
                static_cast<uint32_t>(r->immediate) == 0xCCCCCCCCu) {
                drop(k, DROP_STACK_FILL);
                Icode* c = rec_.at(k - 1);
                if (k - 1 != 0 && c->opcode == OP_MOV && isReg(c->dst, R_ECX) && hasImm(c)) {
                    drop(k - 1, DROP_STACK_FILL);
                    drop(q, DROP_STACK_FILL);
                }
                return q + 1;
            }
        }
        return q;
    }

    // ---------------------------------------------------------- moves

    int32_t movIdioms(int32_t q) {
        Icode* r = rec_.at(q);
        // mov al, x; mov ah, 0: ax = x, zero-extended.
        uint8_t r8 = r->dst.regi;
        if (!r->dst.isMemory && r8 >= R_AL && r8 <= R_BL && !hasImm(r) && is(q + 1, OP_MOV) &&
            isReg(at(q + 1)->dst, r8 + 4) && hasImm(at(q + 1)) && at(q + 1)->immediate == 0 && !isTarget(at(q + 1))) {
            Operand word{};
            word.regi = static_cast<uint8_t>(r8 + 8);
            Expr* x = operandExpr(*r, OPND_SRC, p_, nullptr, 3);
            assignOperand(*r, p_, word, castExpr(TYPE_UCHAR, x));
            addRegToDU(*r, word.regi, AccessDef);
            drop(q + 1, DROP_FOLDED, q);
            return q + 2;
        }
        return q;
    }

    // xor r, r and sub r, r: r = 0. Both operands must be the same register.
    int32_t selfZero(int32_t q) {
        Icode* r = rec_.at(q);
        if (hasImm(r) || !isRegOperand(r->dst) || !isRegOperand(r->src) || r->dst.regi != r->src.regi) return q;
        assignOperand(*r, p_, r->dst, constExpr(0, operandSizeOf(r->flags)));
        r->useRegs = 0;
        return q + 1;
    }

    // or r, r before a conditional jump sets the flags as cmp r, 0 would.
    int32_t orSelf(int32_t q) {
        Icode* r = rec_.at(q);
        if (hasImm(r) || !isRegOperand(r->dst) || !isRegOperand(r->src) || r->dst.regi != r->src.regi) return q;
        Icode* j = at(q + 1);
        if (!j || !isConditionalJumpOpcode(j->opcode)) return q;
        r->opcode = OP_CMP;
        r->flags |= HasImmediate;
        r->immediate = 0;
        r->src = Operand{};
        r->defRegs = 0;
        r->numRegsDefined = 0;
        return q + 1;
    }

    // neg r; sbb r, r: r = -(r != 0); then inc r: r = !r; or neg r: r = (r != 0).
    // The next record after k that may matter to a computation in reg: the
    // optimising compilers schedule pops and pushes of other registers, and
    // moves, between the instructions of one idiom. -1 past the block.
    int32_t nextFor(int32_t k, uint8_t reg) {
        RegSet m = regMask(reg);
        for (int32_t i = k + 1; i < rec_.count && i <= k + 4; ++i) {
            Icode* r = rec_.at(i);
            if (isTarget(r)) return -1;
            if (r->invalid) continue;
            bool bystander = (r->opcode == OP_POP || r->opcode == OP_PUSH || r->opcode == OP_MOV) && !r->flagsDefined &&
                             !((r->useRegs | r->defRegs) & m) && !r->dst.isMemory;
            if (!bystander) return i;
        }
        return -1;
    }

    int32_t negBoolean(int32_t q) {
        Icode* neg = rec_.at(q);
        if (!isRegOperand(neg->dst)) return q;
        uint8_t reg = neg->dst.regi;
        int32_t sbbAt = nextFor(q, reg);
        if (sbbAt < 0) return q;
        Icode* sbb = at(sbbAt);
        if (!sbb || sbb->invalid || sbb->opcode != OP_SBB || !isReg(sbb->dst, reg) || !isReg(sbb->src, reg) ||
            isTarget(sbb))
            return q;
        Expr* v = operandExpr(*neg, OPND_DST, p_, nullptr, 3);
        int32_t thirdAt = nextFor(sbbAt, reg);
        Icode* third = thirdAt >= 0 ? at(thirdAt) : nullptr;
        bool thirdFits = third && isReg(third->dst, reg);
        if (thirdFits && third->opcode == OP_INC) {
            assignOperand(*neg, p_, neg->dst, unaryExpr(EXPR_NOT, v));
        } else if (thirdFits && third->opcode == OP_NEG) {
            assignOperand(*neg, p_, neg->dst, binaryExpr(v, constExpr(0, 4), OP_NE));
        } else {
            assignOperand(*neg, p_, neg->dst, binaryExpr(nullptr, binaryExpr(v, constExpr(0, 4), OP_NE), OP_MINUS));
            sbb->skipLiveness = 1;
            drop(sbbAt, DROP_FOLDED, q);
            return q + 1;
        }
        for (int32_t k : {sbbAt, thirdAt}) {
            rec_.at(k)->skipLiveness = 1;
            drop(k, DROP_FOLDED, q);
        }
        return q + 1;
    }

    // shl r, 1 repeated k times: r = r << k.
    int32_t shifts(int32_t q) {
        Icode* first = rec_.at(q);
        auto isShl1 = [&](const Icode* r) {
            return r && !r->invalid && r->opcode == OP_SHL && hasImm(r) && r->immediate == 1 &&
                   isRegOperand(r->dst) && r->dst.regi == first->dst.regi;
        };
        if (!isShl1(first)) return q;
        int32_t k = 1;
        while (isShl1(at(q + k)) && !isTarget(at(q + k))) ++k;
        if (k < 2) return q;
        Expr* v = operandExpr(*first, OPND_DST, p_, nullptr, 3);
        assignOperand(*first, p_, first->dst, binaryExpr(v, constExpr(k, 2), OP_SHL_OP));
        for (int32_t m = 1; m < k; ++m) drop(q + m, DROP_FOLDED, q);
        return q + k;
    }

    // ---------------------------------------------------------- division

    int32_t cdq(int32_t q) {
        Icode* r = rec_.at(q);
        if (!(r->flags & ImplicitDst) || (r->flags & (ByteOp | WordOp))) return q;
        if (int32_t next = signedShiftDivision(q); next > q) return next;
        if (int32_t next = absoluteValue(q); next > q) return next;
        // The dividend's sign extension before an IDIV: the division reads
        // eax alone. The parser saved eax in Dmy right before the IDIV.
        for (int32_t p = q; p < rec_.count && p < q + SEARCH_WINDOW; ++p) {
            if (p > q && (isTarget(rec_.at(p)) || (rec_.at(p)->useRegs & regMask(R_EDX)))) break;
            if (p > q && (rec_.at(p)->defRegs & regMask(R_EDX))) break;
            if (is(p + 1, OP_MOV) && isReg(at(p + 1)->dst, R_DMY) && at(p + 2) &&
                (at(p + 2)->opcode == OP_IDIV || at(p + 2)->opcode == OP_DIV) && at(p + 3) &&
                at(p + 3)->opcode == OP_MOD) {
                drop(q, DROP_FOLDED, p + 2);
                rec_.at(p + 1)->useRegs &= ~regMask(R_EDX);
                return q + 1;
            }
        }
        return q;
    }

    // cdq; sub eax, edx; sar eax, 1 and cdq; and edx, 2^k-1; add eax, edx;
    // sar eax, k: the signed division of eax by 2^k.
    int32_t signedShiftDivision(int32_t q) {
        auto fits = [&](int32_t k, int32_t opcode) {
            Icode* r = at(k);
            return r && !r->invalid && r->opcode == opcode && !isTarget(r);
        };
        int32_t sar = -1, shift = 0;
        if (fits(q + 1, OP_SUB) && isReg(at(q + 1)->dst, R_EAX) && isReg(at(q + 1)->src, R_EDX) && !hasImm(at(q + 1)) &&
            fits(q + 2, OP_SAR) && isReg(at(q + 2)->dst, R_EAX) && hasImm(at(q + 2)) && at(q + 2)->immediate == 1) {
            sar = q + 2;
            shift = 1;
        } else if (fits(q + 1, OP_AND) && isReg(at(q + 1)->dst, R_EDX) && hasImm(at(q + 1)) && fits(q + 2, OP_ADD) &&
                   isReg(at(q + 2)->dst, R_EAX) && isReg(at(q + 2)->src, R_EDX) && !hasImm(at(q + 2)) &&
                   fits(q + 3, OP_SAR) && isReg(at(q + 3)->dst, R_EAX) && hasImm(at(q + 3))) {
            int32_t k = at(q + 3)->immediate;
            if (k >= 1 && k < 31 && static_cast<uint32_t>(at(q + 1)->immediate) == (1u << k) - 1) {
                sar = q + 3;
                shift = k;
            }
        }
        if (sar < 0) return q;
        Icode* last = rec_.at(sar);
        Operand eax{};
        eax.regi = R_EAX;
        assignOperand(*last, p_, eax, binaryExpr(regIdentExpr(R_EAX, p_), constExpr(1 << shift, 4), OP_DIVIDE));
        for (int32_t k = q; k < sar; ++k) drop(k, DROP_FOLDED, sar);
        return sar + 1;
    }

    // cdq; xor eax, edx; sub eax, edx: the absolute value of eax.
    int32_t absoluteValue(int32_t q) {
        Icode* x = at(q + 1);
        Icode* s = at(q + 2);
        if (!x || !s || x->invalid || s->invalid || isTarget(x) || isTarget(s)) return q;
        if (x->opcode != OP_XOR || !isReg(x->dst, R_EAX) || !isReg(x->src, R_EDX) || hasImm(x)) return q;
        if (s->opcode != OP_SUB || !isReg(s->dst, R_EAX) || !isReg(s->src, R_EDX) || hasImm(s)) return q;
        Expr* eax = regIdentExpr(R_EAX, p_);
        Operand dst{};
        dst.regi = R_EAX;
        assignOperand(*s, p_, dst, selectExpr(binaryExpr(eax, constExpr(0, 4), OP_LT), binaryExpr(nullptr, copyExpr(eax), OP_MINUS),
                                 copyExpr(eax)));
        drop(q, DROP_FOLDED, q + 2);
        drop(q + 1, DROP_FOLDED, q + 2);
        return q + 3;
    }

    // ---------------------------------------------------------- conditions

    // Register variables: v is esi or edi saved by the prologue.
    bool isRegisterVariable(const Operand& v) {
        if (v.isMemory) return false;
        return (v.regi == R_ESI && (p_->flags & PROC_SI_REGVAR)) || (v.regi == R_EDI && (p_->flags & PROC_DI_REGVAR));
    }

    // dec v; jcc: (--v op 0), and the forms through a copy compared with x.
    int32_t folded(int32_t q) {
        Icode* r = rec_.at(q);
        if (!isRegisterVariable(r->dst)) return q;
        bool dec = r->opcode == OP_DEC;
        auto copyOf = [&](int32_t k) {
            Icode* m = at(k);
            return m && !m->invalid && m->opcode == OP_MOV && isRegOperand(m->dst) && isReg(m->src, r->dst.regi) &&
                   !hasImm(m);
        };
        auto cmpOf = [&](int32_t k, uint8_t reg) {
            Icode* c = at(k);
            return c && !c->invalid && c->opcode == OP_CMP && isReg(c->dst, reg) && !isTarget(c);
        };
        auto jccAt = [&](int32_t k) -> const JccRelation* {
            Icode* j = at(k);
            return j && !j->invalid && !isTarget(j) ? jccRelation(j->opcode) : nullptr;
        };
        // 1. mov r2, v; dec v; cmp r2, x; jcc: (v-- op x).
        if (q > 0 && copyOf(q - 1) && !isTarget(r) && cmpOf(q + 1, at(q - 1)->dst.regi) && jccAt(q + 2)) {
            Expr* v = operandExpr(*at(q - 1), OPND_SRC, p_, nullptr, 3);
            Expr* x = operandExpr(*at(q + 1), OPND_SRC, p_, nullptr, 3);
            Expr* step = unaryExpr(dec ? EXPR_POST_DEC : EXPR_POST_INC, v);
            setStatement(*at(q + 2), makeJcond(binaryExpr(step, x, jccAt(q + 2)->op)));
            for (int32_t k = q - 1; k <= q + 1; ++k) drop(k, DROP_FOLDED, q + 2);
            return q + 3;
        }
        // 2. dec v; jcc: (--v op 0). DEC leaves the carry alone: unsigned jumps read an older flag.
        if (const JccRelation* rel = jccAt(q + 1); rel && !rel->isUnsigned) {
            Expr* v = operandExpr(*r, OPND_DST, p_, nullptr, 3);
            setStatement(*at(q + 1), makeJcond(binaryExpr(unaryExpr(dec ? EXPR_PRE_DEC : EXPR_PRE_INC, v), constExpr(0, 4), rel->op)));
            drop(q, DROP_FOLDED, q + 1);
            return q + 2;
        }
        // 3. dec v; mov r2, v; cmp r2, x; jcc: (--v op x).
        if (copyOf(q + 1) && !isTarget(at(q + 1)) && cmpOf(q + 2, at(q + 1)->dst.regi) && jccAt(q + 3)) {
            Expr* v = operandExpr(*r, OPND_DST, p_, nullptr, 3);
            Expr* x = operandExpr(*at(q + 2), OPND_SRC, p_, nullptr, 3);
            setStatement(*at(q + 3), makeJcond(binaryExpr(unaryExpr(dec ? EXPR_PRE_DEC : EXPR_PRE_INC, v), x, jccAt(q + 3)->op)));
            for (int32_t k = q; k <= q + 2; ++k) drop(k, DROP_FOLDED, q + 3);
            return q + 4;
        }
        return q;
    }

    // cmp a, b; sbb r, r: r = -(a < b), unsigned (all ones when below).
    // Moves between them leave the carry alone.
    int32_t borrowMask(int32_t q) {
        Icode* sbb = rec_.at(q);
        if (hasImm(sbb) || !isRegOperand(sbb->dst) || !isRegOperand(sbb->src) || sbb->dst.regi != sbb->src.regi)
            return q;
        for (int32_t k = q - 1; k >= 0 && k >= q - 4; --k) {
            Icode* c = rec_.at(k);
            if (isTarget(rec_.at(k + 1))) return q;
            if (c->invalid || c->opcode == OP_MOV) continue;
            if (c->opcode != OP_CMP) return q;
            Expr* a = operandExpr(*c, OPND_DST, p_, nullptr, 3);
            Expr* b = operandExpr(*c, OPND_SRC, p_, nullptr, 3);
            if (!a || !b) return q;
            // The operands are read where the comparison stood: nothing between may change them.
            for (int32_t m = k + 1; m < q; ++m)
                if (!rec_.at(m)->invalid && (rec_.at(m)->defRegs & c->useRegs)) return q;
            Expr* below = binaryExpr(castExpr(TYPE_UINT, a), castExpr(TYPE_UINT, b), OP_LT);
            assignOperand(*sbb, p_, sbb->dst, binaryExpr(nullptr, below, OP_MINUS));
            Icode* after = at(q + 1);
            if (!(after && readsFlags(after))) drop(k, DROP_FOLDED, q);
            return q + 1;
        }
        return q;
    }

    // add lo, x; adc hi, y: a 64-bit addition. The carry is whether the new
    // low half came out below what was added.
    int32_t addPair(int32_t q) {
        Icode* add = rec_.at(q);
        Icode* adc = at(q + 1);
        if (!adc || adc->invalid || adc->opcode != OP_ADC || isTarget(adc) || !isRegOperand(add->dst)) return q;
        if (!hasImm(add) && isReg(add->src, add->dst.regi)) return doublingPair(q);
        if (!hasImm(add) && isRegOperand(add->src) && (adc->defRegs & regMask(add->src.regi))) return q;
        Expr* lo = operandExpr(*add, OPND_DST, p_, nullptr, 3);
        Expr* x = operandExpr(*add, OPND_SRC, p_, nullptr, 3);
        liftAdd(q);
        Expr* carry = binaryExpr(castExpr(TYPE_UINT, lo), castExpr(TYPE_UINT, x), OP_LT);
        Expr* hi = operandExpr(*adc, OPND_DST, p_, nullptr, 3);
        Expr* y = operandExpr(*adc, OPND_SRC, p_, nullptr, 3);
        if (!hi || !y) return q + 1;
        assignOperand(*adc, p_, adc->dst, binaryExpr(binaryExpr(hi, y, OP_PLUS), carry, OP_PLUS));
        return q + 2;
    }

    // add lo, lo; adc hi, y: a 64-bit value doubled (shifted left by one).
    // The carry is lo's top bit before it doubled, so the high word is
    // computed first, in the add's statement, and the adc folds into it.
    int32_t doublingPair(int32_t q) {
        Icode* add = rec_.at(q);
        Icode* adc = at(q + 1);
        Icode* after = at(q + 2);
        const RegSet lo = regMask(add->dst.regi);
        if ((add->flags & (ByteOp | WordOp)) || (adc->flags & (ByteOp | WordOp)) || !isRegOperand(adc->dst) ||
            (adc->useRegs & lo) || (regMask(adc->dst.regi) & lo) || (after && readsFlags(after)))
            return q;
        Expr* hi = operandExpr(*adc, OPND_DST, p_, nullptr, 3);
        Expr* y = operandExpr(*adc, OPND_SRC, p_, nullptr, 3);
        Expr* low = operandExpr(*add, OPND_DST, p_, nullptr, 3);
        if (!hi || !y || !low) return q;
        Expr* carry = binaryExpr(castExpr(TYPE_UINT, low), constExpr(31, 4), OP_SHR_OP);
        Stmt* high = makeAssign(regIdentExpr(adc->dst.regi, p_), binaryExpr(binaryExpr(hi, y, OP_PLUS), carry, OP_PLUS));
        liftAdd(q);
        if (!add->stmt) return q;
        high->prelude = add->stmt->prelude;
        add->stmt->prelude = high;
        drop(q + 1, DROP_FOLDED, q);
        return q + 2;
    }

    void liftAdd(int32_t q) {
        Icode* add = rec_.at(q);
        assignOperand(*add, p_, add->dst, binaryExpr(operandExpr(*add, OPND_DST, p_, nullptr, 3),
                                 operandExpr(*add, OPND_SRC, p_, nullptr, 3), OP_PLUS));
    }

    // ---------------------------------------------------------- calls

    int32_t call(int32_t q) {
        Icode* r = rec_.at(q);
        if (isStackProbe(r->callee)) {
            // mov eax, size; call _chkstk: the frame's allocation, like sub esp, size.
            drop(q, DROP_PROLOGUE);
            Icode* size = at(q - 1);
            if (size && !size->invalid && size->opcode == OP_MOV && isReg(size->dst, R_EAX) && hasImm(size))
                drop(q - 1, DROP_PROLOGUE);
            return q + 1;
        }
        if (calleeNamed(r, espCheckNames, std::size(espCheckNames))) {
            // mov esi, esp; ...the call...; cmp esi, esp; call _RTC_CheckEsp.
            drop(q, DROP_RUNTIME_CHECK);
            Icode* cmp = at(q - 1);
            if (cmp && !cmp->invalid && cmp->opcode == OP_CMP && isReg(cmp->dst, R_ESI) && isReg(cmp->src, R_ESP)) {
                drop(q - 1, DROP_RUNTIME_CHECK);
                for (int32_t k = q - 2; k >= 0 && k >= q - SEARCH_WINDOW; --k) {
                    Icode* m = rec_.at(k);
                    if (!m->invalid && m->opcode == OP_MOV && isReg(m->dst, R_ESI) && isReg(m->src, R_ESP)) {
                        drop(k, DROP_RUNTIME_CHECK);
                        break;
                    }
                }
            }
            return q + 1;
        }
        if (calleeNamed(r, cookieCheckNames, std::size(cookieCheckNames)) || checksCookie(r->callee)) {
            cookieCheck(q);
            return q + 1;
        }
        if (r->callee && isRuntimeCheckName(r->callee->name)) {
            drop(q, DROP_RUNTIME_CHECK);
            return q + 1;
        }
        if (r->callee && (r->callee->flags & PROC_FRAME_HELPER)) {
            // push size; push scope table; call the helper (or mov eax,
            // handler; call it): the frame, like push ebp; mov ebp, esp.
            drop(q, DROP_PROLOGUE);
            for (int32_t k = q - 1; k >= 0 && k >= q - 2; --k) {
                Icode* a = rec_.at(k);
                if (a->invalid || a->inBB != r->inBB) break;
                bool setsHandler = a->opcode == OP_MOV && isReg(a->dst, R_EAX) && hasImm(a);
                if (a->opcode != OP_PUSH && !setsHandler) break;
                drop(k, DROP_PROLOGUE);
                if (setsHandler) break;
            }
            return q + 1;
        }
        if (r->callee && (r->callee->flags & PROC_EPILOG_HELPER)) {
            drop(q, DROP_EPILOGUE);
            return q + 1;
        }
        int32_t s = argSlotsForCall(p_, q);
        if (s >= 1) {
            // What this call passes; the callee's own count is its own idioms' to find (RET n, its frame).
            r->argBytes = 4 * s;
        }
        dropStackAdjust(q);
        return q + 1;
    }

    // add esp, n right after a call removes the arguments, which the call
    // statement carries.
    void dropStackAdjust(int32_t q) {
        Icode* a = at(q + 1);
        if (a && !a->invalid && (a->opcode == OP_ADD || a->opcode == OP_SUB) && hasImm(a) && isReg(a->dst, R_ESP))
            drop(q + 1, DROP_STACK_ADJUST, q);
    }

    // A cookie check not recognised by name: cmp ecx, [cookie]; jne fail;
    // ret, first thing.
    static bool checksCookie(const Proc* k) {
        if (!k || (k->flags & PROC_LIBRARY) || k->icodes.count < 3) return false;
        const Icode* cmp = k->icodes.at(0);
        const Icode* jne = k->icodes.at(1);
        const Icode* ret = k->icodes.at(2);
        return cmp->opcode == OP_CMP && isReg(cmp->dst, R_ECX) && cmp->src.isMemory && !cmp->src.base &&
               !cmp->src.index && jne->opcode == OP_JNE && ret->opcode == OP_RET && !(ret->flags & HasImmediate);
    }

    // The /GS cookie: mov eax, [cookie]; xor eax, ebp; mov [ebp-k], eax at the
    // start and mov ecx, [ebp-k]; xor ecx, ebp; call __security_check_cookie
    // at the end.
    // (A procedure without a frame mixes the cookie with esp: mov eax,
    // [cookie]; xor eax, esp; mov [esp+k], eax, and the same at the end.)
    static bool isFrameRegister(const Operand& o) { return isReg(o, R_EBP) || isReg(o, R_ESP); }

    static bool sameSlot(const Operand& a, const Operand& b) {
        if (a.hasIdent || b.hasIdent) return a.hasIdent && b.hasIdent && a.identIndex == b.identIndex;
        return a.off == b.off && a.base == b.base;
    }

    // The record before q, within its block and a few records, that last
    // writes ecx; -1 when none does.
    int32_t lastEcxWrite(int32_t q) {
        for (int32_t k = q - 1; k >= 0 && k >= q - 8; --k) {
            Icode* r = rec_.at(k);
            if (r->inBB != rec_.at(q)->inBB) return -1;
            if (!r->invalid && (r->defRegs & regMask(R_ECX))) return k;
        }
        return -1;
    }

    void cookieCheck(int32_t q) {
        drop(q, DROP_RUNTIME_CHECK);
        // mov ecx, [slot]; (the saved registers' pops;) xor ecx, esp or ebp.
        int32_t xk = lastEcxWrite(q);
        int32_t mk = xk > 0 ? lastEcxWrite(xk) : -1;
        Icode* x = xk >= 0 ? at(xk) : nullptr;
        Icode* m = mk >= 0 ? at(mk) : nullptr;
        if (!x || !m || x->invalid || m->invalid || x->opcode != OP_XOR || !isReg(x->dst, R_ECX) ||
            !isFrameRegister(x->src) || m->opcode != OP_MOV || !isReg(m->dst, R_ECX) || !m->src.isMemory)
            return;
        drop(xk, DROP_RUNTIME_CHECK);
        drop(mk, DROP_RUNTIME_CHECK);
        Operand slot = m->src;
        for (int32_t k = 2; k < rec_.count; ++k) {
            Icode* store = rec_.at(k);
            if (store->invalid || store->opcode != OP_MOV || !store->dst.isMemory || !sameSlot(store->dst, slot) ||
                !isRegOperand(store->src))
                continue;
            Icode* xr = rec_.at(k - 1);
            Icode* load = rec_.at(k - 2);
            if (xr->opcode == OP_XOR && isReg(xr->dst, store->src.regi) && isFrameRegister(xr->src) &&
                load->opcode == OP_MOV && isReg(load->dst, store->src.regi) && load->src.isMemory) {
                drop(k, DROP_RUNTIME_CHECK);
                drop(k - 1, DROP_RUNTIME_CHECK);
                drop(k - 2, DROP_RUNTIME_CHECK);
            }
            break;
        }
    }

    // ---------------------------------------------------------- end

    void finish() {
        // A callee that pops its own arguments says how many with RET n;
        // otherwise the formals found in the body tell.
        if ((p_->flags & PROC_HAS_PROLOGUE) && p_->formals.items.count != 0) {
            p_->frameArgBase = static_cast<int16_t>(p_->frameArgBase + ((p_->flags & PROC_FAR) ? 4 : 2));
            if (!(p_->flags & PROC_CALLEE_POPS)) {
                p_->calleeArgBytes = static_cast<int16_t>(p_->formals.highestEnd - 4);
            }
        }
    }
};

// Raw bytes of the NUL-terminated text at address, read inside its section.
std::string rawString(uint32_t address) {
    if (!gRun.image) return {};
    ByteView bytes = gRun.image->sectionBytesAt(address);
    std::string s;
    for (uint32_t i = 0; i < bytes.size && i < 4096; ++i) {
        if (bytes.data[i] == 0) return s;
        s += static_cast<char>(bytes.data[i]);
    }
    return {};
}

// The record that pushed argument number `position` (0 = the last pushed)
// of the call at q, or -1.
int32_t argumentPushBefore(Proc* proc, int32_t q, int32_t position) {
    CIcodeRec& rec = proc->icodes;
    int32_t seen = 0;
    for (int32_t k = q - 1; k >= 0 && k >= q - SEARCH_WINDOW; --k) {
        const Icode* r = rec.at(k);
        if (r->opcode == OP_CALL || r->opcode == OP_CALLF || isJump(r->opcode)) return -1;
        if (r->opcode == OP_PUSH && !r->invalid) {
            if (seen == position) return k;
            ++seen;
        }
        if (isTarget(r)) return -1;
    }
    return -1;
}

// A store to [esp+k] as decoded (the frame rewriting makes it a local).
bool storesOnStackTop(const Icode& r) {
    const Icode& decoded = r.listAlias && r.listAliasTarget ? *r.listAliasTarget : r;
    return decoded.dst.isMemory && decoded.dst.base == R_ESP && !decoded.dst.index && decoded.dst.off >= 0;
}

// Whether the register a PUSH pushes got its value in the same block before
// it: an argument computed for the call, not a saved register.
bool pushesComputedValue(Proc* proc, int32_t push) {
    CIcodeRec& rec = proc->icodes;
    const Icode* p = rec.at(push);
    RegSet m = regMask(p->dst.regi);
    for (int32_t k = push - 1; k >= 0 && k >= push - SEARCH_WINDOW; --k) {
        const Icode* d = rec.at(k);
        if (d->inBB != p->inBB) return false;
        if (!d->invalid && (d->defRegs & m)) return true;
        if (d->opcode == OP_CALL || d->opcode == OP_CALLF) return (m & regMask(R_EAX)) != 0;
    }
    return false;
}

}  // namespace

int32_t jccOperator(int32_t opcode) {
    const JccRelation* r = jccRelation(opcode);
    return r ? r->op : -1;
}

int32_t formatArgPosition(const char* name) {
    struct Entry {
        const char* name;
        int32_t position;
    };
    static const Entry entries[] = {
        {"printf", 0},   {"scanf", 0},    {"wprintf", 0},   {"wscanf", 0},     {"_cprintf", 0},
        {"fprintf", 1},  {"sprintf", 1},  {"fscanf", 1},    {"sscanf", 1},     {"wsprintfA", 1},
        {"wsprintfW", 1}, {"swprintf", 1}, {"fwprintf", 1}, {"_snprintf", 2},  {"snprintf", 2},
        {"_snwprintf", 2},
    };
    if (!name) return -1;
    for (const Entry& e : entries)
        if (std::strcmp(name, e.name) == 0 || (name[0] == '_' && std::strcmp(name + 1, e.name) == 0)) return e.position;
    return -1;
}

int32_t formatArgSlots(const char* f, bool scanStyle) {
    int32_t slots = 0;
    for (const char* c = f; *c; ++c) {
        if (*c != '%') continue;
        ++c;
        if (*c == '%') continue;
        if (scanStyle && *c == '*') {  // assignment suppressed: no argument
            while (*c && !std::strchr("diouxXeEfgGaAcsSpn[", *c)) ++c;
            if (!*c) break;
            continue;
        }
        while (*c && std::strchr("-+0# '", *c)) ++c;
        if (*c == '*') {
            ++slots;
            ++c;
        }
        while (*c >= '0' && *c <= '9') ++c;
        if (*c == '.') {
            ++c;
            if (*c == '*') {
                ++slots;
                ++c;
            }
            while (*c >= '0' && *c <= '9') ++c;
        }
        bool wide = false;
        if (c[0] == 'I' && c[1] == '6' && c[2] == '4') {
            wide = true;
            c += 3;
        } else if (c[0] == 'l' && c[1] == 'l') {
            wide = true;
            c += 2;
        } else if (*c == 'L') {
            wide = true;
            ++c;
        } else {
            while (*c && std::strchr("hljztwI", *c)) ++c;
        }
        if (!*c) break;
        if (*c == '[' && scanStyle) {
            ++c;
            if (*c == ']') ++c;
            while (*c && *c != ']') ++c;
            if (!*c) {
                ++slots;
                break;
            }
        }
        // printf's floating conversions take a double: two slots. scanf
        // takes a pointer for everything.
        bool isFloat = std::strchr("eEfgGaA", *c) != nullptr;
        slots += (!scanStyle && (wide || isFloat)) ? 2 : 1;
    }
    return slots;
}

int32_t stackArgSlots(Proc* proc, int32_t q) {
    CIcodeRec& rec = proc->icodes;
    const Icode* call = rec.at(q);
    int32_t pushes = 0;
    bool naturalStop = true;
    for (int32_t k = q - 1; k >= 0 && k >= q - SEARCH_WINDOW; --k) {
        const Icode* r = rec.at(k);
        if (r->inBB != call->inBB && call->inBB) break;
        if (r->opcode == OP_CALL || r->opcode == OP_CALLF || r->opcode == OP_POP) break;
        if (r->opcode == OP_SUB && hasImm(r) && isReg(r->dst, R_ESP) && k + 1 < q && storesOnStackTop(*rec.at(k + 1)) &&
            r->immediate > 0 && r->immediate <= 64) {
            pushes += r->immediate / 4;  // sub esp, 8; fstp qword [esp]: an argument without a push
            continue;
        }
        if ((r->opcode == OP_ADD || r->opcode == OP_SUB) && hasImm(r) && isReg(r->dst, R_ESP)) break;
        if (r->opcode == OP_PUSH) {
            bool counts = !r->invalid && (hasImm(r) || r->dst.isMemory || pushesComputedValue(proc, k));
            if (!counts) {
                naturalStop = false;
                break;
            }
            ++pushes;
        }
    }
    int32_t bytes = 0, pops = 0;
    for (int32_t k = q + 1; k < rec.count && k <= q + 8; ++k) {
        const Icode* r = rec.at(k);
        if (isTarget(r) || isJump(r->opcode)) break;
        if (r->opcode == OP_POP) {
            ++pops;
            continue;
        }
        if ((r->opcode == OP_ADD || r->opcode == OP_SUB) && hasImm(r) && isReg(r->dst, R_ESP)) {
            bytes += r->opcode == OP_ADD ? r->immediate : -r->immediate;
            break;
        }
        if (r->flags & Synthetic) continue;  // the MOV that replaced a paired POP
        break;
    }
    int32_t t = bytes + 4 * pops;
    if (t <= 0) return pushes;
    // One adjustment after several calls removes all their arguments.
    if (naturalStop && pushes > 0 && 4 * pushes < t) return pushes;
    return t / 4;
}

bool isStackProbeCall(const Icode& call) { return isStackProbe(call.callee); }

int32_t argSlotsForCall(Proc* proc, int32_t q) {
    const Icode* call = proc->icodes.at(q);
    Proc* callee = call->callee;
    if (!callee) return stackArgSlots(proc, q);
    if (!(callee->flags & PROC_VARARGS)) {
        if ((callee->flags & PROC_LIBRARY) && callee->formals.items.count > 0) return callee->formals.items.count;
        return stackArgSlots(proc, q);
    }
    int32_t position = formatArgPosition(callee->name);
    if (position < 0) return stackArgSlots(proc, q);
    int32_t push = argumentPushBefore(proc, q, position);
    if (push < 0 || !hasImm(proc->icodes.at(push))) return stackArgSlots(proc, q);
    std::string format = rawString(static_cast<uint32_t>(proc->icodes.at(push)->immediate));
    // A format that cannot be read: the stack adjustment after the call tells.
    if (format.empty()) return stackArgSlots(proc, q);
    bool scanStyle = std::strstr(callee->name, "scanf") != nullptr;
    return position + 1 + formatArgSlots(format.c_str(), scanStyle);
}

int32_t findIdioms(Proc* proc) { return IdiomPass(proc).run(); }
