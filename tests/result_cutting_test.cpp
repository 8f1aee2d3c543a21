/*
 * Checks how a finished run's listing and C output are cut into per-procedure texts, and how those
 * texts, their rows, stamps and searches behave once a document is open. The plain tests call the
 * cutting and counting functions on strings built in memory, while the fixture tests put a small
 * PE file and result files into a scratch folder. Those follow one order: open the program, write
 * the results, begin, finish, then select rows or query the state. The state belongs to one test,
 * but the arena behind it is a global, so tests must not assume it is untouched by others.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "backend/result_cutting.h"
#include "backend/result_state.h"
#include "backend/result_stamp.h"
#include "pipeline/arena.h"
#include "support/pe_builder.h"
#include "support/test_support.h"

namespace {

// A block as the listing writer frames it.
std::string listingBlock(const std::string& name, const std::string& body) {
    // The body is expected to end in its own newline, so the one added here leaves a blank line
    // before the EndProc line. The name is followed by a space on both frame lines.
    return "\t\tBeginProc " + name + " \n" + body + "\n\t\tEndProc " + name + " \n\n";
}
// The text a node should hold for that block: up to the EndProc line's name.
std::string listingNodeText(const std::string& name, const std::string& body) {
    // Built from the full block so that both helpers stay in step: the three characters dropped
    // are the space after the name and the two newlines. If the tail written by listingBlock
    // changes, this count has to change with it.
    std::string block = listingBlock(name, body);
    return block.substr(0, block.size() - 3);
}
// A procedure as the C writer lays it out.
std::string cProc(const std::string& name, const std::string& statements) {
    // The name goes in twice, on the mark line that splitting looks for and on the definition line
    // that parameter counting reads. Statements must bring their own newline, or the closing brace
    // lands on the last statement's line.
    return "// Proc: " + name + " \nvoid " + name + "()\n{\n\n" + statements + "}\n\n";
}

// The three bodies start at 401000, 401010 and 401020, so a test can tell from a start address
// which body a row was given.
const std::string CALLS_ENDPAINT =
    "000 401000 55             PUSH      ebp\n"
    "001 401001 FF15 08204000  CALL          EndPaint                                    \n";
const std::string BODY_B = "000 401010 C3             RET\n";
const std::string BODY_C =
    "000 401020 33C0           XOR       eax, eax\n"
    "001 401022 C3             RET\n";

}  // namespace

TEST(SplitListing, CutsEachBlockAtItsOwnEndProcLine) {
    // The first procedure calls EndPaint, and a later one calls a procedure
    // whose name itself starts with "EndProc": neither cuts a text early.
    std::string bodyC = BODY_C + "002 401023 E8 00000000     CALL          EndProcessHook\n";
    // Both traps sit inside the instruction text, not at a line start after two tabs: EndPaint
    // shares only the letters EndP with the mark, EndProcessHook shares all of EndProc. An early
    // cut would shorten the first or the third text and show up in the comparisons below.
    std::string file = listingBlock("WinMain", CALLS_ENDPAINT) + listingBlock("proc_1", BODY_B) +
                       listingBlock("proc_2", bodyC);
    auto nodes = splitListing(file.data(), file.size());
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_STREQ(nodes[0].name, "WinMain");
    EXPECT_EQ(nodes[0].view(), listingNodeText("WinMain", CALLS_ENDPAINT));
    EXPECT_STREQ(nodes[1].name, "proc_1");
    EXPECT_EQ(nodes[1].view(), listingNodeText("proc_1", BODY_B));
    EXPECT_STREQ(nodes[2].name, "proc_2");
    EXPECT_EQ(nodes[2].view(), listingNodeText("proc_2", bodyC));
}

TEST(SplitListing, EdgesOfTheBuffer) {
    // Longer than the 63 characters a node's name shows, so the cut of the name is exercised while
    // the frame lines keep all 70 characters.
    std::string longName(70, 'n');
    // Names and texts run in parallel, one entry per expected node; two empty lists mean that the
    // buffer yields no node at all.
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> names;
        std::vector<std::string> texts;
    } cases[] = {
        {"empty", "", {}, {}},
        {"no frame", "just text\n", {}, {}},
        {"block without EndProc runs to the end",
         listingBlock("a", BODY_B) + "\t\tBeginProc tail \n" + BODY_C,
         {"a", "tail"},
         {listingNodeText("a", BODY_B), "\t\tBeginProc tail \n" + BODY_C}},
        {"name running to the end of the buffer", "\t\tBeginProc cut", {"cut"}, {"\t\tBeginProc cut"}},
        {"EndProc line cut after its name", "\t\tBeginProc x \nbody\n\t\tEndProc x", {"x"},
         {"\t\tBeginProc x \nbody\n\t\tEndProc x"}},
        {"frame not at a line start is text", "xx\t\tBeginProc a \n", {}, {}},
        {"long name shown cut, text kept whole", listingBlock(longName, BODY_B), {longName.substr(0, 63)},
         {listingNodeText(longName, BODY_B)}},
        {"carriage returns", "\t\tBeginProc w \r\nbody\r\n\r\n\t\tEndProc w \r\n\r\n", {"w"},
         {"\t\tBeginProc w \r\nbody\r\n\r\n\t\tEndProc w"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto nodes = splitListing(c.file.data(), c.file.size());
        // Has to be an ASSERT: with a wrong count the loop would index past the end of the
        // expected lists.
        ASSERT_EQ(nodes.size(), c.names.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            EXPECT_EQ(std::string(nodes[i].name), c.names[i]);
            EXPECT_EQ(nodes[i].view(), c.texts[i]);
        }
    }
}

TEST(SplitCFile, EachProcedureRunsToTheNextProcLine) {
    // The path holds "Proc:" on purpose. It lacks the "// " in front and is not at a line start,
    // so it must not open a node.
    std::string header = "/*\n * Input file\t: /home/u/Proc:s/x.exe\n * File type\t: EXE\n*/\n\n";
    std::string globals = "int gVal_0x403000;\n";
    std::string a = cProc("proc_1", "    return;\n");
    std::string b = cProc("WinMain", "    proc_1();\n");
    std::string file = header + globals + a + b;
    // The header and the globals come before the first mark and belong to no node, which is why
    // only two are expected. The first text also keeps the blank line after its closing brace, as
    // it runs right up to the next mark.
    auto nodes = splitCFile(file.data(), file.size());
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_STREQ(nodes[0].name, "proc_1");
    EXPECT_EQ(nodes[0].view(), a);
    EXPECT_STREQ(nodes[1].name, "WinMain");
    // The last procedure keeps its closing brace: it runs to the end of the file.
    EXPECT_EQ(nodes[1].view(), b);

    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> texts;
    } edges[] = {
        {"empty", "", {}},
        {"header only", header, {}},
        {"mark at the very start", "// Proc: f \n}", {"// Proc: f \n}"}},
        {"mark with the name at the end", "// Proc: f", {"// Proc: f"}},
        {"mark inside a line is text", "x = 1; // Proc: g \n", {}},
    };
    for (const Case& c : edges) {
        SCOPED_TRACE(c.what);
        auto got = splitCFile(c.file.data(), c.file.size());
        ASSERT_EQ(got.size(), c.texts.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].view(), c.texts[i]);
    }
}

