/*
 * Maps a few file and message-box calls onto the standard library, reporting failure through
 * return values.
 */
#include "pipeline/platform.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "pipeline/diagnostics.h"

bool DeleteFileA(const char* path) {
    std::error_code ec;
    return std::filesystem::remove(path, ec);
}

int _unlink(const char* path) { return DeleteFileA(path) ? 0 : -1; }

// Moves the position to the start wherever it was, so measure before reading.
long _filelength(FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    long n = std::ftell(f);
    if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
    return n;
}

int MessageBoxA(void*, const char* text, const char* caption, unsigned) {
    showMessageBox(text, caption);
    return 1;  // IDOK
}
