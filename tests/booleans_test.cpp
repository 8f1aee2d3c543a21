// Truth values as written: flags the compiler made numbers are comparisons
// again, and a BOOL result is tested as one.
#include <gtest/gtest.h>

#include <cstring>

#include "backend/booleans.h"
#include "frontend/proc.h"
#include "frontend/registers.h"
#include "ir/expr.h"
#include "ir/statement.h"
#include "pipeline/arena.h"

namespace {

// Holds one procedure, its two registers and the context for printing them. The order of the
// members matters: ctx, eax and ecx are initialised from proc and counter, which must be declared
// before them.
struct Fixture {
    Proc* proc = newProc();
    int32_t counter = 0;
    PrintContext ctx{proc, &counter, nullptr};
    Expr* eax = regIdentExpr(R_EAX, proc);
    Expr* ecx = regIdentExpr(R_ECX, proc);

    // A call of a library function returning type `ret`.
    Expr* call(const char* name, const char* ret) {
        Proc* f = newProc();
        std::snprintf(f->name, sizeof f->name, "%s", name);
        std::snprintf(f->retTypeName, sizeof f->retTypeName, "%s", ret);
        f->flags |= PROC_LIBRARY;
        // Arena memory is raw bytes here, so the call site is set to its default value before the
        // callee is stored.
        auto* site = static_cast<CallSite*>(arenaAlloc(sizeof(CallSite)));
        *site = CallSite{};
        site->callee = f;
        return callExpr(site);
    }
};

}  // namespace

TEST(Booleans, FlagsMadeNumbersAreTheirComparisons) {
    Fixture f;
    // This node and step are shared by several trees below, so a simplification that changed nodes
    // in place would spoil later cases.
    Expr* less = binaryExpr(f.eax, f.ecx, OP_LT);
    // Has a side effect: 0 & loc2++ may not be folded to 0, or the increment would be lost.
    Expr* step = unaryExpr(EXPR_POST_INC, f.ecx);
    struct Case {
        const char* what;
        Expr* e;
        // Whether the whole expression is used as a test. The same IsWindow () != 0 loses its
        // comparison when true and keeps it when false; operands of && are tests even when this is
        // false.
        bool truth;
        const char* text;
    } cases[] = {
        {"xor eax, eax; setl al",
         binaryExpr(binaryExpr(constExpr(0, 4), maskExpr(0xFFFFFF00u), OP_BITAND), castExpr(TYPE_UCHAR, less), OP_BITOR),
         false, "(loc1 < loc2)"},
        {"a register not known to be clear keeps its high bytes",
         binaryExpr(binaryExpr(f.eax, maskExpr(0xFFFFFF00u), OP_BITAND), castExpr(TYPE_UCHAR, less), OP_BITOR), false,
         "((loc1 & 0xFFFFFF00) | (loc1 < loc2))"},
        {"0 & x keeps x's step", binaryExpr(constExpr(0, 4), step, OP_BITAND), false, "(0 & loc2++)"},
        {"a comparison tested against zero", binaryExpr(less, constExpr(0, 4), OP_NE), false, "(loc1 < loc2)"},
        {"its negation", binaryExpr(less, constExpr(0, 4), OP_EQ), false, "(loc1 >= loc2)"},
        {"a number is no truth value", binaryExpr(castExpr(TYPE_UCHAR, f.eax), constExpr(0, 4), OP_NE), false,
         "(((unsigned char)loc1) != 0)"},
        {"a conversion to double stays", castExpr(TYPE_DOUBLE, less), false, "((double)(loc1 < loc2))"},
        {"BOOL result equal to zero", binaryExpr(f.call("IsWindow", "BOOL"), constExpr(0, 4), OP_EQ), false,
         "!IsWindow ()"},
        {"BOOL result in a test", binaryExpr(f.call("IsWindow", "BOOL"), constExpr(0, 4), OP_NE), true, "IsWindow ()"},
        {"BOOL result as a value keeps its != 0", binaryExpr(f.call("IsWindow", "BOOL"), constExpr(0, 4), OP_NE), false,
         "(((int)IsWindow ()) != 0)"},
        {"an int result is a number", binaryExpr(f.call("GetTickCount", "DWORD"), constExpr(0, 4), OP_EQ), false,
         "(((int)GetTickCount ()) == 0)"},
        {"the operands of && are tests",
         binaryExpr(binaryExpr(f.call("IsWindow", "BOOL"), constExpr(0, 4), OP_NE), less, OP_LOGAND), false,
         "(((int)IsWindow ()) && (loc1 < loc2))"},
    };
    for (const Case& c : cases) {
        // Taken before the call, to tell whether the text changed and whether the input tree was
        // touched.
        std::string before = exprText(c.e, f.ctx);
        int32_t changes = 0;
        Expr* out = simplifyBooleanTree(c.e, f.proc, c.truth, changes);
        EXPECT_EQ(exprText(out, f.ctx), c.text) << c.what;
        // The count must be above zero exactly when the text differs: a rewrite that goes
        // uncounted fails, and so does a count without a rewrite.
        EXPECT_EQ(changes > 0, std::string(c.text) != before) << c.what;
        EXPECT_EQ(exprText(c.e, f.ctx), before) << c.what << ": the tree given is left as it was";
    }
}
