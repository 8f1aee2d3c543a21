#include "ir/high_level.h"

#include "ir/float_stack.h"
#include "ir/statement.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "controlflow/cfg.h"
#include "frontend/decoder.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "frontend/registers.h"
#include "image/pe_image.h"
#include "image/prototypes.h"
#include "pipeline/arena.h"
#include "pipeline/run_state.h"

namespace {

bool isByteReg(uint32_t r) { return r >= R_AL && r <= R_BH; }
bool isWordReg(uint32_t r) { return r >= R_AX && r <= R_DI; }

std::string operandText(const Operand& o, uint32_t flags) {
    char buf[96];
    if (!o.isMemory) return o.regi && o.regi < REGISTER_COUNT ? regNames[o.regi] : "";
    std::string t;
    if (flags & XmmwordOp) t = "xmmword ptr ";
    else if ((flags & FloatOp) && (flags & ByteOp)) t = "tbyte ptr ";  // the x87 80-bit forms
    else if (flags & ByteOp) t = "byte ptr ";
    else if (flags & WordOp) t = "word ptr ";
    else if (flags & QwordOp) t = "qword ptr ";
    else t = "dword ptr ";
    if (o.seg && o.seg < REGISTER_COUNT) t += std::string(regNames[o.seg]) + ":";
    t += "[";
    bool any = false;
    if (o.base && o.base < REGISTER_COUNT) {
        t += regNames[o.base];
        any = true;
    }
    if (o.index && o.index < REGISTER_COUNT) {
        std::snprintf(buf, sizeof buf, "%s%s*%u", any ? "+" : "", regNames[o.index], o.scale);
        t += buf;
        any = true;
    }
    if (o.off || !any) {
        if (any && o.off < 0) std::snprintf(buf, sizeof buf, "-%Xh", -static_cast<uint32_t>(o.off));
        else std::snprintf(buf, sizeof buf, "%s%Xh", any ? "+" : "", static_cast<uint32_t>(o.off));
        t += buf;
    }
    return t + "]";
}

void assignTo(Icode& q, Expr* target, Expr* value) { setStatement(q, makeAssign(target, value)); }


// The bits of the full register an operand part leaves alone.
Expr* mergePart(Expr* full, uint32_t reg, Expr* value) {
    if (isWordReg(reg))
        return binaryExpr(binaryExpr(full, maskExpr(0xFFFF0000u), OP_BITAND), castExpr(TYPE_USHORT, value), OP_BITOR);
    if (reg >= R_AH)
        return binaryExpr(binaryExpr(full, maskExpr(0xFFFF00FFu), OP_BITAND),
                          binaryExpr(castExpr(TYPE_UINT, castExpr(TYPE_UCHAR, value)), constExpr(8, 1), OP_SHL_OP),
                          OP_BITOR);
    return binaryExpr(binaryExpr(full, maskExpr(0xFFFFFF00u), OP_BITAND), castExpr(TYPE_UCHAR, value), OP_BITOR);
}

uint32_t fullRegister(uint32_t reg) {
    if (isByteReg(reg)) return reg <= R_BL ? reg - 12 : reg - 16;
    if (isWordReg(reg)) return reg - 20;
    return reg;
}

Expr* reg32(uint32_t reg, Proc* proc) { return regIdentExpr(reg, proc); }

// The source operand as read, ignoring an immediate (three-operand IMUL).
Expr* rmSource(Icode& q, Proc* proc) {
    Icode copy = q;
    copy.flags &= ~HasImmediate;
    return operandExpr(copy, OPND_SRC, proc, nullptr, 3);
}

Expr* unsignedOf(Expr* e) { return castExpr(TYPE_UINT, e); }

void liftBinary(Icode& q, Proc* proc, Expr* d, Expr* s, ExprOp op) {
    assignOperand(q, proc, q.dst, binaryExpr(d, s, op));
}

// ROL and ROR of a 32-bit operand: two unsigned shifts joined. The count
// is taken modulo 32, and the other shift's count too, so that a count of
// 0 shifts by 0 both ways instead of by 32 (undefined in C).
bool liftRotate(Icode& q, Proc* proc) {
    if (q.flags & (ByteOp | WordOp)) return false;
    Expr* d = operandExpr(q, OPND_DST, proc, nullptr, 3);
    Expr* n = operandExpr(q, OPND_SRC, proc, nullptr, 3);
    if (!d || !n) return false;
    auto mod32 = [](Expr* e) { return binaryExpr(e, constExpr(31, 4), OP_BITAND); };
    bool fixed = q.flags & HasImmediate;
    Expr* count = fixed ? constExpr(q.immediate & 31, 4) : mod32(n);
    Expr* other = fixed ? constExpr((32 - (q.immediate & 31)) & 31, 4)
                        : mod32(binaryExpr(constExpr(32, 4), copyExpr(count), OP_MINUS));
    bool left = q.opcode == OP_ROL;
    Expr* a = binaryExpr(unsignedOf(d), count, left ? OP_SHL_OP : OP_SHR_OP);
    Expr* b = binaryExpr(unsignedOf(copyExpr(d)), other, left ? OP_SHR_OP : OP_SHL_OP);
    assignOperand(q, proc, q.dst, castExpr(TYPE_INT, binaryExpr(a, b, OP_BITOR)));
    return true;
}

// shld d, s, n and shrd d, s, n: d shifted by n, the bits it gives up
// filled from s. The count is taken modulo 32 as the machine does; a
// count of 0 leaves d as it was, so the filling shift is written in two
// steps (s >> 1 >> 31 - n), which C defines for every count.
bool liftDoubleShift(Icode& q, Proc* proc) {
    if ((q.flags & (ByteOp | WordOp)) || q.src.isMemory || !q.src.regi) return false;
    Expr* d = operandExpr(q, OPND_DST, proc, nullptr, 3);
    if (!d) return false;
    Expr* s = unsignedOf(regIdentExpr(q.src.regi, proc));
    bool left = q.opcode == OP_SHLD;
    auto op = [&](bool toLeft) { return toLeft ? OP_SHL_OP : OP_SHR_OP; };
    Expr* value;
    if (q.flags & HasImmediate) {
        int32_t n = q.immediate & 31;
        if (n == 0) {
            value = d;
        } else {
            Expr* a = binaryExpr(unsignedOf(d), constExpr(n, 4), op(left));
            Expr* b = binaryExpr(s, constExpr(32 - n, 4), op(!left));
            value = castExpr(TYPE_INT, binaryExpr(a, b, OP_BITOR));
        }
    } else {
        Expr* n = binaryExpr(regIdentExpr(R_CL, proc), constExpr(31, 4), OP_BITAND);
        Expr* a = binaryExpr(unsignedOf(d), n, op(left));
        Expr* rest = binaryExpr(constExpr(31, 4), copyExpr(n), OP_MINUS);
        Expr* b = binaryExpr(binaryExpr(s, constExpr(1, 4), op(!left)), rest, op(!left));
        value = castExpr(TYPE_INT, binaryExpr(a, b, OP_BITOR));
    }
    assignOperand(q, proc, q.dst, value);
    return true;
}

// bswap r: the register's four bytes in the other order.
bool liftByteSwap(Icode& q, Proc* proc) {
    if (q.dst.isMemory || !q.dst.regi || (q.flags & (ByteOp | WordOp))) return false;
    Expr* x = operandExpr(q, OPND_DST, proc, nullptr, 3);
    if (!x) return false;
    auto u = [&]() { return unsignedOf(copyExpr(x)); };
    auto mask = [](uint32_t m) {
        Expr* c = constExpr(static_cast<int32_t>(m), 4);
        c->hexConst = 1;
        return c;
    };
    Expr* b0 = binaryExpr(u(), constExpr(24, 4), OP_SHR_OP);
    Expr* b1 = binaryExpr(binaryExpr(u(), constExpr(8, 4), OP_SHR_OP), mask(0xFF00), OP_BITAND);
    Expr* b2 = binaryExpr(binaryExpr(u(), constExpr(8, 4), OP_SHL_OP), mask(0xFF0000), OP_BITAND);
    Expr* b3 = binaryExpr(u(), constExpr(24, 4), OP_SHL_OP);
    Expr* all = binaryExpr(binaryExpr(b0, b1, OP_BITOR), binaryExpr(b2, b3, OP_BITOR), OP_BITOR);
    assignOperand(q, proc, q.dst, castExpr(TYPE_INT, all));
    return true;
}

// MUL and IMUL in their three forms.
void liftMultiply(Icode& q, Proc* proc) {
    if (q.flags & DstRegSource) {  // imul r, r/m
        assignOperand(q, proc, q.dst, binaryExpr(operandExpr(q, OPND_DST, proc, nullptr, 3),
                                                    operandExpr(q, OPND_SRC, proc, nullptr, 3), OP_TIMES));
        return;
    }
    if (q.flags & SrcRegSource) {  // imul r, r/m, imm
        assignOperand(q, proc, q.dst, binaryExpr(rmSource(q, proc), constExpr(q.immediate, 4), OP_TIMES));
        return;
    }
    if (q.flags & HasImmediate) {  // the parser's scaling of an address: Dmy = Dmy * scale
        assignOperand(q, proc, q.dst, binaryExpr(operandExpr(q, OPND_DST, proc, nullptr, 3),
                                                    constExpr(q.immediate, 4), OP_TIMES));
        return;
    }
    // One operand: edx:eax = eax * src (ax = al * src for bytes).
    Expr* src = operandExpr(q, OPND_SRC, proc, nullptr, 3);
    bool isSigned = q.opcode == OP_IMUL;
    if (q.flags & ByteOp) {
        Operand ax{};
        ax.regi = R_AX;
        Expr* al = regIdentExpr(R_AL, proc);
        Expr* product = isSigned ? binaryExpr(castExpr(TYPE_CHAR, al), castExpr(TYPE_CHAR, src), OP_TIMES)
                                 : binaryExpr(al, src, OP_TIMES);
        assignOperand(q, proc, ax, product);
        return;
    }
    // The high half first, while eax still holds the multiplicand.
    int32_t wide = isSigned ? TYPE_INT64 : TYPE_UINT64;
    Expr* high = castExpr(TYPE_INT, binaryExpr(binaryExpr(castExpr(wide, isSigned ? reg32(R_EAX, proc)
                                                                                    : unsignedOf(reg32(R_EAX, proc))),
                                                          castExpr(wide, isSigned ? src : unsignedOf(src)), OP_TIMES),
                                               constExpr(32, 1), OP_SHR_OP));
    if (registersRead(src, proc) & regMask(R_EDX)) {
        // mul edx: the high half would replace the source the low half
        // reads. The product goes to edx:eax as one value, then its words.
        Expr* pair = identNode(IDENT_REG_PAIR, findOrAddPairIdent(proc->locals, R_EDX, R_EAX, 0, TYPE_INT64));
        Expr* product = binaryExpr(castExpr(wide, isSigned ? reg32(R_EAX, proc) : unsignedOf(reg32(R_EAX, proc))),
                                   castExpr(wide, isSigned ? copyExpr(src) : unsignedOf(copyExpr(src))), OP_TIMES);
        Stmt* whole = makeAssign(pair, product);
        Stmt* lowWord = makeAssign(reg32(R_EAX, proc), castExpr(TYPE_INT, copyExpr(pair)));
        lowWord->prelude = whole;
        Stmt* highWord = makeAssign(reg32(R_EDX, proc),
                                    castExpr(TYPE_INT, binaryExpr(castExpr(TYPE_UINT64, copyExpr(pair)), constExpr(32, 1), OP_SHR_OP)));
        highWord->prelude = lowWord;
        setStatement(q, highWord);
        return;
    }
    Stmt* prelude = makeAssign(reg32(R_EDX, proc), high);
    Operand eax{};
    eax.regi = R_EAX;
    assignOperand(q, proc, eax, binaryExpr(reg32(R_EAX, proc), copyExpr(src), OP_TIMES));
    q.stmt->prelude = prelude;
}

// DIV and IDIV: the parser saved the dividend in Dmy and split off the
// remainder as a MOD record.
void liftDivide(Icode& q, Proc* proc, int32_t i) {
    bool byte = q.flags & ByteOp;
    bool word = q.flags & WordOp;
    // The remainder record follows its division.
    bool isSigned = q.opcode == OP_IDIV || (q.opcode == OP_MOD && i > 0 && proc->icodes.at(i - 1)->opcode == OP_IDIV);
    // Like eax for edx:eax, ax stands for dx:ax with dx its extension (cwd
    // or xor dx, dx): the bits of eax above ax take no part.
    Expr* dividend = reg32(R_DMY, proc);
    if (byte || word) dividend = castExpr(isSigned ? TYPE_SHORT : TYPE_USHORT, dividend);
    Expr* divisor = operandExpr(q, OPND_SRC, proc, nullptr, 3);
    if (byte && isSigned) divisor = castExpr(TYPE_CHAR, divisor);
    if (word && isSigned) divisor = castExpr(TYPE_SHORT, divisor);
    if (!isSigned) {
        dividend = unsignedOf(dividend);
        divisor = unsignedOf(divisor);
    }
    bool remainder = q.opcode == OP_MOD;
    Operand target{};
    target.regi = remainder ? (byte ? R_AH : word ? R_DX : R_EDX) : (byte ? R_AL : word ? R_AX : R_EAX);
    assignOperand(q, proc, target, binaryExpr(dividend, divisor, remainder ? OP_MODULO : OP_DIVIDE));
    addRegToDU(q, target.regi, AccessDef);
}

// x87 instructions with a memory operand; the register forms move values
// between stack slots that are not modelled here and stay as comments.
bool liftFloat(Icode& q, Proc* proc) {
    Expr* st0 = reg32(R_ST0, proc);
    switch (q.opcode) {
        case OP_FLD:
        case OP_FILD:
            if (!q.src.isMemory) return false;
            if (q.opcode == OP_FLD && (q.flags & QwordOp) && !q.src.base && !q.src.index) {
                double d;
                if (readDoubleAt(static_cast<uint32_t>(q.src.off), &d)) {
                    assignTo(q, st0, floatConstExpr(d, 8));
                    return true;
                }
            }
            assignTo(q, st0, operandExpr(q, OPND_SRC, proc, nullptr, 3));
            return true;
        case OP_FST:
        case OP_FSTP:
        case OP_FIST:
        case OP_FISTP:
            if (!q.dst.isMemory) return false;
            assignTo(q, operandExpr(q, OPND_DST, proc, nullptr, 3),
                        (q.opcode == OP_FIST || q.opcode == OP_FISTP) ? castExpr(TYPE_INT, st0) : st0);
            return true;
        case OP_FLDZ:
            assignTo(q, st0, floatConstExpr(0.0, 8));
            return true;
        case OP_FLD1:
            assignTo(q, st0, floatConstExpr(1.0, 8));
            return true;
        case OP_FADD: case OP_FSUB: case OP_FMUL: case OP_FDIV: case OP_FSUBR: case OP_FDIVR:
        case OP_FIADD: case OP_FISUB: case OP_FIMUL: case OP_FIDIV: {
            if (!q.src.isMemory) return false;
            Expr* m = operandExpr(q, OPND_SRC, proc, nullptr, 3);
            ExprOp op = OP_PLUS;
            bool reversed = false;
            switch (q.opcode) {
                case OP_FSUB: case OP_FISUB: op = OP_MINUS; break;
                case OP_FMUL: case OP_FIMUL: op = OP_TIMES; break;
                case OP_FDIV: case OP_FIDIV: op = OP_DIVIDE; break;
                case OP_FSUBR: op = OP_MINUS; reversed = true; break;
                case OP_FDIVR: op = OP_DIVIDE; reversed = true; break;
                default: break;
            }
            assignTo(q, st0, reversed ? binaryExpr(m, reg32(R_ST0, proc), op) : binaryExpr(st0, m, op));
            return true;
        }
        case OP_FCHS:
            assignTo(q, st0, binaryExpr(nullptr, reg32(R_ST0, proc), OP_MINUS));
            return true;
        default:
            return false;
    }
}

bool touchesSegment(const Icode& q) {
    auto seg = [](const Operand& o) { return o.isMemory && (o.seg == R_FS || o.seg == R_GS); };
    return seg(q.dst) || seg(q.src);
}

// mov r, fs:[0], push fs:[0], mov fs:[0], r: the head of the thread's
// chain of exception handlers read or set.
bool linksExceptionFrame(const Icode& q) {
    auto head = [](const Operand& o) { return o.isMemory && o.seg == R_FS && !o.base && !o.index && o.off == 0; };
    auto reg = [](const Operand& o) { return !o.isMemory && o.regi; };
    if (q.opcode == OP_PUSH) return head(q.dst);
    if (q.opcode != OP_MOV || (q.flags & HasImmediate)) return false;
    return (head(q.src) && reg(q.dst)) || (head(q.dst) && reg(q.src));
}

// Whether record `save` keeps the stack pointer in the frame slot an
// exception frame has for it (mov [ebp-18h], esp after the frame's set-up),
// which only the runtime's unwinding reads back into esp (mov esp,
// [ebp-18h] where a handler resumes): the procedure has an exception frame
// (fs:[0] set, or a frame helper called) and every other use of the slot is
// such a restore.
bool savesStackForUnwinding(const Proc* proc, const Icode& save) {
    auto frameSlot = [](const Operand& o) { return o.isMemory && o.base == R_EBP && !o.index && o.seg != R_FS && o.seg != R_GS; };
    if (save.opcode != OP_MOV || (save.flags & HasImmediate) || !frameSlot(save.dst) || save.src.isMemory ||
        save.src.regi != R_ESP || save.dst.off >= 0)
        return false;
    bool exceptionFrame = false;
    for (int32_t i = 0; i < proc->icodes.count && !exceptionFrame; ++i) {
        const Icode& r = *proc->icodes.at(i);
        exceptionFrame = touchesSegment(r) || (r.callee && (r.callee->flags & PROC_FRAME_HELPER));
    }
    if (!exceptionFrame) return false;
    for (int32_t i = 0; i < proc->icodes.count; ++i) {
        const Icode& r = *proc->icodes.at(i);
        if (&r == &save || (r.flags & NoCode)) continue;
        bool restore = r.opcode == OP_MOV && !r.dst.isMemory && r.dst.regi == R_ESP && frameSlot(r.src) && r.src.off == save.dst.off;
        bool uses = (frameSlot(r.dst) && r.dst.off == save.dst.off) || (frameSlot(r.src) && r.src.off == save.dst.off);
        if (uses && !restore) return false;
    }
    return true;
}

}  // namespace

