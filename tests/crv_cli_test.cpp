/*
 * Runs the crv command on small built images and on the corpus files, and checks what a caller
 * sees: the exit status, both output streams and the files left on disk. Inputs sit in scratch
 * folders, because results land beside the input unless an output folder is given. The first test
 * covers options and refused inputs, the second where results go and what a failed write leaves
 * behind, and the last checks whole listings against the executables they came from.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/listing_check.h"
#include "support/pe_builder.h"
#include "support/test_support.h"

TEST(CrvCommand, UsageAndExitStatus) {
    ScratchDir dir;
    writeFile(dir / "ok.exe", buildPe({}).bytes);
    PeLayout old;
    old.linkerMajor = 5;
    // This image loads, so it is refused for its linker version and not as malformed.
    writeFile(dir / "old.exe", buildPe(old).bytes);
    writeText(dir / "text.exe", "plain text, not an executable");
    // Two bytes are enough to pass the MZ check that text.exe fails, so this file reaches the
    // later check on the length of the DOS header.
    writeText(dir / "short.exe", "MZ");
    // The name does not decide: an executable is one by its bytes.
    fs::copy_file(dir / "ok.exe", dir / "UPPER.EXE");
    fs::copy_file(dir / "ok.exe", dir / "prog.bin");
    // Exit 0 is success, 1 an input or output folder that was refused, 2 a wrong command line. An
    // empty inErr is found in any text, so rows that have one check the status alone.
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
        {{"-q", (dir / "UPPER.EXE").string()}, 0, ""},
        {{"-q", (dir / "prog.bin").string()}, 0, ""},
        {{"-o"}, 2, "needs a folder"},
        {{"-o", (dir / "nowhere").string(), (dir / "ok.exe").string()}, 1, "nowhere: no such folder"},
        {{"-o", (dir / "ok.exe").string(), (dir / "ok.exe").string()}, 1, "ok.exe: no such folder"},
        {{"-q", (dir / "ok.exe").string()}, 0, ""},
        {{"--data-dir", dir.path().string(), (dir / "ok.exe").string()}, 0, ""},
    };
    for (const auto& c : cases) {
        CommandResult r = runCrv(c.args);
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exitCode, c.exit) << shown << "\n" << r.err;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << shown << "\n" << r.err;
        // Only status 1 is held to a single line; usage errors may print more.
        if (c.exit == 1) {
            // One line says why; the unknown-compiler text only for an image that loaded.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << "\n" << r.err;
            bool refusedVersion = std::string(c.inErr).find("linker version") != std::string::npos;
            // Comparing the two booleans checks both directions: the text must appear on standard
            // output for old.exe and must be absent for every other row with status 1.
            EXPECT_EQ(r.out.find("compiler of the PE is unknown") != std::string::npos, refusedVersion) << shown;
        }
    }
    EXPECT_EQ(runCrv({"-q", (dir / "ok.exe").string()}).out, "");
    EXPECT_EQ(runCrv({"--version"}).exitCode, 0);
    EXPECT_NE(runCrv({"--help"}).out.find("usage: crv"), std::string::npos);
}

TEST(CrvCommand, OutputFolder) {
    ScratchDir dir, out;
    writeFile(dir / "p.exe", buildPe({}).bytes);
    // The short and the long spelling of the option must behave alike.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "-o", out.path().string()}, {"-q", "--output-dir=" + out.path().string()}}) {
        std::vector<std::string> all = args;
        all.push_back((dir / "p.exe").string());
        CommandResult r = runCrv(all);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const char* name : {"p.a", "p.c", "p.crvstamp"}) EXPECT_TRUE(fs::exists(out / name)) << name;
        EXPECT_FALSE(fs::exists(dir / "p.a") || fs::exists(dir / "p.c") || fs::exists(dir / "p.crvstamp"));
        // Emptying the folder keeps the second spelling from passing on files the first one left.
        // It is created again because crv refuses an output folder that does not exist.
        fs::remove_all(out.path());
        fs::create_directories(out.path());
    }
    // Results beside the input are left alone by a run that cannot write its own.
    writeText(dir / "p.a", "earlier listing");
    // A folder named p.c that is not empty stands where the C file should go, so that write fails
    // even for a user with full rights.
    fs::create_directories(out / "p.c" / "inside");
    CommandResult r = runCrv({"-q", "-o", out.path().string(), (dir / "p.exe").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot write " + (out / "p.c").string()), std::string::npos) << r.err;
    EXPECT_EQ(readText(dir / "p.a"), "earlier listing");
    // A failed run must not leave a listing without its C file in the output folder.
    EXPECT_FALSE(fs::exists(out / "p.a"));
}

// Every real executable of the corpus decompiles: exit 0, both files next to the input.
TEST(CrvCommand, DecompilesEveryCorpusFile) {
    fs::path corpus = corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    ScratchDir dir;
    for (const std::string& file : corpusFiles()) {
        std::string stem = file.substr(0, file.rfind('.'));
        fs::path exe = dir / (stem + ".exe");
        // All files share one scratch folder and copy_file fails on an existing target, so corpus
        // names must differ in more than their extension.
        fs::copy_file(corpus / file, exe);
        fs::permissions(exe, fs::perms::owner_write, fs::perm_options::add);
        CommandResult r = runCrv({exe.string()}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << file << "\n" << r.err;
        EXPECT_TRUE(fs::exists(dir / (stem + ".a"))) << file;
        EXPECT_TRUE(fs::exists(dir / (stem + ".c"))) << file;
        // Without -q the command announces the listing with its full path.
        EXPECT_NE(r.out.find("Corvalt: writing assembler file " + (dir / (stem + ".a")).string()), std::string::npos);
        // Every instruction once, its bytes the file's, no field run into another.
        std::vector<std::string> faults = listingFaults(readText(dir / (stem + ".a")), exe);
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(faults.empty()) << file << ": " << faults.size() << " listing faults, the first: " << faults.front();
    }
}
