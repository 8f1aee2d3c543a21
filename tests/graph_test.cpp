// The control-flow graph of small procedures: blocks, edges, jump chasing,
// merging, and what the numbering leaves.
#include <gtest/gtest.h>

#include "controlflow/cfg.h"
#include "frontend/opcodes.h"
#include "support/run_code.h"
#include "support/pe_builder.h"
#include "support/test_support.h"

namespace {
// Runs short hand-assembled x86 sequences through the program and checks the flow graph it builds.
// The tests that use runOnCode or its import variant first require an Ok status, then check the
// whole graph with expectConsistent, and then look up single instructions by address and opcode to
// inspect their blocks and edges. A dropped jump stays in the record list marked invalid, and
// decodedAt still finds it. The last test runs crv itself on a written executable and reads the
// dump text.
const Icode* decodedAt(const Proc* p, uint32_t address, int32_t opcode) { return findRecord(p, address, opcode, true); }
using Bytes = std::vector<uint8_t>;
// The offsets noted beside the code bytes are added to this to get the address of an instruction.
constexpr uint32_t BASE = 0x401000;

// Compares pointers against the numbered blocks, so a block that was merged away counts as dead
// even if something still points to it.
bool isLiveBlock(const Proc* p, const BB* b) {
    for (int32_t k = 0; k < p->numBBs; ++k)
        if (p->dfsList[k] == b) return true;
    return false;
}

// Every block of the numbering is where its number says, and every record
// of a live block points back at the block that holds it.
void expectConsistent(const Proc* p) {
    // Guards the access to dfsList[0] below. A failed ASSERT leaves only this helper; the calling
    // test carries on.
    ASSERT_GT(p->numBBs, 0);
    EXPECT_EQ(p->dfsList[0]->dfsFirst, 0);
    for (int32_t k = 0; k < p->numBBs; ++k) {
        const BB* b = p->dfsList[k];
        EXPECT_EQ(b->dfsLast, k);
        // end() is the index of the last record, not one past it, hence the <=.
        for (int32_t i = b->start; i <= b->end(); ++i) EXPECT_EQ(p->icodes.at(i)->inBB, b) << "record " << i;
        // Catches an edge left pointing at a block that merging or jump chasing removed.
        for (int32_t e = 0; e < b->numOutEdges; ++e) EXPECT_TRUE(isLiveBlock(p, b->outEdges[e]));
    }
}
}  // namespace

TEST(Graph, AJumpToTheNextInstructionIsDroppedAndTheBlocksMerge) {
    Bytes code = {
        0x33, 0xC0,  // 0: xor eax, eax
        0xEB, 0x00,  // 2: jmp 4
        0x40,        // 4: inc eax
        0xC3,        // 5: ret
    };
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    expectConsistent(p);
    // With the jump gone, the first half has one successor and the second half one predecessor, so
    // a single block remains and takes the return type of its last instruction.
    EXPECT_EQ(p->numBBs, 1);
    EXPECT_EQ(p->dfsList[0]->nodeType, NODE_RETURN);
    const Icode* jmp = decodedAt(p, BASE + 2, OP_JMP);
    ASSERT_TRUE(jmp);
    EXPECT_TRUE(jmp->invalid);
    EXPECT_EQ(jmp->dropReason, DROP_JUMP);
    // The absorbed block's instructions now belong to the merged block.
    EXPECT_EQ(decodedAt(p, BASE + 4, OP_INC)->inBB, p->dfsList[0]);
}

