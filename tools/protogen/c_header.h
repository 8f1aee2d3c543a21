// crv.h from the declarations text of prototypes.txt.
#pragma once
#include <cstddef>
#include <string>

// Writes the header to path (under a temporary name, renamed at the end).
bool writeCHeader(const std::string& declarations, const char* path);

// Writes bytes to path under a temporary name and renames it into place, so
// a failed write never leaves a truncated file the build would take as up to
// date. Reports the failure on standard error.
bool writeReplacing(const char* path, const void* bytes, size_t size);
