// The procedure parser: finds main behind the startup code and discovers
// and decodes every procedure reachable from it.
#pragma once
#include <cstdint>

#include "frontend/call_graph.h"
#include "frontend/late_procs.h"
#include "frontend/proc.h"

enum class MainKind { None, Console, Windowed };

struct MainInfo {
    uint32_t address = 0;
    MainKind kind = MainKind::None;
    bool releaseBuild = false;
};

// Recognises the startup code of the compiler family compilerId from the
// entry point and returns the user's main (kind None when no known shape
// lies within 800 bytes).
MainInfo findMainProcedure(uint32_t entryPointAddress, int32_t compilerId);

// Parser run state: counters, the operator-new numbers learnt in the first
// phase, the first-phase main procedure. Reset at the start of every run.
struct ParserRun {
    int32_t procCounter;       // numbers of "proc_%ld"
    uint32_t syntheticAddress; // fresh addresses of synthetic instructions
    bool secondPhase;
    Proc* procListTail;
    ArenaArray<int32_t> operatorNewNumbers;
    ArenaArray<PendingCall> pendingCalls;  // callbacks still to become procedures
    ArenaArray<Proc*> importProcs;  // pseudo procedures of imported functions, by IAT slot
    int32_t indirectCallCounter;
};
void resetParserRun();

// The whole front-end parse of a run: fills the procedure lists and returns
// the root of the call graph (null when there is nothing to parse).
CallGraphNode* runParse();

// Parses one procedure from state.address, with everything it calls.
void parseProcedure(Proc* proc, const ParseState& state, CallGraphNode* root);

// Appends a new procedure at entry to procList and makes it the head of revProcList.
Proc* createProc(uint32_t entry);
// The procedure of procList or lateProcList that starts at entry, or null.
Proc* findProcByEntry(uint32_t entry);
