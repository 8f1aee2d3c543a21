/*
 * Checks how the arena hands out, exhausts, ignores releases of and clears its memory, and what
 * the diagnostics write to which stream. The arena tests share the global gArena, so their fixture
 * creates the block and rewinds it around each test, and offsets count from zero. Output is
 * captured and compared as exact text; exhaustion is also seen as a RunStop exception carrying the
 * status.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "pipeline/arena.h"
#include "pipeline/diagnostics.h"
#include "support/test_support.h"

namespace {
const char* const EXHAUSTED = "Allocate memory fail!!!!!!!!!!!!!!         Must Check!!!\n";

class ArenaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here keeps the test body from running without a block.
        ASSERT_TRUE(arenaCreate());
        arenaRewind();
    }
    void TearDown() override { arenaRewind(); }
};
}  // namespace

TEST_F(ArenaTest, AllocationsFollowEachOtherWithoutPadding) {
    auto* a = static_cast<uint8_t*>(arenaAlloc(10));
    auto* b = static_cast<uint8_t*>(arenaAlloc(6));
    // Ten is no multiple of a usual alignment, so any rounding up would show.
    EXPECT_EQ(b - a, 10);
    EXPECT_EQ(gArena.used, 16);
}

TEST_F(ArenaTest, ReachingTheEndPrintsTheMessageAndStopsTheRun) {
    struct Case {
        uint32_t bringUsedTo;
        bool exhausted;
    } cases[] = {{ARENA_SIZE - 1, false}, {ARENA_SIZE, true}, {0xFFFFFFFFu, true}};
    for (const auto& c : cases) {
        arenaRewind();
        bool stopped = false;
        RunStatus status = RunStatus::Ok;
        auto got = captureStreams([&] {
            try {
                arenaAlloc(c.bringUsedTo);
            } catch (const RunStop& s) {
                stopped = true;
                status = s.status;
            }
        });
        EXPECT_EQ(stopped, c.exhausted) << c.bringUsedTo;
        EXPECT_EQ(got.out, c.exhausted ? EXHAUSTED : "") << c.bringUsedTo;
        if (c.exhausted) {
            EXPECT_EQ(status, RunStatus::ArenaExhausted);
            // Nothing was handed out past the block.
            EXPECT_LT(static_cast<uint32_t>(gArena.used), ARENA_SIZE);
        }
    }
}

TEST_F(ArenaTest, ReleaseChangesNothingDuringARun) {
    void* p = arenaAlloc(32);
    int32_t used = gArena.used;
    arenaRelease(p);
    arenaRelease(p);
    arenaRelease(nullptr);
    EXPECT_EQ(gArena.used, used);
    // The next allocation follows directly, so the released 32 bytes were not reused.
    EXPECT_EQ(static_cast<uint8_t*>(arenaAlloc(1)), static_cast<uint8_t*>(p) + 32);
}

TEST_F(ArenaTest, ClearZeroesWhatWasUsed) {
    auto* p = static_cast<uint8_t*>(arenaAlloc(64));
    std::memset(p, 0xAB, 64);
    arenaClear();
    EXPECT_EQ(gArena.used, 0);
    // The block stays in place after clearing, so the old pointer can still be read.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);
}

TEST(Diagnostics, ReportErrorWritesPrefixAndNumberedMessage) {
    struct Case {
        int number;
        std::string expected;
    } cases[] = {
        {18, "crv: Failed to construct while() condition.\n"},
        {6, "crv: Cannot open x.exe\n"},
        {13, "crv: Instruction at location 40100A goes beyond loaded image\n"},
    };
    for (const auto& c : cases) {
        auto got = captureStreams([&] {
            if (c.number == 6) reportError(6, "x.exe");
            else if (c.number == 13) reportError(13, 0x40100AL);
            else reportError(c.number);
        });
        EXPECT_EQ(got.err, c.expected);
        EXPECT_EQ(got.out, "");
    }
}

TEST(Diagnostics, FatalErrorIsSilentAndQuietSilencesProgress) {
    auto got = captureStreams([] {
        fatalError(6, "x.c");
        setQuiet(true);
        progressText("Corvalt: hidden\n");
        // Quiet is a lasting setting, so it must be switched off again for the next text to show.
        setQuiet(false);
        progressText("Corvalt: shown\n");
    });
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, "Corvalt: shown\n");
}
