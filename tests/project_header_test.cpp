// The project as a C header and back: what is exported reads back into a
// fresh project as the same names and types, a header written by hand (or
// by another tool, without addresses) is matched by address or name, the
// structures it defines are laid out as the compilers lay them out, and a
// header that is no C is refused with its file, line and reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "project/c_header.h"
#include "project/user_structures.h"
#include "support/test_support.h"

namespace {

CTypeNames crvNames() {
    CTypeNames names;
    EXPECT_TRUE(names.load((fs::path(CRV_BINARY_DIR) / "crv.h").string()));
    return names;
}

// What crv found in a small program, as the last run would declare it.
ProgramDeclarations program() {
    ProgramDeclarations p;
    p.procedures = {
        {0x401000, "proc_1", "int", {{"arg0", "int"}, {"arg1", "int"}}, false, false},
        {0x401040, "proc_2", "void", {{"arg0", "int"}}, true, false},
        {0x401080, "proc_3", "int", {}, false, false},
    };
    p.globals = {{0x403000, "gVal_0x403000", "int", 0, 0}, {0x403010, "tbl_403010", "unsigned char", 16, 0}};
    return p;
}

Project fresh() {
    Project p;
    p.executable = {"prog.exe", 4096, 0x1122334455667788ull};
    return p;
}

// clang's first error on the header with crv.h found beside it; empty when
// it compiles or clang 19 is not there.
std::string compileError(const fs::path& header) {
    return firstClangError(header, "-w -I " + std::string(CRV_BINARY_DIR));
}

TEST(ProjectHeader, ExportedHeaderCompilesAndReadsBackAsTheSameProject) {
    CTypeNames names = crvNames();
    Project p = fresh();
    p.structures.emplace_back("node", StructEdit{{{"value", "int", 0}, {"next", "struct node*", 0}, {"label", "char", 12}}});
    ProcEdit& first = p.procedures[0x401000];
    first.name = "walk_list";
    first.returnType = "char*";
    first.parameters[0] = {"head", "node*"};
    first.parameters[1] = {"limit", "DWORD"};
    p.procedures[0x401040].parameters[0] = {"", "HANDLE"};
    p.globals[0x403000] = {"g_count", "unsigned int"};
    p.globals[0x403010] = {"g_table", ""};
    const ProgramDeclarations prog = program();

    std::string text = headerText(p, prog, names, "prog.h");
    EXPECT_NE(text.find("#include \"crv.h\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/* 0x401000 */ char* walk_list(node* head, DWORD limit);\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/* 0x401040 */ void __stdcall proc_2(HANDLE arg0);\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/* 0x401080 */ int proc_3(void);\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/* 0x403010 */ extern unsigned char g_table[16];\n"), std::string::npos) << text;
    EXPECT_NE(text.find("struct node { int value; struct node* next; char label[12]; };\n"), std::string::npos) << text;
    ScratchDir dir;
    writeText(dir / "prog.h", text);
    EXPECT_EQ(compileError(dir / "prog.h"), "");

    // Into a fresh project of the same program: what crv finds itself
    // (proc_3, the ints) adds nothing; the rest comes back as it was.
    HeaderImport back;
    std::string problem;
    ASSERT_TRUE(importHeader(text, "prog.h", fresh(), prog, names, back, problem)) << problem;
    EXPECT_TRUE(back.notes.empty()) << back.notes.front();
    EXPECT_EQ(projectText(back.project), projectText(p));
    EXPECT_EQ(headerText(back.project, prog, names, "prog.h"), text);
    EXPECT_EQ(back.procedures, 2);
    EXPECT_EQ(back.globals, 2);
    EXPECT_EQ(back.structures, 1);
}

TEST(ProjectHeader, AHandWrittenHeaderIsMatchedByAddressOrName) {
    CTypeNames names = crvNames();
    Project base = fresh();
    base.procedures[0x401040].name = "close_it";  // the project's own name is matched too
    base.comments[0x401002] = "kept";
    const char* header =
        "#ifndef MINE_H\n"
        "#define MINE_H \\\n"
        "  1\n"
        "typedef unsigned int u32;\n"
        "typedef struct _conn {\n"
        "    char kind;      // 0\n"
        "    double weight;  /* 8: doubles are aligned to 8 */\n"
        "    short port;     // 16\n"
        "    char tag[3];    // 18\n"
        "    struct _conn *next;  // 24\n"
        "} CONN, *PCONN;\n"
        "enum color { RED, GREEN };\n"
        "union either { int i; float f; };\n"
        "struct flags { int a : 3; };\n"
        "\n"
        "// 0x401000\n"
        "extern __declspec(dllexport) u32 __cdecl connect_to(PCONN c, const char *host);\n"
        "void close_it(CONN *c);\n"
        "int sub_401080(enum color c);\n"
        "int missing(int);\n"
        "extern u32 DAT_00403000, g_other;\n"
        "static int helper(int x) { return x * 2; }\n"
        "#endif\n";
    HeaderImport out;
    std::string problem;
    ASSERT_TRUE(importHeader(header, "mine.h", base, program(), names, out, problem)) << problem;
    const Project& p = out.project;

    ASSERT_EQ(p.structures.size(), 1u);
    EXPECT_EQ(p.structures[0].first, "_conn");
    std::map<std::string, StructureType> layouts;
    CTypeNames all = names;
    ASSERT_TRUE(layOutStructures(p, all, layouts, problem)) << problem;
    std::vector<uint32_t> offsets;
    for (const StructureMember& m : layouts["_conn"].members) offsets.push_back(m.offset);
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 8, 16, 18, 24}));

    ASSERT_EQ(p.procedures.count(0x401000), 1u);
    const ProcEdit& connect = p.procedures.at(0x401000);
    EXPECT_EQ(connect.name, "connect_to");
    EXPECT_EQ(connect.returnType, "unsigned int");
    EXPECT_EQ(connect.parameters.at(0).name, "c");
    EXPECT_EQ(connect.parameters.at(0).type, "struct _conn*");
    EXPECT_EQ(connect.parameters.at(1).type, "char*");
    EXPECT_EQ(p.procedures.at(0x401040).name, "close_it");
    EXPECT_EQ(p.procedures.at(0x401040).parameters.at(0).type, "struct _conn*");
    // sub_401080: by the address in its name, which is not kept as a name;
    // an enum is an int, as crv has it already.
    EXPECT_EQ(p.procedures.count(0x401080), 0u);
    EXPECT_EQ(p.globals.at(0x403000).type, "unsigned int");
    EXPECT_TRUE(p.globals.at(0x403000).name.empty());
    EXPECT_EQ(p.comments.at(0x401002), "kept");

    std::string notes;
    for (const std::string& n : out.notes) notes += n + "\n";
    for (const char* expected : {"mine.h:14: structure flags has a bit-field: passed over",
                                 "mine.h:20: no procedure is called missing and no address is given: passed over",
                                 "mine.h:21: no global is called g_other and no address is given: passed over",
                                 "mine.h:22: no procedure is called helper"})
        EXPECT_NE(notes.find(expected), std::string::npos) << expected << "\n" << notes;
}

