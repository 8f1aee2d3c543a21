// The control-flow graph of a procedure: basic blocks over its instruction
// records, their edges, and a depth-first numbering. Blocks are arena
// records; block numbers stored by later passes are reverse-postorder
// positions (dfsLast), "none" being BB_NONE.
#pragma once
#include <cstdint>
#include <string>

#include "frontend/registers.h"

struct Proc;

constexpr int32_t BB_NONE = 0x7FFFFFFF;

enum NodeType : uint8_t {
    NODE_BRANCH = 0,     // unconditional JMP with a known target: 1 edge
    NODE_IF = 1,         // conditional jump: fall-through, then target
    NODE_CASE = 2,       // JMP through a jump table: one edge per entry
    NODE_FALL = 3,       // falls into a jump target: 1 edge
    NODE_RETURN = 4,
    NODE_CALL = 5,       // 1 edge, or none when the callee never returns
    NODE_LOOP = 6,       // LOOP/LOOPE/LOOPNE: fall-through, then target
    NODE_REPEAT = 7,
    NODE_INTERVAL = 8,
    NODE_CYCLE_HEAD = 9,
    NODE_CASE_HEAD = 10,
    NODE_TERMINATE = 11,  // ends the program
    NODE_NOWHERE = 12,    // indirect JMP without a table, or code that runs off the end
};

enum LoopType : uint8_t { LOOP_NONE = 0, LOOP_WHILE, LOOP_REPEAT, LOOP_ENDLESS, LOOP_FOR };

// Node type names, then loop type names at 13 + loop type.
extern const char* const nodeTypeNames[18];

constexpr uint32_t BB_DEAD = 0x1;             // removed from the analysis
constexpr uint32_t BB_LATCH = 0x2;            // latches a loop
constexpr uint32_t BB_JUMP_BYPASSED = 0x4;    // a lone JMP that jump chasing short-circuited

struct BB {
    int32_t start;   // first instruction
    int32_t length;  // instructions, including dropped ones inside the range
    uint32_t flags;
    int32_t numInEdges;
    BB** inEdges;
    BB** outEdges;
    int32_t numOutEdges;
    int32_t traversed;
    RegSet liveUse, def, liveIn, liveOut;
    int32_t dfsFirst;
    int32_t dfsLast;
    // Set by the structuring: block numbers (dfsLast), BB_NONE when none.
    int32_t immedDom;
    int32_t ifFollow;
    int32_t latchNode;
    int32_t loopHead;
    int32_t loopFollow;
    int32_t parentLoop;  // for a loop header: the header of the loop around it
    LoopType loopType;
    BB* next;
    NodeType nodeType;

    int32_t end() const { return start + length - 1; }
    bool isDead() const { return flags & BB_DEAD; }
};

bool isJump(int32_t opcode);
bool isConditionalJumpOpcode(int32_t opcode);

// Cuts the records into blocks and links them; returns the first block.
BB* createCFG(Proc* proc);
// A block over records first..last (-1, -1: no instructions), appended to *list.
BB* newBB(BB** list, int32_t first, int32_t last, NodeType nodeType, int32_t numOutEdges, Proc* proc);
// Short-circuits jumps to lone jumps, merges fall-through chains, removes
// what nothing reaches, fills in-edges and numbers the blocks depth first.
void compressCFG(Proc* proc);
// Depth-first numbering from the first block: dfsFirst (preorder), dfsLast
// (reverse postorder), dfsList, numBBs, and the in-edges.
void dfsNumber(Proc* proc);

// Whether every record of block b but its last (its jump) was dropped.
bool holdsOnlyItsJump(const Proc* proc, const BB* b);

// Both steps, as the pass list runs them.
int32_t buildGraph(Proc* proc);

// One line per block of the depth-first list, for the dump and the tests.
std::string graphText(const Proc* proc);
