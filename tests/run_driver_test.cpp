#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "backend/result_stamp.h"
#include "frontend/proc.h"
#include "pipeline/arena.h"
#include "driver/driver.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"
#include "support/pe_builder.h"
#include "support/test_support.h"

TEST(OutputNames, ExtensionGivesWayToListingAndCNames) {
    // The extension is what follows the last dot of the last path component, so the dot in
    // "dir.v2/prog.EXE" splits at ".EXE" and the one in "/tmp/x.d/ab" splits nothing. Both kinds
    // of slash end a directory: "D:\a\b.exe" with output directory "out/" gives "out/b.a". The
    // output directory may be given with or without its closing slash.
    struct Case {
        const char* input;
        const char* outputDir;
        const char* listing;
        const char* cfile;
        const char* stamp;
    } cases[] = {
        {"D:\\a\\b.exe", "", "D:\\a\\b.a", "D:\\a\\b.c", "D:\\a\\b.crvstamp"},
        {"b.exe", "", "b.a", "b.c", "b.crvstamp"},
        {"dir.v2/prog.EXE", "", "dir.v2/prog.a", "dir.v2/prog.c", "dir.v2/prog.crvstamp"},
        {"/tmp/x/ab", "", "/tmp/x/ab.a", "/tmp/x/ab.c", "/tmp/x/ab.crvstamp"},  // no extension
        {"/tmp/x.d/ab", "", "/tmp/x.d/ab.a", "/tmp/x.d/ab.c", "/tmp/x.d/ab.crvstamp"},
        {"/work/x/prog.exe", "/out", "/out/prog.a", "/out/prog.c", "/out/prog.crvstamp"},
        {"D:\\a\\b.exe", "out/", "out/b.a", "out/b.c", "out/b.crvstamp"},
    };
    // The output directory is a process-wide setting and is put back after the loop, or later
    // tests would write their results into "/out" or "out/".
    const std::string saved = gSettings.outputDir;
    for (const auto& c : cases) {
        // The reset comes before the flags are set because it clears them; the last step of this
        // test relies on that to ask for no output at all.
        resetRunState();
        gSettings.outputDir = c.outputDir;
        gRun.optionFlags = OPT_LISTING | OPT_CSOURCE;
        EXPECT_STREQ(buildOutputNames(c.input), c.input);
        EXPECT_STREQ(gRun.listingName, c.listing);
        EXPECT_STREQ(gRun.cFileName, c.cfile);
        EXPECT_STREQ(gRun.stampName, c.stamp);
    }
    gSettings.outputDir = saved;
    resetRunState();
    buildOutputNames("b.exe");  // neither output wanted
    EXPECT_EQ(gRun.listingName, nullptr);
}

namespace {
RunStatus runOn(const fs::path& exe, Captured* streams = nullptr, std::string* reason = nullptr) {
    RunStatus status = RunStatus::Ok;
    auto got = captureStreams([&] { status = runDecompile(exe.c_str(), reason); });
    if (streams) *streams = got;
    return status;
}
}  // namespace

TEST(RunDecompile, UnsupportedLinkerVersionWritesNothingAndKeepsEarlierResults) {
    // These are the nearest values outside the range 6 to 9, which the next test shows to be
    // accepted.
    for (uint8_t version : {5, 10}) {
        // A new directory for each version, so that nothing left by one round can satisfy or upset
        // the checks of the other.
        ScratchDir dir;
        PeLayout layout;
        layout.linkerMajor = version;
        writeFile(dir / "old.exe", buildPe(layout).bytes);
        writeText(dir / "old.c", "earlier result");
        writeText(dir / "old.a", "earlier listing");
        Captured out;
        EXPECT_EQ(runOn(dir / "old.exe", &out), RunStatus::Unsupported);
        EXPECT_NE(out.out.find("The compiler of the PE is unknown, Can't support now!!Corvalt only support vc6.0, "
                               "vc2003,vc2005 and vc2008 now!!Decompiler will exit.\n"),
                  std::string::npos);
        // The version is recorded even when the run is refused.
        EXPECT_EQ(compilerId, version);
        EXPECT_EQ(readText(dir / "old.a"), "earlier listing");
        EXPECT_EQ(readText(dir / "old.c"), "earlier result");
        EXPECT_FALSE(fs::exists(dir / "old.a.part"));
    }
}

