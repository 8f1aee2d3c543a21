// Idioms and high-level statements: machine code in, C statements out.
#include <gtest/gtest.h>

#include <cstring>

#include "controlflow/idioms.h"
#include "driver/dump.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "frontend/registers.h"
#include "ir/statement.h"
#include "ir/statement_text.h"
#include "support/run_code.h"

namespace {
using Bytes = std::vector<uint8_t>;
constexpr uint32_t BASE = 0x401000;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// push ebp; mov ebp, esp; push esi; push edi: esi and edi hold variables.
const Bytes REGVAR_PROLOGUE = {0x55, 0x8B, 0xEC, 0x56, 0x57};
const Bytes REGVAR_EPILOGUE = {0x5F, 0x5E, 0x5D, 0xC3};

struct StatementCase {
    const char* what;
    Bytes code;        // the procedure, at 401000h
    uint32_t offset;   // of the record whose statements are compared
    const char* expected;
};

}  // namespace

TEST(Statements, InstructionsBecomeTheirC) {
    const StatementCase cases[] = {
        {"add", {0x83, 0xC0, 0x04, 0xC3}, 0, "eax = (eax + 4);"},
        {"neg", {0xF7, 0xD8, 0xC3}, 0, "eax = ( - eax);"},
        {"not", {0xF7, 0xD0, 0xC3}, 0, "eax = ( ~ eax);"},
        {"xor self", {0x33, 0xC0, 0xC3}, 0, "eax = 0;"},
        {"xor with memory is no zeroing", {0x33, 0x00, 0xC3}, 0, "eax = (eax ^ *(int*)(eax));"},
        {"cdq alone", {0x99, 0xC3}, 0, "edx = (eax >> 31);"},
        {"halving", {0x99, 0x2B, 0xC2, 0xD1, 0xF8, 0xC3}, 3, "eax = (eax / 2);"},
        {"quartering", {0x99, 0x83, 0xE2, 0x03, 0x03, 0xC2, 0xC1, 0xF8, 0x02, 0xC3}, 6, "eax = (eax / 4);"},
        {"absolute value", {0x99, 0x33, 0xC2, 0x2B, 0xC2, 0xC3}, 3, "eax = ((eax < 0) ? ( - eax) : eax);"},
        {"three-operand imul", {0x6B, 0xC1, 0x0C, 0xC3}, 0, "eax = (ecx * 12);"},
        {"one-operand imul", {0xF7, 0xE9, 0xC3}, 0,
         "edx = ((int)((((__int64)eax) * ((__int64)ecx)) >> 32));\neax = (eax * ecx);"},
        {"signed division", {0x99, 0xF7, 0xF9, 0xC3}, 1, "Dmy = eax;|eax = (Dmy / ecx);"},
        // xor edx, edx; div cx: dx:ax by cx, the bits of eax above ax take no part.
        {"word division", {0x31, 0xD2, 0x66, 0xF7, 0xF1, 0xC3}, 2,
         "Dmy = eax;|eax = ((eax & 0xFFFF0000) | ((unsigned short)(((unsigned int)((unsigned short)Dmy)) / "
         "((unsigned int)((unsigned short)ecx)))));"},
        {"byte load keeps the rest of eax", {0x8A, 0x06, 0xC3}, 0,
         "eax = ((eax & 0xFFFFFF00) | ((unsigned char)*(unsigned char*)(esi)));"},
        {"high byte", {0x8A, 0xE1, 0xC3}, 0,
         "eax = ((eax & 0xFFFF00FF) | (((unsigned int)((unsigned char)((unsigned char)ecx))) << 8));"},
        {"three shifts", {0xD1, 0xE0, 0xD1, 0xE0, 0xD1, 0xE0, 0xC3}, 0, "eax = (eax << 3);"},
        {"one shift", {0xD1, 0xE0, 0xC3}, 0, "eax = (eax << 1);"},
        {"rol by a constant", {0xC1, 0xC0, 0x1E, 0xC3}, 0,
         "eax = ((int)((((unsigned int)eax) << 30) | (((unsigned int)eax) >> 2)));"},
        // A count of 0 shifts by 0 both ways, not by 32.
        {"ror by cl", {0xD3, 0xC8, 0xC3}, 0,
         "eax = ((int)((((unsigned int)eax) >> (((unsigned char)ecx) & 31)) | (((unsigned int)eax) << ((32 - "
         "(((unsigned char)ecx) & 31)) & 31))));"},
        {"rol of a byte stays visible", {0xD0, 0xC0, 0xC3}, 0, "/* asm: ROL al, 1h (rotation of a byte or word) */"},
        {"negative constant", {0x83, 0xC0, 0xFB, 0xC3}, 0, "eax = (eax + -5);"},
        {"dec in a register variable before jns", concat({REGVAR_PROLOGUE, {0x4E, 0x79, 0xFD}, REGVAR_EPILOGUE}), 6,
         "if (--esi >= 0) {"},
        {"dec before js", concat({REGVAR_PROLOGUE, {0x4E, 0x78, 0xFD}, REGVAR_EPILOGUE}), 6, "if (--esi < 0) {"},
    };
    for (const StatementCase& c : cases) {
        CodeRun r = runOnCodeUpTo("hl", c.code);
        ASSERT_EQ(r.status, RunStatus::Ok) << c.what << ": " << r.err;
        EXPECT_EQ(statementsAt(r.procs.at(0), BASE + c.offset), c.expected) << c.what;
    }
}