// Displacements count from the end of the jump: the one at 9 ends at 0Bh, and F7 is -9, giving 2.
// The exit jump at 6 ends at 8 and adds 3, giving 0Bh.
TEST(Graph, BackwardJumpsStayLoops) {
    Bytes loop = {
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
    Proc* p = r.procs.at(0);
    expectConsistent(p);
    const Icode* jmp = decodedAt(p, BASE + 9, OP_JMP);
    ASSERT_TRUE(jmp);
    EXPECT_FALSE(jmp->invalid);
    ASSERT_EQ(jmp->inBB->nodeType, NODE_BRANCH);
    // The edge must go to the block starting at 2, not to the entry block, or the xor would be
    // repeated on each pass.
    EXPECT_EQ(jmp->inBB->outEdges[0], decodedAt(p, BASE + 2, OP_INC)->inBB);

    // A jump onto itself is an endless loop, not a block that absorbs itself.
    CodeRun s = runOnCode({0x33, 0xC0, 0xEB, 0xFE});
    ASSERT_EQ(s.status, RunStatus::Ok) << s.err;
    Proc* q = s.procs.at(0);
    expectConsistent(q);
    const Icode* self = decodedAt(q, BASE + 2, OP_JMP);
    ASSERT_TRUE(self);
    EXPECT_FALSE(self->invalid);
    ASSERT_EQ(self->inBB->numOutEdges, 1);
    EXPECT_EQ(self->inBB->outEdges[0], self->inBB);
}

TEST(Graph, BothEdgesOfAnIfThroughOneLoneJump) {
    Bytes code = {
        0x85, 0xC0,  // 0: test eax, eax
        0x74, 0x00,  // 2: je 4
        0xEB, 0x00,  // 4: jmp 6 (a lone jump both edges reach)
        0xC3,        // 6: ret
    };
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    expectConsistent(p);
    const Icode* je = decodedAt(p, BASE + 2, OP_JE);
    ASSERT_TRUE(je);
    const BB* ifBlock = je->inBB;
    ASSERT_EQ(ifBlock->nodeType, NODE_IF);
    // Both edges are kept although they end at the same block, so a block may appear twice among
    // the successors of another.
    ASSERT_EQ(ifBlock->numOutEdges, 2);
    const BB* ret = decodedAt(p, BASE + 6, OP_RET)->inBB;
    EXPECT_EQ(ifBlock->outEdges[0], ret);
    EXPECT_EQ(ifBlock->outEdges[1], ret);
    EXPECT_EQ(ret->nodeType, NODE_RETURN);
    EXPECT_EQ(p->numBBs, 2);
    const Icode* lone = decodedAt(p, BASE + 4, OP_JMP);
    EXPECT_TRUE(lone->invalid);
    EXPECT_EQ(lone->dropReason, DROP_JUMP);
    // The target is an index into the records, not an address. It must follow the chased jump: the
    // je encodes offset 4 but now refers to the record at 6.
    EXPECT_EQ(p->icodes.at(je->target)->address, BASE + 6);
}

TEST(Graph, AConditionalJumpOutOfTheProcedureKeepsItsAddress) {
    Bytes code = {0x0F, 0x84, 0, 0, 0, 0, 0xC3};  // je 500000h; ret
    // The near je is six bytes long and its displacement counts from its end: 500000h - 401006h =
    // FEFFAh, stored low byte first as FA EF 0F 00.
    uint32_t rel = 0x500000u - (BASE + 6);
    for (int k = 0; k < 4; ++k) code[2 + k] = (rel >> (8 * k)) & 0xFF;
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    expectConsistent(p);
    const Icode* je = decodedAt(p, BASE, OP_JE);
    ASSERT_TRUE(je);
    EXPECT_TRUE(je->flags & NoLabel);
    // The immediate holds the absolute destination, not the encoded displacement.
    EXPECT_EQ(static_cast<uint32_t>(je->immediate), 0x500000u);
    EXPECT_EQ(je->inBB->nodeType, NODE_IF);
    // Only the fall-through to the ret has a block to point to. Code that walks the graph cannot
    // assume that an if block has two edges.
    EXPECT_EQ(je->inBB->numOutEdges, 1);
}

TEST(Graph, ACallThatNeverReturnsEndsTheBlockAndThePath) {
    CodeRun r = runOnCodeWithImports({{"KERNEL32.dll", {"ExitProcess"}}}, [](const std::vector<uint32_t>& slots) {
        Bytes c = {
            0x6A, 0x00,                    // 0: push 0
            0xFF, 0x15, 0, 0, 0, 0,        // 2: call [ExitProcess]
            0x33, 0xC0, 0xC3,              // 8: another function: xor eax, eax; ret
        };
        // The call reads its destination from an import slot whose address is known only once the
        // image is laid out, so it is patched in here, after the two opcode bytes at offset 2.
        for (int k = 0; k < 4; ++k) c[4 + k] = (slots[0] >> (8 * k)) & 0xFF;
        return c;
    });
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    expectConsistent(p);
    // Goes over all records, dropped ones included: the bytes after the call must not have been
    // decoded into this procedure at all.
    for (int32_t i = 0; i < p->icodes.count; ++i) EXPECT_NE(p->icodes.at(i)->address, BASE + 8);
    const Icode* call = decodedAt(p, BASE + 2, OP_CALL);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->inBB->nodeType, NODE_CALL);
    EXPECT_EQ(call->inBB->numOutEdges, 0);
}

TEST(Graph, DumpShowsBlocksAndStatementsWithoutWritingFiles) {
    ScratchDir dir;
    Bytes code = {0x33, 0xC0, 0x85, 0xC9, 0x74, 0x01, 0x40, 0xC3};  // xor eax,eax; test ecx,ecx; je +1; inc eax; ret
    PeLayout layout;
    layout.sections[0].data = code;
    writeFile(dir / "t.exe", buildPe(layout).bytes);
    CommandResult graph = runCrv({"--dump=graph", "t.exe"}, dir.path());
    EXPECT_EQ(graph.exitCode, 0) << graph.err;
    EXPECT_NE(graph.out.find("proc "), std::string::npos) << graph.out;
    // The second address is that of the last instruction in the block, the je at offset 4, not the
    // end of its bytes. The je ends at 6 and skips one byte, so B1 is the inc and B2 the ret at 7.
    EXPECT_NE(graph.out.find("  B0 00401000-00401004 if        dfs 0/0 in 0 -> B1(fall) B2(taken)"),
              std::string::npos)
        << graph.out;
    CommandResult hl = runCrv({"--dump=hl", "t.exe"}, dir.path());
    EXPECT_EQ(hl.exitCode, 0) << hl.err;
    EXPECT_NE(hl.out.find("00401006  loc"), std::string::npos) << hl.out;
    EXPECT_NE(hl.out.find("[JE "), std::string::npos) << hl.out;
    // Checked after both dumps, so neither may leave a listing or a C file beside the executable.
    EXPECT_FALSE(fs::exists(dir / "t.a"));
    EXPECT_FALSE(fs::exists(dir / "t.c"));
    CommandResult bad = runCrv({"--dump=nothing", "t.exe"}, dir.path());
    // An unknown stage name is an error with its own exit code and a message on the error stream,
    // not an empty dump.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("unknown stage nothing"), std::string::npos) << bad.err;
}
