// The one record of the run in progress. Every field is set to its start
// value by resetRunState at the start of a run; nothing else resets it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "frontend/decoder.h"
#include "frontend/parser.h"
#include "ir/class_info.h"
#include "pipeline/diagnostics.h"

struct PeImage;
struct Proc;
struct CallGraphNode;
struct RunProject;

constexpr uint32_t OPT_LISTING = 0x04;  // write the assembly listing of every procedure
constexpr uint32_t OPT_CSOURCE = 0x08;  // write the C file

struct PassStats {
    double seconds = 0;
    int64_t changes = 0;
    int64_t gotos = 0;  // left in the procedures' code trees after the pass (none before the layout)
    int64_t arenaBytes = 0;  // working memory the pass took from the run arena
};

// Which addresses each C line of a procedure was made of, as the C writer
// recorded them while printing (the shell links the two panes with them).
struct ProcLineAddresses {
    std::string name;
    std::vector<std::vector<uint32_t>> lines;
};

struct RunState {
    uint32_t optionFlags = 0;
    char inputPath[512] = {};
    char* listingName = nullptr;  // X.a
    char* cFileName = nullptr;    // X.c
    char* stampName = nullptr;    // X.crvstamp: which input the two belong to
    // Outputs are written under these names and renamed into place only when
    // the whole run has succeeded, so a failed run leaves no truncated file.
    char* listingTempName = nullptr;
    char* cTempName = nullptr;
    // A run in memory (runDecompileBytes): the listing and the C go into
    // these strings and no file is opened.
    std::string* listingText = nullptr;
    std::string* cText = nullptr;
    PeImage* image = nullptr;
    // The user's project (project/project_apply.h), owned by the driver for
    // the length of the run; null when there is none.
    const RunProject* project = nullptr;
    CallGraphNode* callGraphRoot = nullptr;
    Proc* procList = nullptr;
    Proc* revProcList = nullptr;
    Proc* lateProcList = nullptr;
    // memcpy and memcmp standing for the block copies and comparisons
    // compiled inline, when the program links none.
    Proc* inlineMemcpy = nullptr;
    Proc* inlineMemcmp = nullptr;
    Proc* inlineMemset = nullptr;
    Proc* inlineStrlen = nullptr;
    Proc* inlineWcslen = nullptr;
    Proc* inlineDebugbreak = nullptr;
    // The math functions the x87 instructions and the runtime's x87 helpers
    // stand for (fabs, sqrt, pow, ...), by name.
    std::map<std::string, Proc*, std::less<>> mathStandIns;
    bool releaseBuild = false;
    bool secondPass = false;
    bool globalSectionPending = true;
    std::vector<uint32_t> declaredGlobals;

    // Code section, filled by the front-end pass.
    uint8_t* codeSection = nullptr;
    uint32_t entryAddress = 0;
    int32_t codeSectionIndex = -1;

    // Label numbers of the listing, unique across the file of one run.
    int32_t labelCounter = 0;

    // Per pass of the pass list, in its order: the time it took and how
    // many things it changed (zero for passes that did not run).
    std::vector<PassStats> passStats;

    // The parser's counters and lists, and the decoder's limits.
    ParserRun parser{};
    FrontEndState frontEnd;
    // The classes the class pass recovered, in the order their first method was met.
    std::vector<ClassInfo> classes;
    // Per procedure of X.c, in its order: the addresses behind each C line.
    std::vector<ProcLineAddresses> cLineAddresses;
    // Every procedure's record array. They live outside the run arena: a
    // long procedure's array is reallocated as it grows, and in a bump arena
    // every abandoned array would stay spent until the next run.
    std::unordered_set<void*> recordArrays;
};

extern RunState& gRun;

// Every procedure of the run: those of the parse, then the late ones.
template <typename F>
void forEachProc(F fn) {
    for (Proc* p = gRun.procList; p; p = p->procNext) fn(p);
    for (Proc* p = gRun.lateProcList; p; p = p->lateNext) fn(p);
}
// Major linker version of the last input; survives resets for the shell.
extern int32_t compilerId;

void resetRunState();

// The results' names without their last letter ("a", "c", "crvstamp"): the
// input's name with its extension cut after the dot ("D:\\x\\prog.EXE" ->
// "D:\\x\\prog."; a name without one gains the dot), in outputDir when that is
// not empty, else beside the input. Both "/" and "\" separate directories.
std::string outputStem(const std::string& inputPath, const std::string& outputDir = {});

// Sets the names of the results and of their temporary files from the input
// path and gSettings.outputDir. Nothing is deleted: earlier results stay
// until a finished run replaces them. Returns the path unchanged.
const char* buildOutputNames(const char* path);

