// The compiler's 64-bit arithmetic helpers (the multiply, divide and
// remainder routines a 32-bit program calls for long long operands) are
// the C operators they stand for.
#pragma once
#include <cstdint>

struct Proc;

// Returns how many helper calls became expressions.
int32_t liftHelperCalls(Proc* proc);
