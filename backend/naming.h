// Decisions the C writer used to make while printing, made before it
// starts: the printer then only reads.
#pragma once
#include <cstdint>

// Whole program: a constant that is the address of a procedure found late
// (a callback, a code address the program keeps) becomes that procedure,
// so it prints as the procedure's name. Returns how many were named.
int32_t nameCodeAddresses();

// Whole program: an own procedure handed to an imported function as a
// callback of a well-known type is named for its role, numbered as before
// (WndProc_3, DlgProc_4, ThreadProc_5). Returns how many were named.
int32_t nameCallbacks();

// Whole program: a global array is named for what it holds, text
// (str_403000) or a table (tbl_403000), in every procedure using it.
// Returns how many accesses were renamed.
int32_t nameGlobalTables();

struct Proc;

// Names the procedure's locals "loc1", "loc2", ... in the order the C text
// first uses them (names the front end gave, such as InDirectCall_N, stay),
// and gives formals named alike names of their own. A local or a numbered
// formal the calls name (passed for a declared parameter, assigned a known
// function's result) takes that name instead, made unique. Returns how many
// variables it named.
int32_t nameLocalVariables(Proc* proc);
