/*
 * Drives the x86 decoder from constant data. The opcode byte picks a row of opcodeTable, or the
 * byte after 0x0F a row of twoByteTable; the row names two handlers, operand flags, the operation
 * and the condition flags it sets and reads. The handler columns follow the order of the
 * instruction's bytes, ModRM part before immediate. Where one opcode byte covers several
 * operations, the row holds NO_OP or OP_ESC, and the small arrays at the end give the operation
 * from the reg field of the ModRM byte, and for some x87 encodings from r/m too. Lookup is by
 * position, so inserting, dropping or reordering an entry shifts the meaning of those after it.
 */
#include "frontend/decoder_tables.h"

#include "frontend/opcodes.h"
#include "frontend/registers.h"
#include "ir/icode.h"

namespace {

using enum Handler;

// Letters of the rows.
constexpr uint32_t B = ByteOp;            // byte-sized: register operands are byte registers
// Among the rows whose register comes from the opcode byte, this marks those that touch the stack
// pointer: 0x44, 0x4C, 0x54, 0x5C, 0x94 and 0xBC have 4 in their low three bits, which is esp.
// 0xB4 ends in 4 as well but is a byte row, where register 4 is ah, so it goes without the mark.
// The short jumps on overflow and parity carry it with 0 in flagsUsed, because the masks have no
// bit for parity and no row lists one for JO. Port access, interrupts and HLT are marked too,
// while PUSHF is not.
constexpr uint32_t N = NoHighLevel;       // no C equivalent
// Set on the eight escape bytes 0xD8 to 0xDF and on WAIT. An escape row can't name its operation,
// since the next byte decides it, so the opcode column holds OP_ESC, or NO_OP for 0xDD, until the
// x87 arrays below are consulted. WAIT has no operand and gets a record of its own: 9B DF E0 gives
// WAIT from the first byte, then DF E0 is looked up separately. There E0 is register form, reg 4,
// r/m 0, which leads to OP_FSTSWAX. Code that wants the waiting form as one instruction has to
// join the two records.
constexpr uint32_t F = FloatOp;
// Direction of a ModRM instruction: with the bit the reg field names the destination, without it
// the r/m operand does. The bytes 01 C8 (row 0x01, no bit) add ecx to eax, while 03 C8 (row 0x03,
// bit set) add eax to ecx, though the ModRM byte C8 is the same. Getting it wrong swaps source and
// destination. TEST and XCHG carry it although their two operands are interchangeable. 0xA0 to
// 0xA3 have no ModRM byte; there the bit sits on the two stores of the accumulator to memory, 0xA2
// and 0xA3, so the reg-field rule doesn't apply to them.
constexpr uint32_t R = TF_REG_IS_DST;
// An immediate of one byte is widened with its sign to the operand size. In 83 C0 FF the immediate
// FF becomes FFFFFFFF, so the instruction adds -1 to eax; without the bit it would add 255. Rows
// 0x80 and 0x82 read a byte too but work on byte operands, so there is nothing to widen. The shift
// row 0xC1 leaves it out because its byte is a count, not a signed number. 0x98 and 0x99 carry it
// for the register they extend. Short jumps have signed displacements without this bit, and MOVSX
// states its extension through the opcode instead.
constexpr uint32_t S = TF_SIGN_EXTEND;
// Every row with this bit has NO_OP as its operation, so in these tables it never marks an
// instruction that gets a name. It covers the bytes dealt with before the lookup (0x0F, 0x64,
// 0x65), the address-size prefix and the undefined bytes of the 0x0F page. 0x66 is the one row
// among them with a working first handler, so the bit alone doesn't mean that a byte is rejected.
// The undefined one-byte opcodes 0xD6 and 0xF1 have NO_OP without it, which keeps the two kinds of
// nameless row distinguishable.
constexpr uint32_t X = TF_386;
// Marks instructions whose single operand is all there is to record, so that no source is looked
// for beside it: PUSH and POP, SETcc, the decimal adjustments, IN and OUT. It says nothing about
// where the operand comes from; that may be the opcode byte (0x50), an immediate (0x68) or a ModRM
// byte (0x8F). One-byte INC and DEC also name one register but don't carry the bit, so it is no
// complete test for one-operand instructions. PUSH of a memory operand, FF /6, shares its row with
// INC, CALL and JMP, so the row can't state it there.
constexpr uint32_t ONE = NoSrc;           // one operand, no source
// Tells users of the record that it has no register or memory operand to read. Plain RET (0xC3)
// has it, while RET with a byte count (0xC2) does not, as its immediate is still an operand. On
// the 0x0F page it accompanies every CLC placeholder, including those whose encoding does have
// operands: 0F A3 C8, a bit test of eax by ecx, is three bytes long, but its ModRM byte is walked
// over just to find the length. Dropping the bit there would let the placeholder pass for an
// instruction with operands. No row combines it with NoSrc.
constexpr uint32_t NOOPS = NoOperands;    // no register or memory operand
// Marks instructions that address memory through fixed registers, with no ModRM byte to say so:
// INS, OUTS, MOVS, CMPS, STOS, LODS, SCAS and XLAT. All but XLAT have 8 in flagsUsed, the bit that
// CLD and STD define, because the direction flag decides whether esi and edi move up or down. XLAT
// reads a single table byte and steps nothing, so its mask is 0, and it pairs stringSegment with
// the accumulator instead of stringOp. The TEST rows 0xA8 and 0xA9 lie inside the same opcode
// range but are not string instructions.
constexpr uint32_t T = StringOp;
// Needed where the two operands differ in size and ByteOp would be wrong, since that shrinks the
// register being changed as well. In D3 E8 the value shifted is all of eax, but the count is cl;
// read at full size, register 1 would be ecx. C1 E0 04 likewise shifts eax by a count held in one
// byte. The byte shifts 0xC0, 0xD0 and 0xD2 need no such mark, because value and count are both
// bytes and ByteOp covers them. On 0x98 it is also what separates the row from 0x99, which has the
// same operation.
constexpr uint32_t Bs = ImplicitOperands; // the source is byte-sized (al of CBW, shift counts)
// Used by row 0x99 alone. CDQ fills edx with the sign of eax, so the result is the pair edx:eax,
// and no byte of the instruction names either register: eax = 5 gives edx = 0, eax = 80000000h
// gives edx = FFFFFFFFh. Row 0x98, which widens within the accumulator, is also called OP_CDQ.
// Code that looks just at the opcode therefore can't tell the two apart; it has to test this bit
// against ImplicitOperands. Losing it would turn a 64-bit dividend set up for IDIV into a plain
// widening of the accumulator.
constexpr uint32_t Dq = ImplicitDst;      // CDQ
// The r/m operand is a byte while the register in the reg field stays full size, a mix ByteOp
// can't express because it makes both of them bytes. The difference matters for register numbers 4
// to 7: in 0F B6 C4 the ModRM byte has reg 0 and r/m 4, which means movzx eax, ah. Without the
// bit, number 4 would be taken for esp. Zero and sign extension share the mark, and the opcode,
// OP_MOVZX or OP_MOVSX, says which one applies.
constexpr uint32_t Y = SrcByteReg;        // MOVZX/MOVSX from a byte register
// The destination is also the left factor, so the register is both read and written: 0F AF C1
// computes eax = eax * ecx. This needs saying because OP_IMUL stands for three forms. The other
// two are the one with an immediate, which does not read its destination, and the one-operand form
// from group3Ops, which multiplies the accumulator and leaves a double-width product in edx:eax.
// An analysis that missed this bit could take the old value of eax for dead and drop the
// assignment that produced it. Row 0xAF of the 0x0F page is its one use.
constexpr uint32_t I2 = DstRegSource;     // two-operand IMUL of the 0x0F page
// Both factors are apart from the destination: 69 C1 E8 03 00 00 computes eax = ecx * 1000, the
// immediate being 3E8h, and the old eax is not read. Row 0x6B is the short form and adds
// TF_SIGN_EXTEND, so 6B C1 FF multiplies ecx by -1, not by 255. The handlers have to stand in this
// order, since the immediate comes after the ModRM byte and after any SIB byte and displacement;
// read first, it would swallow C1 as part of the constant.
constexpr uint32_t I3 = SrcRegSource;     // three-operand IMUL
// The source of MOVZX and MOVSX is 16 bits wide while the destination keeps its full size. With cx
// = FFFEh, 0F B7 C1 leaves 0000FFFEh (65534) in eax and 0F BF C1 leaves FFFFFFFEh (-2); both rows
// have the same flags, so the opcode alone carries that difference. No other row uses the mark. In
// particular, instructions that become 16-bit through the 0x66 prefix share their row with the
// 32-bit form, so their size can't be read from the tables and depends on the prefix seen before
// the opcode.
constexpr uint32_t W = WordOp;
// Stands for "no operation named here", which has more than one meaning. In rows with a group
// handler or fpuDD the name is still to come from an array below; in those arrays, and in rows
// such as 0xD6, there is no instruction to name. In fpuRegOps it may also mean that r/m has to be
// looked at, which fpuRegRmRow decides. It works as a marker just as long as no OP_ constant is 0.
// Prefix rows use the opcode column differently: it holds the segment register or the repeat kind,
// and for 0x66 nothing.
constexpr int32_t NO_OP = 0;

}  // namespace