void assignOperand(Icode& q, Proc* proc, const Operand& o, Expr* value) {
    if (!o.isMemory && (isByteReg(o.regi) || isWordReg(o.regi))) {
        uint32_t full = fullRegister(o.regi);
        assignTo(q, reg32(full, proc), mergePart(reg32(full, proc), o.regi, value));
        return;
    }
    Icode copy = q;
    copy.dst = o;
    copy.flags &= ~(NoDst | ImplicitDst | WideDividend);
    int32_t size = operandSizeOf(copy.flags);
    if (o.isMemory && isNarrowPartOfLocal(copy, o, proc, size)) {
        // A store to the low part of an int slot keeps the rest of it.
        Expr* whole = stackIdentExpr(proc, proc->frameLocals[o.identIndex].offset, TYPE_INT);
        assignTo(q, whole, mergePart(copyExpr(whole), size == 1 ? R_AL : R_AX, value));
        return;
    }
    Expr* whole = nullptr;
    if (o.isMemory && !(copy.flags & FloatOp))
        if (Expr* merged = storeIntoWiderLocal(o, proc, size, value, &whole)) {
            assignTo(q, whole, merged);
            return;
        }
    Expr* lhs = operandExpr(copy, OPND_DST, proc, nullptr, 3);
    if (!lhs) {
        keepAsComment(q, "no destination");
        return;
    }
    assignTo(q, lhs, value);
}

