// Scratch folders, file helpers, the corpus folder and running crv.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A fresh empty folder under the build tree, removed when the object dies.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes);
void writeText(const fs::path& p, const std::string& text);
std::string readText(const fs::path& p);

// ../shared/corpus relative to the repository, or empty when absent.
fs::path corpusDir();
// The executables of the corpus (the file names of MANIFEST.tsv).
std::vector<std::string> corpusFiles();

struct CommandResult {
    int exitCode;
    std::string out;
    std::string err;
};
// Runs the built crv with args (each shell-quoted) in the working directory cwd.
CommandResult runCrv(const std::vector<std::string>& args, const fs::path& cwd = {});

// clang 19's first error on file for the 32-bit Windows target, with the
// given options; empty when it compiles or clang 19 is not there.
std::string firstClangError(const fs::path& file, const std::string& options);

// Captures what the pipeline writes to its two streams while fn runs.
struct Captured {
    std::string out;
    std::string err;
};
template <typename F>
Captured captureStreams(F fn);
Captured captureStreamsImpl(void (*fn)(void*), void* ctx);
template <typename F>
Captured captureStreams(F fn) {
    return captureStreamsImpl([](void* c) { (*static_cast<F*>(c))(); }, &fn);
}
