#include "frontend/decoder.h"

#include <cstdio>
#include <cstring>

#include "frontend/decoder_tables.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "frontend/registers.h"
#include "image/pe_image.h"
#include "pipeline/run_state.h"


void resetFrontEndState() { gRun.frontEnd = FrontEndState{}; }

namespace {

constexpr uint32_t RECORD_FLAG_MASK = ~TF_TABLE_ONLY;

// The state of one instruction's decoding. Bytes come only through `code`,
// cut to the longest instruction, so a read past the section, the file or
// fifteen bytes sets `overrun` and yields 0 instead of touching memory.
class InstructionDecoder {
public:
    InstructionDecoder(ByteView code, uint32_t address, Icode& icode)
        : code_(code), address_(address), ic_(icode) {}

    DecodeResult run(bool moreBytesFollow);

private:
    uint8_t next() {
        if (pos_ < code_.size) return code_.data[pos_++];
        overrun_ = true;
        return 0;
    }
    uint8_t peek() const { return pos_ < code_.size ? code_.data[pos_] : 0; }
    uint16_t next16() {
        uint16_t lo = next();
        return static_cast<uint16_t>(lo | next() << 8);
    }
    uint32_t next32() {
        uint32_t lo = next16();
        return lo | static_cast<uint32_t>(next16()) << 16;
    }
    // 16 bits after a 0x66 prefix, else 32.
    uint32_t nextFull() { return operandSize16_ ? next16() : next32(); }
    uint32_t nextAddress() const { return address_ + pos_; }

    bool regIsDst() const { return entry_->flags & TF_REG_IS_DST; }
    Operand& regSide() { return regIsDst() ? ic_.dst : ic_.src; }
    Operand& rmSide() { return regIsDst() ? ic_.src : ic_.dst; }

    // General register n (0-7 as encoded) at the operation's size. A 0x66
    // prefix does not widen a byte operation: 66 8A C0 is still mov al, al.
    uint8_t gpr(uint32_t n, bool byteSized) const {
        if (byteSized) return static_cast<uint8_t>(n + R_AL);
        return static_cast<uint8_t>(operandSize16_ ? n + R_AX : n + R_EAX);
    }
    bool byteSized(const Operand& side) const {
        return (ic_.flags & ByteOp) || ((ic_.flags & SrcByteReg) && &side == &ic_.src);
    }
    uint8_t accumulatorReg() const {
        if (ic_.flags & ByteOp) return R_AL;
        return operandSize16_ ? R_AX : R_EAX;
    }

    void useSegment(Operand& op) {
        op.seg = pendingSegment_;
        pendingSegment_ = 0;
    }
    void rmOperand(Operand& op, uint8_t modrm);
    void step(const OpcodeEntry& entry, uint8_t byte);
    void handle(Handler h, uint8_t byte);
    void fpuEscape(uint8_t escapeByte, uint8_t modrm);
    void moveStoreOperand();
    void vectorInstruction(uint8_t byte);
    uint8_t vectorRegister(VectorRegs file, uint32_t n) const;
    void skipOperand(uint8_t modrm);
    void memorySize(uint32_t bytes);