std::string instructionText(const Icode& r) {
    std::string t = r.opcode >= 0 && r.opcode < OPCODE_COUNT ? opcodeNames[r.opcode] : "?";
    if (r.opcode == OP_UNKNOWN) return t + " " + instructionBytesAsData(r);
    std::string d = (r.flags & (NoDst | NoOperands)) ? std::string() : operandText(r.dst, r.flags);
    std::string s = (r.flags & (NoSrc | NoOperands)) ? std::string() : operandText(r.src, r.flags);
    if (r.flags & HasImmediate) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%Xh", static_cast<uint32_t>(r.immediate));
        // The immediate is the source, except for the three-operand multiply.
        s = (r.flags & SrcRegSource) && !s.empty() ? s + ", " + buf : buf;
    } else if (r.opcode == OP_SHLD || r.opcode == OP_SHRD) {
        s += ", cl";
    }
    // A call or jump through memory keeps its target in whichever operand the decoder used.
    if (d.empty() && s.empty() && !(r.flags & NoOperands)) {
        d = operandText(r.dst, r.flags);
        if (d.empty()) d = operandText(r.src, r.flags);
    }
    if (!d.empty()) t += " " + d;
    if (!s.empty()) t += (d.empty() ? " " : ", ") + s;
    return t;
}

