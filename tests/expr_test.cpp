// Expression trees and their C text; the C writer's text bundle.
#include <gtest/gtest.h>

#include <cstring>

#include "backend/text_bundle.h"
#include "frontend/proc.h"
#include "image/pe_image.h"
#include "ir/statement.h"
#include "ir/expr.h"
#include "ir/statement_text.h"
#include "pipeline/run_state.h"
#include "support/pe_builder.h"
#include "support/test_support.h"

namespace {

// Checks the C text made from expression trees and statements, the string literals read out of an
// image, and the line bundle that collects output before it is written. The expression tests each
// start a Printer, whose context joins a new procedure, a local counter and a declaration string.
// A register gets its loc number when it is first rendered, not when its node is built, so the
// expected texts depend on the order of the calls within a test. The literal test instead goes
// through the global run state, and the bundle test through files in a scratch directory.
struct Printer {
    Proc* proc = newProc();
    int32_t counter = 0;
    std::string decls;
    // The context takes the value of proc, so proc must be declared above it. It is also given the
    // addresses of counter and decls, so a copied Printer would still number and declare through
    // the original.
    PrintContext ctx{proc, &counter, &decls};
    std::string text(const Expr* e) { return exprText(e, ctx); }
};

}  // namespace

// The cases sit on the edges of the number format: 999 stays decimal while 1000 turns to hex. A
// mask is hex even when small, so 255 gives 0xFF. The lowest int needs its cast because 0x80000000
// alone is unsigned in C with a 32-bit int.
TEST(Expressions, ConstantsAndAddresses) {
    Printer p;
    struct Case {
        Expr* e;
        const char* text;
    } cases[] = {
        {constExpr(999, 4), "999"},
        {constExpr(1000, 4), "0x3E8"},
        {constExpr(-5, 4), "-5"},
        {constExpr(-1, 4), "-1"},
        {constExpr(static_cast<int32_t>(0x80000000u), 4), "(int)0x80000000"},
        {maskExpr(0xFFFFFF00u), "0xFFFFFF00"},
        {maskExpr(0xFFu), "0xFF"},
        {floatConstExpr(2.0, 8), "2.0"},
        {floatConstExpr(0.25, 8), "0.25"},
        // Small addresses are null pointers and resource numbers, not strings.
        {addressExpr(0), "NULL"},
        {addressExpr(5), "5"},
        {addressExpr(0x10000), "0x10000"},
    };
    for (const Case& c : cases) EXPECT_EQ(p.text(c.e), c.text);
}

TEST(Expressions, OperatorsAndUnaryForms) {
    Printer p;
    Expr* eax = regIdentExpr(R_EAX, p.proc);
    Expr* ecx = regIdentExpr(R_ECX, p.proc);
    // The operand of a bitwise not sits in the right slot with a null left one, which the writer
    // has to accept.
    EXPECT_EQ(p.text(binaryExpr(nullptr, eax, OP_BITNOT)), "( ~ loc1)");
    EXPECT_EQ(p.decls, "    int loc1; /* eax */\n");
    EXPECT_EQ(p.text(eax), "loc1");
    EXPECT_EQ(p.decls, "    int loc1; /* eax */\n");  // declared once
    EXPECT_EQ(p.text(unaryExpr(EXPR_NOT, eax)), "!loc1");
    // This is the first rendering of ecx, so it becomes loc2 here; the CX check at the end relies
    // on that.
    EXPECT_EQ(p.text(unaryExpr(EXPR_NOT, binaryExpr(eax, ecx, OP_BITAND))), "! ((loc1 & loc2))");
    EXPECT_EQ(p.text(unaryExpr(EXPR_ADDRESS_OF, eax)), "&loc1");
    Expr* deref = derefExpr(TYPE_INT, binaryExpr(eax, constExpr(4, 4), OP_PLUS));
    EXPECT_EQ(p.text(deref), "*(int*)((loc1 + 4))");
    // A post-increment of a dereference increments the value, not the pointer.
    EXPECT_EQ(p.text(unaryExpr(EXPR_POST_INC, deref)), "(*(int*)((loc1 + 4)))++");
    EXPECT_EQ(p.text(unaryExpr(EXPR_PRE_DEC, eax)), "--loc1");
    // Parts of a register are parts of the full register's local.
    EXPECT_EQ(p.text(regIdentExpr(R_AL, p.proc)), "((unsigned char)loc1)");
    // AH is bits 8 to 15 of eax, hence the shift before the cast: 0x1234 gives 0x12.
    EXPECT_EQ(p.text(regIdentExpr(R_AH, p.proc)), "((unsigned char)(loc1 >> 8))");
    EXPECT_EQ(p.text(regIdentExpr(R_CX, p.proc)), "((unsigned short)loc2)");
}

