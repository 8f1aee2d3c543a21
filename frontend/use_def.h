// Register use and definition sets, the parser's model of esp, ebp and the
// x87 stack, and the turning of frame operands into arguments and locals.
#pragma once
#include <cstdint>

#include "frontend/proc.h"

// Computes the sets and the stack effects of the instruction at index of
// proc (already stored); may rewrite its frame operands.
void computeUseDef(Proc* proc, int32_t index);

// Enters or widens the formal parameter at offset (bytes above the entry esp).
void addFormal(Proc* proc, int32_t offset, int32_t size);

void setSegmentValue(ParseState& state, uint8_t segmentRegister, uint32_t value);
