// Instruction records. One Icode per machine instruction of a procedure,
// carrying the instruction first as decoded (opcode, operands, immediate,
// flags, register sets) and later as a high-level statement. A procedure
// keeps its records in one CIcodeRec and every pass addresses them by index.
//
// Icode is a plain record on purpose: the decoder clears it with memset and
// the container copies it byte for byte, so its growable members are arena
// arrays rather than standard containers.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "frontend/registers.h"
#include "ir/arena_array.h"

struct BB;
struct Proc;
struct Expr;
struct Stmt;

enum IcodeKind : uint8_t {
    Unscanned = 0,  // empty slot
    LowLevel = 1,   // as decoded
    HighLevel = 2,  // carries a statement in stmt
};

// Low-level flag bits of Icode::flags.
constexpr uint32_t ByteOp = 0x1;
constexpr uint32_t HasImmediate = 0x2;  // the source is `immediate`; for jumps and calls the target
constexpr uint32_t NoHighLevel = 0x4;
constexpr uint32_t FloatOp = 0x8;
constexpr uint32_t SegConstant = 0x10;
constexpr uint32_t ImpureOperand = 0x20;
constexpr uint32_t QwordOp = 0x40;
constexpr uint32_t Terminates = 0x80;
constexpr uint32_t CaseTarget = 0x100;
constexpr uint32_t SwitchJump = 0x200;
constexpr uint32_t JumpTarget = 0x400;
constexpr uint32_t Synthetic = 0x800;
constexpr uint32_t NoLabel = 0x1000;
constexpr uint32_t NoCode = 0x2000;
constexpr uint32_t ToStackRegister = 0x4000;  // an x87 register form (escapes DC, DE) whose result is st(i), not st0
constexpr uint32_t FloatResult = 0x8000;      // a call whose result arrives on the x87 stack (st0), not in eax
constexpr uint32_t NoSrc = 0x10000;
constexpr uint32_t NoOperands = 0x20000;
constexpr uint32_t StringOp = 0x40000;
constexpr uint32_t ImplicitOperands = 0x80000;
constexpr uint32_t HlLabelAssigned = 0x100000;
constexpr uint32_t ImplicitDst = 0x200000;
constexpr uint32_t ImplicitSrc = 0x400000;
constexpr uint32_t WideDividend = 0x800000;
constexpr uint32_t ListingBackJump = 0x1000000;
constexpr uint32_t LoopCondition = 0x2000000;
constexpr uint32_t XmmwordOp = 0x4000000;  // a 16-byte memory operand (SSE)
constexpr uint32_t SrcByteReg = 0x8000000;
constexpr uint32_t DstRegSource = 0x10000000;
constexpr uint32_t SrcRegSource = 0x20000000;
constexpr uint32_t WordOp = 0x40000000;
constexpr uint32_t NoDst = 0x80000000;

// Condition-flag bits of flagsDefined / flagsUsed.
constexpr uint8_t CF_CARRY = 1;
constexpr uint8_t CF_SIGN = 2;
constexpr uint8_t CF_ZERO = 4;
constexpr uint8_t CF_DIRECTION = 8;

// Why a record was made invalid. Every instruction that leaves the output
// has one, so a test can tell a deliberate drop from a lost instruction.
enum DropReason : uint8_t {
    DROP_NONE = 0,
    DROP_PAIRED_POP,     // a POP restoring what its PUSH saved, or replaced by a MOV of the pushed value
    DROP_REWRITTEN,      // the parser replaced it by synthetic instructions
    DROP_PROLOGUE,
    DROP_EPILOGUE,
    DROP_STACK_FILL,     // the debug runtime's 0CCCCCCCCh fill of the frame
    DROP_FOLDED,         // folded into the statement of record foldedInto
    DROP_JUMP,           // a jump made redundant by the control-flow graph
    DROP_NOP,
    DROP_RUNTIME_CHECK,  // a call of the runtime's stack or cookie check
    DROP_STACK_ADJUST,   // esp moves around calls: the arguments are in the call
    DROP_UNREACHABLE,    // in a block nothing reaches
    DROP_DEAD,           // a register assignment nothing reads
    DROP_EXCEPTION_FRAME,  // links or unlinks the procedure's exception-handler frame (fs:[0])
    DROP_FLOAT_STACK,    // an x87 pop, or a control-word change around a conversion: no value moves
};
constexpr int DROP_REASON_COUNT = 15;
extern const char* const dropReasonNames[DROP_REASON_COUNT];

// Register-access kinds of addRegToDU and copyDU.
enum RegAccess : int32_t {
    AccessUseDef = 2,
    AccessDef = 16,
    AccessUse = 256,
};

struct Operand {
    uint8_t seg;      // segment override register, 0 none
    uint8_t regi;     // register operand, or the single base register of a memory operand
    uint8_t hasAltOff;
    uint8_t isMemory;
    uint8_t base;
    uint8_t index;
    uint8_t scale;    // 1, 2, 4 or 8
    uint8_t hasIdent;
    int32_t off;      // displacement, or the constant of an absolute address
    int32_t altOff;   // printed by the listing in place of off when hasAltOff
    int32_t identIndex;
    // Location number: equal keys, same location. Wraps in 32 bits.
    int32_t key;