TEST(Expressions, InvertingAConditionLeavesTheOriginal) {
    Printer p;
    Expr* a = regIdentExpr(R_EAX, p.proc);
    Expr* b = regIdentExpr(R_ECX, p.proc);
    Expr* c = regIdentExpr(R_EDX, p.proc);
    // Inverting this has to swap the connective along with both comparisons: not (A and B) is (not
    // A) or (not B).
    Expr* cond = binaryExpr(binaryExpr(a, b, OP_LT), binaryExpr(c, constExpr(0, 4), OP_EQ), OP_LOGAND);
    EXPECT_EQ(p.text(invertCondition(cond)), "((loc1 >= loc2) || (loc3 != 0))");
    // Inversion must build new nodes for what it changes. Flipping operators in place would alter
    // this tree, which the caller still holds.
    EXPECT_EQ(p.text(cond), "((loc1 < loc2) && (loc3 == 0))");
    // A bitwise and has no opposite operator, so the whole expression is wrapped in a not; the
    // next check shows that an existing not is removed rather than doubled.
    EXPECT_EQ(p.text(invertCondition(binaryExpr(a, b, OP_BITAND))), "! ((loc1 & loc2))");
    EXPECT_EQ(p.text(invertCondition(unaryExpr(EXPR_NOT, a))), "loc1");

    // Rendering a negated condition twice gives the same text both times.
    const Stmt& jcond = *makeJcond(binaryExpr(a, b, OP_LT));
    EXPECT_EQ(renderNegatedCondition(jcond, p.ctx), "if (loc1 >= loc2) {\n");
    // If rendering flipped the stored condition, this second call would flip it back and print
    // loc1 < loc2.
    EXPECT_EQ(renderNegatedCondition(jcond, p.ctx), "if (loc1 >= loc2) {\n");
    EXPECT_EQ(renderCondition(jcond, p.ctx), "if (loc1 < loc2) {\n");
    // Texts far longer than any fixed buffer come out whole.
    Expr* sum = a;
    // Each of the 400 rounds adds at least six characters: two parentheses, the spaced plus and a
    // digit. That makes 2400 or more, above the 2000 checked below.
    for (int k = 0; k < 400; ++k) sum = binaryExpr(sum, constExpr(k, 4), OP_PLUS);
    std::string line = renderStatement(*makeAssign(b, sum), p.ctx);
    EXPECT_GT(line.size(), 2000u);
    EXPECT_EQ(line.substr(line.size() - 9), " + 399);\n");
}

TEST(Expressions, StatementTexts) {
    Printer p;
    EXPECT_EQ(renderStatement(*makeReturn(nullptr), p.ctx), "return;\n");
    EXPECT_EQ(renderStatement(*makeReturn(constExpr(7, 4)), p.ctx), "return (7);\n");
    Proc* check = newProc();
    std::strcpy(check->name, "__security_check_cookie");
    const Stmt& call = *makeCall(newCallSite(check, 0));
    EXPECT_EQ(renderStatement(call, p.ctx), "");
    // The call site is kept and only the procedure is renamed, so the name must be looked up at
    // rendering time. Under the earlier name the same call gives no text at all.
    std::strcpy(check->name, "puts");
    EXPECT_EQ(renderStatement(call, p.ctx), "puts ();\n");
    // A step through a pointer is parenthesised: *(int*)(p)++ would step the pointer.
    Expr* a = regIdentExpr(R_EAX, p.ctx.proc);
    EXPECT_EQ(renderStatement(*makeStep(derefExpr(TYPE_INT, a), -1), p.ctx), "(*(int*)(loc1))--;\n");
    EXPECT_EQ(renderStatement(*makeStep(a, 1), p.ctx), "loc1++;\n");
    EXPECT_EQ(renderStatement(*makeComment("asm: CLD"), p.ctx), "/* asm: CLD */\n");
}