// Columns: handler1, handler2, flags, opcode, flagsDefined, flagsUsed.
const OpcodeEntry opcodeTable[256] = {
    /* 00 */ {regAndRm,       noOperandImm,  B,         OP_ADD,         7, 0},
    /* 01 */ {regAndRm,       noOperandImm,  0,         OP_ADD,         7, 0},
    /* 02 */ {regAndRm,       noOperandImm,  B|R,       OP_ADD,         7, 0},
    /* 03 */ {regAndRm,       noOperandImm,  R,         OP_ADD,         7, 0},
    /* 04 */ {imm8,           accumulator,   B,         OP_ADD,         7, 0},
    /* 05 */ {immFull,        accumulator,   0,         OP_ADD,         7, 0},
    /* 06 */ {opcodeSeg,      noOperandImm,  ONE,       OP_PUSH,        0, 0},
    /* 07 */ {opcodeSeg,      noOperandImm,  ONE,       OP_POP,         0, 0},
    /* 08 */ {regAndRm,       noOperandImm,  B,         OP_OR,          7, 0},
    /* 09 */ {regAndRm,       noOperandImm,  0,         OP_OR,          7, 0},
    /* 0A */ {regAndRm,       noOperandImm,  B|R,       OP_OR,          7, 0},
    /* 0B */ {regAndRm,       noOperandImm,  R,         OP_OR,          7, 0},
    /* 0C */ {imm8,           accumulator,   B,         OP_OR,          7, 0},
    /* 0D */ {immFull,        accumulator,   0,         OP_OR,          7, 0},
    /* 0E */ {opcodeSeg,      noOperandImm,  ONE,       OP_PUSH,        0, 0},
    /* 0F */ {none,           noOperandImm,  X,         NO_OP,          0, 0},  // two-byte page, taken before the table
    /* 10 */ {regAndRm,       noOperandImm,  B,         OP_ADC,         7, 1},
    /* 11 */ {regAndRm,       noOperandImm,  0,         OP_ADC,         7, 1},
    /* 12 */ {regAndRm,       noOperandImm,  B|R,       OP_ADC,         7, 1},
    /* 13 */ {regAndRm,       noOperandImm,  R,         OP_ADC,         7, 1},
    /* 14 */ {imm8,           accumulator,   B,         OP_ADC,         7, 1},
    /* 15 */ {immFull,        accumulator,   0,         OP_ADC,         7, 1},
    /* 16 */ {opcodeSeg,      noOperandImm,  N|ONE,     OP_PUSH,        0, 0},
    /* 17 */ {opcodeSeg,      noOperandImm,  N|ONE,     OP_POP,         0, 0},
    /* 18 */ {regAndRm,       noOperandImm,  B,         OP_SBB,         7, 1},
    /* 19 */ {regAndRm,       noOperandImm,  0,         OP_SBB,         7, 1},
    /* 1A */ {regAndRm,       noOperandImm,  B|R,       OP_SBB,         7, 1},
    /* 1B */ {regAndRm,       noOperandImm,  R,         OP_SBB,         7, 1},
    /* 1C */ {imm8,           accumulator,   B,         OP_SBB,         7, 1},
    /* 1D */ {immFull,        accumulator,   0,         OP_SBB,         7, 1},
    /* 1E */ {opcodeSeg,      noOperandImm,  ONE,       OP_PUSH,        0, 0},
    /* 1F */ {opcodeSeg,      noOperandImm,  ONE,       OP_POP,         0, 0},
    /* 20 */ {regAndRm,       noOperandImm,  B,         OP_AND,         7, 0},
    /* 21 */ {regAndRm,       noOperandImm,  0,         OP_AND,         7, 0},
    /* 22 */ {regAndRm,       noOperandImm,  B|R,       OP_AND,         7, 0},
    /* 23 */ {regAndRm,       noOperandImm,  R,         OP_AND,         7, 0},
    /* 24 */ {imm8,           accumulator,   B,         OP_AND,         7, 0},
    /* 25 */ {immFull,        accumulator,   0,         OP_AND,         7, 0},
    /* 26 */ {prefix,         noOperandImm,  0,         R_ES,           0, 0},
    /* 27 */ {none,           accumulator,   B|N|ONE,   OP_DAA,         7, 0},
    /* 28 */ {regAndRm,       noOperandImm,  B,         OP_SUB,         7, 0},
    /* 29 */ {regAndRm,       noOperandImm,  0,         OP_SUB,         7, 0},
    /* 2A */ {regAndRm,       noOperandImm,  B|R,       OP_SUB,         7, 0},
    /* 2B */ {regAndRm,       noOperandImm,  R,         OP_SUB,         7, 0},
    /* 2C */ {imm8,           accumulator,   B,         OP_SUB,         7, 0},
    /* 2D */ {immFull,        accumulator,   0,         OP_SUB,         7, 0},
    /* 2E */ {prefix,         noOperandImm,  0,         R_CS,           0, 0},
    /* 2F */ {none,           accumulator,   B|N|ONE,   OP_DAS,         7, 0},
    /* 30 */ {regAndRm,       noOperandImm,  B,         OP_XOR,         7, 0},
    /* 31 */ {regAndRm,       noOperandImm,  0,         OP_XOR,         7, 0},
    /* 32 */ {regAndRm,       noOperandImm,  B|R,       OP_XOR,         7, 0},
    /* 33 */ {regAndRm,       noOperandImm,  R,         OP_XOR,         7, 0},
    /* 34 */ {imm8,           accumulator,   B,         OP_XOR,         7, 0},
    /* 35 */ {immFull,        accumulator,   0,         OP_XOR,         7, 0},
    /* 36 */ {prefix,         noOperandImm,  0,         R_SS,           0, 0},
    /* 37 */ {none,           accumulator,   N|ONE,     OP_AAA,         7, 0},
    /* 38 */ {regAndRm,       noOperandImm,  B,         OP_CMP,         7, 0},
    /* 39 */ {regAndRm,       noOperandImm,  0,         OP_CMP,         7, 0},
    /* 3A */ {regAndRm,       noOperandImm,  B|R,       OP_CMP,         7, 0},
    /* 3B */ {regAndRm,       noOperandImm,  R,         OP_CMP,         7, 0},
    /* 3C */ {imm8,           accumulator,   B,         OP_CMP,         7, 0},
    /* 3D */ {immFull,        accumulator,   0,         OP_CMP,         7, 0},
    /* 3E */ {prefix,         noOperandImm,  0,         R_DS,           0, 0},
    /* 3F */ {none,           accumulator,   N|ONE,     OP_AAS,         7, 0},
    /* 40 */ {opcodeReg,      noOperandImm,  0,         OP_INC,         6, 0},
    /* 41 */ {opcodeReg,      noOperandImm,  0,         OP_INC,         6, 0},
    /* 42 */ {opcodeReg,      noOperandImm,  0,         OP_INC,         6, 0},
    /* 43 */ {opcodeReg,      noOperandImm,  0,         OP_INC,         6, 0},
    /* 44 */ {opcodeReg,      noOperandImm,  N,         OP_INC,         6, 0},
    /* 45 */ {opcodeReg,      noOperandImm,  0,         OP_INC,         6, 0},
    /* 46 */ {opcodeReg,      noOperandImm,  0,         OP_INC,         6, 0},
    /* 47 */ {opcodeReg,      noOperandImm,  0,         OP_INC,         6, 0},
    /* 48 */ {opcodeReg,      noOperandImm,  0,         OP_DEC,         6, 0},
    /* 49 */ {opcodeReg,      noOperandImm,  0,         OP_DEC,         6, 0},
    /* 4A */ {opcodeReg,      noOperandImm,  0,         OP_DEC,         6, 0},
    /* 4B */ {opcodeReg,      noOperandImm,  0,         OP_DEC,         6, 0},
    /* 4C */ {opcodeReg,      noOperandImm,  N,         OP_DEC,         6, 0},
    /* 4D */ {opcodeReg,      noOperandImm,  0,         OP_DEC,         6, 0},
    /* 4E */ {opcodeReg,      noOperandImm,  0,         OP_DEC,         6, 0},
    /* 4F */ {opcodeReg,      noOperandImm,  0,         OP_DEC,         6, 0},
    /* 50 */ {opcodeReg,      noOperandImm,  ONE,       OP_PUSH,        0, 0},
    /* 51 */ {opcodeReg,      noOperandImm,  ONE,       OP_PUSH,        0, 0},
    /* 52 */ {opcodeReg,      noOperandImm,  ONE,       OP_PUSH,        0, 0},
    /* 53 */ {opcodeReg,      noOperandImm,  ONE,       OP_PUSH,        0, 0},
    /* 54 */ {opcodeReg,      noOperandImm,  N|ONE,     OP_PUSH,        0, 0},
    /* 55 */ {opcodeReg,      noOperandImm,  ONE,       OP_PUSH,        0, 0},
    /* 56 */ {opcodeReg,      noOperandImm,  ONE,       OP_PUSH,        0, 0},
    /* 57 */ {opcodeReg,      noOperandImm,  ONE,       OP_PUSH,        0, 0},
    /* 58 */ {opcodeReg,      noOperandImm,  ONE,       OP_POP,         0, 0},
    /* 59 */ {opcodeReg,      noOperandImm,  ONE,       OP_POP,         0, 0},
    /* 5A */ {opcodeReg,      noOperandImm,  ONE,       OP_POP,         0, 0},
    /* 5B */ {opcodeReg,      noOperandImm,  ONE,       OP_POP,         0, 0},
    /* 5C */ {opcodeReg,      noOperandImm,  N|ONE,     OP_POP,         0, 0},
    /* 5D */ {opcodeReg,      noOperandImm,  ONE,       OP_POP,         0, 0},
    /* 5E */ {opcodeReg,      noOperandImm,  ONE,       OP_POP,         0, 0},
    /* 5F */ {opcodeReg,      noOperandImm,  ONE,       OP_POP,         0, 0},
    /* 60 */ {none,           noOperandImm,  N|NOOPS,   OP_PUSHA,       0, 0},
    /* 61 */ {none,           noOperandImm,  N|NOOPS,   OP_POPA,        0, 0},
    /* 62 */ {memoryOnly,     regAndRm,      R,         OP_BOUND,       0, 0},
    /* 63 */ {regAndRm,       noOperandImm,  R,         OP_FLD_63,      0, 0},  // ARPL; named FLD
    /* 64 */ {none,           noOperandImm,  X,         NO_OP,          0, 0},  // fs, taken before the table
    /* 65 */ {none,           noOperandImm,  X,         NO_OP,          0, 0},  // gs, taken before the table
    /* 66 */ {prefix,         noOperandImm,  X,         NO_OP,          0, 0},  // operand size
    /* 67 */ {none,           noOperandImm,  X,         NO_OP,          0, 0},  // address size: not handled
    /* 68 */ {immFull,        noOperandImm,  ONE,       OP_PUSH,        0, 0},
    /* 69 */ {regAndRm,       immFull,       R|I3,      OP_IMUL,        7, 0},
    /* 6A */ {imm8,           noOperandImm,  S|ONE,     OP_PUSH,        0, 0},
    /* 6B */ {regAndRm,       imm8,          R|S|I3,    OP_IMUL,        7, 0},
    /* 6C */ {stringOp,       stringSegment, B|N|T,     OP_INS,         0, 8},
    /* 6D */ {stringOp,       stringSegment, N|T,       OP_INS,         0, 8},
    /* 6E */ {stringOp,       stringSegment, B|N|T,     OP_OUTS,        0, 8},
    /* 6F */ {stringOp,       stringSegment, N|T,       OP_OUTS,        0, 8},
    /* 70 */ {rel8,           noOperandImm,  N,         OP_JO,          0, 0},
    /* 71 */ {rel8,           noOperandImm,  N,         OP_JNO,         0, 0},
    /* 72 */ {rel8,           noOperandImm,  0,         OP_JB,          0, 1},
    /* 73 */ {rel8,           noOperandImm,  0,         OP_JAE,         0, 1},
    /* 74 */ {rel8,           noOperandImm,  0,         OP_JE,          0, 4},
    /* 75 */ {rel8,           noOperandImm,  0,         OP_JNE,         0, 4},
    /* 76 */ {rel8,           noOperandImm,  0,         OP_JBE,         0, 5},
    /* 77 */ {rel8,           noOperandImm,  0,         OP_JA,          0, 5},
    /* 78 */ {rel8,           noOperandImm,  0,         OP_JS,          0, 2},
    /* 79 */ {rel8,           noOperandImm,  0,         OP_JNS,         0, 2},
    /* 7A */ {rel8,           noOperandImm,  N,         OP_JP,          0, 0},
    /* 7B */ {rel8,           noOperandImm,  N,         OP_JNP,         0, 0},
    /* 7C */ {rel8,           noOperandImm,  0,         OP_JL,          0, 2},
    /* 7D */ {rel8,           noOperandImm,  0,         OP_JGE,         0, 2},
    /* 7E */ {rel8,           noOperandImm,  0,         OP_JLE,         0, 6},
    /* 7F */ {rel8,           noOperandImm,  0,         OP_JG,          0, 6},
    /* 80 */ {group1,         imm8,          B,         NO_OP,          0, 0},
    /* 81 */ {group1,         immFull,       0,         NO_OP,          0, 0},
    /* 82 */ {group1,         imm8,          B,         NO_OP,          0, 0},  // alias of 0x80
    /* 83 */ {group1,         imm8,          S,         NO_OP,          0, 0},
    /* 84 */ {regAndRm,       noOperandImm,  B|R,       OP_TEST,        7, 0},
    /* 85 */ {regAndRm,       noOperandImm,  R,         OP_TEST,        7, 0},
    /* 86 */ {regAndRm,       noOperandImm,  B|R,       OP_XCHG,        0, 0},
    /* 87 */ {regAndRm,       noOperandImm,  R,         OP_XCHG,        0, 0},
    /* 88 */ {regAndRm,       noOperandImm,  B,         OP_MOV,         0, 0},
    /* 89 */ {regAndRm,       noOperandImm,  0,         OP_MOV,         0, 0},
    /* 8A */ {regAndRm,       noOperandImm,  B|R,       OP_MOV,         0, 0},
    /* 8B */ {regAndRm,       noOperandImm,  R,         OP_MOV,         0, 0},
    /* 8C */ {segAndRm,       noOperandImm,  0,         OP_MOV,         0, 0},
    /* 8D */ {memoryOnly,     regAndRm,      R,         OP_LEA,         0, 0},
    /* 8E */ {segAndRm,       noOperandImm,  R,         OP_MOV,         0, 0},
    /* 8F */ {memoryNoReg,    noOperandImm,  ONE,       OP_POP,         0, 0},
    /* 90 */ {none,           noOperandImm,  NOOPS,     OP_NOP,         0, 0},
    /* 91 */ {opcodeReg,      accumulator,   0,         OP_XCHG,        0, 0},
    /* 92 */ {opcodeReg,      accumulator,   0,         OP_XCHG,        0, 0},
    /* 93 */ {opcodeReg,      accumulator,   0,         OP_XCHG,        0, 0},
    /* 94 */ {opcodeReg,      accumulator,   N,         OP_XCHG,        0, 0},
    /* 95 */ {opcodeReg,      accumulator,   0,         OP_XCHG,        0, 0},
    /* 96 */ {opcodeReg,      accumulator,   0,         OP_XCHG,        0, 0},
    /* 97 */ {opcodeReg,      accumulator,   0,         OP_XCHG,        0, 0},
    /* 98 */ {alSource,       accumulator,   S|Bs,      OP_CDQ,         0, 0},
    /* 99 */ {accSource,      accumulator,   S|Dq,      OP_CDQ,         0, 0},
    /* 9A */ {farTarget,      noOperandImm,  0,         OP_CALLF,       0, 0},
    /* 9B */ {none,           noOperandImm,  F|NOOPS,   OP_WAIT,        0, 0},  // decoded alone
    /* 9C */ {none,           pushFlags,     ONE,       OP_PUSHF,       0, 0},
    /* 9D */ {none,           noOperandImm,  N|NOOPS,   OP_POPF,       15, 0},
    /* 9E */ {none,           noOperandImm,  N|NOOPS,   OP_SAHF,        7, 0},
    /* 9F */ {none,           noOperandImm,  N|NOOPS,   OP_LAHF,        0, 7},
    /* A0 */ {memOffset,      accumulator,   B,         OP_MOV,         0, 0},
    /* A1 */ {memOffset,      accumulator,   0,         OP_MOV,         0, 0},
    /* A2 */ {memOffset,      accumulator,   B|R,       OP_MOV,         0, 0},
    /* A3 */ {memOffset,      accumulator,   R,         OP_MOV,         0, 0},
    /* A4 */ {stringOp,       stringSegment, B|T,       OP_MOVS,        0, 8},
    /* A5 */ {stringOp,       stringSegment, T,         OP_MOVS,        0, 8},
    /* A6 */ {stringOp,       stringSegment, B|T,       OP_CMPS,        7, 8},
    /* A7 */ {stringOp,       stringSegment, T,         OP_CMPS,        7, 8},
    /* A8 */ {imm8,           accumulator,   B,         OP_TEST,        7, 0},
    /* A9 */ {immFull,        accumulator,   0,         OP_TEST,        7, 0},
    /* AA */ {stringOp,       stringSegment, B|T,       OP_STOS,        0, 8},
    /* AB */ {stringOp,       stringSegment, T,         OP_STOS,        0, 8},
    /* AC */ {stringOp,       stringSegment, B|T,       OP_LODS,        0, 8},
    /* AD */ {stringOp,       stringSegment, T,         OP_LODS,        0, 8},
    /* AE */ {stringOp,       stringSegment, B|T,       OP_SCAS,        7, 8},
    /* AF */ {stringOp,       stringSegment, T,         OP_SCAS,        7, 8},
    /* B0 */ {opcodeReg,      imm8,          B,         OP_MOV,         0, 0},
    /* B1 */ {opcodeReg,      imm8,          B,         OP_MOV,         0, 0},
    /* B2 */ {opcodeReg,      imm8,          B,         OP_MOV,         0, 0},
    /* B3 */ {opcodeReg,      imm8,          B,         OP_MOV,         0, 0},
    /* B4 */ {opcodeReg,      imm8,          B,         OP_MOV,         0, 0},
    /* B5 */ {opcodeReg,      imm8,          B,         OP_MOV,         0, 0},
    /* B6 */ {opcodeReg,      imm8,          B,         OP_MOV,         0, 0},
    /* B7 */ {opcodeReg,      imm8,          B,         OP_MOV,         0, 0},
    /* B8 */ {opcodeReg,      immFull,       0,         OP_MOV,         0, 0},
    /* B9 */ {opcodeReg,      immFull,       0,         OP_MOV,         0, 0},
    /* BA */ {opcodeReg,      immFull,       0,         OP_MOV,         0, 0},
    /* BB */ {opcodeReg,      immFull,       0,         OP_MOV,         0, 0},
    /* BC */ {opcodeReg,      immFull,       N,         OP_MOV,         0, 0},
    /* BD */ {opcodeReg,      immFull,       0,         OP_MOV,         0, 0},
    /* BE */ {opcodeReg,      immFull,       0,         OP_MOV,         0, 0},
    /* BF */ {opcodeReg,      immFull,       0,         OP_MOV,         0, 0},
    /* C0 */ {group2,         imm8,          B,         NO_OP,          0, 0},
    /* C1 */ {group2,         imm8,          Bs,        NO_OP,          0, 0},
    /* C2 */ {immFull,        noOperandImm,  0,         OP_RET,         0, 0},
    /* C3 */ {none,           noOperandImm,  NOOPS,     OP_RET,         0, 0},
    /* C4 */ {memoryOnly,     regAndRm,      R,         OP_LES,         0, 0},
    /* C5 */ {memoryOnly,     regAndRm,      R,         OP_LDS,         0, 0},
    /* C6 */ {memoryNoReg,    imm8,          B,         OP_MOV,         0, 0},
    /* C7 */ {memoryNoReg,    immFull,       0,         OP_MOV,         0, 0},
    /* C8 */ {immFull,        imm8,          0,         OP_ENTER,       0, 0},
    /* C9 */ {none,           noOperandImm,  NOOPS,     OP_LEAVE,       0, 0},
    /* CA */ {immFull,        noOperandImm,  0,         OP_RETF,        0, 0},
    /* CB */ {none,           noOperandImm,  NOOPS,     OP_RETF,        0, 0},
    /* CC */ {intThree,       noOperandImm,  N,         OP_INT,         0, 0},
    /* CD */ {imm8,           intNumber,     N,         OP_INT,         0, 0},
    /* CE */ {none,           noOperandImm,  N|NOOPS,   OP_INTO,        0, 0},
    /* CF */ {none,           noOperandImm,  N|NOOPS,   OP_IRET,        0, 0},
    /* D0 */ {group2,         countOne,      B,         NO_OP,          0, 0},
    /* D1 */ {group2,         countOne,      Bs,        NO_OP,          0, 0},
    /* D2 */ {group2,         none,          B,         NO_OP,          0, 0},
    /* D3 */ {group2,         none,          Bs,        NO_OP,          0, 0},
    /* D4 */ {imm8,           accumulator,   N,         OP_AAM,         7, 0},
    /* D5 */ {imm8,           accumulator,   N,         OP_AAD,         7, 0},
    /* D6 */ {none,           noOperandImm,  0,         NO_OP,          0, 0},
    /* D7 */ {stringSegment,  accumulator,   B|N|T,     OP_XLAT,        0, 0},
    /* D8 */ {fpuEscape,      noOperandImm,  F|R,       OP_ESC,         0, 0},
    /* D9 */ {fpuEscape,      noOperandImm,  F|R,       OP_ESC,         0, 0},
    /* DA */ {fpuEscape,      noOperandImm,  F|R,       OP_ESC,         0, 0},
    /* DB */ {fpuEscape,      noOperandImm,  F|R,       OP_ESC,         0, 0},
    /* DC */ {fpuEscape,      noOperandImm,  F|R,       OP_ESC,         0, 0},
    /* DD */ {fpuDD,          none,          F|R,       NO_OP,          0, 0},
    /* DE */ {fpuEscape,      noOperandImm,  F|R,       OP_ESC,         0, 0},
    /* DF */ {fpuEscape,      noOperandImm,  F|R,       OP_ESC,         0, 0},
    /* E0 */ {rel8,           noOperandImm,  0,         OP_LOOPNE,      0, 4},
    /* E1 */ {rel8,           noOperandImm,  0,         OP_LOOPE,       0, 4},
    /* E2 */ {rel8,           noOperandImm,  0,         OP_LOOP,        0, 0},
    /* E3 */ {rel8,           noOperandImm,  0,         OP_JCXZ,        0, 0},
    /* E4 */ {imm8,           accumulator,   B|N|ONE,   OP_IN,          0, 0},
    /* E5 */ {imm8,           accumulator,   N|ONE,     OP_IN,          0, 0},
    /* E6 */ {imm8,           accumulator,   B|N|ONE,   OP_OUT,         0, 0},
    /* E7 */ {imm8,           accumulator,   N|ONE,     OP_OUT,         0, 0},
    /* E8 */ {rel32,          noOperandImm,  0,         OP_CALL,        0, 0},
    /* E9 */ {rel32,          noOperandImm,  0,         OP_JMP,         0, 0},
    /* EA */ {farTarget,      noOperandImm,  0,         OP_JMPF,        0, 0},
    /* EB */ {rel8,           noOperandImm,  0,         OP_JMP,         0, 0},
    /* EC */ {none,           accumulator,   B|N|ONE,   OP_IN,          0, 0},
    /* ED */ {none,           accumulator,   N|ONE,     OP_IN,          0, 0},
    /* EE */ {none,           accumulator,   B|N|ONE,   OP_OUT,         0, 0},
    /* EF */ {none,           accumulator,   N|ONE,     OP_OUT,         0, 0},
    /* F0 */ {none,           noOperandImm,  N|NOOPS,   OP_LOCK,        0, 0},  // decoded alone
    /* F1 */ {none,           noOperandImm,  0,         NO_OP,          0, 0},
    /* F2 */ {prefix,         noOperandImm,  0,         OP_REPNE,       0, 0},
    /* F3 */ {prefix,         noOperandImm,  0,         OP_REPE,        0, 0},
    /* F4 */ {none,           noOperandImm,  N|NOOPS,   OP_HLT,         0, 0},
    /* F5 */ {none,           noOperandImm,  NOOPS,     OP_CMC,         1, 1},
    /* F6 */ {group3,         none,          B,         NO_OP,          0, 0},
    /* F7 */ {group3,         none,          0,         NO_OP,          0, 0},
    /* F8 */ {none,           noOperandImm,  NOOPS,     OP_CLC,         1, 0},
    /* F9 */ {none,           noOperandImm,  NOOPS,     OP_STC,         1, 0},
    /* FA */ {none,           noOperandImm,  N|NOOPS,   OP_CLI,         0, 0},
    /* FB */ {none,           noOperandImm,  N|NOOPS,   OP_STI,         0, 0},
    /* FC */ {none,           noOperandImm,  NOOPS,     OP_CLD,         8, 0},
    /* FD */ {none,           noOperandImm,  NOOPS,     OP_STD,         8, 0},
    /* FE */ {group45,        none,          B,         NO_OP,          0, 0},
    /* FF */ {group45,        none,          0,         NO_OP,          0, 0},
};

