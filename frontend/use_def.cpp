#include "frontend/use_def.h"

#include <cstdio>
#include <cstring>

#include "frontend/opcodes.h"
#include "pipeline/arena.h"

namespace {

enum Side { SRC = 0, DST = 1 };

// Size in bytes of the operation. With none of the three flags set it is the 32-bit default of 4.
int32_t sizeClass(uint32_t flags) {
    if (flags & ByteOp) return 1;
    if (flags & WordOp) return 2;
    if (flags & QwordOp) return 8;
    return 4;
}

// Type number of a formal of this size. A size not listed, such as 8, gives 0.
int32_t typeBySize(int32_t size) {
    switch (size) {
        case 1: return 11;  // unsigned char
        case 2: return 5;   // short
        case 4: return 6;   // int
        default: return 0;
    }
}

// Type number of a stack local. The numbering of bytes differs from the one used for formals: 4
// here, 11 in typeBySize.
int32_t localTypeByFlags(uint32_t flags) {
    if (flags & WordOp) return 5;
    if (flags & ByteOp) return 4;
    if (flags & QwordOp) return 9;
    return 6;
}

// Finds the local by exact offset, so two accesses at different offsets inside one variable give
// two locals. It returns an index, not a reference, because a later push to the array may move its
// elements.
int32_t findOrAddLocal(Proc* proc, int32_t offset, uint32_t flags) {
    for (int32_t i = 0; i < proc->frameLocals.count; ++i) {
        StackLocal& local = proc->frameLocals[i];
        if (local.offset != offset) continue;
        // A slot read as a byte first and stored as an int later is an int:
        // the narrow accesses are its low part.
        int32_t type = localTypeByFlags(flags);
        if (type == 6 && (local.type == 4 || local.type == 5)) local.type = type;
        if (type == 5 && local.type == 4) local.type = type;
        return i;
    }
    StackLocal local{};
    local.offset = offset;
    local.type = localTypeByFlags(flags);
    proc->frameLocals.push(local);
    return proc->frameLocals.count - 1;
}

// The listing shows the instruction as decoded, whatever the analysis makes
// of its operands.
void keepListingCopy(Icode& ic) {
    // Only the first call copies: an instruction whose source and destination are both rewritten
    // must keep the state from before the first rewrite.
    if (ic.listAlias) return;
    auto* copy = static_cast<Icode*>(arenaAllocAligned(sizeof(Icode), alignof(Icode)));
    std::memcpy(static_cast<void*>(copy), &ic, sizeof(Icode));
    // Set after the copy is taken, so the copy itself carries no alias mark.
    ic.listAlias = 1;
    ic.listAliasTarget = copy;
}

class UseDef {
public:
    UseDef(Proc* proc, int32_t index) : p_(proc), index_(index) {}

    // The order matters: frameOperand reads stackOffset as it stands after this instruction's own
    // move, and corrects for push on that basis.
    void run() {
        trackStack();
        sets();
    }

private:
    Proc* p_;
    int32_t index_;

    // Re-fetched at every use: rewriting an operand may allocate.
    Icode& icode() { return *p_->icodes.at(index_); }

