#include "driver/passes.h"

#include <cstring>

#include "backend/booleans.h"
#include "backend/casts.h"
#include "backend/listing_writer.h"
#include "backend/naming.h"
#include "classes/classes.h"
#include "controlflow/bind_jumps.h"
#include "controlflow/cfg.h"
#include "controlflow/compound.h"
#include "controlflow/idioms.h"
#include "controlflow/layout.h"
#include "controlflow/structure.h"
#include "controlflow/tidy.h"
#include "backend/switches.h"
#include "dataflow/arguments.h"
#include "dataflow/global_widths.h"
#include "dataflow/arrays.h"
#include "dataflow/conditions.h"
#include "dataflow/data_objects.h"
#include "dataflow/helper_calls.h"
#include "dataflow/liveness.h"
#include "dataflow/propagation.h"
#include "dataflow/register_params.h"
#include "dataflow/types.h"
#include "frontend/proc.h"
#include "ir/high_level.h"
#include "pipeline/run_state.h"
#include "project/project_apply.h"

namespace {

// The listing writes the records as decoded; it changes nothing.
int32_t listProc(Proc* proc) {
    if (gRun.optionFlags & OPT_LISTING) writeProcListing(proc);
    return 0;
}

}  // namespace

// The analysis, in the run's order. Each pass runs over every procedure
// before the next starts; a pass marked Repeat runs again while it changes
// something.
const ProcPass kProcPasses[] = {
    {"callback-names", nullptr, nameCallbacks},  // before the listing: both files call a callback alike
    {"project-procs", nullptr, applyProcedureNames},  // before the listing: both files call a procedure alike
    {"listing", listProc, nullptr, Once, EveryProc},  // before bind-jumps: the listing prints jump targets as addresses
    {"bind-jumps", bindJumpTargets, nullptr},
    {"graph", buildGraph, nullptr},            // needs bound targets; numbers the blocks
    {"idioms", findIdioms, nullptr},           // needs blocks: argument pushes are counted within the call's block
    {"hl", liftToHighLevel, nullptr},          // after idioms: what they consumed or rewrote is not lifted again
    {"conditions", buildConditions, nullptr},  // consumes the comparisons before liveness counts their reads
    {"returns", nullptr, decideReturnValues},  // whole program: a callee returns what its callers read
    {"objects", nullptr, attachObjects},       // whole program, after ecx-live callees are known: a call carries ecx
    {"register-params", nullptr, findRegisterParams},  // whole program, after the objects: ecx and edx passed as values
    {"propagation", propagateDefinitions, nullptr},  // needs the blocks' live-out sets; fills pushes with values
    {"arguments", collectCallArgs, nullptr},   // after propagation: a push holds the value it pushed
    {"formals", nullptr, learnFormalsFromCalls},  // whole program: callees learn parameters from every caller's arguments
    {"call-results", propagateCallResults, nullptr},  // after arguments: a call moves with its arguments
    {"helper-calls", liftHelperCalls, nullptr},  // after call-results: a 64-bit helper's call is its operator on its four words
    {"dead-code", removeDeadAssignments, nullptr},
    {"arrays", findStackArrays, nullptr},      // on the final expressions: the address of an element is whole
    {"global-arrays", nullptr, findGlobalArrays},  // whole program: every procedure indexing one array agrees on it
    {"data-objects", nullptr, findDataObjects},  // whole program, after the global arrays: data addresses become objects' addresses
    {"classes", nullptr, formClasses},         // whole program, on final expressions: objects, methods, members
    {"global-widths", nullptr, narrowGlobalAccesses},  // whole program, once globals are final: a byte of an int global is that byte
    {"compound", mergeCompoundConditions, nullptr, Repeat},  // after conditions are final, before loops are found; one merge a round
    {"structure", structureProc, nullptr},     // loops and ifs of the graph as it is finally
    {"liveness", refreshBlockLiveness, nullptr},  // of the final statements and graph, for the switches
    {"code-names", nullptr, nameCodeAddresses},  // for the printer: code addresses become the procedures' names
    {"project-types", nullptr, applyUserTypes},  // the user's types win: the recovery starts from them and keeps them
    {"types", nullptr, recoverTypes},          // whole program, on the final trees: pointers by where their values come from and go
    {"booleans", simplifyBooleans, nullptr},   // on the final trees: a flag made a number is its comparison again
    {"switches", recoverSwitches, nullptr},    // on the final graph, follows and liveness; copies its selectors, so after code-names
    {"layout", layOutProc, nullptr},           // the body as a tree of structured C, switches as planned
    {"tidy", tidyCode, nullptr, Repeat},       // loops and conditions as written: for, while, else-if, no empty branch
    {"join-conditions", joinConditions, nullptr},  // after the tidying, which moves single tests: nested ifs are one && test
    {"casts", insertCasts, nullptr},           // on the final trees (a procedure's name is a function by now); before naming, which prints them
    {"global-names", nullptr, nameGlobalTables},  // arrays for what they hold; before local-names, which keeps clear of them
    {"project-globals", nullptr, applyGlobalNames},  // over crv's names of globals; before local-names, which keeps clear of them
    {"local-names", nameLocalVariables, nullptr},      // locals named in the order the C text meets them
    {"project-locals", applyLocalNames, nullptr},    // the user's locals are known by the names local-names gave
    {"project-fields", applyStructureFields, nullptr},  // last: a member prints with its variable's final name
};
const int32_t kProcPassCount = static_cast<int32_t>(sizeof kProcPasses / sizeof kProcPasses[0]);

int32_t passIndex(const char* name) {
    for (int32_t i = 0; i < kProcPassCount; ++i)
        if (std::strcmp(kProcPasses[i].name, name) == 0) return i;
    return -1;
}

std::string passNames() {
    std::string t;
    for (int32_t i = 0; i < kProcPassCount; ++i) {
        if (i) t += ", ";
        t += kProcPasses[i].name;
    }
    return t;
}

namespace {
// A pass that repeats runs again on the same procedure while it changes
// something: what one procedure's pass does never depends on another's.
int32_t runOnProc(int32_t index, Proc* proc) {
    stopIfCancelled();
    const ProcPass& pass = kProcPasses[index];
    if (pass.scope == OwnProcs && !isOwnProc(proc)) return 0;
    int32_t changes = pass.run(proc), total = changes;
    for (int32_t round = 1; pass.repeat == Repeat && changes > 0 && round < MAX_PASS_ROUNDS; ++round)
        total += changes = pass.run(proc);
    return total;
}
}  // namespace

int32_t runPass(int32_t index) {
    const ProcPass& pass = kProcPasses[index];
    if (pass.runProgram) {
        stopIfCancelled();
        int32_t changes = pass.runProgram(), total = changes;
        for (int32_t round = 1; pass.repeat == Repeat && changes > 0 && round < MAX_PASS_ROUNDS; ++round)
            total += changes = pass.runProgram();
        return total;
    }
    int32_t changes = 0;
    forEachProc([&](Proc* p) { changes += runOnProc(index, p); });
    return changes;
}
