#include <gtest/gtest.h>

#include "backend/listing_writer.h"
#include "support/listing_check.h"
#include "support/run_code.h"

TEST(Listing, FormatHex) {
    struct Case {
        uint32_t value;
        const char* text;
    } cases[] = {{0, "0"}, {9, "9"}, {10, "0Ah"}, {16, "10h"}, {255, "0FFh"}, {4198400, "401000h"},
                 {0xFFFFFFF8u, "0FFFFFFF8h"}};
    for (const auto& c : cases) EXPECT_EQ(formatHex(c.value), c.text) << c.value;
}

TEST(Listing, MemoryOperandTexts) {
    auto mem = [](uint8_t base, uint8_t index, uint8_t scale, int32_t off) {
        Operand op{};
        op.isMemory = 1;
        op.base = base;
        op.regi = index ? 0 : base;
        op.index = index;
        op.scale = scale;
        op.off = off;
        return op;
    };
    struct Case {
        Operand op;
        uint32_t flags;
        bool keyword;
        const char* text;
    } cases[] = {
        {mem(R_EBP, 0, 1, -8), 0, false, "[ebp - 0x8]"},
        {mem(R_EBX, R_ESI, 1, 0x10), 0, false, "[ebx + esi + 0x10]"},
        {mem(R_EBX, R_ESI, 4, 0), 0, false, "[ebx + esi*0x4]"},
        {mem(0, R_ECX, 4, 0x401000), 0, true, "dword ptr [ecx*0x4 + 0x401000]"},
        {mem(0, 0, 1, 0x402000), ByteOp, true, "byte ptr  [0x402000]"},
        {mem(R_EAX, 0, 1, 0), WordOp, true, "word ptr  [eax]"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatOperandText(c.op, c.flags, c.keyword), c.text);
}

namespace {
// The text of the line of instruction `index` after its "%03ld %06lX " head.
std::string lineOf(const std::string& listing, const std::string& head) {
    size_t at = listing.find("\n" + head);
    if (at == std::string::npos) return "";
    size_t start = at + 1 + 11;
    return listing.substr(start, listing.find('\n', start) - start);
}
}  // namespace

TEST(Listing, ColumnsAndSpecialLines) {
    CodeRun r = runOnCode({
        0x55,                          // 000 push ebp
        0xF3, 0xA5,                    // 001 rep movsd
        0x0F, 0x84, 0x43, 0x02, 0, 0,  // 002 je 40124Ch: lands on no instruction
        0xCC,                          // 003 int 3
        0xC3,                          // 004 ret
    });
    ASSERT_EQ(r.status, RunStatus::Ok);
    std::string push = lineOf(r.listing, "000 401000 ");
    EXPECT_EQ(push.substr(0, 3), "55 ");
    EXPECT_EQ(push.substr(20, 4), "PUSH");
    EXPECT_EQ(push.substr(40), "ebp");
    EXPECT_EQ(lineOf(r.listing, "001 401001 ").substr(20), "REP MOVSD");
    EXPECT_EQ(lineOf(r.listing, "002 401003 ").substr(20), "JE                  40124Ch");
    EXPECT_NE(r.listing.find("INT                 3\n\n"), std::string::npos) << r.listing;
    EXPECT_EQ(r.listing.rfind("\t\tBeginProc proc_1 \n", 0), 0u);
    EXPECT_NE(r.listing.find("\n\n\t\tEndProc proc_1 \n\n"), std::string::npos);
}

TEST(Listing, ProcedureWithoutInstructionsWritesNoBlock) {
    Proc p{};
    EXPECT_EQ(procListingText(p), "");
}

// Fields that do not fit their columns push the rest of the line right:
// a ten-byte instruction keeps all its bytes, a four-digit label keeps its
// colon, and nothing runs into the mnemonic. A POP of a pushed constant is
// listed once, though the analysis replaces it by a MOV.
TEST(Listing, LongFieldsMoveTheRestRightAndEachInstructionIsListedOnce) {
    std::vector<uint8_t> code;
    for (int k = 0; k < 1001; ++k) code.insert(code.end(), {0xEB, 0x00});  // jmp to the next: a label each
    const uint32_t tenBytes = 0x401000 + static_cast<uint32_t>(code.size());
    code.insert(code.end(), {0xC7, 0x83, 0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11});  // mov [ebx+..], imm
    code.insert(code.end(), {0x6A, 0x05, 0x59});  // push 5; pop ecx
    code.push_back(0xC3);
    CodeRun r = runOnCode(code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;

    std::vector<std::string> faults = listingFaults(r.listing, {});
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();

    char head[16];
    std::snprintf(head, sizeof head, "%06X ", tenBytes);
    size_t at = r.listing.find(head);
    ASSERT_NE(at, std::string::npos);
    std::string line = r.listing.substr(at + 7, r.listing.find('\n', at) - at - 7);
    EXPECT_EQ(line.rfind("C7837856341244332211 L1000: MOV", 0), 0u) << line;
    EXPECT_NE(line.find("dword ptr [ebx + 0x12345678], 11223344h"), std::string::npos) << line;

    // Within the procedure (code reached from elsewhere too is listed again there).
    const std::string proc = r.listing.substr(0, r.listing.find("EndProc"));
    size_t pops = 0;
    for (size_t p = proc.find("POP "); p != std::string::npos; p = proc.find("POP ", p + 1)) ++pops;
    EXPECT_EQ(pops, 1u) << r.listing.substr(r.listing.find(head));
}
