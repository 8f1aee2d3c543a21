// The per-procedure analysis as one ordered list of named passes.
#pragma once
#include <cstdint>
#include <string>

struct Proc;

// A pass works on one procedure at a time, or on the whole program at once
// (what a procedure returns depends on what its callers read). Either
// returns how many things it changed (statements made or rewritten, records
// dropped, blocks merged, ...); a pass that repeats runs again while that
// is not zero, up to MAX_PASS_ROUNDS times.
enum PassRepeat : uint8_t { Once = 0, Repeat = 1 };
// Which procedures a per-procedure pass visits: the program's own (the
// analysis), or every procedure the parse met (the listing).
enum PassScope : uint8_t { OwnProcs = 0, EveryProc = 1 };

struct ProcPass {
    const char* name;
    int32_t (*run)(Proc* proc);
    int32_t (*runProgram)();
    PassRepeat repeat = Once;
    PassScope scope = OwnProcs;
};

// More rounds than any procedure has blocks to merge: a bound, not a tuning.
constexpr int32_t MAX_PASS_ROUNDS = 100000;

extern const ProcPass kProcPasses[];
extern const int32_t kProcPassCount;

// Position of a pass in the list by name, or -1.
int32_t passIndex(const char* name);
// The names of the passes, comma-separated (for messages).
std::string passNames();

// Runs pass `index` over every procedure of the run (procList, then the
// late procedures), or once for a whole-program pass, repeating it when it
// is marked so. Returns the changes of all its rounds.
int32_t runPass(int32_t index);
