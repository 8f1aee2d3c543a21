// C's conversions made explicit before printing: where a value crosses
// between an integer and a pointer, between two pointer types or from a
// procedure to a function pointer, C wants a cast that the machine never
// needed. The places: a call's argument and the parameter the callee
// declares, an assignment and the variable it sets, a return and the
// procedure's return type.
#pragma once
#include <cstdint>

struct Proc;

// Wraps every such value of the procedure's statements in the cast it
// needs. Returns how many casts it added.
int32_t insertCasts(Proc* proc);