    ByteView code_;
    uint32_t pos_ = 0;
    uint32_t address_;
    Icode& ic_;
    const OpcodeEntry* entry_ = nullptr;
    bool operandSize16_ = false;
    bool overrun_ = false;
    uint8_t pendingSegment_ = 0;
    int32_t pendingRepeat_ = 0;
};

void InstructionDecoder::rmOperand(Operand& op, uint8_t modrm) {
    uint32_t mod = modrm >> 6;
    uint32_t rm = modrm & 7;
    if (mod == 3) {
        op.regi = gpr(rm, byteSized(op));
        // movzx/movsx r32, r16: the source is the word register.
        if (&op == &ic_.src && (ic_.opcode == OP_MOVSX || ic_.opcode == OP_MOVZX) && (ic_.flags & WordOp))
            op.regi = static_cast<uint8_t>(rm + R_AX);
        return;
    }
    op.isMemory = 1;
    op.scale = 1;
    if (rm == 4) {
        uint8_t sib = next();
        uint32_t base = sib & 7;
        op.index = static_cast<uint8_t>(((sib >> 3) & 7) + 1);
        op.scale = static_cast<uint8_t>(1u << (sib >> 6));
        if (mod == 0 && base == 5) {
            op.off = static_cast<int32_t>(next32());
        } else {
            op.base = static_cast<uint8_t>(base + 1);
        }
        if (op.index == R_ESP) {  // index field 4: no index
            op.regi = op.base;
            op.index = 0;
            op.scale = 1;
        }
    } else if (mod == 0 && rm == 5) {
        op.off = static_cast<int32_t>(next32());
    } else {
        op.base = op.regi = static_cast<uint8_t>(rm + 1);
    }
    if (mod == 1) op.off = static_cast<int8_t>(next());
    if (mod == 2) op.off = static_cast<int32_t>(next32());
    useSegment(op);
}

// FST, FSTP and FIST write their operand: it belongs in dst.
void InstructionDecoder::moveStoreOperand() {
    bool integerStore = ic_.opcode == OP_FISTP || ic_.opcode == OP_FISTTP || ic_.opcode == OP_FBSTP;
    if (ic_.opcode == OP_FST || ic_.opcode == OP_FSTP || ic_.opcode == OP_FIST || (integerStore && ic_.src.isMemory)) {
        ic_.dst = ic_.src;
        ic_.src = Operand{};
        ic_.flags &= ~NoDst;
    }
}

void InstructionDecoder::fpuEscape(uint8_t escapeByte, uint8_t modrm) {
    Operand& op = rmSide();
    rmOperand(op, modrm);
    uint32_t c = (escapeByte & 7u) * 8 + ((modrm >> 3) & 7);
    ic_.flags |= NoDst;
    if (modrm < 0xC0) {
        ic_.opcode = fpuMemOps[c];
        memorySize(fpuMemBytes[c]);
    } else {
        int32_t row = fpuRegRmRow[c];
        if (row >= 0) {
            if (c == 60) op.regi = static_cast<uint8_t>(op.regi + 20);  // FNSTSW AX names ax
            ic_.opcode = fpuRegRmOps[row][modrm & 7];
        } else {
            ic_.opcode = fpuRegOps[c];
            // DC and DE write st(i) from st0 and st(i); D8 writes st0.
            uint8_t escape = escapeByte & 7u;
            if (escape == 4 || escape == 6) ic_.flags |= ToStackRegister;
        }
        // The P6 compares write ZF, PF and CF like an integer compare.
        if (ic_.opcode == OP_FCOMI || ic_.opcode == OP_FUCOMI || ic_.opcode == OP_FCOMIP || ic_.opcode == OP_FUCOMIP)
            ic_.flagsDefined = CF_CARRY | CF_SIGN | CF_ZERO;
    }
    moveStoreOperand();
}

// The size flags of a memory operand. On the x87 rows ByteOp marks the
// 80-bit forms (extended reals and packed decimals): no x87 operand is a byte.
void InstructionDecoder::memorySize(uint32_t bytes) {
    switch (bytes) {
    case 2: ic_.flags |= WordOp; break;
    case 8: ic_.flags |= QwordOp; break;
    case 10: ic_.flags |= ByteOp; break;
    case 16: ic_.flags |= XmmwordOp; break;
    default: break;
    }
}

// Reads past the operand a ModRM byte describes (SIB, displacement) without
// keeping it.
void InstructionDecoder::skipOperand(uint8_t modrm) {
    Operand ignored{};
    uint8_t keepSegment = pendingSegment_;
    rmOperand(ignored, modrm);
    pendingSegment_ = keepSegment;
}

uint8_t InstructionDecoder::vectorRegister(VectorRegs file, uint32_t n) const {
    switch (file) {
    case VectorRegs::xmm: return static_cast<uint8_t>(R_XMM0 + n);
    case VectorRegs::mmx: return static_cast<uint8_t>(R_MM0 + n);
    case VectorRegs::gpr: break;
    }
    return static_cast<uint8_t>(R_EAX + n);
}

// An MMX, SSE or SSE2 instruction: the prefix before 0x0F is part of its
// opcode (66 0F 6F is movdqa, F3 0F 6F movdqu, 0F 6F the MMX movq), so it
// neither sizes the operands nor repeats anything.
void InstructionDecoder::vectorInstruction(uint8_t byte) {
    uint8_t modrm = next();
    uint8_t prefix = pendingRepeat_ == OP_REPE    ? 0xF3
                     : pendingRepeat_ == OP_REPNE ? 0xF2
                     : operandSize16_             ? 0x66
                                                  : 0;
    bool registerForm = modrm >= 0xC0;
    int32_t field = (modrm >> 3) & 7;
    const VectorEntry* found = nullptr;
    for (int32_t i = 0; i < vectorTableSize && !found; ++i) {
        const VectorEntry& v = vectorTable[i];
        if (v.byte != byte || v.prefix != prefix || (v.regField >= 0 && v.regField != field)) continue;
        if (((v.form & VF_REG_ONLY) && !registerForm) || ((v.form & VF_MEM_ONLY) && registerForm)) continue;
        found = &v;
    }
    if (!found) {
        skipOperand(modrm);
        ic_.opcode = OP_UNKNOWN;
        return;
    }
    operandSize16_ = false;
    pendingRepeat_ = 0;
    ic_.opcode = found->opcode;
    ic_.flags |= NoHighLevel;
    if (found->form & VF_SETS_FLAGS) ic_.flagsDefined = CF_CARRY | CF_SIGN | CF_ZERO;
    if (found->form & VF_GROUP) {  // psrlq xmm0, 20h: the register is read and written
        ic_.dst.regi = vectorRegister(found->rm, modrm & 7);
        ic_.flags |= NoSrc;
        return;
    }
    bool store = found->form & VF_STORE;
    Operand& reg = store ? ic_.src : ic_.dst;
    Operand& rm = store ? ic_.dst : ic_.src;
    reg.regi = vectorRegister(found->reg, static_cast<uint32_t>(field));
    if (registerForm) {
        rm.regi = vectorRegister(found->rm, modrm & 7u);
    } else {
        rmOperand(rm, modrm);
        memorySize(found->memBytes);
    }
}

void InstructionDecoder::handle(Handler h, uint8_t byte) {
    switch (h) {
    case Handler::none:
        break;
    case Handler::imm8: {
        uint8_t v = next();
        ic_.immediate = (entry_->flags & TF_SIGN_EXTEND) ? static_cast<int8_t>(v) : v;
        ic_.flags |= HasImmediate;
        break;
    }
    case Handler::immFull:
        // A relocated immediate would be marked SegConstant here; the image
        // carries no relocation list, so none is.
        if (ic_.opcode == OP_ENTER || ic_.opcode == OP_RET || ic_.opcode == OP_RETF) {
            ic_.immediate = next16();
            ic_.flags |= NoOperands;
        } else {
            ic_.immediate = static_cast<int32_t>(nextFull());
        }
        ic_.flags |= HasImmediate;
        break;
    case Handler::rel8: {
        int8_t d = static_cast<int8_t>(next());
        ic_.immediate = static_cast<int32_t>(nextAddress() + d);
        ic_.flags |= HasImmediate;
        break;
    }
    case Handler::rel32:
    case Handler::rel32Jcc: {
        // Relative to the end of the instruction as the processor counts it,
        // prefixes included; a 0x66 prefix shrinks the displacement to 16
        // bits and the target to the low 16 bits of the address.
        uint32_t d = operandSize16_ ? static_cast<uint32_t>(static_cast<int16_t>(next16())) : next32();
        uint32_t target = nextAddress() + d;
        ic_.immediate = static_cast<int32_t>(operandSize16_ ? target & 0xFFFF : target);
        ic_.flags |= HasImmediate;
        break;
    }
    case Handler::farTarget: {
        uint32_t v = nextFull();
        next16();  // selector
        ic_.immediate = static_cast<int32_t>(address_ + (operandSize16_ ? 5 : 7) + v);
        ic_.flags |= HasImmediate;
        break;
    }
    case Handler::memOffset: {
        Operand& op = regSide();
        op.isMemory = 1;
        op.scale = 1;
        op.off = static_cast<int32_t>(next32());
        useSegment(op);
        break;
    }
    case Handler::countOne:
        ic_.immediate = 1;
        ic_.flags |= HasImmediate;  // the count is the immediate, not cl
        break;
    case Handler::intThree:
        ic_.immediate = 3;
        ic_.flags |= HasImmediate;
        break;
    case Handler::intNumber:
        // INT 34h-3Bh: the floating-point emulator's escapes D8-DF.
        if (ic_.immediate >= 0x34 && ic_.immediate < 0x3C) {
            uint8_t escapeByte = static_cast<uint8_t>(0xD8 + ic_.immediate - 0x34);
            ic_.immediate -= 0x34;
            ic_.opcode = OP_ESC;
            ic_.flags |= FloatOp;
            entry_ = &opcodeTable[escapeByte];
            handle(entry_->handler1, escapeByte);
        }
        break;
    case Handler::noOperandImm:
        if (ic_.flags & HasImmediate) ic_.flags |= NoOperands;
        break;
    case Handler::regAndRm: {
        uint8_t modrm = next();
        Operand& reg = regSide();
        reg.regi = gpr((modrm >> 3) & 7, byteSized(reg));
        rmOperand(rmSide(), modrm);
        break;
    }
    case Handler::segAndRm: {
        uint8_t modrm = next();
        uint32_t reg = (modrm >> 3) & 7;
        // Encodings 4 and 5 are fs and gs, whose numbers are not 9 + reg;
        // 6 and 7 name no segment register.
        static constexpr uint8_t segments[8] = {R_ES, R_CS, R_SS, R_DS, R_FS, R_GS, NO_REG, NO_REG};
        if (segments[reg] == NO_REG) ic_.opcode = 0;
        regSide().regi = segments[reg];
        rmOperand(rmSide(), modrm);
        if (modrm < 0xC0) ic_.flags |= WordOp;  // a segment register in memory is a word
        break;
    }
    case Handler::opcodeReg: {
        uint8_t r = gpr(byte & 7u, ic_.flags & ByteOp);
        regSide().regi = r;
        ic_.dst.regi = r;
        break;
    }
    case Handler::opcodeSeg:
        rmSide().regi = static_cast<uint8_t>(R_ES + ((byte >> 3) & 3));
        break;
    case Handler::accumulator:
        rmSide().regi = accumulatorReg();
        break;
    case Handler::accSource:
        ic_.src.regi = operandSize16_ ? R_AX : R_EAX;
        break;
    case Handler::alSource:
        ic_.src.regi = R_AL;
        break;
    case Handler::stringSegment:
        useSegment(regSide());
        break;
    case Handler::memoryOnly:
        if (peek() >= 0xC0) ic_.opcode = 0;
        break;
    case Handler::memoryNoReg: {
        uint8_t modrm = next();
        if (((modrm >> 3) & 7) != 0 || modrm >= 0xC0)
            ic_.opcode = 0;
        else
            rmOperand(rmSide(), modrm);
        break;
    }
    case Handler::rmOnly:
        rmOperand(rmSide(), next());
        break;
    case Handler::pushFlags:
        ic_.dst.regi = R_TMP;
        break;
    case Handler::prefix:
        if (byte == 0x66)
            operandSize16_ = true;
        else if (entry_->opcode == OP_REPNE || entry_->opcode == OP_REPE)
            pendingRepeat_ = entry_->opcode;
        else
            pendingSegment_ = static_cast<uint8_t>(entry_->opcode);
        break;
    case Handler::stringOp:
        if (pendingRepeat_) {
            if (ic_.opcode == OP_CMPS || ic_.opcode == OP_SCAS)
                ic_.opcode += pendingRepeat_ == OP_REPNE ? 1 : 2;
            else
                ic_.opcode += 1;
            pendingRepeat_ = 0;
        }
        break;
    case Handler::group1: {
        uint8_t modrm = next();
        ic_.opcode = group1Ops[(modrm >> 3) & 7];
        ic_.flagsDefined = 7;
        ic_.flagsUsed = (ic_.opcode == OP_ADC || ic_.opcode == OP_SBB) ? 1 : 0;
        rmOperand(rmSide(), modrm);
        if (ic_.opcode == OP_ADD || ic_.opcode == OP_SUB) ic_.flags &= ~NoHighLevel;
        break;
    }
    case Handler::group2: {
        uint8_t modrm = next();
        uint32_t reg = (modrm >> 3) & 7;
        ic_.opcode = shiftOps[reg];
        ic_.flagsDefined = shiftFlagsDefined[reg];
        ic_.flagsUsed = (ic_.opcode == OP_RCL || ic_.opcode == OP_RCR) ? 1 : 0;
        rmOperand(rmSide(), modrm);
        ic_.src.regi = R_CL;
        break;
    }
    case Handler::group3: {
        uint8_t modrm = next();
        uint32_t reg = (modrm >> 3) & 7;
        ic_.opcode = group3Ops[reg];
        ic_.flagsDefined = group3FlagsDefined[reg];
        rmOperand(rmSide(), modrm);
        switch (ic_.opcode) {
        case OP_NOT:
        case OP_NEG:
            ic_.flags |= NoSrc;
            break;
        case OP_TEST:
            ic_.immediate = static_cast<int32_t>(byte == 0xF6 ? next() : nextFull());
            ic_.flags |= HasImmediate;
            break;
        case OP_MUL:
        case OP_IMUL:
        case OP_DIV:
        case OP_IDIV:
            ic_.src = ic_.dst;
            ic_.dst = Operand{};
            ic_.dst.regi = accumulatorReg();
            if ((ic_.opcode == OP_DIV || ic_.opcode == OP_IDIV) && !(ic_.flags & ByteOp)) ic_.flags |= WideDividend;
            break;
        default:
            break;
        }
        break;
    }
    case Handler::group45: {
        uint8_t modrm = next();
        uint32_t reg = (modrm >> 3) & 7;
        ic_.opcode = group45Ops[reg];
        if (byte == 0xFE && reg > 1) ic_.opcode = 0;
        if (ic_.opcode == OP_INC || ic_.opcode == OP_DEC) ic_.flagsDefined = 6;
        rmOperand(rmSide(), modrm);
        ic_.src = ic_.dst;
        if (ic_.opcode == OP_CALL || ic_.opcode == OP_CALLF || ic_.opcode == OP_JMP || ic_.opcode == OP_JMPF)
            ic_.flags |= NoOperands;
        if (ic_.opcode == OP_INC || ic_.opcode == OP_DEC || ic_.opcode == OP_PUSH) ic_.flags |= NoSrc;
        break;
    }
    case Handler::fpuEscape:
        fpuEscape(byte, next());
        break;
    case Handler::skipModRm:
        skipOperand(next());
        break;
    case Handler::prefetchGroup: {
        uint8_t modrm = next();
        ic_.opcode = modrm >= 0xC0 ? OP_NOP : prefetchOps[(modrm >> 3) & 7];
        if (ic_.opcode == OP_NOP) {
            skipOperand(modrm);
            ic_.flags |= NoOperands;
        } else {
            rmOperand(rmSide(), modrm);
            ic_.flags |= ByteOp;  // it reads no value: assemblers size the operand as a byte
        }
        break;
    }
    case Handler::stateGroup: {
        uint8_t modrm = next();
        uint32_t reg = (modrm >> 3) & 7;
        if (modrm >= 0xC0) {
            ic_.opcode = stateRegOps[reg];
            ic_.flags |= NoOperands;
        } else {
            ic_.opcode = stateMemOps[reg];
            rmOperand(rmSide(), modrm);
            memorySize(stateMemBytes[reg]);
        }
        break;
    }
    case Handler::bitTestGroup: {
        uint8_t modrm = next();
        ic_.opcode = bitTestOps[(modrm >> 3) & 7];
        ic_.flagsDefined = CF_CARRY | CF_SIGN | CF_ZERO;
        rmOperand(rmSide(), modrm);
        break;
    }
    case Handler::cmpxchg8bGroup: {
        uint8_t modrm = next();
        if (((modrm >> 3) & 7) == 1 && modrm < 0xC0) {
            ic_.opcode = OP_CMPXCHG8B;
            ic_.flags |= QwordOp;
            ic_.flagsDefined = CF_CARRY | CF_SIGN | CF_ZERO;
            rmOperand(rmSide(), modrm);
        } else {
            skipOperand(modrm);  // rdrand, vmptrld and the like
            ic_.opcode = OP_UNKNOWN;
        }
        break;
    }
    case Handler::vector:
        vectorInstruction(byte);
        break;
    case Handler::fsOrGs:
        rmSide().regi = (byte & 8) ? R_GS : R_FS;  // A0/A1 fs, A8/A9 gs
        break;
    case Handler::refuseRepeat:
        // F3 0F BC and BD are tzcnt and lzcnt where the processor has them,
        // bsf and bsr where not: the listing names neither.
        if (pendingRepeat_) ic_.opcode = OP_UNKNOWN;
        break;
    case Handler::skipImm8:
        next();
        break;
    case Handler::skipControlReg:
        next();  // the processor reads these ModRM bytes as register forms whatever mod says
        break;
    case Handler::skipEscape:
        next();
        handle(Handler::skipModRm, byte);
        break;
    }
}

void InstructionDecoder::step(const OpcodeEntry& entry, uint8_t byte) {
    entry_ = &entry;
    ic_.opcode = entry.opcode;
    ic_.flags = entry.flags & RECORD_FLAG_MASK;
    ic_.flagsDefined = entry.flagsDefined;
    ic_.flagsUsed = entry.flagsUsed;
    handle(entry.handler1, byte);
    handle(entry.handler2, byte);
}

DecodeResult InstructionDecoder::run(bool moreBytesFollow) {
    for (;;) {
        uint8_t b = next();
        if (b == 0x0F) {
            ic_.twoByteOpcode = 1;
            uint8_t c = next();
            step(twoByteTable[c], c);
            break;
        }
        while ((b == 0x64 || b == 0x65) && !overrun_) {
            pendingSegment_ = b == 0x64 ? R_FS : R_GS;
            b = next();
        }
        const OpcodeEntry& entry = opcodeTable[b];
        step(entry, b);
        if (entry.handler1 != Handler::prefix || overrun_) break;
    }
    if (overrun_) {
        // Cut at fifteen bytes with the section going on: a prefix chain the
        // processor refuses. Otherwise the instruction runs off the code.
        return moreBytesFollow ? DECODE_INVALID : DECODE_BEYOND_IMAGE;
    }
    if (ic_.opcode == OP_UNKNOWN) {
        // Nothing of it is known but its length: no operands, and the
        // analysis assumes it reads and writes every register and flag.
        ic_.flags = NoHighLevel | NoOperands;
        ic_.dst = ic_.src = Operand{};
        ic_.immediate = 0;
        ic_.flagsDefined = CF_CARRY | CF_SIGN | CF_ZERO;
        ic_.flagsUsed = CF_CARRY | CF_SIGN | CF_ZERO;
        operandSize16_ = false;
    }
    // A 66 prefix does not resize an x87 operand: its size is in the opcode.
    if (operandSize16_ && !(ic_.flags & FloatOp)) ic_.flags |= WordOp;
    ic_.dst.key = operandKey(ic_.dst);
    ic_.src.key = operandKey(ic_.src);
    if (ic_.opcode == 0) return (entry_->flags & TF_386) ? DECODE_UNKNOWN_386 : DECODE_INVALID;
    ic_.numBytes = static_cast<uint8_t>(pos_);
    return DECODE_OK;
}

}  // namespace

