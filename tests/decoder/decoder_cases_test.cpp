// Decoded fields of single instructions: bytes in, record out.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "frontend/decoder.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "frontend/registers.h"
#include "image/pe_image.h"
#include "pipeline/run_state.h"

namespace {

// Hand-assembled byte strings go into the decoder, and the fields of the Icode record that comes
// out are compared with expected values. Most tests are tables of Case rows: runCases decodes a
// row at BASE through decode, then checks opcode, length, flags and, where the row gives them, the
// immediate and the operands through expectOperand. The error tests compare result codes instead.
// The DecodeInImage tests go through decodeInstruction, which works on the global gRun, so the
// fixture installs a small image there and puts the old one back afterwards. The last tests pin
// the name tables and the register masks that are indexed by opcode and register number.
constexpr uint32_t BASE = 0x401000;

// The expected side of an operand. Fields left out stay zero, so Op{.seg = R_ES} demands a segment
// and nothing else.
struct Op {
    // Also filled for memory operands: it repeats the base when there is no index and is 0 when
    // there is one, as mem() builds it.
    uint8_t regi = 0;
    uint8_t isMemory = 0;
    uint8_t base = 0;
    uint8_t index = 0;
    // Zero for registers, but 1 for memory without an index.
    uint8_t scale = 0;
    int32_t off = 0;
    uint8_t seg = 0;
};
// reg(0) is the empty operand: expectOperand then wants zero in each of the seven fields. That
// differs from leaving the operand out of a Case, which skips the check.
Op reg(uint8_t r) { return Op{.regi = r}; }
// mem(R_EBP, 8) expects regi and base both R_EBP, scale 1 and off 8. mem(0, 0x401000, R_ECX, 4)
// expects regi 0, base 0, index R_ECX and scale 4. A base of 0 means that the address has no base
// register.
Op mem(uint8_t base, int32_t off, uint8_t index = 0, uint8_t scale = 1, uint8_t seg = 0) {
    // The typed uint8_t{0} keeps both arms of the conditional the same type. A plain 0 would make
    // the result an int, which braces refuse to narrow to uint8_t.
    return Op{.regi = index ? uint8_t{0} : base, .isMemory = 1, .base = base, .index = index, .scale = scale,
              .off = off, .seg = seg};
}

// Rows fill these fields by position, so their order is part of each table below: a new field
// belongs at the end, with a default. An empty {} in an optional column means "not checked", while
// 0 in the immediate column is a real expectation.
struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t opcode;
    // Counts prefixes as well as opcode, ModRM, SIB, displacement and immediate bytes.
    uint8_t length;
    // Bits that must be on. Further bits in the record do not fail the row, so a flag that must be
    // absent has to be named in flagsClear.
    uint32_t flagsSet = 0;
    uint32_t flagsClear = 0;
    // Left empty, neither the value nor HasImmediate is looked at. A row that must have no
    // immediate puts HasImmediate in flagsClear, as "shl eax, cl" does.
    std::optional<int32_t> immediate = {};
    std::optional<Op> dst = {};
    std::optional<Op> src = {};
};

// Uses EXPECT throughout so that one wrong operand reports all its differing fields at once, with
// the side named by the trace.
void expectOperand(const char* side, const Operand& got, const Op& want) {
    SCOPED_TRACE(side);
    EXPECT_EQ(got.regi, want.regi);
    EXPECT_EQ(got.isMemory, want.isMemory);
    EXPECT_EQ(got.base, want.base);
    EXPECT_EQ(got.index, want.index);
    EXPECT_EQ(got.scale, want.scale);
    EXPECT_EQ(got.off, want.off);
    EXPECT_EQ(got.seg, want.seg);
    // The stored key is compared with one recomputed from the decoded operand itself. This catches
    // a key that was taken before the operand's last field was set, but not a change in
    // operandKey's formula; the literal in EveryFieldNotDecodedIsCleared does that.
    EXPECT_EQ(got.key, operandKey(got));
}

// Renders the bytes for failure traces, so {0x8B, 0x45} becomes "8B 45 " with a trailing space.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    // Exactly two hex digits, a space and the terminating zero.
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

// The bytes act as a whole code section that starts at BASE, and address picks the place in it to
// decode. The view ends with the vector, so an instruction that needs more bytes runs into the
// section's end.
DecodeResult decode(const std::vector<uint8_t>& bytes, Icode& ic, uint32_t address = BASE) {
    return decodeBytes(ByteView(bytes.data(), static_cast<uint32_t>(bytes.size())), BASE, address, ic);
}

// A row that does not decode stops the table, since the later checks would read a record without a
// result. ASSERT returns from this function only, so the calling test carries on after it.
// Mismatched fields are reported and the next row still runs.
void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + hex(c.bytes));
        Icode ic;
        ASSERT_EQ(decode(c.bytes, ic), DECODE_OK);
        EXPECT_EQ(ic.kind, LowLevel);
        EXPECT_EQ(ic.address, BASE);
        // The streamed name is that of the opcode found, and is looked up only when the comparison
        // fails.
        EXPECT_EQ(ic.opcode, c.opcode) << opcodeNames[ic.opcode];
        EXPECT_EQ(ic.numBytes, c.length);
        // Masking first and then comparing with the same mask requires each named bit: for ByteOp
        // | NoSrc, having just one of the two fails.
        EXPECT_EQ(ic.flags & c.flagsSet, c.flagsSet) << std::hex << ic.flags;
        EXPECT_EQ(ic.flags & c.flagsClear, 0u) << std::hex << ic.flags;
        if (c.immediate) {
            // The flag is checked along with the value because an expected immediate of 0, as in
            // the pshufd row, would also match a field that was merely cleared.
            EXPECT_TRUE(ic.flags & HasImmediate);
            EXPECT_EQ(ic.immediate, *c.immediate);
        }
        if (c.dst) expectOperand("dst", ic.dst, *c.dst);
        if (c.src) expectOperand("src", ic.src, *c.src);
    }
}

