// crv with a project file: the names, types and comments it gives reach
// both results, and a project that cannot be used stops the run, untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "project/name_targets.h"
#include "support/pe_builder.h"
#include "project/project_file.h"
#include "support/test_support.h"

namespace {

const char* const CORPUS_FILE = "trash-1.2.0-Recycle.exe";
// Procedures and data of that file (its own addresses, whatever crv calls them).
constexpr uint32_t COPY_PROC = 0x401260;     // two parameters, a local in edi
constexpr uint32_t OTHER_PROC = 0x402A7D;    // one parameter
constexpr uint32_t COPY_ARG_LOAD = 0x401264; // mov edi, [ebp+8]
constexpr uint32_t COUNTER = 0x406150;       // a dword global
constexpr uint32_t FLAGS_PROC = 0x4032C8;    // tests the dword at its first argument + 4

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The C block of the procedure the listing starts at address.
std::string procBlock(const std::string& listing, const std::string& c, uint32_t address) {
    char hex[16];
    std::snprintf(hex, sizeof hex, " %06X ", address);
    size_t at = listing.find(hex);
    if (at == std::string::npos) return {};
    size_t begin = listing.rfind("BeginProc ", at);
    std::string name = listing.substr(begin + 10, listing.find(' ', begin + 10) - begin - 10);
    size_t start = c.find("// Proc: " + name + " \n");
    if (start == std::string::npos) return {};
    size_t end = c.find("// Proc: ", start + 1);
    return c.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The compiler's first error with crv.h for the 32-bit Windows target, the
// conversions current compilers refuse made errors; empty when it compiles
// or clang 19 is not there.
std::string firstCompileError(const fs::path& c) {
    return firstClangError(c, "-w -Werror=int-conversion -Werror=incompatible-pointer-types -include " +
                                  (fs::path(CRV_BINARY_DIR) / "crv.h").string());
}

class ProjectCrv : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path corpus = corpusDir();
        if (corpus.empty() || !fs::exists(corpus / CORPUS_FILE)) GTEST_SKIP() << "corpus not present";
        exe_ = dir_ / "prog.exe";
        fs::copy_file(corpus / CORPUS_FILE, exe_);
        fs::permissions(exe_, fs::perms::owner_read | fs::perms::owner_write);
        std::string bytes = readText(exe_);
        identity_ = identityOf("prog.exe", bytes);
    }

    CommandResult crv(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"-q", "-d", CRV_BINARY_DIR});
        args.push_back(exe_.string());
        return runCrv(args);
    }

    Project project() const {
        Project p;
        p.executable = identity_;
        return p;
    }

    void save(const Project& p, const fs::path& where) {
        std::string why;
        ASSERT_TRUE(saveProject(where.string(), p, why)) << why;
    }

    ScratchDir dir_;
    fs::path exe_;
    ExecutableIdentity identity_;
};