DecodeResult decodeBytes(ByteView code, uint32_t codeAddress, uint32_t address, Icode& icode) {
    std::memset(static_cast<void*>(&icode), 0, sizeof(Icode));
    icode.kind = LowLevel;
    icode.address = address;
    uint32_t offset = address - codeAddress;
    if (address < codeAddress || offset >= code.size) return DECODE_BEYOND_IMAGE;
    uint32_t available = code.size - offset;
    uint32_t window = available < MAX_INSTRUCTION_LENGTH ? available : MAX_INSTRUCTION_LENGTH;
    InstructionDecoder decoder(code.sub(offset, window), address, icode);
    return decoder.run(available > MAX_INSTRUCTION_LENGTH);
}

std::string instructionBytesAsData(const Icode& icode) {
    const PeImage* image = gRun.image;
    ByteView code = image ? image->codeAt(icode.address) : ByteView{};
    std::string text;
    for (uint32_t k = 0; k < icode.numBytes && code.has(k, 1); ++k) {
        char hex[8];
        // A leading letter would read as a name: 0C1h, not C1h.
        std::snprintf(hex, sizeof hex, code.data[k] >= 0xA0 ? "0%02Xh" : "%02Xh", code.data[k]);
        text += (k ? ", " : "") + std::string(hex);
    }
    return text;
}

DecodeResult decodeInstruction(Proc* proc, uint32_t address, Icode& icode) {
    if (gRun.frontEnd.parseLimitActive && gRun.frontEnd.parseLimit < address) {
        std::memset(static_cast<void*>(&icode), 0, sizeof(Icode));
        icode.kind = LowLevel;
        icode.address = address;
        return DECODE_BEYOND_IMAGE;
    }
    const PeImage* image = gRun.image;
    ByteView code = image ? image->file().sub(image->codeFileOffset, image->codeSize) : ByteView{};
    DecodeResult result = decodeBytes(code, image ? image->codeAddress : 0, address, icode);
    if (result == DECODE_OK && icode.opcode == OP_RET && proc && address >= proc->maxJumpTarget) {
        if (gRun.frontEnd.callDepth == 1) gRun.frontEnd.parseLimit = address;
        proc->endAddress = address;
    }
    return result;
}
