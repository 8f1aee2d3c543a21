// The main search on code around the startup's call of main and on code
// that only resembles it: a helper whose result goes to the next call is
// not main unless that call ends the program.
#include <gtest/gtest.h>

#include "frontend/parser.h"
#include "support/pe_builder.h"
#include "support/run_code.h"

namespace {
using Bytes = std::vector<uint8_t>;
constexpr uint32_t BASE = 0x401000;
constexpr size_t HELPER = 0x40;     // mov eax, [esp+4]; ret
constexpr size_t LOCAL_EXIT = 0x60;  // push [esp+4]; call [ExitProcess]; ret
enum Slot { EXIT_PROCESS, SLEEP, GET_MODULE_HANDLE, GET_COMMAND_LINE };

struct Case {
    const char* what;
    uint8_t linker;
    Bytes entry;            // at offset 0; tokens below are patched in
    size_t expectedMain;    // offset of the first procedure
    const char* expectedName;
};

// Placeholders in the entry bytes: E8 followed by a marker byte calls the
// helper (0xA1), the local exit (0xA2) or the WinMain stand-in (0xA3);
// FF 15 followed by a marker calls through an import slot.
const Case* current = nullptr;

Bytes layOut(const std::vector<uint32_t>& slots) {
    Bytes code(0x80, 0xCC);
    Bytes e = current->entry;
    for (size_t i = 0; i + 4 < e.size(); ++i) {
        if (e[i] == 0xE8 && e[i + 1] >= 0xA1 && e[i + 1] <= 0xA3) {
            size_t to = e[i + 1] == 0xA1 ? HELPER : e[i + 1] == 0xA2 ? LOCAL_EXIT : HELPER + 8;
            uint32_t rel = static_cast<uint32_t>(to - (i + 5));
            put32(e, i + 1, rel);
        } else if (e[i] == 0xFF && e[i + 1] == 0x15 && e[i + 2] >= 0xB0 && e[i + 2] <= 0xB3) {
            put32(e, i + 2, slots[e[i + 2] - 0xB0]);
        }
    }
    std::copy(e.begin(), e.end(), code.begin());
    Bytes helper = {0x8B, 0x44, 0x24, 0x04, 0xC3, 0xCC, 0xCC, 0xCC,
                    0x8B, 0x44, 0x24, 0x04, 0xC2, 0x10, 0x00};  // the WinMain stand-in: ret 10h
    std::copy(helper.begin(), helper.end(), code.begin() + HELPER);
    Bytes exitCode = {0xFF, 0x74, 0x24, 0x04, 0xFF, 0x15, 0, 0, 0, 0, 0xC3};
    put32(exitCode, 6, slots[EXIT_PROCESS]);
    std::copy(exitCode.begin(), exitCode.end(), code.begin() + LOCAL_EXIT);
    return code;
}

#define CALL_HELPER 0xE8, 0xA1, 0, 0, 0
#define CALL_LOCAL_EXIT 0xE8, 0xA2, 0, 0, 0
#define CALL_WINMAIN 0xE8, 0xA3, 0, 0, 0
#define CALL_IMPORT(s) 0xFF, 0x15, static_cast<uint8_t>(0xB0 + (s)), 0, 0, 0
#define ADD_ESP(n) 0x83, 0xC4, n
#define PUSH_EAX 0x50
#define PUSH(n) 0x6A, n
#define STORE_EAX 0x89, 0x45, 0xFC  // mov [ebp-4], eax
#define RET 0xC3

const Case kCases[] = {
    {"a helper's result passed to an import that returns", 6,
     {PUSH(5), CALL_HELPER, ADD_ESP(4), PUSH_EAX, CALL_IMPORT(SLEEP), PUSH(0), CALL_IMPORT(EXIT_PROCESS), RET}, 0,
     "proc_1"},
    {"main's result passed to ExitProcess", 6,
     {PUSH(5), CALL_HELPER, ADD_ESP(4), PUSH_EAX, CALL_IMPORT(EXIT_PROCESS), RET}, HELPER, "_tmain"},
    {"main's result passed to a procedure that calls ExitProcess", 6,
     {PUSH(5), CALL_HELPER, ADD_ESP(4), STORE_EAX, PUSH_EAX, CALL_LOCAL_EXIT, RET}, HELPER, "_tmain"},
    {"add esp, 0Ch after pushes, not after a call", 6,
     {PUSH(1), PUSH(2), PUSH(3), ADD_ESP(0x0C), STORE_EAX, PUSH(0), CALL_IMPORT(EXIT_PROCESS), RET}, 0, "proc_1"},
    {"add esp, 0Ch after the call of main, its result kept", 6,
     {PUSH(1), PUSH(2), PUSH(3), CALL_HELPER, ADD_ESP(0x0C), STORE_EAX, PUSH(0), CALL_IMPORT(EXIT_PROCESS), RET},
     HELPER, "_tmain"},
    {"the command line pushed for a helper (push eax; call after a call through a slot)", 7,
     {CALL_IMPORT(GET_COMMAND_LINE), PUSH_EAX, CALL_HELPER, ADD_ESP(4), PUSH(0), CALL_IMPORT(EXIT_PROCESS), RET}, 0,
     "proc_1"},
    {"the instance handle pushed for WinMain", 7,
     {PUSH(0), CALL_IMPORT(GET_MODULE_HANDLE), PUSH_EAX, CALL_WINMAIN, STORE_EAX, PUSH_EAX, CALL_IMPORT(EXIT_PROCESS),
      RET},
     HELPER + 8, "_tWinMain"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class MainSearch : public ::testing::TestWithParam<Case> {};

TEST_P(MainSearch, FirstProcedureIsTheStartupsCalleeOrTheEntry) {
    const Case& c = GetParam();
    current = &c;
    std::vector<DllSpec> imports = {{"kernel32.dll", {"ExitProcess", "Sleep", "GetModuleHandleA", "GetCommandLineA"}}};
    CodeRun r = runOnCodeWithImports(imports, layOut, c.linker);
    ASSERT_EQ(r.status, RunStatus::Ok) << c.what;
    ASSERT_FALSE(r.procs.empty()) << c.what;
    EXPECT_EQ(r.procs[0]->entry, BASE + c.expectedMain) << c.what;
    EXPECT_STREQ(r.procs[0]->name, c.expectedName) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Shapes, MainSearch, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return "case" + std::to_string(i.index); });

// A program built without a runtime (tests/no_runtime): its entry calls
// helpers and passes one's result to Sleep. It is decompiled from its entry,
// and the helpers it calls are procedures of their own.
TEST(MainSearch, ProgramWithoutRuntimeIsDecompiledFromItsEntry) {
    fs::path built = fs::path(CRV_BINARY_DIR) / "tests" / "no_runtime" / "no-runtime.exe";
    if (!fs::exists(built)) GTEST_SKIP() << "the program without a runtime was not built (clang-cl or lld-link missing?)";
    ScratchDir dir;
    fs::copy_file(built, dir / "stub.exe");
    CommandResult r = runCrv({"-q", "-d", CRV_BINARY_DIR, (dir / "stub.exe").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string listing = readText(dir / "stub.a");
    EXPECT_EQ(listing.rfind("\t\tBeginProc proc_1 \n", 0), 0u) << listing.substr(0, 200);
    size_t procs = 0;
    for (size_t at = listing.find("BeginProc"); at != std::string::npos; at = listing.find("BeginProc", at + 1)) ++procs;
    EXPECT_EQ(procs, 3u);  // the entry, skip_program_name, text_length
    std::string c = readText(dir / "stub.c");
    // The helper's result is Sleep's argument, not a main of its own.
    EXPECT_NE(c.find("Sleep (proc_"), std::string::npos) << c;
    EXPECT_NE(c.find("ExitProcess (0)"), std::string::npos) << c;
}
}  // namespace
