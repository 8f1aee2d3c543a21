// The procedure record and its parts. The decoder reads maxJumpTarget and
// writes endAddress; the parser owns the rest. Every member is a plain
// value or an arena array, so records live in the run arena without
// destructors.
#pragma once
#include <cstdint>

#include "ir/arena_array.h"
#include "ir/expr.h"
#include "ir/icode.h"
#include "ir/switch_plan.h"

struct BB;
struct CodeNode;

// Procedure flags.
constexpr uint32_t PROC_HAS_NOHIGHLEVEL = 0x4;  // some instruction has NoHighLevel
constexpr uint32_t PROC_HAS_FLOATOP = 0x8;      // some instruction has FloatOp
constexpr uint32_t PROC_EXCEPTION_FRAME = 0x1;  // links an exception-handler frame into fs:[0] (left out of the C)
constexpr uint32_t PROC_STACK_PROBE = 0x40;     // allocates eax bytes of stack, touching its pages (_chkstk by its shape)
constexpr uint32_t PROC_TERMINATES = 0x80;      // no RET found yet
constexpr uint32_t PROC_IMPORT_PROTO = 0x200;   // imported function with a prototype
constexpr uint32_t PROC_IS_MAIN = 0x400;        // the user's main
constexpr uint32_t PROC_HAS_PROLOGUE = 0x1000;  // a prologue was recognised
constexpr uint32_t PROC_CALLEE_POPS = 0x2000;   // returns with RET n
constexpr uint32_t PROC_FRAME_HELPER = 0x4000;  // builds its caller's ebp frame (exception-handling prologue)
constexpr uint32_t PROC_EPILOG_HELPER = 0x8000; // tears down its caller's ebp frame (mov esp, ebp; pop ebp)
constexpr uint32_t PROC_RET = 0x10000;          // ends with RET
constexpr uint32_t PROC_RETF = 0x20000;         // ends with RETF
constexpr uint32_t PROC_FAR = PROC_RETF;
constexpr uint32_t PROC_SI_REGVAR = 0x200000;   // esi is a register variable (saved by the prologue)
constexpr uint32_t PROC_DI_REGVAR = 0x400000;   // edi likewise
constexpr uint32_t PROC_RETVAL_DECIDED = 0x800000;
constexpr uint32_t PROC_VARARGS = 0x2000000;
constexpr uint32_t PROC_RETURNS_PAIR = 0x1000000;  // returns a 64-bit value in edx:eax (its callers read both)
constexpr uint32_t PROC_LIBRARY = 0x10000000;   // runtime-library or imported function
constexpr uint32_t PROC_POINTER_TARGET = 0x100000;  // stands for what a variable holding a call target points at
constexpr uint32_t PROC_FRAME = 0x40000000;     // builds an ebp frame

// Copied at every branch and call.
struct ParseState {
    uint32_t address;
    uint32_t es, cs, ss, ds;  // known segment register values
    int32_t switchIndexReg;
    int32_t switchBound;
    // A branch target waiting to be parsed: esp where the branch stood, so
    // its path starts from there whatever the paths parsed meanwhile did.
    int32_t stackAtBranch;
    bool hasStackAtBranch;
    // And esp after the last call on the path to the branch (see the
    // parser's frame).
    int32_t stackAfterCallAtBranch;
    // The memory each of eax..edi was last loaded from on this path (mov
    // esi, [slot]: an imported function's address, called through the
    // register), 0 when unknown. Indexed by register number - R_EAX.
    uint32_t loadedFrom[8];
};

// A formal parameter, by its offset above the entry esp.
struct Formal {
    int16_t stackOffset;
    char name[48];
    char typeName[64];
    int32_t size;
    int32_t type;
    uint8_t isPointer;
    uint8_t hidden;
    // A structure passed by value: `size` bytes of the caller's stack the
    // body reads through the parameter's address (a copy of it, an index
    // into it). Declared as a block of that size; the slots inside it are
    // hidden and read as its parts.
    uint8_t block;
};

struct FormalList {
    ArenaArray<Formal> items;
    int32_t totalSize;   // running total of the sizes
    int32_t highestEnd;  // highest offset + size seen
};

