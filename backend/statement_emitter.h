// The body of a procedure as structured C: loops as while, do-while or
// for (;;), two-way blocks as if/else, break and continue where they fit,
// and a labelled goto wherever the structure cannot say where control goes.
// No edge of the graph is dropped.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ir/expr.h"

struct Proc;

struct EmittedBody {
    std::vector<std::string> lines;  // each with its indentation and line feed
    // Per line: the addresses of the instructions it was made of (empty for
    // lines of structure alone: braces, else, labels).
    std::vector<std::vector<uint32_t>> lineAddresses;
    int gotos = 0;
    int labels = 0;
};

EmittedBody writeCode(Proc* proc, const PrintContext& ctx);

// What X.c calls where a condition could not be recovered (declared by crv.h).
constexpr const char* UNKNOWN_CONDITION = "crv_condition()";
