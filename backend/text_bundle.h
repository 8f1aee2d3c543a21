// The C writer's text of one procedure: a header part (comment, signature,
// declarations) that can still grow while the body part is produced, both
// written out together, header first.
#pragma once
#include <cstdint>
#include <cstdio>

struct LineTable {
    int32_t count;
    int32_t capacity;
    char** lines;  // each a NUL-terminated text from the run arena, as long as it needs
};

struct TextBundle {
    LineTable header;
    LineTable body;
};

void bundleInit(TextBundle& bundle);
// Formats with printf rules into a new line at the end of the table. A line
// may hold several line feeds, and has no length limit.
void bundleAppend(LineTable& table, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t bundleLineCount(const LineTable& table);
// Every header line, then "\n", then every body line.
void bundleWrite(FILE* file, const TextBundle& bundle);
void bundleFree(TextBundle& bundle);
