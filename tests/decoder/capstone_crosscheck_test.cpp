// The decoder against capstone, an independent disassembler: every
// instruction we accept must have capstone's length and operation, unless
// the difference is one of the decoder's known behaviours listed below.
#include <gtest/gtest.h>

#include <random>

#include "capstone_oracle.h"

namespace {

TEST(DecoderCrossCheck, CorpusCodeSections) {
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus at ../shared/corpus";
    Capstone cs;
    ASSERT_NE(cs.insn, nullptr);
    Tally tally;
    uint64_t rejected = 0;
    for (const std::string& name : files) {
        CodeSection section;
        ASSERT_TRUE(loadCodeSection(corpusDir() / name, section)) << name;
        ByteView code(section.file.data() + section.offset, section.size);
        Icode ic;
        // A linear sweep: data between procedures is decoded too, which only
        // widens what is compared.
        for (uint32_t at = 0; at < section.size;) {
            uint32_t address = section.address + at;
            if (decodeBytes(code, section.address, address, ic) == DECODE_OK) {
                tally.check(cs, code.data + at, section.size - at, address, ic);
                at += ic.numBytes;
            } else {
                ++rejected;
                at += cs.decode(code.data + at, section.size - at, address) ? cs.insn->size : 1;
            }
        }
    }
    tally.report("corpus");
    std::printf("  (%llu positions our decoder refused)\n", static_cast<unsigned long long>(rejected));
    EXPECT_GT(tally.compared, 100000u);
    EXPECT_EQ(tally.unexplained, 0u);
}

void randomRun(const char* what, uint64_t count, uint32_t seed, int leadByte) {
    std::mt19937 rng(seed);
    Capstone cs;
    ASSERT_NE(cs.insn, nullptr);
    Tally tally;
    constexpr uint32_t address = 0x401000;
    uint8_t bytes[16];
    Icode ic;
    for (uint64_t n = 0; n < count; ++n) {
        for (uint32_t i = 0; i < sizeof bytes; i += 4) {
            uint32_t r = rng();
            std::memcpy(bytes + i, &r, 4);
        }
        if (leadByte >= 0) bytes[0] = static_cast<uint8_t>(leadByte);
        if (decodeBytes(ByteView(bytes, sizeof bytes), address, address, ic) == DECODE_OK)
            tally.check(cs, bytes, sizeof bytes, address, ic);
    }
    tally.report(what);
    EXPECT_EQ(tally.unexplained, 0u);
}

TEST(DecoderCrossCheck, RandomByteStrings) { randomRun("random", 1000000, 20240611, -1); }

// Uniform bytes rarely reach the two-byte page; these all start on it.
TEST(DecoderCrossCheck, RandomTwoBytePage) { randomRun("random 0x0F page", 200000, 7, 0x0F); }

}  // namespace
