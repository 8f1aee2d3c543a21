// The procedure record and its parts. The decoder reads maxJumpTarget and
// writes endAddress; the parser owns the rest. Every member is a plain
// value or an arena array, so records live in the run arena without
// destructors.
#pragma once
#include <cstdint>

#include "ir/arena_array.h"
#include "ir/icode.h"

// Procedure flags.
constexpr uint32_t PROC_HAS_NOHIGHLEVEL = 0x4;  // some instruction has NoHighLevel
constexpr uint32_t PROC_HAS_FLOATOP = 0x8;      // some instruction has FloatOp
constexpr uint32_t PROC_TERMINATES = 0x80;      // no RET found yet
constexpr uint32_t PROC_IMPORT_PROTO = 0x200;   // imported function with a prototype
constexpr uint32_t PROC_IS_MAIN = 0x400;        // the user's main
constexpr uint32_t PROC_RET = 0x10000;          // ends with RET
constexpr uint32_t PROC_RETF = 0x20000;         // ends with RETF
constexpr uint32_t PROC_RETVAL_DECIDED = 0x800000;
constexpr uint32_t PROC_VARARGS = 0x2000000;
constexpr uint32_t PROC_LIBRARY = 0x10000000;   // runtime-library or imported function

// Copied at every branch and call.
struct ParseState {
    uint32_t address;
    uint32_t es, cs, ss, ds;  // known segment register values
    int32_t switchIndexReg;
    int32_t switchBound;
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

// A memory operand addressed through a register other than esp and ebp.
struct MemRef {
    Operand operand;
    int32_t icodeIndex;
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
    char name[32];
    int32_t procNumber;
    ParseState entryState;
    int32_t callLevel;
    uint32_t flags;
    uint32_t cppRole;  // bit 1: operator new; bit 2: operator delete
    FormalList formals;
    ArenaArray<StackLocal> locals;
    ArenaArray<MemRef> memRefs;
    int32_t retType;
    char retTypeName[64];
    int32_t retReg;
    CIcodeRec icodes;
    int32_t stackOffset;
    int32_t frameOffset;
    int32_t fpuDepth;
    uint8_t usesFramePointer;
    ArenaArray<PushRecord> pushes;
    uint32_t maxJumpTarget;  // highest conditional-branch target seen
    uint8_t parsed;
    int32_t classLink;
    Proc* procNext;
    Proc* revNext;
    Proc* lateNext;
    uint32_t callAddress;
    int32_t pathStackDelta;
    uint32_t returnAddress;
    int16_t calleeArgBytes;  // bytes of stack arguments it takes
    uint8_t retIsPointer;    // the return type is a pointer to retType
    RegSet liveOut;          // registers holding its result on return
    // Bytes of arguments the procedure removes itself on return (ret n of
    // stdcall code, or a WINAPI import's arguments); its callers' stack
    // model moves by as much after the call.
    int32_t calleePops;
};

// A fresh zero-filled procedure from the run arena.
Proc* newProc();