TEST(RunDecompile, SupportedVersionsWriteBothFiles) {
    for (uint8_t version : {6, 7, 8, 9}) {
        ScratchDir dir;
        PeLayout layout;
        layout.linkerMajor = version;
        writeFile(dir / "p.exe", buildPe(layout).bytes);
        Captured out;
        ASSERT_EQ(runOn(dir / "p.exe", &out), RunStatus::Ok) << out.err;
        EXPECT_EQ(compilerId, version);
        EXPECT_TRUE(fs::exists(dir / "p.a"));
        std::string c = readText(dir / "p.c");
        // Searching backwards from position 0 can match at the very start alone, so this asks
        // whether the file begins with the header, and a header further down would not pass.
        EXPECT_EQ(c.rfind("/*\n * Input file\t: " + (dir / "p.exe").string() + "\n * File type\t: EXE\n*/\n", 0), 0u);
        EXPECT_FALSE(fs::exists(dir / "p.c.part"));
        // The stamp names the input and both results as they are on disk.
        std::optional<ResultStamp> stamp = parseStamp(readText(dir / "p.crvstamp"));
        ASSERT_TRUE(stamp);
        EXPECT_EQ(*stamp, makeStamp((dir / "p.exe").string(), readText(dir / "p.exe"), readText(dir / "p.a"), c));
    }
}

TEST(RunDecompile, NoTextSectionStopsWithAMessageAndNoOutput) {
    ScratchDir dir;
    PeLayout layout;
    // The one section holds code, a single return instruction, but under another name: the refusal
    // depends on the name .text, not on a lack of code.
    layout.sections = {{"CODE", 0x1000, {0xC3}}};
    writeFile(dir / "p.exe", buildPe(layout).bytes);
    writeText(dir / "p.c", "earlier result");
    Captured out;
    std::string reason;
    EXPECT_EQ(runOn(dir / "p.exe", &out, &reason), RunStatus::NoCodeSection);
    EXPECT_NE(out.err.find("no .text section"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "p.a"));
    EXPECT_FALSE(fs::exists(dir / "p.a.part"));
    EXPECT_FALSE(fs::exists(dir / "p.c.part"));

    // In memory: the same refusal, and nothing half written.
    std::vector<uint8_t> bytes = buildPe(layout).bytes;
    // Filled beforehand, so that finding both strings empty proves the refused run cleared them
    // rather than left them alone.
    RunOutputs outputs{"stale", "stale"};
    captureStreams([&] { EXPECT_EQ(runDecompileBytes(bytes.data(), bytes.size(), "p.exe", &outputs), RunStatus::NoCodeSection); });
    EXPECT_TRUE(outputs.listing.empty() && outputs.c.empty());
}

TEST(RunDecompile, OutputThatCannotBeWrittenIsAFailureNotASuccess) {
    ScratchDir dir;
    writeFile(dir / "p.exe", buildPe({}).bytes);
    // The inner folder keeps p.c from being empty, since an empty folder could simply be removed
    // to make room for the file.
    fs::create_directories(dir / "p.c" / "inside");  // a folder where X.c must go
    Captured out;
    EXPECT_EQ(runOn(dir / "p.exe", &out), RunStatus::WriteFailed);
    // The name p.a was free, yet no listing may stay behind: the two results appear together or
    // not at all.
    EXPECT_FALSE(fs::exists(dir / "p.a"));
    // An earlier listing the new one would have replaced comes back.
    writeText(dir / "p.a", "earlier listing");
    EXPECT_EQ(runOn(dir / "p.exe", &out), RunStatus::WriteFailed);
    EXPECT_EQ(readText(dir / "p.a"), "earlier listing");
    for (const char* left : {"p.a.part", "p.c.part", "p.a.old.part", "p.crvstamp"}) EXPECT_FALSE(fs::exists(dir / left)) << left;

    // An input named like a result is not replaced by one.
    writeFile(dir / "q.c", buildPe({}).bytes);
    std::string reason;
    EXPECT_EQ(runOn(dir / "q.c", &out, &reason), RunStatus::WriteFailed);
    EXPECT_EQ(reason, "the results would replace the input file");
    // p.exe was built from the same default layout, so it serves as the record of what q.c held
    // before the run.
    EXPECT_EQ(readText(dir / "q.c"), readText(dir / "p.exe"));
}

