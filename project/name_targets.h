// What a name of the C text stands for, so that the shell can rename or
// retype it: a parameter or local of the procedure shown, or a global. The
// text is the C writer's: a procedure's block starts with "// Proc: NAME",
// perhaps the user's comment lines, its declaration, "{", then one
// declaration a line for its locals; the globals are declared with their
// address in a trailing "// 0x..." comment.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/project_file.h"

// The parameters' names of the procedure whose C block procText is, in the
// order of its declaration; empty for "(void)" or a text without one.
std::vector<std::string> declaredParameters(std::string_view procText);
// The names of the locals the block declares.
std::vector<std::string> declaredLocals(std::string_view procText);
// The procedure name in the block's declaration line; empty when none.
std::string declaredName(std::string_view procText);

// The key under which the project keeps a local shown as name: the name
// crv gave it, whatever the user has named it since.
std::string localKey(const ProcEdit* edit, const std::string& name);

// The address of the global the C names name: the user's name from the
// project, crv's names by the address they hold (gVal_0x403000,
// str_403000), any other by the "// 0x..." of its declaration in cText.
std::optional<uint32_t> globalAddress(const std::string& name, const Project& project, std::string_view cText);
