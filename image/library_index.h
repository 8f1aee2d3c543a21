// The compiler family of an input, its runtime library, and the
// recognition of that library's functions by their bytes.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct PeImage;

using CompilerId = int32_t;

struct LibraryRelocation {
    uint16_t relocType = 0;
    // Offset of the 4-byte field from the signature's first byte (not from
    // the section start: a second function of a section has its holes
    // where its own bytes have them).
    uint32_t relocOffset = 0;
    std::string relocSymbol;  // empty when the index is not in the table
};

struct LibrarySignature {
    std::string objectName;
    std::string symbolName;
    uint32_t codeLength = 0;
    std::vector<uint8_t> code;  // codeLength bytes
    std::vector<LibraryRelocation> relocations;
};

// The signatures of one library in archive order, with a lookup by their
// first bytes. Matching is what a scan of all signatures in order would
// give: the first signature whose bytes equal the code outside its
// relocation holes.
class LibraryIndex {
public:
    void build(std::vector<LibrarySignature> signatures);
    void clear();
    const std::vector<LibrarySignature>& signatures() const { return sigs_; }
    bool empty() const { return sigs_.empty(); }

    // bytes..bytes+available is the code from a procedure's entry to the end
    // of its section. A signature longer than that does not match.
    const LibrarySignature* match(const uint8_t* bytes, uint32_t available) const;

private:
    // The bytes a signature compares, as runs outside its holes.
    struct Run {
        uint32_t start;
        uint32_t length;
    };
    struct Compiled {
        uint32_t firstRun;
        uint32_t runCount;
    };
    bool matches(uint32_t sig, const uint8_t* bytes, uint32_t available) const;
    // First matching signature of one bucket whose number is below limit.
    uint32_t firstMatch(const uint32_t* begin, const uint32_t* end, const uint8_t* bytes, uint32_t available,
                        uint32_t limit) const;

    std::vector<LibrarySignature> sigs_;
    std::vector<Compiled> compiled_;
    std::vector<Run> runs_;
    // Signature numbers bucketed by their leading compared bytes: bucket
    // set L holds the signatures whose first L bytes (up to PREFIX_MAX) are
    // compared, keyed by those bytes; set 0 holds the ones that open with a
    // hole. A probe looks into one bucket of each set. Each bucket ascends.
    static constexpr uint32_t PREFIX_MAX = 8;
    std::unordered_map<uint64_t, std::vector<uint32_t>> buckets_[PREFIX_MAX + 1];
};

// The run's index: empty unless loadLibraryIndex succeeded.
extern LibraryIndex gLibraryIndex;

// The major linker version of the optional header.
CompilerId identifyCompiler(const PeImage& image);
// The runtime library of a family and build kind, relative to the data
// directory ("VC6Lib\libc.lib", ...); empty for an id outside 6-9.
std::string selectLibraryPath(CompilerId id, bool releaseBuild);
// Rebuilds gLibraryIndex from the archive at path (a path already resolved
// against the data directory). False, and an empty index, when the file is
// missing or not an archive.
bool loadLibraryIndex(const std::string& path);
// The symbol name of the first signature of the run's index that matches
// the code at bytes, or nullptr.
const char* matchLibraryFunction(const uint8_t* bytes, uint32_t available);