// Covers how ModRM and SIB bytes turn into operands, and how operand size picks the register
// number. 8B 45 08 has ModRM 01 000 101: eax in the reg field, ebp plus an 8-bit displacement in
// the other.
TEST(DecoderOperands, ModRmSibAndRegisterSizes) {
    // Three SIB bytes carry the special cases. 24 is 00 100 100, where index 100 means none. 8D is
    // 10 001 101: with mod 00, base 101 means no base but a 32-bit displacement, leaving ecx*4. 6D
    // is 01 101 101, where the same 101 is a real ebp in the index field. Further down, cwde and
    // cdq share OP_CDQ and are told apart by ImplicitOperands against ImplicitDst.
    runCases({
        {"mov eax, [ebp+8]", {0x8B, 0x45, 0x08}, OP_MOV, 3, 0, WordOp, {}, reg(R_EAX), mem(R_EBP, 8)},
        {"lea eax, [ecx*4+0x401000]", {0x8D, 0x04, 0x8D, 0x00, 0x10, 0x40, 0x00}, OP_LEA, 7, 0, 0, {},
         reg(R_EAX), mem(0, 0x401000, R_ECX, 4)},
        {"mov eax, [esp]: SIB without index", {0x8B, 0x04, 0x24}, OP_MOV, 3, 0, 0, {}, reg(R_EAX), mem(R_ESP, 0)},
        {"mov ecx, [esp-8]", {0x8B, 0x4C, 0x24, 0xF8}, OP_MOV, 4, 0, 0, {}, reg(R_ECX), mem(R_ESP, -8)},
        {"mov eax, [eax+ecx*4+0x100]", {0x8B, 0x84, 0x88, 0x00, 0x01, 0x00, 0x00}, OP_MOV, 7, 0, 0, {},
         reg(R_EAX), mem(R_EAX, 0x100, R_ECX, 4)},
        {"mov eax, [0x12345678] by SIB", {0x8B, 0x04, 0x25, 0x78, 0x56, 0x34, 0x12}, OP_MOV, 7, 0, 0, {},
         reg(R_EAX), mem(0, 0x12345678)},
        {"mov eax, [ebp*2+0] keeps the ebp index", {0x8B, 0x04, 0x6D, 0, 0, 0, 0}, OP_MOV, 7, 0, 0, {},
         reg(R_EAX), mem(0, 0, R_EBP, 2)},
        {"mov [0x12345678], ecx", {0x89, 0x0D, 0x78, 0x56, 0x34, 0x12}, OP_MOV, 6, 0, 0, {}, mem(0, 0x12345678),
         reg(R_ECX)},
        {"mov eax, ecx: reg field is the source", {0x89, 0xC8}, OP_MOV, 2, 0, 0, {}, reg(R_EAX), reg(R_ECX)},
        {"mov cx, ax", {0x66, 0x8B, 0xC8}, OP_MOV, 3, WordOp, 0, {}, reg(R_CX), reg(R_AX)},
        {"mov ah, bl", {0x8A, 0xE3}, OP_MOV, 2, ByteOp, 0, {}, reg(R_AH), reg(R_BL)},
        {"0x66 leaves byte registers alone", {0x66, 0x8A, 0xC0}, OP_MOV, 3, ByteOp | WordOp, 0, {}, reg(R_AL),
         reg(R_AL)},
        {"movzx eax, cl", {0x0F, 0xB6, 0xC1}, OP_MOVZX, 3, SrcByteReg, 0, {}, reg(R_EAX), reg(R_CL)},
        {"movzx ax, cl", {0x66, 0x0F, 0xB6, 0xC1}, OP_MOVZX, 4, SrcByteReg | WordOp, 0, {}, reg(R_AX), reg(R_CL)},
        {"movzx eax, word [ecx]", {0x0F, 0xB7, 0x01}, OP_MOVZX, 3, WordOp, 0, {}, reg(R_EAX), mem(R_ECX, 0)},
        {"movsx eax, cx", {0x0F, 0xBF, 0xC1}, OP_MOVSX, 3, WordOp, 0, {}, reg(R_EAX), reg(R_CX)},
        {"movzx eax, dx", {0x0F, 0xB7, 0xC2}, OP_MOVZX, 3, WordOp, 0, {}, reg(R_EAX), reg(R_DX)},
        {"mov eax, fs:[0]", {0x64, 0xA1, 0, 0, 0, 0}, OP_MOV, 6, 0, 0, {}, reg(R_EAX), mem(0, 0, 0, 1, R_FS)},
        {"mov es:[eax], al", {0x26, 0x88, 0x00}, OP_MOV, 3, ByteOp, 0, {}, mem(R_EAX, 0, 0, 1, R_ES), reg(R_AL)},
        {"mov eax, fs", {0x8C, 0xE0}, OP_MOV, 2, 0, 0, {}, reg(R_EAX), reg(R_FS)},
        {"mov ds, ax", {0x8E, 0xD8}, OP_MOV, 2, 0, 0, {}, reg(R_DS), reg(R_EAX)},
        {"push ebp", {0x55}, OP_PUSH, 1, NoSrc, 0, {}, reg(R_EBP), reg(R_EBP)},
        {"xchg eax, esi", {0x96}, OP_XCHG, 1, 0, 0, {}, reg(R_EAX), reg(R_ESI)},
        {"cwde", {0x98}, OP_CDQ, 1, ImplicitOperands, 0, {}, reg(R_EAX), reg(R_AL)},
        {"cdq", {0x99}, OP_CDQ, 1, ImplicitDst, 0, {}, reg(R_EAX), reg(R_EAX)},
        {"pushfd", {0x9C}, OP_PUSHF, 1, NoSrc, 0, {}, reg(R_TMP), reg(0)},
        {"push ss", {0x16}, OP_PUSH, 1, NoSrc | NoHighLevel, 0, {}, reg(R_SS), reg(0)},
    });
}

