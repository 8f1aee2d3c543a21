#include "driver/passes.h"

#include <cstring>

#include "backend/listing_writer.h"
#include "controlflow/bind_jumps.h"
#include "controlflow/cfg.h"
#include "controlflow/idioms.h"
#include "frontend/proc.h"
#include "ir/high_level.h"
#include "pipeline/run_state.h"

namespace {

void listProc(Proc* proc) {
    if (gRun.optionFlags & OPT_LISTING) writeProcListing(proc);
}

}  // namespace

// Each pass takes the procedure alone; the order is the run's.
const ProcPass kProcPasses[] = {
    {"listing", listProc},           // before bind-jumps: the listing prints jump targets as addresses
    {"bind-jumps", bindJumpTargets},
    {"graph", buildGraph},           // needs bound targets; numbers the blocks
    {"idioms", findIdioms},          // needs blocks: argument pushes are counted within the call's block
    {"hl", liftToHighLevel},         // after idioms: what they consumed or rewrote is not lifted again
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

void runProcPasses(Proc* proc, int32_t last) {
    for (int32_t i = 0; i <= last && i < kProcPassCount; ++i) {
        // The listing shows every procedure the parse met; the analysis only the program's own.
        if (i > 0 && ((proc->flags & PROC_LIBRARY) || proc->icodes.count == 0)) return;
        kProcPasses[i].run(proc);
    }
}