TEST(RunDecompile, SecondRunRewindsTheArena) {
    ScratchDir dir;
    writeFile(dir / "p.exe", buildPe({}).bytes);
    auto procCount = [] {
        int n = 0;
        for (Proc* p = gRun.procList; p; p = p->procNext) ++n;
        return n;
    };
    ASSERT_EQ(runOn(dir / "p.exe"), RunStatus::Ok);
    // Copied now, because the second run changes the same counter. Without a rewind its
    // allocations would come on top of these and the totals would differ.
    int32_t usedAfterFirst = gArena.used;
    int procsAfterFirst = procCount();
    ASSERT_EQ(runOn(dir / "p.exe"), RunStatus::Ok);
    EXPECT_EQ(gArena.used, usedAfterFirst);
    EXPECT_EQ(procCount(), procsAfterFirst);
    EXPECT_EQ(procsAfterFirst, 1);
}

// The shell decompiles file after file in one process: nothing of one run
// may leak into the next (classes, the C line map, the parser's counters).
TEST(RunDecompile, AgainAfterAnotherFileGivesTheSameOutput) {
    fs::path samples = fs::path(CRV_BINARY_DIR) / "samples";
    std::vector<fs::path> inputs;
    for (const char* name : {"classy.exe", "switchy-r03.exe"})
        if (fs::exists(samples / name)) inputs.push_back(samples / name);
    std::vector<std::string> corpus = corpusFiles();
    if (!corpus.empty()) inputs.push_back(corpusDir() / corpus.front());
    // One input is not enough: with a single one, (k + 1) % 1 is 0 and the run in between would be
    // of the same file, which shows no leak from another.
    if (inputs.size() < 2) GTEST_SKIP() << "the samples are not built and the corpus is absent";
    ScratchDir dir;
    struct Output {
        std::string listing, cfile;
        std::vector<ProcLineAddresses> lines;
    };
    // Every input runs under the one name x.exe, because the C file's header carries the input's
    // path and the outputs are compared whole. The line addresses are copied out since the next
    // run replaces them. The check is an EXPECT because a fatal assertion cannot be used in a
    // lambda that returns a value.
    auto decompile = [&](const fs::path& exe) {
        fs::path exeName = dir / "x.exe";  // a .sfx of the corpus is decompiled under an .exe name
        fs::copy_file(exe, exeName, fs::copy_options::overwrite_existing);
        std::string reason;
        EXPECT_EQ(runOn(exeName, nullptr, &reason), RunStatus::Ok) << exe << ": " << reason;
        return Output{readText(dir / "x.a"), readText(dir / "x.c"), gRun.cLineAddresses};
    };
    // The same run in memory (the fuzz target's) gives the same texts and
    // writes no file.
    auto inMemory = [&](const fs::path& exe) {
        std::string bytes = readText(exe);
        // This file is never created; the run gets the path as a name, and the checks below look
        // for results at the places that name would lead to.
        fs::path exeName = dir / "m.exe";
        RunOutputs out;
        std::string reason;
        RunStatus status = RunStatus::Ok;
        captureStreams([&] {
            status = runDecompileBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), exeName.c_str(),
                                       &out, &reason);
        });
        EXPECT_EQ(status, RunStatus::Ok) << exe << ": " << reason;
        EXPECT_FALSE(fs::exists(dir / "m.a") || fs::exists(dir / "m.c") || fs::exists(dir / "m.a.part"));
        return Output{out.listing, out.c, gRun.cLineAddresses};
    };
    for (size_t k = 0; k < inputs.size(); ++k) {
        Output first = decompile(inputs[k]);
        // The result is dropped: this run is here to fill the shared state with another file's
        // data. With three inputs the last one is followed by the first.
        decompile(inputs[(k + 1) % inputs.size()]);
        Output again = decompile(inputs[k]);
        EXPECT_EQ(first.listing, again.listing) << inputs[k];
        EXPECT_EQ(first.cfile, again.cfile) << inputs[k];
        Output memory = inMemory(inputs[k]);
        EXPECT_EQ(first.listing, memory.listing) << inputs[k];
        // The header names x.exe in one text and m.exe in the other, so the comparison starts at
        // the end of the header. If that end is not found, min turns npos into the length and
        // substr gives an empty string instead of throwing.
        auto body = [](const std::string& c) { return c.substr(std::min(c.find("\n*/\n"), c.size())); };
        EXPECT_EQ(body(first.cfile), body(memory.cfile)) << inputs[k];
        // Fatal, because the loop below indexes both vectors by the size of the first.
        ASSERT_EQ(first.lines.size(), again.lines.size()) << inputs[k];
        for (size_t p = 0; p < first.lines.size(); ++p) {
            EXPECT_EQ(first.lines[p].name, again.lines[p].name);
            EXPECT_EQ(first.lines[p].lines, again.lines[p].lines) << first.lines[p].name;
        }
    }
}