// The byte after 0x0F. Besides the jumps, SETcc, IMUL, MOVZX and MOVSX the
// analysis models nothing on this page: any other instruction reads as a CLC
// without operands, but spans its true length (ModRM, SIB, displacement and
// immediate), so that decoding goes on at the next real instruction.
// Undefined bytes are errors.
const OpcodeEntry twoByteTable[256] = {
    /* 00 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // grp6
    /* 01 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // grp7
    /* 02 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // lar
    /* 03 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // lsl
    /* 04 */ {none,           none,          X,         NO_OP,          0, 0},
    /* 05 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // syscall
    /* 06 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // clts
    /* 07 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // sysret
    /* 08 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // invd
    /* 09 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // wbinvd
    /* 0A */ {none,           none,          X,         NO_OP,          0, 0},
    /* 0B */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // ud2
    /* 0C */ {none,           none,          X,         NO_OP,          0, 0},
    /* 0D */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // prefetch
    /* 0E */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // femms
    /* 0F */ {skipModRm,      skipImm8,      NOOPS,     OP_CLC,         1, 0},  // 3DNow!: ModRM, then an opcode byte
    /* 10 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // SSE ...
    /* 11 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 12 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 13 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 14 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 15 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 16 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 17 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 18 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // hint nop
    /* 19 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 1A */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 1B */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 1C */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 1D */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 1E */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 1F */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // nop r/m
    /* 20 */ {skipControlReg, none,          NOOPS,     OP_CLC,         1, 0},  // mov from cr: always a register form
    /* 21 */ {skipControlReg, none,          NOOPS,     OP_CLC,         1, 0},  // mov from dr
    /* 22 */ {skipControlReg, none,          NOOPS,     OP_CLC,         1, 0},  // mov to cr
    /* 23 */ {skipControlReg, none,          NOOPS,     OP_CLC,         1, 0},  // mov to dr
    /* 24 */ {none,           none,          X,         NO_OP,          0, 0},
    /* 25 */ {none,           none,          X,         NO_OP,          0, 0},
    /* 26 */ {none,           none,          X,         NO_OP,          0, 0},
    /* 27 */ {none,           none,          X,         NO_OP,          0, 0},
    /* 28 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 29 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 2A */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 2B */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 2C */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 2D */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 2E */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 2F */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 30 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // wrmsr
    /* 31 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // rdtsc
    /* 32 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // rdmsr
    /* 33 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // rdpmc
    /* 34 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // sysenter
    /* 35 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // sysexit
    /* 36 */ {none,           none,          X,         NO_OP,          0, 0},
    /* 37 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // getsec
    /* 38 */ {skipEscape,     none,          NOOPS,     OP_CLC,         1, 0},  // three-byte page
    /* 39 */ {none,           none,          X,         NO_OP,          0, 0},
    /* 3A */ {skipEscape,     skipImm8,      NOOPS,     OP_CLC,         1, 0},  // three-byte page with imm8
    /* 3B */ {none,           none,          X,         NO_OP,          0, 0},
    /* 3C */ {none,           none,          X,         NO_OP,          0, 0},
    /* 3D */ {none,           none,          X,         NO_OP,          0, 0},
    /* 3E */ {none,           none,          X,         NO_OP,          0, 0},
    /* 3F */ {none,           none,          X,         NO_OP,          0, 0},
    /* 40 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // cmovcc ...
    /* 41 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 42 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 43 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 44 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 45 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 46 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 47 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 48 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 49 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 4A */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 4B */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 4C */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 4D */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 4E */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 4F */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 50 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // SSE / MMX ...
    /* 51 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 52 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 53 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 54 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 55 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 56 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 57 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 58 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 59 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 5A */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 5B */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 5C */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 5D */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 5E */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 5F */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 60 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 61 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 62 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 63 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 64 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 65 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 66 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 67 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 68 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 69 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 6A */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 6B */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 6C */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 6D */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 6E */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 6F */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 70 */ {skipModRm,      skipImm8,      NOOPS,     OP_CLC,         1, 0},  // pshufw
    /* 71 */ {skipModRm,      skipImm8,      NOOPS,     OP_CLC,         1, 0},  // shift group
    /* 72 */ {skipModRm,      skipImm8,      NOOPS,     OP_CLC,         1, 0},  // shift group
    /* 73 */ {skipModRm,      skipImm8,      NOOPS,     OP_CLC,         1, 0},  // shift group
    /* 74 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 75 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 76 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 77 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // emms
    /* 78 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 79 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 7A */ {none,           none,          X,         NO_OP,          0, 0},
    /* 7B */ {none,           none,          X,         NO_OP,          0, 0},
    /* 7C */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 7D */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 7E */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 7F */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* 80 */ {rel32Jcc,       noOperandImm,  0,         OP_JO,          0, 0},
    /* 81 */ {rel32Jcc,       noOperandImm,  0,         OP_JNO,         0, 0},
    /* 82 */ {rel32Jcc,       noOperandImm,  0,         OP_JB,          0, 1},
    /* 83 */ {rel32Jcc,       noOperandImm,  0,         OP_JAE,         0, 1},
    /* 84 */ {rel32Jcc,       noOperandImm,  0,         OP_JE,          0, 4},
    /* 85 */ {rel32Jcc,       noOperandImm,  0,         OP_JNE,         0, 4},
    /* 86 */ {rel32Jcc,       noOperandImm,  0,         OP_JBE,         0, 5},
    /* 87 */ {rel32Jcc,       noOperandImm,  0,         OP_JA,          0, 5},
    /* 88 */ {rel32Jcc,       noOperandImm,  0,         OP_JS,          0, 2},
    /* 89 */ {rel32Jcc,       noOperandImm,  0,         OP_JNS,         0, 2},
    /* 8A */ {rel32Jcc,       noOperandImm,  0,         OP_JP,          0, 0},
    /* 8B */ {rel32Jcc,       noOperandImm,  0,         OP_JNP,         0, 0},
    /* 8C */ {rel32Jcc,       noOperandImm,  0,         OP_JL,          0, 2},
    /* 8D */ {rel32Jcc,       noOperandImm,  0,         OP_JGE,         0, 2},
    /* 8E */ {rel32Jcc,       noOperandImm,  0,         OP_JLE,         0, 6},
    /* 8F */ {rel32Jcc,       noOperandImm,  0,         OP_JG,          0, 6},
    /* 90 */ {rmOnly,         none,          B|ONE,     OP_SETO,        0, 0},
    /* 91 */ {rmOnly,         none,          B|ONE,     OP_SETNO,       0, 0},
    /* 92 */ {rmOnly,         none,          B|ONE,     OP_SETB,        0, 1},
    /* 93 */ {rmOnly,         none,          B|ONE,     OP_SETNB,       0, 1},
    /* 94 */ {rmOnly,         none,          B|ONE,     OP_SETE,        0, 4},
    /* 95 */ {rmOnly,         none,          B|ONE,     OP_SETNE,       0, 4},
    /* 96 */ {rmOnly,         none,          B|ONE,     OP_SETBE,       0, 5},
    /* 97 */ {rmOnly,         none,          B|ONE,     OP_SETNBE,      0, 5},
    /* 98 */ {rmOnly,         none,          B|ONE,     OP_SETS,        0, 2},
    /* 99 */ {rmOnly,         none,          B|ONE,     OP_SETNS,       0, 2},
    /* 9A */ {rmOnly,         none,          B|ONE,     OP_SETP,        0, 0},
    /* 9B */ {rmOnly,         none,          B|ONE,     OP_SETNP,       0, 0},
    /* 9C */ {rmOnly,         none,          B|ONE,     OP_SETL,        0, 2},
    /* 9D */ {rmOnly,         none,          B|ONE,     OP_SETNL,       0, 2},
    /* 9E */ {rmOnly,         none,          B|ONE,     OP_SETLE,       0, 6},
    /* 9F */ {rmOnly,         none,          B|ONE,     OP_SETNLE,      0, 6},
    /* A0 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // push fs
    /* A1 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // pop fs
    /* A2 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // cpuid
    /* A3 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // bt
    /* A4 */ {skipModRm,      skipImm8,      NOOPS,     OP_CLC,         1, 0},  // shld imm8
    /* A5 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // shld cl
    /* A6 */ {none,           none,          X,         NO_OP,          0, 0},
    /* A7 */ {none,           none,          X,         NO_OP,          0, 0},
    /* A8 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // push gs
    /* A9 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // pop gs
    /* AA */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // rsm
    /* AB */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // bts
    /* AC */ {skipModRm,      skipImm8,      NOOPS,     OP_CLC,         1, 0},  // shrd imm8
    /* AD */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // shrd cl
    /* AE */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // fxsave group
    /* AF */ {regAndRm,       noOperandImm,  R|I2,      OP_IMUL,        7, 0},
    /* B0 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // cmpxchg
    /* B1 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // cmpxchg
    /* B2 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // lss
    /* B3 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // btr
    /* B4 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // lfs
    /* B5 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // lgs
    /* B6 */ {regAndRm,       noOperandImm,  R|Y,       OP_MOVZX,       0, 0},
    /* B7 */ {regAndRm,       noOperandImm,  R|W,       OP_MOVZX,       0, 0},  // W as on 0xBF: the source is a word
    /* B8 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // popcnt
    /* B9 */ {none,           none,          X,         NO_OP,          0, 0},  // ud1: traps, decoders disagree on its length
    /* BA */ {skipModRm,      skipImm8,      NOOPS,     OP_CLC,         1, 0},  // bit test group, imm8
    /* BB */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // btc
    /* BC */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // bsf
    /* BD */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // bsr
    /* BE */ {regAndRm,       noOperandImm,  R|Y,       OP_MOVSX,       0, 0},
    /* BF */ {regAndRm,       noOperandImm,  R|W,       OP_MOVSX,       0, 0},
    /* C0 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // xadd
    /* C1 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // xadd
    /* C2 */ {skipModRm,      skipImm8,      NOOPS,     OP_CLC,         1, 0},  // cmpps
    /* C3 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // movnti
    /* C4 */ {skipModRm,      skipImm8,      NOOPS,     OP_CLC,         1, 0},  // pinsrw
    /* C5 */ {skipModRm,      skipImm8,      NOOPS,     OP_CLC,         1, 0},  // pextrw
    /* C6 */ {skipModRm,      skipImm8,      NOOPS,     OP_CLC,         1, 0},  // shufps
    /* C7 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // cmpxchg8b group
    /* C8 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},  // bswap ...
    /* C9 */ {none,           none,          NOOPS,     OP_CLC,         1, 0},
    /* CA */ {none,           none,          NOOPS,     OP_CLC,         1, 0},
    /* CB */ {none,           none,          NOOPS,     OP_CLC,         1, 0},
    /* CC */ {none,           none,          NOOPS,     OP_CLC,         1, 0},
    /* CD */ {none,           none,          NOOPS,     OP_CLC,         1, 0},
    /* CE */ {none,           none,          NOOPS,     OP_CLC,         1, 0},
    /* CF */ {none,           none,          NOOPS,     OP_CLC,         1, 0},
    /* D0 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},  // SSE / MMX ...
    /* D1 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* D2 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* D3 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* D4 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* D5 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* D6 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* D7 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* D8 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* D9 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* DA */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* DB */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* DC */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* DD */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* DE */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* DF */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* E0 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* E1 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* E2 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* E3 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* E4 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* E5 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* E6 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* E7 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* E8 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* E9 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* EA */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* EB */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* EC */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* ED */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* EE */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* EF */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* F0 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* F1 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* F2 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* F3 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* F4 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* F5 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* F6 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* F7 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* F8 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* F9 */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* FA */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* FB */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* FC */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* FD */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* FE */ {skipModRm,      none,          NOOPS,     OP_CLC,         1, 0},
    /* FF */ {none,           none,          X,         NO_OP,          0, 0},
};