TEST(ProjectHeader, AHeaderThatIsNoCIsRefusedWithItsLine) {
    CTypeNames names = crvNames();
    struct Case {
        const char* text;
        const char* problem;
    } cases[] = {
        {"int f(int a;\n", "h.h:1: ',' or ')' is expected, not ';'"},
        {"int a;\n/* never closed\nint b;\n", "h.h:2: a comment is not closed"},
        {"struct s {\n  int a;\n", "h.h:1: structure s is not closed"},
        {"int x[3;\n", "h.h:1: ']' is expected, not ';'"},
        {"\n\nint f(int, );\n", "h.h:3: a parameter is expected after ','"},
        {"int g(void) @\n", "h.h:1: unexpected '@'"},
        {"char* s = \"open\n;", "h.h:1: a string or character is not closed on its line"},
        {"int h(int a) { return a;\n", "h.h:1: this '{' is not closed"},
        {"int\xc3\xa9 x;", "h.h:1: unexpected byte 0xc3"},
        {"int a\n", "h.h:2: ';' is expected"},
        {"extern \"C\" {\nint f(void);\n", "h.h:3: an extern \"C\" block is not closed"},
    };
    Project base = fresh();
    base.globals[0x403000].name = "g_kept";
    for (const Case& c : cases) {
        HeaderImport out;
        std::string problem;
        EXPECT_FALSE(importHeader(c.text, "h.h", base, program(), names, out, problem)) << c.text;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << "\n" << problem;
        EXPECT_TRUE(out.project.globals.empty()) << c.text;
    }
    HeaderImport deep;
    std::string problem;
    EXPECT_FALSE(importHeader("int v = " + std::string(100000, '(') + "1;", "h.h", base, program(), names, deep, problem));
    EXPECT_NE(problem.find("h.h:1: parentheses or braces nested too deeply"), std::string::npos) << problem;
    std::string nested;
    for (int k = 0; k < 50000; ++k) nested += "int a(";
    EXPECT_FALSE(importHeader(nested, "h.h", base, program(), names, deep, problem));
    EXPECT_NE(problem.find("h.h:1: declarators nested too deeply"), std::string::npos) << problem;
    // Every prefix of a good header either reads or is refused: no read past its end.
    const std::string good = "typedef struct a { int x; char* y[2]; } A;\n/* 0x401000 */ int f(A* p, ...);\nextern int g;\n";
    for (size_t n = 0; n <= good.size(); ++n) {
        HeaderImport out;
        std::string problem;
        importHeader(std::string_view(good).substr(0, n), "h.h", base, program(), names, out, problem);
    }
}

}  // namespace
