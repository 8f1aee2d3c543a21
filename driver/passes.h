// The per-procedure analysis as one ordered list of named passes.
#pragma once
#include <cstdint>
#include <string>

struct Proc;

struct ProcPass {
    const char* name;
    void (*run)(Proc* proc);
};

extern const ProcPass kProcPasses[];
extern const int32_t kProcPassCount;

// Position of a pass in the list by name, or -1.
int32_t passIndex(const char* name);
// The names of the passes, comma-separated (for messages).
std::string passNames();

// Runs passes 0 .. last (inclusive) over one procedure. Library procedures
// and procedures without instructions have nothing to analyse.
void runProcPasses(Proc* proc, int32_t last);