//                            /0      /1      /2      /3      /4      /5      /6      /7
const int32_t group1Ops[8] = {OP_ADD, OP_OR,  OP_ADC, OP_SBB, OP_AND, OP_SUB, OP_XOR, OP_CMP};
// Indexed by the reg field for the rows 0xC0, 0xC1 and 0xD0 to 0xD3: rotates come first, shifts
// from 4 on. D1 F8 has reg 7, hence SAR of eax by one, a signed halving; D1 E8 has reg 5, hence
// SHR, the unsigned one. Swapping those two entries would change the signedness of the values, not
// just a name. /6 is left without an operation. The row supplies the operand size and, except for
// 0xD2 and 0xD3, a handler for the count, so one array serves all six opcode bytes.
const int32_t shiftOps[8] = {OP_ROL, OP_ROR, OP_RCL, OP_RCR, OP_SHL, OP_SHR, NO_OP, OP_SAR};
// Runs parallel to shiftOps and must be changed together with it. Bits of the mask can be read off
// the main table: 1 is carry (STC), 2 sign (JS), 4 zero (JE). A rotate changes carry but leaves
// sign and zero as they were, so its entry is 1, while a shift sets all three, 1 + 2 + 4 = 7. Take
// TEST, ROL, JE in a row: JE needs 4, and 4 & 1 is 0, so its condition still comes from the TEST.
// With 7 for ROL the jump would be tied to the rotate instead. The 0 at /6 goes with the missing
// operation.
const uint8_t shiftFlagsDefined[8] = {1, 1, 1, 1, 7, 7, 0, 7};
// Serves 0xF6 for bytes and 0xF7 for full-size operands. TEST at /0 is the one entry followed by
// an immediate, and the rows name no second handler, so the length depends on the reg field: F7 C0
// takes four more bytes and is six long, F7 D8 (neg eax) ends after two. Treating them alike would
// start the next instruction in the wrong place. /4 to /7 name one operand and use the accumulator
// implicitly: F7 F9 divides edx:eax by ecx, with the quotient in eax and the remainder in edx. /1
// is left without an operation.
const int32_t group3Ops[8] = {OP_TEST, NO_OP, OP_NOT, OP_NEG, OP_MUL, OP_IMUL, OP_DIV, OP_IDIV};
// Same index as group3Ops. The two zeros differ in kind: /1 has no operation, whereas /2 is NOT, a
// real instruction that changes no flags. A comparison followed by NOT and then JE must still take
// its condition from the comparison, which a nonzero entry here would break. For DIV and IDIV the
// processor leaves the flags undefined; the 7 still serves, since it says that earlier values
// don't survive the division. MUL and IMUL likewise give no dependable sign and zero flags, so
// their 7 means overwritten rather than meaningful.
const uint8_t group3FlagsDefined[8] = {7, 0, 0, 7, 7, 7, 7, 7};
// Used by 0xFE and 0xFF. The processor defines just /0 and /1 for 0xFE, a difference this shared
// array doesn't record. CALL and JMP here take their target from a register or memory, unlike 0xE8
// and 0xE9, which hold a distance: FF 15 has mod 0, reg 2, r/m 5, so it calls through the pointer
// stored at the 32-bit address that follows. FF 25 has reg 4 and jumps the same way. The far forms
// /3 and /5 read a selector along with the offset, so they must not be mixed up with their near
// neighbours.
const int32_t group45Ops[8] = {OP_INC, OP_DEC, OP_CALL, OP_CALLF, OP_JMP, OP_JMPF, OP_PUSH, NO_OP};
// One row for both forms of 0xDD; the listing has always named the register
// forms of /1 and /5 and the memory forms of /4 and /6 after this row.
const int32_t fpuDDOps[8] = {OP_FLD, OP_FXCH4, OP_FST, OP_FSTP, OP_FRSTOR, OP_FUCOMP, OP_FNSAVE, OP_FNSTSW};