    void trackStack() {
        Icode& ic = icode();
        bool imm = ic.flags & HasImmediate;
        int32_t v = ic.immediate;
        switch (ic.opcode) {
            case OP_ADD:
            case OP_SUB: {
                if (!imm || ic.dst.isMemory) break;
                // Optimised code uses ebp as a plain register: an arbitrary
                // constant added to it wraps as the machine does, not as int.
                uint32_t delta = ic.opcode == OP_ADD ? static_cast<uint32_t>(v) : 0u - static_cast<uint32_t>(v);
                auto wrap = [delta](int32_t& at) { wrapAdd(at, static_cast<int32_t>(delta)); };
                if (ic.dst.regi == R_ESP) {
                    wrap(p_->stackOffset);
                    wrap(p_->pathStackDelta);
                } else if (ic.dst.regi == R_EBP) {
                    wrap(p_->frameOffset);
                }
                break;
            }
            case OP_POP:
            case OP_POPF:
                wrapAdd(p_->stackOffset, 4);
                wrapAdd(p_->pathStackDelta, 4);
                break;
            case OP_POPA:
                wrapAdd(p_->stackOffset, 32);
                wrapAdd(p_->pathStackDelta, 32);
                break;
            case OP_PUSH:
            case OP_PUSHF: {
                wrapAdd(p_->stackOffset, -4);
                PushRecord rec{};
                rec.operand = ic.dst;
                rec.icodeIndex = index_;
                rec.slot = -p_->stackOffset / 4;
                rec.isImmediate = imm;
                rec.value = static_cast<uint32_t>(v);
                p_->pushes.push(rec);
                break;
            }
            case OP_PUSHA:
                wrapAdd(p_->stackOffset, -32);
                break;
            case OP_MOV:
                if (ic.dst.isMemory || ic.src.isMemory || imm) break;
                if (ic.dst.regi == R_ESP && ic.src.regi == R_EBP) {
                    wrapAdd(p_->pathStackDelta, wrapped(p_->frameOffset, -static_cast<int64_t>(p_->stackOffset)));
                    p_->stackOffset = p_->frameOffset;
                } else if (ic.dst.regi == R_EBP && ic.src.regi == R_ESP) {
                    p_->frameOffset = p_->stackOffset;
                }
                break;
            case OP_LEA:
                // lea ebp, [esp - k] after push ebp: a frame pointer set
                // below the saved one (a large frame addressed with short
                // displacements); lea esp, [ebp + k] its release.
                if (ic.dst.isMemory || !ic.src.isMemory || ic.src.index) break;
                if (ic.dst.regi == R_EBP && ic.src.base == R_ESP) {
                    p_->frameOffset = wrapped(p_->stackOffset, ic.src.off);
                } else if (ic.dst.regi == R_ESP && ic.src.base == R_EBP && p_->usesFramePointer) {
                    int32_t at = wrapped(p_->frameOffset, ic.src.off);
                    wrapAdd(p_->pathStackDelta, wrapped(at, -static_cast<int64_t>(p_->stackOffset)));
                    p_->stackOffset = at;
                }
                break;
            case OP_LEAVE:
                // mov esp, ebp; pop ebp
                wrapAdd(p_->pathStackDelta, wrapped(p_->frameOffset, 4 - static_cast<int64_t>(p_->stackOffset)));
                p_->stackOffset = wrapped(p_->frameOffset, 4);
                break;
            default:
                break;
        }
        icodeStackAfter() = p_->stackOffset;
    }

    int32_t& icodeStackAfter() { return icode().stackAfter; }

    // Register 0 means none, so callers may pass an absent base or index without testing it.
    void addReg(uint32_t reg, int32_t access) {
        if (reg) addRegToDU(icode(), reg, access);
    }

    void use(Side side, int32_t size) { operand(side, size, false); }
    void def(Side side, int32_t size) { operand(side, size, true); }

    // Records the access to one operand. A register operand is itself read or written; a memory
    // operand reads its address registers even when the memory is being written, and is then
    // matched against the frame.
    void operand(Side side, int32_t size, bool isDef) {
        Icode& ic = icode();
        Operand& op = side == SRC ? ic.src : ic.dst;
        if (!op.isMemory) {
            if (!op.regi) return;
            if (isDef) {
                addRegToDU(ic, op.regi, AccessDef);
            } else {
                // An immediate takes the place of the source, so its register field is not a read.
                // Forms that have both a source register and an immediate must record the register
                // themselves.
                if (side == SRC && (ic.flags & HasImmediate)) return;
                addRegToDU(ic, op.regi, AccessUse);
            }
            return;
        }
        addReg(op.base, AccessUse);
        addReg(op.index, AccessUse);
        frameOperand(side, size);
    }