// A prefix may change the opcode, set a flag, name a segment or have no effect, but it counts in
// the length either way: F3 C3 is a plain OP_RET of length 2.
TEST(DecoderOperands, PrefixesAndStringInstructions) {
    // F2 and F3 give movs the same opcode, while cmps and scas have opcodes that keep the repeat
    // condition. Lock is the exception to prefix handling: F0 01 01 yields a one-byte OP_LOCK, and
    // the add behind it is left for the next call.
    runCases({
        {"rep movsd", {0xF3, 0xA5}, OP_REP_MOVS, 2, StringOp},
        {"repe cmpsb", {0xF3, 0xA6}, OP_REPE_CMPS, 2, StringOp | ByteOp},
        {"repne scasb", {0xF2, 0xAE}, OP_REPNE_SCAS, 2, StringOp | ByteOp},
        {"repne movsd is taken as rep", {0xF2, 0xA5}, OP_REP_MOVS, 2, StringOp},
        {"rep stosw", {0x66, 0xF3, 0xAB}, OP_REP_STOS, 3, StringOp | WordOp},
        {"movsb", {0xA4}, OP_MOVS, 1, StringOp | ByteOp},
        {"movs with a source segment", {0x26, 0xA5}, OP_MOVS, 2, StringOp, 0, {}, {}, Op{.seg = R_ES}},
        {"rep before ret is dropped", {0xF3, 0xC3}, OP_RET, 2, NoOperands},
        {"segment before nop is ignored", {0x3E, 0x90}, OP_NOP, 2},
        {"fs and gs chain: the last counts", {0x64, 0x65, 0x8B, 0x00}, OP_MOV, 4, 0, 0, {}, reg(R_EAX),
         mem(R_EAX, 0, 0, 1, R_GS)},
        {"lock is an instruction of its own", {0xF0, 0x01, 0x01}, OP_LOCK, 1, NoOperands},
    });
}

TEST(DecoderOperands, ImmediatesAndGroups) {
    // Parentheses matter here: braces would build a vector of the two values 14 and 0x66. With the
    // nop the instruction has 15 bytes, the longest the processor takes.
    std::vector<uint8_t> nop15(14, 0x66);
    nop15.push_back(0x90);
    // The same byte F0 becomes -16 after opcode 83 and stays 0xF0 after 80. D1 E0 has no immediate
    // byte, yet an immediate of 1 is expected at length 2. The three shl rows all name cl as src,
    // so HasImmediate alone tells a constant count from a count in cl. In group F7 just the test
    // form carries an immediate: F7 C1 takes four more bytes, F7 D8 none.
    runCases({
        {"fourteen prefixes and a nop", nop15, OP_NOP, 15, WordOp},
        {"ret 8", {0xC2, 0x08, 0x00}, OP_RET, 3, NoOperands, 0, 8},
        {"add esp, -16 (sign-extended)", {0x83, 0xC4, 0xF0}, OP_ADD, 3, 0, NoHighLevel, -16, reg(R_ESP)},
        {"and cl, 0xF0 (not sign-extended)", {0x80, 0xE1, 0xF0}, OP_AND, 3, ByteOp, 0, 0xF0, reg(R_CL)},
        {"adc uses carry", {0x83, 0xD0, 0x01}, OP_ADC, 3, 0, 0, 1, reg(R_EAX)},
        {"push -1", {0x6A, 0xFF}, OP_PUSH, 2, NoOperands, 0, -1},
        {"push 0x401000", {0x68, 0x00, 0x10, 0x40, 0x00}, OP_PUSH, 5, NoOperands, 0, 0x401000},
        {"mov ax, 0x1234", {0x66, 0xB8, 0x34, 0x12}, OP_MOV, 4, WordOp, 0, 0x1234, reg(R_AX)},
        {"mov cl, 5", {0xB1, 0x05}, OP_MOV, 2, ByteOp, 0, 5, reg(R_CL)},
        {"imul eax, eax, 16", {0x69, 0xC0, 0x10, 0, 0, 0}, OP_IMUL, 6, SrcRegSource, 0, 16, reg(R_EAX), reg(R_EAX)},
        {"imul ecx, [eax], -1", {0x6B, 0x08, 0xFF}, OP_IMUL, 3, SrcRegSource, 0, -1, reg(R_ECX), mem(R_EAX, 0)},
        {"mov dword [eax], 7", {0xC7, 0x00, 7, 0, 0, 0}, OP_MOV, 6, 0, 0, 7, mem(R_EAX, 0)},
        {"enter 16, 0", {0xC8, 0x10, 0x00, 0x00}, OP_ENTER, 4, NoOperands},
        {"shl eax, 4", {0xC1, 0xE0, 0x04}, OP_SHL, 3, 0, 0, 4, reg(R_EAX), reg(R_CL)},
        {"shl eax, 1: the count is an immediate", {0xD1, 0xE0}, OP_SHL, 2, 0, 0, 1, reg(R_EAX), reg(R_CL)},
        {"shl eax, cl", {0xD3, 0xE0}, OP_SHL, 2, 0, HasImmediate, {}, reg(R_EAX), reg(R_CL)},
        {"neg eax", {0xF7, 0xD8}, OP_NEG, 2, NoSrc, 0, {}, reg(R_EAX)},
        {"div ecx: edx:eax dividend", {0xF7, 0xF1}, OP_DIV, 2, WideDividend, 0, {}, reg(R_EAX), reg(R_ECX)},
        {"div cl", {0xF6, 0xF1}, OP_DIV, 2, ByteOp, WideDividend, {}, reg(R_AL), reg(R_CL)},
        {"imul dword [ebp-4]", {0xF7, 0x6D, 0xFC}, OP_IMUL, 3, 0, 0, {}, reg(R_EAX), mem(R_EBP, -4)},
        {"test ecx, 0x12345678", {0xF7, 0xC1, 0x78, 0x56, 0x34, 0x12}, OP_TEST, 6, 0, 0, 0x12345678, reg(R_ECX)},
        {"test byte [eax], 0x80", {0xF6, 0x00, 0x80}, OP_TEST, 3, ByteOp, 0, 0x80, mem(R_EAX, 0)},
        {"call [0x402000]", {0xFF, 0x15, 0x00, 0x20, 0x40, 0x00}, OP_CALL, 6, NoOperands, 0, {}, mem(0, 0x402000),
         mem(0, 0x402000)},
        {"jmp eax", {0xFF, 0xE0}, OP_JMP, 2, NoOperands, 0, {}, reg(R_EAX), reg(R_EAX)},
        {"inc al", {0xFE, 0xC0}, OP_INC, 2, ByteOp | NoSrc, 0, {}, reg(R_AL)},
        {"int 21h", {0xCD, 0x21}, OP_INT, 2, NoHighLevel, 0, 0x21},
        {"int 3", {0xCC}, OP_INT, 1, 0, 0, 3},
        {"mov eax, [0x403000]", {0xA1, 0x00, 0x30, 0x40, 0x00}, OP_MOV, 5, 0, 0, {}, reg(R_EAX), mem(0, 0x403000)},
        {"mov [0x403000], al", {0xA2, 0x00, 0x30, 0x40, 0x00}, OP_MOV, 5, ByteOp, 0, {}, mem(0, 0x403000),
         reg(R_AL)},
    });
}