// Memory forms. D9 /7 stores the control word; the numbering has no name for
// it and has always printed FSTSW.
const int32_t fpuMemOps[64] = {
    /* D8 */ OP_FADD,  OP_FMUL,   OP_FCOM,  OP_FCOMP,  OP_FSUB,   OP_FSUBR,  OP_FDIV,   OP_FDIVR,   // m32 real
    /* D9 */ OP_FLD,   NO_OP,     OP_FST,   OP_FSTP,   OP_FLDENV, OP_FLDCW,  OP_FSTENV, OP_FSTSW,
    /* DA */ OP_FIADD, OP_FIMUL,  OP_FICOM, OP_FICOMP, OP_FISUB,  OP_FISUBR, OP_FIDIV,  OP_FIDIVR,  // m32 int
    /* DB */ OP_FILD,  OP_FISTTP, OP_FIST,  OP_FISTP,  NO_OP,     OP_FLD,    NO_OP,     OP_FSTP,    // /5 /7: m80
    /* DC */ OP_FADD,  OP_FMUL,   OP_FCOM,  OP_FCOMP,  OP_FSUB,   OP_FSUBR,  OP_FDIV,   OP_FDIVR,   // m64 real
    /* DD */ OP_FLD,   OP_FISTTP, OP_FST,   OP_FSTP,   OP_FRSTOR, NO_OP,     OP_FNSAVE, OP_FNSTSW,
    /* DE */ OP_FIADD, OP_FIMUL,  OP_FICOM, OP_FICOMP, OP_FISUB,  OP_FISUBR, OP_FIDIV,  OP_FIDIVR,  // m16 int
    /* DF */ OP_FILD,  OP_FISTTP, OP_FIST,  OP_FISTP,  OP_FBLD,   OP_FILD,   OP_FBSTP,  OP_FISTP,   // /5 /7: m64
};

