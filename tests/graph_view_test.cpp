// The graph as a picture's model and as DOT: edge kinds, loop marks, and
// text that Graphviz reads back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "controlflow/graph_view.h"
#include "driver/driver.h"
#include "support/pe_builder.h"
#include "support/run_code.h"
#include "support/test_support.h"

namespace {
constexpr uint32_t BASE = 0x401000;

using Addresses = std::multiset<uint32_t>;

// Procedure name -> the addresses of its listing lines ("012 40103F ...");
// made-up instructions print no address.
std::map<std::string, Addresses> listingAddresses(const std::string& listing) {
    std::map<std::string, Addresses> procs;
    std::istringstream in(listing);
    std::string line;
    Addresses* current = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("\t\tBeginProc ", 0) == 0) {
            current = &procs[line.substr(12, line.find(' ', 12) - 12)];
        } else if (line.rfind("\t\tEndProc ", 0) == 0) {
            current = nullptr;
        } else if (current) {
            unsigned index = 0, address = 0;
            char space = 0;
            if (std::sscanf(line.c_str(), "%u %x%c", &index, &address, &space) == 3 && space == ' ')
                current->insert(address);
        }
    }
    return procs;
}

// Every procedure's graph holds each instruction of its listing once, and
// nothing else. Returns the procedures compared.
int compareGraphsWithListing(const fs::path& exe) {
    std::ifstream file(exe, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    RunOutputs outputs;
    std::string reason;
    RunStatus status = RunStatus::Ok;
    captureStreams([&] { status = runDecompileBytes(bytes.data(), bytes.size(), "x.exe", &outputs, &reason); });
    EXPECT_EQ(status, RunStatus::Ok) << exe << ": " << reason;
    const std::map<std::string, Addresses> listed = listingAddresses(outputs.listing);
    int compared = 0;
    for (const ProcGraph& g : runGraphs()) {
        auto at = listed.find(g.name);
        if (at == listed.end()) {
            ADD_FAILURE() << exe << ": " << g.name << " has a graph but no listing";
            continue;
        }
        Addresses inGraph;
        for (const GraphBlock& b : g.blocks) {
            inGraph.insert(b.addresses.begin(), b.addresses.end());
            EXPECT_EQ(b.addresses.size(), b.lines.size()) << exe << ": " << g.name;
        }
        if (inGraph != at->second) {
            std::string diff;
            for (uint32_t a : at->second)
                if (inGraph.count(a) != at->second.count(a)) diff += " " + std::to_string(a);
            ADD_FAILURE() << exe << ": " << g.name << ": " << inGraph.size() << " instructions in the graph, "
                          << at->second.size() << " listed; counts differ at" << diff;
        }
        ++compared;
    }
    return compared;
}
}  // namespace

// while (++eax < 10) ecx++: the header's exit is the taken edge, the body
// goes back to the header, and the return block is where the loop leaves to.
TEST(GraphView, ALoopWithItsExitBackEdgeAndFollow) {
    std::vector<uint8_t> loop = {
        0x33, 0xC0,        // 0: xor eax, eax
        0x40,              // 2: inc eax
        0x83, 0xF8, 0x0A,  // 3: cmp eax, 0Ah
        0x7D, 0x03,        // 6: jge 0Bh
        0x41,              // 8: inc ecx
        0xEB, 0xF7,        // 9: jmp 2
        0xC3,              // B: ret
    };
    CodeRun r = runOnCode(loop);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    ProcGraph g = procGraph(r.procs.at(0));
    ASSERT_FALSE(g.blocks.empty());
    auto blockAt = [&](uint32_t address) -> const GraphBlock* {
        for (const GraphBlock& b : g.blocks)
            for (uint32_t a : b.addresses)
                if (a == address) return &b;
        return nullptr;
    };
    const GraphBlock* header = blockAt(BASE + 2);
    const GraphBlock* body = blockAt(BASE + 8);
    const GraphBlock* exit = blockAt(BASE + 0xB);
    ASSERT_TRUE(header && body && exit);
    for (size_t k = 0; k < g.blocks.size(); ++k) EXPECT_EQ(g.blocks[k].id, static_cast<int32_t>(k));
    EXPECT_STREQ(header->loopKind, "while");
    EXPECT_TRUE(exit->loopFollow);
    EXPECT_FALSE(header->loopFollow);
    EXPECT_EQ(header->first, BASE + 2);
    EXPECT_EQ(header->last, BASE + 6);
    EXPECT_NE(header->lines.front().find("00401002  "), std::string::npos) << header->lines.front();

    int found = 0;
    for (const GraphEdge& e : g.edges) {
        if (e.from == header->id && e.to == exit->id) {
            EXPECT_EQ(e.kind, EdgeKind::Taken);
            EXPECT_EQ(edgeLabel(e), "taken");
            ++found;
        } else if (e.from == header->id && e.to == body->id) {
            EXPECT_EQ(e.kind, EdgeKind::FallThrough);
            EXPECT_FALSE(e.loopBack);
            ++found;
        } else if (e.from == body->id && e.to == header->id) {
            EXPECT_TRUE(e.loopBack);
            EXPECT_EQ(edgeLabel(e), "loop back");
            ++found;
        }
    }
    EXPECT_EQ(found, 3);

    const std::string dot = dotText(g);
    EXPECT_EQ(dot.rfind("digraph \"" + g.name + "\" {\n", 0), 0u) << dot;
    EXPECT_NE(dot.find("loop header (while)"), std::string::npos) << dot;
    EXPECT_NE(dot.find("loop follow"), std::string::npos) << dot;
    EXPECT_NE(dot.find("label=\"fall-through\", color=\"red\""), std::string::npos) << dot;
    EXPECT_EQ(dot.substr(dot.size() - 2), "}\n");
}

