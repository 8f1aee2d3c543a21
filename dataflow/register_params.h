// Values passed in registers: code built for the fastcall convention (and
// the optimisers' own conventions for internal functions) hands a callee its
// first values in ecx and edx. Such a callee takes them as leading
// parameters, and every call passes what the caller put there.
#pragma once
#include <cstdint>

#include "frontend/registers.h"

struct Proc;

// The registers a procedure may take as parameters, in the order the C
// passes them; bit k of Proc::registerParams stands for kParamRegisters[k].
constexpr int32_t REGISTER_PARAM_COUNT = 2;
inline constexpr uint32_t kParamRegisters[REGISTER_PARAM_COUNT] = {R_ECX, R_EDX};

// The local that holds a register parameter's value in its procedure
// (the register's own variable), or -1 when the procedure does not take it.
int32_t registerParamLocal(const Proc* p, int32_t k);

// Whether the procedure uses the value the register has on entry: some
// statement reads it before any write on a path from the entry, for more
// than saving it, reserving stack with it, or keeping bytes a partial
// write leaves.
bool usesEntryValue(const Proc* p, uint32_t reg);

// Where a register's value at the call at record i comes from: the
// caller's own write on the way there (through blocks with one
// predecessor; a call's write is none), the caller's entry, or neither.
enum class RegisterSource { Set, Entry, Unknown };
RegisterSource registerAtCall(const Proc* p, int32_t i, uint32_t reg);

// Whole program, after the objects: a procedure takes ecx or edx as a
// parameter when its body uses the value the register has on entry (more
// than saving it or reserving stack with it) and a caller sets the register
// for the call. Every call of it then passes the register. Returns the
// parameters found.
int32_t findRegisterParams();