TEST(DisplayLines, TabsCarriageReturnsAndTheLineCut) {
    // A tab becomes four spaces, so two tabs give eight. The cut at 1023 characters counts after
    // widening: 1021 letters plus a tab would reach 1025, so only two of the four spaces remain
    // and "yz" is dropped. A newline at the very end starts no extra empty line, but an empty line
    // in the middle is kept.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\t\tBeginProc x \r\n", {"        BeginProc x "}},
        {std::string(1100, 'x') + "\nend", {std::string(1023, 'x'), "end"}},
        {std::string(1021, 'x') + "\tyz", {std::string(1021, 'x') + "  "}},
    };
    for (const Case& c : cases) EXPECT_EQ(displayLines(c.text), c.lines) << c.text.substr(0, 40);
    // Same rules as above, joined into one string: lines are separated by a newline and none
    // follows the last one.
    EXPECT_EQ(displayText("a\tb\r\nc\n"), "a    b\nc");
}

// Gives each test its own folder and state. Tests that need other sections, stamps or an output
// folder skip openWithResults and set up the files themselves.
class ResultStateTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the document is closed while the state and the
    // folder object still exist.
    void TearDown() override { closeDocument(state); }

    // An executable with hand-made results next to it, opened as a document.
    void openWithResults(const std::string& listing, const std::string& cfile) {
        exe = (dir / "prog.exe").string();
        writeFile(exe, buildPe({}).bytes);
        // The open must succeed before the rest makes sense; the reason is printed if it does not.
        // An ASSERT in a helper only leaves the helper, so the calling test still goes on.
        OpenReport report = openDocument(state, exe);
        ASSERT_EQ(report.refused, RunStatus::Ok) << report.reason;
        // Written after the open: they stand for the run's output.
        writeText(dir / "prog.a", listing);
        writeText(dir / "prog.c", cfile);
    }

    ScratchDir dir;
    std::string exe;
    ResultState state;
};

