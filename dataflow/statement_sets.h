// What a statement reads and writes, from its expressions: the registers
// (as full-register sets), whether it writes memory, and the expression
// slots substitution may rewrite.
#pragma once
#include <cstdint>
#include <vector>

#include "ir/expr.h"
#include "ir/icode.h"
#include "ir/statement.h"

struct Proc;

// A valid statement: a valid high-level record, or a valid low-level one
// (comparison, test, jump) whose registers come from the decoder.
bool isLiveRecord(const Icode& s);

// Registers a call leaves changed whatever the callee: the scratch registers.
RegSet callClobbers();

RegSet statementReads(const Icode& s, const Proc* proc);
RegSet statementWrites(const Icode& s, const Proc* proc);
bool statementWritesMemory(const Icode& s);
bool statementReadsMemory(const Icode& s);
bool statementHasCall(const Icode& s);

// Whether a record's chain of statements (its preludes first) keeps a
// value read in it: every statement that reads the registers `mask`
// comes before any statement of the chain that writes them, the
// registers `valueReads` or, when `valueMemory`, memory. A value put in
// place of such a read would otherwise be seen after the change.
bool chainKeepsValue(const Icode& s, RegSet mask, RegSet valueReads, bool valueMemory, const Proc* proc);

// The register local an assignment or pop sets as a whole, or -1.
int32_t assignedLocal(const Icode& s);

// The expression slots a statement reads, its prelude's included.
void readSlots(Icode& s, std::vector<Expr**>& out);
// Every expression slot of the statement, each once: what it reads, the
// location an assignment or pop stores to, and the variable x++ steps.
void everySlot(Icode& s, std::vector<Expr**>& out);
