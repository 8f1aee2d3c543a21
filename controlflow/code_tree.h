// A procedure's body as structured C, before it is printed: sequences, the
// statements of blocks, ifs, loops, switches and the jumps between them.
// The layout pass builds it from the structured graph, the tidying rules
// rewrite it into the forms a programmer writes, and the C writer only
// prints it. Nodes are arena records; block numbers are dfsLast positions.
#pragma once
#include <cstdint>

#include "ir/arena_array.h"

struct Expr;
struct Proc;

enum class CodeKind : uint8_t {
    Seq,       // kids, in order
    Block,     // the statements of block `block`, records first..last, `skip` left out
    If,        // if (test) body [else orElse]
    Loop,      // a loop of form `form` over body
    Switch,    // the switch plan `plan`; kids are its Cases
    Case,      // the labels of arms firstArm..lastArm (or default:), then body
    Goto,      // goto the label of block `block`
    Break,
    Continue,
    ExitJump,  // a conditional jump out of the procedure: if (test) { return; }
    Eval,      // the call `call` of a test whose branches both do nothing, as a statement
    Note,      // a comment line, `text`
};

enum class LoopForm : uint8_t {
    Endless,  // for (;;)
    While,    // while (test) body
    DoWhile,  // do body while (test)
    For,      // for (init; test; step) body
};

// The condition of a test block's jump, negated or not.
struct CodeTest {
    int32_t block;
    uint8_t negate;
};

struct CodeNode {
    CodeKind kind;
    LoopForm form;     // Loop
    uint8_t elseIf;    // If: orElse is one If, written "else if"
    uint8_t isDefault; // Case: the default label
    uint8_t anyOf;     // If: `test` and alsoTests are joined by || rather than &&
    CodeTest test;     // If, ExitJump, Eval, Loop (not Endless)
    ArenaArray<CodeTest> alsoTests;  // If: tests joined to `test` by && (|| when anyOf), in order (after the tidying only)
    int32_t block;     // Block, Goto: the block; Loop: its head
    int32_t first, last;  // Block: the records written
    int32_t skip;         // Block: one record left out (a switch's folded step), -1 none
    int32_t init, step;   // For: the records written in its head, -1 none
    int32_t plan;         // Switch: index into the procedure's switches
    int32_t firstArm, lastArm;  // Case
    const char* text;           // Note
    const Expr* call;           // Eval: the call of the test's condition
    CodeNode* body;             // If: then; Loop, Case: the body
    CodeNode* orElse;           // If: else, null when none
    ArenaArray<CodeNode*> kids;  // Seq, Switch
    ArenaArray<int32_t> labels;  // blocks whose labels are written before this node
};

CodeNode* newCodeNode(CodeKind kind);

// Whether control can leave the node at its end: false after a goto, break,
// continue, return or an if both of whose branches jump.
bool fallsThrough(const Proc* proc, const CodeNode* node);
// Whether record i of a Block node is written as a line of C.
bool writesRecord(const Proc* proc, const CodeNode* node, int32_t i);
// Whether a Block node writes no statement (its labels aside).
bool writesNothing(const Proc* proc, const CodeNode* node);
// How many gotos the tree under node writes: what the structuring could not
// say as loops, ifs, breaks and returns.
int32_t countGotos(const CodeNode* node);
// Whether the node writes nothing at all: an empty sequence or an unlabelled empty block.
bool isEmptyCode(const Proc* proc, const CodeNode* node);