    // Memory through esp or ebp becomes an argument (above the return
    // address) or a local; through any other register, an entry of the
    // procedure's memory references.
    void frameOperand(Side side, int32_t size) {
        Icode* ic = &icode();
        Operand* op = side == SRC ? &ic->src : &ic->dst;
        // Without a frame set up, optimised code keeps values in ebp: what it
        // addresses is memory like any other register's.
        bool frameBase = op->base == R_ESP || (op->base == R_EBP && p_->usesFramePointer);
        if (op->index && op->base == R_ESP) {
            indexedFrameOperand(side);
            return;
        }
        if (op->index || !frameBase) {
            return;
        }
        int32_t k = op->off;
        if (op->base == R_ESP) {
            keepListingCopy(*ic);
            ic = &icode();
            op = side == SRC ? &ic->src : &ic->dst;
            // Relative to the entry esp. A push reads its operand before it
            // moves esp, and the move is already counted.
            k += p_->stackOffset;
            if (ic->opcode == OP_PUSH) k += 4;
            if (p_->usesFramePointer) {
                // As the frame pointer sees it.
                k -= p_->frameOffset;
                op->base = op->regi = R_EBP;
                op->off = k;
            }
        } else if (!p_->usesFramePointer) {
            k += p_->frameOffset;
        }
        int32_t entryOffset = p_->usesFramePointer ? k + p_->frameOffset : k;
        if (k > 0 && entryOffset >= 0) {
            if (entryOffset == 0) {
                // The return-address slot: the caller's address, a constant.
                ic->immediate = static_cast<int32_t>(p_->returnAddress);
                ic->flags |= HasImmediate;
                op->isMemory = 0;
                op->base = op->regi = 0;
                return;
            }
            if (!op->hasAltOff) {
                op->altOff = op->off;
                op->hasAltOff = 1;
            }
            op->off = entryOffset;
            addFormal(p_, entryOffset, size, realMemoryOperand(*ic, size) ? (size == 8 ? TYPE_DOUBLE : TYPE_FLOAT) : TYPE_UNKNOWN);
            return;
        }
        if (k == 0 && !p_->usesFramePointer) return;  // [esp] at entry: the return address
        // Locals are known by their place from where the frame pointer of a
        // plain frame (push ebp; mov ebp, esp) would be, whatever ebp holds.
        if (p_->usesFramePointer) k = wrapped(entryOffset, 4);
        int32_t li = findOrAddLocal(p_, k, ic->flags);
        if (ic->opcode == OP_LEA) p_->frameLocals[li].addressTaken = 1;
        op->hasIdent = 1;
        op->identIndex = li;
    }

    // [esp + i*s + d], an element of a frame array: the array is the local
    // at d from the entry esp, and the operand is addressed from it (the
    // lifting writes (int)&local + i*s). An index into the arguments stays.
    void indexedFrameOperand(Side side) {
        const Operand& op = side == SRC ? icode().src : icode().dst;
        int32_t k = wrapped(op.off, p_->stackOffset);
        if (icode().opcode == OP_PUSH) wrapAdd(k, 4);
        if (k >= 0) return;
        keepListingCopy(icode());
        Operand& o = side == SRC ? icode().src : icode().dst;
        // Locals are known by their place from the frame pointer where
        // there is one, as frameOperand keys them.
        if (p_->usesFramePointer) wrapAdd(k, 4);
        int32_t li = findOrAddLocal(p_, k, icode().flags);
        p_->frameLocals[li].addressTaken = 1;
        o.hasIdent = 1;
        o.identIndex = li;
    }

    uint8_t accumulator(uint32_t flags) { return sizeClass(flags) == 2 ? R_EAX : R_AL; }

