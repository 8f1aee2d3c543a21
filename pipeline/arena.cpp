/*
 * Hands out memory by advancing gArena.used through a single block, which the first allocation
 * creates if nobody has. Rewinding only resets the counter, so later allocations can see bytes of
 * an earlier run unless they ask for zeroed memory. Freeing drops the block, and the next
 * allocation makes a new one.
 */
#include "pipeline/arena.h"

#include <cstdlib>
#include <cstring>

#include "pipeline/diagnostics.h"

RunArena gArena;

bool arenaCreate() {
    if (gArena.base) return true;
    // calloc leaves the pages untouched until used, so a short run costs
    // little of the 200 MB.
    gArena.base = static_cast<uint8_t*>(std::calloc(ARENA_SIZE, 1));
    gArena.used = 0;
    return gArena.base != nullptr;
}

void arenaClear() {
    if (gArena.base && gArena.used > 0) std::memset(gArena.base, 0, static_cast<size_t>(gArena.used));
    gArena.used = 0;
}

void arenaFree() {
    std::free(gArena.base);
    gArena.base = nullptr;
    gArena.used = 0;
}

void arenaRewind() { gArena.used = 0; }

void* arenaAlloc(uint32_t n) {
    if (!gArena.base && !arenaCreate()) {
        stopRun(RunStatus::ArenaExhausted, "cannot create the run arena");
    }
    // Added in 64 bits so that a huge n cannot wrap: 200000000 + 4294967295 stays above the limit
    // and is refused.
    uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(gArena.used)) + n;
    if (end >= ARENA_SIZE) {
        progressText("Allocate memory fail!!!!!!!!!!!!!!         Must Check!!!\n");
        stopRun(RunStatus::ArenaExhausted, "the run needs more than 200 MB of working memory");
    }
    void* result = gArena.base + gArena.used;
    gArena.used = static_cast<int32_t>(end);
    return result;
}

void arenaRelease(void*) {
    if (gArena.releaseSuspended) return;
    // Memory of a run is reclaimed only as a whole, by the next rewind.
}

void* arenaAllocAligned(uint32_t n, uint32_t align) {
    uint32_t mis = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(gArena.base + gArena.used) % align);
    // At an address ending in 6 with align 8, mis is 6 and 2 bytes are skipped.
    if (gArena.base && mis) arenaAlloc(align - mis);
    return arenaAlloc(n);
}

void* arenaAllocZeroed(uint32_t n, uint32_t align) {
    void* p = arenaAllocAligned(n, align);
    // Needed even though the block came from calloc, since a rewind leaves old contents behind.
    std::memset(p, 0, n);
    return p;
}

const char* arenaString(const char* text, size_t length) {
    char* copy = static_cast<char*>(arenaAlloc(static_cast<uint32_t>(length + 1)));
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}