// Branch targets are kept in the immediate as absolute addresses: the instruction's address plus
// its length plus the signed displacement.
TEST(DecoderOperands, BranchTargets) {
    // EB FE gives BASE + 2 - 2, the jump itself. A prefix lengthens the instruction and so moves
    // the target: the same near je lands at BASE + 0x16 without the hint and at BASE + 0x17 with
    // it. After 66 the target is cut to 16 bits, so 0x401014 becomes 0x1014.
    runCases({
        {"jmp $", {0xEB, 0xFE}, OP_JMP, 2, NoOperands, 0, BASE},
        {"je +5", {0x74, 0x05}, OP_JE, 2, 0, 0, BASE + 7},
        {"call next", {0xE8, 0, 0, 0, 0}, OP_CALL, 5, NoOperands, 0, BASE + 5},
        {"jmp back", {0xE9, 0xFB, 0xFF, 0xFF, 0xFF}, OP_JMP, 5, 0, 0, BASE},
        {"je near", {0x0F, 0x84, 0x10, 0, 0, 0}, OP_JE, 6, 0, 0, BASE + 6 + 0x10},
        {"je near with a hint prefix", {0x3E, 0x0F, 0x84, 0x10, 0, 0, 0}, OP_JE, 7, 0, 0, BASE + 7 + 0x10},
        {"jmp with a 16-bit displacement", {0x66, 0xE9, 0x10, 0x00}, OP_JMP, 4, WordOp, 0, (BASE + 4 + 0x10) & 0xFFFF},
        {"je near with a 16-bit displacement", {0x66, 0x0F, 0x84, 0x10, 0x00}, OP_JE, 5, WordOp, 0,
         (BASE + 5 + 0x10) & 0xFFFF},
        {"loop", {0xE2, 0xF0}, OP_LOOP, 2, 0, 0, BASE + 2 - 16},
        {"call far", {0x9A, 0x10, 0, 0, 0, 0x08, 0x00}, OP_CALLF, 7, 0, 0, BASE + 7 + 0x10},
    });
    // Case has no columns for the processor flags an instruction reads and writes, so these two
    // are checked by hand.
    Icode ic;
    std::vector<uint8_t> jcc{0x7E, 0x00};
    ASSERT_EQ(decode(jcc, ic), DECODE_OK);
    EXPECT_EQ(ic.flagsUsed, 6);
    // cmc inverts the carry flag, so it must appear both as used and as defined.
    std::vector<uint8_t> cmc{0xF5};
    ASSERT_EQ(decode(cmc, ic), DECODE_OK);
    EXPECT_EQ(ic.flagsUsed, 1);
    EXPECT_EQ(ic.flagsDefined, 1);
}

// Direction decides the operand slot: fld and fild keep memory in src and set NoDst, while fst,
// fstp, fist and fistp name it in dst with NoDst clear. fnstcw is different, with its memory in
// src under NoDst.
TEST(DecoderOperands, FloatingPoint) {
    // Size is carried by flags: DD 5D F8 and D9 5D F8 are both OP_FSTP and differ in QwordOp. A
    // stack register is recorded under the general register of the same encoding, so st1 shows up
    // as R_ECX. In the emulator rows CD and the interrupt number stand in for the escape byte, 35h
    // for D9 and 39h for DD. Both bytes count in the length (2 + 1 + 4 = 7), and the immediate is
    // the interrupt number less 34h: 1 and 5.
    runCases({
        {"fld qword [abs]", {0xDD, 0x05, 0x00, 0x20, 0x40, 0x00}, OP_FLD, 6, QwordOp | NoDst | FloatOp, 0, {},
         reg(0), mem(0, 0x402000)},
        {"fstp qword [ebp-8]: a store names dst", {0xDD, 0x5D, 0xF8}, OP_FSTP, 3, QwordOp | FloatOp, NoDst, {},
         mem(R_EBP, -8), reg(0)},
        {"fstp dword [ebp-8]", {0xD9, 0x5D, 0xF8}, OP_FSTP, 3, FloatOp, NoDst | QwordOp, {}, mem(R_EBP, -8)},
        {"fild word [eax]", {0xDF, 0x00}, OP_FILD, 2, WordOp | NoDst, 0, {}, {}, mem(R_EAX, 0)},
        {"fild qword [eax]", {0xDF, 0x28}, OP_FILD, 2, QwordOp | NoDst},
        {"fmul qword [eax] is not a byte operation", {0xDC, 0x08}, OP_FMUL, 2, QwordOp, ByteOp},
        {"fld tbyte [eax]", {0xDB, 0x28}, OP_FLD, 2, ByteOp, QwordOp},
        {"fistp dword [eax] names dst", {0xDB, 0x18}, OP_FISTP, 2, 0, NoDst, {}, mem(R_EAX, 0)},
        {"fist word [eax] names dst", {0xDF, 0x10}, OP_FIST, 2, WordOp, NoDst, {}, mem(R_EAX, 0)},
        {"fnstcw word [eax]", {0xD9, 0x38}, OP_FNSTCW, 2, WordOp | NoDst, 0, {}, {}, mem(R_EAX, 0)},
        {"fldcw word [esp+4]", {0xD9, 0x6C, 0x24, 0x04}, OP_FLDCW, 4, WordOp, 0, {}, {}, mem(R_ESP, 4)},
        {"fnstsw word [eax]", {0xDD, 0x38}, OP_FNSTSW, 2, WordOp, QwordOp},
        {"fst qword [eax] names dst", {0xDD, 0x10}, OP_FST, 2, QwordOp, NoDst, {}, mem(R_EAX, 0)},
        {"frstor [eax] has no size", {0xDD, 0x20}, OP_FRSTOR, 2, 0, QwordOp | WordOp | ByteOp},
        {"ffree st0 is not fld", {0xDD, 0xC0}, OP_FFREE, 2},
        {"fnstsw ax", {0xDF, 0xE0}, OP_FSTSWAX, 2, NoDst, 0, {}, {}, reg(R_AX)},
        {"fld1", {0xD9, 0xE8}, OP_FLD1, 2},
        {"fchs", {0xD9, 0xE0}, OP_FCHS, 2},
        {"fcos", {0xD9, 0xFF}, OP_FCOS, 2},
        {"fucompp", {0xDA, 0xE9}, OP_FUCOMPP, 2},
        {"fcompp", {0xDE, 0xD9}, OP_FCOMPP, 2},
        {"faddp st1", {0xDE, 0xC1}, OP_FADDP, 2, NoDst, 0, {}, {}, reg(R_ECX)},
        {"fxch st1", {0xD9, 0xC9}, OP_FXCH, 2},
        {"fninit", {0xDB, 0xE3}, OP_FINIT, 2},
        {"fucomp st1 through DD", {0xDD, 0xE9}, OP_FUCOMP, 2},
        {"emulator int 35h: fld dword [abs]", {0xCD, 0x35, 0x05, 0x00, 0x20, 0x40, 0x00}, OP_FLD, 7, FloatOp, 0, 1,
         {}, mem(0, 0x402000)},
        {"emulator int 39h goes through the DD row", {0xCD, 0x39, 0x45, 0xF8}, OP_FLD, 4, FloatOp | QwordOp, 0, 5},
        {"wait", {0x9B}, OP_WAIT, 1, FloatOp | NoOperands},
    });
}