// Register forms (operand st(i) as the r/m register). Encodings without a
// name in the numbering take OP_FUNSUPPORTED; undefined ones are errors.
const int32_t fpuRegOps[64] = {
    /* D8 */ OP_FADD,  OP_FMUL,  OP_FCOM,  OP_FCOMP, OP_FSUB,  OP_FSUBR, OP_FDIV,  OP_FDIVR,
    /* D9 */ OP_FLD,   OP_FXCH,  OP_FNOP,  OP_FSTP1, NO_OP,    NO_OP,    NO_OP,    NO_OP,     // /4-/7 by r/m
    /* DA */ OP_FUNSUPPORTED, OP_FUNSUPPORTED, OP_FUNSUPPORTED, OP_FUNSUPPORTED,             // fcmovb/e/be/u
             NO_OP,    NO_OP,    NO_OP,    NO_OP,                                             // /5 by r/m
    /* DB */ OP_FUNSUPPORTED, OP_FCMOVNE, OP_FUNSUPPORTED, OP_FUNSUPPORTED,                 // fcmovnb/ne/nbe/nu
             NO_OP,    OP_FUCOMI, OP_FCOMI, NO_OP,                                            // /4 by r/m
    /* DC */ OP_FADD,  OP_FMUL,  OP_FCOM,  OP_FCOMP, OP_FSUBR, OP_FSUB,  OP_FDIVR, OP_FDIV,
    /* DD */ OP_FFREE, OP_FXCH4, OP_FST,   OP_FSTP,  OP_FUCOM, OP_FUCOMP, NO_OP,   NO_OP,
    /* DE */ OP_FADDP, OP_FMULP, OP_FCOMP, NO_OP,    OP_FSUBRP, OP_FUNSUPPORTED, OP_FDIVRP, OP_FDIVP,  // /3 by r/m; /5 fsubp
    /* DF */ OP_FUNSUPPORTED, OP_FUNSUPPORTED, OP_FUNSUPPORTED, OP_FUNSUPPORTED,             // ffreep, aliases
             NO_OP,    OP_FUCOMI, OP_FCOMI, NO_OP,                                            // /4 by r/m
};

