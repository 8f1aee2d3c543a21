// The analysis state of a procedure as text: its blocks and statements.
#pragma once
#include <string>

struct Proc;

// Blocks (when the graph is built) and, with statements, every record in
// block order: its statement, a low-level record waiting for data flow in
// brackets, a dropped one with the reason.
std::string procDumpText(Proc* proc, bool statements);
// The graph as Graphviz DOT (one digraph named after the procedure): each
// block shows its instructions, or with statements its records as above.
std::string procDotText(Proc* proc, bool statements);
