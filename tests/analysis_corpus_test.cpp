// The analysis passes on real executables (the shared corpus) and on the
// built sample programs: the verifier passes after every pass, every
// procedure gets a sound graph, no
// instruction disappears without a statement, a pending condition or a
// recorded reason, and liveness agrees with its definition by paths.
#include <gtest/gtest.h>

#include "controlflow/cfg.h"
#include "driver/driver.h"
#include "driver/passes.h"
#include "frontend/proc.h"
#include "ir/high_level.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"
#include "support/test_support.h"

namespace {

struct Findings {
    int procs = 0;
    int statements = 0;
    int livenessChecked = 0;
    std::vector<std::string> faults;
};

void checkProc(Proc* p, Findings& f) {
    if ((p->flags & PROC_LIBRARY) || p->icodes.count == 0) return;
    ++f.procs;
    char where[160];
    if (p->numBBs <= 0 || !p->dfsList) {
        std::snprintf(where, sizeof where, "%s: no graph", p->name);
        f.faults.push_back(where);
        return;
    }
    for (int32_t k = 0; k < p->numBBs; ++k) {
        if (p->dfsList[k]->dfsLast != k) {
            std::snprintf(where, sizeof where, "%s: dfsList[%d] has dfsLast %d", p->name, k, p->dfsList[k]->dfsLast);
            f.faults.push_back(where);
        }
    }
    for (int32_t i = 0; i < p->icodes.count; ++i) {
        const Icode& r = *p->icodes.at(i);
        bool accounted = r.invalid ? r.dropReason != DROP_NONE
                                   : (r.kind == HighLevel || (r.kind == LowLevel && awaitsDataFlow(r)));
        if (!r.invalid && r.kind == HighLevel) ++f.statements;
        if (!accounted) {
            std::snprintf(where, sizeof where, "%s: %08X %s vanished", p->name, r.address, instructionText(r).c_str());
            f.faults.push_back(where);
        }
    }
}

// Liveness by its definition: a register is live at entry when some
// acyclic path from the entry reads it before writing it. Enumerated for
// procedures small enough to list their paths; the iterative solution
// must agree.
RegSet pathLiveIn(const BB* b, RegSet written, std::vector<uint8_t>& onPath, long& budget) {
    if (--budget < 0) return 0;
    RegSet exposed = b->liveUse & ~written;
    written |= b->def;
    onPath[b->dfsLast] = 1;
    for (int32_t e = 0; e < b->numOutEdges; ++e) {
        const BB* s = b->outEdges[e];
        if (!onPath[s->dfsLast]) exposed |= pathLiveIn(s, written, onPath, budget);
    }
    onPath[b->dfsLast] = 0;
    return exposed;
}

void checkLivenessAgainstPaths(Proc* p, Findings& f) {
    if ((p->flags & PROC_LIBRARY) || !p->dfsList || p->numBBs > 24) return;
    std::vector<uint8_t> onPath(static_cast<size_t>(p->numBBs), 0);
    long budget = 200000;
    RegSet byPaths = pathLiveIn(p->dfsList[0], 0, onPath, budget);
    if (budget < 0) return;
    if (byPaths != p->dfsList[0]->liveIn) {
        char where[128];
        std::snprintf(where, sizeof where, "%s: live at entry %llx by paths, %llx by data flow", p->name,
                      static_cast<unsigned long long>(byPaths), static_cast<unsigned long long>(p->dfsList[0]->liveIn));
        f.faults.push_back(where);
    }
    ++f.livenessChecked;
}

// Returns how many procedures liveness was checked on by their paths.
int analyse(const fs::path& exe) {
    ScratchDir dir;
    fs::path copy = dir / "x.exe";
    fs::copy_file(exe, copy);
    std::string text, reason;
    RunStatus status = RunStatus::Ok;
    // Every pass of the list, each followed by the verifier; then the state
    // after dead-code for the checks below.
    gSettings.verify = true;
    const char* lastPass = kProcPasses[kProcPassCount - 1].name;
    captureStreams([&] { status = runDump(copy.c_str(), lastPass, &text, &reason); });
    EXPECT_EQ(status, RunStatus::Ok) << exe << ": " << reason;
    captureStreams([&] { status = runDump(copy.c_str(), "dead-code", &text, &reason); });
    gSettings.verify = false;
    EXPECT_EQ(status, RunStatus::Ok) << exe << ": " << reason;
    if (status != RunStatus::Ok) return 0;
    Findings f;
    for (Proc* p = gRun.procList; p; p = p->procNext) checkProc(p, f);
    for (Proc* p = gRun.lateProcList; p; p = p->lateNext) checkProc(p, f);
    for (Proc* p = gRun.procList; p; p = p->procNext) checkLivenessAgainstPaths(p, f);
    EXPECT_GT(f.procs, 0) << exe;
    EXPECT_GT(f.statements, 0) << exe;
    std::string first;
    for (size_t k = 0; k < f.faults.size() && k < 10; ++k) first += f.faults[k] + "\n";
    EXPECT_TRUE(f.faults.empty()) << exe << ": " << f.faults.size() << " faults, the first:\n" << first;
    EXPECT_FALSE(fs::exists(dir / "x.a"));
    EXPECT_FALSE(fs::exists(dir / "x.c"));
    return f.livenessChecked;
}

}  // namespace

TEST(AnalysisOnRealFiles, EveryCorpusProcedureHasASoundGraphAndLosesNoInstruction) {
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "../shared/corpus is absent";
    int checked = 0;
    for (const std::string& name : files) checked += analyse(corpusDir() / name);
    EXPECT_GT(checked, 100);
}

TEST(AnalysisOnRealFiles, EverySampleProcedureHasASoundGraphAndLosesNoInstruction) {
    fs::path samples = fs::path(CRV_BINARY_DIR) / "samples";
    int seen = 0, checked = 0;
    if (fs::exists(samples))
        for (const auto& entry : fs::directory_iterator(samples))
            if (entry.path().extension() == ".exe") {
                checked += analyse(entry.path());
                ++seen;
            }
    if (seen == 0) GTEST_SKIP() << "the sample programs are not built (clang-cl or lld-link missing?)";
    EXPECT_GT(checked, seen);
}
