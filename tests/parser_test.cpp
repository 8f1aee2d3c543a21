#include <gtest/gtest.h>

#include <cstring>

#include "frontend/opcodes.h"
#include "frontend/parser.h"
#include "support/run_code.h"

namespace {
using Bytes = std::vector<uint8_t>;
constexpr uint32_t BASE = 0x401000;

// rel32 of a CALL/JMP at offset `at` (5 bytes) to offset `to`.
void putRel32(Bytes& b, size_t at, size_t to) {
    uint32_t rel = static_cast<uint32_t>(to - (at + 5));
    for (int k = 0; k < 4; ++k) b[at + 1 + k] = (rel >> (8 * k)) & 0xFF;
}

int countAt(const Proc* p, uint32_t address) {
    int n = 0;
    for (int32_t i = 0; i < p->icodes.count; ++i) n += p->icodes.at(i)->address == address;
    return n;
}
}  // namespace

TEST(Parser, PushPopPairing) {
    // push ebp; mov ebp, esp; push ebx; push 5; pop ecx; pop ebx; pop ebp; ret
    CodeRun r = runOnCode({0x55, 0x8B, 0xEC, 0x53, 0x6A, 0x05, 0x59, 0x5B, 0x5D, 0xC3});
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    const Icode* popEbx = nullptr;
    const Icode* movEcx = nullptr;
    for (int32_t i = 0; i < p->icodes.count; ++i) {
        const Icode* ic = p->icodes.at(i);
        if (ic->opcode == OP_POP && ic->dst.regi == R_EBX) popEbx = ic;
        if (ic->opcode == OP_MOV && (ic->flags & Synthetic) && ic->dst.regi == R_ECX) movEcx = ic;
    }
    ASSERT_TRUE(popEbx && movEcx);
    EXPECT_TRUE(popEbx->invalid);
    EXPECT_EQ(popEbx->useRegs | popEbx->defRegs, 0u);
    EXPECT_TRUE(movEcx->flags & HasImmediate);
    EXPECT_EQ(movEcx->immediate, 5);
    // The listing still shows the pop as decoded.
    EXPECT_NE(r.listing.find("POP                 ecx"), std::string::npos);
}

TEST(Parser, JoinedPathsShareOneCopyAndEachJoinIsASyntheticJump) {
    Bytes code = {
        0x55, 0x8B, 0xEC,  // 0: push ebp; mov ebp, esp
        0x85, 0xC0,        // 3: test eax, eax
        0x74, 0x04,        // 5: je 0Bh
        0x33, 0xC0,        // 7: xor eax, eax
        0xEB, 0x02,        // 9: jmp 0Dh
        0x33, 0xC9,        // B: xor ecx, ecx  (falls into the joined code)
        0x5D, 0xC3,        // D: pop ebp; ret
    };
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.status, RunStatus::Ok);
    Proc* p = r.procs.at(0);
    EXPECT_EQ(countAt(p, BASE + 0xD), 1);
    int joins = 0;
    for (int32_t i = 0; i < p->icodes.count; ++i) {
        const Icode* ic = p->icodes.at(i);
        if (ic->opcode == OP_JMP && (ic->flags & Synthetic)) {
            ++joins;
            // Bound to the index of the joined instruction.
            EXPECT_EQ(p->icodes.at(ic->target)->address, BASE + 0xD);
        }
    }
    EXPECT_EQ(joins, 1);
    // Labels: the first of a run is L1, written at column 40 of the jump and
    // at column 15 (with ":") of its target, after an empty line.
    EXPECT_NE(r.listing.find("JE                  L1\n"), std::string::npos) << r.listing;
    EXPECT_NE(r.listing.find("\n\n008 40100B 33C9           L1:  XOR"), std::string::npos) << r.listing;
    EXPECT_NE(r.listing.find(";Synthetic inst\n"), std::string::npos);
}

