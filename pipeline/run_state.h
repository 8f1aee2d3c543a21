// The one record of the run in progress. Every field is set to its start
// value by resetRunState at the start of a run; nothing else resets it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/diagnostics.h"

struct PeImage;
struct Proc;
struct CallGraphNode;

constexpr uint32_t OPT_LISTING = 0x04;  // write the assembly listing of every procedure
constexpr uint32_t OPT_CSOURCE = 0x08;  // write the C file

struct PassStats {
    double seconds = 0;
    int64_t changes = 0;
};

struct RunState {
    uint32_t optionFlags = 0;
    char inputPath[512] = {};
    char* listingName = nullptr;   // X.a
    char* listingName2 = nullptr;  // X.a2: deleted at the start, never written
    char* cFileName = nullptr;     // X.c
    // Outputs are written under these names and renamed into place only when
    // the whole run has succeeded, so a failed run leaves no truncated file.
    char* listingTempName = nullptr;
    char* cTempName = nullptr;
    PeImage* image = nullptr;
    CallGraphNode* callGraphRoot = nullptr;
    Proc* procList = nullptr;
    Proc* revProcList = nullptr;
    Proc* lateProcList = nullptr;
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
};

extern RunState gRun;
// Major linker version of the last input; survives resets for the shell.
extern int32_t compilerId;

void resetRunState();

// Sets listingName and listingName2 (and the C and temporary names) from the
// input path and deletes both listing files. Both "/" and "\" separate
// directories. Returns the path unchanged.
const char* buildOutputNames(const char* path);

