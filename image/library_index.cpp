/*
 * Recognises runtime library functions by their bytes. build turns signatures into runs to compare
 * and prefix buckets, which match probes to find the lowest-numbered hit. The free functions share
 * gLibraryIndex: loadLibraryIndex must fill it before matchLibraryFunction can find a name.
 */
#include "image/library_index.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "image/archive.h"
#include "image/pe_image.h"

LibraryIndex gLibraryIndex;

namespace {

// Above every signature number, so it serves match as the starting limit.
constexpr uint32_t NONE = UINT32_MAX;

// Byte i lands in bits 8*i: 55 8B EC gives 0xEC8B55. length must not exceed 8. Trailing zero bytes
// leave the key unchanged, hence a separate map per length.
uint64_t prefixKey(const uint8_t* bytes, uint32_t length) {
    uint64_t key = 0;
    for (uint32_t i = 0; i < length; ++i) key |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return key;
}

}  // namespace

void LibraryIndex::clear() { build({}); }

void LibraryIndex::build(std::vector<LibrarySignature> signatures) {
    sigs_ = std::move(signatures);
    compiled_.clear();
    runs_.clear();
    for (auto& set : buckets_) set.clear();
    for (uint32_t i = 0; i < sigs_.size(); ++i) {
        const LibrarySignature& s = sigs_[i];
        std::unordered_set<uint32_t> holes;
        for (const LibraryRelocation& r : s.relocations) holes.insert(r.relocOffset);
        // The comparison walks the bytes in order and jumps over four bytes
        // wherever a relocated field begins; a field that begins inside an
        // earlier one is thus never a hole of its own. The runs are the
        // bytes that walk compares.
        Compiled c{static_cast<uint32_t>(runs_.size()), 0};
        // With codeLength 10 and a hole at 1, the runs are {0,1} and {5,5}, and the prefix below
        // is 1.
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

        // Most runtime functions open with one of a few prologues, so one
        // or two bytes would leave huge buckets; eight tell them apart.
        uint32_t prefix = c.runCount > 0 && runs_[c.firstRun].start == 0 ? runs_[c.firstRun].length : 0;
        if (prefix > PREFIX_MAX) prefix = PREFIX_MAX;
        // i rises, so each bucket stays sorted; firstMatch relies on that to stop at its limit.
        buckets_[prefix][prefixKey(s.code.data(), prefix)].push_back(i);
    }
}

bool LibraryIndex::matches(uint32_t sig, const uint8_t* bytes, uint32_t available) const {
    const LibrarySignature& s = sigs_[sig];
    // Checked first, since the runs reach up to codeLength and memcmp must stay within available.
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
    // The first signature in archive order among the candidate buckets.
    uint32_t best = NONE;
    // A signature in set L has at least L bytes, so sets beyond available cannot match.
    for (uint32_t length = 0; length <= PREFIX_MAX && length <= available; ++length) {
        const auto& set = buckets_[length];
        if (set.empty()) continue;
        auto it = set.find(prefixKey(bytes, length));
        if (it == set.end()) continue;
        const std::vector<uint32_t>& list = it->second;
        // Passing best as the limit lets a later set replace it only with a lower number; without
        // one, best comes back unchanged.
        best = firstMatch(list.data(), list.data() + list.size(), bytes, available, best);
    }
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
    // The bounds keep id - 6 within the four rows: id 7 takes row 1, VC2003Lib.
    if (id < 6 || id > 9) return {};
    return paths[id - 6][releaseBuild ? 1 : 0];
}

bool loadLibraryIndex(const std::string& path) {
    // Cleared before loading, so a failed load leaves no names from the previous library.
    gLibraryIndex.clear();
    auto archive = loadArchive(path);
    if (!archive) return false;
    std::vector<LibrarySignature> sigs;
    // Each signature copies its code and names, so sigs outlives the archive.
    for (const ArchiveMember& m : archive->members) extractSignatures(m, sigs);
    gLibraryIndex.build(std::move(sigs));
    return true;
}

// The name belongs to gLibraryIndex and is valid only until the next rebuild or clear.
const char* matchLibraryFunction(const uint8_t* bytes, uint32_t available) {
    const LibrarySignature* s = gLibraryIndex.match(bytes, available);
    return s ? s->symbolName.c_str() : nullptr;
}
