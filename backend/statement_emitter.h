// The body of a procedure as C text: its code tree (controlflow/code_tree.h),
// laid out and tidied by the passes, printed as it is. Printing decides
// nothing: printing twice gives the same text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ir/expr.h"

struct Proc;

// What a line of C does to the path through it, as far as what follows
// cares: after a jump a case needs no break, and a continue that ends a
// loop's body is not kept.
enum class LineEnd : uint8_t { FallsThrough, Jumps, Continues };

// One line of C, with the addresses of the instructions it was made of
// (none for lines of structure alone: braces, else, labels), taken along
// when it is written.
struct CLine {
    std::string text;  // with its indentation and line feed
    std::vector<uint32_t> addresses;
    LineEnd end = LineEnd::FallsThrough;
};

struct EmittedBody {
    std::vector<CLine> lines;
    int gotos = 0;
    int labels = 0;
};

EmittedBody writeCode(Proc* proc, const PrintContext& ctx);

// What X.c calls where a condition could not be recovered (declared by crv.h).
constexpr const char* UNKNOWN_CONDITION = "crv_condition()";