TEST(Parser, ReturnBeforeABranchTargetDoesNotEndTheProcedure) {
    Bytes code = {
        0x55, 0x8B, 0xEC,  // push ebp; mov ebp, esp
        0x85, 0xC0,        // test eax, eax
        0x74, 0x03,        // je 0Ah
        0x5D, 0xC3,        // pop ebp; ret  (an early return)
        0x90,              // never reached
        0x33, 0xC0,        // A: xor eax, eax
        0x5D, 0xC3,        // C: pop ebp; ret
    };
    CodeRun r = runOnCode(code);
    Proc* p = r.procs.at(0);
    EXPECT_EQ(countAt(p, BASE + 0xA), 1);
    EXPECT_EQ(countAt(p, BASE + 0x9), 0);
    EXPECT_EQ(p->endAddress, BASE + 0xD);
    EXPECT_TRUE(p->flags & PROC_RET);
    EXPECT_FALSE(p->flags & PROC_TERMINATES);
}

TEST(Parser, LeaWithIndexBecomesAChainThroughDmy) {
    // lea eax, [ecx+edx*4+8]; ret
    CodeRun r = runOnCode({0x8D, 0x44, 0x91, 0x08, 0xC3});
    Proc* p = r.procs.at(0);
    ASSERT_GE(p->icodes.count, 6);
    struct Want {
        int32_t opcode;
        uint8_t dst, src;
        bool imm;
        int32_t value;
    } want[] = {{OP_MOV, R_DMY, R_EDX, false, 0}, {OP_MUL, R_DMY, 0, true, 4}, {OP_ADD, R_DMY, R_ECX, false, 0},
                {OP_ADD, R_DMY, 0, true, 8},      {OP_MOV, R_EAX, R_DMY, false, 0}};
    for (int k = 0; k < 5; ++k) {
        const Icode* ic = p->icodes.at(k);
        EXPECT_EQ(ic->opcode, want[k].opcode) << k;
        EXPECT_TRUE(ic->flags & Synthetic) << k;
        EXPECT_EQ(ic->dst.regi, want[k].dst) << k;
        if (want[k].imm) EXPECT_EQ(ic->immediate, want[k].value) << k;
        else EXPECT_EQ(ic->src.regi, want[k].src) << k;
    }
    EXPECT_TRUE(p->icodes.at(0)->listAlias);
    EXPECT_NE(r.listing.find("LEA                 eax, dword ptr [ecx + edx*0x4 + 0x8]"), std::string::npos) << r.listing;
}

TEST(Parser, CallsThroughAThunkAndCalleesAfterMain) {
    Bytes code(0x30, 0x90);
    code[0] = 0xE8;
    putRel32(code, 0, 0x10);  // call thunk
    code[5] = 0xC3;           // main's final ret
    code[0x10] = 0xE9;
    putRel32(code, 0x10, 0x20);  // thunk: jmp f
    code[0x20] = 0x33;
    code[0x21] = 0xC0;
    code[0x22] = 0xC3;  // f: xor eax, eax; ret
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.procs.size(), 2u);
    Proc* f = r.procs[1];
    EXPECT_EQ(f->entry, BASE + 0x20);  // the thunk's target, not the thunk
    EXPECT_STREQ(f->name, "proc_2");
    // f lies after main's last RET and is still parsed.
    EXPECT_EQ(f->icodes.count, 2);
    EXPECT_NE(r.listing.find("CALL                proc_2"), std::string::npos);
}

