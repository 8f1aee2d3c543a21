// Structured C: loops, conditionals, break and goto, from machine code.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "backend/c_writer.h"
#include "controlflow/cfg.h"
#include "controlflow/code_tree.h"
#include "frontend/proc.h"
#include "ir/expr.h"
#include "support/run_code.h"

namespace {
using Bytes = std::vector<uint8_t>;

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Block number k by the address of its first record.
uint32_t blockAddress(const Proc* p, int32_t k) {
    return k == BB_NONE ? 0 : p->icodes.addressOf(p->dfsList[k]->start);
}

// The switches the switch pass planned, one line each:
// "chain on eax at 401000: 1->40100D 2->40100F default 40100B fold 401000".
std::string plans(Proc* p) {
    nameLocals(p);
    std::string t;
    char buf[64];
    for (const SwitchPlan& sw : p->switches) {
        std::snprintf(buf, sizeof buf, " at %X:", blockAddress(p, sw.head));
        t += (sw.form == SwitchForm::Chain ? "chain on " : "table on ") + exprText(sw.selector, PrintContext{p, nullptr, nullptr}) + buf;
        for (const SwitchArm& a : sw.arms)
            for (int32_t v : a.values) {
                std::snprintf(buf, sizeof buf, " %d->%X", v, blockAddress(p, a.target));
                t += buf;
            }
        if (sw.defaultTarget != BB_NONE) {
            std::snprintf(buf, sizeof buf, " default %X", blockAddress(p, sw.defaultTarget));
            t += buf;
        }
        if (sw.foldedStep >= 0) {
            std::snprintf(buf, sizeof buf, " fold %X", p->icodes.addressOf(sw.foldedStep));
            t += buf;
        }
        t += "\n";
    }
    return t;
}

// dec eax; je A; dec eax; je B; sub eax, 3; je C; inc ecx; ret; A: inc edx; ret;
// B: dec edx; ret; C: inc ebx; ret
const Bytes kSteppedChain = {0x48, 0x74, 0x0A, 0x48, 0x74, 0x09, 0x83, 0xE8, 0x03, 0x74, 0x06,
                             0x41, 0xC3, 0x42, 0xC3, 0x4A, 0xC3, 0x43, 0xC3};

// The body of the one function of the file.
std::string body(const CodeRun& r) {
    size_t at = r.cfile.find("// Proc: ");
    return at == std::string::npos ? std::string() : r.cfile.substr(at);
}
}  // namespace

