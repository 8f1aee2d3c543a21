// A procedure's control-flow graph as a picture's model: blocks with their
// address ranges and text lines, edges with what they mean (taken,
// fall-through, case n, loop back), loop headers and follows marked; and its
// Graphviz DOT text. Plain data, so the shell can keep it after the run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Proc;

enum class EdgeKind : uint8_t {
    Jump,         // the only way out of the block
    Taken,        // a conditional jump taken
    FallThrough,  // a conditional jump not taken
    Case,         // an entry of a jump table
};

struct GraphEdge {
    int32_t from;
    int32_t to;
    EdgeKind kind;
    int32_t caseIndex;  // the table entry, for Case
    bool loopBack;      // goes back to the header of a loop around it
};

struct GraphBlock {
    int32_t id;       // depth-first number (reverse postorder), as the dumps print it
    uint32_t first;   // address of the first and of the last decoded instruction
    uint32_t last;
    std::vector<uint32_t> addresses;  // every decoded instruction of the block, in order
    std::vector<std::string> lines;   // what the node shows, one line each
    const char* loopKind;             // "while", "repeat", "endless", ... for a loop header; else null
    bool loopFollow;                  // where a loop leaves to
};

struct ProcGraph {
    std::string name;
    uint32_t entry = 0;
    std::vector<GraphBlock> blocks;  // by id: blocks[k].id == k
    std::vector<GraphEdge> edges;
};

// The procedure's control flow as decoded: blocks of the instructions the
// listing shows, each of them in exactly one block, with the jumps as the
// listing has them; the loops the analysis found are marked on the blocks
// their headers and follows begin. Each block's lines are its instructions
// ("00401000  MOV eax, 1"). Empty when the procedure has no records.
ProcGraph procGraph(const Proc* proc);
// The graph as the analysis left it (jumps it merged across dropped, jump
// chains short-circuited, compound conditions joined): block k is the
// procedure's dfsList[k]; no lines. Empty when the graph is not built.
ProcGraph analysedGraph(const Proc* proc);

// The graphs of every procedure the last run analysed (the library's and
// those without instructions left out), procedures in the run's order.
// Valid while the run's arena is.
std::vector<ProcGraph> runGraphs();

// The label text of an edge: "taken", "fall-through", "case 3", "loop back"
// joined by ", "; empty for a plain jump.
std::string edgeLabel(const GraphEdge& e);

// One "digraph NAME { ... }" with a node per block and an edge per out-edge.
std::string dotText(const ProcGraph& graph);
// A string as a DOT quoted string's contents ("\l" ends each line when
// lineEnds; quotes and backslashes escaped; other control characters dropped).
std::string dotEscape(const std::string& text);
