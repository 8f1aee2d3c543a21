// Globals read or written narrower than they are declared: the byte or
// word an instruction moves, not the whole variable.
#pragma once
#include <cstdint>

// Whole program. Returns how many accesses were narrowed.
int32_t narrowGlobalAccesses();