// Covers the opcodes behind 0F. For integer instructions 66 still means word size, as in the cmovg
// row, whereas the SSE rows with 66 require WordOp to be clear.
TEST(DecoderOperands, TwoBytePage) {
    // In 66 0F 7E C8 the ModRM is 11 001 000 and the reg field is the source, so eax is written
    // from xmm1. The OP_UNKNOWN rows still decode with DECODE_OK, so their length has to be right
    // for a caller to find the next instruction. 0F 20 05 is three bytes because its ModRM always
    // means registers; read as memory it would claim four more. The spare 90 after pshuflw shows
    // that decoding stops after the imm8.
    runCases({
        {"sete al", {0x0F, 0x94, 0xC0}, OP_SETE, 3, ByteOp | NoSrc, 0, {}, reg(R_AL)},
        {"setg byte [eax]", {0x0F, 0x9F, 0x00}, OP_SETNLE, 3, ByteOp, 0, {}, mem(R_EAX, 0)},
        {"imul ecx, eax", {0x0F, 0xAF, 0xC8}, OP_IMUL, 3, DstRegSource, 0, {}, reg(R_ECX), reg(R_EAX)},
        // The integer instructions compilers and their runtimes write here.
        {"cpuid", {0x0F, 0xA2}, OP_CPUID, 2, NoOperands},
        {"rdtsc", {0x0F, 0x31}, OP_RDTSC, 2, NoOperands},
        {"bswap esi", {0x0F, 0xCE}, OP_BSWAP, 2, NoSrc, 0, {}, reg(R_ESI)},
        {"ud2", {0x0F, 0x0B}, OP_UD2, 2, NoOperands},
        {"xadd [ecx], eax", {0x0F, 0xC1, 0x01}, OP_XADD, 3, 0, ByteOp, {}, mem(R_ECX, 0), reg(R_EAX)},
        {"cmpxchg [ecx], dl", {0x0F, 0xB0, 0x11}, OP_CMPXCHG, 3, ByteOp, 0, {}, mem(R_ECX, 0), reg(R_DL)},
        {"cmpxchg8b [esi]", {0x0F, 0xC7, 0x0E}, OP_CMPXCHG8B, 3, QwordOp, 0, {}, mem(R_ESI, 0)},
        {"cmovne eax, [ebp-4]", {0x0F, 0x45, 0x45, 0xFC}, OP_CMOVNE, 4, 0, 0, {}, reg(R_EAX), mem(R_EBP, -4)},
        {"cmovg cx, dx after 66", {0x66, 0x0F, 0x4F, 0xCA}, OP_CMOVG, 4, WordOp, 0, {}, reg(R_CX), reg(R_DX)},
        {"nop dword [eax+eax+0]", {0x0F, 0x1F, 0x44, 0x00, 0x00}, OP_NOP, 5, NoOperands},
        {"bt eax, 5", {0x0F, 0xBA, 0xE0, 0x05}, OP_BT, 4, HasImmediate | NoSrc, 0, 5, reg(R_EAX)},
        {"btc dword [eax], 1Fh", {0x0F, 0xBA, 0x38, 0x1F}, OP_BTC, 4, HasImmediate, 0, 0x1F, mem(R_EAX, 0)},
        {"bts [ebx], ecx", {0x0F, 0xAB, 0x0B}, OP_BTS, 3, 0, HasImmediate, {}, mem(R_EBX, 0), reg(R_ECX)},
        {"btr eax, edx", {0x0F, 0xB3, 0xD0}, OP_BTR, 3, 0, HasImmediate, {}, reg(R_EAX), reg(R_EDX)},
        {"shld edx, eax, 4", {0x0F, 0xA4, 0xC2, 0x04}, OP_SHLD, 4, HasImmediate, 0, 4, reg(R_EDX), reg(R_EAX)},
        {"shrd eax, edx, cl", {0x0F, 0xAD, 0xD0}, OP_SHRD, 3, 0, HasImmediate, {}, reg(R_EAX), reg(R_EDX)},
        {"bsf ecx, [eax]", {0x0F, 0xBC, 0x08}, OP_BSF, 3, 0, 0, {}, reg(R_ECX), mem(R_EAX, 0)},
        {"push fs", {0x0F, 0xA0}, OP_PUSH, 2, NoSrc, 0, {}, reg(R_FS)},
        {"pop gs", {0x0F, 0xA9}, OP_POP, 2, NoSrc, 0, {}, reg(R_GS)},
        {"stmxcsr [esp+4]", {0x0F, 0xAE, 0x5C, 0x24, 0x04}, OP_STMXCSR, 5, 0, QwordOp, {}, mem(R_ESP, 4)},
        {"prefetchnta [esi]", {0x0F, 0x18, 0x06}, OP_PREFETCHNTA, 3, 0, 0, {}, mem(R_ESI, 0)},
        // SSE and SSE2: the prefix before 0x0F picks the instruction and sizes nothing.
        {"movdqa xmm0, [esp]", {0x66, 0x0F, 0x6F, 0x04, 0x24}, OP_MOVDQA, 5, XmmwordOp, WordOp, {}, reg(R_XMM0),
         mem(R_ESP, 0)},
        {"movdqu [edi+10h], xmm1", {0xF3, 0x0F, 0x7F, 0x4F, 0x10}, OP_MOVDQU, 5, XmmwordOp, WordOp, {},
         mem(R_EDI, 0x10), reg(R_XMM1)},
        {"movq mm0, [esi]", {0x0F, 0x6F, 0x06}, OP_MOVQ, 3, QwordOp, XmmwordOp, {}, reg(R_MM0), mem(R_ESI, 0)},
        {"movss xmm0, [0x402000]", {0xF3, 0x0F, 0x10, 0x05, 0x00, 0x20, 0x40, 0x00}, OP_MOVSS, 8, 0,
         QwordOp | XmmwordOp, {}, reg(R_XMM0), mem(0, 0x402000)},
        {"movsd [ebp-8], xmm0", {0xF2, 0x0F, 0x11, 0x45, 0xF8}, OP_MOVSD, 5, QwordOp, 0, {}, mem(R_EBP, -8),
         reg(R_XMM0)},
        {"pxor xmm0, xmm0", {0x66, 0x0F, 0xEF, 0xC0}, OP_PXOR, 4, 0, WordOp, {}, reg(R_XMM0), reg(R_XMM0)},
        {"movd eax, xmm1 writes a general register", {0x66, 0x0F, 0x7E, 0xC8}, OP_MOVD, 4, 0, WordOp, {},
         reg(R_EAX), reg(R_XMM1)},
        {"movd xmm0, ecx", {0x66, 0x0F, 0x6E, 0xC1}, OP_MOVD, 4, 0, 0, {}, reg(R_XMM0), reg(R_ECX)},
        {"pmovmskb edx, xmm2", {0x66, 0x0F, 0xD7, 0xD2}, OP_PMOVMSKB, 4, 0, 0, {}, reg(R_EDX), reg(R_XMM2)},
        {"cvttsd2si eax, [ebx]", {0xF2, 0x0F, 0x2C, 0x03}, OP_CVTTSD2SI, 4, QwordOp, 0, {}, reg(R_EAX),
         mem(R_EBX, 0)},
        {"pshufd xmm0, xmm1, 0", {0x66, 0x0F, 0x70, 0xC1, 0x00}, OP_PSHUFD, 5, HasImmediate, 0, 0, reg(R_XMM0),
         reg(R_XMM1)},
        {"psrldq xmm0, 8: the reg field names it", {0x66, 0x0F, 0x73, 0xD8, 0x08}, OP_PSRLDQ, 5,
         HasImmediate | NoSrc, 0, 8, reg(R_XMM0)},
        {"0F 12 with a register is movhlps", {0x0F, 0x12, 0xC1}, OP_MOVHLPS, 3, 0, 0, {}, reg(R_XMM0),
         reg(R_XMM1)},
        {"0F 12 with memory is movlps", {0x0F, 0x12, 0x00}, OP_MOVLPS, 3, QwordOp, 0, {}, reg(R_XMM0),
         mem(R_EAX, 0)},
        // Unknown: the true length, no operands, and no other instruction's name.
        {"pshufb xmm0, xmm1", {0x66, 0x0F, 0x38, 0x00, 0xC1}, OP_UNKNOWN, 5, NoOperands},
        {"palignr xmm0, xmm1, 8", {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, OP_UNKNOWN, 6, NoOperands, HasImmediate},
        {"mov eax, cr0 with a memory-looking ModRM", {0x0F, 0x20, 0x05}, OP_UNKNOWN, 3, NoOperands},
        {"3DNow! pfadd", {0x0F, 0x0F, 0xC1, 0x9E}, OP_UNKNOWN, 4, NoOperands},
        {"F2 0F 6F names nothing", {0xF2, 0x0F, 0x6F, 0x44, 0x24, 0x08}, OP_UNKNOWN, 6, NoOperands},
        {"tzcnt is not bsf", {0xF3, 0x0F, 0xBC, 0xC1}, OP_UNKNOWN, 4, NoOperands},
        {"pshuflw: the imm8 is part of it", {0xF2, 0x0F, 0x70, 0xC1, 0x1B, 0x90}, OP_PSHUFLW, 5, HasImmediate, 0, 0x1B},
    });
}

// Holds just the expected result code; the record is not examined for these rows.
struct ErrorCase {
    const char* what;
    std::vector<uint8_t> bytes;
    DecodeResult result;
};

TEST(DecoderErrors, UnsupportedAndMalformedInstructions) {
    // Seventeen bytes with the nop, past the 15-byte limit that the fourteen-prefix row in
    // ImmediatesAndGroups just meets.
    std::vector<uint8_t> prefixes16(16, 0x66);
    prefixes16.push_back(0x90);
    // The expected code separates encodings that are refused from instructions that are merely cut
    // off. 8B 85 00 01 is a valid start, but mod 10 asks for four displacement bytes and two are
    // there, so it is DECODE_BEYOND_IMAGE. 0F A4 C2 lacks its imm8, which must be noticed although
    // no operand depends on it.
    const ErrorCase cases[] = {
        {"undefined byte", {0xD6}, DECODE_INVALID},
        {"int1", {0xF1}, DECODE_INVALID},
        {"lea from a register", {0x8D, 0xC0}, DECODE_INVALID},
        {"les from a register", {0xC4, 0xC0}, DECODE_INVALID},
        {"mov r/m, imm with reg field 1", {0xC7, 0xC8, 0, 0, 0, 0}, DECODE_INVALID},
        {"pop to a register through 8F", {0x8F, 0xC0}, DECODE_INVALID},
        {"inc group FE /2", {0xFE, 0xD0}, DECODE_INVALID},
        {"FF /7", {0xFF, 0xF8}, DECODE_INVALID},
        {"shift group /6", {0xC1, 0xF0, 0x01}, DECODE_INVALID},
        {"F6 /1", {0xF6, 0xC8, 0x01}, DECODE_INVALID},
        {"segment register 6", {0x8C, 0xF0}, DECODE_INVALID},
        {"fld with D9 /1 memory", {0xD9, 0x08}, DECODE_INVALID},
        {"D9 E2", {0xD9, 0xE2}, DECODE_INVALID},
        {"address-size prefix", {0x67, 0x8B, 0x00}, DECODE_UNKNOWN_386},
        {"fs before the two-byte page", {0x64, 0x0F, 0xB6, 0x00}, DECODE_UNKNOWN_386},
        {"undefined two-byte byte", {0x0F, 0x04}, DECODE_UNKNOWN_386},
        {"0F FF", {0x0F, 0xFF, 0x00}, DECODE_UNKNOWN_386},
        {"sixteen prefixes: longer than the processor takes", prefixes16, DECODE_INVALID},
        // Instructions cut by the end of the code section.
        {"call cut short", {0xE8, 0x00, 0x00}, DECODE_BEYOND_IMAGE},
        {"ModRM missing", {0x8B}, DECODE_BEYOND_IMAGE},
        {"SIB missing", {0x8B, 0x04}, DECODE_BEYOND_IMAGE},
        {"displacement cut", {0x8B, 0x85, 0x00, 0x01}, DECODE_BEYOND_IMAGE},
        {"prefix only", {0x66}, DECODE_BEYOND_IMAGE},
        {"two-byte page cut", {0x0F}, DECODE_BEYOND_IMAGE},
        {"skipped instruction cut", {0x0F, 0xA4, 0xC2}, DECODE_BEYOND_IMAGE},
        {"emulator escape cut", {0xCD, 0x35, 0x05, 0x00}, DECODE_BEYOND_IMAGE},
        {"nothing at all", {}, DECODE_BEYOND_IMAGE},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + hex(c.bytes));
        // An exact-size heap copy: ASan reports any read past its end.
        auto* exact = new uint8_t[c.bytes.size() + 1];
        // An empty vector's data() may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (!c.bytes.empty()) std::memcpy(exact, c.bytes.data(), c.bytes.size());
        Icode ic;
        // EXPECT rather than ASSERT, so a mismatch still reaches the delete[] and the remaining
        // rows.
        EXPECT_EQ(decodeBytes(ByteView(exact, static_cast<uint32_t>(c.bytes.size())), BASE, BASE, ic), c.result);
        delete[] exact;
    }
}