// A run asked to stop stops with Cancelled between its passes and leaves
// the results of an earlier run as they were, with no partial file beside
// them; the next run, the request cleared, goes through.
TEST(RunDecompile, ACancelledRunLeavesNoPartialResults) {
    ScratchDir dir;
    writeFile(dir / "p.exe", buildPe({}).bytes);
    writeText(dir / "p.a", "earlier listing");
    writeText(dir / "p.c", "earlier result");
    // Asked for before the run starts, so the test depends on no timing; it also shows that a run
    // does not discard a request already waiting.
    requestCancel();
    std::string reason;
    RunStatus status = RunStatus::Ok;
    captureStreams([&] { status = runDecompile((dir / "p.exe").c_str(), &reason); });
    // Cleared before any check, so the request cannot carry over into the run below or into later
    // tests.
    clearCancel();
    EXPECT_EQ(status, RunStatus::Cancelled);
    EXPECT_EQ(reason, "cancelled");
    EXPECT_EQ(readText(dir / "p.a"), "earlier listing");
    EXPECT_EQ(readText(dir / "p.c"), "earlier result");
    std::vector<std::string> left;
    // The whole directory is listed, which catches a leftover under any name, a stamp included.
    // The iterator's order is unspecified, hence the sort.
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"p.a", "p.c", "p.exe"}));
    captureStreams([&] { status = runDecompile((dir / "p.exe").c_str(), &reason); });
    EXPECT_EQ(status, RunStatus::Ok) << reason;
    EXPECT_NE(readText(dir / "p.a"), "earlier listing");
}

// Ctrl+C stops crv cleanly on the largest corpus file: status 1, "cancelled",
// no results. A run that ends before the signal arrives, or a process the
// signal reaches before crv has set its handler, proves nothing.
TEST(RunDecompile, InterruptedCrvStopsCleanly) {
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    fs::path largest;
    for (const std::string& name : files)
        if (largest.empty() || fs::file_size(corpusDir() / name) > fs::file_size(largest)) largest = corpusDir() / name;
    ScratchDir dir;
    fs::copy_file(largest, dir / "big.exe");
    // The first delay that catches crv at work settles the test. The shorter one helps when crv
    // has finished within 200 ms, the longer one when it had not yet set its handler.
    for (int delayMs : {200, 80, 400}) {
        int errPipe[2];
        ASSERT_EQ(pipe(errPipe), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(errPipe[1], 2);
            close(errPipe[0]);
            const std::string exe = (dir / "big.exe").string();
            execl(CRV_EXE, CRV_EXE, "-q", "-o", dir.path().c_str(), exe.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit leaves without running the exit handlers or
            // flushing the buffers copied from the test process; status 127 then fails the check
            // for 1 below.
            _exit(127);
        }
        // The parent's copy of the write end must go, or the read loop would never see the end of
        // the stream.
        close(errPipe[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // If the child has already ended this does no harm: it has not been waited for, so its
        // process number cannot have passed to another process.
        kill(child, SIGINT);
        std::string err;
        char buf[256];
        // Read to the end before waiting: a child blocked on a full pipe would never exit, and
        // waitpid would never return.
        for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
        close(errPipe[0]);
        int wstatus = 0;
        waitpid(child, &wstatus, 0);
        // Killed before it set its handler (a slow start), or finished first: try again.
        if (WIFSIGNALED(wstatus)) continue;
        ASSERT_TRUE(WIFEXITED(wstatus));
        // The run beat the signal and wrote its results. They are deleted because the next round
        // expects to find big.exe alone.
        if (WEXITSTATUS(wstatus) == 0) {
            fs::remove(dir / "big.a");
            fs::remove(dir / "big.c");
            fs::remove(dir / "big.crvstamp");
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(wstatus), 1);
        EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, (std::vector<std::string>{"big.exe"}));
        return;
    }
    // No round was conclusive, so the test is reported as skipped rather than passed.
    GTEST_SKIP() << "crv finished before every signal, or had not started";
}
