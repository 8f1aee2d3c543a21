// Writes the C file X.c of a run.
#pragma once
#include "pipeline/run_state.h"
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct CallGraphNode;

// Writes the whole C file (under its temporary name; the driver moves it into
// place). False when the file could not be written.
bool writeCFile(const char* path, CallGraphNode* callGraphRoot);
void writeFileHeader(FILE* file, const char* path);

// The instruction addresses behind the lines of one procedure's C text, as
// the last writeCFile wrote it: lines[k] belongs to line k of the text that
// starts at the procedure's "// Proc: " line, one entry for every line up
// to the empty one after its closing brace. X.c itself does not carry them.
const std::vector<ProcLineAddresses>& lastCLineAddresses();