// Decides whether a register form needs its r/m field to be named. The index is that of fpuRegOps,
// (escape byte - 0xD8) * 8 + reg; -1 means fpuRegOps has the answer, anything else is a row of
// fpuRegRmOps. D9 C9 gives 1 * 8 + 1 = 9, hence -1 and OP_FXCH; D9 E8 gives 13, hence row 1,
// column 0, OP_FLD1. Test for -1 before indexing. Cells with a row here hold NO_OP in fpuRegOps,
// so skipping this table would make valid instructions look undefined. NO_OP together with -1 is
// truly undefined.
const int8_t fpuRegRmRow[64] = {
    /* D8 */ -1, -1, -1, -1, -1, -1, -1, -1,
    /* D9 */ -1, -1, -1, -1,  0,  1,  2,  3,
    /* DA */ -1, -1, -1, -1, -1,  4, -1, -1,
    /* DB */ -1, -1, -1, -1,  5, -1, -1, -1,
    /* DC */ -1, -1, -1, -1, -1, -1, -1, -1,
    /* DD */ -1, -1, -1, -1, -1, -1, -1, -1,
    /* DE */ -1, -1, -1,  6, -1, -1, -1, -1,
    /* DF */ -1, -1, -1, -1,  7, -1, -1, -1,
};