TEST(Expressions, StringLiteralsAreValidCAndStayInsideTheImage) {
    EXPECT_EQ(escapeChar('\t'), "\\t");
    EXPECT_EQ(escapeChar('A'), "A");
    EXPECT_EQ(escapeChar('"'), "\\\"");
    EXPECT_EQ(escapeChar('\\'), "\\\\");
    // Octal escapes are written with three digits because C reads at most three, so a digit that
    // follows in the text cannot be taken into the escape. 0xE9 is 3*64 + 5*8 + 1, hence 351.
    EXPECT_EQ(escapeChar(1), "\\001");
    EXPECT_EQ(escapeChar(0xE9), "\\351");

    // .data: "say \"hi\"\t\\" + an accented letter, then text running to the
    // end of the section's raw data without a terminator.
    std::vector<uint8_t> data = {'s', 'a', 'y', ' ', '"', 'h', 'i', '"', '\t', '\\', 0xE9, 0};
    // The filler starts after the terminator at offset 11 and, with the three bytes pushed below,
    // ends at exactly 0x200 without another zero.
    data.resize(0x200 - 3, 'x');
    data.push_back('y');
    data.push_back('z');
    data.push_back('w');
    PeLayout layout;
    layout.sections.push_back({".data", 0x2000, data});
    std::vector<uint8_t> bytes = buildPe(layout).bytes;
    PeImage image;
    ASSERT_EQ(loadImageFromBytes(image, bytes.data(), static_cast<uint32_t>(bytes.size())), RunStatus::Ok);
    // The code range is set by hand so that 0x401000 counts as code in the checks below.
    image.codeAddress = 0x401000;
    image.codeSize = 7;
    // readStringLiteral takes only an address and finds the image through gRun. The image is a
    // local, so the old pointer must be put back before the test ends; the checks between use
    // EXPECT, which does not return early.
    PeImage* saved = gRun.image;
    gRun.image = &image;
    EXPECT_EQ(readStringLiteral(0x402000), "\"say \\\"hi\\\"\\t\\\\\\351\"");
    // An address inside a string is accepted and reads from there on: offset 4 is the first quote
    // mark.
    EXPECT_EQ(readStringLiteral(0x402004), "\"\\\"hi\\\"\\t\\\\\\351\"");
    EXPECT_EQ(readStringLiteral(0x402010), "");  // no terminator before the section ends
    EXPECT_EQ(readStringLiteral(0x401000), "");  // code is not text
    EXPECT_EQ(readStringLiteral(0x403000), "");  // outside every section
    // Offset 0x0B is the terminator itself. The result is the same as for a refused address,
    // without even a pair of quotes.
    EXPECT_EQ(readStringLiteral(0x40200B), "");  // empty
    gRun.image = saved;
}

TEST(TextBundle, GrowsInStepsAndWritesHeaderFirst) {
    TextBundle b;
    bundleInit(b);
    bundleFree(b);  // only initialised: nothing to release
    EXPECT_EQ(b.header.capacity, 0);
    // The bundle is used again after bundleFree without another bundleInit, so freeing has to
    // leave it ready for appending. Room is kept ahead of the count: 21 lines, capacity 40.
    for (int k = 0; k < 21; ++k) bundleAppend(b.header, "line %d\n", k);
    EXPECT_EQ(bundleLineCount(b.header), 21);
    EXPECT_EQ(b.header.capacity, 40);
    std::string longText(1000, 'a');
    bundleAppend(b.body, "%s;\n", longText.c_str());
    ScratchDir dir;
    FILE* f = std::fopen((dir / "b.txt").c_str(), "w");
    ASSERT_TRUE(f);
    bundleWrite(f, b);
    // The file must be closed before it is read back, since buffered output may not have reached
    // it yet.
    std::fclose(f);
    std::string text = readText(dir / "b.txt");
    EXPECT_EQ(text.rfind("line 0\nline 1\n", 0), 0u);
    EXPECT_NE(text.find("line 20\n\n" + longText + ";\n"), std::string::npos);

    TextBundle empty;
    bundleInit(empty);
    bundleAppend(empty.header, "head\n");
    f = std::fopen((dir / "e.txt").c_str(), "w");
    bundleWrite(f, empty);
    std::fclose(f);
    // The blank line after the header is written even when the body has no lines.
    EXPECT_EQ(readText(dir / "e.txt"), "head\n\n");
    bundleFree(b);
    EXPECT_EQ(b.header.count, 0);
    EXPECT_EQ(b.body.lines, nullptr);
}
