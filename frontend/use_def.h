// Register use and definition sets, the parser's model of esp, ebp and the
// x87 stack, and the turning of frame operands into arguments and locals.
#pragma once
#include <cstdint>

#include "frontend/proc.h"

// Stack offsets move as esp does: modulo 2^32. A hostile file's arithmetic
// on esp wraps instead of overflowing a signed int.
inline int32_t wrapped(int32_t at, int64_t by) {
    return static_cast<int32_t>(static_cast<uint32_t>(at) + static_cast<uint32_t>(by));
}
inline void wrapAdd(int32_t& at, int64_t by) { at = wrapped(at, by); }

// Computes the sets and the stack effects of the instruction at index of
// proc (already stored); may rewrite its frame operands.
void computeUseDef(Proc* proc, int32_t index);

// Enters or widens the formal parameter at offset (bytes above the entry esp).
// type: the parameter's when the access says (a double an x87 load reads); TYPE_UNKNOWN for one by its size.
void addFormal(Proc* proc, int32_t offset, int32_t size, int32_t type = 0);

void setSegmentValue(ParseState& state, uint8_t segmentRegister, uint32_t value);