    void sets() {
        Icode& ic = icode();
        uint32_t f = ic.flags;
        bool noImm = !(f & HasImmediate);
        int32_t size = sizeClass(f);
        bool rep = false;
        switch (ic.opcode) {
            case OP_ADC: case OP_ADD: case OP_AND: case OP_OR: case OP_RCL: case OP_RCR: case OP_ROL: case OP_ROR:
            case OP_SAR: case OP_SHL: case OP_SHR: case OP_SBB: case OP_SUB: case OP_XOR:
                if (noImm) use(SRC, size);
                use(DST, size);
                if (!icode().dst.isMemory && icode().dst.regi && icode().dst.regi <= 40) addReg(icode().dst.regi, AccessDef);
                break;
            case OP_AAA: case OP_AAD: case OP_AAM: case OP_AAS: case OP_DAA: case OP_DAS: case OP_DEC: case OP_INC:
            case OP_NEG: case OP_NOT:
                use(DST, size);
                if (!icode().dst.isMemory) addReg(icode().dst.regi, AccessDef);
                break;
            case OP_BOUND:
                use(SRC, 4);
                use(DST, size);
                break;
            case OP_CALL: case OP_CALLF: case OP_PUSH: case OP_PUSHF: case OP_JMP: case OP_JMPF:
                if (noImm) use(DST, size);
                break;
            case OP_POP:
                if (noImm) def(DST, size);
                break;
            case OP_CMP: case OP_TEST:
                if (noImm) use(SRC, size);
                use(DST, size);
                break;
            case OP_REPNE_CMPS: case OP_REPE_CMPS: case OP_REP_MOVS:
                rep = true;
                [[fallthrough]];
            case OP_CMPS: case OP_MOVS:
                addReg(R_ESI, AccessUseDef);
                addReg(R_EDI, AccessUseDef);
                if (rep) addReg(R_ECX, AccessUseDef);
                break;
            case OP_DIV: case OP_IDIV:
                use(SRC, size);
                if (f & ByteOp) addReg(R_DMY, AccessUseDef);
                break;
            case OP_MOD:
                // The parser's remainder of a division reads the divisor
                // again: a frame slot is the same local or parameter there.
                use(SRC, size);
                break;
            case OP_ESC:
                use(DST, size);
                break;
            case OP_MUL: case OP_IMUL:
                if (noImm) {
                    use(SRC, size);
                    use(DST, size);
                    if (ic.twoByteOpcode) {
                        addReg(icode().dst.regi, AccessDef);
                    } else {
                        addReg(R_EAX, AccessDef);
                        // The one-operand forms write the high half of the product to edx.
                        if (!(f & ByteOp)) addReg(R_EDX, AccessDef);
                    }
                } else {
                    if (!icode().src.isMemory) addReg(icode().src.regi, AccessUse);
                    else use(SRC, size);
                    def(DST, size);
                }
                break;
            case OP_IN: case OP_OUT:
                def(DST, size);
                if (noImm) addReg(R_EDX, AccessUseDef);
                break;
            case OP_REP_STOS: case OP_REP_INS: case OP_REPNE_SCAS: case OP_REPE_SCAS:
                rep = true;
                [[fallthrough]];
            case OP_STOS: case OP_SCAS: case OP_INS: {
                bool ins = ic.opcode == OP_INS || ic.opcode == OP_REP_INS;
                addReg(R_EDI, AccessUseDef);
                addReg(R_ES, AccessUse);
                addReg(ins ? static_cast<uint8_t>(R_EDX) : accumulator(f), AccessUse);
                if (rep) addReg(R_ECX, AccessUseDef);
                break;
            }
            case OP_LDS: case OP_LES:
                addReg(ic.opcode == OP_LDS ? R_DS : R_ES, AccessDef);
                use(SRC, 4);
                def(DST, 4);
                break;
            case OP_MOV: case OP_XCHG: case OP_MOVZX: case OP_MOVSX:
                use(SRC, size);
                def(DST, size);
                break;
            case OP_LEA:
                use(SRC, 4);
                def(DST, 4);
                break;
            case OP_SETO: case OP_SETNO: case OP_SETB: case OP_SETNB: case OP_SETE: case OP_SETNE:
            case OP_SETBE: case OP_SETNBE: case OP_SETS: case OP_SETNS: case OP_SETP: case OP_SETNP:
            case OP_SETL: case OP_SETNL: case OP_SETLE: case OP_SETNLE:
                def(DST, 1);
                break;
            case OP_REP_LODS:
                rep = true;
                [[fallthrough]];
            case OP_LODS:
                addReg(accumulator(f), AccessDef);
                addReg(R_ESI, AccessUseDef);
                if (rep) addReg(R_ECX, AccessUseDef);
                break;
            case OP_LOOP: case OP_LOOPE: case OP_LOOPNE:
                addReg(R_ECX, AccessUseDef);
                break;
            case OP_JECXZ:
                addReg(R_ECX, AccessUse);
                break;
            case OP_REP_OUTS:
                rep = true;
                [[fallthrough]];
            case OP_OUTS:
                addReg(R_ESI, AccessUseDef);
                addReg(R_EDX, AccessUse);
                if (rep) addReg(R_ECX, AccessUseDef);
                break;
            case OP_POPF:
                addReg(R_TMP, AccessUseDef);
                def(DST, size);
                break;
            case OP_CDQ:
                if (f & ImplicitDst) {  // CDQ; CWD (66h): dx the sign of ax
                    addReg((f & WordOp) ? R_DX : R_EDX, AccessDef);
                    addReg((f & WordOp) ? R_AX : R_EAX, AccessUse);
                } else if (f & (ByteOp | WordOp)) {  // CBW
                    addReg(R_AH, AccessDef);
                    addReg(R_AL, AccessUse);
                } else {  // CWDE: eax from ax
                    addReg(R_EAX, AccessDef);
                    addReg(R_AX, AccessUse);
                }
                break;
            case OP_FLD: case OP_FILD:
                icode().dst.regi = static_cast<uint8_t>(R_ST0 + (p_->fpuDepth & 7));
                def(DST, size);
                p_->fpuDepth += 1;
                use(SRC, size);
                icode().flags &= ~NoDst;
                break;
            case OP_FSTP: case OP_FISTP: case OP_FISTTP:
                p_->fpuDepth -= 1;
                icode().src.regi = static_cast<uint8_t>(R_ST0 + (p_->fpuDepth & 7));
                addReg(icode().src.regi, AccessUse);
                use(DST, size);
                break;
            case OP_FST: case OP_FIST:
                // A store that keeps st0: the memory it writes is a frame
                // slot, a parameter or a global like any other.
                icode().src.regi = static_cast<uint8_t>(R_ST0 + ((p_->fpuDepth - 1) & 7));
                if (icode().dst.isMemory) use(DST, size);
                break;
            case OP_FMUL: case OP_FSUB: case OP_FSUBR: case OP_FDIV: case OP_FDIVR:
            case OP_FIADD: case OP_FIMUL: case OP_FISUB: case OP_FISUBR: case OP_FIDIV: case OP_FIDIVR:
            case OP_FICOM:
                // Arithmetic on st0 with a memory operand: the operand is
                // the frame's, the parameter's or the global's as above.
                if (icode().src.isMemory) use(SRC, size);
                else if (icode().dst.isMemory) use(DST, size);
                break;
            case OP_FADD:
                icode().dst.regi = R_ST0;
                if (noImm) use(SRC, size);
                use(DST, size);
                def(DST, size);
                icode().flags &= ~NoDst;
                break;
            case OP_FCOM:
                if (noImm) use(SRC, size);
                use(DST, size);
                addReg(R_ST0, AccessUseDef);
                break;
            case OP_FCOMP:
                p_->fpuDepth -= 1;
                icode().dst.regi = static_cast<uint8_t>(R_ST0 + (p_->fpuDepth & 7));
                if (noImm) use(SRC, size);
                use(DST, size);
                icode().flags &= ~NoDst;
                break;
            case OP_FICOMP:
                if (noImm) use(SRC, size);
                use(DST, size);
                addReg(R_ST0, AccessUseDef);
                icode().flags &= ~NoDst;
                break;
            case OP_FLDCW: case OP_FNSTCW:
                use(SRC, 2);
                break;
            default:
                laterSets(size);
                break;
        }
    }