// Two bytes at BASE make BASE and BASE + 1 the valid addresses. Both neighbours are refused, as is
// 0, which lies far below the section; the last byte itself must still decode.
TEST(DecoderErrors, AddressesOutsideTheSection) {
    std::vector<uint8_t> code{0x90, 0x90};
    Icode ic;
    EXPECT_EQ(decode(code, ic, BASE - 1), DECODE_BEYOND_IMAGE);
    EXPECT_EQ(decode(code, ic, BASE + 2), DECODE_BEYOND_IMAGE);
    EXPECT_EQ(decode(code, ic, 0), DECODE_BEYOND_IMAGE);
    EXPECT_EQ(decode(code, ic, BASE + 1), DECODE_OK);
}

TEST(DecoderRecord, EveryFieldNotDecodedIsCleared) {
    Icode ic;
    // A non-zero fill makes anything the decoder leaves unwritten visible in the byte comparison
    // below, padding included.
    std::memset(static_cast<void*>(&ic), 0xAB, sizeof ic);
    std::vector<uint8_t> bytes{0x8B, 0x45, 0x08};
    ASSERT_EQ(decode(bytes, ic), DECODE_OK);
    Icode expected;
    std::memset(static_cast<void*>(&expected), 0, sizeof expected);
    expected.kind = LowLevel;
    expected.address = BASE;
    expected.opcode = OP_MOV;
    expected.numBytes = 3;
    // Flags and operands are taken from the result, so this test says nothing about their values;
    // it is about the rest of the record being zero.
    expected.flags = ic.flags;
    expected.dst = ic.dst;
    expected.src = ic.src;
    // Compares whole records, so a new Icode field that is non-zero for this mov must be set in
    // expected too.
    EXPECT_EQ(std::memcmp(&ic, &expected, sizeof ic), 0);
    // Comes to 6000 * 9 = 54000 for [ebp+8]. Written out as numbers, it pins the key formula
    // independently of operandKey.
    EXPECT_EQ(ic.src.key, (6 * 1000 + 0) * (8 + 1));
}