TEST(Statements, RegisterVariableIdiomsNeedRegisterOperands) {
    // mov al, [esi]; dec esi; cmp al, 20h; je: the load is from memory, so
    // the decrement is not folded into the comparison.
    CodeRun r = runOnCodeUpTo("hl", concat({REGVAR_PROLOGUE, {0x8A, 0x06, 0x4E, 0x3C, 0x20, 0x74, 0xF9}, REGVAR_EPILOGUE}));
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    EXPECT_TRUE(p->flags & PROC_SI_REGVAR);
    EXPECT_EQ(statementsAt(p, BASE + 7), "esi--;");
    EXPECT_EQ(statementsAt(p, BASE + 10).rfind("[JE ", 0), 0u);
}

TEST(Statements, DivisionReadsEaxAloneAfterItsSignExtension) {
    CodeRun r = runOnCodeUpTo("hl", {0x99, 0xF7, 0xF9, 0xC3});  // cdq; idiv ecx; ret
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    const Icode* cdq = findRecord(p, BASE, OP_CDQ);
    ASSERT_TRUE(cdq);
    EXPECT_EQ(cdq->dropReason, DROP_FOLDED);
    const Icode* save = findRecord(p, BASE + 1, OP_MOV);
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->useRegs & regMask(R_EDX));
    // The remainder has its own statement.
    bool remainder = false;
    for (int32_t i = 0; i < p->icodes.count; ++i)
        remainder |= p->icodes.at(i)->opcode == OP_MOD && p->icodes.at(i)->kind == HighLevel;
    EXPECT_TRUE(remainder);
    // The one-operand multiplication writes edx as well.
    CodeRun m = runOnCodeUpTo("hl", {0xF7, 0xE9, 0xC3});
    EXPECT_TRUE(findRecord(m.procs.at(0), BASE, OP_IMUL)->defRegs & regMask(R_EDX));
}

TEST(Statements, FloatingPointLocalsAndConstants) {
    // push ebp; mov ebp, esp; fld dword [ebp-4]; fstp dword [ebp-8];
    // fld qword [402000h]; fstp qword [ebp-10h]; pop ebp; ret
    Bytes code = {0x55, 0x8B, 0xEC, 0xD9, 0x45, 0xFC, 0xD9, 0x5D, 0xF8, 0xDD, 0x05, 0x00,
                  0x20, 0x40, 0x00, 0xDD, 0x5D, 0xF0, 0x5D, 0xC3};
    double constant = 1.5;
    Bytes data(8);
    std::memcpy(data.data(), &constant, 8);
    CodeRun r = runOnCodeUpTo("hl", code, data);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    EXPECT_EQ(statementsAt(p, BASE + 9), "st0 = 1.5;");
    int32_t floats = 0, doubles = 0;
    for (const LocalIdent& l : p->locals) {
        if (l.kind != LOCAL_STACK) continue;
        floats += l.type == TYPE_FLOAT;
        doubles += l.type == TYPE_DOUBLE;
    }
    EXPECT_EQ(floats, 2);  // the load's source and the store's target
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(statementsAt(p, BASE + 6), "s8 = st0;");
}

