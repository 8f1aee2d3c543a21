// The verifier: silent on what the passes leave, and naming each kind of
// broken invariant when a record, statement, expression or edge is spoiled.
#include <gtest/gtest.h>

#include <functional>

#include "controlflow/cfg.h"
#include "driver/verify.h"
#include "frontend/registers.h"
#include "ir/statement.h"
#include "support/run_code.h"

namespace {

// mov eax, [esp+4]; test eax, eax; je +1; inc eax; push eax; call next; add esp, 4; ret; next: ret
const std::vector<uint8_t> kCode = {0x8B, 0x44, 0x24, 0x04, 0x85, 0xC0, 0x74, 0x01, 0x40, 0x50,
                                    0xE8, 0x04, 0x00, 0x00, 0x00, 0x83, 0xC4, 0x04, 0xC3, 0xC3};

// The record most cases spoil: the first one that is still valid and already high-level.
Icode* firstStatement(Proc* p) {
    for (int32_t i = 0; i < p->icodes.count; ++i)
        if (!p->icodes.at(i)->invalid && p->icodes.at(i)->kind == HighLevel) return p->icodes.at(i);
    return nullptr;
}

// One fault per line, so that a sound procedure compares equal to the empty string and a broken
// one can be searched for a phrase.
std::string joined(const std::vector<std::string>& faults) {
    std::string t;
    for (const std::string& f : faults) t += f + "\n";
    return t;
}

TEST(Verifier, SilentAfterEveryPassAndNamesEachBrokenInvariant) {
    CodeRun sound = runOnCodeUpTo("structure", kCode);
    ASSERT_EQ(sound.status, RunStatus::Ok) << sound.err;
    for (Proc* p : sound.procs) EXPECT_EQ(joined(verifyProc(*p)), "") << p->name;

    struct Case {
        // Serves both as the label of the case and as the phrase the verifier's text must contain.
        const char* what;
        std::function<void(Proc*)> spoil;
    };
    const Case cases[] = {
        {"dropped without a reason",
         [](Proc* p) {
             // The two fields are set directly, so the record is marked dropped while its reason
             // stays DROP_NONE.
             Icode* r = firstStatement(p);
             r->invalid = 1;
             r->dropReason = DROP_NONE;
         }},
        {"folded into no record",
         [](Proc* p) { dropRecord(*firstStatement(p), DROP_FOLDED, p->icodes.count + 3); }},
        {"an assignment without its target or value", [](Proc* p) { firstStatement(p)->stmt = makeAssign(nullptr, nullptr); }},
        {"a high-level record without a statement", [](Proc* p) { firstStatement(p)->stmt = nullptr; }},
        {"a local that is not declared",
         [](Proc* p) {
             // The index is changed on a copy and lies past the end of the locals table, so it
             // names no declared local.
             Expr* ghost = copyExpr(regIdentExpr(R_EAX, p));
             ghost->identIndex = p->locals.count + 7;
             setStatement(*firstStatement(p), makeAssign(ghost, constExpr(1, 4)));
         }},
        {"a binary operation without its right operand",
         [](Proc* p) {
             setStatement(*firstStatement(p), makeAssign(regIdentExpr(R_EAX, p), binaryExpr(constExpr(1, 4), nullptr, OP_PLUS)));
         }},
        {"a call whose argument list is malformed",
         [](Proc* p) {
             // The count is raised to 2 without any argument being added.
             CallSite* c = newCallSite(nullptr, 0);
             c->count = 2;
             setStatement(*firstStatement(p), makeCall(c));
         }},
        {"a call with neither a callee nor a called value",
         [](Proc* p) { setStatement(*firstStatement(p), makeCall(newCallSite(nullptr, 0))); }},
        {"does not list among its in-edges",
         [](Proc* p) {
             for (int32_t k = 0; k < p->numBBs; ++k)
                 if (p->dfsList[k]->numOutEdges > 0) {
                     // Clears only the successor's side of the edge. The out-edge stays, so the
                     // two blocks disagree about it.
                     BB* s = p->dfsList[k]->outEdges[0];
                     for (int32_t e = 0; e < s->numInEdges; ++e)
                         if (s->inEdges[e] == p->dfsList[k]) s->inEdges[e] = nullptr;
                     return;
                 }
         }},
        {"a record that does not know its block", [](Proc* p) { p->icodes.at(p->dfsList[0]->start)->inBB = nullptr; }},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh run because spoiling damages the procedure for good. A shared one
        // would carry the faults of earlier cases into later ones.
        CodeRun r = runOnCodeUpTo("structure", kCode);
        ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
        Proc* p = r.procs.at(0);
        // The cases use the first statement and the block list without checking them, so both must
        // exist before spoil is called.
        ASSERT_TRUE(firstStatement(p) && p->dfsList) << c.what;
        c.spoil(p);
        // Looks for the phrase rather than comparing the whole text, since one broken record may
        // lead to further faults.
        EXPECT_NE(joined(verifyProc(*p)).find(c.what), std::string::npos) << c.what << ":\n" << joined(verifyProc(*p));
    }
}

// In the code below the first je ends at offset 5 and skips 7 bytes to A at 12; the second ends at
// 10 and skips 4 to B at 14.
TEST(Verifier, NamesSwitchPlansThatLeaveTheGraph) {
    // cmp eax, 1; je A; cmp eax, 2; je B; inc ecx; ret; A: inc edx; ret; B: dec edx; ret
    const std::vector<uint8_t> chain = {0x83, 0xF8, 0x01, 0x74, 0x07, 0x83, 0xF8, 0x02,
                                        0x74, 0x04, 0x41, 0xC3, 0x42, 0xC3, 0x4A, 0xC3};
    struct Case {
        const char* what;
        // The plan comes by reference, so a change reaches the one stored in the procedure.
        std::function<void(Proc*, SwitchPlan&)> spoil;
    };
    // Arm targets are block numbers. numBBs + 2 lies past the last block, while sw.head is a real
    // block that no test of the chain jumps to.
    const Case cases[] = {
        {"a switch case leading to no block", [](Proc* p, SwitchPlan& sw) { sw.arms[0].target = p->numBBs + 2; }},
        {"a switch case leading where no edge of its tests goes", [](Proc*, SwitchPlan& sw) { sw.arms[0].target = sw.head; }},
        {"a switch on nothing", [](Proc*, SwitchPlan& sw) { sw.selector = nullptr; }},
        {"a local that is not declared", [](Proc* p, SwitchPlan& sw) { sw.selector->identIndex = p->locals.count + 7; }},
        {"a switch that leaves out a record outside its head", [](Proc* p, SwitchPlan& sw) { sw.foldedStep = p->icodes.count - 1; }},
    };
    for (const Case& c : cases) {
        CodeRun r = runOnCodeUpTo("switches", chain);
        ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
        Proc* p = r.procs.at(0);
        // Exactly one switch must have been recognised before switches[0] is used.
        ASSERT_EQ(p->switches.count, 1) << c.what;
        // The plan has to verify cleanly first; otherwise the fault found below might not come
        // from the spoiling.
        EXPECT_EQ(joined(verifyProc(*p)), "") << c.what;
        c.spoil(p, p->switches[0]);
        EXPECT_NE(joined(verifyProc(*p)).find(c.what), std::string::npos) << c.what << ":\n" << joined(verifyProc(*p));
    }
}

}  // namespace
