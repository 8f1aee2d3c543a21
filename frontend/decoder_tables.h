// The instruction set as data: one OpcodeEntry per first byte, one per byte
// after 0x0F, and the tables the group and x87 handlers index by the ModRM
// reg field. The decoding loop only walks these rows and runs their handlers.
#pragma once
#include <cstdint>

// How an entry reads the rest of the instruction. Each entry runs handler1
// and then handler2.
enum class Handler : uint8_t {
    none,
    // immediates and targets
    imm8, immFull, rel8, rel32, rel32Jcc, farTarget, memOffset, countOne, intThree, intNumber, noOperandImm,
    // registers and ModRM operands
    regAndRm, segAndRm, opcodeReg, opcodeSeg, accumulator, accSource, alSource, stringSegment,
    memoryOnly, memoryNoReg, rmOnly, pushFlags,
    // prefixes and string operations
    prefix, stringOp,
    // the opcode comes from the ModRM reg field
    group1, group2, group3, group45, fpuDD, fpuEscape,
    // 0x0F-page instructions the analysis has no use for: their bytes are
    // consumed so that the next instruction starts where the processor's does
    skipModRm, skipImm8, skipControlReg, skipEscape,
};

struct OpcodeEntry {
    Handler handler1;
    Handler handler2;
    uint32_t flags;   // record flags, plus the table-only bits below
    int32_t opcode;   // for segment prefixes the register, for F2/F3 the repeat opcode
    uint8_t flagsDefined;
    uint8_t flagsUsed;
};

// Table-only bits (8-15): never reach the record.
constexpr uint32_t TF_REG_IS_DST = 0x100;   // the ModRM reg field is the destination
constexpr uint32_t TF_SIGN_EXTEND = 0x200;  // an 8-bit immediate is sign-extended
constexpr uint32_t TF_386 = 0x400;          // no opcode results: "80386 instruction" rather than invalid
constexpr uint32_t TF_TABLE_ONLY = 0x0000FF00;

extern const OpcodeEntry opcodeTable[256];
extern const OpcodeEntry twoByteTable[256];

// By ModRM reg field.
extern const int32_t group1Ops[8];
extern const int32_t shiftOps[8];
extern const uint8_t shiftFlagsDefined[8];
extern const int32_t group3Ops[8];
extern const uint8_t group3FlagsDefined[8];
extern const int32_t group45Ops[8];
extern const int32_t fpuDDOps[8];

// x87 escapes by c = (escape byte & 7) * 8 + reg field.
extern const int32_t fpuMemOps[64];
extern const int32_t fpuRegOps[64];
// Register forms whose operation depends on the r/m field as well: the row
// of fpuRegRmOps to use for each c, or -1.
extern const int8_t fpuRegRmRow[64];
extern const int32_t fpuRegRmOps[8][8];
