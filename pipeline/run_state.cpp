#include "pipeline/run_state.h"

#include <cstring>

#include "frontend/decoder.h"
#include "frontend/parser.h"
#include "ir/icode.h"
#include "pipeline/arena.h"
#include "pipeline/platform.h"

// Never destroyed: what a run still holds when the process ends (the record
// arrays, say) stays reachable through it rather than leak when static
// destructors run.
RunState& gRun = *new RunState;
int32_t compilerId = 0;

void resetRunState() {
    // The record arrays are the only memory of a run outside the arena.
    releaseAllRecordArrays();
    gRun = RunState{};
    arenaRewind();
    gArena.releaseSuspended = true;
}

namespace {
char* arenaString(const std::string& s) {
    char* p = static_cast<char*>(arenaAlloc(static_cast<uint32_t>(s.size() + 1)));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}
}  // namespace

const char* buildOutputNames(const char* path) {
    if (!(gRun.optionFlags & (OPT_LISTING | OPT_CSOURCE))) return path;
    std::string name = path;
    size_t slash = name.find_last_of("/\\");
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The three-letter extension ("exe") gives way to "a"; a name shorter
    // than that simply gets "a" appended.
    size_t keep = name.size() - nameStart >= 3 ? name.size() - 3 : name.size();
    std::string stem = name.substr(0, keep);

    gRun.listingName = arenaString(stem + "a");
    gRun.listingName2 = arenaString(stem + "a2");
    gRun.cFileName = arenaString(stem + "c");
    gRun.listingTempName = arenaString(stem + "a.part");
    gRun.cTempName = arenaString(stem + "c.part");
    DeleteFileA(gRun.listingName2);
    DeleteFileA(gRun.listingName);
    return path;
}
