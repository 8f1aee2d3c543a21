// Writes the C file X.c of a run.
#pragma once
#include <cstdio>

struct CallGraphNode;

// Writes the whole C file (under its temporary name; the driver moves it into
// place). False when the file could not be written.
bool writeCFile(const char* path, CallGraphNode* callGraphRoot);
void writeFileHeader(FILE* file, const char* path);
