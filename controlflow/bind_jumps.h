#pragma once
#include <cstdint>
struct Proc;
// Turns every jump's target address into the index of the target
// instruction and marks the targets; a jump that lands on no instruction of
// the procedure keeps its address and gets NoLabel.
// Returns the number of targets bound.
int32_t bindJumpTargets(Proc* proc);
bool isJumpOpcode(int opcode);