    // The instructions the tables gained after the original set. What the
    // analysis cannot follow (a vector register, a conditional move) it
    // still sees read and write the general registers it does, so that no
    // value they read is thought dead and none they change is carried past.
    void laterSets(int32_t size) {
        Icode& ic = icode();
        int32_t op = ic.opcode;
        bool noImm = !(ic.flags & HasImmediate);
        // A memory destination changes no register; its address registers are recorded by use().
        auto defDst = [&] {
            if (!icode().dst.isMemory) addReg(icode().dst.regi, AccessDef);
        };
        // Bypasses the immediate test in operand(): shld eax, edx, 4 has an immediate and still
        // reads edx.
        auto useSrcReg = [&] {
            if (!icode().src.isMemory) addReg(icode().src.regi, AccessUse);
            else use(SRC, size);
        };
        if (isConditionalMove(op)) {  // the destination keeps its value when the condition fails
            use(SRC, size);
            use(DST, size);
            defDst();
            return;
        }
        if (isVectorOpcode(op)) {
            useSrcReg();  // also with an immediate: pinsrw xmm0, eax, 2 reads eax
            if (icode().dst.isMemory) use(DST, size);
            else defDst();
            if (op == OP_MASKMOVQ || op == OP_MASKMOVDQU) addReg(R_EDI, AccessUse);  // stores through [edi]
            return;
        }
        switch (op) {
            // bt only copies a bit to the carry flag, so the destination is not written.
            case OP_BT:
                if (noImm) use(SRC, size);
                use(DST, size);
                break;
            // The source is skipped when it is a constant bit number or, as flagged by NoSrc,
            // absent.
            case OP_BTS: case OP_BTR: case OP_BTC: case OP_BSWAP: case OP_BSF: case OP_BSR:
                // bsf and bsr leave the destination as it was when the source is zero
                if (noImm && !(ic.flags & NoSrc)) use(SRC, size);
                use(DST, size);
                defDst();
                break;
            case OP_SHLD: case OP_SHRD:
                useSrcReg();
                // Without an immediate the shift count comes from cl.
                if (noImm) addReg(R_CL, AccessUse);
                use(DST, size);
                defDst();
                break;
            case OP_XADD: case OP_CMPXCHG:
                useSrcReg();
                use(DST, size);
                defDst();
                // xadd leaves the old destination value in its source register. cmpxchg compares
                // with the accumulator and loads it when the comparison fails, hence both a read
                // and a write.
                if (op == OP_XADD) addReg(icode().src.regi, AccessDef);
                else addReg((icode().flags & ByteOp) ? R_AL : R_EAX, AccessUseDef);
                break;
            case OP_CMPXCHG8B:
                // Compares edx:eax with eight bytes of memory and reloads the pair on a mismatch;
                // ecx:ebx holds the replacement and is only read.
                use(DST, 8);
                addReg(R_EAX, AccessUseDef);
                addReg(R_EDX, AccessUseDef);
                addReg(R_EBX, AccessUse);
                addReg(R_ECX, AccessUse);
                break;
            case OP_CPUID:
                // eax selects the leaf and ecx the subleaf, so both are read before being
                // overwritten.
                addReg(R_EAX, AccessUseDef);
                addReg(R_ECX, AccessUseDef);
                addReg(R_EBX, AccessDef);
                addReg(R_EDX, AccessDef);
                break;
            case OP_RDTSC:
                addReg(R_EAX, AccessDef);
                addReg(R_EDX, AccessDef);
                break;
            case OP_MOVNTI: case OP_PREFETCHNTA: case OP_PREFETCHT0: case OP_PREFETCHT1: case OP_PREFETCHT2:
            case OP_LDMXCSR: case OP_STMXCSR: case OP_FXSAVE: case OP_FXRSTOR:
                // Of this group only movnti stores a general register; the others just need the
                // registers of their address read.
                if (op == OP_MOVNTI) useSrcReg();
                use(DST, size);
                break;
            case OP_UNKNOWN:
                // Its operands are not known: every general register may be
                // read or written (esp excepted: the stack is followed by
                // the instructions around it).
                for (uint32_t r = R_EAX; r <= R_EDI; ++r)
                    if (r != R_ESP) addReg(r, AccessUseDef);
                break;
            default:
                break;
        }
    }
};

}  // namespace

