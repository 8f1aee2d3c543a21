// The per-procedure analysis as one ordered list of named passes.
#pragma once
#include <cstdint>
#include <string>

struct Proc;

// A pass works on one procedure at a time, or on the whole program at once
// (what a procedure returns depends on what its callers read).
struct ProcPass {
    const char* name;
    void (*run)(Proc* proc);
    void (*runProgram)();
};

extern const ProcPass kProcPasses[];
extern const int32_t kProcPassCount;

// Position of a pass in the list by name, or -1.
int32_t passIndex(const char* name);
// The names of the passes, comma-separated (for messages).
std::string passNames();

// Runs pass `index` over every procedure of the run (procList, then the
// late procedures), or once for a whole-program pass. Library procedures
// and procedures without instructions have nothing to analyse beyond the listing.
void runPass(int32_t index);
