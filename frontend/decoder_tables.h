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
    group1, group2, group3, group45, fpuEscape,
    prefetchGroup, stateGroup, bitTestGroup, cmpxchg8bGroup,
    // the 0x0F page: MMX/SSE by mandatory prefix, push/pop fs/gs, no F3 prefix
    vector, fsOrGs, refuseRepeat,
    // the operand bytes of an instruction decoded as unknown (or as NOP),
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

// Which register file a ModRM field of a vector instruction names.
enum class VectorRegs : uint8_t { xmm, mmx, gpr };

// Form bits of a VectorEntry.
constexpr uint8_t VF_STORE = 1;       // the r/m operand is the destination
constexpr uint8_t VF_REG_ONLY = 2;    // register form only
constexpr uint8_t VF_MEM_ONLY = 4;    // memory form only
constexpr uint8_t VF_SETS_FLAGS = 8;  // sets ZF, PF and CF (the scalar compares)
constexpr uint8_t VF_GROUP = 16;      // the reg field picks the operation; r/m is the only operand

struct VectorEntry {
    uint8_t byte;      // after 0x0F
    uint8_t prefix;    // mandatory prefix: 0, 0x66, 0xF3 or 0xF2
    int8_t regField;   // for VG rows, else -1
    uint8_t form;      // VF_ bits
    VectorRegs reg;    // file of the ModRM reg field
    VectorRegs rm;     // file of the r/m field in its register form
    uint8_t memBytes;  // size of the memory operand; 0 with VR
    int32_t opcode;
};

// Table-only bits (8-15): never reach the record.
constexpr uint32_t TF_REG_IS_DST = 0x100;   // the ModRM reg field is the destination
constexpr uint32_t TF_SIGN_EXTEND = 0x200;  // an 8-bit immediate is sign-extended
constexpr uint32_t TF_386 = 0x400;          // no opcode results: "80386 instruction" rather than invalid
constexpr uint32_t TF_TABLE_ONLY = 0x0000FF00;

extern const OpcodeEntry opcodeTable[256];
extern const OpcodeEntry twoByteTable[256];

extern const VectorEntry vectorTable[];
extern const int32_t vectorTableSize;

// By ModRM reg field.
extern const int32_t group1Ops[8];
extern const int32_t shiftOps[8];
extern const uint8_t shiftFlagsDefined[8];
extern const int32_t group3Ops[8];
extern const uint8_t group3FlagsDefined[8];
extern const int32_t group45Ops[8];
extern const int32_t prefetchOps[8];      // 0F 18, memory forms
extern const int32_t stateMemOps[8];      // 0F AE, memory forms
extern const uint8_t stateMemBytes[8];
extern const int32_t stateRegOps[8];      // 0F AE, register forms
extern const int32_t bitTestOps[8];       // 0F BA

// x87 escapes by c = (escape byte & 7) * 8 + reg field.
extern const int32_t fpuMemOps[64];
extern const uint8_t fpuMemBytes[64];  // memory operand size; 0 for the environment and state forms
extern const int32_t fpuRegOps[64];
// Register forms whose operation depends on the r/m field as well: the row
// of fpuRegRmOps to use for each c, or -1.
extern const int8_t fpuRegRmRow[64];
extern const int32_t fpuRegRmOps[8][8];
