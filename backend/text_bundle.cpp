#include "backend/text_bundle.h"

#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "pipeline/arena.h"

namespace {
// The pointer array starts at 20 slots and doubles: every abandoned array
// stays spent in the arena, so growing by a fixed step would cost memory
// quadratic in the number of lines of a long procedure.
constexpr int32_t FIRST_CAPACITY = 20;
}  // namespace

void bundleInit(TextBundle& bundle) {
    bundle.header = LineTable{};
    bundle.body = LineTable{};
}

void bundleAppend(LineTable& table, const char* format, ...) {
    if (table.count == table.capacity) {
        int32_t grown = table.capacity ? table.capacity * 2 : FIRST_CAPACITY;
        auto** fresh = static_cast<char**>(arenaAllocZeroed(static_cast<uint32_t>(sizeof(char*) * grown), alignof(char*)));
        if (table.count) std::memcpy(fresh, table.lines, sizeof(char*) * static_cast<size_t>(table.count));
        arenaRelease(table.lines);
        table.lines = fresh;
        table.capacity = grown;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) n = 0;
    auto* line = static_cast<char*>(arenaAlloc(static_cast<uint32_t>(n) + 1));
    std::vsnprintf(line, static_cast<size_t>(n) + 1, format, again);
    va_end(again);
    table.lines[table.count++] = line;
}

int32_t bundleLineCount(const LineTable& table) { return table.count; }

void bundleWrite(FILE* file, const TextBundle& bundle) {
    for (int32_t i = 0; i < bundle.header.count; ++i) std::fputs(bundle.header.lines[i], file);
    std::fputs("\n", file);
    for (int32_t i = 0; i < bundle.body.count; ++i) std::fputs(bundle.body.lines[i], file);
}

void bundleFree(TextBundle& bundle) {
    for (LineTable* t : {&bundle.header, &bundle.body}) {
        if (t->capacity <= 0) continue;
        for (int32_t i = 0; i < t->count; ++i) arenaRelease(t->lines[i]);
        arenaRelease(t->lines);
        *t = LineTable{};
    }
}
