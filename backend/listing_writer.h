// Appends the disassembly of one procedure to the listing file X.a, between
// its "BeginProc" and "EndProc" lines (the shell cuts the file at those).
#pragma once
#include <cstdint>
#include <string>

#include "ir/icode.h"

struct Proc;

void writeProcListing(Proc* proc);

// Text builders of the listing, usable on their own.
std::string formatHex(uint32_t value);
std::string formatOperandText(const Operand& op, uint32_t flags, bool withKeyword);
std::string formatOperand(uint32_t flags, const Operand& op);
std::string formatSecondOperand(const Icode& r);
std::string laterOperands(const Icode& r);
std::string intComment(const Icode& r);

// The lines of one procedure's block, as they go into the file (used by
// writeProcListing and by tests that want the text without a file).
std::string procListingText(const Proc& proc);