TEST_F(ProjectCrv, NamesTypesAndCommentsReachBothFiles) {
    ASSERT_EQ(crv().exitCode, 0);
    std::string block = procBlock(readText(dir_ / "prog.a"), readText(dir_ / "prog.c"), COPY_PROC);
    std::vector<std::string> locals = declaredLocals(block);
    ASSERT_EQ(declaredParameters(block).size(), 2u) << block;
    ASSERT_FALSE(locals.empty()) << block;

    Project p = project();
    ProcEdit& copy = p.procedures[COPY_PROC];
    copy.name = "copy_text";
    copy.returnType = "char*";
    copy.comment = "Copies a string.\nEnds */ here";
    copy.parameters[0] = {"text", "LPCSTR"};
    copy.parameters[1] = {"flag", ""};
    copy.locals[locals.front()] = {"cursor", ""};
    p.procedures[OTHER_PROC].name = "strlen";  // crv.h's: called otherwise, and the user told
    p.procedures[FLAGS_PROC].parameters[0] = {"rect", "RECT*"};
    p.globals[COUNTER] = {"g_count", "unsigned int"};
    p.comments[COPY_ARG_LOAD] = "the text to copy";
    save(p, dir_ / "prog.crv");
    const std::string saved = readText(dir_ / "prog.crv");

    CommandResult r = crv();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("procedure 0x402a7d has the name \"strlen\", which crv.h declares; it is called strlen_2"),
              std::string::npos)
        << r.err;
    std::string listing = readText(dir_ / "prog.a"), c = readText(dir_ / "prog.c");
    // The procedure: its declaration, its definition and its calls.
    EXPECT_EQ(count(c, "char* copy_text(LPCSTR text, unsigned char flag)"), 2u) << c.substr(0, 4000);
    EXPECT_GE(count(c, "copy_text ("), 1u);
    EXPECT_NE(c.find("/* Copies a string. */\n/* Ends * / here */\nchar* copy_text("), std::string::npos);
    EXPECT_NE(c.find("int strlen_2("), std::string::npos);
    block = procBlock(listing, c, COPY_PROC);
    std::vector<std::string> renamed = declaredLocals(block);
    EXPECT_NE(std::find(renamed.begin(), renamed.end(), "cursor"), renamed.end()) << block;
    EXPECT_NE(block.find("/* the text to copy */\n"), std::string::npos) << block;
    // A parameter typed as a pointer to a structure reads its members.
    std::string flags = procBlock(listing, c, FLAGS_PROC);
    EXPECT_NE(flags.find("(RECT* rect, "), std::string::npos) << flags;
    EXPECT_NE(flags.find("(rect->top & 6)"), std::string::npos) << flags;
    // The global where it is declared and where it is used.
    EXPECT_NE(c.find("unsigned int g_count; // 0x406150"), std::string::npos);
    EXPECT_GE(count(c, "g_count"), 3u);
    EXPECT_EQ(c.find("gVal_0x406150"), std::string::npos);
    // The listing calls it alike and keeps the note.
    EXPECT_NE(listing.find("\t\tBeginProc copy_text \n"), std::string::npos);
    EXPECT_NE(listing.find("CALL                copy_text"), std::string::npos);
    EXPECT_NE(listing.find(";the text to copy\n"), std::string::npos);
    EXPECT_EQ(readText(dir_ / "prog.crv"), saved);
    // The names and types given make C that still compiles.
    EXPECT_EQ(firstCompileError(dir_ / "prog.c"), "");

    // --no-project: crv's own names; --project: another file.
    ASSERT_EQ(crv({"--no-project"}).exitCode, 0);
    EXPECT_EQ(readText(dir_ / "prog.c").find("copy_text"), std::string::npos);
    fs::rename(dir_ / "prog.crv", dir_ / "elsewhere.json");
    ASSERT_EQ(crv({"--project", (dir_ / "elsewhere.json").string()}).exitCode, 0);
    EXPECT_NE(readText(dir_ / "prog.c").find("copy_text"), std::string::npos);
}

