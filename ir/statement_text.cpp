#include "ir/statement_text.h"

// Placeholders until the expression printer exists: no statement has a text
// yet, which the writers treat as a statement not to print.
const char* renderStatement(int32_t, int32_t, void*, void*, Proc*, int32_t*, int32_t) { return ""; }
const char* renderCondition(int32_t, int32_t, void*, void*, Proc*, int32_t*) { return ""; }
const char* renderNegatedCondition(int32_t, int32_t, void*, void*, Proc*, int32_t*) { return ""; }
