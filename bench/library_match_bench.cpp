// Matching call targets against a runtime-library-sized signature index:
// the bucketed index against the plain scan of every signature in order.
// The library is synthetic (no compiler's runtime archive is at hand) but
// shaped like one: thousands of functions, most opening with one of a few
// prologues, call and address fields as relocation holes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "image/library_index.h"

namespace {

const std::vector<std::vector<uint8_t>> PROLOGUES = {
    {0x55, 0x8B, 0xEC},                    // push ebp; mov ebp, esp
    {0x8B, 0xFF, 0x55, 0x8B, 0xEC},        // the hot-patch form
    {0x6A, 0x0C, 0x68},                    // push size; push offset scope table (SEH)
    {0x8B, 0x44, 0x24, 0x04},              // mov eax, [esp+4]
    {0x53, 0x56, 0x57},                    // push ebx/esi/edi
};

struct Body {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> holes;
};

Body makeBody(std::mt19937& rng, bool withPrologue) {
    Body b;
    if (withPrologue || rng() % 10) {
        const auto& p = PROLOGUES[rng() % 10 < 5 ? 0 : rng() % PROLOGUES.size()];
        b.bytes = p;
    }
    size_t length = 16 + rng() % 300;
    while (b.bytes.size() < length) {
        if (rng() % 12 == 0) {
            b.bytes.push_back(0xE8);
            b.holes.push_back(static_cast<uint32_t>(b.bytes.size()));
            for (int k = 0; k < 4; ++k) b.bytes.push_back(static_cast<uint8_t>(rng()));
        } else {
            b.bytes.push_back(static_cast<uint8_t>(rng()));
        }
    }
    return b;
}

const LibrarySignature* scanInOrder(const std::vector<LibrarySignature>& sigs, const uint8_t* p, uint32_t available) {
    for (const LibrarySignature& s : sigs) {
        if (s.codeLength > available) continue;
        uint32_t a = 0;
        int64_t n = s.codeLength;
        bool same = true;
        while (n > 0 && same) {
            bool hole = false;
            for (const LibraryRelocation& r : s.relocations)
                if (r.relocOffset == a) hole = true;
            if (hole) {
                a += 4;
                n -= 4;
            } else {
                same = s.code[a] == p[a];
                ++a;
                --n;
            }
        }
        if (same) return &s;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t count = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 6000;
    std::mt19937 rng(1);
    std::vector<LibrarySignature> sigs;
    for (uint32_t i = 0; i < count; ++i) {
        Body b = makeBody(rng, true);
        LibrarySignature s;
        s.symbolName = "_f" + std::to_string(i);
        s.code = b.bytes;
        s.codeLength = static_cast<uint32_t>(b.bytes.size());
        for (uint32_t h : b.holes) s.relocations.push_back({0x14, h, "_callee"});
        sigs.push_back(std::move(s));
    }
    auto t0 = std::chrono::steady_clock::now();
    LibraryIndex index;
    index.build(sigs);
    auto t1 = std::chrono::steady_clock::now();

    // Call targets: half are library functions linked with other call
    // displacements, half are the program's own code with the same
    // prologues.
    const int probes = 4000;
    std::vector<std::vector<uint8_t>> code;
    for (int i = 0; i < probes; ++i) {
        std::vector<uint8_t> c;
        if (i % 2 == 0) {
            const LibrarySignature& s = sigs[rng() % sigs.size()];
            c = s.code;
            for (const auto& r : s.relocations)
                for (int k = 0; k < 4 && r.relocOffset + k < c.size(); ++k) c[r.relocOffset + k] = static_cast<uint8_t>(rng());
        } else {
            c = makeBody(rng, true).bytes;
        }
        c.resize(c.size() + 512, 0xCC);
        code.push_back(std::move(c));
    }
    auto time = [&](auto matcher, int& found) {
        auto start = std::chrono::steady_clock::now();
        found = 0;
        for (const auto& c : code) found += matcher(c.data(), static_cast<uint32_t>(c.size())) != nullptr;
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / probes;
    };
    int foundIndex = 0, foundScan = 0;
    double indexed = time([&](const uint8_t* p, uint32_t n) { return index.match(p, n); }, foundIndex);
    double scanned = time([&](const uint8_t* p, uint32_t n) { return scanInOrder(sigs, p, n); }, foundScan);
    std::printf("signatures %u, index built in %.1f ms\n", count,
                std::chrono::duration<double, std::milli>(t1 - t0).count());
    std::printf("indexed match: %8.2f us per call target (%d matched)\n", indexed, foundIndex);
    std::printf("scan in order: %8.2f us per call target (%d matched)\n", scanned, foundScan);
    return foundIndex == foundScan ? 0 : 1;
}