TEST(Parser, ManyBranchesAndLongCallChainsDoNotExhaustTheStack) {
    Bytes branches;
    for (int i = 0; i < 30000; ++i) branches.insert(branches.end(), {0x74, 0x00});  // je next
    branches.push_back(0xC3);
    CodeRun a = runOnCode(branches);
    ASSERT_EQ(a.status, RunStatus::Ok) << a.err;
    EXPECT_EQ(a.procs.at(0)->icodes.count, 30001);

    const int depth = 4000;
    Bytes chain(depth * 6 + 1, 0xC3);
    for (int i = 0; i < depth; ++i) {
        chain[i * 6] = 0xE8;
        putRel32(chain, i * 6, (i + 1) * 6);  // each procedure calls the next
    }
    CodeRun b = runOnCode(chain);
    ASSERT_EQ(b.status, RunStatus::Ok);
    EXPECT_EQ(b.procs.size(), static_cast<size_t>(depth + 1));
}

TEST(Parser, HostileControlFlowEndsPathsCleanly) {
    Bytes code = {
        0x74, 0x06,                          // je +6 (into the jump loop)
        0xE8, 0xF9, 0xEF, 0xBF, 0xFF,        // call 0x400000 (the headers, outside .text)
        0xE9, 0x00, 0x00, 0x00, 0x80,        // jmp far outside every section
        0xEB, 0xFE,                          // jmp $ (a loop onto itself)
    };
    CodeRun r = runOnCode(code);
    EXPECT_EQ(r.status, RunStatus::Ok) << r.err;
    EXPECT_NE(r.listing.find("BeginProc"), std::string::npos);
}

TEST(UseDef, FrameOperandsBecomeArgumentsAndLocals) {
    CodeRun r = runOnCode({
        0x55, 0x8B, 0xEC,        // push ebp; mov ebp, esp
        0x8B, 0x45, 0x08,        // mov eax, [ebp+8]
        0x8A, 0x45, 0x0C,        // mov al, [ebp+0Ch]
        0x8B, 0x45, 0x0C,        // mov eax, [ebp+0Ch]
        0x89, 0x45, 0xFC,        // mov [ebp-4], eax
        0x66, 0x89, 0x45, 0xFE,  // mov [ebp-2], ax
        0x51, 0x52,              // push ecx; push edx
        0x83, 0xC4, 0x08,        // add esp, 8
        0x5D, 0xC3,              // pop ebp; ret
    });
    Proc* p = r.procs.at(0);
    ASSERT_EQ(p->formals.items.count, 2);
    EXPECT_STREQ(p->formals.items[0].name, "arg0");
    EXPECT_EQ(p->formals.items[0].type, 6);
    EXPECT_STREQ(p->formals.items[1].name, "arg1");
    EXPECT_EQ(p->formals.items[1].type, 11);  // first seen as a byte
    EXPECT_EQ(p->formals.items[1].size, 4);   // widened by the dword access
    ASSERT_EQ(p->frameLocals.count, 2);
    EXPECT_EQ(p->frameLocals[0].offset, -4);
    EXPECT_EQ(p->frameLocals[0].type, 6);
    EXPECT_EQ(p->frameLocals[1].offset, -2);
    EXPECT_EQ(p->frameLocals[1].type, 5);
    const Icode* store = p->icodes.at(5);
    EXPECT_TRUE(store->dst.hasIdent);
    EXPECT_EQ(store->dst.identIndex, 0);
    // push ecx; push edx; add esp, 8 leaves esp where it was.
    EXPECT_EQ(p->icodes.at(8)->stackAfter, -12);
    EXPECT_EQ(p->icodes.at(9)->stackAfter, -4);
}

TEST(UseDef, FpuStackDepthAcrossLoadAndStore) {
    // fld qword ptr [402000h]; fstp qword ptr [402008h]; ret
    CodeRun r = runOnCode({0xDD, 0x05, 0x00, 0x20, 0x40, 0x00, 0xDD, 0x1D, 0x08, 0x20, 0x40, 0x00, 0xC3});
    Proc* p = r.procs.at(0);
    EXPECT_EQ(p->fpuDepth, 0);
    EXPECT_EQ(p->icodes.at(0)->dst.regi, R_ST0);
    EXPECT_EQ(p->icodes.at(1)->src.regi, R_ST0);
    EXPECT_TRUE(p->icodes.at(1)->useRegs & regMask(R_ST0));
}

