#include <gtest/gtest.h>

#include <algorithm>

#include "support/listing_check.h"
#include "support/pe_builder.h"
#include "support/test_support.h"

TEST(CrvCommand, UsageAndExitStatus) {
    ScratchDir dir;
    writeFile(dir / "ok.exe", buildPe({}).bytes);
    PeSpec old;
    old.linkerMajor = 5;
    writeFile(dir / "old.exe", buildPe(old).bytes);
    writeText(dir / "text.exe", "plain text, not an executable");
    writeText(dir / "short.exe", "MZ");
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* inErr;  // one line of the reason, on standard error
    } cases[] = {
        {{}, 2, "no input file"},
        {{"--bogus", "x.exe"}, 2, "unknown option --bogus"},
        {{"a.exe", "b.exe"}, 2, "only one input file"},
        {{"--data-dir"}, 2, "needs a folder"},
        {{(dir / "missing.exe").string()}, 1, "missing.exe: cannot open the file (No such file or directory)"},
        {{(dir / "text.exe").string()}, 1, "text.exe: not a PE executable (no MZ header)"},
        {{(dir / "short.exe").string()}, 1, "malformed image: file ends inside the DOS header"},
        {{"--reach=some", "x.exe"}, 2, "unknown --reach some"},
        {{"-q", "--reach=main", (dir / "ok.exe").string()}, 0, ""},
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
        if (c.exit == 1) {
            // One line says why; the unknown-compiler text only for an image that loaded.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << "\n" << r.err;
            bool refusedVersion = std::string(c.inErr).find("linker version") != std::string::npos;
            EXPECT_EQ(r.out.find("compiler of the PE is unknown") != std::string::npos, refusedVersion) << shown;
        }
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
        // Every instruction once, its bytes the file's, no field run into another.
        std::vector<std::string> faults = listingFaults(readText(dir / (stem + ".a")), exe);
        EXPECT_TRUE(faults.empty()) << file << ": " << faults.size() << " listing faults, the first: " << faults.front();
    }
}
