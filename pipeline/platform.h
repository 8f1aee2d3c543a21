// The few Windows and C-runtime file calls the pipeline is written against,
// implemented over the C++ standard library.
#pragma once
#include <cstdio>

// Deletes a file; true if it was removed. A missing file is no error to callers.
bool DeleteFileA(const char* path);
int _unlink(const char* path);
// Length of an open file in bytes, or -1; the file position is left at the start.
long _filelength(FILE* f);
// Shows a message box through the pipeline's message sink (OK button only).
int MessageBoxA(void* owner, const char* text, const char* caption, unsigned type);
constexpr unsigned MB_OK = 0;
