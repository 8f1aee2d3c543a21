// Procedures no direct call reaches from main: the startup code around it,
// and code whose address the program keeps -- in the image's data (virtual
// method tables, dispatch tables of name/function pairs, callbacks in
// initialised structures) or in instructions that store or push it. Each
// becomes a late procedure with the reason it was taken.
#pragma once
#include <cstdint>
#include <vector>

#include "frontend/call_graph.h"

struct PeImage;

// The direct call targets a linear sweep of the code section meets, sorted:
// decoding from the section's start, one byte on after anything undecodable.
std::vector<uint32_t> linearSweepCallTargets(const PeImage& image);

// A procedure plausibly starts at `address`: a prologue the compilers emit
// is there, or a direct call goes there (callTargets, sorted).
bool plausibleProcedureStart(const PeImage& image, uint32_t address, const std::vector<uint32_t>& callTargets);

struct CodePointer {
    uint32_t target;
    uint8_t reason;  // LateReason
};

// Dwords of the initialised data sections that hold a plausible procedure
// start; in a run of two or more code addresses (a method or dispatch
// table) the others are taken too once one is plausible.
std::vector<CodePointer> dataCodePointers(const PeImage& image, const std::vector<uint32_t>& callTargets);

// What the last discovery found, for the progress line and the benchmark.
struct LateDiscoveryCounts {
    int32_t fromMain;        // procList before any late procedure
    int32_t callbacks;       // late procedures handed to imported functions
    int32_t codeAddresses;   // late procedures of the other reasons
    int32_t byReason[8];     // late procedures by LateReason
    int32_t calledFromLate;  // procList entries the late procedures' calls added
};
const LateDiscoveryCounts& lastLateDiscovery();

// Callbacks passed to imported functions (as the parse found them), then,
// unless only what main reaches is wanted, the startup from the entry point
// and every code address kept in data or instructions, until no new one
// turns up. Writes one progress line with the counts.
void discoverLateProcedures(CallGraphNode* root);
