// Procedures no call from main reaches: code addresses pushed, stored, kept
// in a table or alone in data become late procedures with their reason
// under --reach=all, and none of them under --reach=main. An address inside
// a procedure already parsed, or one that starts nothing like a procedure,
// stays what it is.
#include <gtest/gtest.h>

#include "frontend/late_procs.h"
#include "pipeline/settings.h"
#include "support/run_code.h"

namespace {
using Bytes = std::vector<uint8_t>;
constexpr uint32_t BASE = 0x401000;

Bytes program() {
    Bytes code(0xC0, 0xCC);
    Bytes main = {
        0x68, 0x40, 0x10, 0x40, 0x00,                                // push offset 401040h
        0xE8, 0, 0, 0, 0,                                            // call helper (at A0)
        0x83, 0xC4, 0x04,                                            // add esp, 4
        0xC7, 0x05, 0x00, 0x21, 0x40, 0x00, 0x60, 0x10, 0x40, 0x00,  // mov [402100h], offset 401060h
        0xC3};
    uint32_t rel = 0xA0 - 10;
    for (int k = 0; k < 4; ++k) main[6 + k] = static_cast<uint8_t>(rel >> (8 * k));
    std::copy(main.begin(), main.end(), code.begin());
    const Bytes frame = {0x55, 0x8B, 0xEC, 0x5D, 0xC3};  // push ebp; mov ebp, esp; pop ebp; ret
    std::copy(frame.begin(), frame.end(), code.begin() + 0x40);
    std::copy(frame.begin(), frame.end(), code.begin() + 0x60);
    const Bytes zero = {0x33, 0xC0, 0xC3};                // xor eax, eax; ret
    std::copy(zero.begin(), zero.end(), code.begin() + 0x80);
    const Bytes arg = {0x8B, 0x44, 0x24, 0x04, 0xC3};     // mov eax, [esp+4]; ret
    std::copy(arg.begin(), arg.end(), code.begin() + 0x90);
    code[0xA0] = 0xC3;                                    // the helper main calls
    std::copy(frame.begin(), frame.end(), code.begin() + 0xB0);
    return code;
}

Bytes data() {
    Bytes d(0x40, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) d[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    put(0x00, BASE + 0x80);  // a table of two
    put(0x04, BASE + 0x90);
    put(0x10, BASE + 0xB0);  // alone, with a frame set-up
    put(0x18, BASE + 0x05);  // main's call instruction: inside main
    put(0x20, BASE + 0xB2);  // the middle of a procedure's first instruction
    return d;
}

const Proc* lateAt(const CodeRun& r, uint32_t entry) {
    for (Proc* p : r.lateProcs)
        if (p->entry == entry) return p;
    return nullptr;
}

TEST(CodePointers, BecomeLateProceduresWithTheirReason) {
    CodeRun r = runOnCodeAndData(program(), data());
    ASSERT_EQ(r.status, RunStatus::Ok);
    struct Expect {
        uint32_t offset;
        uint8_t reason;
    };
    const Expect expected[] = {
        {0x40, LATE_PUSHED_POINTER}, {0x60, LATE_STORED_POINTER}, {0x80, LATE_TABLE},
        {0x90, LATE_TABLE},          {0xB0, LATE_DATA_POINTER},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.offset);
        const Proc* p = lateAt(r, BASE + e.offset);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->lateReason, e.reason) << lateReasonName(p->lateReason);
        EXPECT_GT(p->icodes.count, 0);
        EXPECT_NE(r.listing.find(std::string("BeginProc ") + p->name + " "), std::string::npos);
        EXPECT_NE(r.cfile.find(std::string("// Proc: ") + p->name + " "), std::string::npos);
    }
    EXPECT_EQ(lateAt(r, BASE + 0x05), nullptr);
    EXPECT_EQ(lateAt(r, BASE + 0xB2), nullptr);
    EXPECT_EQ(r.lateProcs.size(), 5u);
    // The helper main calls is a procedure once, not a late one too.
    EXPECT_EQ(lateAt(r, BASE + 0xA0), nullptr);
}

TEST(CodePointers, OnlyAStoreIntoAnObjectNamesATableOfMethods) {
    // mov dword ptr [esp+4], offset d1: a pointer to data kept in a frame
    // slot; mov dword ptr [ecx], offset d2: a constructor setting its
    // object's table. Each data word is a code address with no frame set-up
    // that nothing calls: only the second is a method.
    Bytes code = program();
    const Bytes main = {0xC7, 0x44, 0x24, 0x04, 0x30, 0x20, 0x40, 0x00,  // mov dword ptr [esp+4], 402030h
                        0xC7, 0x01, 0x38, 0x20, 0x40, 0x00,              // mov dword ptr [ecx], 402038h
                        0xC3};
    std::fill(code.begin(), code.begin() + 0x40, 0xCC);
    std::copy(main.begin(), main.end(), code.begin());
    Bytes d(0x40, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) d[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    put(0x30, BASE + 0x94);  // the ret of a procedure's tail
    put(0x38, BASE + 0x82);  // another
    CodeRun r = runOnCodeAndData(code, d);
    ASSERT_EQ(r.status, RunStatus::Ok);
    EXPECT_EQ(lateAt(r, BASE + 0x94), nullptr);
    const Proc* method = lateAt(r, BASE + 0x82);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->lateReason, LATE_VTABLE);
}

TEST(CodePointers, ReachMainKeepsToWhatMainCalls) {
    ReachMode saved = gSettings.reach;
    gSettings.reach = ReachMode::Main;
    CodeRun r = runOnCodeAndData(program(), data());
    gSettings.reach = saved;
    ASSERT_EQ(r.status, RunStatus::Ok);
    EXPECT_TRUE(r.lateProcs.empty());
    EXPECT_EQ(r.procs.size(), 2u);  // main and the helper
}
}  // namespace