TEST_F(ResultStateTest, ThreeProceduresGiveFourRowsAndEachRowItsTexts) {
    // The two files list the procedures in different orders, start first here and WinMain first in
    // the C. Rows follow the listing, and the C text has to be matched by name, not by position.
    std::string listing = listingBlock("start", BODY_B) + listingBlock("_strlen", BODY_C) +
                          listingBlock("WinMain", CALLS_ENDPAINT);
    std::string header = "/*\n * Input file\t: prog.exe\n * File type\t: EXE\n*/\n\n";
    // _strlen is a runtime-library procedure: listed, but not written as C.
    std::string cfile = header + cProc("WinMain", "    return;\n") + cProc("start", "    WinMain();\n");
    openWithResults(listing, cfile);

    ASSERT_EQ(decompileBegin(state), DecompileAction::RunPipeline);
    ASSERT_EQ(decompileFinish(state, 6), DecompileResult::Finished);

    EXPECT_EQ(functionRows(state), (std::vector<std::string>{"AllFunc", "start", "_strlen", "WinMain"}));
    EXPECT_EQ(state.rowCount, 4);
    // The second column: each procedure's first instruction address.
    EXPECT_EQ(functionStartAddresses(state), (std::vector<std::string>{"", "401010", "401020", "401000"}));

    // The cases run in order on one state. Row 2 comes after a row with C text, so its empty
    // string proves that the old text is cleared, and the last case leaves row 3 showing for the
    // check after the loop.
    struct Case {
        int row;
        std::string listingText;
        std::string cText;
    } cases[] = {
        {-1, listing, cfile},  // no selection: the head
        {0, listing, cfile},
        {1, listingNodeText("start", BODY_B), cProc("start", "    WinMain();\n")},
        {2, listingNodeText("_strlen", BODY_C), ""},
        {3, listingNodeText("WinMain", CALLS_ENDPAINT), cProc("WinMain", "    return;\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        ASSERT_TRUE(selectFunction(state, c.row));
        EXPECT_EQ(state.listingDisplay, c.listingText);
        EXPECT_EQ(state.cDisplay, c.cText);
    }
    EXPECT_FALSE(selectFunction(state, 4));  // past the last row: nothing changes
    EXPECT_EQ(state.listingDisplay, listingNodeText("WinMain", CALLS_ENDPAINT));
}

TEST_F(ResultStateTest, UnsupportedCompilerAndMissingFiles) {
    openWithResults(listingBlock("a", BODY_B), cProc("a", ""));
    for (int id : {0, 5, 10}) {
        // Result files are present and readable here, so it is the id alone that leads to
        // Unsupported. Not even the head row exists then, and selecting row 0 fails.
        ASSERT_EQ(decompileFinish(state, id), DecompileResult::Unsupported);
        EXPECT_TRUE(state.listingFunctions.empty());
        EXPECT_FALSE(selectFunction(state, 0));
    }
    // Result files that cannot be read leave only the empty head nodes.
    fs::remove(dir / "prog.a");
    fs::remove(dir / "prog.c");
    // Missing files do not turn the run into a failure: the head row is still there and can be
    // selected, with both texts empty.
    ASSERT_EQ(decompileFinish(state, 9), DecompileResult::Finished);
    EXPECT_EQ(functionRows(state), std::vector<std::string>{"AllFunc"});
    ASSERT_TRUE(selectFunction(state, 0));
    EXPECT_EQ(state.listingDisplay, "");
    EXPECT_EQ(state.cDisplay, "");
}

TEST_F(ResultStateTest, OpeningJudgesTheFileByContentAndDeletesNothing) {
    openWithResults(listingBlock("a", BODY_B), cProc("a", ""));
    decompileBegin(state);
    decompileFinish(state, 7);
    // Fills the display first; otherwise the later checks that reopening empties it would pass
    // without proving anything.
    selectFunction(state, 1);
    ASSERT_FALSE(state.listingDisplay.empty());
    uint8_t* arena = gArena.base;
    ASSERT_NE(arena, nullptr);

    // Reopening: the state is cleared, the same arena reused, and the result
    // files stay (without a stamp they are not taken for this file's results).
    OpenReport again = openDocument(state, exe);
    EXPECT_EQ(again.refused, RunStatus::Ok);
    EXPECT_FALSE(again.earlierResults);
    EXPECT_EQ(gArena.base, arena);
    EXPECT_TRUE(state.listingFunctions.empty());
    EXPECT_TRUE(state.listingDisplay.empty());
    EXPECT_EQ(readText(dir / "prog.a"), listingBlock("a", BODY_B));
    EXPECT_EQ(readText(dir / "prog.c"), cProc("a", ""));
    EXPECT_EQ(decompileBegin(state), DecompileAction::RunPipeline);

    std::vector<uint8_t> pe = buildPe({}).bytes;
    // Made before the loop because its case carries "-", which keeps the loop from writing a file
    // at that path.
    fs::create_directories(dir / "folder.exe");
    // Name and content are set against each other: a program without an extension is accepted, a
    // text named .exe is refused, and "MZ" in a .txt gets as far as the header check.
    struct Case {
        std::string name;
        std::string bytes;  // "-": no such file
        RunStatus refused;
        std::string reason;
    } cases[] = {
        {"upper.EXE", std::string(pe.begin(), pe.end()), RunStatus::Ok, ""},
        {"no-extension", std::string(pe.begin(), pe.end()), RunStatus::Ok, ""},
        {"notes.txt", "MZ", RunStatus::Malformed, "malformed image: file ends inside the DOS header"},
        {"text.exe", "just text", RunStatus::NotPe, "not a PE executable (no MZ header)"},
        {"missing.exe", "-", RunStatus::CannotOpen, "cannot open the file (No such file or directory)"},
        {"folder.exe", "-", RunStatus::CannotOpen, "it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (dir / c.name).string();
        if (c.bytes != "-") writeText(path, c.bytes);
        // The same state is reused, so the refusals after the two accepted files also show that
        // exeOpen is reset. The path is recorded even when the open is refused.
        OpenReport report = openDocument(state, path);
        EXPECT_EQ(report.refused, c.refused);
        EXPECT_EQ(report.reason, c.reason);
        EXPECT_EQ(state.exeOpen, c.refused == RunStatus::Ok);
        EXPECT_EQ(state.documentPath, path);
        EXPECT_EQ(decompileBegin(state), c.refused == RunStatus::Ok ? DecompileAction::RunPipeline : DecompileAction::RefuseNoExe);
    }

    // A document that is not an executable leaves same-named files alone.
    writeText(dir / "hello.c", "int main;");
    writeText(dir / "hello.cpp", "int main;");
    openDocument(state, (dir / "hello.cpp").string());
    EXPECT_TRUE(fs::exists(dir / "hello.c"));
}

TEST_F(ResultStateTest, EarlierResultsAreShownOnlyWhenTheirStampMatches) {
    const std::string listing = listingBlock("start", BODY_B), cfile = cProc("start", "    return;\n");
    exe = (dir / "prog.exe").string();
    const std::vector<uint8_t> pe = buildPe({}).bytes;
    // Results and stamp as a finished run leaves them, in folder.
    auto finishedRun = [&](const fs::path& folder) {
        writeFile(exe, pe);
        writeText(folder / "prog.a", listing);
        writeText(folder / "prog.c", cfile);
        writeText(folder / "prog.crvstamp", stampText(makeStamp(exe, readText(exe), listing, cfile)));
    };
    // Moves only the file time and leaves the content alone. Two whole seconds stay visible even
    // where times are kept to the second.
    auto later = [&](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(2)); };
    // Each change is applied after a complete run has been laid down and before the open, so one
    // deviation at a time decides whether the results are shown.
    struct Case {
        const char* what;
        std::function<void()> change;
        bool shown;
    } cases[] = {
        {"as the run left them", [] {}, true},
        {"the program rebuilt, same size", [&] {
             std::vector<uint8_t> other = pe;
             // Flips the lowest bit of the last byte, which changes the content but not the
             // length.
             other.back() ^= 1;
             writeFile(exe, other);
         }, false},
        {"the program touched", [&] { later(exe); }, false},
        {"the listing edited", [&] { writeText(dir / "prog.a", listing + "\n"); }, false},
        {"the C edited, same size", [&] { writeText(dir / "prog.c", cProc("stArt", "    return;\n")); }, false},
        {"no stamp", [&] { fs::remove(dir / "prog.crvstamp"); }, false},
        {"a stamp cut short", [&] {
             std::string stamp = readText(dir / "prog.crvstamp");
             writeText(dir / "prog.crvstamp", stamp.substr(0, stamp.size() - 5));
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        finishedRun(dir.path());
        c.change();
        OpenReport report = openDocument(state, exe);
        EXPECT_EQ(report.earlierResults, c.shown);
        // Without a match there is not even a head row, unlike after a finished run whose files
        // are missing.
        const std::vector<std::string> rows = c.shown ? std::vector<std::string>{"AllFunc", "start"} : std::vector<std::string>{};
        EXPECT_EQ(functionRows(state), rows);
        EXPECT_TRUE(fs::exists(dir / "prog.a") && fs::exists(dir / "prog.c"));
    }

    // With an output folder: looked for there first, then beside the program.
    ScratchDir out;
    state.outputDir = out.path().string();
    finishedRun(dir.path());
    EXPECT_TRUE(openDocument(state, exe).earlierResults);
    finishedRun(out.path());
    writeText(dir / "prog.a", "stale");
    EXPECT_TRUE(openDocument(state, exe).earlierResults);
    EXPECT_EQ(state.listingBuffer, listing);
    // The folder object goes out of scope before TearDown runs, so the state must not go on naming
    // it.
    state.outputDir.clear();
}

TEST_F(ResultStateTest, AnAddressLeadsToTheInstructionCoveringItElseToItsSection) {
    PeLayout layout;
    // With the image base at 0x400000 this section starts at 0x402000, so the case 0x402010 lies
    // 0x10 into its 0x40 bytes.
    layout.sections.push_back({".data", 0x2000, std::vector<uint8_t>(0x40)});
    exe = (dir / "prog.exe").string();
    writeFile(exe, buildPe(layout).bytes);
    ASSERT_EQ(openDocument(state, exe).refused, RunStatus::Ok);
    // Bytes as the listing writer prints them: side by side after the address.
    writeText(dir / "prog.a", listingBlock("one", "000 401000 55                  PUSH   ebp\n"
                                                  "001 401001 8B442408            MOV    eax, [esp + 0x8]\n"
                                                  "002        C3                  RET    ;Synthetic inst\n") +
                                  listingBlock("two", "000 401010 C3                  RET\n"));
    writeText(dir / "prog.c", "");
    decompileBegin(state);
    ASSERT_EQ(decompileFinish(state, 6), DecompileResult::Finished);
    // Row -1 with instruction 0 means that no listed instruction covers the address; only then is
    // a section expected. An address outside the sections, such as 0x500000, gives neither.
    struct Case {
        uint32_t address;
        int row;
        uint32_t instruction;
        const char* section;  // "" for none
    } cases[] = {
        {0x401000, 1, 0x401000, ""},
        {0x401003, 1, 0x401001, ""},   // inside the MOV
        {0x401004, 1, 0x401001, ""},   // its last byte
        {0x401005, -1, 0, ".text"},    // past it: code no procedure holds
        {0x401010, 2, 0x401010, ""},
        {0x402010, -1, 0, ".data"},
        {0x500000, -1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        AddressPlace place = findAddress(state, c.address);
        EXPECT_EQ(place.row, c.row);
        EXPECT_EQ(place.instruction, c.instruction);
        EXPECT_EQ(place.section ? place.section->name : std::string(), c.section);
    }
}

TEST_F(ResultStateTest, DecompileWithoutArenaIsRefused) {
    openWithResults("", "");
    // Opening provides the arena, so it has to be freed after the open for the refusal to be
    // reached. TearDown still closes the document with the arena already gone.
    arenaFree();
    EXPECT_EQ(decompileBegin(state), DecompileAction::RefuseNoArena);
}

// The count comes from the parentheses after the name on the definition line: one comma gives 2,
// while empty parentheses and a lone void give 0. The call f(1) in a body must not be counted. -1
// stands for unknown, when no definition is found or its list is not closed.
TEST(ParameterCount, FromTheDefinitionLine) {
    struct Case {
        const char* text;
        int count;
    } cases[] = {
        {"// Proc: f \nint f(int arg1, char *arg2)\n{\n}\n", 2},
        {"// Proc: f \nvoid f()\n{\n    f(1);\n}\n", 0},
        {"// Proc: f \nvoid f(void)\n{\n}\n", 0},
        {"// Proc: f \nvoid f(int arg1)\n", 1},
        {"// Proc: f \nvoid proc_f(int a, int b)\nvoid f(int arg1)\n", 1},  // not the tail of a longer name
        {"// Proc: f \n/* no definition */\n", -1},
        {"// Proc: f \nvoid f(int a", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(parameterCount(c.text, "f"), c.count) << c.text;
}

TEST_F(ResultStateTest, AFailedRunIsReportedAndRepeatedNeverFinished) {
    std::string cfile = cProc("start", "    WinMain();\n");
    openWithResults(listingBlock("start", BODY_B), cfile);
    ASSERT_EQ(decompileBegin(state), DecompileAction::RunPipeline);
    // The status and its reason are the optional last arguments; the calls that leave them out
    // stand for a run that went well.
    EXPECT_EQ(decompileFinish(state, 6, RunStatus::ArenaExhausted, "the run needed more than its 200 MB arena"),
              DecompileResult::Failed);
    EXPECT_EQ(state.failure, "the run needed more than its 200 MB arena");
    EXPECT_TRUE(state.listingFunctions.empty());
    // An Unsupported status is reported as such and not as Failed, so the caller can tell the two
    // apart.
    EXPECT_EQ(decompileFinish(state, 0, RunStatus::Unsupported, "linker 10"), DecompileResult::Unsupported);
    // A failed run leaves the results shown before it.
    ASSERT_EQ(decompileFinish(state, 6), DecompileResult::Finished);
    EXPECT_EQ(decompileFinish(state, 6, RunStatus::WriteFailed, "cannot write prog.a"), DecompileResult::Failed);
    EXPECT_EQ(functionRows(state), (std::vector<std::string>{"AllFunc", "start"}));

    // Opening again forgets the failure; the parameter column comes from the C definitions.
    openWithResults(listingBlock("start", BODY_B), cfile);
    EXPECT_TRUE(state.failure.empty());
    ASSERT_EQ(decompileBegin(state), DecompileAction::RunPipeline);
    ASSERT_EQ(decompileFinish(state, 6), DecompileResult::Finished);
    // The head row has no count and gets an empty string, while start has empty parentheses in its
    // definition and gets "0".
    EXPECT_EQ(functionParameterCounts(state), (std::vector<std::string>{"", "0"}));
}

TEST_F(ResultStateTest, FindEverywhereSearchesEveryProceduresListingAndC) {
    std::string listing = listingBlock("start", BODY_B) + listingBlock("_strlen", BODY_C) +
                          listingBlock("WinMain", CALLS_ENDPAINT);
    std::string cfile = "/* header */\n" + cProc("WinMain", "    EndPaint();\n\treturn;\r\n") +
                        cProc("start", "    WinMain();\n");
    openWithResults(listing, cfile);
    ASSERT_EQ(decompileBegin(state), DecompileAction::RunPipeline);
    ASSERT_EQ(decompileFinish(state, 6), DecompileResult::Finished);
    auto where = [](const std::vector<FoundLine>& found) {
        std::vector<std::string> t;
        for (const FoundLine& f : found)
            t.push_back(std::to_string(f.row) + (f.inC ? " c " : " a ") + std::to_string(f.line) + " " + f.text);
        return t;
    };
    // Case ignored; the lines as the views number and show them (a tab
    // widened, the carriage return gone); the head row is never a hit.
    std::vector<FoundLine> found = findEverywhere(state, "endpaint", 100);
    // The head row holds both files whole, so searching it too would report these lines twice.
    // Within a row the listing hit comes before the C hit.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].row, 3);
    EXPECT_FALSE(found[0].inC);
    EXPECT_NE(found[0].text.find("EndPaint"), std::string::npos);
    EXPECT_EQ(where({found[1]}), (std::vector<std::string>{"3 c 4     EndPaint();"}));
    EXPECT_EQ(where(findEverywhere(state, "RETURN;", 100)), (std::vector<std::string>{"3 c 5     return;"}));
    bool more = false;
    // Eight lines match: a BeginProc and an EndProc line in each of the three blocks, and two mark
    // lines in the C. A limit of 2 therefore leaves some out and sets the flag.
    EXPECT_EQ(findEverywhere(state, "Proc", 2, &more).size(), 2u);
    EXPECT_TRUE(more);
    // The flag is still true from the call before, so this shows that it is written back to false
    // when everything fits.
    findEverywhere(state, "Proc", 100, &more);
    EXPECT_FALSE(more);
    // An empty search text gives no hits instead of matching each line.
    EXPECT_TRUE(findEverywhere(state, "", 100).empty());
    EXPECT_TRUE(findEverywhere(state, "no such text", 100).empty());
}