void keepAsComment(Icode& q, const char* why) {
    std::string text = "asm: " + instructionText(q);
    if (why) text += std::string(" (") + why + ")";
    setStatement(q, makeComment(text.c_str()));
}

bool awaitsDataFlow(const Icode& r) {
    int32_t op = r.opcode;
    return op == OP_CMP || op == OP_TEST || (op >= OP_JB && op <= OP_JMPF) || (op >= OP_LOOP && op <= OP_LOOPNE) ||
           (op >= OP_SETO && op <= OP_SETNLE) || op == OP_ADC || op == OP_SBB || op == OP_REPE_CMPS;
}

namespace {

// The run's one stand-in for a library function a construct the compiler
// wrote inline calls (memcpy for a block copy): the program need not link
// it itself.
Proc* libraryStandIn(const char* name, Proc*& standIn) {
    Proc* found = nullptr;
    forEachProc([&](Proc* p) {
        if (!found && (p->flags & PROC_LIBRARY) && std::strcmp(p->name, name) == 0) found = p;
    });
    if (found) return found;
    if (!standIn) {
        standIn = newProc();
        std::snprintf(standIn->name, sizeof standIn->name, "%s", name);
        standIn->flags = PROC_LIBRARY;
        applyLibraryPrototype(standIn);  // its parameters, so its arguments convert to them
    }
    return standIn;
}

Proc* libraryMemcpy() { return libraryStandIn("memcpy", gRun.inlineMemcpy); }

}  // namespace

Proc* libraryMemcmp() { return libraryStandIn("memcmp", gRun.inlineMemcmp); }

// The eight bytes of a double constant, read through the section that holds them.
bool readDoubleAt(uint32_t address, double* out) {
    if (!gRun.image) return false;
    // Only a read-only section holds constants: a double in a writable one
    // is a variable the program may change.
    const SectionHeader* s = gRun.image->sectionAt(address);
    constexpr uint32_t SECTION_WRITABLE = 0x80000000u;
    if (!s || (le32(s->rest + 12) & SECTION_WRITABLE)) return false;
    ByteView bytes = gRun.image->sectionBytesAt(address);
    return bytes.copy(0, out, 8);
}

Proc* libraryMathFunction(const char* name) {
    auto it = gRun.mathStandIns.find(name);
    if (it == gRun.mathStandIns.end()) it = gRun.mathStandIns.emplace(name, nullptr).first;
    return libraryStandIn(name, it->second);
}

Expr* libraryCallExpr(const char* name, Expr* const* args, int32_t count) {
    CallSite* site = newCallSite(libraryMathFunction(name), 0);
    setCallArgs(*site, args, count);
    return callExpr(site);
}

