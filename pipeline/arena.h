// The run arena: one large block from which a run takes all its working
// memory by bumping a counter. Nothing is given back individually; the next
// run rewinds the whole block at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

constexpr uint32_t ARENA_SIZE = 209715200;  // 0xC800000

struct RunArena {
    uint8_t* base = nullptr;   // null while no arena exists
    int32_t used = 0;          // bytes handed out since the last rewind
    bool releaseSuspended = true;
};

extern RunArena gArena;

// Lifetime, as the shell drives it: create on the first open, clear on each
// later open, free with the document. A run only rewinds.
bool arenaCreate();
void arenaClear();
void arenaFree();
void arenaRewind();

// n fresh bytes, exactly where the previous allocation ended (no header, no
// alignment, no clearing). An allocation that would reach the end of the
// block prints the exhaustion message and stops the run: it never returns an
// address outside the block.
void* arenaAlloc(uint32_t n);
void arenaRelease(void* p);

// Typed records need their natural alignment; these pad before the record.
void* arenaAllocAligned(uint32_t n, uint32_t align);
void* arenaAllocZeroed(uint32_t n, uint32_t align = 8);
// A copy of the text in the arena, NUL-terminated.
const char* arenaString(const char* text, size_t length);

template <typename T>
T* arenaNew(uint32_t count = 1) {
    if (count > ARENA_SIZE / (sizeof(T) ? sizeof(T) : 1)) count = ARENA_SIZE;  // forces exhaustion
    void* p = arenaAllocAligned(static_cast<uint32_t>(sizeof(T) * count), alignof(T));
    T* first = static_cast<T*>(p);
    for (uint32_t i = 0; i < count; ++i) new (first + i) T();
    return first;
}