// decodeInstruction: the run's image, the parse limit and the end of a procedure.
class DecodeInImage : public ::testing::Test {
protected:
    void SetUp() override {
        // Two bytes of header, then the code section: nop; ret; mov eax, [...] cut by the file's end.
        file_ = {0xEE, 0xEE, 0x90, 0xC3, 0x8B, 0x05, 0x00};
        // Points into file_, so the vector must not be resized while the image is in use.
        image_.fileBuffer = file_.data();
        image_.fileSize = static_cast<uint32_t>(file_.size());
        // Maps BASE to file_[2], the nop, BASE + 1 to the ret and BASE + 2 to the mov that is cut
        // short.
        image_.codeFileOffset = 2;
        image_.codeAddress = BASE;
        image_.codeSize = 0x100;  // the section claims more than the file holds
        // Kept so that TearDown can restore it for tests that run later in the same process.
        saved_ = gRun.image;
        gRun.image = &image_;
        resetFrontEndState();
    }
    void TearDown() override {
        // image_ dies with the fixture, so gRun must not go on pointing at it. The reset that
        // follows drops the limit and call depth a test has set.
        gRun.image = saved_;
        resetFrontEndState();
    }
    std::vector<uint8_t> file_;
    PeImage image_;
    PeImage* saved_ = nullptr;
    Icode ic_;
};

