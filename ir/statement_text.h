// C text of one high-level statement, as the C writer prints it.
//
// The texts are built from expression trees, which come with the expression
// printer; until then every function here returns an empty text. The
// signatures are the ones the writers will call.
#pragma once
#include <cstdint>

struct Proc;

// The text is valid until the next call of any of the three.
const char* renderStatement(int32_t hlKind, int32_t hlSpare, void* hlOp1, void* hlOp2, Proc* proc,
                            int32_t* locCounter, int32_t index);
// "if " + condition + " {\n".
const char* renderCondition(int32_t hlKind, int32_t hlSpare, void* hlOp1, void* hlOp2, Proc* proc,
                            int32_t* locCounter);
// Inverts the stored condition in place, then renders it as renderCondition.
const char* renderNegatedCondition(int32_t hlKind, int32_t hlSpare, void* hlOp1, void* hlOp2, Proc* proc,
                                   int32_t* locCounter);
