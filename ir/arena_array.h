// A growable array whose storage comes from the run arena. It is a plain
// record (no constructor, no destructor), so the records that embed it can be
// cleared with memset and copied byte for byte, as the decoder and the
// instruction container do. Old storage is abandoned when it grows; the
// arena's rewind reclaims it.
#pragma once
#include <cstdint>
#include <cstring>

#include "pipeline/arena.h"

template <typename T>
struct ArenaArray {
    T* items;
    int32_t count;
    int32_t capacity;

    T& operator[](int32_t i) { return items[i]; }
    const T& operator[](int32_t i) const { return items[i]; }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }

    void push(const T& value) {
        if (count == capacity) {
            int32_t grown = capacity ? capacity * 2 : 8;
            T* fresh = static_cast<T*>(arenaAllocAligned(static_cast<uint32_t>(sizeof(T) * grown), alignof(T)));
            if (count) std::memcpy(static_cast<void*>(fresh), items, sizeof(T) * count);
            items = fresh;
            capacity = grown;
        }
        items[count++] = value;
    }
    void clear() { count = 0; }
};
