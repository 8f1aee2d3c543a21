// The instruction container and the per-record helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/proc.h"
#include "frontend/registers.h"
#include "ir/statement.h"
#include "ir/icode.h"
#include "pipeline/arena.h"

namespace {

// Fields not set here are zero, and the tests below build on that: a null inBB, empty register
// masks, no callee and an argBytes of 0.
Icode recordAt(uint32_t address, int32_t opcode = 64) {
    Icode ic;
    std::memset(static_cast<void*>(&ic), 0, sizeof ic);
    ic.kind = LowLevel;
    ic.address = address;
    ic.opcode = opcode;
    return ic;
}

TEST(CIcodeRec, GrowingKeepsEveryRecordAndIndicesStayValid) {
    CIcodeRec rec{};
    // Address and opcode vary with i, so a record lost or moved by growth shows up in the byte
    // comparison. 1024 records fill the capacity exactly, which makes the next add the one that
    // must grow.
    for (int32_t i = 0; i < 1024; ++i) rec.addIcode(recordAt(0x401000 + i, i % 200));
    EXPECT_EQ(rec.capacity, 1024);
    // The bytes are copied out first because growing may move the array, leaving a pointer into
    // the old one stale.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(rec.items),
                                reinterpret_cast<uint8_t*>(rec.items + 1024));
    Icode* added = rec.addIcode(recordAt(0x402000));
    EXPECT_EQ(rec.capacity, 2048);
    EXPECT_EQ(rec.count, 1025);
    EXPECT_EQ(added->index, 1024);
    EXPECT_EQ(added, rec.at(1024));
    EXPECT_EQ(std::memcmp(before.data(), rec.items, before.size()), 0);

    EXPECT_TRUE(rec.contains(rec.at(1024)));
    // Slot 1025 lies within the capacity of 2048 but past the last record, so contains() has to go
    // by count, not capacity.
    EXPECT_FALSE(rec.contains(rec.at(1025)));
    EXPECT_FALSE(rec.contains(rec.items - 1));

    // A parsed procedure's array fits its records and still grows after.
    rec.shrinkToFit();
    EXPECT_EQ(rec.capacity, 1025);
    EXPECT_EQ(std::memcmp(before.data(), rec.items, before.size()), 0);
    EXPECT_EQ(rec.at(1024)->address, 0x402000u);
    EXPECT_EQ(rec.addIcode(recordAt(0x403000))->index, 1025);
    // Growth doubles whatever the capacity is, not a power of two: 1025 becomes 2050.
    EXPECT_EQ(rec.capacity, 2050);
    EXPECT_EQ(rec.at(1024)->address, 0x402000u);
    rec.release();
}

TEST(CIcodeRec, FindByAddressTakesTheFirstRecord) {
    CIcodeRec rec{};
    rec.addIcode(recordAt(0x10));
    rec.addIcode(recordAt(0x20));
    rec.addIcode(recordAt(0x20));
    // The value -7 is no valid index, so it reveals whether a failed search writes to its output;
    // it must not.
    int32_t index = -7;
    EXPECT_TRUE(rec.findByAddress(0x20, &index));
    EXPECT_EQ(index, 1);
    index = -7;
    EXPECT_FALSE(rec.findByAddress(0x30, &index));
    EXPECT_EQ(index, -7);

    rec.setFlags(2, JumpTarget | CaseTarget);
    rec.clearFlags(2, CaseTarget);
    EXPECT_EQ(rec.flagsOf(2), JumpTarget);
    rec.setImmediate(1, 5);
    EXPECT_EQ(rec.at(1)->immediate, 5);
    // Both ends of the range are included: 0 to 1 reaches record 1 and leaves record 2 null. The
    // pointer is a made-up value that is only compared here.
    rec.assignBlock(0, 1, reinterpret_cast<BB*>(0x1234));
    EXPECT_EQ(rec.at(1)->inBB, reinterpret_cast<BB*>(0x1234));
    EXPECT_EQ(rec.at(2)->inBB, nullptr);
}