namespace {

// rep movsd / rep movsb with the direction flag clear, as compilers emit
// them for a structure or array copy: memcpy (edi, esi, ecx * size). The
// registers it leaves (edi and esi past the blocks, ecx zero) are not
// what a copy's caller reads.
void liftBlockCopy(Icode& q, Proc* proc) {
    int32_t size = operandSizeOf(q.flags);
    Expr* count = regIdentExpr(R_ECX, proc);
    if (size > 1) count = binaryExpr(count, constExpr(size, 4), OP_TIMES);
    Expr* args[3] = {regIdentExpr(R_EDI, proc), regIdentExpr(R_ESI, proc), count};
    CallSite* site = newCallSite(libraryMemcpy(), 0);
    site->inlineCopy = true;
    setCallArgs(*site, args, 3);
    setStatement(q, makeCall(site));
}

// The last record of q's block before q that writes reg, or null.
const Icode* lastWriterBefore(const Proc* proc, const Icode& q, int32_t at, uint32_t reg) {
    for (int32_t k = at - 1; q.inBB && k >= q.inBB->start; --k) {
        const Icode& r = *proc->icodes.at(k);
        if (r.defRegs & regMask(reg)) return &r;
    }
    return nullptr;
}

// xor r, r or sub r, r: the register cleared.
bool clearsItself(const Icode& r) {
    return (r.opcode == OP_XOR || r.opcode == OP_SUB) && !r.dst.isMemory && !r.src.isMemory &&
           r.dst.regi == r.src.regi && !(r.flags & HasImmediate);
}

// rep stosd / rep stosb with the direction flag clear: memset (edi,
// value, ecx * size), when every byte of the value is the same. The value
// is eax as the block sets it before (xor eax, eax for zeroing; mov eax,
// 0CCCCCCCCh for a debug build's fill); a byte fill takes al whatever it is.
bool liftBlockFill(Icode& q, Proc* proc, int32_t at) {
    int32_t size = operandSizeOf(q.flags);
    Expr* value = nullptr;
    if (size == 1) {
        value = castExpr(TYPE_UCHAR, regIdentExpr(R_EAX, proc));
    } else {
        const Icode* r = lastWriterBefore(proc, q, at, R_EAX);
        if (!r) return false;
        bool zero = clearsItself(*r) && r->dst.regi == R_EAX;
        uint32_t v = static_cast<uint32_t>(r->immediate);
        bool repeated = r->opcode == OP_MOV && !r->dst.isMemory && r->dst.regi == R_EAX && (r->flags & HasImmediate) &&
                        !(r->flags & (ByteOp | WordOp)) && v == (v & 0xFFu) * 0x01010101u;
        if (!zero && !repeated) return false;
        value = constExpr(zero ? 0 : static_cast<int32_t>(v & 0xFFu), 4);
    }
    Expr* count = regIdentExpr(R_ECX, proc);
    if (size > 1) count = binaryExpr(count, constExpr(size, 4), OP_TIMES);
    Expr* args[3] = {regIdentExpr(R_EDI, proc), value, count};
    CallSite* site = newCallSite(libraryStandIn("memset", gRun.inlineMemset), 0);
    site->inlineCopy = true;
    setCallArgs(*site, args, 3);
    setStatement(q, makeCall(site));
    return true;
}

// mov eax, [text]; mov ecx, [text+4]; mov [esi], eax; mov dx, [text+8];
// mov [esi+4], ecx; mov [esi+8], dx: the optimiser's strcpy of a constant
// text, the whole of it with its NUL, moved through registers. It is
// memcpy (esi, "text", n) where the last store was; the other stores go,
// the loads stay (what reads the registers after still reads them). Only
// text in a section the program cannot write, every byte stored once.
struct TextCopy {
    int32_t first = 0, last = 0;   // records of the run
    int32_t lastStore = -1;
    int32_t lowStore = -1;         // the store at the lowest destination offset
    bool frame = false;            // the destination is the frame's, not through a register
    uint8_t base = 0;              // the destination's register
    int64_t delta = 0;             // source address - destination offset
    int64_t low = INT64_MAX, high = INT64_MIN;  // destination offsets stored (any displacement a file has)
    int32_t bytes = 0, stores = 0;
};

void liftConstantTextCopies(Proc* proc) {
    CIcodeRec& rec = proc->icodes;
    const PeImage* image = gRun.image;
    if (!image) return;
    auto width = [](const Icode& r) { return (r.flags & ByteOp) ? 1 : (r.flags & WordOp) ? 2 : 4; };
    for (int32_t b = 0; b < proc->numBBs; ++b) {
        const BB* bb = proc->dfsList[b];
        int32_t i = bb->start;
        while (i <= bb->end()) {
            // Each register's last load in the run: its address and width.
            uint32_t loadedAt[R_EDI + 1] = {};
            int32_t loadedWidth[R_EDI + 1] = {};
            TextCopy run;
            run.first = i;
            int32_t k = i;
            bool broken = false;
            for (; k <= bb->end() && !broken; ++k) {
                const Icode& r = *rec.at(k);
                if (r.invalid || r.kind != LowLevel) break;
                bool move = r.opcode == OP_MOV && !(r.flags & (HasImmediate | Synthetic));
                if (!move) {
                    // Other work the optimiser put in between: it may neither
                    // touch memory (but push registers and constants) nor
                    // change the destination's register; a register it
                    // changes holds no text any more.
                    bool push = r.opcode == OP_PUSH && !r.dst.isMemory;
                    bool memory = r.opcode != OP_LEA && ((r.dst.isMemory && !push) || r.src.isMemory);
                    bool transfer = r.opcode == OP_CALL || r.opcode == OP_CALLF || r.opcode == OP_RET || isJump(r.opcode);
                    if (run.stores == 0 || memory || transfer || (r.flags & Synthetic) ||
                        (!run.frame && (r.defRegs & regMask(run.base))))
                        break;
                    for (uint8_t x = R_EAX; x <= R_EDI; ++x)
                        if (r.defRegs & regMask(x)) loadedAt[x] = 0;
                    continue;
                }
                if (!r.dst.isMemory && r.src.isMemory && !r.src.base && !r.src.index && r.src.seg != R_FS &&
                    r.src.seg != R_GS) {
                    uint32_t full = fullRegister(r.dst.regi);
                    if (full < R_EAX || full > R_EDI || full == run.base) break;
                    loadedAt[full] = static_cast<uint32_t>(r.src.off);
                    loadedWidth[full] = width(r);
                    continue;
                }
                // A store through a register, or into the frame (the
                // parser made the slot a local: its offset places it).
                bool frame = r.dst.isMemory && r.dst.hasIdent && !r.dst.index && r.dst.identIndex >= 0 &&
                             r.dst.identIndex < proc->frameLocals.count;
                bool through = r.dst.isMemory && !r.dst.hasIdent && r.dst.base >= R_EAX && r.dst.base <= R_EDI &&
                               r.dst.base != R_ESP && r.dst.base != R_EBP && !r.dst.index;
                if (!r.src.isMemory && (frame || through)) {
                    uint32_t full = fullRegister(r.src.regi);
                    if (full < R_EAX || full > R_EDI || !loadedAt[full] || loadedWidth[full] != width(r)) break;
                    uint8_t base = frame ? static_cast<uint8_t>(R_EBP) : r.dst.base;  // (a frame's: no register of its own)
                    int64_t at = frame ? proc->frameLocals[r.dst.identIndex].offset : r.dst.off;
                    int64_t delta = static_cast<int64_t>(loadedAt[full]) - at;
                    if (run.stores == 0) {
                        run.base = base;
                        run.frame = frame;
                        run.delta = delta;
                    } else if (base != run.base || frame != run.frame || delta != run.delta) {
                        break;
                    }
                    if (at < run.low) run.lowStore = k;
                    run.low = std::min(run.low, at);
                    run.high = std::max(run.high, at + width(r));
                    run.bytes += width(r);
                    ++run.stores;
                    run.lastStore = k;
                    run.last = k;
                    continue;
                }
                broken = true;
            }
            i = std::max(k, i + 1);
            if (run.stores < 2 || run.high - run.low != run.bytes || run.bytes < 4 || run.bytes > 256) continue;
            int32_t n = run.bytes;
            // (Overlapping stores would count twice: n == bytes leaves each byte once.)
            uint32_t text = static_cast<uint32_t>(run.delta + run.low);
            const SectionHeader* section = image->sectionAt(text);
            ByteView bytes = image->sectionBytesAt(text);
            if (!section || (section->characteristics() & SCN_WRITE) || bytes.size < static_cast<uint32_t>(n)) continue;
            bool plain = bytes.data[n - 1] == 0;
            for (int32_t c = 0; c + 1 < n && plain; ++c) plain = bytes.data[c] != 0;
            if (!plain || readStringLiteral(text).empty()) continue;
            Expr* dest = nullptr;
            if (run.frame) {
                Expr* local = operandExpr(*rec.at(run.lowStore), OPND_DST, proc, nullptr, 3);
                if (!local) continue;
                dest = unaryExpr(EXPR_ADDRESS_OF, local);
            } else {
                dest = regIdentExpr(run.base, proc);
                if (run.low) dest = binaryExpr(dest, constExpr(static_cast<int32_t>(run.low), 4), OP_PLUS);
            }
            Expr* args[3] = {dest, addressExpr(text), constExpr(n, 4)};
            CallSite* site = newCallSite(libraryMemcpy(), 0);
            site->constantCopy = true;
            setCallArgs(*site, args, 3);
            for (int32_t q = run.first; q < run.lastStore; ++q) {
                Icode& r = *rec.at(q);
                if (r.dst.isMemory) dropRecord(r, DROP_FOLDED, run.lastStore);
            }
            setStatement(*rec.at(run.lastStore), makeCall(site));
        }
    }
}

// Whether the character register (al, or ax for a word) is zero on
// entry to block b: its one predecessor tests it and branches here only
// when it is (test eax, eax; je b, or jne past b).
bool zeroOnEntry(const Proc* proc, const BB* b, int32_t size) {
    if (!b || b->numInEdges != 1 || !b->inEdges[0]) return false;
    const BB* pred = b->inEdges[0];
    if (pred->numOutEdges != 2 || pred->end() <= pred->start) return false;
    const Icode& j = *proc->icodes.at(pred->end());
    const Icode& t = *proc->icodes.at(pred->end() - 1);
    int32_t width = operandSizeOf(t.flags);
    bool tests = t.opcode == OP_TEST && !t.dst.isMemory && !t.src.isMemory && !(t.flags & HasImmediate) &&
                 t.dst.regi == t.src.regi && fullRegister(t.dst.regi) == R_EAX && width >= size &&
                 (width == 4 || t.dst.regi == (width == 1 ? R_AL : R_AX));
    bool whenZero = (j.opcode == OP_JE && pred->outEdges[1] == b) || (j.opcode == OP_JNE && pred->outEdges[0] == b);
    return tests && whenZero && pred->outEdges[0] != pred->outEdges[1];
}

// or ecx, -1; xor eax, eax; repne scasb: the inline strlen. The scan
// stops past the first zero: ecx loses the text's length and one, edi
// moves past the zero (wcslen and two bytes a character for scasw). Only
// with a zero to look for and no bound on the scan (ecx -1).
bool liftTextScan(Icode& q, Proc* proc, int32_t at) {
    int32_t size = operandSizeOf(q.flags);
    if (size != 1 && size != 2) return false;
    const Icode* a = lastWriterBefore(proc, q, at, R_EAX);
    const Icode* c = lastWriterBefore(proc, q, at, R_ECX);
    if (!c) return false;
    bool zero = a ? (clearsItself(*a) || (a->opcode == OP_MOV && !a->dst.isMemory && (a->flags & HasImmediate) &&
                                          a->immediate == 0)) &&
                        fullRegister(a->dst.regi) == R_EAX
                  : zeroOnEntry(proc, q.inBB, size);
    bool unbounded = (c->opcode == OP_OR || c->opcode == OP_MOV) && !c->dst.isMemory && c->dst.regi == R_ECX &&
                     (c->flags & HasImmediate) && c->immediate == -1;
    if (!zero || !unbounded) return false;
    Proc* scan = size == 1 ? libraryStandIn("strlen", gRun.inlineStrlen) : libraryStandIn("wcslen", gRun.inlineWcslen);
    auto scanned = [&]() {  // the characters scanned, the zero too
        CallSite* site = newCallSite(scan, 0);
        Expr* args[1] = {regIdentExpr(R_EDI, proc)};
        setCallArgs(*site, args, 1);
        return binaryExpr(castExpr(TYPE_INT, callExpr(site)), constExpr(1, 4), OP_PLUS);
    };
    Stmt* count = makeAssign(regIdentExpr(R_ECX, proc), binaryExpr(regIdentExpr(R_ECX, proc), scanned(), OP_MINUS));
    Expr* bytes = size == 1 ? scanned() : binaryExpr(scanned(), constExpr(size, 4), OP_TIMES);
    Stmt* past = makeAssign(regIdentExpr(R_EDI, proc), binaryExpr(regIdentExpr(R_EDI, proc), bytes, OP_PLUS));
    past->prelude = count;
    setStatement(q, past);
    return true;
}

// Whether the direction flag is set before record `at` (an STD in its
// block with no CLD after it): string instructions then step down.
bool directionDown(const Proc* proc, const Icode& q, int32_t at) {
    for (int32_t k = at - 1; q.inBB && k >= q.inBB->start; --k) {
        int32_t op = proc->icodes.at(k)->opcode;
        if (op == OP_STD) return true;
        if (op == OP_CLD) return false;
    }
    return false;
}

// movsd, stosb and their kind without REP: one element moved or stored
// and the registers stepped past it (the direction flag clear, as the
// calling convention leaves it).
bool liftStringStep(Icode& q, Proc* proc, int32_t at) {
    int32_t size = operandSizeOf(q.flags);
    if ((size != 1 && size != 2 && size != 4) || directionDown(proc, q, at)) return false;
    int32_t type = size == 1 ? TYPE_UCHAR : size == 2 ? TYPE_USHORT : TYPE_INT;
    auto step = [&](uint32_t reg) {
        return makeAssign(regIdentExpr(reg, proc), binaryExpr(regIdentExpr(reg, proc), constExpr(size, 4), OP_PLUS));
    };
    Expr* value = nullptr;
    if (q.opcode == OP_MOVS) {
        value = derefExpr(type, regIdentExpr(R_ESI, proc));
    } else {
        value = regIdentExpr(R_EAX, proc);
        if (size < 4) value = castExpr(type, value);
    }
    Stmt* store = makeAssign(derefExpr(type, regIdentExpr(R_EDI, proc)), value);
    Stmt* last = store;
    if (q.opcode == OP_MOVS) {
        Stmt* source = step(R_ESI);
        source->prelude = last;
        last = source;
    }
    Stmt* dest = step(R_EDI);
    dest->prelude = last;
    setStatement(q, dest);
    return true;
}

}  // namespace

