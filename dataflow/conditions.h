// Jump conditions: every conditional jump becomes an "if" on the values
// the instruction that set its flags compared.
#pragma once

struct Proc;

void buildConditions(Proc* proc);
