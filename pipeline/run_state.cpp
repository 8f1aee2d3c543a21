#include "pipeline/run_state.h"

#include <cstring>

#include "frontend/decoder.h"
#include "frontend/parser.h"
#include "ir/icode.h"
#include "pipeline/arena.h"
#include "pipeline/settings.h"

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

std::string outputStem(const std::string& inputPath, const std::string& outputDir) {
    size_t slash = inputPath.find_last_of("/\\");
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = inputPath.rfind('.');
    std::string stem = dot != std::string::npos && dot > nameStart ? inputPath.substr(0, dot + 1) : inputPath + ".";
    if (outputDir.empty()) return stem;
    std::string dir = outputDir;
    if (dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir + stem.substr(nameStart);
}

const char* buildOutputNames(const char* path) {
    if (!(gRun.optionFlags & (OPT_LISTING | OPT_CSOURCE))) return path;
    std::string stem = outputStem(path, gSettings.outputDir);
    gRun.listingName = arenaString(stem + "a");
    gRun.cFileName = arenaString(stem + "c");
    gRun.stampName = arenaString(stem + "crvstamp");
    gRun.listingTempName = arenaString(stem + "a.part");
    gRun.cTempName = arenaString(stem + "c.part");
    return path;
}
