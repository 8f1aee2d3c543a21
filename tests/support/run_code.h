// Runs the whole pipeline on a small executable whose code section holds
// the given bytes at 0x401000 (the entry point), and keeps the results.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/proc.h"
#include "pipeline/diagnostics.h"
#include "support/test_support.h"

struct CodeRun {
    RunStatus status;
    std::string listing;  // X.a
    std::string cfile;    // X.c
    std::string out, err;
    // The procedures of the run, in creation order (valid until the next run).
    std::vector<Proc*> procs;
    std::vector<Proc*> lateProcs;
    Proc* named(const std::string& name) const;
};

// linkerMajor picks the compiler family.
CodeRun runOnCode(const std::vector<uint8_t>& code, uint8_t linkerMajor = 6, uint32_t entryOffset = 0);

// The same with the given bytes at the start of a data section after the
// code (at 0x402000 while the code is shorter than a page).
CodeRun runOnCodeAndData(const std::vector<uint8_t>& code, const std::vector<uint8_t>& data);

// The analysis up to and including the pass `stage` only (as crv --dump
// runs it); out holds the dump text. No file is written. Data given here
// lies in a read-only ".rdata" section at 0x402000.
CodeRun runOnCodeUpTo(const char* stage, const std::vector<uint8_t>& code, const std::vector<uint8_t>& data = {});

// The same with an import table; makeCode receives the full addresses of
// the IAT slots, in import order. The run uses the prototype file the build
// generated; linkerMajor picks the compiler family.
struct DllSpec;
CodeRun runOnCodeWithImports(const std::vector<DllSpec>& imports,
                             std::vector<uint8_t> (*makeCode)(const std::vector<uint32_t>& slots),
                             uint8_t linkerMajor = 6);

// Registers print under their own names and stack locals as s<offset>, so
// expected texts do not depend on the order names are handed out.
void nameLocals(Proc* p);
// The dump lines of the records at address (statements, pending records in
// brackets, dropped ones with their reason), joined by "|".
std::string statementsAt(Proc* p, uint32_t address);

// The first record at address with the opcode (only decoded ones, not the
// analysis' synthetic records, when decodedOnly); null when there is none.
const Icode* findRecord(const Proc* p, uint32_t address, int32_t opcode, bool decodedOnly = false);