TEST(GraphView, LabelTextIsEscapedForDot) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"mov eax, 1", "mov eax, 1"},
        {"s = \"a\\b\";\n", "s = \\\"a\\\\b\\\";\\l"},  // quotes, backslashes, line end left-aligned
        {"{x} <y> |z|", "{x} <y> |z|"},                   // plain labels: no record syntax
        {"a\tb\x01" "c", "a    bc"},                       // tab widened, control characters dropped
        {"caf\xC3\xA9", "caf\xC3\xA9"},                    // UTF-8 kept
        {"\xFF\xC3(", "?" "?("},                              // stray bytes are not UTF-8
        {"ends in \\", "ends in \\\\"},                    // a last backslash cannot eat the quote
    };
    for (const Case& c : cases) EXPECT_EQ(dotEscape(c.in), c.out) << c.in;
}

TEST(GraphView, CrvWritesDotWithInstructionsOrStatements) {
    ScratchDir dir;
    std::vector<uint8_t> code = {0x33, 0xC0, 0x85, 0xC9, 0x74, 0x01, 0x40, 0xC3};  // xor; test ecx,ecx; je +1; inc eax; ret
    PeLayout layout;
    layout.sections[0].data = code;
    writeFile(dir / "t.exe", buildPe(layout).bytes);
    CommandResult low = runCrv({"--dump=dot", "t.exe"}, dir.path());
    EXPECT_EQ(low.exitCode, 0) << low.err;
    EXPECT_EQ(low.out.rfind("digraph \"", 0), 0u) << low.out;
    EXPECT_NE(low.out.find("00401004  JE "), std::string::npos) << low.out;
    EXPECT_NE(low.out.find("label=\"taken\""), std::string::npos) << low.out;
    CommandResult high = runCrv({"--dump=dot-hl", "t.exe"}, dir.path());
    EXPECT_EQ(high.exitCode, 0) << high.err;
    EXPECT_NE(high.out.find("00401006  "), std::string::npos) << high.out;
    EXPECT_EQ(high.out.find("00401004  JE "), std::string::npos) << high.out;
    EXPECT_FALSE(fs::exists(dir / "t.a"));
    EXPECT_FALSE(fs::exists(dir / "t.c"));
}

// A conditional jump to a lone JMP, and a JMP over it: the analysis
// short-circuits the first and drops the lone jump, but the graph shows
// every jump in its block and the edges as the listing has them.
TEST(GraphView, JumpsTheAnalysisDropsStayInTheirBlocks) {
    std::vector<uint8_t> code = {
        0x85, 0xC9,  // 0: test ecx, ecx
        0x74, 0x03,  // 2: je 7
        0x40,        // 4: inc eax
        0xEB, 0x02,  // 5: jmp 9
        0xEB, 0x00,  // 7: jmp 9 (a lone jump)
        0xC3,        // 9: ret
    };
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    ProcGraph g = procGraph(r.procs.at(0));
    auto blockAt = [&](uint32_t address) -> const GraphBlock* {
        for (const GraphBlock& b : g.blocks)
            if (std::find(b.addresses.begin(), b.addresses.end(), address) != b.addresses.end()) return &b;
        return nullptr;
    };
    Addresses shown;
    for (const GraphBlock& b : g.blocks) shown.insert(b.addresses.begin(), b.addresses.end());
    EXPECT_EQ(shown, (Addresses{BASE, BASE + 2, BASE + 4, BASE + 5, BASE + 7, BASE + 9}));
    EXPECT_EQ(shown, listingAddresses(r.listing).at(g.name));
    const GraphBlock* test = blockAt(BASE + 2);
    const GraphBlock* lone = blockAt(BASE + 7);
    const GraphBlock* ret = blockAt(BASE + 9);
    ASSERT_TRUE(test && lone && ret);
    EXPECT_EQ(lone->addresses.size(), 1u);
    EXPECT_EQ(blockAt(BASE + 5), blockAt(BASE + 4));
    auto edge = [&](const GraphBlock* from, const GraphBlock* to) -> const GraphEdge* {
        for (const GraphEdge& e : g.edges)
            if (e.from == from->id && e.to == to->id) return &e;
        return nullptr;
    };
    ASSERT_TRUE(edge(test, lone));
    EXPECT_EQ(edge(test, lone)->kind, EdgeKind::Taken);
    EXPECT_FALSE(edge(test, ret));  // not past the lone jump
    EXPECT_TRUE(edge(lone, ret));
    EXPECT_TRUE(edge(blockAt(BASE + 5), ret));
    EXPECT_EQ(g.edges.size(), 4u);
    for (size_t k = 0; k < g.blocks.size(); ++k) EXPECT_EQ(g.blocks[k].id, static_cast<int32_t>(k));
}

TEST(GraphView, EverySampleAndCorpusGraphHoldsExactlyTheListedInstructions) {
    std::vector<fs::path> files;
    fs::path samples = fs::path(CRV_BINARY_DIR) / "samples";
    if (fs::exists(samples))
        for (const auto& entry : fs::directory_iterator(samples))
            if (entry.path().extension() == ".exe") files.push_back(entry.path());
    for (const std::string& name : corpusFiles()) files.push_back(corpusDir() / name);
    if (files.empty()) GTEST_SKIP() << "neither the samples nor the corpus are present";
    int compared = 0;
    for (const fs::path& exe : files) compared += compareGraphsWithListing(exe);
    EXPECT_GT(compared, static_cast<int>(files.size()));
}