    bool operator==(const Operand&) const = default;
};

inline int32_t operandKey(const Operand& op) {
    uint32_t k = (uint32_t{op.regi} * 1000u + uint32_t{op.index} * uint32_t{op.scale}) *
                 (static_cast<uint32_t>(op.off) + 1u);
    return static_cast<int32_t>(k);
}

// The machine record of one instruction, and the statement it becomes.
// Members are grouped by the pass that writes them; within a group the
// wide ones come first, so a record has no holes (a procedure of real code
// holds tens of thousands of them).
struct Icode {
    // The decoder: the instruction as it is in the bytes.
    Operand dst;
    Operand src;
    // The immediate (a jump's target address), and in argBytes the bytes of
    // arguments the caller removes after a CALL. Together the two words hold
    // the double of an FLD from a constant.
    alignas(8) int32_t immediate;
    int32_t argBytes;
    int32_t opcode;
    uint32_t flags;
    uint32_t address;
    IcodeKind kind;
    uint8_t numBytes;
    uint8_t twoByteOpcode;
    uint8_t flagsDefined;  // condition flags the instruction sets (CF_ bits)
    uint8_t flagsUsed;     // and reads

    // The parser: position, stack, callee, table jumps, pairs.
    uint8_t switchSelector;  // a table jump: the register its cases are values of, when not the jump's index
    uint8_t listAlias;
    Proc* callee;  // the callee of a CALL (a pointer does not fit in `immediate` on a 64-bit host)
    int32_t* caseTable;
    Icode* listAliasTarget;
    int32_t index;
    // The parser's stack offset (esp relative to its entry value) after
    // the instruction.
    int32_t stackAfter;
    int32_t caseCount;
    int32_t matchingPop;
    // A jump with a target inside the procedure: the index of the record it
    // goes to, once the jumps are bound (NoLabel: it has none).
    int32_t target;

    // Use-definition analysis: registers read and written.
    RegSet useRegs;
    RegSet defRegs;
    int32_t numRegsDefined;

    // The graph, idioms, lifting and the passes after it.
    int32_t foldedInto;     // DROP_FOLDED: the record that carries the statement
    BB* inBB;
    Stmt* stmt;             // the high-level statement; null while low-level
    uint8_t skipLiveness;
    uint8_t invalid;
    DropReason dropReason;  // set with invalid

    double immediateReal() const {
        double d;
        std::memcpy(&d, &immediate, sizeof d);
        return d;
    }
};

static_assert(std::is_trivially_copyable_v<Icode>, "Icode is cleared and copied as bytes");

// A procedure's records, addressed by index. Growing moves the array:
// pointers into it do not survive addIcode, indices do.
// Frees the record arrays of every procedure of the run (the next run, or
// the rewind between the two parse phases, starts without them).
void releaseAllRecordArrays();

struct CIcodeRec {
    int32_t count;
    int32_t capacity;
    Icode* items;

    Icode* addIcode(const Icode& record);
    // Gives back what doubling left unused once a procedure is parsed (a
    // quarter of all record memory, on average). Moves the array, as a
    // growth would.
    void shrinkToFit();
    Icode* at(int32_t i) { return items + i; }
    const Icode* at(int32_t i) const { return items + i; }
    bool contains(const Icode* p) const;
    void assignBlock(int32_t first, int32_t last, BB* bb);
    void setImmediate(int32_t i, int32_t value) { items[i].immediate = value; }
    void setTarget(int32_t i, int32_t index) { items[i].target = index; }
    void setFlags(int32_t i, uint32_t bits) { items[i].flags |= bits; }
    void clearFlags(int32_t i, uint32_t bits) { items[i].flags &= ~bits; }
    uint32_t flagsOf(int32_t i) const { return items[i].flags; }
    int32_t opcodeOf(int32_t i) const { return items[i].opcode; }
    uint32_t addressOf(int32_t i) const { return items[i].address; }
    void markInvalid(int32_t i, uint8_t value) { items[i].invalid = value; }
    // The first record at addr; *index is untouched when there is none.
    bool findByAddress(uint32_t addr, int32_t* index) const;
    void release();
};

void addRegToDU(Icode& icode, uint32_t reg, int32_t access);
void copyDU(Icode& to, const Icode& from, int32_t toAccess, int32_t fromAccess);
inline void invalidate(Icode& icode) { icode.invalid = 1; }
// Makes the record invalid and says why.
inline void dropRecord(Icode& icode, DropReason reason, int32_t foldedInto = -1) {
    icode.invalid = 1;
    icode.dropReason = reason;
    icode.foldedInto = foldedInto;
}

// The record becomes high-level and carries the statement.
void setStatement(Icode& icode, Stmt* stmt);
// The record's CALL as a call statement: its callee, and the argument bytes
// the call site removes (else those the callee is known to take).
void setCallStatement(Icode& icode);

