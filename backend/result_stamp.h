// The stamp written beside X.a and X.c: which input they were made from
// (its size, modification time and a hash of its bytes) and the size and
// hash of each result. The shell shows results found on disk only when their
// stamp matches both the executable it opens and the files themselves, so a
// rebuilt program, an edited result or a pair of two runs is never shown.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ResultStamp {
    uint64_t inputSize = 0;
    int64_t inputTime = 0;  // modification time in the file clock's ticks
    uint64_t inputHash = 0;
    uint64_t listingSize = 0;
    uint64_t listingHash = 0;
    uint64_t cSize = 0;
    uint64_t cHash = 0;
    // The hash of the project file the run applied; 0 for none. Results made
    // with other names and types than the project now gives are not its.
    uint64_t projectHash = 0;
    bool operator==(const ResultStamp&) const = default;
};

// 64-bit FNV-1a: cheap, and enough to tell one build of a program from another.
uint64_t contentHash(std::string_view bytes);

// The size and hash of a text taken in pieces (a file read a chunk at a
// time): the same figures as contentHash of the whole.
struct ContentDigest {
    uint64_t size = 0;
    uint64_t hash = 0xCBF29CE484222325ull;
    void add(std::string_view bytes);
};
// Nothing when the file cannot be read.
std::optional<ContentDigest> digestFile(const std::string& path);

std::string stampText(const ResultStamp& stamp);
// Nothing for a text that is not a whole stamp of this version.
std::optional<ResultStamp> parseStamp(std::string_view text);

// The modification time of a file; nothing when it cannot be read.
std::optional<int64_t> fileTime(const std::string& path);

// Reads a whole file; false (and an empty buffer) when it cannot be read.
bool readWholeFile(const std::string& path, std::string& buffer);

// Writes text to path through a temporary file moved into place, so that a
// reader sees the old file or the new, never a part. False when it fails
// (nothing is left behind then).
bool writeFileAtomically(const std::string& path, std::string_view text);

// The stamp of input (its bytes given) and the two result texts.
ResultStamp makeStamp(const std::string& inputPath, std::string_view inputBytes, std::string_view listing,
                      std::string_view cText);
// The same from the results' digests (a run's results are hashed from their
// files, not held in memory again).
ResultStamp makeStamp(const std::string& inputPath, std::string_view inputBytes, const ContentDigest& listing,
                      const ContentDigest& cText);
