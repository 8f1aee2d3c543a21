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

// The register local an assignment or pop sets as a whole, or -1.
int32_t assignedLocal(const Icode& s);

// The expression slots a statement reads, its prelude's included.
void readSlots(Icode& s, std::vector<Expr**>& out);
// Every expression slot of the statement, each once: what it reads, the
// location an assignment or pop stores to, and the variable x++ steps.
void everySlot(Icode& s, std::vector<Expr**>& out);