// A null procedure is accepted: these calls need the bytes and no procedure bookkeeping.
TEST_F(DecodeInImage, ReadsThroughTheCodeSectionOfTheFile) {
    EXPECT_EQ(decodeInstruction(nullptr, BASE, ic_), DECODE_OK);
    EXPECT_EQ(ic_.opcode, OP_NOP);
    // 8B 05 needs a four-byte displacement, six bytes in all, and the file has three left.
    EXPECT_EQ(decodeInstruction(nullptr, BASE + 2, ic_), DECODE_BEYOND_IMAGE);  // runs off the file
    // Inside the 0x100 bytes the section claims, but at file offset 0x82 of a seven-byte file, so
    // the file's size has to bound the read as well.
    EXPECT_EQ(decodeInstruction(nullptr, BASE + 0x80, ic_), DECODE_BEYOND_IMAGE);
}

// The limit is inclusive: an instruction starting on it decodes, and one starting a byte later is
// refused although a valid ret lies there.
TEST_F(DecodeInImage, ParseLimit) {
    gRun.frontEnd.parseLimitActive = true;
    gRun.frontEnd.parseLimit = BASE;
    EXPECT_EQ(decodeInstruction(nullptr, BASE, ic_), DECODE_OK);
    EXPECT_EQ(decodeInstruction(nullptr, BASE + 1, ic_), DECODE_BEYOND_IMAGE);
    // The address is filled in even when decoding is refused.
    EXPECT_EQ(ic_.address, BASE + 1u);
}

// A RET ends a procedure only when no known branch goes past it. At call depth 1 it also pulls the
// global parse limit down to its own address.
TEST_F(DecodeInImage, FinalRetEndsTheProcedure) {
    // Zero-initialised, so an endAddress of 0 below means that no end was recorded.
    Proc proc{};
    proc.maxJumpTarget = BASE + 2;  // a branch lands after the RET: not the end
    gRun.frontEnd.callDepth = 1;
    ASSERT_EQ(decodeInstruction(&proc, BASE + 1, ic_), DECODE_OK);
    EXPECT_EQ(proc.endAddress, 0u);
    EXPECT_EQ(gRun.frontEnd.parseLimit, 0xFFFFFFFFu);

    // Now the furthest branch lies before the RET at BASE + 1, so that RET is final. endAddress is
    // the address of the RET itself, not of the byte after it.
    proc.maxJumpTarget = BASE;
    ASSERT_EQ(decodeInstruction(&proc, BASE + 1, ic_), DECODE_OK);
    EXPECT_EQ(proc.endAddress, BASE + 1);
    EXPECT_EQ(gRun.frontEnd.parseLimit, BASE + 1);

    // A nested procedure's RET ends it without moving the limit.
    Proc callee{};
    gRun.frontEnd.callDepth = 2;
    // Undoes the limit set by the step above; otherwise the last check could not tell whether this
    // call had moved it.
    gRun.frontEnd.parseLimit = 0xFFFFFFFFu;
    ASSERT_EQ(decodeInstruction(&callee, BASE + 1, ic_), DECODE_OK);
    EXPECT_EQ(callee.endAddress, BASE + 1);
    EXPECT_EQ(gRun.frontEnd.parseLimit, 0xFFFFFFFFu);
}

// The non-null loop finds gaps but not names that have slipped by one place. The spot checks,
// spread over both tables, catch that, so a new opcode needs its text at the matching position.
TEST(DecoderNames, EveryOpcodeAndRegisterHasItsText) {
    for (int op = 0; op < OPCODE_COUNT; ++op) EXPECT_NE(opcodeNames[op], nullptr) << op;
    EXPECT_STREQ(opcodeNames[OP_REPE_CMPS], "REPE CMPS");
    EXPECT_STREQ(opcodeNames[OP_MOVSX], "MOVSX");
    EXPECT_STREQ(opcodeNames[OP_FLD], "FLD");
    EXPECT_STREQ(opcodeNames[OP_FUNSUPPORTED], "FADDP");
    EXPECT_STREQ(opcodeNames[OP_JECXZ], "JECXZ");  // E3 tests ecx in 32-bit code
    EXPECT_STREQ(opcodeNames[OP_FNSTCW], "FNSTCW");
    EXPECT_STREQ(opcodeNames[OP_MASKMOVDQU], "MASKMOVDQU");
    EXPECT_STREQ(opcodeNames[OP_UNKNOWN], "DB");
    EXPECT_STREQ(regNames[R_BH], "bh");
    EXPECT_STREQ(regNames[R_DMY], "Dmy");
    EXPECT_STREQ(regNames[R_ST7], "st7");
    EXPECT_STREQ(regNames[R_MM7], "mm7");
    EXPECT_STREQ(regNames[R_XMM7], "xmm7");
}

// A register's own bit is its number less one, and its mask adds the bits of the smaller registers
// inside it. eax holds ax, al and ah; esi has no byte parts, so just si is added; bx holds bl and
// bh but not the larger ebx.
TEST(DecoderNames, RegisterMasksHoldTheirParts) {
    EXPECT_EQ(regMask(R_EAX), (1ull << 0) | (1ull << (R_AL - 1)) | (1ull << (R_AH - 1)) | (1ull << (R_AX - 1)));
    EXPECT_EQ(regMask(R_ESI), (1ull << (R_ESI - 1)) | (1ull << (R_SI - 1)));
    EXPECT_EQ(regMask(R_BX), (1ull << (R_BX - 1)) | (1ull << (R_BL - 1)) | (1ull << (R_BH - 1)));
    EXPECT_EQ(regMask(R_CL), 1ull << (R_CL - 1));
    // Bit 39 does not fit in 32 bits, so masks have to be kept and shifted as 64-bit values.
    EXPECT_EQ(regMask(R_ST7), 1ull << 39);
    EXPECT_EQ(regMask(R_MM0), 0u);  // the vector registers are not followed
    EXPECT_EQ(regMask(R_XMM7), 0u);
    // One past the last register, and 0 for "no register", give an empty mask. For 0, the
    // number-less-one rule would otherwise shift by -1, which is undefined.
    EXPECT_EQ(regMask(REGISTER_COUNT), 0u);
    EXPECT_EQ(regMask(0), 0u);
}

}  // namespace
