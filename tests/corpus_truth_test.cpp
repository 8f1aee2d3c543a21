// The user's entry function of every corpus file, as found by hand
// (../shared/corpus/TRUTH.tsv): the first procedure of X.a, its name, and the
// debug/release decision.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "driver/driver.h"
#include "pipeline/run_state.h"
#include "support/test_support.h"

TEST(CorpusTruth, FirstProcedureIsTheUserEntryFunction) {
    fs::path corpus = corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    std::ifstream truth(corpus / "TRUTH.tsv");
    std::string line;
    std::getline(truth, line);  // column names
    ScratchDir dir;
    int checked = 0;
    while (std::getline(truth, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
        // Columns used are 0 (file), 3 (entry address in hex), 4 (kind of entry) and 6 (build), so
        // a row with fewer than seven fields is skipped.
        if (f.size() < 7) continue;
        const std::string& file = f[0];
        uint32_t userEntry = static_cast<uint32_t>(std::stoul(f[3], nullptr, 16));
        const std::string& kind = f[4];
        const std::string& build = f[6];
        // Only the exact kind "main" gives _tmain, while any kind containing WinMain, such as
        // wWinMain, gives _tWinMain.
        std::string expectedName = kind == "main" ? "_tmain" : kind.find("WinMain") != std::string::npos ? "_tWinMain" : "proc_1";

        fs::path exe = dir / (file.substr(0, file.rfind('.')) + ".exe");
        // The results are written beside the input, so the run works on a copy.
        fs::copy_file(corpus / file, exe);
        fs::permissions(exe, fs::perms::owner_write, fs::perm_options::add);
        RunStatus status = RunStatus::Ok;
        captureStreams([&] { status = runDecompile(exe.c_str()); });
        ASSERT_EQ(status, RunStatus::Ok) << file;
        // gRun is global and describes the latest run, so it is read before the next file is
        // processed.
        EXPECT_EQ(gRun.releaseBuild, build == "release") << file;

        std::string listing = readText(fs::path(exe).replace_extension(".a"));
        std::string head = "\t\tBeginProc " + expectedName + " \n";
        EXPECT_EQ(listing.rfind(head, 0), 0u) << file << ": " << listing.substr(0, 40);
        // The first instruction line carries the entry address.
        char addr[16];
        // For entry 0x401000 this gives " 401000 ", eight characters. The match starts at the
        // newline, so firstLine + 4 is the space after "000".
        std::snprintf(addr, sizeof addr, " %06X ", userEntry);
        size_t firstLine = listing.find("\n000 ");
        ASSERT_NE(firstLine, std::string::npos) << file;
        EXPECT_EQ(listing.substr(firstLine + 4, 8), addr) << file;
        ++checked;
    }
    // An exact count makes a missing table or skipped rows fail the test.
    EXPECT_EQ(checked, 7);
}
