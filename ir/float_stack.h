// The x87 register stack as variables. Each of the eight registers,
// counted from the bottom of the stack, is a variable of type double
// (R_ST0 + slot): slot 0 is where a call's float result arrives and where
// a procedure leaves the value it returns. The depth of the stack before
// every record comes from a walk of the flow graph; with it each st(i) an
// instruction names is one slot, and loads, stores, exchanges, arithmetic
// and conversions become assignments of those variables. A comparison
// keeps its operands' slots for the conditions pass, which folds it into
// the jump that tests its outcome.
#pragma once
#include <cstdint>
#include <vector>

struct Icode;
struct Proc;

struct FloatStack {
    bool known = false;         // every record's depth found, and every path into a block agrees
    std::vector<int8_t> depth;  // before each record; -1 for records no block reaches
    bool truncating = false;    // the procedure sets the rounding control: fistp truncates, as C's cast does
    // Eight-byte frame slots stored whole with no word read back after (a
    // call's argument): these stay whole even where their words are variables.
    std::vector<int32_t> wholeSlots;
};

// The depths of proc's x87 stack (needs its flow graph). Not known when a
// path leaves more than one value at a return, a call is made with values
// on the stack, an instruction reads below the bottom or pushes past eight,
// or an instruction moves the stack in a way not followed here.
FloatStack floatStackDepths(Proc* proc);

// Notes in proc->doubleSlots the frame slots the x87 code loads or stores
// as doubles, before any statement names the frame's variables.
void noteDoubleSlots(Proc* proc);

// Whether proc leaves a float on the x87 stack when it returns (its
// callers find it in slot 0). Computed once per procedure.
bool returnsOnFloatStack(Proc* proc);

// Lifts the x87 record q (or a call of the runtime's float-to-integer
// helper or one of its x87 math helpers) at stack depth `depth` into its
// statement; false when it has no C form here (the caller keeps it as a
// comment). A comparison becomes a comment whose operands name the slots
// it compares.
bool liftFloatRecord(Icode& q, Proc* proc, int32_t depth, const FloatStack& stack);

// Whether record q calls one of the runtime's helpers that take their
// operands on the x87 stack (float to integer conversion, the math
// functions of the intrinsic forms).
bool callsFloatHelper(const Icode& q);
