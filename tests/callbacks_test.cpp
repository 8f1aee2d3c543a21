// Imported functions by name, and code addresses handed to them as
// callbacks becoming late procedures with the callback type's prototype.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "support/pe_builder.h"
#include "support/run_code.h"

namespace {
using Bytes = std::vector<uint8_t>;
constexpr uint32_t BASE = 0x401000;

void put(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = (v >> (8 * k)) & 0xFF;
}
}  // namespace

TEST(Callbacks, DialogProcedurePassedToAnImportIsALateProcedure) {
    CodeRun r = runOnCodeWithImports({{"USER32.dll", {"DialogBoxParamA", "MessageBoxA"}}}, [](const std::vector<uint32_t>& slots) {
        Bytes c(0x40, 0xCC);
        Bytes main = {
            0x6A, 0x00,                    // push 0 (dwInitParam)
            0x68, 0, 0, 0, 0,              // push offset DlgProc
            0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00,
            0xFF, 0x15, 0, 0, 0, 0,        // call [DialogBoxParamA]
            0xC3,
        };
        put(main, 3, BASE + 0x20);
        put(main, 15, slots[0]);
        std::copy(main.begin(), main.end(), c.begin());
        Bytes dlg = {0x33, 0xC0, 0xC2, 0x10, 0x00};  // DlgProc: xor eax, eax; ret 10h
        std::copy(dlg.begin(), dlg.end(), c.begin() + 0x20);
        return c;
    });
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    EXPECT_NE(r.listing.find("CALL                DialogBoxParamA"), std::string::npos) << r.listing;
    ASSERT_EQ(r.lateProcs.size(), 1u);
    Proc* dlg = r.lateProcs[0];
    EXPECT_EQ(dlg->entry, BASE + 0x20);
    // Named for its role, in the listing as in the C.
    EXPECT_STREQ(dlg->name, "DlgProc_2");
    // DLGPROC: four formals, a result in eax.
    EXPECT_EQ(dlg->formals.items.count, 4);
    EXPECT_TRUE(dlg->flags & PROC_RETVAL_DECIDED);
    EXPECT_NE(r.listing.find("\t\tBeginProc DlgProc_2 \n000 401020 "), std::string::npos);
    EXPECT_NE(r.cfile.find("((DLGPROC)DlgProc_2)"), std::string::npos) << r.cfile;
}

TEST(Callbacks, WindowProcedureStoredInTheClassStructure) {
    CodeRun r = runOnCodeWithImports({{"USER32.dll", {"RegisterClassExA"}}}, [](const std::vector<uint32_t>& slots) {
        Bytes c(0x60, 0xCC);
        Bytes main = {
            0x55, 0x8B, 0xEC,                               // push ebp; mov ebp, esp
            0x83, 0xEC, 0x30,                               // sub esp, 30h
            0xC7, 0x45, 0xD0, 0x30, 0, 0, 0,                // mov [ebp-30h], 30h      cbSize
            0xC7, 0x45, 0xD8, 0, 0, 0, 0,                   // mov [ebp-28h], WndProc  lpfnWndProc (+8)
            0x8D, 0x45, 0xD0,                               // lea eax, [ebp-30h]
            0x50,                                           // push eax
            0xFF, 0x15, 0, 0, 0, 0,                         // call [RegisterClassExA]
            0x8B, 0xE5, 0x5D, 0xC3,                         // mov esp, ebp; pop ebp; ret
        };
        put(main, 16, BASE + 0x40);
        put(main, 26, slots[0]);
        std::copy(main.begin(), main.end(), c.begin());
        Bytes wnd = {0x33, 0xC0, 0xC2, 0x10, 0x00};
        std::copy(wnd.begin(), wnd.end(), c.begin() + 0x40);
        return c;
    });
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    ASSERT_EQ(r.lateProcs.size(), 1u);
    EXPECT_EQ(r.lateProcs[0]->entry, BASE + 0x40);
    EXPECT_EQ(r.lateProcs[0]->formals.items.count, 4);
    EXPECT_STREQ(r.lateProcs[0]->name, "WndProc_2");
}

// In the listings of the real files, every immediate code address pushed
// for a callback parameter of these imports starts a listed procedure.
TEST(Callbacks, CorpusCallbackArgumentsAreListedProcedures) {
    if (corpusDir().empty()) GTEST_SKIP() << "../shared/corpus is absent";
    struct Import {
        const char* name;
        int arg;  // the callback's position among the arguments
    } imports[] = {{"CreateThread", 2},      {"DialogBoxParamA", 3},    {"DialogBoxParamW", 3},
                   {"CreateDialogParamA", 3}, {"CreateDialogParamW", 3}, {"SetTimer", 3},
                   {"EnumWindows", 0},        {"_beginthreadex", 2}};
    ScratchDir dir;
    int checked = 0;
    for (const std::string& file : corpusFiles()) {
        fs::path exe = dir / (file.substr(0, file.rfind('.')) + ".exe");
        fs::copy_file(corpusDir() / file, exe);
        fs::permissions(exe, fs::perms::owner_write, fs::perm_options::add);
        ASSERT_EQ(runCrv({"-q", "--data-dir", CRV_BINARY_DIR, exe.string()}).exitCode, 0);
        std::vector<std::string> lines;
        std::istringstream in(readText(fs::path(exe).replace_extension(".a")));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        std::set<uint32_t> entries;
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].rfind("\t\tBeginProc ", 0) == 0 && lines[i + 1].size() > 10)
                entries.insert(static_cast<uint32_t>(std::stoul(lines[i + 1].substr(4, 6), nullptr, 16)));
        auto text = [](const std::string& l) { return l.size() > 11 ? l.substr(11) : std::string(); };
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string t = text(lines[i]);
            if (t.size() < 41 || t.compare(20, 4, "CALL") != 0) continue;
            for (const Import& imp : imports) {
                if (t.substr(40) != imp.name) continue;
                int seen = 0;
                for (size_t j = i; j-- > 0 && lines[j].rfind("\t\t", 0) != 0;) {
                    std::string p = text(lines[j]);
                    if (p.size() < 41 || p.compare(20, 4, "PUSH") != 0) continue;
                    if (seen++ != imp.arg) continue;
                    std::string operand = p.substr(40);
                    if (operand.empty() || operand.back() != 'h' || operand.find(' ') != std::string::npos) break;
                    uint32_t target = static_cast<uint32_t>(std::stoul(operand, nullptr, 16));
                    EXPECT_TRUE(entries.count(target)) << file << ": " << imp.name << " callback " << operand;
                    ++checked;
                    break;
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(Callbacks, LocalHoldingACallTargetIsNamedForIt) {
    // push ebp; mov ebp, esp; sub esp, 8; call [ebp-8]; mov esp, ebp; pop ebp; ret
    CodeRun r = runOnCode({0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08, 0xFF, 0x55, 0xF8, 0x8B, 0xE5, 0x5D, 0xC3});
    ASSERT_EQ(r.status, RunStatus::Ok);
    Proc* p = r.procs.at(0);
    ASSERT_EQ(p->frameLocals.count, 1);
    EXPECT_EQ(p->frameLocals[0].offset, -8);
    EXPECT_TRUE(p->frameLocals[0].isFunctionPointer);
    EXPECT_STREQ(p->frameLocals[0].name, "InDirectCall_0");
}
