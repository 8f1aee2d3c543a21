// The order of a run: load, front end, the pass list over every procedure,
// the C writer. Sits above every stage it calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/diagnostics.h"
#include "pipeline/run_state.h"

struct CallGraphNode;

// One complete decompilation. Ok when X.a and X.c were written next to the
// input; otherwise the reason (one line) is stored in *reason when given.
RunStatus runDecompile(const char* path, std::string* reason = nullptr);

// The same run on an executable already in memory: X.a and X.c go into
// *outputs and no file is read or written. `name` is what the C file's
// header calls the input.
struct RunOutputs {
    std::string listing;
    std::string c;
};
RunStatus runDecompileBytes(const uint8_t* bytes, size_t size, const char* name, RunOutputs* outputs,
                            std::string* reason = nullptr);

// Runs the passes up to and including `stage` (a pass name) and returns, in
// *text, every analysed procedure's blocks and statements as text; writes
// no file. An unknown stage is refused with the list of stages as reason.
// "dot" and "dot-hl" run every pass and give each procedure's graph in
// Graphviz DOT, its blocks showing instructions or high-level statements.
RunStatus runDump(const char* path, const char* stage, std::string* text, std::string* reason = nullptr);

void frontEndPass(CallGraphNode** callGraphRoot);
// The passes 0 .. lastPass over every procedure, late procedures included.
void analyseAllProcs(int lastPass);
// Time and changes of each pass of the pass list in the last run (zero for
// passes that did not run).
const std::vector<PassStats>& lastPassStats();
