// The verifier: checks the invariants every pass must leave behind, so that
// a pass breaking one fails at that pass rather than later in the C.
#pragma once
#include <string>
#include <vector>

struct Proc;

// The broken invariants of a procedure, one line each ("at 00401234: ...");
// empty when it is sound. Checks the graph (blocks within the records,
// numbering, edges mirrored by in-edges, records knowing their block), each
// statement's fields against its kind, that every dropped record says why,
// that expressions are well formed, that every variable an expression
// names is declared in the procedure's tables, and that the planned
// switches name blocks of the graph and edges of their tests.
std::vector<std::string> verifyProc(const Proc& proc);
