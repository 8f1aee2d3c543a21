#include "image/library_index.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "image/archive.h"
#include "image/pe_image.h"

LibraryIndex gLibraryIndex;

namespace {

constexpr uint32_t NONE = UINT32_MAX;

// Counting sort of signature numbers into buckets, kept in ascending order
// within each bucket.
void fillBuckets(const std::vector<std::pair<uint32_t, uint32_t>>& keyed, uint32_t bucketCount,
                 std::vector<uint32_t>& start, std::vector<uint32_t>& items) {
    start.assign(bucketCount + 1, 0);
    for (const auto& [key, sig] : keyed) ++start[key + 1];
    for (uint32_t b = 0; b < bucketCount; ++b) start[b + 1] += start[b];
    items.assign(keyed.size(), 0);
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (const auto& [key, sig] : keyed) items[next[key]++] = sig;
}

}  // namespace

void LibraryIndex::clear() { build({}); }

void LibraryIndex::build(std::vector<LibrarySignature> signatures) {
    sigs_ = std::move(signatures);
    compiled_.clear();
    runs_.clear();
    wildcard_.clear();
    std::vector<std::pair<uint32_t, uint32_t>> pairs, singles;
    for (uint32_t i = 0; i < sigs_.size(); ++i) {
        const LibrarySignature& s = sigs_[i];
        std::unordered_set<uint32_t> holes;
        for (const LibraryRelocation& r : s.relocations) holes.insert(r.relocOffset);
        // The comparison walks the bytes in order and jumps over four bytes
        // wherever a relocated field begins; a field that begins inside an
        // earlier one is thus never a hole of its own. The runs are the
        // bytes that walk compares.
        Compiled c{static_cast<uint32_t>(runs_.size()), 0};
        uint32_t a = 0;
        while (a < s.codeLength) {
            if (holes.count(a)) {
                a += 4;
                continue;
            }
            uint32_t start = a;
            while (a < s.codeLength && !holes.count(a)) ++a;
            runs_.push_back({start, a - start});
            ++c.runCount;
        }
        compiled_.push_back(c);

        bool first = c.runCount > 0 && runs_[c.firstRun].start == 0;
        bool second = first && runs_[c.firstRun].length >= 2;
        if (second) pairs.push_back({static_cast<uint32_t>(s.code[0] | s.code[1] << 8), i});
        else if (first) singles.push_back({s.code[0], i});
        else wildcard_.push_back(i);
    }
    fillBuckets(pairs, 65536, pairStart_, pairItems_);
    fillBuckets(singles, 256, byteStart_, byteItems_);
}

bool LibraryIndex::matches(uint32_t sig, const uint8_t* bytes, uint32_t available) const {
    const LibrarySignature& s = sigs_[sig];
    if (s.codeLength > available) return false;
    const Compiled& c = compiled_[sig];
    for (uint32_t r = c.firstRun; r < c.firstRun + c.runCount; ++r)
        if (std::memcmp(s.code.data() + runs_[r].start, bytes + runs_[r].start, runs_[r].length) != 0) return false;
    return true;
}

uint32_t LibraryIndex::firstMatch(const uint32_t* begin, const uint32_t* end, const uint8_t* bytes,
                                  uint32_t available, uint32_t limit) const {
    for (const uint32_t* p = begin; p != end && *p < limit; ++p)
        if (matches(*p, bytes, available)) return *p;
    return limit;
}

const LibrarySignature* LibraryIndex::match(const uint8_t* bytes, uint32_t available) const {
    if (sigs_.empty() || available == 0) return nullptr;
    // The first signature in archive order among the three candidate lists.
    uint32_t best = NONE;
    if (available >= 2) {
        uint32_t key = bytes[0] | bytes[1] << 8;
        best = firstMatch(pairItems_.data() + pairStart_[key], pairItems_.data() + pairStart_[key + 1], bytes,
                          available, best);
    }
    best = firstMatch(byteItems_.data() + byteStart_[bytes[0]], byteItems_.data() + byteStart_[bytes[0] + 1], bytes,
                      available, best);
    best = firstMatch(wildcard_.data(), wildcard_.data() + wildcard_.size(), bytes, available, best);
    return best == NONE ? nullptr : &sigs_[best];
}

CompilerId identifyCompiler(const PeImage& image) { return image.optionalHeader.majorLinkerVersion(); }

std::string selectLibraryPath(CompilerId id, bool releaseBuild) {
    static const char* const paths[4][2] = {
        {"VC6Lib\\libcd.lib", "VC6Lib\\libc.lib"},
        {"VC2003Lib\\libcd.lib", "VC2003Lib\\libc.lib"},
        {"VC2005Lib\\libcmtd.lib", "VC2005Lib\\libcmt.lib"},
        {"VC2008Lib\\libcmtd.lib", "VC2008Lib\\libcmt.lib"},
    };
    if (id < 6 || id > 9) return {};
    return paths[id - 6][releaseBuild ? 1 : 0];
}

bool loadLibraryIndex(const std::string& path) {
    gLibraryIndex.clear();
    auto archive = loadArchive(path);
    if (!archive) return false;
    std::vector<LibrarySignature> sigs;
    for (const ArchiveMember& m : archive->members) extractSignatures(m, sigs);
    gLibraryIndex.build(std::move(sigs));
    return true;
}

const char* matchLibraryFunction(const uint8_t* bytes, uint32_t available) {
    const LibrarySignature* s = gLibraryIndex.match(bytes, available);
    return s ? s->symbolName.c_str() : nullptr;
}
