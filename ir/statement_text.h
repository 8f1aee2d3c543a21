// C text of one high-level statement, as the C writer prints it. Rendering
// never changes the statement: printing it twice gives the same text.
#pragma once
#include <cstdint>
#include <string>

#include "ir/expr.h"
#include "ir/icode.h"

struct Proc;

// The statement's line(s) with their final line feed; empty for statements
// that are not printed (push, pop, conditional jumps, runtime checks).
std::string renderStatement(const Icode& icode, const PrintContext& ctx);
// "if (" + condition + ") {\n".
std::string renderCondition(const Icode& icode, const PrintContext& ctx);
// The same with the condition negated.
std::string renderNegatedCondition(const Icode& icode, const PrintContext& ctx);
// callee name, " (", the arguments separated by ", ", ")".
std::string renderCallText(const Proc* callee, const CallArgs* args, const PrintContext& ctx);

// Calls of the runtime's own checks, which have no place in the C.
bool isRuntimeCheckName(const char* name);

// A name as C can write it: itself when it is an identifier, otherwise its
// characters that cannot be made underscores, with a prefix.
std::string cIdentifier(const char* name);