TEST_F(ProjectCrv, AProjectThatCannotBeUsedStopsTheRunUntouched) {
    ASSERT_EQ(crv().exitCode, 0);
    const std::string before = readText(dir_ / "prog.c");
    Project other = project();
    other.executable.hash ^= 1;
    Project unknownType = project();
    unknownType.procedures[COPY_PROC].parameters[0].type = "FOO";
    Project wrongSize = project();  // a warning, not a refusal: the run goes on
    wrongSize.procedures[COPY_PROC].parameters[0].type = "double";
    struct Case {
        std::string text;  // the project file's
        int exit;
        std::string inErr;
    } cases[] = {
        {"{\"format\": \"crv-project\",", 1, "prog.crv: line 1, column 26: a member name (a string) is expected"},
        {"{\"format\": \"notes\"}", 1, "prog.crv: the file is no project file"},
        {projectText(other), 1, "prog.crv: was made for prog.exe"},
        {projectText(unknownType), 1, "prog.crv: procedure 0x401260: parameter 0 has the type \"FOO\": crv.h declares no type FOO"},
        {projectText(wrongSize), 0, "procedure 0x401260: parameter 0 takes 4 bytes, not a double"},
    };
    for (const Case& k : cases) {
        writeText(dir_ / "prog.crv", k.text);
        CommandResult r = crv();
        EXPECT_EQ(r.exitCode, k.exit) << k.text << "\n" << r.err;
        EXPECT_NE(r.err.find(k.inErr), std::string::npos) << k.text << "\n" << r.err;
        EXPECT_EQ(readText(dir_ / "prog.crv"), k.text);
        if (k.exit) {
            EXPECT_EQ(readText(dir_ / "prog.c"), before);
        }
    }
    // A broken file is no reason to stop when none is wanted.
    writeText(dir_ / "prog.crv", "broken");
    EXPECT_EQ(crv({"--no-project"}).exitCode, 0);
    CommandResult missing = crv({"--project", (dir_ / "none.crv").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("none.crv: no such file"), std::string::npos) << missing.err;
    EXPECT_EQ(crv({"--project", "x", "--no-project"}).exitCode, 2);
}

TEST_F(ProjectCrv, HeadersComeInAndGoOutThroughCrv) {
    writeText(dir_ / "mine.h",
              "#include \"crv.h\"\n"
              "typedef struct conn { int fd; char *name; struct conn *next; } conn_t;\n"
              "/* 0x401260 */ char *copy_text(LPCSTR text, unsigned char flag);\n"
              "int sub_402a7d(conn_t *c);\n"
              "/* 0x406150 */ extern unsigned int g_count;\n");
    CommandResult r = crv({"--import-header", (dir_ / "mine.h").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Project imported;
    std::string why;
    ASSERT_EQ(loadProject((dir_ / "prog.crv").string(), identity_, imported, why), ProjectLoad::Loaded) << why;
    EXPECT_EQ(imported.procedures.at(COPY_PROC).name, "copy_text");
    EXPECT_EQ(imported.procedures.at(OTHER_PROC).parameters.at(0).type, "struct conn*");
    EXPECT_EQ(imported.globals.at(COUNTER).name, "g_count");
    ASSERT_EQ(imported.structures.size(), 1u);
    // The run after the import used it, and its C still compiles.
    std::string c = readText(dir_ / "prog.c");
    EXPECT_NE(c.find("struct conn { int fd; char* name; struct conn* next; };"), std::string::npos) << c.substr(0, 2000);
    EXPECT_NE(c.find("char* copy_text(LPCSTR text, unsigned char flag)"), std::string::npos);
    EXPECT_NE(c.find("(struct conn* c)"), std::string::npos);
    EXPECT_EQ(firstCompileError(dir_ / "prog.c"), "");

    // Exported, it declares what crv knows with the project's names, and
    // compiles with crv.h.
    r = crv({"--export-header", (dir_ / "out.h").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string header = readText(dir_ / "out.h");
    EXPECT_NE(header.find("/* 0x401260 */ char* copy_text(LPCSTR text, unsigned char flag);\n"), std::string::npos) << header;
    EXPECT_NE(header.find("/* 0x406150 */ extern unsigned int g_count;\n"), std::string::npos) << header;
    if (std::system("clang-19 --version >/dev/null 2>&1") == 0) {
        std::string command = "clang-19 --target=i686-pc-windows-msvc -fsyntax-only -w -I " + std::string(CRV_BINARY_DIR) +
                              " " + (dir_ / "out.h").string();
        EXPECT_EQ(std::system(command.c_str()), 0) << header;
    }
    // Into a fresh project: the same edits come back.
    fs::remove(dir_ / "prog.crv");
    r = crv({"--import-header", (dir_ / "out.h").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Project again;
    ASSERT_EQ(loadProject((dir_ / "prog.crv").string(), identity_, again, why), ProjectLoad::Loaded) << why;
    EXPECT_EQ(again.procedures.at(COPY_PROC).name, "copy_text");
    EXPECT_EQ(again.procedures.at(COPY_PROC).returnType, "char*");
    EXPECT_EQ(again.procedures.at(COPY_PROC).parameters.at(0).type, "LPCSTR");
    EXPECT_EQ(again.procedures.at(OTHER_PROC).parameters.at(0).name, "c");
    EXPECT_EQ(again.globals.at(COUNTER).type, "unsigned int");
    EXPECT_EQ(again.structures, imported.structures);
}

TEST_F(ProjectCrv, AHeaderThatIsNoCLeavesTheProjectUnwritten) {
    writeText(dir_ / "bad.h", "int f(int a);\nstruct s {\n  int a b;\n};\n");
    for (bool withProject : {false, true}) {
        if (withProject) save(project(), dir_ / "prog.crv");
        const std::string before = withProject ? readText(dir_ / "prog.crv") : "";
        CommandResult r = crv({"--import-header", (dir_ / "bad.h").string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("bad.h:3: ';' is expected, not 'b'"), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(dir_ / "prog.crv"), withProject);
        if (withProject) {
            EXPECT_EQ(readText(dir_ / "prog.crv"), before);
        }
        EXPECT_FALSE(fs::exists(dir_ / "prog.c"));
    }
    CommandResult missing = crv({"--import-header", (dir_ / "none.h").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("none.h: no such file"), std::string::npos) << missing.err;
    EXPECT_EQ(crv({"--import-header", "x.h", "--no-project"}).exitCode, 2);
}

// crv's own header of each corpus file compiles with crv.h, and read back
// into a fresh project adds nothing: every declaration matches and says
// what crv finds itself.
TEST(ProjectHeaderCorpus, EveryFilesHeaderCompilesAndReadsBackAsNothingNew) {
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus not present";
    bool clang = std::system("clang-19 --version >/dev/null 2>&1") == 0;
    for (const std::string& name : files) {
        ScratchDir dir;
        fs::copy_file(corpusDir() / name, dir / "x.exe");
        fs::permissions(dir / "x.exe", fs::perms::owner_read | fs::perms::owner_write);
        CommandResult r = runCrv({"-q", "-d", CRV_BINARY_DIR, "--export-header", (dir / "x.h").string(), (dir / "x.exe").string()});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        if (clang) {
            std::string command = "clang-19 --target=i686-pc-windows-msvc -fsyntax-only -w -I " +
                                  std::string(CRV_BINARY_DIR) + " " + (dir / "x.h").string();
            EXPECT_EQ(std::system(command.c_str()), 0) << name;
        }
        r = runCrv({"-q", "-d", CRV_BINARY_DIR, "--import-header", (dir / "x.h").string(), (dir / "x.exe").string()});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;
        Project p;
        std::string why;
        ASSERT_EQ(loadProject((dir / "x.crv").string(), identityOf("x.exe", readText(dir / "x.exe")), p, why), ProjectLoad::Loaded)
            << why;
        EXPECT_TRUE(p.procedures.empty() && p.globals.empty() && p.structures.empty()) << name << ":\n" << projectText(p);
    }
}

// A parameter typed as a pointer to a structure in a small program: the
// callee reads a member, and so does the caller that passes its own
// parameter on. Code at 0x401000:
//   start: call main; push eax; call [ExitProcess]
//   main (0x401010): user(0)
//   user (0x401030): return check(p) + p->right   (esi holds p: a local)
//   check (0x401050): return q->top
std::vector<uint8_t> structureProgram(uint32_t exitProcessSlot) {
    std::vector<uint8_t> c(0x60, 0xCC);
    auto at = [&](size_t offset, std::initializer_list<uint8_t> bytes) { std::copy(bytes.begin(), bytes.end(), c.begin() + offset); };
    at(0x00, {0xE8, 0x0B, 0, 0, 0, 0x50, 0xFF, 0x15, 0, 0, 0, 0});
    put32(c, 0x08, exitProcessSlot);
    at(0x10, {0x6A, 0x00, 0xE8, 0x19, 0, 0, 0, 0x83, 0xC4, 0x04, 0xC3});       // push 0; call 30; add esp, 4; ret
    at(0x30, {0x56, 0x8B, 0x74, 0x24, 0x08, 0x56, 0xE8, 0x15, 0, 0, 0,          // push esi; mov esi, [esp+8]; push esi; call 50
              0x83, 0xC4, 0x04, 0x03, 0x46, 0x08, 0x5E, 0xC3});                // add esp, 4; add eax, [esi+8]; pop esi; ret
    at(0x50, {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x40, 0x04, 0xC3});                // mov eax, [esp+4]; mov eax, [eax+4]; ret
    return c;
}

// The structure program, its ExitProcess slot bound, written to exe.
BuiltPe writeStructureProgram(const fs::path& exe) {
    PeLayout layout;
    layout.sections = {{".text", 0x1000, structureProgram(0)}};
    layout.imports = {{"KERNEL32.dll", {"ExitProcess"}}};
    layout.sections[0].data = structureProgram(buildPe(layout).iatSlots.at(0));
    BuiltPe pe = buildPe(layout);
    writeFile(exe, pe.bytes);
    return pe;
}

TEST(ProjectFields, AStructurePointerReadsMembersInTheProcedureAndItsCaller) {
    ScratchDir dir;
    BuiltPe pe = writeStructureProgram(dir / "t.exe");
    Project p;
    p.executable = identityOf("t.exe", std::string(pe.bytes.begin(), pe.bytes.end()));
    p.procedures[0x401050].parameters[0] = {"rect", "RECT*"};
    std::string why;
    ASSERT_TRUE(saveProject((dir / "t.crv").string(), p, why)) << why;

    CommandResult r = runCrv({"-q", "--verify", "-d", CRV_BINARY_DIR, (dir / "t.exe").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string c = readText(dir / "t.c");
    EXPECT_NE(c.find("(RECT* rect)"), std::string::npos) << c;
    EXPECT_NE(c.find("rect->top"), std::string::npos) << c;
    // The caller's variable passed for rect points to a RECT as well.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(c, m, std::regex(R"(\n    RECT\* (\w+);)"))) << c;
    EXPECT_NE(c.find(m[1].str() + "->right"), std::string::npos) << c;
    EXPECT_EQ(c.find("+ 8)"), std::string::npos) << c;
    EXPECT_EQ(firstCompileError(dir / "t.c"), "");
}

TEST(ProjectFields, AStructureOfAnImportedHeaderReadsMembersByName) {
    ScratchDir dir;
    BuiltPe pe = writeStructureProgram(dir / "t.exe");
    writeText(dir / "t.h", "struct pair { int first; int second; int third; };\n/* 0x401050 */ int check(struct pair* q);\n");

    CommandResult r = runCrv({"-q", "--verify", "-d", CRV_BINARY_DIR, "--import-header", (dir / "t.h").string(), (dir / "t.exe").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string c = readText(dir / "t.c");
    EXPECT_NE(c.find("(struct pair* q)"), std::string::npos) << c;
    EXPECT_NE(c.find("q->second"), std::string::npos) << c;
    // The caller's variable passed for q reads its own member by name too.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(c, m, std::regex(R"(\n    struct pair\* (\w+);)"))) << c;
    EXPECT_NE(c.find(m[1].str() + "->third"), std::string::npos) << c;
    EXPECT_EQ(firstCompileError(dir / "t.c"), "");
}

}  // namespace
