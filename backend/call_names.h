// Names variables and procedures take from what the program does with
// them: a value handed to a declared parameter is called like the
// parameter, a value a known function returns like what it returns, a
// procedure handed over as a callback like its role. The naming pass
// (backend/naming.cpp) decides with these; nothing here changes a record.
#pragma once
#include <string>

struct Proc;

// The name a variable gets from a parameter it is passed for ("lpBuffer"
// gives "lpBuffer"; "_Str" gives "str"); byAddress: the variable's address
// is passed, so a pointer's prefix goes ("lpMsg" gives "msg"). Empty where
// the parameter's name says nothing or does not make a free name.
std::string nameFromParameter(const char* parameter, bool byAddress);

// The name a variable gets from holding what a call of callee returned
// ("hFile" from CreateFileA, "fp" from fopen, "len" from strlen, "hWnd"
// from whatever returns an HWND), or empty.
std::string nameFromResult(const Proc* callee);

// The role a procedure handed over as a callback of the given type plays
// ("WndProc" for WNDPROC, "ThreadProc" for LPTHREAD_START_ROUTINE), or
// null for a type without a well-known role.
const char* callbackRole(const char* callbackType);

// Whether name may name a variable of the C file: an identifier that is no
// C keyword, no function, type or macro crv.h declares, and no name the
// writer generates itself (loc1, arg0, proc_3, gVal_0x...).
bool isFreeName(const std::string& name);
