// Types of the program's own variables from where their values come from
// and where they go. A local every assignment of which gives it a pointer
// of one declared type (a handle a system call returns, the address of a
// buffer, a string) is declared with that type; a parameter every caller
// passes such a pointer to likewise, and a procedure every return of which
// gives one. A variable stepped, written through
// increments or given anything else stays an integer: C would scale a
// pointer's steps by what it points to.
#pragma once
#include <cstdint>

// Whole program, repeated until nothing changes (a pointer passed on gives
// the next callee its type). Returns how many variables it typed.
int32_t recoverTypes();
