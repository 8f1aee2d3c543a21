// The project file: its JSON reader, its format (read, written, refused),
// the C types it may give, and where names of the C text lead.
#include <gtest/gtest.h>

#include "backend/result_stamp.h"
#include "ir/expr.h"
#include "project/c_types.h"
#include "project/json.h"
#include "project/name_targets.h"
#include "project/project_file.h"
#include "support/test_support.h"

namespace {

// The raw string hands its backslashes to the parser untouched, so the escapes are decoded by
// parseJson and not by the compiler. The ASSERTs stop the test before a member that was not found
// or an element that is not there would be touched.
TEST(ProjectJson, ReadsValuesAndRefusesWhatIsNoJson) {
    JsonValue v;
    std::string why;
    ASSERT_TRUE(parseJson(R"( {"a": [1, -2.5e3, true, null], "s": "x\"\\\n\u00e9\ud83d\ude00"} )", v, why)) << why;
    ASSERT_EQ(v.find("a")->items.size(), 4u);
    EXPECT_EQ(v.find("a")->items[0].integer(), 1);
    // The number is a whole one, -2500, but it is written with a fraction and an exponent, and
    // integer() must give nothing for it.
    EXPECT_FALSE(v.find("a")->items[1].integer());
    // The text is kept as UTF-8. The pair d83d, de00 joins into one character: 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, which takes the four bytes F0 9F 98 80.
    EXPECT_EQ(v.find("s")->text, "x\"\\\n\xC3\xA9\xF0\x9F\x98\x80");

    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "line 1, column 1: the text ends where a value should be"},
        {"{\"a\": 1,\n  }", "line 2, column 3: a member name"},
        {"[1 2]", "',' or ']' is expected"},
        {"\"abc", "the text ends inside a string"},
        {"\"a\tb\"", "a control character inside a string"},
        {"\"\\ud800\"", "a lone surrogate"},
        {"\"\\u12\"", "four hex digits"},
        {"01", "text after the end of the value"},
        {"{} {}", "text after the end of the value"},
        {"tru", "not a JSON value"},
        {"1.", "a digit is expected after the decimal point"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(parseJson(c.text, v, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    }
    // Nesting deep enough to exhaust the stack is refused, not followed.
    EXPECT_FALSE(parseJson(std::string(100000, '['), v, why));
    // The brackets are also never closed, so a refusal alone would prove little; the message shows
    // that the depth was the reason.
    EXPECT_NE(why.find("nested too deeply"), std::string::npos);
}

// Fills each kind of record, some only in part, so that the round trip meets the gaps too:
// parameter 1 is left out between 0 and 2, parameter 2 has a type but no name, and helper has
// nothing but a name. The quotes and the line break in the comment force the writer to escape.
Project sampleProject() {
    Project p;
    // The hash is above 2^53, so it would lose digits if it passed through a double on its way to
    // the file and back.
    p.executable = {"prog.exe", 32768, 0x0123456789abcdefull};
    ProcEdit& f = p.procedures[0x401000];
    f.name = "parse_args";
    f.returnType = "char*";
    f.comment = "Reads the options.\nSecond line, with \"quotes\".";
    f.parameters[0] = {"argc", "int"};
    f.parameters[2] = {"", "HANDLE"};
    // The key is the name the variable had before the edit, which the file calls "was". The type
    // stays empty because the reader refuses a type on a local.
    f.locals["loc3"] = {"count", ""};
    p.procedures[0x401200].name = "helper";
    p.globals[0x403000] = {"g_config", "DWORD"};
    p.comments[0x401005] = "the options end here";
    // The last value is the number of array elements, with 0 for a member that is no array. That 0
    // must not be written out as a "count", since the reader refuses a count of 0.
    p.structures.emplace_back("config", StructEdit{{{"flags", "DWORD", 0}, {"path", "char", 260}}});
    return p;
}

// Compares what would be written, so a field that projectText left out would make no difference
// here. The tests therefore also check single fields of what was read back.
bool sameProject(const Project& a, const Project& b) { return projectText(a) == projectText(b); }

TEST(ProjectFormat, WritesAndReadsBack) {
    Project p = sampleProject();
    std::string text = projectText(p);
    Project back;
    std::string why;
    ASSERT_TRUE(parseProject(text, back, why)) << why << "\n" << text;
    EXPECT_TRUE(sameProject(p, back));
    EXPECT_EQ(back.executable.hash, 0x0123456789abcdefull);
    EXPECT_EQ(back.procedures.at(0x401000).comment, p.procedures.at(0x401000).comment);
    EXPECT_EQ(back.procedures.at(0x401000).parameters.at(2).type, "HANDLE");
    // One record a line: readable, and a change shows as a change of lines.
    EXPECT_NE(text.find("\n    {\"address\": \"0x403000\", \"name\": \"g_config\", \"type\": \"DWORD\"}"), std::string::npos) << text;
    // Records left empty go.
    p.procedures[0x401200].name.clear();
    // Clearing the text leaves the entry in its map under its address; it is prune() that takes
    // such entries out. The helper procedure held only a name, so without it nothing is left of
    // that record.
    p.comments[0x401005].clear();
    p.prune();
    EXPECT_EQ(p.procedures.count(0x401200), 0u);
    EXPECT_TRUE(p.comments.empty());
}

TEST(ProjectFormat, RefusesWhatIsNoProjectOfThisVersion) {
    // A valid start with its outer brace still open. Each case that uses it appends one member and
    // the closing brace, so the refusal can only come from what was appended.
    const std::string head = R"({"format": "crv-project", "version": 1, "executable": {"size": 1, "hash": "fnv1a64:00000000000000ff"})";
    // The order of the checks matters for the first cases: the text with version 2 names no
    // executable either, yet the version must be what is reported. The address 0x123456789 has
    // nine digits and does not fit in 32 bits.
    struct Case {
        std::string text;
        const char* why;
    } cases[] = {
        {"[1]", "the file is no JSON object"},
        {R"({"format": "other", "version": 1})", "is no project file"},
        {R"({"format": "crv-project", "version": 2})", "format version 2; this program reads version 1"},
        {R"({"format": "crv-project", "version": 1})", "names no executable"},
        {R"({"format": "crv-project", "version": 1, "executable": {"size": 1, "hash": "md5:00"}})", "no hash of the form"},
        {head + R"(, "extra": 1})", "unknown member \"extra\""},
        {head + R"(, "procedures": {}})", "\"procedures\" is no array"},
        {head + R"(, "procedures": [{"address": "401000"}]})", "no hexadecimal 0x..."},
        {head + R"(, "procedures": [{"address": "0x123456789"}]})", "no hexadecimal 0x..."},
        {head + R"(, "procedures": [{"address": "0x401000", "name": "2nd"}]})", "procedure 0x401000 has the name \"2nd\", which is no C identifier"},
        {head + R"(, "procedures": [{"address": "0x401000", "name": "int"}]})", "no C identifier"},
        {head + R"(, "procedures": [{"address": "0x401000", "name": "proc_4"}]})", "of the form crv gives its own names"},
        {head + R"(, "procedures": [{"address": "0x401000"}, {"address": "0x401000"}]})", "procedure 0x401000 is given twice"},
        {head + R"(, "procedures": [{"address": "0x401000", "name": "f"}, {"address": "0x402000", "name": "f"}]})", "which another procedure has"},
        {head + R"(, "procedures": [{"address": "0x401000", "nmae": "f"}]})", "unknown member \"nmae\""},
        {head + R"(, "procedures": [{"address": "0x401000", "parameters": [{"name": "a"}]}]})", "has no \"index\""},
        {head + R"(, "procedures": [{"address": "0x401000", "parameters": [{"index": 0, "name": "a"}, {"index": 1, "name": "a"}]}]})", "another variable of the procedure has"},
        {head + R"(, "procedures": [{"address": "0x401000", "locals": [{"name": "a"}]}]})", "has no \"was\""},
        {head + R"(, "procedures": [{"address": "0x401000", "locals": [{"was": "loc1", "type": "int"}]}]})", "only parameters, returns and globals take one"},
        {head + R"(, "globals": [{"address": "0x403000", "name": "g"}, {"address": "0x403004", "name": "g"}]})", "global 0x403004 has the name \"g\""},
        {head + R"(, "comments": [{"address": "0x401000", "text": "a\nb"}]})", "comment 0x401000 has more than one line"},
        {head + R"(, "structures": [{"name": "s"}]})", "structure s has no members"},
        {head + R"(, "structures": [{"name": "s", "members": [{"name": "a", "type": "int"}]}, {"name": "s", "members": [{"name": "b", "type": "int"}]}]})", "structure s is given twice"},
        {head + R"(, "structures": [{"name": "s", "members": [{"name": "a", "type": "int"}, {"name": "a", "type": "int"}]}]})", "structure s: member a is given twice"},
        {head + R"(, "structures": [{"name": "s", "members": [{"name": "a", "type": "int", "count": 0}]}]})", "has a \"count\" that is no number of elements"},
        {head + R"(, "structures": [{"name": "s", "members": [{"name": "a"}]}]})", "structure s: member a has no \"type\""},
    };
    for (const Case& c : cases) {
        Project p;
        std::string why;
        EXPECT_FALSE(parseProject(c.text, p, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << "\n  " << why;
    }
}

TEST(ProjectFormat, LoadsOnlyForItsExecutableAndLeavesARefusedFileAlone) {
    ScratchDir dir;
    const std::string exeBytes = "MZ pretend executable";
    ExecutableIdentity id = identityOf("prog.exe", exeBytes);
    EXPECT_EQ(projectPathFor((dir / "prog.exe").string()), (dir / "prog.crv").string());
    std::string path = (dir / "prog.crv").string();
    Project p;
    std::string why;
    EXPECT_EQ(loadProject(path, id, p, why), ProjectLoad::Missing);

    Project mine = sampleProject();
    // The sample carries a made-up size and hash; with those left in, loading against id would be
    // refused.
    mine.executable = id;
    ASSERT_TRUE(saveProject(path, mine, why)) << why;
    ASSERT_EQ(loadProject(path, id, p, why), ProjectLoad::Loaded) << why;
    EXPECT_TRUE(sameProject(p, mine));
    // A copy under another name is the same executable.
    EXPECT_EQ(loadProject(path, identityOf("copy.exe", exeBytes), p, why), ProjectLoad::Loaded);

    // One byte more changes both size and hash while the name stays the same. The message gives
    // the identity stored in the file, the 21 bytes of exeBytes, and not the 22 of the executable
    // at hand.
    ExecutableIdentity other = identityOf("prog.exe", exeBytes + "!");
    EXPECT_EQ(loadProject(path, other, p, why), ProjectLoad::Refused);
    EXPECT_NE(why.find("project " + path + ": was made for prog.exe (21 bytes"), std::string::npos) << why;
    // p still held the project loaded just before, so a refusal has to empty it; otherwise the old
    // names would be applied to another executable.
    EXPECT_TRUE(p.procedures.empty());

    // The text breaks off after 39 characters, so the reader finds its end at column 40. The
    // refused file must then still hold the same text.
    writeText(dir / "prog.crv", "{\"format\": \"crv-project\", \"version\": 1,");
    EXPECT_EQ(loadProject(path, id, p, why), ProjectLoad::Refused);
    EXPECT_NE(why.find("project " + path + ": line 1, column 40"), std::string::npos) << why;
    EXPECT_EQ(readText(dir / "prog.crv"), "{\"format\": \"crv-project\", \"version\": 1,");
}

// Results say which project they were made with, so that the shell never
// shows results of other names as this project's.
TEST(ProjectFormat, ResultStampsNameTheProject) {
    // A stamp made without a project has the hash 0, and stampText leaves the line out for it.
    // This is why the hash of a real file is asserted to be other than 0 below.
    ResultStamp plain = makeStamp("prog.exe", "bytes", "listing", "c");
    std::string text = stampText(plain);
    EXPECT_EQ(text.find("project-hash"), std::string::npos);
    ResultStamp with = plain;
    with.projectHash = projectFileHash("{}");
    ASSERT_NE(with.projectHash, 0u);
    EXPECT_EQ(parseStamp(stampText(with)), with);
    EXPECT_EQ(parseStamp(text), plain);
    // Reading is strict: a line that is not known makes the whole stamp invalid, with or without a
    // project hash before it.
    EXPECT_FALSE(parseStamp(text + "other 1\n"));
    EXPECT_FALSE(parseStamp(stampText(with) + "more\n"));

    ScratchDir dir;
    EXPECT_EQ(projectHashBeside((dir / "prog.exe").string()), 0u);
    writeText(dir / "prog.crv", "{}");
    // Takes the path of the executable and hashes the .crv file next to it. The result must equal
    // projectFileHash of the same text, or a stamp could not be compared with the file on disk.
    EXPECT_EQ(projectHashBeside((dir / "prog.exe").string()), with.projectHash);
}

TEST(ProjectTypes, ReadsCTypesAgainstTheHeader) {
    CTypeNames names;
    // LOOP and LOOP2 name each other, so following typedefs must come to an end by itself. The
    // types inside WNDPROC are declared nowhere here: a pointer to a function is accepted without
    // looking them up. RECT has no body, which is enough for a pointer to it.
    names.addHeader(
        "typedef unsigned long DWORD;\n"
        "typedef void* HANDLE;\n"
        "typedef char* LPSTR;\n"
        "typedef struct RECT RECT;\n"
        "typedef RECT* LPRECT;\n"
        "typedef LRESULT (__stdcall *WNDPROC)(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);\n"
        "struct POINT { LONG x; LONG y; };\n"
        "typedef LOOP LOOP2;\ntypedef LOOP2 LOOP;\n");
    struct Case {
        const char* text;
        const char* shown;  // null: refused
        // Typedefs are followed to find the code, so LPSTR gives TYPE_CHAR_PTR, but DWORD has a
        // code of its own. Pointers with no code of their own, such as char** and RECT*, fall back
        // to TYPE_VOID_PTR.
        int32_t code;
        bool pointer;
        // In bytes for a 32-bit program: each pointer takes 4, and void takes 0.
        int32_t size;
        // The structure exactly one pointer away: RECT* and LPRECT both give RECT, while RECT**
        // gives none.
        const char* structure;
    } cases[] = {
        {"int", "int", TYPE_INT, false, 4, ""},
        {"unsigned long int", "unsigned long", TYPE_ULONG, false, 4, ""},
        {"long long", "__int64", TYPE_INT64, false, 8, ""},
        {"unsigned", "unsigned int", TYPE_UINT, false, 4, ""},
        {"const char *", "char*", TYPE_CHAR_PTR, true, 4, ""},
        {"char**", "char**", TYPE_VOID_PTR, true, 4, ""},
        {"double", "double", TYPE_DOUBLE, false, 8, ""},
        {"void", "void", TYPE_VOID, false, 0, ""},
        {"DWORD", "DWORD", TYPE_DWORD, false, 4, ""},
        {"DWORD*", "DWORD*", TYPE_DWORD_PTR, true, 4, ""},
        {"HANDLE", "HANDLE", TYPE_VOID_PTR, true, 4, ""},
        {"LPSTR", "LPSTR", TYPE_CHAR_PTR, true, 4, ""},
        {"WNDPROC", "WNDPROC", TYPE_VOID_PTR, true, 4, ""},
        {"RECT*", "RECT*", TYPE_VOID_PTR, true, 4, "RECT"},
        {"LPRECT", "LPRECT", TYPE_VOID_PTR, true, 4, "RECT"},
        {"struct POINT *", "struct POINT*", TYPE_VOID_PTR, true, 4, "POINT"},
        {"RECT**", "RECT**", TYPE_VOID_PTR, true, 4, ""},
        {"FOO", nullptr, 0, false, 0, ""},
        {"struct NOPE*", nullptr, 0, false, 0, ""},
        {"int[4]", nullptr, 0, false, 0, ""},
        {"int (*)(void)", nullptr, 0, false, 0, ""},
        {"unsigned double", nullptr, 0, false, 0, ""},
        {"short long", nullptr, 0, false, 0, ""},
        {"* int", nullptr, 0, false, 0, ""},
        {"HANDLE DWORD", nullptr, 0, false, 0, ""},
        {"LOOP", nullptr, 0, false, 0, ""},
        {"", nullptr, 0, false, 0, ""},
    };
    for (const Case& c : cases) {
        UserType t;
        std::string why;
        bool ok = parseUserType(c.text, names, t, why);
        EXPECT_EQ(ok, c.shown != nullptr) << c.text << ": " << why;
        // A refused text leaves nothing to compare, and a null shown must not reach the string
        // comparison below.
        if (!ok || !c.shown) continue;
        EXPECT_EQ(t.text, c.shown) << c.text;
        EXPECT_EQ(t.code, c.code) << c.text;
        EXPECT_EQ(t.pointer, c.pointer) << c.text;
        EXPECT_EQ(t.size, c.size) << c.text;
        EXPECT_EQ(t.structure, c.structure) << c.text;
    }
    UserType t;
    std::string why;
    EXPECT_FALSE(parseUserType("FOO*", names, t, why));
    // The message quotes the text as it was typed but names only the base type, without the star.
    EXPECT_EQ(why, "\"FOO*\": crv.h declares no type FOO");

    // The header the build makes knows the Windows names.
    CTypeNames built;
    ASSERT_TRUE(built.load(std::string(CRV_BINARY_DIR) + "/crv.h"));
    for (const char* known : {"HWND", "LPCSTR", "SC_HANDLE", "SYSTEMTIME*", "LPTHREAD_START_ROUTINE", "BOOL"})
        EXPECT_TRUE(parseUserType(known, built, t, why)) << known << ": " << why;
}

TEST(ProjectTargets, NamesOfTheCTextLeadToWhatTheyName) {
    const std::string proc =
        "// Proc: copy_text \n"
        "/* Copies a string. */\n"
        "char* copy_text(LPCSTR text, BYTE arg1, ...)\n"
        "{\n"
        "    int loc2; /* eax */\n"
        "    char buf[16];\n"
        "    int cursor; /* edi */\n"
        "\n"
        "    cursor = loc2;\n"
        "}\n";
    EXPECT_EQ(declaredName(proc), "copy_text");
    // The "..." is no parameter and gives no name, and neither does a lone void.
    EXPECT_EQ(declaredParameters(proc), (std::vector<std::string>{"text", "arg1"}));
    EXPECT_TRUE(declaredParameters("// Proc: f \nint f(void)\n{\n").empty());
    // Array sizes and register comments are dropped, and the list ends with the declarations: the
    // assignment to cursor adds nothing.
    EXPECT_EQ(declaredLocals(proc), (std::vector<std::string>{"loc2", "buf", "cursor"}));

    ProcEdit edit;
    edit.locals["loc1"].name = "cursor";
    // Edits are stored under the old name, so the name shown in the text has to be led back to it:
    // cursor gives loc1. A local without an edit, like loc2, is its own key.
    EXPECT_EQ(localKey(&edit, "cursor"), "loc1");
    EXPECT_EQ(localKey(&edit, "loc2"), "loc2");

    Project p;
    // g_count does not occur in the C text below, so its address can only come from the project.
    p.globals[0x406150].name = "g_count";
    const std::string c = "int gVal_0x403000 = 5; // 0x403000\n"
                          "    unsigned char tbl_4050c8[960]; // 0x4050c8\n"
                          "    int counter; // 0x406200\n"
                          "int other = 7; // 0x406300\n";
    struct Case {
        const char* name;
        uint32_t address;  // 0: none
    } cases[] = {
        {"g_count", 0x406150}, {"gVal_0x403000", 0x403000}, {"tbl_4050c8", 0x4050c8}, {"str_40a000", 0x40a000},
        {"counter", 0x406200}, {"other", 0x406300},         {"nothing", 0},           {"gVal_0xzz", 0},
    };
    // The addresses come from different places: str_40a000 is in neither the project nor the text
    // and carries its address in its name, while counter and other have it only in the comment
    // after their declaration. gVal_0xzz has the form of such a name but no hexadecimal digits, so
    // it leads nowhere.
    for (const Case& k : cases) {
        std::optional<uint32_t> a = globalAddress(k.name, p, c);
        EXPECT_EQ(a.value_or(0), k.address) << k.name;
    }
}

}  // namespace