TEST(Statements, FrameIdiomsAndTheStackFill) {
    Bytes code = {
        0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x40, 0x56, 0x57,   // 0: push ebp; mov ebp, esp; sub esp, 40h; push esi; push edi
        0x8D, 0x7D, 0xC0, 0xB9, 0x10, 0, 0, 0,             // 8: lea edi, [ebp-40h]; mov ecx, 10h
        0xB8, 0xCC, 0xCC, 0xCC, 0xCC, 0xF3, 0xAB,          // 10: mov eax, 0CCCCCCCCh; rep stosd
        0x33, 0xC0, 0xB9, 0x04, 0, 0, 0,                   // 17: xor eax, eax; mov ecx, 4
        0x8D, 0x7D, 0xE0, 0xF3, 0xAB,                      // 1E: lea edi, [ebp-20h]; rep stosd (a memset)
        0x5F, 0x5E, 0x8B, 0xE5, 0x5D, 0xC3,                // 23: pop edi; pop esi; mov esp, ebp; pop ebp; ret
    };
    CodeRun r = runOnCodeUpTo("hl", code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    EXPECT_TRUE(p->flags & PROC_SI_REGVAR);
    EXPECT_TRUE(p->flags & PROC_DI_REGVAR);
    EXPECT_TRUE(p->flags & PROC_FRAME);
    for (uint32_t off : {0u, 1u, 3u, 6u, 7u})
        EXPECT_EQ(statementsAt(p, BASE + off).find("(prologue)") != std::string::npos, true) << off;
    for (uint32_t off : {8u, 0xBu, 0x10u, 0x15u})
        EXPECT_NE(statementsAt(p, BASE + off).find("(stack fill)"), std::string::npos) << off;
    // The later fill with zeros is the program's own: a memset.
    EXPECT_EQ(statementsAt(p, BASE + 0x21), "memset (edi, 0, (ecx * 4));");
    EXPECT_NE(statementsAt(p, BASE + 0x25).find("(epilogue)"), std::string::npos);
}

TEST(Statements, ArgumentSlotsOfCalls) {
    // main: push 402000h; call f; add esp, 4; mov eax, [402010h]; push eax;
    // push 5; call f; add esp, 8; ret. f: push ebp; mov ebp, esp;
    // mov eax, [ebp+8]; pop ebp; ret 8 (a callee that pops its arguments).
    Bytes code = {
        0x68, 0x00, 0x20, 0x40, 0x00,  // 0: push 402000h
        0xE8, 0, 0, 0, 0,              // 5: call f
        0x83, 0xC4, 0x04,              // A: add esp, 4
        0xA1, 0x10, 0x20, 0x40, 0x00,  // D: mov eax, [402010h]
        0x50, 0x6A, 0x05,              // 12: push eax; push 5
        0xE8, 0, 0, 0, 0,              // 15: call f
        0x83, 0xC4, 0x08,              // 1A: add esp, 8
        0xC3,                          // 1D: ret
        0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x5D, 0xC2, 0x08, 0x00,  // 1E: f
    };
    auto rel = [&](size_t at, size_t to) {
        uint32_t v = static_cast<uint32_t>(to - (at + 5));
        for (int k = 0; k < 4; ++k) code[at + 1 + k] = (v >> (8 * k)) & 0xFF;
    };
    rel(5, 0x1E);
    rel(0x15, 0x1E);
    Bytes data = {'h', 'i', 0};
    CodeRun r = runOnCodeUpTo("hl", code, data);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* main = r.procs.at(0);
    EXPECT_EQ(findRecord(main, BASE + 5, OP_CALL)->argBytes, 4);
    EXPECT_EQ(findRecord(main, BASE + 0x15, OP_CALL)->argBytes, 8);
    // The pushed address of a text is a string (printed while the image is loaded).
    const Stmt* push = stmtIf(*findRecord(main, BASE, OP_PUSH), StmtKind::Push);
    ASSERT_TRUE(push);
    const Expr* pushed = push->value;
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->identClass, IDENT_ADDRESS);
    EXPECT_EQ(static_cast<uint32_t>(pushed->identIndex), 0x402000u);
    EXPECT_NE(statementsAt(main, BASE + 0xA).find("(stack adjust)"), std::string::npos);
    Proc* f = findRecord(main, BASE + 5, OP_CALL)->callee;
    ASSERT_TRUE(f);
    // RET 8 says how many bytes it takes, though it reads one argument only.
    EXPECT_EQ(f->calleeArgBytes, 8);
    EXPECT_TRUE(f->flags & PROC_CALLEE_POPS);
}

TEST(Statements, FormatStringsCountTheirArguments) {
    struct Case {
        const char* format;
        bool scan;
        int32_t slots;
    };
    const Case cases[] = {
        {"%d %s", false, 2},   {"100%%", false, 0},   {"%*d", false, 2},     {"%.*s", false, 2},
        {"%I64d", false, 2},   {"%lld", false, 2},    {"%f", false, 2},      {"%lf %d", false, 3},
        {"%5.2e", false, 2},   {"%c%c", false, 2},    {"%d", true, 1},       {"%f", true, 1},
        {"%*d %d", true, 1},   {"%[^\n]", true, 1},   {"%", false, 0},       {"%-08x", false, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(formatArgSlots(c.format, c.scan), c.slots) << c.format;
    EXPECT_EQ(formatArgPosition("printf"), 0);
    EXPECT_EQ(formatArgPosition("fprintf"), 1);
    EXPECT_EQ(formatArgPosition("sprintf"), 1);
    EXPECT_EQ(formatArgPosition("wsprintfA"), 1);
    EXPECT_EQ(formatArgPosition("_snprintf"), 2);
    EXPECT_EQ(formatArgPosition("strlen"), -1);
}

TEST(Statements, CalleeNamesAreCIdentifiers) {
    const std::pair<const char*, const char*> cases[] = {
        {"GetModuleHandleA", "GetModuleHandleA"},
        {"_strlen", "_strlen"},
        {"??1type_info@@UAE@XZ", "cpp___1type_info__UAE_XZ"},
        {"1st", "cpp_1st"},
    };
    for (auto& [name, c] : cases) EXPECT_EQ(cIdentifier(name), c) << name;
}
