// The graph as a picture's model and as DOT: edge kinds, loop marks, and
// text that Graphviz reads back as it was.
#include <gtest/gtest.h>

#include "controlflow/graph_view.h"
#include "support/pe_builder.h"
#include "support/run_code.h"
#include "support/test_support.h"

namespace {
constexpr uint32_t BASE = 0x401000;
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
    PeSpec layout;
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