void addFormal(Proc* proc, int32_t offset, int32_t size, int32_t type) {
    FormalList& list = proc->formals;
    for (Formal& f : list.items) {
        if (f.stackOffset == offset) {
            if (size > f.size) f.size = size;
            if (type != TYPE_UNKNOWN && size == f.size && !f.typeName[0]) f.type = type;
            if (offset + size > list.highestEnd) list.highestEnd = offset + size;
            return;
        }
    }
    Formal f{};
    f.stackOffset = static_cast<int16_t>(offset);
    std::snprintf(f.name, sizeof f.name, "arg%ld", static_cast<long>((offset - 4) / 4));
    f.size = size;
    f.type = type != TYPE_UNKNOWN ? type : typeBySize(size);
    // main's third parameter is the environment whatever the code keeps there:
    // its C type is fixed, and what is assigned to it converts to it.
    constexpr int32_t ENVIRONMENT_OFFSET = 12;
    if ((proc->flags & PROC_IS_MAIN) && std::strcmp(proc->name, "_tmain") == 0 && offset == ENVIRONMENT_OFFSET)
        std::snprintf(f.typeName, sizeof f.typeName, "char**");
    list.items.push(f);
    list.totalSize += size;
    if (offset + size > list.highestEnd) list.highestEnd = offset + size;
}

// Records a known segment value in the caller's state. Registers without a field there, such as fs
// and gs, are ignored.
void setSegmentValue(ParseState& state, uint8_t seg, uint32_t value) {
    switch (seg) {
        case R_ES: state.es = value; break;
        case R_CS: state.cs = value; break;
        case R_SS: state.ss = value; break;
        case R_DS: state.ds = value; break;
        default: break;
    }
}

// Call once for each instruction: a second run over the same push would move stackOffset by
// another 4 and add a second push record.
void computeUseDef(Proc* proc, int32_t index) { UseDef(proc, index).run(); }
