#include <gtest/gtest.h>

#include "support/pe_builder.h"
#include "support/test_support.h"

TEST(CrvCommand, UsageAndExitStatus) {
    ScratchDir dir;
    writeFile(dir / "ok.exe", buildPe({}).bytes);
    PeSpec old;
    old.linkerMajor = 5;
    writeFile(dir / "old.exe", buildPe(old).bytes);
    writeText(dir / "text.exe", "plain text, not an executable");
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* inErr;  // one line of the reason, on standard error
    } cases[] = {
        {{}, 2, "no input file"},
        {{"--bogus", "x.exe"}, 2, "unknown option --bogus"},
        {{"a.exe", "b.exe"}, 2, "only one input file"},
        {{"--data-dir"}, 2, "needs a folder"},
        {{"--reach=some", "x.exe"}, 2, "unknown --reach some"},
        {{"-q", "--reach=main", (dir / "ok.exe").string()}, 0, ""},
        {{(dir / "missing.exe").string()}, 1, "cannot open"},
        {{(dir / "text.exe").string()}, 1, "not a PE executable"},
        {{(dir / "old.exe").string()}, 1, "unsupported linker version 5"},
        {{(dir / "notes.txt").string()}, 1, "must end in \"exe\""},
        {{"-q", (dir / "ok.exe").string()}, 0, ""},
        {{"--data-dir", dir.path().string(), (dir / "ok.exe").string()}, 0, ""},
    };
    for (const auto& c : cases) {
        CommandResult r = runCrv(c.args);
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exitCode, c.exit) << shown << "\n" << r.err;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << shown << "\n" << r.err;
    }
    EXPECT_EQ(runCrv({"-q", (dir / "ok.exe").string()}).out, "");
    EXPECT_EQ(runCrv({"--version"}).exitCode, 0);
    EXPECT_NE(runCrv({"--help"}).out.find("usage: crv"), std::string::npos);
}

// Every real executable of the corpus decompiles: exit 0, both files next to the input.
TEST(CrvCommand, DecompilesEveryCorpusFile) {
    fs::path corpus = corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    ScratchDir dir;
    for (const std::string& file : corpusFiles()) {
        std::string stem = file.substr(0, file.rfind('.'));
        fs::path exe = dir / (stem + ".exe");
        fs::copy_file(corpus / file, exe);
        fs::permissions(exe, fs::perms::owner_write, fs::perm_options::add);
        CommandResult r = runCrv({exe.string()}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << file << "\n" << r.err;
        EXPECT_TRUE(fs::exists(dir / (stem + ".a"))) << file;
        EXPECT_TRUE(fs::exists(dir / (stem + ".c"))) << file;
        EXPECT_NE(r.out.find("Corvalt: writing assembler file " + (dir / (stem + ".a")).string()), std::string::npos);
    }
}