// The startup shapes of the four families lead to main; release builds
// address arguments without a frame pointer.
TEST(MainProcedure, FoundBehindTheStartupCode) {
    Bytes vc6(0x40, 0x90);
    // push eax; push [argv]; push [argc]; call main; add esp, 0Ch; mov [ebp-4], eax; ret
    Bytes start = {0x50, 0xFF, 0x35, 0, 0x20, 0x40, 0, 0xFF, 0x35, 4, 0x20, 0x40, 0, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x0C,
                   0x89, 0x45, 0xFC, 0xC3};
    std::copy(start.begin(), start.end(), vc6.begin());
    putRel32(vc6, 13, 0x30);
    // main: push ebx; mov eax, [esp+8]; pop ebx; ret
    Bytes mainCode = {0x53, 0x8B, 0x44, 0x24, 0x08, 0x5B, 0xC3};
    std::copy(mainCode.begin(), mainCode.end(), vc6.begin() + 0x30);
    CodeRun r = runOnCode(vc6);
    ASSERT_FALSE(r.procs.empty());
    Proc* m = r.procs[0];
    EXPECT_STREQ(m->name, "_tmain");
    EXPECT_EQ(m->entry, BASE + 0x30);
    EXPECT_TRUE(m->flags & PROC_IS_MAIN);
    EXPECT_FALSE(m->usesFramePointer);
    // After push ebx, [esp+8] is the first argument.
    EXPECT_EQ(m->icodes.at(1)->src.off, 4);
    EXPECT_EQ(r.listing.rfind("\t\tBeginProc _tmain \n", 0), 0u);

    Bytes vc9(0x60, 0x90);
    // The entry: call __security_init_cookie; jmp startup
    vc9[0] = 0xE8;
    putRel32(vc9, 0, 0x50);
    vc9[5] = 0xE9;
    putRel32(vc9, 5, 0x10);
    vc9[0x50] = 0xC3;
    // startup: push ebx... push 400000h; call WinMain
    Bytes win = {0x53, 0x68, 0x00, 0x00, 0x40, 0x00, 0xE8, 0, 0, 0, 0, 0xC3};
    std::copy(win.begin(), win.end(), vc9.begin() + 0x10);
    putRel32(vc9, 0x16, 0x40);
    vc9[0x40] = 0xC2;
    vc9[0x41] = 0x10;
    vc9[0x42] = 0x00;  // WinMain: ret 10h
    CodeRun w = runOnCode(vc9, 9);
    ASSERT_FALSE(w.procs.empty());
    EXPECT_STREQ(w.procs[0]->name, "_tWinMain");
    EXPECT_EQ(w.procs[0]->entry, BASE + 0x40);

    // No known shape: the entry point is the program's own code.
    CodeRun none = runOnCode({0x33, 0xC0, 0xC3});
    EXPECT_STREQ(none.procs.at(0)->name, "proc_1");
    EXPECT_EQ(none.procs[0]->entry, BASE);
}