TEST(IcodeHelpers, AddRegToDUCountsNewDefinitionsOnly) {
    Icode ic = recordAt(0);
    addRegToDU(ic, R_EAX, AccessDef);
    addRegToDU(ic, R_EAX, AccessDef);
    addRegToDU(ic, R_AL, AccessDef);  // inside eax's mask
    EXPECT_EQ(ic.numRegsDefined, 1);
    EXPECT_EQ(ic.defRegs, regMask(R_EAX));
    EXPECT_EQ(ic.useRegs, 0u);

    addRegToDU(ic, R_ECX, AccessUseDef);
    EXPECT_EQ(ic.numRegsDefined, 2);
    EXPECT_EQ(ic.useRegs, regMask(R_ECX));
    addRegToDU(ic, R_ESI, AccessUse);
    // An unknown access kind is ignored: neither the use mask nor the count of definitions
    // changes.
    addRegToDU(ic, R_EDI, 3);  // not an access kind
    EXPECT_EQ(ic.useRegs, regMask(R_ECX) | regMask(R_ESI));
    EXPECT_EQ(ic.numRegsDefined, 2);
}

TEST(IcodeHelpers, CopyDUMovesOnlyTheLowWord) {
    Icode from = recordAt(0), to = recordAt(0);
    from.defRegs = regMask(R_EAX) | regMask(R_ST0);
    from.useRegs = regMask(R_EDX);
    to.defRegs = regMask(R_ST1) | regMask(R_EBX);
    // The low word comes from the source and the high bits stay: eax replaces ebx, while st1
    // remains and the source's st0 is not taken.
    copyDU(to, from, AccessDef, AccessDef);
    EXPECT_EQ(to.defRegs, regMask(R_EAX) | regMask(R_ST1));
    copyDU(to, from, AccessUse, AccessUse);
    EXPECT_EQ(to.useRegs, regMask(R_EDX));
    // With this pair of kinds the whole mask is copied, so st0 now arrives and st1 is gone.
    copyDU(to, from, AccessUseDef, AccessDef);
    EXPECT_EQ(to.defRegs, from.defRegs);
}

TEST(IcodeHelpers, SwitchingToHighLevel) {
    Proc callee{};
    callee.calleeArgBytes = 12;
    Icode call = recordAt(0, 9);
    call.callee = &callee;
    setCallStatement(call);
    EXPECT_EQ(call.kind, HighLevel);
    // An assertion that stops the test, since the next lines dereference the call site.
    ASSERT_TRUE(stmtIf(call, StmtKind::Call));
    const CallSite* site = call.stmt->call;
    EXPECT_EQ(site->callee, &callee);
    EXPECT_EQ(site->argBytes, 12);  // what the callee takes, when the site says nothing
    EXPECT_EQ(site->count, 0);
    EXPECT_EQ(stmtMisfit(*call.stmt), nullptr);

    Icode sized = recordAt(0, 9);
    sized.callee = &callee;
    // A size recorded at the site wins over the callee's: 8 is kept, not 12.
    sized.argBytes = 8;
    setCallStatement(sized);
    EXPECT_EQ(sized.stmt->call->argBytes, 8);

    // A statement rewritten keeps what runs before it.
    Expr* lhs = constExpr(1, 4);
    Expr* rhs = constExpr(2, 4);
    // The prelude hangs on the old statement, so setStatement must carry it over when it replaces
    // the call.
    call.stmt->prelude = makeAssign(lhs, rhs);
    setStatement(call, makeAssign(lhs, rhs));
    ASSERT_TRUE(stmtIf(call, StmtKind::Assign));
    EXPECT_EQ(call.stmt->target, lhs);
    EXPECT_EQ(call.stmt->value, rhs);
    EXPECT_NE(call.stmt->prelude, nullptr);

    setStatement(call, makeReturn(nullptr));
    EXPECT_EQ(call.stmt->kind, StmtKind::Return);
    EXPECT_EQ(call.stmt->value, nullptr);
    invalidate(call);
    EXPECT_EQ(call.invalid, 1);
}

}  // namespace