//                                  r/m 0        1          2          3          4           5          6           7
const int32_t fpuRegRmOps[8][8] = {
    /* D9 /4 */ {OP_FCHS,    OP_FABS,    NO_OP,      NO_OP,     OP_FTST,    OP_FXAM,    NO_OP,      NO_OP},
    /* D9 /5 */ {OP_FLD1,    OP_FLDL2T,  OP_FLDL2E,  OP_FLDPI,  OP_FLDLG2,  OP_FLDLN2,  OP_FLDZ,    NO_OP},
    /* D9 /6 */ {OP_F2XM1,   OP_FYL2X,   OP_FPTAN,   OP_FPATAN, OP_FXTRACT, OP_FPREM1,  OP_FDECSTP, OP_FINCSTP},
    /* D9 /7 */ {OP_FPREM,   OP_FYL2XP1, OP_FSQRT,   OP_FSINCOS, OP_FRNDINT, OP_FSCALE, OP_FSIN,    OP_FCOS},
    /* DA /5 */ {NO_OP,      OP_FUCOMPP, NO_OP,      NO_OP,     NO_OP,      NO_OP,      NO_OP,      NO_OP},
    /* DB /4 */ {OP_FNENI,   OP_FNDISI,  OP_FNCLEX,  OP_FINIT,  OP_FNSETPM, NO_OP,      NO_OP,      NO_OP},
    /* DE /3 */ {NO_OP,      OP_FCOMPP,  NO_OP,      NO_OP,     NO_OP,      NO_OP,      NO_OP,      NO_OP},
    /* DF /4 */ {OP_FSTSWAX, NO_OP,      NO_OP,      NO_OP,     NO_OP,      NO_OP,      NO_OP,      NO_OP},
};