// A stack local, by its frame offset.
struct StackLocal {
    int32_t offset;
    int32_t type;
    uint8_t addressTaken;
    uint8_t isFunctionPointer;  // holds the target of an indirect call
    char name[24];              // given before the C writer names locals ("InDirectCall_%d")
};

struct PushRecord {
    Operand operand;
    int32_t icodeIndex;
    int32_t slot;  // -stackOffset/4 once the push has moved esp
    uint8_t isImmediate;
    uint32_t value;
};

struct Proc {
    uint32_t entry;
    uint32_t endAddress;  // address of the final RET
    char name[64];  // an import's whole name: crv.h declares it so
    int32_t procNumber;
    ParseState entryState;
    int32_t callLevel;
    uint32_t flags;
    uint32_t cppRole;  // bit 1: operator new; bit 2: operator delete
    FormalList formals;
    ArenaArray<StackLocal> frameLocals;  // the parser's stack slots, by frame offset
    // Frame offsets of doubles the x87 code loads or stores whole: one
    // variable each, whose words the integer code reads and writes as parts.
    ArenaArray<int32_t> doubleSlots;
    LocalTable locals;                   // identifiers of the expressions
    ArenaArray<MemAccess> memAccesses;   // globals at absolute addresses
    int32_t retType;
    char retTypeName[64];
    int32_t retReg;
    CIcodeRec icodes;
    int32_t stackOffset;
    int32_t frameOffset;
    int32_t fpuDepth;
    // Whether the procedure returns a float on the x87 stack: 0 not yet
    // known, 1 no, 2 yes, 3 being found (a call back into it counts as no).
    uint8_t floatReturn;
    uint8_t floatStackModelled;  // its x87 registers are the slot variables R_ST0 + slot
    uint8_t usesFramePointer;
    ArenaArray<PushRecord> pushes;
    uint32_t maxJumpTarget;  // highest conditional-branch target seen
    uint8_t parsed;
    int32_t classIndex;  // a method: its class among the run's classes; -1 for other procedures
    Proc* procNext;
    Proc* revNext;
    Proc* lateNext;
    uint32_t callAddress;
    int32_t pathStackDelta;
    uint32_t returnAddress;
    int16_t calleeArgBytes;  // bytes of stack arguments it takes
    uint8_t retIsPointer;    // the return type is a pointer to retType
    RegSet liveOut;          // registers holding its result on return
    RegSet liveIn;           // registers read before written, on entry
    RegSet definedOnReturn;  // registers written on every path to a return
    RegSet readAfterCall;    // registers some caller reads after calling it
    uint8_t ecxLiveAtEntry;  // ecx carries a value in: an object pointer, as a rule
    uint8_t registerParams;  // registers it takes as leading parameters: bit k is kParamRegisters[k]
    // Bytes of arguments the procedure removes itself on return (ret n of
    // stdcall code, or a WINAPI import's arguments); its callers' stack
    // model moves by as much after the call.
    int32_t calleePops;

    // The control-flow graph.
    BB* bbList;        // every block, in address order of their first instruction
    BB** dfsList;      // blocks by reverse-postorder number
    int32_t numBBs;
    uint8_t hasSwitch;
    // The switches the switch pass recovered, one per head block; the C
    // writer prints them as they are.
    ArenaArray<SwitchPlan> switches;
    // The body as structured C (controlflow/code_tree.h), laid out and
    // tidied by the passes; the C writer prints it. Null before the layout.
    CodeNode* code;
    // Offset of the first argument from the frame base, in 16-bit words as
    // the prologue idiom counts them.
    int16_t frameArgBase;
    // Why a procedure of lateProcList was made (LateReason); 0 for the others.
    uint8_t lateReason;
};

// A fresh zero-filled procedure from the run arena.
Proc* newProc();

// Whether a procedure is the program's own: one with instructions that is
// not a runtime-library or imported function. The analysis, the C file,
// the dumps and the graphs cover these; the listing covers every procedure.
inline bool isOwnProc(const Proc* p) { return p && !(p->flags & PROC_LIBRARY) && p->icodes.count > 0; }
// An own procedure that has its graph: what the passes after the graph work on.
inline bool hasOwnGraph(const Proc* p) { return isOwnProc(p) && p->dfsList; }
