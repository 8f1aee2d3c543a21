// C text of one high-level statement, as the C writer prints it. Rendering
// never changes the statement: printing it twice gives the same text.
#pragma once
#include <cstdint>
#include <string>

#include "ir/expr.h"
#include "ir/icode.h"
#include "ir/statement.h"

struct Proc;

// The statement's line(s) with their final line feed; empty for statements
// that are not printed (push, pop, conditional jumps, runtime checks).
std::string renderStatement(const Stmt& stmt, const PrintContext& ctx);
// "if (" + condition + ") {\n" of a conditional jump.
std::string renderCondition(const Stmt& jump, const PrintContext& ctx);
// The same with the condition negated.
std::string renderNegatedCondition(const Stmt& jump, const PrintContext& ctx);
// callee name, " (", the arguments separated by ", ", ")".
std::string renderCallText(const CallSite* call, const PrintContext& ctx);

// Calls of the runtime's own checks, which have no place in the C.
bool isRuntimeCheckName(const char* name);

// A name as C can write it: itself when it is an identifier, otherwise its
// characters that cannot be made underscores, with a prefix.
std::string cIdentifier(const char* name);
