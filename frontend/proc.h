// The procedure record and the procedure lists. The decoder reads
// maxJumpTarget and writes endAddress; the parser owns the rest.
#pragma once
#include <cstdint>
#include <vector>

#include "ir/icode.h"

// Procedure flags.
constexpr uint32_t PROC_HAS_NOHIGHLEVEL = 0x4;     // some instruction has NoHighLevel
constexpr uint32_t PROC_HAS_FLOATOP = 0x8;         // some instruction has FloatOp
constexpr uint32_t PROC_TERMINATES = 0x80;         // no RET found yet
constexpr uint32_t PROC_IMPORT_PROTO = 0x200;      // imported function with a prototype
constexpr uint32_t PROC_IS_MAIN = 0x400;           // the user's main
constexpr uint32_t PROC_RET = 0x10000;             // ends with RET
constexpr uint32_t PROC_RETF = 0x20000;            // ends with RETF
constexpr uint32_t PROC_RETVAL_DECIDED = 0x800000;
constexpr uint32_t PROC_VARARGS = 0x2000000;
constexpr uint32_t PROC_LIBRARY = 0x10000000;      // runtime-library or imported function

// Copied at every branch and call.
struct ParseState {
    uint32_t address = 0;
    uint32_t es = 0, cs = 0, ss = 0, ds = 0;  // known segment register values
    int32_t switchIndexReg = 0;
    int32_t switchBound = 0;
};

// A formal parameter, by its offset above the entry esp.
struct Formal {
    int16_t stackOffset = 0;
    char name[48] = {};
    char typeName[64] = {};
    int32_t size = 0;
    int32_t type = 0;
    bool isPointer = false;
    bool hidden = false;
};

struct FormalList {
    std::vector<Formal> items;
    int32_t totalSize = 0;    // running total of the sizes
    int32_t highestEnd = 0;   // highest offset + size seen
};

// A stack local, by its offset from the frame (negative).
struct StackLocal {
    int32_t offset = 0;
    int32_t type = 0;
    bool addressTaken = false;
};

struct PushRecord {
    Operand operand;
    int32_t icodeIndex = 0;
    int32_t slot = 0;  // -stackOffset/4 before the push
    bool isImmediate = false;
    uint32_t value = 0;
};

struct Proc {
    uint32_t entry = 0;
    uint32_t endAddress = 0;
    char name[32] = {};
    int32_t procNumber = 0;
    ParseState entryState;
    int32_t callLevel = 0;
    uint32_t flags = 0;
    uint32_t cppRole = 0;  // bit 1 operator new, bit 2 operator delete
    FormalList formals;
    std::vector<StackLocal> locals;
    int32_t retType = 0;
    char retTypeName[64] = {};
    int32_t retReg = 0;
    CIcodeRec icodes;
    int32_t stackOffset = 0;
    int32_t frameOffset = 0;
    int32_t fpuDepth = 0;
    bool usesFramePointer = false;
    std::vector<PushRecord> pushes;
    uint32_t maxJumpTarget = 0;
    bool parsed = false;
    int32_t classLink = -1;
    Proc* procNext = nullptr;
    Proc* revNext = nullptr;
    Proc* lateNext = nullptr;
    uint32_t callAddress = 0;
    int32_t pathStackDelta = 0;
    uint32_t returnAddress = 0;
};