int32_t liftToHighLevel(Proc* proc) {
    CIcodeRec& rec = proc->icodes;
    int32_t lifted = 0;
    liftConstantTextCopies(proc);
    // The x87 registers as slot variables, where the stack's depth is
    // known everywhere; otherwise only the forms with a memory operand.
    FloatStack floats;
    for (int32_t i = 0; i < rec.count; ++i)
        if (isFloatOpcode(rec.at(i)->opcode) || callsFloatHelper(*rec.at(i))) {
            noteDoubleSlots(proc);
            floats = floatStackDepths(proc);
            proc->floatStackModelled = floats.known;
            break;
        }
    for (int32_t i = 0; i < rec.count; ++i) {
        Icode& q = *rec.at(i);
        if (q.invalid || q.kind != LowLevel) continue;
        ++lifted;  // a statement, a comment, a drop, or left for data flow
        if (q.opcode == OP_INT && (q.flags & HasImmediate) && q.immediate == 3) {
            // int 3, the breakpoint the runtime's checks stop at: the
            // compilers' own name for it (a builtin, declared by none).
            CallSite* site = newCallSite(libraryStandIn("__debugbreak", gRun.inlineDebugbreak), 0);
            setStatement(q, makeCall(site));
            continue;
        }
        if ((q.flags & NoHighLevel) && !awaitsDataFlow(q)) {
            keepAsComment(q, "no C form");
            continue;
        }
        if (linksExceptionFrame(q)) {
            // The chain of handlers is the runtime's business: the C says
            // once that the procedure has such a frame.
            dropRecord(q, DROP_EXCEPTION_FRAME);
            proc->flags |= PROC_EXCEPTION_FRAME;
            continue;
        }
        if (touchesSegment(q)) {
            keepAsComment(q, "exception-handler frame");
            continue;
        }
        if (savesStackForUnwinding(proc, q)) {
            // The exception frame's copy of esp: bookkeeping of the
            // runtime's unwinding, which C's own handlers do for it.
            dropRecord(q, DROP_PROLOGUE);
            continue;
        }
        if (floats.known && (isFloatOpcode(q.opcode) || callsFloatHelper(q))) {
            int32_t depth = static_cast<size_t>(i) < floats.depth.size() ? floats.depth[static_cast<size_t>(i)] : -1;
            if (!liftFloatRecord(q, proc, depth, floats))
                keepAsComment(q, "x87 stack operation");
            continue;
        }
        if ((q.flags & FloatOp) || isFloatOpcode(q.opcode)) {
            if (!liftFloat(q, proc)) keepAsComment(q, "x87 stack operation");
            continue;
        }
        if (!q.dst.isMemory && q.dst.regi == R_ESP && q.opcode != OP_PUSH && q.opcode != OP_POP) {
            // Stack management (alignment, frame space, argument removal) has no C form.
            dropRecord(q, DROP_STACK_ADJUST);
            continue;
        }
        auto D = [&] { return operandExpr(q, OPND_DST, proc, nullptr, 3); };
        auto S = [&] { return operandExpr(q, OPND_SRC, proc, nullptr, 3); };
        switch (q.opcode) {
            case OP_ADD: liftBinary(q, proc, D(), S(), OP_PLUS); break;
            case OP_SUB: liftBinary(q, proc, D(), S(), OP_MINUS); break;
            case OP_AND: liftBinary(q, proc, D(), S(), OP_BITAND); break;
            case OP_OR: liftBinary(q, proc, D(), S(), OP_BITOR); break;
            case OP_XOR: liftBinary(q, proc, D(), S(), OP_BITXOR); break;
            case OP_SHL: liftBinary(q, proc, D(), S(), OP_SHL_OP); break;
            case OP_SAR: {
                Expr* d = D();
                // A part of a register reads unsigned; the arithmetic shift needs its sign.
                if (d && d->kind == EXPR_CAST) d->derefType = d->derefType == TYPE_UCHAR ? TYPE_CHAR : TYPE_SHORT;
                liftBinary(q, proc, d, S(), OP_SHR_OP);
                break;
            }
            case OP_SHR:
                // Shifted as unsigned, then an int again: the sum of an int
                // and an unsigned term would make later shifts and
                // divisions of it unsigned in C.
                if (q.flags & (ByteOp | WordOp)) liftBinary(q, proc, unsignedOf(D()), S(), OP_SHR_OP);
                else assignOperand(q, proc, q.dst, castExpr(TYPE_INT, binaryExpr(unsignedOf(D()), S(), OP_SHR_OP)));
                break;
            case OP_ROL:
            case OP_ROR:
                if (!liftRotate(q, proc)) keepAsComment(q, "rotation of a byte or word");
                break;
            case OP_SHLD:
            case OP_SHRD:
                if (!liftDoubleShift(q, proc)) keepAsComment(q, "double shift of words or memory");
                break;
            case OP_BSWAP:
                if (!liftByteSwap(q, proc)) keepAsComment(q, nullptr);
                break;
            case OP_MUL:
            case OP_IMUL: liftMultiply(q, proc); break;
            case OP_DIV:
            case OP_IDIV:
            case OP_MOD: liftDivide(q, proc, i); break;
            case OP_MOV:
                if (!q.src.isMemory && q.src.regi == R_ESP && !(q.flags & HasImmediate) && !q.dst.isMemory) {
                    // mov eax, esp: the address of the local on top of the stack.
                    int32_t offset = proc->usesFramePointer ? q.stackAfter - proc->frameOffset : q.stackAfter;
                    Expr* top = stackIdentExpr(proc, offset, TYPE_INT);
                    proc->locals[top->identIndex].addressTaken = 1;
                    assignOperand(q, proc, q.dst, unaryExpr(EXPR_ADDRESS_OF, top));
                    break;
                }
                assignOperand(q, proc, q.dst, S());
                break;
            case OP_MOVZX:
            case OP_MOVSX: assignOperand(q, proc, q.dst, S()); break;
            case OP_CDQ:
                if ((q.flags & ImplicitDst) && (q.flags & WordOp)) {
                    // CWD: dx receives the sign of ax; the rest of edx stays.
                    Operand dx{};
                    dx.regi = R_DX;
                    assignOperand(q, proc, dx, binaryExpr(castExpr(TYPE_SHORT, reg32(R_EAX, proc)), constExpr(15, 1), OP_SHR_OP));
                } else if (q.flags & ImplicitDst) {
                    // edx receives the sign of eax.
                    Operand edx{};
                    edx.regi = R_EDX;
                    assignOperand(q, proc, edx, binaryExpr(reg32(R_EAX, proc), constExpr(31, 1), OP_SHR_OP));
                } else if (q.flags & WordOp) {  // CBW: ax = al, sign-extended
                    Operand ax{};
                    ax.regi = R_AX;
                    assignOperand(q, proc, ax, castExpr(TYPE_CHAR, regIdentExpr(R_AL, proc)));
                } else {  // CWDE: eax = ax, sign-extended
                    Operand eax{};
                    eax.regi = R_EAX;
                    assignOperand(q, proc, eax, castExpr(TYPE_SHORT, reg32(R_EAX, proc)));
                }
                break;
            case OP_LEA: {
                Expr* s = S();
                // The address of an absolute location is that number.
                bool number = s && s->kind == EXPR_IDENT && (s->identClass == IDENT_CONSTANT || s->identClass == IDENT_ADDRESS);
                // Of memory through registers, the sum the registers hold: as
                // the integer it is, not the address of a dereference.
                Expr* value = number                                   ? s
                              : s && s->kind == EXPR_DEREF && s->operand ? s->operand
                                                                         : unaryExpr(EXPR_ADDRESS_OF, s);
                assignOperand(q, proc, q.dst, value);
                break;
            }
            case OP_NEG: liftBinary(q, proc, nullptr, D(), OP_MINUS); break;
            case OP_NOT: liftBinary(q, proc, nullptr, D(), OP_BITNOT); break;
            case OP_INC:
            case OP_DEC: {
                bool inc = q.opcode == OP_INC;
                if (!q.dst.isMemory && (isByteReg(q.dst.regi) || isWordReg(q.dst.regi))) {
                    liftBinary(q, proc, D(), constExpr(1, 1), inc ? OP_PLUS : OP_MINUS);
                    break;
                }
                int32_t size = operandSizeOf(q.flags);
                if (q.dst.isMemory && (isNarrowPartOfLocal(q, q.dst, proc, size) || isPartOfWiderLocal(q, q.dst, proc, size))) {
                    // A part of an int variable steps within the variable.
                    Icode read = q;
                    read.src = q.dst;
                    read.flags &= ~HasImmediate;
                    liftBinary(q, proc, operandExpr(read, OPND_SRC, proc, nullptr, 3), constExpr(1, 1), inc ? OP_PLUS : OP_MINUS);
                    break;
                }
                Expr* d = D();
                if (!d) {
                    keepAsComment(q);
                    break;
                }
                setStatement(q, makeStep(d, inc ? 1 : -1));
                break;
            }
            case OP_PUSH: {
                Expr* v = (q.flags & HasImmediate) ? S() : D();
                if (!v) v = S();
                if (v) setStatement(q, makePush(v));
                else keepAsComment(q);
                break;
            }
            case OP_POP: {
                Expr* d = D();
                if (d) setStatement(q, makePop(d));
                else keepAsComment(q);
                break;
            }
            case OP_CALL:
            case OP_CALLF:
                if (q.callee) {
                    setCallStatement(q);
                    break;
                }
                // call eax, call [ecx+8]: a call of the value the operand holds.
                if (Expr* target = q.dst.isMemory || q.dst.regi ? D() : S()) {
                    CallSite* site = newCallSite(nullptr, q.argBytes);
                    site->target = target;
                    setStatement(q, makeCall(site));
                } else {
                    keepAsComment(q, "indirect call, target unknown");
                }
                break;
            case OP_RET:
            case OP_RETF:
            case OP_IRET:
                setStatement(q, makeReturn(nullptr));
                break;
            case OP_REP_MOVS:
                liftBlockCopy(q, proc);
                break;
            case OP_REP_STOS:
                if (!liftBlockFill(q, proc, i)) keepAsComment(q, "fill with a value of different bytes");
                break;
            case OP_MOVS:
            case OP_STOS:
                if (!liftStringStep(q, proc, i) && !awaitsDataFlow(q)) keepAsComment(q);
                break;
            case OP_REPNE_SCAS:
                if (!liftTextScan(q, proc, i) && !awaitsDataFlow(q)) keepAsComment(q);
                break;
            default:
                if (!awaitsDataFlow(q)) keepAsComment(q);
                break;
        }
    }
    return lifted;
}