TEST(Structure, LoopsAndConditionals) {
    struct Case {
        const char* what;
        Bytes code;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    const Case cases[] = {
        {"pre-tested loop",
         {0x83, 0xF8, 0x0A, 0x7D, 0x03, 0x40, 0xEB, 0xF8, 0xC3},  // L: cmp eax,10; jge out; inc; jmp L; out: ret
         {"while (", "}\n"}, {"goto", "do {", "for ("}},
        {"post-tested loop",
         {0x40, 0x83, 0xF8, 0x0A, 0x7C, 0xFA, 0xC3},  // L: inc eax; cmp eax,10; jl L; ret
         {"do {", "} while ("}, {"goto", "for ("}},
        // test ecx,ecx; je B; mov [404000h],eax; jmp E; B: mov [404004h],eax; E: ret
        {"if and else",
         {0x85, 0xC9, 0x74, 0x07, 0xA3, 0x00, 0x40, 0x40, 0x00, 0xEB, 0x05, 0xA3, 0x04, 0x40, 0x40, 0x00, 0xC3},
         {"if (", "else {"}, {"goto"}},
        // test eax,eax; je skip; test ecx,ecx; je skip; inc edx; skip: ret
        {"and", {0x85, 0xC0, 0x74, 0x05, 0x85, 0xC9, 0x74, 0x01, 0x42, 0xC3}, {" && "}, {"goto", "else"}},
        // test eax,eax; jne do; test ecx,ecx; je skip; do: inc edx; skip: ret
        {"or", {0x85, 0xC0, 0x75, 0x04, 0x85, 0xC9, 0x74, 0x01, 0x42, 0xC3}, {" || "}, {"goto", "else"}},
        // xor eax,eax; L: inc eax; cmp eax,ecx; je out; inc edx; cmp eax,100; jl L; out: ret
        {"a second exit breaks out",
         {0x33, 0xC0, 0x40, 0x3B, 0xC1, 0x74, 0x06, 0x42, 0x83, 0xF8, 0x64, 0x7C, 0xF5, 0xC3},
         {"break;"}, {"goto"}},
    };
    for (const Case& c : cases) {
        CodeRun r = runOnCode(c.code);
        ASSERT_EQ(r.status, RunStatus::Ok) << c.what << ": " << r.err;
        std::string b = body(r);
        for (const char* p : c.present) EXPECT_NE(b.find(p), std::string::npos) << c.what << ": no " << p << "\n" << b;
        for (const char* a : c.absent) EXPECT_EQ(b.find(a), std::string::npos) << c.what << ": " << a << "\n" << b;
        EXPECT_EQ(count(b, "{"), count(b, "}")) << c.what << "\n" << b;
    }
}

// Loops and conditions in the forms a programmer writes: the whole body
// of the procedure, as printed.
TEST(Structure, LoopsAndConditionsAsWritten) {
    struct Case {
        const char* what;
        Bytes code;
        const char* body;
    };
    const Case cases[] = {
        // xor eax,eax; L: cmp eax,10; jge out; inc [404000h]; inc eax; jmp L; out: ret
        {"counted loop tested first",
         {0x33, 0xC0, 0x83, 0xF8, 0x0A, 0x7D, 0x09, 0xFF, 0x05, 0x00, 0x40, 0x40, 0x00, 0x40, 0xEB, 0xF2, 0xC3},
         "for (loc1 = 0; loc1 < 10; loc1++) {\n"
         "        gVal_0x404000++;\n"
         "    }\n"},
        // xor eax,eax; L: inc [404000h]; inc eax; cmp eax,10; jl L; ret: the
        // test at the bottom holds for the first value, so the loop is a for.
        {"counted loop tested last",
         {0x33, 0xC0, 0xFF, 0x05, 0x00, 0x40, 0x40, 0x00, 0x40, 0x83, 0xF8, 0x0A, 0x7C, 0xF4, 0xC3},
         "for (loc1 = 0; loc1 < 10; loc1++) {\n"
         "        gVal_0x404000++;\n"
         "    }\n"},
        // mov [404004h],0; L: cmp [404004h],5; jge out; mov eax,[404004h];
        // add [404000h],eax; inc eax; mov [404004h],eax; jmp L; out: ret:
        // the counter stepped in the register it was read into.
        {"counted loop stepped through a register",
         {0xC7, 0x05, 0x04, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x83, 0x3D, 0x04, 0x40, 0x40, 0x00, 0x05, 0x7D,
          0x13, 0xA1, 0x04, 0x40, 0x40, 0x00, 0x01, 0x05, 0x00, 0x40, 0x40, 0x00, 0x40, 0xA3, 0x04, 0x40, 0x40, 0x00,
          0xEB, 0xE4, 0xC3},
         "for (gVal_0x404004 = 0; gVal_0x404004 < 5; gVal_0x404004++) {\n"
         "        loc1 = gVal_0x404004;\n"
         "        gVal_0x404000 = (gVal_0x404000 + loc1);\n"
         "    }\n"},
        // mov eax,20; the same loop: its body runs once before the test fails.
        {"tested last, the first value fails the test",
         {0xB8, 0x14, 0x00, 0x00, 0x00, 0xFF, 0x05, 0x00, 0x40, 0x40, 0x00, 0x40, 0x83, 0xF8, 0x0A, 0x7C, 0xF4, 0xC3},
         "loc1 = 20;\n"
         "    do {\n"
         "        gVal_0x404000++;\n"
         "        loc1++;\n"
         "    } while (loc1 < 10);\n"},
        // cmp [404004h],0; je out; L: inc [404000h]; cmp [404004h],0; jne L; out: ret:
        // the compiler's rotated while, its test copied in front.
        {"do-while behind its own test",
         {0x83, 0x3D, 0x04, 0x40, 0x40, 0x00, 0x00, 0x74, 0x0F, 0xFF, 0x05, 0x00, 0x40, 0x40, 0x00,
          0x83, 0x3D, 0x04, 0x40, 0x40, 0x00, 0x00, 0x75, 0xF1, 0xC3},
         "while (gVal_0x404004 != 0) {\n"
         "        gVal_0x404000++;\n"
         "    }\n"},
        // L: cmp [404004h],0; je out; cmp [404008h],0; je L; inc [404000h]; jmp L; out: ret:
        // a continue and the end of the body are one place.
        {"continue at the end of the body",
         {0x83, 0x3D, 0x04, 0x40, 0x40, 0x00, 0x00, 0x74, 0x11, 0x83, 0x3D, 0x08, 0x40, 0x40, 0x00, 0x00,
          0x74, 0xEE, 0xFF, 0x05, 0x00, 0x40, 0x40, 0x00, 0xEB, 0xE6, 0xC3},
         "while (gVal_0x404004 != 0) {\n"
         "        if (gVal_0x404008 != 0) {\n"
         "            gVal_0x404000++;\n"
         "        }\n"
         "    }\n"},
        // test ecx,ecx; je A; cmp ecx,edx; jge F; mov ecx,edx; jmp F; A: mov ecx,512;
        // F: mov [404000h],ecx; ret: the inner if's taken branch is empty.
        {"no empty then-branch",
         {0x85, 0xC9, 0x74, 0x08, 0x3B, 0xCA, 0x7D, 0x09, 0x8B, 0xCA, 0xEB, 0x05, 0xB9, 0x00, 0x02, 0x00, 0x00,
          0x89, 0x0D, 0x00, 0x40, 0x40, 0x00, 0xC3},
         "if (loc1 != 0) {\n"
         "        if (loc1 < loc2) {\n"
         "            loc1 = loc2;\n"
         "        }\n"
         "    }\n"
         "    else {\n"
         "        loc1 = 512;\n"
         "    }\n"
         "    gVal_0x404000 = loc1;\n"},
        // cmp eax,10; jge B; mov [404000h],1; jmp E; B: cmp eax,20; jge C;
        // mov [404000h],2; jmp E; C: mov [404000h],3; E: ret
        {"else-if chain",
         {0x83, 0xF8, 0x0A, 0x7D, 0x0C, 0xC7, 0x05, 0x00, 0x40, 0x40, 0x00, 0x01, 0x00, 0x00, 0x00, 0xEB, 0x1B,
          0x83, 0xF8, 0x14, 0x7D, 0x0C, 0xC7, 0x05, 0x00, 0x40, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00, 0xEB, 0x0A,
          0xC7, 0x05, 0x00, 0x40, 0x40, 0x00, 0x03, 0x00, 0x00, 0x00, 0xC3},
         "if (loc1 < 10) {\n"
         "        gVal_0x404000 = 1;\n"
         "    }\n"
         "    else if (loc1 < 20) {\n"
         "        gVal_0x404000 = 2;\n"
         "    }\n"
         "    else {\n"
         "        gVal_0x404000 = 3;\n"
         "    }\n"},
    };
    for (const Case& c : cases) {
        CodeRun r = runOnCode(c.code);
        ASSERT_EQ(r.status, RunStatus::Ok) << c.what << ": " << r.err;
        std::string b = body(r);
        size_t open = b.find("\n\n"), close = b.rfind("    return;");
        ASSERT_NE(open, std::string::npos) << c.what << "\n" << b;
        std::string statements = b.substr(open + 2, close - open - 2);
        EXPECT_EQ(statements, std::string("    ") + c.body) << c.what;
    }
}

TEST(Structure, EqualityChainsAreSwitches) {
    // cmp eax,1; je A; cmp eax,2; je B; cmp eax,5; je A; inc ecx; ret; A: inc edx; ret; B: dec edx; ret
    Bytes code = {0x83, 0xF8, 0x01, 0x74, 0x0D, 0x83, 0xF8, 0x02, 0x74, 0x0B, 0x83, 0xF8, 0x05, 0x74, 0x03,
                  0x41, 0xC3, 0x42, 0xC3, 0x4A, 0xC3};
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::string b = body(r);
    for (const char* p : {"switch (", "case 1:", "case 2:", "case 5:", "default:"})
        EXPECT_NE(b.find(p), std::string::npos) << p << "\n" << b;
    EXPECT_EQ(count(b, "case "), 3);
    EXPECT_EQ(count(b, "{"), count(b, "}"));
}

TEST(Structure, SteppedChainsAreSwitchesOnTheValues) {
    // dec eax; je A; dec eax; je B; sub eax, 3; je C; inc ecx; ret; A: inc edx; ret;
    // B: dec edx; ret; C: inc ebx; ret: the cases are the values eax held, 1, 2 and 5.
    Bytes code = {0x48, 0x74, 0x0A, 0x48, 0x74, 0x09, 0x83, 0xE8, 0x03, 0x74, 0x06,
                  0x41, 0xC3, 0x42, 0xC3, 0x4A, 0xC3, 0x43, 0xC3};
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::string b = body(r);
    for (const char* p : {"switch (", "case 1:", "case 2:", "case 5:", "default:"})
        EXPECT_NE(b.find(p), std::string::npos) << p << "\n" << b;
    EXPECT_EQ(count(b, "case "), 3) << b;
    EXPECT_EQ(count(b, "{"), count(b, "}"));

    // A change by anything but a constant step (add eax, ecx) ends the
    // chain: what follows it is a switch on the new value, 0 and 3.
    Bytes mixed = {0x48, 0x74, 0x0A, 0x01, 0xC8, 0x74, 0x09, 0x83, 0xE8, 0x03, 0x74, 0x06,
                   0x41, 0xC3, 0x42, 0xC3, 0x4A, 0xC3, 0x43, 0xC3};
    mixed[2] = 0x0B;
    mixed[6] = 0x09;
    CodeRun m = runOnCode(mixed);
    ASSERT_EQ(m.status, RunStatus::Ok) << m.err;
    std::string mb = body(m);
    EXPECT_EQ(count(mb, "case "), 2) << mb;
    EXPECT_LT(mb.find(" + "), mb.find("switch (")) << mb;
    for (const char* p : {"case 0:", "case 3:"}) EXPECT_NE(mb.find(p), std::string::npos) << p << "\n" << mb;

    // A case that reads the stepped register (A: mov [404000h], eax) keeps
    // the step before it written.
    Bytes read = {0x48, 0x74, 0x0A, 0x48, 0x74, 0x0D, 0x83, 0xE8, 0x03, 0x74, 0x0A, 0x41, 0xC3,
                  0xA3, 0x00, 0x40, 0x40, 0x00, 0xC3, 0x4A, 0xC3, 0x43, 0xC3};
    CodeRun k = runOnCode(read);
    ASSERT_EQ(k.status, RunStatus::Ok) << k.err;
    std::string kb = body(k);
    EXPECT_NE(kb.find("loc1--;"), std::string::npos) << kb;
    EXPECT_LT(kb.find("loc1--;"), kb.find("if (")) << kb;
    EXPECT_NE(kb.find("= loc1;"), std::string::npos) << kb;
}

TEST(Structure, JumpTablesAreSwitches) {
    // cmp eax, 2; ja default; jmp [eax*4 + 402000h]; three cases; default: dec eax; ret
    Bytes code = {0x83, 0xF8, 0x02, 0x77, 0x0F, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x40, 0x00,
                  0x41, 0xC3, 0x42, 0xC3, 0x43, 0xC3, 0x90, 0x90, 0x48, 0xC3};
    Bytes table;
    for (uint32_t target : {0x40100Cu, 0x40100Eu, 0x401010u})
        for (int k = 0; k < 4; ++k) table.push_back((target >> (8 * k)) & 0xFF);
    CodeRun r = runOnCodeAndData(code, table);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::string b = body(r);
    for (const char* p : {"switch (", "case 0:", "case 1:", "case 2:"})
        EXPECT_NE(b.find(p), std::string::npos) << p << "\n" << b;
    EXPECT_EQ(count(b, "++;"), 3) << b;  // every case body is there
    EXPECT_NE(r.listing.find(";Switch "), std::string::npos) << r.listing;
    EXPECT_NE(r.listing.find(";Case l2"), std::string::npos) << r.listing;

    // mov eax, ecx; sub eax, 3; cmp eax, 2; ja default; jmp [eax*4 + table]:
    // the switch is on ecx, its cases 3, 4 and 5.
    Bytes based = {0x8B, 0xC1, 0x83, 0xE8, 0x03};
    based.insert(based.end(), code.begin(), code.end());
    Bytes movedTable;
    for (uint32_t target : {0x401011u, 0x401013u, 0x401015u})
        for (int k = 0; k < 4; ++k) movedTable.push_back((target >> (8 * k)) & 0xFF);
    CodeRun t = runOnCodeAndData(based, movedTable);
    ASSERT_EQ(t.status, RunStatus::Ok) << t.err;
    std::string tb = body(t);
    for (const char* p : {"case 3:", "case 4:", "case 5:"}) EXPECT_NE(tb.find(p), std::string::npos) << p << "\n" << tb;
    EXPECT_EQ(tb.find("case 0:"), std::string::npos) << tb;

    // The two-level form: cmp ecx, 4; ja default; movzx eax, byte [ecx + bytes];
    // jmp [eax*4 + table]: values 0 and 2 share one body, 1, 3 and 4 another.
    Bytes twoLevel = {0x83, 0xF9, 0x04, 0x77, 0x12, 0x0F, 0xB6, 0x81, 0x00, 0x20, 0x40, 0x00,
                      0xFF, 0x24, 0x85, 0x08, 0x20, 0x40, 0x00, 0x41, 0xC3, 0x42, 0xC3, 0x48, 0xC3};
    Bytes twoTables = {0, 1, 0, 1, 1, 0, 0, 0};
    for (uint32_t target : {0x401013u, 0x401015u})
        for (int k = 0; k < 4; ++k) twoTables.push_back((target >> (8 * k)) & 0xFF);
    CodeRun u = runOnCodeAndData(twoLevel, twoTables);
    ASSERT_EQ(u.status, RunStatus::Ok) << u.err;
    std::string ub = body(u);
    std::string packed;
    for (char ch : ub)
        if (ch != ' ') packed += ch;
    EXPECT_NE(packed.find("switch(loc1){\ncase0:\ncase2:\n"), std::string::npos) << ub;
    EXPECT_NE(packed.find("case1:\ncase3:\ncase4:\n"), std::string::npos) << ub;
    EXPECT_EQ(ub.find("unsigned char*"), std::string::npos) << ub;  // the byte table is the switch's, not the program's

    // cmp al, 2; ja default; movzx eax, al; jmp [eax*4 + table]: the byte
    // bound holds for the zero-extended index. Without the movzx the upper
    // bytes of eax are unknown and the table is not read.
    auto tableOf = [](std::initializer_list<uint32_t> targets) {
        Bytes t;
        for (uint32_t target : targets)
            for (int k = 0; k < 4; ++k) t.push_back((target >> (8 * k)) & 0xFF);
        return t;
    };
    Bytes byteBound = {0x3C, 0x02, 0x77, 0x12, 0x0F, 0xB6, 0xC0, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x40, 0x00,
                       0x41, 0xC3, 0x42, 0xC3, 0x43, 0xC3, 0x90, 0x90, 0x48, 0xC3};
    CodeRun v = runOnCodeAndData(byteBound, tableOf({0x40100E, 0x401010, 0x401012}));
    ASSERT_EQ(v.status, RunStatus::Ok) << v.err;
    for (const char* p : {"switch (", "case 0:", "case 1:", "case 2:"})
        EXPECT_NE(body(v).find(p), std::string::npos) << p << "\n" << body(v);
    Bytes wideIndex = {0x3C, 0x02, 0x77, 0x0F, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x40, 0x00,
                       0x41, 0xC3, 0x42, 0xC3, 0x43, 0xC3, 0x90, 0x90, 0x48, 0xC3};
    CodeRun w = runOnCodeAndData(wideIndex, tableOf({0x40100B, 0x40100D, 0x40100F}));
    ASSERT_EQ(w.status, RunStatus::Ok) << w.err;
    EXPECT_EQ(body(w).find("switch ("), std::string::npos) << body(w);

    // cmp eax, 2; mov ebx, [esp]; ja: a load between the bound check and its
    // jump leaves both alone; a load into the index itself does not.
    auto loadBetween = [](uint8_t modrm) {
        return Bytes{0x83, 0xF8, 0x02, 0x8B, modrm, 0x24, 0x77, 0x0F, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x40,
                     0x00, 0x41, 0xC3, 0x42, 0xC3, 0x43, 0xC3, 0x90, 0x90, 0x48, 0xC3};
    };
    Bytes loadedTable = tableOf({0x40100F, 0x401011, 0x401013});
    CodeRun x = runOnCodeAndData(loadBetween(0x1C), loadedTable);
    ASSERT_EQ(x.status, RunStatus::Ok) << x.err;
    EXPECT_NE(body(x).find("case 2:"), std::string::npos) << body(x);
    CodeRun y = runOnCodeAndData(loadBetween(0x04), loadedTable);
    ASSERT_EQ(y.status, RunStatus::Ok) << y.err;
    EXPECT_EQ(body(y).find("switch ("), std::string::npos) << body(y);

    // A table entry outside the code: the jump stays the end of its path.
    Bytes bad = table;
    bad[4] = 0x00;
    bad[5] = 0x00;
    bad[6] = 0x00;
    bad[7] = 0x00;
    CodeRun s = runOnCodeAndData(code, bad);
    ASSERT_EQ(s.status, RunStatus::Ok) << s.err;
    EXPECT_EQ(body(s).find("switch ("), std::string::npos);
    // Both outputs say so.
    EXPECT_NE(body(s).find("could not be read safely"), std::string::npos) << body(s);
    EXPECT_NE(s.listing.find(";Jump table not read"), std::string::npos) << s.listing;

    // mov eax, [esp+4]; jmp [eax*4 + table]: no check at all (the optimiser
    // knew the index's range). The table runs while its entries are code
    // after the procedure's entry: three cases, not the zero after them.
    Bytes unchecked = {0x8B, 0x44, 0x24, 0x04, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x40, 0x00,
                       0x41, 0xC3, 0x42, 0xC3, 0x43, 0xC3};
    Bytes endsInZero = tableOf({0x40100B, 0x40100D, 0x40100F});
    endsInZero.resize(endsInZero.size() + 4, 0);
    CodeRun n = runOnCodeAndData(unchecked, endsInZero);
    ASSERT_EQ(n.status, RunStatus::Ok) << n.err;
    EXPECT_NE(body(n).find("case 2:"), std::string::npos) << body(n);
    EXPECT_EQ(body(n).find("case 3:"), std::string::npos) << body(n);
    // and eax, 1 before it: the mask is the bound, two cases of the three
    // code addresses.
    Bytes masked = {0x8B, 0x44, 0x24, 0x04, 0x83, 0xE0, 0x01, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x40, 0x00,
                    0x41, 0xC3, 0x42, 0xC3, 0x43, 0xC3};
    CodeRun k = runOnCodeAndData(masked, tableOf({0x40100E, 0x401010, 0x401012}));
    ASSERT_EQ(k.status, RunStatus::Ok) << k.err;
    EXPECT_NE(body(k).find("case 1:"), std::string::npos) << body(k);
    EXPECT_EQ(body(k).find("case 2:"), std::string::npos) << body(k);
}

TEST(Structure, SwitchPlansNameTheirValuesTargetsAndFoldedStep) {
    auto table = [](std::initializer_list<uint32_t> targets) {
        Bytes t;
        for (uint32_t target : targets)
            for (int k = 0; k < 4; ++k) t.push_back((target >> (8 * k)) & 0xFF);
        return t;
    };
    struct Case {
        const char* what;
        Bytes code, data;
        const char* plans;
    };
    const Case cases[] = {
        // The first dec is written nowhere: the labels count it. The chain's
        // tail is a switch of its own where a walk meets it first.
        {"stepped chain",
         kSteppedChain,
         {},
         "chain on eax at 401000: 1->40100D 2->40100F 5->401011 default 40100B fold 401000\n"
         "chain on eax at 401003: 1->40100F 4->401011 default 40100B fold 401003\n"},
        // cmp eax, 1; je A; cmp eax, 2; je B; inc ecx; ret; A: inc edx; ret; B: dec edx; ret
        {"compare chain",
         {0x83, 0xF8, 0x01, 0x74, 0x07, 0x83, 0xF8, 0x02, 0x74, 0x04, 0x41, 0xC3, 0x42, 0xC3, 0x4A, 0xC3},
         {},
         "chain on eax at 401000: 1->40100C 2->40100E default 40100A\n"},
        // A: mov [404000h], eax reads the value the first test saw: the chain
        // is cut before the step that would hide it, and what is left after
        // that step is a switch of its own.
        {"a case reads the stepped value",
         {0x48, 0x74, 0x0A, 0x48, 0x74, 0x0D, 0x83, 0xE8, 0x03, 0x74, 0x0A, 0x41, 0xC3,
          0xA3, 0x00, 0x40, 0x40, 0x00, 0xC3, 0x4A, 0xC3, 0x43, 0xC3},
         {},
         "chain on eax at 401003: 1->401013 4->401015 default 40100B fold 401003\n"},
        // mov eax, ecx; sub eax, 3; cmp eax, 2; ja default; jmp [eax*4 + table]
        {"table on a based value",
         {0x8B, 0xC1, 0x83, 0xE8, 0x03, 0x83, 0xF8, 0x02, 0x77, 0x0F, 0xFF, 0x24, 0x85, 0x00, 0x20, 0x40, 0x00,
          0x41, 0xC3, 0x42, 0xC3, 0x43, 0xC3, 0x90, 0x90, 0x48, 0xC3},
         table({0x401011, 0x401013, 0x401011}),
         "table on ecx at 40100A: 3->401011 5->401011 4->401013\n"},
    };
    for (const Case& c : cases) {
        CodeRun r = runOnCodeUpTo("switches", c.code, c.data);
        ASSERT_EQ(r.status, RunStatus::Ok) << c.what << ": " << r.err;
        EXPECT_EQ(plans(r.procs.at(0)), c.plans) << c.what;
    }
}

TEST(Structure, LineMapFollowsTheLinesAsWritten) {
    // The folded step is written nowhere: the switch line stands for it, and
    // every line after it keeps its own instructions.
    CodeRun r = runOnCode(kSteppedChain);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    ASSERT_EQ(lastCLineAddresses().size(), 1u);
    const ProcLineAddresses& map = lastCLineAddresses()[0];
    std::vector<std::string> lines;
    for (size_t at = r.cfile.find("// Proc: "), nl; at < r.cfile.size(); at = nl + 1) {
        nl = r.cfile.find('\n', at);
        lines.push_back(r.cfile.substr(at, nl - at));
    }
    ASSERT_EQ(map.lines.size(), lines.size()) << body(r);
    const std::map<std::string, std::vector<uint32_t>> expected = {
        {"switch (", {0x401000}}, {"case 1:", {}}, {"case 2:", {}}, {"case 5:", {}}, {"default:", {}},
        {"loc4++;", {0x40100B}}, {"loc2++;", {0x40100D}}, {"loc2--;", {0x40100F}}, {"loc3++;", {0x401011}},
    };
    std::set<std::string> met;
    for (size_t k = 0; k < lines.size(); ++k)
        for (const auto& [text, addresses] : expected)
            if (lines[k].find(text) != std::string::npos) {
                met.insert(text);
                EXPECT_EQ(map.lines[k], addresses) << lines[k];
            }
    EXPECT_EQ(met.size(), expected.size()) << body(r);
}

TEST(Structure, DeepNestingFromHostileCodeStaysBoundedAndComplete) {
    // 3,000 conditional jumps to one end: nested 3,000 deep if written as
    // ifs; the writer goes on with labelled gotos instead.
    Bytes c;
    const int n = 3000;
    for (int k = 0; k < n; ++k) {
        size_t at = c.size();
        c.insert(c.end(), {0x85, 0xC9, 0x0F, 0x84, 0, 0, 0, 0, 0x40});  // test ecx,ecx; je END; inc eax
        (void)at;
    }
    size_t end = c.size();
    c.push_back(0xC3);
    for (int k = 0; k < n; ++k) {
        size_t jcc = static_cast<size_t>(k) * 9 + 2;
        uint32_t rel = static_cast<uint32_t>(end - (jcc + 6));
        for (int b = 0; b < 4; ++b) c[jcc + 2 + b] = (rel >> (8 * b)) & 0xFF;
    }
    CodeRun r = runOnCode(c);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::string b = body(r);
    EXPECT_EQ(count(b, "{"), count(b, "}"));
    // Every goto names a label written once, and every increment survives.
    std::regex gotoRe("goto (L[0-9]+);"), labelRe("(L[0-9]+): ;");
    std::set<std::string> labels;
    for (auto it = std::sregex_iterator(b.begin(), b.end(), labelRe); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(labels.insert((*it)[1]).second);
    for (auto it = std::sregex_iterator(b.begin(), b.end(), gotoRe); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(labels.count((*it)[1])) << (*it)[1];
    EXPECT_EQ(count(b, "++;"), n);
    // The figure the pass statistics and the dump give is the gotos written.
    int32_t counted = 0;
    for (const Proc* p : r.procs) counted += countGotos(p->code);
    EXPECT_GT(counted, 0);
    EXPECT_EQ(counted, count(b, "goto "));
}

// A return block two paths share, one of them leaving a loop: each path
// writes the return where it leaves, and no goto is left.
TEST(Structure, ASharedReturnIsWrittenWhereThePathsLeave) {
    // cmp ecx, 0; je R; L: cmp eax, 10; jge OUT; cmp [404000h], 0; je R;
    // inc eax; jmp L; OUT: mov eax, 1; ret; R: mov eax, 2; ret
    const Bytes code = {0x83, 0xF9, 0x00, 0x74, 0x17, 0x83, 0xF8, 0x0A, 0x7D, 0x0C, 0x83, 0x3D,
                        0x00, 0x40, 0x40, 0x00, 0x00, 0x74, 0x09, 0x40, 0xEB, 0xEF, 0xB8, 0x01,
                        0x00, 0x00, 0x00, 0xC3, 0xB8, 0x02, 0x00, 0x00, 0x00, 0xC3};
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::string b = body(r);
    // Nothing reads the results: three returns, R's twice.
    EXPECT_EQ(count(b, "goto "), 0) << b;
    EXPECT_EQ(count(b, "return;"), 3) << b;
}

// if (a) { if (f () != 0) { X } }: the call left its own block empty, so
// the graph keeps two tests; the code is one if of both.
TEST(Structure, NestedIfsWithoutElseAreOneTestOfBoth) {
    // cmp ecx, 0; je out; call f; test eax, eax; je out; inc [404000h];
    // out: ret; f: mov eax, [404004h]; ret
    const Bytes code = {0x83, 0xF9, 0x00, 0x74, 0x0F, 0xE8, 0x0B, 0x00, 0x00, 0x00, 0x85, 0xC0, 0x74, 0x06,
                        0xFF, 0x05, 0x00, 0x40, 0x40, 0x00, 0xC3, 0xA1, 0x04, 0x40, 0x40, 0x00, 0xC3};
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::string b = body(r);
    EXPECT_EQ(count(b, "if ("), 1) << b;
    EXPECT_NE(b.find(") && (proc_2 () != 0)) {\n        gVal_0x404000++;"), std::string::npos) << b;
}

// if (a) break; if (f () == 0) break;: the call kept the second test in
// its own block, so the graph could not join them; the code is one || test.
TEST(Structure, TwoJumpsToOnePlaceAreOneTestOfEither) {
    // L: inc [404008h]; cmp ecx, 0; je out; call f; test eax, eax; je out;
    // inc [404000h]; jmp L; out: ret; f: mov eax, [404004h]; ret
    const Bytes code = {0xFF, 0x05, 0x08, 0x40, 0x40, 0x00, 0x83, 0xF9, 0x00, 0x74, 0x11, 0xE8,
                        0x0D, 0x00, 0x00, 0x00, 0x85, 0xC0, 0x74, 0x08, 0xFF, 0x05, 0x00, 0x40,
                        0x40, 0x00, 0xEB, 0xE4, 0xC3, 0xA1, 0x04, 0x40, 0x40, 0x00, 0xC3};
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::string b = body(r);
    EXPECT_EQ(count(b, "if ("), 1) << b;
    EXPECT_EQ(count(b, "break;"), 1) << b;
    EXPECT_NE(b.find(" || (proc_2 () == 0)) {"), std::string::npos) << b;
}
