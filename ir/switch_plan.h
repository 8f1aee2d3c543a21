// A switch the analysis recovered, as the C writer prints it: the value it
// is on, its labels and where each leads, and which blocks it stands for.
// Arena arrays only, so the procedure that owns the plans stays a plain
// record. Block numbers are dfsLast positions; BB_NONE (-1) is none.
#pragma once
#include <cstdint>

#include "ir/arena_array.h"

struct Expr;

struct SwitchArm {
    ArenaArray<int32_t> values;  // the labels, in the order they are written
    int32_t target;              // the block they lead to
};

enum class SwitchForm : uint8_t {
    Chain,  // equality tests of one value: cmp x, 1; je A; cmp x, 2; je B; ...
    Table,  // a jump through a table indexed by the value
};

struct SwitchPlan {
    int32_t head;  // the block whose statements come before the switch
    SwitchForm form;
    Expr* selector;  // what the switch is on
    // In the order they are written; adjacent arms with one target are one
    // group of labels over one body.
    ArenaArray<SwitchArm> arms;
    int32_t defaultTarget;  // where no label leads (-1 for a table: its bound check stays an if)
    // A chain's test blocks, the head first: the switch is written in
    // their place. Empty for a table.
    ArenaArray<int32_t> tests;
    int32_t follow;  // where the cases meet again (the head's if-follow), -1 when nowhere
    // The record of the step just before the head's test (dec eax; je A)
    // whose change the labels already count: the printer leaves it out.
    // -1 when there is none.
    int32_t foldedStep;
};