// What the instructions without a C form read and write, as data flow sees
// them: a value one reads must not be thought dead, and one it changes must
// not be carried past it.
TEST(Parser, RegistersOfInstructionsWithoutCForm) {
    auto m = [](std::initializer_list<uint8_t> regs) {
        RegSet s = 0;
        for (uint8_t r : regs) s |= regMask(r);
        return s;
    };
    const RegSet general = m({R_EAX, R_ECX, R_EDX, R_EBX, R_EBP, R_ESI, R_EDI});
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t opcode;
        RegSet uses, defs;
    } cases[] = {
        {"cpuid", {0x0F, 0xA2}, OP_CPUID, m({R_EAX, R_ECX}), m({R_EAX, R_EBX, R_ECX, R_EDX})},
        {"rdtsc", {0x0F, 0x31}, OP_RDTSC, 0, m({R_EAX, R_EDX})},
        {"bswap esi", {0x0F, 0xCE}, OP_BSWAP, m({R_ESI}), m({R_ESI})},
        {"shld edx, eax, cl", {0x0F, 0xA5, 0xC2}, OP_SHLD, m({R_EDX, R_EAX, R_CL}), m({R_EDX})},
        {"bt [ebx], ecx", {0x0F, 0xA3, 0x0B}, OP_BT, m({R_EBX, R_ECX}), 0},
        {"bsr eax, ecx keeps eax when ecx is 0", {0x0F, 0xBD, 0xC1}, OP_BSR, m({R_EAX, R_ECX}), m({R_EAX})},
        {"xadd [ecx], eax", {0x0F, 0xC1, 0x01}, OP_XADD, m({R_ECX, R_EAX}), m({R_EAX})},
        {"cmpxchg [esi], edx", {0x0F, 0xB1, 0x16}, OP_CMPXCHG, m({R_ESI, R_EDX, R_EAX}), m({R_EAX})},
        {"cmpxchg8b [esi]", {0x0F, 0xC7, 0x0E}, OP_CMPXCHG8B, m({R_ESI, R_EAX, R_EBX, R_ECX, R_EDX}),
         m({R_EAX, R_EDX})},
        {"cmovl eax, ecx", {0x0F, 0x4C, 0xC1}, OP_CMOVL, m({R_EAX, R_ECX}), m({R_EAX})},
        {"movdqa xmm0, [esi+10h]", {0x66, 0x0F, 0x6F, 0x46, 0x10}, OP_MOVDQA, m({R_ESI}), 0},
        {"movdqa [edi], xmm0", {0x66, 0x0F, 0x7F, 0x07}, OP_MOVDQA, m({R_EDI}), 0},
        {"movd eax, xmm0", {0x66, 0x0F, 0x7E, 0xC0}, OP_MOVD, 0, m({R_EAX})},
        {"pinsrw xmm0, ecx, 1", {0x66, 0x0F, 0xC4, 0xC1, 0x01}, OP_PINSRW, m({R_ECX}), 0},
        {"pmovmskb edx, xmm1", {0x66, 0x0F, 0xD7, 0xD1}, OP_PMOVMSKB, 0, m({R_EDX})},
        {"maskmovdqu stores through edi", {0x66, 0x0F, 0xF7, 0xC1}, OP_MASKMOVDQU, m({R_EDI}), 0},
        {"pshufb: unknown, so every register", {0x66, 0x0F, 0x38, 0x00, 0xC1}, OP_UNKNOWN, general, general},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes code = c.bytes;
        code.push_back(0xC3);
        CodeRun r = runOnCodeUpTo("bind-jumps", code);
        ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
        const Icode* ic = findRecord(r.procs.at(0), BASE, c.opcode, true);
        ASSERT_NE(ic, nullptr);
        EXPECT_EQ(ic->useRegs, c.uses) << std::hex << ic->useRegs;
        EXPECT_EQ(ic->defRegs, c.defs) << std::hex << ic->defRegs;
    }
}

// An instruction the C cannot say stays in it as asm, and what it reads
// is still assigned before it.
TEST(Parser, InstructionWithoutCFormKeepsWhatItReads) {
    Bytes code = {
        0xB8, 0x01, 0x00, 0x00, 0x00,  // mov eax, 1: cpuid's leaf
        0x0F, 0xA2,                    // cpuid
        0x89, 0xD0,                    // mov eax, edx
        0xC3,
    };
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    EXPECT_NE(r.cfile.find("/* asm: CPUID */"), std::string::npos) << r.cfile;
    EXPECT_NE(r.cfile.find(" = 1;"), std::string::npos) << r.cfile;
    EXPECT_NE(r.listing.find("CPUID"), std::string::npos);
}
