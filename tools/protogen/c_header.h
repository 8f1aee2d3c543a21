// crv.h from the declarations text of prototypes.txt.
#pragma once
#include <string>

// Writes the header to path (under a temporary name, renamed at the end).
bool writeCHeader(const std::string& declarations, const char* path);
