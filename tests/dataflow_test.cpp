// Data flow: conditions, liveness and return values, propagation, call
// arguments. Machine code in, statements out.
#include <gtest/gtest.h>

#include <cstring>

#include "controlflow/cfg.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "ir/statement.h"
#include "frontend/registers.h"
#include "support/pe_builder.h"
#include "support/run_code.h"

namespace {
using Bytes = std::vector<uint8_t>;
constexpr uint32_t BASE = 0x401000;

// rel32 of the CALL at `at` to offset `to`.
void callTo(Bytes& b, size_t at, size_t to) { put32(b, at + 1, static_cast<uint32_t>(to - (at + 5))); }

// Procedures at their offsets in `size` bytes of int3, each CALL (at its
// offset) bound to its target offset, run up to `stage`.
struct Piece {
    size_t at;
    Bytes code;
};
struct Call {
    size_t at, to;
};
CodeRun runPieces(const char* stage, size_t size, const std::vector<Piece>& pieces, const std::vector<Call>& calls) {
    Bytes c(size, 0xCC);
    for (const Piece& p : pieces) std::copy(p.code.begin(), p.code.end(), c.begin() + static_cast<long>(p.at));
    for (const Call& k : calls) callTo(c, k.at, k.to);
    return runOnCodeUpTo(stage, c);
}

Proc* procAt(const CodeRun& r, uint32_t entry) {
    for (Proc* p : r.procs)
        if (p->entry == entry) return p;
    return nullptr;
}

struct Case {
    const char* what;
    Bytes code;
    uint32_t offset;
    const char* expected;
};

void expectStatements(const char* stage, const Case* cases, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const Case& c = cases[k];
        CodeRun r = runOnCodeUpTo(stage, c.code);
        ASSERT_EQ(r.status, RunStatus::Ok) << c.what << ": " << r.err;
        EXPECT_EQ(statementsAt(r.procs.at(0), BASE + c.offset), c.expected) << c.what;
    }
}

}  // namespace

TEST(DataFlow, JumpConditions) {
    // cmp eax, ecx in both arms of an if, then (CHANGE) jge after the join.
    auto bothArms = [](Bytes change) {
        Bytes c = {0x39, 0xC8, 0x7C, 0x09, 0xBA, 0x01, 0, 0, 0,    0x39, 0xC8,
                   0xEB, 0x07, 0xBA, 0x02, 0,    0, 0, 0x39, 0xC8};
        c.insert(c.end(), change.begin(), change.end());
        c.insert(c.end(), {0x7D, 0x01, 0x40, 0xC3});
        return c;
    };
    const Bytes setEcx = {0xB9, 0, 0, 0, 0}, setBoth = {0xB9, 0, 0, 0, 0, 0xB8, 0, 0, 0, 0};
    const Case cases[] = {
        {"unsigned compare", {0x39, 0xC8, 0x72, 0x01, 0x40, 0xC3}, 2,
         "if (((unsigned int)eax) < ((unsigned int)ecx)) {"},
        {"signed compare", {0x83, 0xF8, 0x05, 0x7C, 0x01, 0x40, 0xC3}, 3, "if (eax < 5) {"},
        {"decrement then je", {0x48, 0x74, 0x01, 0x40, 0xC3}, 1, "if (eax == 0) {"},
        {"test then js", {0x85, 0xC0, 0x78, 0x01, 0x40, 0xC3}, 2, "if (eax < 0) {"},
        {"test then jns", {0x85, 0xC0, 0x79, 0x01, 0x40, 0xC3}, 2, "if (eax >= 0) {"},
        {"byte test", {0xA8, 0x01, 0x75, 0x01, 0x40, 0xC3}, 2, "if ((((unsigned char)eax) & 1) != 0) {"},
        {"test then ja", {0x85, 0xC0, 0x77, 0x01, 0x40, 0xC3}, 2, "if (eax != 0) {"},
        // test clears the carry: jae always jumps.
        {"test then jae", {0x85, 0xC0, 0x73, 0x01, 0x40, 0xC3}, 2, "if (1) {"},
        // cmp eax, 5; jl; jg: the second jump reads the same comparison.
        {"a jump alone in its block", {0x83, 0xF8, 0x05, 0x7C, 0x03, 0x7F, 0x01, 0x40, 0xC3}, 5, "if (eax > 5) {"},
        {"jcxz", {0xE3, 0x01, 0x40, 0xC3}, 0, "if (ecx == 0) {"},
        // cmp eax, 5; setl cl; jl: the setcc reads the flags and leaves them to the jump.
        {"setcc before the jump", {0x83, 0xF8, 0x05, 0x0F, 0x9C, 0xC1, 0x7C, 0x01, 0x40, 0xC3}, 6, "if (eax < 5) {"},
        // cmp eax, 5; jne a; mov ecx, 1; a: je: optimised code tests the
        // comparison again after the join.
        {"tested again after a join",
         {0x83, 0xF8, 0x05, 0x75, 0x05, 0xB9, 0x01, 0, 0, 0, 0x74, 0x01, 0x40, 0xC3}, 10, "if (eax == 5) {"},
        // The same with eax changed on the way: the compared value is kept.
        {"tested again after the value changed",
         {0x83, 0xF8, 0x05, 0x75, 0x05, 0xB8, 0x01, 0, 0, 0, 0x74, 0x01, 0x40, 0xC3}, 10, "if (tmp == 5) {"},
        // sub eax, 51; jb: the carry is the value before below 51.
        {"sub then jb", {0x83, 0xE8, 0x33, 0x72, 0x01, 0x40, 0xC3}, 3,
         "if ((((unsigned int)eax) + ((unsigned int)51)) < ((unsigned int)51)) {"},
        // cmp eax, 5; sbb ecx, 0; je: the zero flag is the sbb's result's.
        {"sbb then je", {0x83, 0xF8, 0x05, 0x83, 0xD9, 0x00, 0x74, 0x01, 0x40, 0xC3}, 6, "if (ecx == 0) {"},
        // sub al, 1; jae: the carry of a byte's subtraction, at its width.
        {"byte sub then jae", {0x2C, 0x01, 0x73, 0x01, 0x40, 0xC3}, 2,
         "if (((unsigned char)(((unsigned int)((unsigned char)eax)) + ((unsigned int)1))) >= ((unsigned char)1)) {"},
        // cmp cl, dl; jl: a signed comparison of bytes.
        {"signed bytes", {0x38, 0xD1, 0x7C, 0x01, 0x40, 0xC3}, 2, "if (((char)ecx) < ((char)edx)) {"},
        // cmp eax, 5; a: setl bl; test edx, edx; jne a: from the second time
        // round the SETcc reads the test's flags, so it stays as it is.
        {"setcc in a loop that sets the flags again",
         {0x83, 0xF8, 0x05, 0x0F, 0x9C, 0xC3, 0x85, 0xD2, 0x75, 0xF9, 0xC3}, 3, "[SETL bl]"},
        {"setcc after a compare", {0x83, 0xF9, 0x05, 0x0F, 0x9C, 0xC0, 0xC3}, 3,
         "eax = ((eax & 0xFFFFFF00) | ((unsigned char)(ecx < 5)));"},
        // cmp eax, 5; jge a; mov ecx, edx; a: setl bl: a SETcc after a join.
        {"setcc after a join", {0x83, 0xF8, 0x05, 0x7D, 0x02, 0x89, 0xD1, 0x0F, 0x9C, 0xC3, 0xC3}, 7,
         "ebx = ((ebx & 0xFFFFFF00) | ((unsigned char)(eax < 5)));"},
        // cmp ecx, 27; mov eax, 11; sbb eax, -1: the carry is the unsigned below.
        {"carry into sbb", {0x83, 0xF9, 0x1B, 0xB8, 0x0B, 0, 0, 0, 0x83, 0xD8, 0xFF, 0xC3}, 8,
         "eax = ((eax - -1) - (((unsigned int)ecx) < ((unsigned int)27)));"},
        // add ecx, 1; adc edx, 0; jae: the carry out of the high word's adc,
        // kept before it from the word and the carry it takes in.
        {"carry out of adc", {0x83, 0xC1, 0x01, 0x83, 0xD2, 0x00, 0x73, 0x01, 0x40, 0xC3}, 3,
         "Dmy = ((((unsigned int)edx) > ((unsigned int)( ~ 0))) || ((((unsigned int)edx) == ((unsigned int)( ~ 0))) && "
         "(((unsigned int)ecx) < ((unsigned int)1))));\nedx = ((edx + 0) + (((unsigned int)ecx) < ((unsigned int)1)));"},
        {"jae after adc", {0x83, 0xC1, 0x01, 0x83, 0xD2, 0x00, 0x73, 0x01, 0x40, 0xC3}, 6, "if (Dmy == 0) {"},
        // cmp eax, 5; sbb ecx, 0; ja: no borrow out and a result other than zero.
        {"ja after sbb", {0x83, 0xF8, 0x05, 0x83, 0xD9, 0x00, 0x77, 0x01, 0x40, 0xC3}, 6, "if ((Dmy == 0) && (ecx != 0)) {"},
        // sub esi, eax; sbb edi, edx; jg: a 64-bit difference; the sbb takes
        // the sub's borrow, the jump the sbb's sign against its overflow
        // (kept before it) and its zero.
        {"borrow of a sub into sbb", {0x2B, 0xF0, 0x1B, 0xFA, 0x7F, 0x01, 0x40, 0xC3}, 2,
         "Dmy = ((edi < edx) || ((edi == edx) && (((unsigned int)(((unsigned int)esi) + ((unsigned int)eax))) < "
         "((unsigned int)eax))));\nedi = ((edi - edx) - (((unsigned int)(((unsigned int)esi) + ((unsigned int)eax))) < "
         "((unsigned int)eax)));"},
        {"jg after sub and sbb", {0x2B, 0xF0, 0x1B, 0xFA, 0x7F, 0x01, 0x40, 0xC3}, 4, "if ((Dmy == 0) && (edi != 0)) {"},
        // cmp eax, [ecx]; mov [edx], ebx; jb: the store may change what was
        // compared, so the compared word is kept where the cmp stood.
        {"memory compared, then a store", {0x3B, 0x01, 0x89, 0x1A, 0x72, 0x01, 0x40, 0xC3}, 0, "tmp = *(int*)(ecx);"},
        {"the jump compares with the kept word", {0x3B, 0x01, 0x89, 0x1A, 0x72, 0x01, 0x40, 0xC3}, 4,
         "if (((unsigned int)eax) < ((unsigned int)tmp)) {"},
        // cmp esi, eax; mov eax, 0; sbb eax, edx; sbb ebx, 0; jne: the jump
        // reads the second sbb, which takes the first one's carry.
        {"jne after a chain of sbb",
         {0x39, 0xC6, 0xB8, 0, 0, 0, 0, 0x19, 0xD0, 0x83, 0xDB, 0x00, 0x75, 0x01, 0x40, 0xC3}, 12, "if (ebx != 0) {"},
        // mov ecx, 4; repe cmpsd; jne: two blocks of 16 bytes differ.
        {"repe cmpsd then jne", {0xB9, 0x04, 0, 0, 0, 0xF3, 0xA7, 0x75, 0x01, 0x40, 0xC3}, 5, "tmp = memcmp (esi, edi, (ecx * 4));"},
        {"the jump tests the comparison", {0xB9, 0x04, 0, 0, 0, 0xF3, 0xA7, 0x75, 0x01, 0x40, 0xC3}, 7, "if (tmp != 0) {"},
        {"the same comparison in both arms", bothArms({}), 20, "if (eax >= ecx) {"},
        // The same with a frame slot: cmp eax, [esp] in both arms.
        {"one frame slot compared in both arms",
         {0x83, 0xEC, 0x04, 0x3B, 0x04, 0x24, 0x7C, 0x0A, 0xBA, 0x01, 0, 0, 0, 0x3B, 0x04, 0x24, 0xEB, 0x08, 0xBA,
          0x02, 0, 0, 0, 0x3B, 0x04, 0x24, 0x7D, 0x01, 0x40, 0x83, 0xC4, 0x04, 0xC3},
         26, "if (eax >= s4) {"},
        // ecx changed after the join: both arms keep ecx, the jump compares eax with it.
        {"one operand changed after the join", bothArms(setEcx), 25, "if (eax >= tmp) {"},
        {"the first arm keeps the changed operand", bothArms(setEcx), 9, "tmp = ecx;"},
        {"the second arm keeps the changed operand", bothArms(setEcx), 18, "tmp = ecx;"},
        // Both changed: the arms keep the relation itself.
        {"both operands changed after the join", bothArms(setBoth), 30, "if (tmp != 0) {"},
        {"the first arm keeps the relation", bothArms(setBoth), 9, "tmp = (eax >= ecx);"},
        {"the second arm keeps the relation", bothArms(setBoth), 18, "tmp = (eax >= ecx);"},
    };
    expectStatements("conditions", cases, std::size(cases));
}

TEST(DataFlow, SixtyFourBitComparisons) {
    // cmp lo, blo; sbb hi, bhi leaves the carry, sign and overflow of the
    // 64-bit subtraction (the zero flag is the high word's alone).
    // mov eax, [esp+8]; cmp dword [esp+4], K; sbb eax, H; JCC +1; inc edx; ret:
    // the sbb changes a copy of the high word, the jump reads the slot.
    auto copied = [](uint8_t k, uint8_t h, uint8_t jcc) {
        return Bytes{0x8B, 0x44, 0x24, 0x08, 0x83, 0x7C, 0x24, 0x04, k, 0x83, 0xD8, h, jcc, 0x01, 0x42, 0xC3};
    };
    // cmp eax, ebx; sbb ecx, edx; JCC +1; inc eax; (AFTER) ret: the sbb
    // changes the high word itself.
    auto inPlace = [](uint8_t jcc, Bytes after) {
        Bytes c = {0x39, 0xD8, 0x19, 0xD1, jcc, 0x01, 0x40};
        c.insert(c.end(), after.begin(), after.end());
        c.push_back(0xC3);
        return c;
    };
    const Bytes readEcx = {0x89, 0xC8};  // mov eax, ecx
    const Case cases[] = {
        {"signed, a constant that fits an int", copied(0x01, 0x00, 0x7C), 12,
         "if (((((__int64)arg1) << 32) | ((unsigned int)arg0)) < 1) {"},
        {"signed, a negative constant", copied(0xFF, 0xFF, 0x7D), 12,
         "if (((((__int64)arg1) << 32) | ((unsigned int)arg0)) >= -1) {"},
        {"unsigned, a constant with a high word", copied(0x05, 0x02, 0x72), 12,
         "if (((((unsigned __int64)arg1) << 32) | ((unsigned int)arg0)) < "
         "((((unsigned __int64)2) << 32) | ((unsigned int)5))) {"},
        // mov eax, 7; cmp eax, [esp+4]; mov eax, 0; sbb eax, [esp+8]; jb +1;
        // inc edx; ret: one register holds both words of 7 in turn.
        {"a constant loaded word by word",
         {0xB8, 7, 0, 0, 0, 0x3B, 0x44, 0x24, 0x04, 0xB8, 0, 0, 0, 0, 0x1B, 0x44, 0x24, 0x08, 0x72, 0x01, 0x42, 0xC3},
         18, "if (7 < ((((unsigned __int64)arg1) << 32) | ((unsigned int)arg0))) {"},
        {"the copy stays for a reader of its own", copied(0x01, 0x00, 0x7C), 9,
         "eax = ((eax - 0) - (((unsigned int)arg0) < ((unsigned int)1)));"},
        {"unsigned, registers", inPlace(0x72, {}), 4,
         "if (((((unsigned __int64)ecx) << 32) | ((unsigned int)eax)) < "
         "((((unsigned __int64)edx) << 32) | ((unsigned int)ebx))) {"},
        {"the dead high word's sbb goes", inPlace(0x72, {}), 2, "- SBB ecx, edx (folded into 00401004)"},
        // Read after the jump: hi's register keeps the sbb's value, so the
        // jump cannot read the high word from it; it reads the carry the
        // sbb leaves, kept just before it.
        {"a high word read later", inPlace(0x72, readEcx), 4, "if (Dmy != 0) {"},
        {"keeps the sbb and its carry", inPlace(0x72, readEcx), 2,
         "Dmy = ((((unsigned int)ecx) < ((unsigned int)edx)) || ((((unsigned int)ecx) == ((unsigned int)edx)) && "
         "(((unsigned int)eax) < ((unsigned int)ebx))));\n"
         "ecx = ((ecx - edx) - (((unsigned int)eax) < ((unsigned int)ebx)));"},
        {"signed, the carry kept", inPlace(0x7D, readEcx), 2,
         "Dmy = ((ecx < edx) || ((ecx == edx) && (((unsigned int)eax) < ((unsigned int)ebx))));\n"
         "ecx = ((ecx - edx) - (((unsigned int)eax) < ((unsigned int)ebx)));"},
        // jg reads the zero flag, which is only the high word's: no 64-bit
        // relation, but what the flags say, the sign against the overflow
        // kept before the sbb and the high word's result.
        {"a jump that reads the zero flag", inPlace(0x7F, {}), 4, "if ((Dmy == 0) && (ecx != 0)) {"},
    };
    expectStatements("conditions", cases, std::size(cases));
}

TEST(DataFlow, OverflowOfAComparison) {
    // cmp a, b; jo/jno +1; inc eax; ret: the overflow flag of a - b, with the
    // sign bit of the compare's width, on unsigned values (no overflow in C).
    const Case cases[] = {
        {"jno after a 32-bit compare", {0x39, 0xD8, 0x71, 0x01, 0x40, 0xC3}, 2,
         "if (((int)((((unsigned int)eax) ^ ((unsigned int)ebx)) & (((unsigned int)eax) ^ (((unsigned int)eax) - "
         "((unsigned int)ebx))))) >= 0) {"},
        {"jo after a byte compare", {0x38, 0xD8, 0x70, 0x01, 0x40, 0xC3}, 2,
         "if ((((((unsigned int)((unsigned char)eax)) ^ ((unsigned int)((unsigned char)ebx))) & (((unsigned "
         "int)((unsigned char)eax)) ^ (((unsigned int)((unsigned char)eax)) - ((unsigned int)((unsigned char)ebx))))) "
         "& 0x80) != 0) {"},
    };
    expectStatements("conditions", cases, std::size(cases));
}

TEST(DataFlow, FloatingPointComparisons) {
    // fld dword [402000h]; fcomp dword [402004h]; fnstsw ax; test ah, M; jcc +1; inc eax; ret
    auto code = [](uint8_t mask, uint8_t jcc) {
        Bytes c = {0xD9, 0x05, 0, 0x20, 0x40, 0x00, 0xD8, 0x1D, 0x04, 0x20, 0x40, 0x00,
                   0xDF, 0xE0, 0xF6, 0xC4, mask, jcc, 0x01, 0x40, 0xC3};
        return c;
    };
    const Case cases[] = {
        {"0x41 jne", code(0x41, 0x75), 17, "if (st0 <= gVal_0x402004) {"},
        {"0x41 je", code(0x41, 0x74), 17, "if (st0 > gVal_0x402004) {"},
        {"0x05 jp", code(0x05, 0x7A), 17, "if (st0 >= gVal_0x402004) {"},
        {"0x44 jp", code(0x44, 0x7A), 17, "if (st0 != gVal_0x402004) {"},
        {"0x41 jp", code(0x41, 0x7A), 17, "if (st0 > gVal_0x402004) {"},
        {"0x41 jnp", code(0x41, 0x7B), 17, "if (st0 <= gVal_0x402004) {"},
        {"0x01 jne", code(0x01, 0x75), 17, "if (st0 < gVal_0x402004) {"},
        {"0x40 jne", code(0x40, 0x75), 17, "if (st0 == gVal_0x402004) {"},
        // Only the unordered bit: no relation of ordered values says it.
        {"0x04 jne", code(0x04, 0x75), 17, "if (__builtin_isunordered (st0, gVal_0x402004)) {"},
        // fld a; fld b; fxch; fucompp; fnstsw ax; sahf; jbe: two stack registers
        // compared, st0 (a, in slot 1 after the exchange) with st1 (b, slot 0).
        {"fucompp and sahf",
         {0xD9, 0x05, 0, 0x20, 0x40, 0x00, 0xD9, 0x05, 0x04, 0x20, 0x40, 0x00, 0xD9, 0xC9, 0xDA, 0xE9, 0xDF, 0xE0,
          0x9E, 0x76, 0x01, 0x40, 0xC3},
         19, "if (st1 <= st0) {"},
    };
    expectStatements("conditions", cases, std::size(cases));
}

TEST(DataFlow, FloatStackRegistersAreSlotVariables) {
    // fld dword [402000h]; fld dword [402004h]; OP; fstp dword [402008h]; ret.
    // Slot 0 holds the first value loaded, slot 1 the second; st(i) names
    // the slot i below the top, and the forms of escapes DC and DE write
    // st(i) rather than st0.
    auto code = [](Bytes op) {
        Bytes c = {0xD9, 0x05, 0, 0x20, 0x40, 0x00, 0xD9, 0x05, 0x04, 0x20, 0x40, 0x00};
        c.insert(c.end(), op.begin(), op.end());
        c.insert(c.end(), {0xD9, 0x1D, 0x08, 0x20, 0x40, 0x00, 0xC3});
        return c;
    };
    const Case cases[] = {
        {"second load", code({0xDE, 0xC1}), 6, "st1 = gVal_0x402004;"},
        {"faddp st1, st0", code({0xDE, 0xC1}), 12, "st0 = (st0 + st1);"},
        {"fsubp st1, st0: st1 - st0", code({0xDE, 0xE9}), 12, "st0 = (st0 - st1);"},
        {"fsubrp st1, st0: st0 - st1", code({0xDE, 0xE1}), 12, "st0 = (st1 - st0);"},
        {"fdivp st1, st0", code({0xDE, 0xF9}), 12, "st0 = (st0 / st1);"},
        {"fsub st1, st0 keeps both", code({0xDC, 0xE9}), 12, "st0 = (st0 - st1);"},
        {"fsub st0, st1 writes the top", code({0xD8, 0xE1}), 12, "st1 = (st1 - st0);"},
        {"fstp after a pop stores slot 0", code({0xDE, 0xC1}), 14, "gVal_0x402008 = st0;"},
        {"fstp with two loaded stores the top", code({0xD8, 0xE1}), 14, "gVal_0x402008 = st1;"},
        {"fxch through the free slot", code({0xD9, 0xC9}), 12, "st2 = st1;\nst1 = st0;\nst0 = st2;"},
        {"fchs", code({0xD9, 0xE0}), 12, "st1 = ( - st1);"},
        {"fsqrt", code({0xD9, 0xFA}), 12, "st1 = sqrt (st1);"},
    };
    expectStatements("hl", cases, std::size(cases));
}

TEST(DataFlow, FloatStackDepthFollowsTheGraph) {
    // fld1; test eax, eax; je +2; fld1; faddp st1 ... paths that leave one
    // and two values meet: the depth is not known, and the register forms
    // stay comments as before.
    Bytes uneven = {0xD9, 0xE8, 0x85, 0xC0, 0x74, 0x02, 0xD9, 0xE8, 0xDE, 0xC1, 0xDD, 0xD8, 0xC3};
    // A call of a procedure that leaves a double in st0: the caller's store
    // reads slot 0 after it. main: call f; fstp qword [402000h]; ret. f: fld1; ret.
    Bytes main = {0xE8, 0, 0, 0, 0, 0xDD, 0x1D, 0x00, 0x20, 0x40, 0x00, 0xC3};
    Bytes f = {0xD9, 0xE8, 0xC3};
    CodeRun r = runOnCodeUpTo("hl", uneven);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    EXPECT_EQ(statementsAt(r.procs.at(0), BASE + 8), "/* asm: FADDP ecx (x87 stack operation) */");
    CodeRun c = runPieces("hl", 0x30, {{0, main}, {0x20, f}}, {{0, 0x20}});
    ASSERT_EQ(c.status, RunStatus::Ok) << c.err;
    EXPECT_EQ(statementsAt(c.procs.at(0), BASE + 5), "gVal_0x402000 = st0;");
}

TEST(DataFlow, EightByteSlotsKeptAsTwoWords) {
    // push ebp; mov ebp, esp; sub esp, 8; mov [ebp-8], eax; mov dword [ebp-4], 0;
    // OP qword [ebp-8]; ...; mov esp, ebp; pop ebp; ret: an unsigned int
    // converted to double through a 64-bit slot whose words are written
    // apart, and a 64-bit conversion stored whole and read back by words.
    Bytes fild = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08, 0x89, 0x45, 0xF8, 0xC7, 0x45, 0xFC, 0, 0, 0, 0,
                  0xDF, 0x6D, 0xF8, 0xDD, 0x1D, 0x00, 0x20, 0x40, 0x00, 0x8B, 0xE5, 0x5D, 0xC3};
    CodeRun r = runOnCodeUpTo("hl", fild);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    EXPECT_EQ(statementsAt(r.procs.at(0), BASE + 16),
              "st0 = ((__int64)((((unsigned __int64)((unsigned int)s4)) << 32) | ((unsigned int)s8)));");
}

TEST(DataFlow, DoubleArgumentsPushedAsTwoWords) {
    // main: push ebp; mov ebp, esp; sub esp, 8; fld1; fstp qword [ebp-8];
    //       push [ebp-4]; push [ebp-8]; call f; add esp, 8;
    //       push 40000000h; push 0; call f; add esp, 8; mov esp, ebp; pop ebp; ret
    // f:    fld qword [esp+4]; fstp qword [402000h]; ret   (takes a double)
    // The words of a double variable, and the words of the constant 2.0,
    // are one argument each.
    Bytes main = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08, 0xD9, 0xE8, 0xDD, 0x5D, 0xF8, 0xFF, 0x75, 0xFC, 0xFF, 0x75,
                  0xF8, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x08, 0x68, 0, 0, 0, 0x40, 0x6A, 0x00, 0xE8, 0, 0, 0, 0,
                  0x83, 0xC4, 0x08, 0x8B, 0xE5, 0x5D, 0xC3};
    Bytes f = {0xDD, 0x44, 0x24, 0x04, 0xDD, 0x1D, 0x00, 0x20, 0x40, 0x00, 0xC3};
    CodeRun r = runPieces("dead-code", 0x50, {{0, main}, {0x40, f}}, {{17, 0x40}, {32, 0x40}});
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    EXPECT_EQ(statementsAt(r.procs.at(0), BASE + 17), "proc_2 (s8);");
    EXPECT_EQ(statementsAt(r.procs.at(0), BASE + 32), "proc_2 (2.0);");
}

TEST(DataFlow, RuntimeHelpersTakeTheirOperandsFromTheFloatStack) {
    // fld qword [402000h]; fld qword [402008h]; call [_CIpow]; call [_ftol];
    // mov [402010h], eax; ret: pow of the two loads, converted to an int
    // (the helpers of the runtime DLL; the statically linked ones alike).
    CodeRun r = runOnCodeWithImports({{"MSVCRT.dll", {"_CIpow", "_ftol"}}}, [](const std::vector<uint32_t>& slots) {
        Bytes c = {0xDD, 0x05, 0x00, 0x20, 0x40, 0x00, 0xDD, 0x05, 0x08, 0x20, 0x40, 0x00, 0xFF, 0x15, 0, 0, 0, 0,
                   0xFF, 0x15, 0, 0, 0, 0, 0xA3, 0x10, 0x20, 0x40, 0x00, 0xC3};
        put32(c, 14, slots[0]);
        put32(c, 20, slots[1]);
        return c;
    });
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    // pow's operands are st1 and st0; the conversion pops the result.
    EXPECT_NE(r.cfile.find("loc1 = pow (loc1, loc2);"), std::string::npos) << r.cfile;
    EXPECT_NE(r.cfile.find("= ((int)loc1);"), std::string::npos) << r.cfile;
}

TEST(DataFlow, ThreeInstructionsBecomeOneAssignment) {
    // push ebp; mov ebp, esp; sub esp, 8; mov eax, [ebp+8]; add eax, 1;
    // mov [ebp-4], eax; mov esp, ebp; pop ebp; ret
    Bytes code = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08, 0x8B, 0x45, 0x08, 0x83, 0xC0, 0x01,
                  0x89, 0x45, 0xFC, 0x8B, 0xE5, 0x5D, 0xC3};
    CodeRun r = runOnCodeUpTo("dead-code", code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    EXPECT_EQ(statementsAt(p, BASE + 0xC), "s4 = (arg0 + 1);");
    EXPECT_EQ(statementsAt(p, BASE + 6), "- MOV eax, dword ptr [ebp+4h] (folded into 00401009)");
}

TEST(DataFlow, CallsTakeTheirArgumentsAndGiveTheirResults) {
    // main: push 2; push 1; call f; add esp, 8; mov [402000h], eax;
    //       call g; push eax; push 3; call h; add esp, 8; xor eax, eax; ret
    // f: mov eax, [esp+4]; add eax, [esp+8]; ret   (returns a value: main reads it)
    // g: mov eax, 7; ret                           (its result is pushed for h)
    // h: xor eax, eax; ret                         (main never reads what h leaves)
    Bytes main = {0x6A, 0x02, 0x6A, 0x01, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x08, 0xA3, 0x00, 0x20, 0x40, 0x00,
                  0xE8, 0, 0, 0, 0, 0x50, 0x6A, 0x03, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x08, 0x33, 0xC0, 0xC3};
    Bytes f = {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC3};
    Bytes g = {0xB8, 0x07, 0, 0, 0, 0xC3};
    Bytes h = {0x33, 0xC0, 0xC3};
    CodeRun r = runPieces("dead-code", 0x60, {{0, main}, {0x30, f}, {0x40, g}, {0x50, h}},
                          {{4, 0x30}, {0x11, 0x40}, {0x19, 0x50}});
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* main_ = r.procs.at(0);
    Proc* pf = procAt(r, BASE + 0x30);
    Proc* pg = procAt(r, BASE + 0x40);
    Proc* ph = procAt(r, BASE + 0x50);
    ASSERT_TRUE(pf && pg && ph) << r.out;
    nameLocals(main_);
    std::string fn = pf->name, gn = pg->name, hn = ph->name;
    EXPECT_EQ(statementsAt(main_, BASE + 0xC), "gVal_0x402000 = " + fn + " (1, 2);");
    EXPECT_EQ(statementsAt(main_, BASE + 0x19), hn + " (3, " + gn + " ());");
    EXPECT_EQ(pf->retType, TYPE_INT);
    EXPECT_EQ(pg->retType, TYPE_INT);
    EXPECT_EQ(ph->retType, TYPE_VOID);
    EXPECT_EQ(pf->formals.items.count, 2);
    EXPECT_EQ(statementsAt(pf, BASE + 0x38), "return ((arg0 + arg1));");
    EXPECT_EQ(statementsAt(ph, BASE + 0x52), "return;");
}

TEST(DataFlow, ValuesDoNotMovePastWhatChangesThem) {
    const Case cases[] = {
        // The release swap: mov eax,[a]; mov ecx,[b]; mov [a],ecx; mov [b],eax.
        {"swap keeps the first load", {0xA1, 0x00, 0x20, 0x40, 0x00, 0x8B, 0x0D, 0x04, 0x20, 0x40, 0x00,
                                       0x89, 0x0D, 0x00, 0x20, 0x40, 0x00, 0xA3, 0x04, 0x20, 0x40, 0x00, 0xC3},
         0, "eax = gVal_0x402000;"},
        {"swap stores the second directly", {0xA1, 0x00, 0x20, 0x40, 0x00, 0x8B, 0x0D, 0x04, 0x20, 0x40, 0x00,
                                             0x89, 0x0D, 0x00, 0x20, 0x40, 0x00, 0xA3, 0x04, 0x20, 0x40, 0x00, 0xC3},
         11, "gVal_0x402000 = gVal_0x402004;"},
        // mov eax, [a]; mov [b], eax; mov [c], eax: two readers keep the register.
        {"two readers", {0xA1, 0x00, 0x20, 0x40, 0x00, 0xA3, 0x04, 0x20, 0x40, 0x00, 0xA3, 0x08, 0x20, 0x40, 0x00,
                         0xC3},
         5, "gVal_0x402004 = eax;"},
        // mov eax, [a]; mov [b], eax; inc eax; mov [a], eax: the increment reads eax too.
        {"a register incremented after its store",
         {0xA1, 0x00, 0x20, 0x40, 0x00, 0xA3, 0x04, 0x20, 0x40, 0x00, 0x40, 0xA3, 0x00, 0x20, 0x40, 0x00, 0xC3},
         0, "eax = gVal_0x402000;"},
        // mov esi, [a]; mov eax, [esi+4]; mov [b], eax: a base register is read.
        {"address base", {0x8B, 0x35, 0x00, 0x20, 0x40, 0x00, 0x8B, 0x46, 0x04, 0xA3, 0x04, 0x20, 0x40, 0x00, 0xC3},
         9, "gVal_0x402004 = *(int*)((gVal_0x402000 + 4));"},
    };
    expectStatements("dead-code", cases, std::size(cases));

    // g = 1; f(); b = g: the call may change g.
    Bytes main = {0xC7, 0x05, 0x00, 0x20, 0x40, 0x00, 0x01, 0, 0, 0, 0xE8, 0, 0, 0, 0,
                  0xA1, 0x00, 0x20, 0x40, 0x00, 0xA3, 0x04, 0x20, 0x40, 0x00, 0xC3};
    Bytes f = {0xC7, 0x05, 0x00, 0x20, 0x40, 0x00, 0x02, 0, 0, 0, 0xC3};
    CodeRun r = runPieces("dead-code", 0x30, {{0, main}, {0x20, f}}, {{10, 0x20}});
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    EXPECT_EQ(statementsAt(r.procs.at(0), BASE + 0x14), "gVal_0x402004 = gVal_0x402000;");

    // call f; mov [a], eax; mov [b], eax: a result read twice is not called twice.
    Bytes m2 = {0xE8, 0, 0, 0, 0, 0xA3, 0x00, 0x20, 0x40, 0x00, 0xA3, 0x04, 0x20, 0x40, 0x00, 0x33, 0xC0, 0xC3};
    Bytes five = {0xB8, 0x05, 0, 0, 0, 0xC3};
    CodeRun s = runPieces("dead-code", 0x30, {{0, m2}, {0x20, five}}, {{0, 0x20}});
    ASSERT_EQ(s.status, RunStatus::Ok) << s.err;
    Proc* callee = procAt(s, BASE + 0x20);
    ASSERT_TRUE(callee);
    EXPECT_EQ(statementsAt(s.procs.at(0), BASE), std::string("eax = ") + callee->name + " ();");
    EXPECT_EQ(statementsAt(s.procs.at(0), BASE + 10), "gVal_0x402004 = eax;");

    // call f; push [g]; push eax; call h: f changes g, and C would be free
    // to read g before calling f inside h's argument list.
    Bytes m3 = {0xE8, 0, 0, 0, 0, 0xFF, 0x35, 0x00, 0x20, 0x40, 0x00, 0x50, 0xE8, 0, 0, 0, 0,
                0x83, 0xC4, 0x08, 0x33, 0xC0, 0xC3};
    Bytes setsG = {0xC7, 0x05, 0x00, 0x20, 0x40, 0x00, 0x02, 0, 0, 0, 0xB8, 0x05, 0, 0, 0, 0xC3};
    Bytes adds = {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC3};
    CodeRun u = runPieces("dead-code", 0x40, {{0, m3}, {0x20, setsG}, {0x30, adds}}, {{0, 0x20}, {12, 0x30}});
    ASSERT_EQ(u.status, RunStatus::Ok) << u.err;
    Proc* pf = procAt(u, BASE + 0x20);
    Proc* ph = procAt(u, BASE + 0x30);
    ASSERT_TRUE(pf && ph);
    EXPECT_EQ(statementsAt(u.procs.at(0), BASE), std::string("eax = ") + pf->name + " ();");
    EXPECT_EQ(statementsAt(u.procs.at(0), BASE + 12), std::string(ph->name) + " (eax, gVal_0x402000);");

    // mov esi, [a]; mov [a], 5; push esi; call f; add esp, 4; mov [b], eax:
    // the call moves into the store's block and still reads esi there.
    Bytes m4 = {0x8B, 0x35, 0x00, 0x20, 0x40, 0x00, 0xC7, 0x05, 0x00, 0x20, 0x40, 0x00, 0x05, 0, 0, 0, 0x56,
                0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x04, 0xA3, 0x04, 0x20, 0x40, 0x00, 0x33, 0xC0, 0xC3};
    Bytes first = {0x8B, 0x44, 0x24, 0x04, 0xC3};
    CodeRun w = runPieces("dead-code", 0x40, {{0, m4}, {0x30, first}}, {{17, 0x30}});
    ASSERT_EQ(w.status, RunStatus::Ok) << w.err;
    Proc* pi = procAt(w, BASE + 0x30);
    ASSERT_TRUE(pi);
    EXPECT_EQ(statementsAt(w.procs.at(0), BASE), "esi = gVal_0x402000;");
    EXPECT_EQ(statementsAt(w.procs.at(0), BASE + 25), "gVal_0x402004 = " + std::string(pi->name) + " (esi);");

    // x = 0; push &x; call g; push eax; push x; call f: g writes x, so f's
    // argument list must not hold both g () and x.
    Bytes m5 = {0x83, 0xEC, 0x04, 0xC7, 0x04, 0x24, 0, 0, 0, 0, 0x8D, 0x04, 0x24, 0x50, 0xE8, 0, 0, 0, 0,
                0x83, 0xC4, 0x04, 0x50, 0xFF, 0x74, 0x24, 0x04, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x08, 0x83, 0xC4,
                0x04, 0xC3};
    Bytes writesArg = {0x8B, 0x44, 0x24, 0x04, 0xC7, 0x00, 0x07, 0, 0, 0, 0xB8, 0x01, 0, 0, 0, 0xC3};
    CodeRun y = runPieces("dead-code", 0x60, {{0, m5}, {0x40, writesArg}, {0x50, adds}}, {{14, 0x40}, {27, 0x50}});
    ASSERT_EQ(y.status, RunStatus::Ok) << y.err;
    Proc* pg = procAt(y, BASE + 0x40);
    Proc* pa = procAt(y, BASE + 0x50);
    ASSERT_TRUE(pg && pa);
    EXPECT_EQ(statementsAt(y.procs.at(0), BASE + 14), "eax = " + std::string(pg->name) + " (&s4);");
    EXPECT_EQ(statementsAt(y.procs.at(0), BASE + 27), std::string(pa->name) + " (s4, eax);");
}

TEST(DataFlow, ManyUsesOfOneDefinition) {
    // xor ebx, ebx; push ebx (60 times); call f; add esp, 240; ret
    Bytes c = {0x33, 0xDB};
    for (int k = 0; k < 60; ++k) c.push_back(0x53);
    size_t call = c.size();
    c.insert(c.end(), {0xE8, 0, 0, 0, 0, 0x81, 0xC4, 0xF0, 0, 0, 0, 0xC3});
    size_t f = c.size();
    c.push_back(0xC3);
    callTo(c, call, f);
    CodeRun r = runOnCodeUpTo("dead-code", c);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    const Icode* ic = findRecord(r.procs.at(0), BASE + static_cast<uint32_t>(call), OP_CALL);
    ASSERT_TRUE(ic && stmtIf(*ic, StmtKind::Call));
    EXPECT_EQ(ic->stmt->call->count, 60);
}

TEST(DataFlow, LivenessIsLinearAndPathSound) {
    // 30 sequential ifs on ecx, each adding to eax: 2^30 paths, one pass.
    Bytes c;
    for (int k = 0; k < 30; ++k) c.insert(c.end(), {0x85, 0xC9, 0x74, 0x01, 0x40});  // test ecx,ecx; je +1; inc eax
    c.push_back(0xC3);
    CodeRun r = runOnCodeUpTo("returns", c);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    EXPECT_TRUE(p->liveIn & regMask(R_ECX));
    EXPECT_TRUE(p->liveIn & regMask(R_EAX));

    // A loop with an if/else; one arm uses ecx as scratch (written first).
    Bytes loop = {
        0x85, 0xD2,              // 0: test edx, edx
        0x74, 0x09,              // 2: je A (0Dh)
        0xB9, 0x01, 0, 0, 0,     // 4: mov ecx, 1
        0x03, 0xC1,              // 9: add eax, ecx
        0xEB, 0x03,              // B: jmp B' (10h)
        0x83, 0xC0, 0x02,        // D: A: add eax, 2
        0x4A,                    // 10: dec edx
        0x75, 0xED,              // 11: jne 0
        0xC3,                    // 13: ret
    };
    CodeRun l = runOnCodeUpTo("returns", loop);
    ASSERT_EQ(l.status, RunStatus::Ok) << l.err;
    Proc* q = l.procs.at(0);
    EXPECT_FALSE(q->liveIn & regMask(R_ECX));
    EXPECT_FALSE(q->ecxLiveAtEntry);
    EXPECT_TRUE(q->liveIn & regMask(R_EDX));
    // Reading ecx before writing it makes it live at entry.
    CodeRun e = runOnCodeUpTo("returns", {0x8B, 0xC1, 0xC3});  // mov eax, ecx; ret
    EXPECT_TRUE(e.procs.at(0)->ecxLiveAtEntry);
}

TEST(DataFlow, RecursionAndResultsInOtherRegisters) {
    // main: call f; mov [402000h], eax; call g; fstp dword [402004h]; xor eax, eax; ret
    // f (recursive): dec ecx; je done; call f; done: mov eax, ecx; ret
    // g: fld dword [402008h]; ret  (a float result in st0)
    // k and m call each other.
    Bytes main = {0xE8, 0, 0, 0, 0, 0xA3, 0x00, 0x20, 0x40, 0x00, 0xE8, 0, 0, 0, 0,
                  0xD9, 0x1D, 0x04, 0x20, 0x40, 0x00, 0xE8, 0, 0, 0, 0, 0x33, 0xC0, 0xC3};
    Bytes f = {0x49, 0x74, 0x05, 0xE8, 0, 0, 0, 0, 0x8B, 0xC1, 0xC3};
    Bytes g = {0xD9, 0x05, 0x08, 0x20, 0x40, 0x00, 0xC3};
    Bytes k = {0x49, 0x74, 0x05, 0xE8, 0, 0, 0, 0, 0xC3};  // dec ecx; je +5; call m; ret
    Bytes m = {0xE8, 0, 0, 0, 0, 0xC3};                    // call k; ret
    CodeRun r = runPieces("dead-code", 0x60, {{0, main}, {0x20, f}, {0x30, g}, {0x40, k}, {0x50, m}},
                          {{0, 0x20}, {0x0A, 0x30}, {0x15, 0x40}, {0x23, 0x20}, {0x43, 0x50}, {0x50, 0x40}});
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* pf = procAt(r, BASE + 0x20);
    Proc* pg = procAt(r, BASE + 0x30);
    Proc* pk = procAt(r, BASE + 0x40);
    ASSERT_TRUE(pf && pg && pk);
    EXPECT_EQ(pf->retType, TYPE_INT);
    EXPECT_EQ(pg->retType, TYPE_DOUBLE);
    EXPECT_EQ(pk->retType, TYPE_VOID);
    nameLocals(r.procs.at(0));
    EXPECT_EQ(statementsAt(r.procs.at(0), BASE + 0xF), std::string("gVal_0x402004 = ") + pg->name + " ();");
}

TEST(DataFlow, ArgumentsPushedByEachBranchForOneCall) {
    // test eax, eax; je b; push 1; jmp c; b: push 2; c: call f; add esp, 4; ret
    Bytes main = {0x85, 0xC0, 0x74, 0x04, 0x6A, 0x01, 0xEB, 0x02, 0x6A, 0x02, 0xE8, 0, 0, 0, 0,
                  0x83, 0xC4, 0x04, 0xC3};
    Bytes f = {0x8B, 0x44, 0x24, 0x04, 0xC3};
    CodeRun r = runPieces("dead-code", 0x30, {{0, main}, {0x20, f}}, {{10, 0x20}});
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* m = r.procs.at(0);
    Proc* callee = procAt(r, BASE + 0x20);
    ASSERT_TRUE(callee);
    // Both branches set one temporary, the call reads it.
    std::string first = statementsAt(m, BASE + 4);
    size_t eq = first.find(" = 1;");
    ASSERT_NE(eq, std::string::npos) << first;
    std::string temp = first.substr(0, eq);
    EXPECT_EQ(statementsAt(m, BASE + 8), temp + " = 2;");
    EXPECT_EQ(statementsAt(m, BASE + 10), std::string(callee->name) + " (" + temp + ");");
}

TEST(DataFlow, LibraryCallsAndTheirArguments) {
    // A startup that calls main and exits with its result; main passes
    // LoadIconA(0, 107), calls a function without a prototype, and calls
    // printf with a double stored into reserved stack.
    CodeRun r = runOnCodeWithImports(
        {{"KERNEL32.dll", {"ExitProcess"}},
         {"USER32.dll", {"LoadIconA", "NoSuchFunctionAnywhere"}},
         {"MSVCRT.dll", {"printf"}}},
        [](const std::vector<uint32_t>& slots) {
            Bytes c(0x10, 0xCC);
            Bytes start = {0xE8, 0x0B, 0, 0, 0, 0x50, 0xFF, 0x15, 0, 0, 0, 0};  // call main; push eax; call [ExitProcess]
            std::copy(start.begin(), start.end(), c.begin());
            Bytes main = {
                0x6A, 0x6B, 0x6A, 0x00,              // 10: push 107; push 0
                0xFF, 0x15, 0, 0, 0, 0,              // 14: call [LoadIconA]
                0xA3, 0x00, 0x20, 0x40, 0x00,        // 1A: mov [402000h], eax
                0x6A, 0x01,                          // 1F: push 1
                0xFF, 0x15, 0, 0, 0, 0,              // 21: call [NoSuchFunctionAnywhere]
                0xDD, 0x05, 0x08, 0x20, 0x40, 0x00,  // 27: fld qword [402008h]
                0x83, 0xEC, 0x08,                    // 2D: sub esp, 8
                0xDD, 0x1C, 0x24,                    // 30: fstp qword [esp]
                0x68, 0x10, 0x20, 0x40, 0x00,        // 33: push 402010h
                0xFF, 0x15, 0, 0, 0, 0,              // 38: call [printf]
                0x83, 0xC4, 0x08, 0x59,              // 3E: add esp, 8; pop ecx (add esp, 0Ch would look like a startup)
                0x33, 0xC0, 0xC3,                    // 42: xor eax, eax; ret
            };
            c.insert(c.end(), main.begin(), main.end());
            put32(c, 8, slots[0]);
            put32(c, 0x16, slots[1]);
            put32(c, 0x23, slots[2]);
            put32(c, 0x3A, slots[3]);
            return c;
        });
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = procAt(r, BASE + 0x10);
    ASSERT_TRUE(p) << r.listing;
    nameLocals(p);
    EXPECT_EQ(statementsAt(p, BASE + 0x1A), "gVal_0x402000 = ((int)LoadIconA (0, ((LPCSTR)107)));");
    EXPECT_EQ(statementsAt(p, BASE + 0x21), "NoSuchFunctionAnywhere (1);");
    std::string printfLine = statementsAt(p, BASE + 0x38);
    EXPECT_EQ(printfLine.rfind("printf (", 0), 0u) << printfLine;
    EXPECT_NE(printfLine.find(", gVal_0x402008);"), std::string::npos) << printfLine;
}

TEST(DataFlow, AnImportCalledThroughARegisterIsTheOneLoadedOnThePath) {
    // main: mov ebx, [Sleep]; test eax, eax; je L; mov ebx, [CloseHandle]; push 1; call ebx; ret;
    //       L: push 2; call ebx; ret   (parsed last, and ebx is still Sleep there)
    CodeRun r = runOnCodeWithImports(
        {{"KERNEL32.dll", {"ExitProcess", "Sleep", "CloseHandle"}}}, [](const std::vector<uint32_t>& slots) {
            Bytes c(0x10, 0xCC);
            Bytes start = {0xE8, 0x0B, 0, 0, 0, 0x50, 0xFF, 0x15, 0, 0, 0, 0};  // call main; push eax; call [ExitProcess]
            std::copy(start.begin(), start.end(), c.begin());
            put32(c, 8, slots[0]);
            Bytes main = {
                0x8B, 0x1D, 0, 0, 0, 0,  // 10: mov ebx, [Sleep]
                0x85, 0xC0, 0x74, 0x0C,  // 16: test eax, eax; je 26
                0x8B, 0x1D, 0, 0, 0, 0,  // 1A: mov ebx, [CloseHandle]
                0x6A, 0x01, 0xFF, 0xD3,  // 20: push 1; call ebx
                0xC3, 0xCC,              // 24: ret
                0x6A, 0x02, 0xFF, 0xD3,  // 26: push 2; call ebx
                0xC3,                    // 2A: ret
            };
            c.insert(c.end(), main.begin(), main.end());
            put32(c, 0x12, slots[1]);
            put32(c, 0x1C, slots[2]);
            return c;
        });
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    EXPECT_NE(r.cfile.find("CloseHandle (((HANDLE)1))"), std::string::npos) << r.cfile;
    EXPECT_NE(r.cfile.find("Sleep (2);"), std::string::npos) << r.cfile;
}

TEST(DataFlow, AConstantTextCopiedThroughRegistersIsMemcpyOfTheText) {
    // The optimiser's strcpy (p, "-script.py"): words, a half and a byte of
    // the text loaded and stored, other work in between.
    Bytes text = {'-', 's', 'c', 'r', 'i', 'p', 't', '.', 'p', 'y', 0, 0, 0, 0, 0, 0, 0x00, 0x30, 0x40, 0x00};
    struct CopyCase {
        const char* what;
        Bytes code;
        uint32_t at;           // the last store: the copy
        const char* has;
    };
    const CopyCase cases[] = {
        {"through a register",
         // mov eax, [402010h]; mov edx, [402000h]; mov ecx, [402004h]; mov [eax], edx; mov dx, [402008h];
         // mov [eax+4], ecx; mov cl, [40200Ah]; push esi; mov [eax+8], dx; mov [eax+0Ah], cl; pop esi; ret
         {0xA1, 0x10, 0x20, 0x40, 0x00, 0x8B, 0x15, 0x00, 0x20, 0x40, 0x00, 0x8B, 0x0D, 0x04, 0x20, 0x40, 0x00,
          0x89, 0x10, 0x66, 0x8B, 0x15, 0x08, 0x20, 0x40, 0x00, 0x89, 0x48, 0x04, 0x8A, 0x0D, 0x0A, 0x20, 0x40,
          0x00, 0x56, 0x66, 0x89, 0x50, 0x08, 0x88, 0x48, 0x0A, 0x5E, 0xC3},
         BASE + 0x28,
         "memcpy (eax, 0x402000, 11);"},
        {"into the frame",
         // sub esp, 20h; mov eax, [402000h]; mov ecx, [402004h]; mov [esp+4], eax; mov dx, [402008h];
         // mov [esp+8], ecx; mov al, [40200Ah]; mov [esp+0Ch], dx; mov [esp+0Eh], al; lea eax, [esp+4];
         // mov [402010h], eax; add esp, 20h; ret
         {0x83, 0xEC, 0x20, 0xA1, 0x00, 0x20, 0x40, 0x00, 0x8B, 0x0D, 0x04, 0x20, 0x40, 0x00, 0x89, 0x44, 0x24,
          0x04, 0x66, 0x8B, 0x15, 0x08, 0x20, 0x40, 0x00, 0x89, 0x4C, 0x24, 0x08, 0xA0, 0x0A, 0x20, 0x40, 0x00,
          0x66, 0x89, 0x54, 0x24, 0x0C, 0x88, 0x44, 0x24, 0x0E, 0x8D, 0x44, 0x24, 0x04, 0xA3, 0x10, 0x20, 0x40,
          0x00, 0x83, 0xC4, 0x20, 0xC3},
         BASE + 0x27,
         "memcpy (&s28, 0x402000, 11);"},
    };
    for (const CopyCase& c : cases) {
        CodeRun r = runOnCodeUpTo("hl", c.code, text);
        ASSERT_EQ(r.status, RunStatus::Ok) << c.what << ": " << r.err;
        Proc* p = r.procs.at(0);
        nameLocals(p);
        // (The text's address: the image is gone once the run is over.)
        EXPECT_EQ(statementsAt(p, c.at), c.has) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("\"-script.py\""), std::string::npos) << c.what << "\n" << r.out;
    }
}

TEST(DataFlow, AScanForTheZeroIsTheLengthOfTheText) {
    // mov edi, 402000h; or ecx, -1; xor eax, eax; repne scasb; not ecx; dec ecx; mov [402010h], ecx; ret
    // (scasw: the same for UTF-16, two bytes a character)
    Bytes text = {'a', 'b', 'c', 0};
    for (bool wide : {false, true}) {
        Bytes code = {0xBF, 0x00, 0x20, 0x40, 0x00, 0x83, 0xC9, 0xFF, 0x33, 0xC0, 0xF2, 0xAE, 0xF7, 0xD1, 0x49,
                      0x89, 0x0D, 0x10, 0x20, 0x40, 0x00, 0xC3};
        if (wide) code.insert(code.begin() + 10, 0x66), code[12] = 0xAF;  // 66 F2 AF: repne scasw
        CodeRun r = runOnCodeUpTo("hl", code, text);
        ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
        Proc* p = r.procs.at(0);
        nameLocals(p);
        std::string scan = statementsAt(p, BASE + 10);
        const std::string count = wide ? "(((int)wcslen (edi)) + 1)" : "(((int)strlen (edi)) + 1)";
        EXPECT_EQ(scan, "ecx = (ecx - " + count + ");\nedi = (edi + " + (wide ? "(" + count + " * 2)" : count) + ");")
            << r.out;
        EXPECT_EQ(r.out.find("REPNE"), std::string::npos) << r.out;
    }
    // The zero known from the branch that reaches the scan: mov edi, 402000h; test eax, eax; jne L;
    // or ecx, -1; repne scasb; not ecx; dec ecx; mov [402010h], ecx; L: ret
    Bytes branch = {0xBF, 0x00, 0x20, 0x40, 0x00, 0x85, 0xC0, 0x75, 0x0E, 0x83, 0xC9, 0xFF, 0xF2, 0xAE, 0xF7,
                    0xD1, 0x49, 0x89, 0x0D, 0x10, 0x20, 0x40, 0x00, 0xC3};
    CodeRun r = runOnCodeUpTo("hl", branch, text);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    nameLocals(r.procs.at(0));
    EXPECT_EQ(statementsAt(r.procs.at(0), BASE + 12),
              "ecx = (ecx - (((int)strlen (edi)) + 1));\nedi = (edi + (((int)strlen (edi)) + 1));")
        << r.out;
}

TEST(DataFlow, OneStringStepMovesOrStoresAndSteps) {
    // mov esi, 402000h; mov edi, 402010h; movsd; movsb; mov eax, 7; stosw; std; stosb; cld; ret
    Bytes code = {0xBE, 0x00, 0x20, 0x40, 0x00, 0xBF, 0x10, 0x20, 0x40, 0x00, 0xA5, 0xA4,
                  0xB8, 0x07, 0x00, 0x00, 0x00, 0x66, 0xAB, 0xFD, 0xAA, 0xFC, 0xC3};
    CodeRun r = runOnCodeUpTo("hl", code, Bytes(0x20, 0));
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    nameLocals(p);
    EXPECT_EQ(statementsAt(p, BASE + 0x0A), "*(int*)(edi) = *(int*)(esi);\nesi = (esi + 4);\nedi = (edi + 4);") << r.out;
    EXPECT_EQ(statementsAt(p, BASE + 0x0B), "*(unsigned char*)(edi) = *(unsigned char*)(esi);\nesi = (esi + 1);\nedi = (edi + 1);")
        << r.out;
    EXPECT_EQ(statementsAt(p, BASE + 0x11), "*(unsigned short*)(edi) = ((unsigned short)eax);\nedi = (edi + 2);") << r.out;
    // After std the step goes down: left as it is.
    EXPECT_NE(statementsAt(p, BASE + 0x14).find("STOS"), std::string::npos) << r.out;
}

TEST(DataFlow, TheBreakpointIsTheCompilersBuiltin) {
    // int 3; ret
    CodeRun r = runOnCodeUpTo("hl", {0xCC, 0xC3});
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    EXPECT_EQ(statementsAt(r.procs.at(0), BASE), "__debugbreak ();") << r.out;
}

TEST(DataFlow, ArgumentsAreTheValuesInTheCallsStackSlots) {
    // f: mov eax, [esp+4]; ret   (one parameter, cdecl)
    Bytes f = {0x8B, 0x44, 0x24, 0x04, 0xC3};
    struct SlotCase {
        const char* what;
        Bytes main;
        std::vector<size_t> callsOfF;  // offsets of the CALLs of f
        uint32_t at;                   // the statement to read
        std::vector<const char*> has;  // what its text holds
    };
    const SlotCase cases[] = {
        {"one clean-up after two calls, register pushes",
         // mov esi, [402000h]; push esi; call f; push esi; call f; add esp, 8; xor eax, eax; ret
         {0x8B, 0x35, 0x00, 0x20, 0x40, 0x00, 0x56, 0xE8, 0, 0, 0, 0, 0x56, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x08, 0x33,
          0xC0, 0xC3},
         {7, 13},
         BASE + 13,
         {" (esi);"}},
        {"the next argument stored over the last one's slot",
         // push 1; call f; mov dword [esp], 2; call f; pop ecx; xor eax, eax; ret
         {0x6A, 0x01, 0xE8, 0, 0, 0, 0, 0xC7, 0x04, 0x24, 0x02, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0x59, 0x33, 0xC0, 0xC3},
         {2, 14},
         BASE + 14,
         {" (2);"}},
        {"an argument stored at the bottom of a frame kept aligned, nothing pushed",
         // push ebp; mov ebp, esp; and esp, -8; sub esp, 50h; mov dword [esp], 5; call f;
         // mov [402004h], eax; mov esp, ebp; pop ebp; ret
         {0x55, 0x89, 0xE5, 0x83, 0xE4, 0xF8, 0x83, 0xEC, 0x50, 0xC7, 0x04, 0x24, 0x05, 0, 0, 0, 0xE8, 0, 0, 0, 0,
          0xA3, 0x04, 0x20, 0x40, 0x00, 0x89, 0xEC, 0x5D, 0xC3},
         {16},
         BASE + 21,
         {" (5);"}},
        {"an indirect call whose callee removes what was pushed",
         // mov eax, [402000h]; push 3; push 4; call eax; mov [402004h], eax; xor eax, eax; ret
         {0xA1, 0x00, 0x20, 0x40, 0x00, 0x6A, 0x03, 0x6A, 0x04, 0xFF, 0xD0, 0xA3, 0x04, 0x20, 0x40, 0x00, 0x33, 0xC0,
          0xC3},
         {},
         BASE + 11,
         {"gVal_0x402004 = ((int (__stdcall *)(int, int))gVal_0x402000) (4, 3);"}},
        {"an indirect call whose caller removes what was pushed",
         // mov eax, [402000h]; push 3; call eax; pop ecx; mov [402004h], eax; xor eax, eax; ret
         {0xA1, 0x00, 0x20, 0x40, 0x00, 0x6A, 0x03, 0xFF, 0xD0, 0x59, 0xA3, 0x04, 0x20, 0x40, 0x00, 0x33, 0xC0, 0xC3},
         {},
         BASE + 10,
         {"gVal_0x402004 = ((int (*)(int))gVal_0x402000) (3);"}},
    };
    for (const SlotCase& c : cases) {
        std::vector<Call> calls;
        for (size_t at : c.callsOfF) calls.push_back({at, 0x30});
        CodeRun r = runPieces("dead-code", 0x40, {{0, c.main}, {0x30, f}}, calls);
        ASSERT_EQ(r.status, RunStatus::Ok) << c.what << ": " << r.err;
        Proc* m = r.procs.at(0);
        nameLocals(m);
        std::string text = statementsAt(m, c.at);
        for (const char* part : c.has) EXPECT_NE(text.find(part), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(r.out.find("not passed"), std::string::npos) << c.what << ":\n" << r.out;
        EXPECT_EQ(r.out.find("asm: PUSH"), std::string::npos) << c.what << ": a push left over\n" << r.out;
    }
}

TEST(DataFlow, TheStackAroundCallsOfUnknownConvention) {
    // g: mov eax, [esp+4]; ret 4   (one parameter, removed by g)
    Bytes g = {0x8B, 0x44, 0x24, 0x04, 0xC2, 0x04, 0x00};
    struct StackCase {
        const char* what;
        Bytes main;
        std::vector<size_t> callsOfG;
        std::vector<std::pair<uint32_t, const char*>> statements;  // at, the text it holds
    };
    const StackCase cases[] = {
        {"registers saved first are no argument of an indirect call",
         // push esi; push edi; mov eax, [402000h]; push 3; call eax; mov [402004h], eax;
         // mov eax, [esp+0Ch]; mov [402008h], eax; pop edi; pop esi; ret
         {0x56, 0x57, 0xA1, 0x00, 0x20, 0x40, 0x00, 0x6A, 0x03, 0xFF, 0xD0, 0xA3, 0x04, 0x20, 0x40, 0x00, 0x8B, 0x44,
          0x24, 0x0C, 0xA3, 0x08, 0x20, 0x40, 0x00, 0x5F, 0x5E, 0xC3},
         {},
         {{BASE + 0x0B, "gVal_0x402000) (3);"}, {BASE + 0x14, "gVal_0x402008 = arg0;"}}},
        {"registers saved in the middle of the procedure are no argument either",
         // test eax, eax; je L; push ebx; push esi; mov eax, [402000h]; push 3; call eax; mov [402004h], eax;
         // mov eax, [esp+0Ch]; mov [402008h], eax; pop esi; pop ebx; ret; L: ret
         {0x85, 0xC0, 0x74, 0x1C, 0x53, 0x56, 0xA1, 0x00, 0x20, 0x40, 0x00, 0x6A, 0x03, 0xFF, 0xD0, 0xA3, 0x04,
          0x20, 0x40, 0x00, 0x8B, 0x44, 0x24, 0x0C, 0xA3, 0x08, 0x20, 0x40, 0x00, 0x5E, 0x5B, 0xC3, 0xC3},
         {},
         {{BASE + 0x0F, "gVal_0x402000) (3);"}, {BASE + 0x18, "gVal_0x402008 = arg0;"}}},
        {"a value pushed before a call that takes fewer is the next call's",
         // push 5; push 6; call g; call eax; mov [402004h], eax; xor eax, eax; ret
         {0x6A, 0x05, 0x6A, 0x06, 0xE8, 0, 0, 0, 0, 0xFF, 0xD0, 0xA3, 0x04, 0x20, 0x40, 0x00, 0x33, 0xC0, 0xC3},
         {4},
         {{BASE + 0x0B, " (6)) (5);"}}},
        {"an exception frame built without ebp pushes no argument",
         // push -1; push 403000h; mov eax, fs:[0]; push eax; mov fs:[0], esp; push ecx; push esi;
         // mov esi, [402000h]; push 3; call esi; mov [402004h], eax; mov eax, [esp+18h]; mov [402008h], eax;
         // pop esi; pop ecx; mov ecx, [esp]; mov fs:[0], ecx; add esp, 0Ch; ret
         {0x6A, 0xFF, 0x68, 0x00, 0x30, 0x40, 0x00, 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x50, 0x64, 0x89,
          0x25, 0x00, 0x00, 0x00, 0x00, 0x51, 0x56, 0x8B, 0x35, 0x00, 0x20, 0x40, 0x00, 0x6A, 0x03, 0xFF,
          0xD6, 0xA3, 0x04, 0x20, 0x40, 0x00, 0x8B, 0x44, 0x24, 0x18, 0xA3, 0x08, 0x20, 0x40, 0x00, 0x5E,
          0x59, 0x8B, 0x0C, 0x24, 0x64, 0x89, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x83, 0xC4, 0x0C, 0xC3},
         {},
         {{BASE + 0x21, "gVal_0x402000) (3);"}, {BASE + 0x2A, "gVal_0x402008 = arg0;"}}},
    };
    for (const StackCase& c : cases) {
        std::vector<Call> calls;
        for (size_t at : c.callsOfG) calls.push_back({at, 0x50});
        CodeRun r = runPieces("dead-code", 0x60, {{0, c.main}, {0x50, g}}, calls);
        ASSERT_EQ(r.status, RunStatus::Ok) << c.what << ": " << r.err;
        Proc* m = r.procs.at(0);
        nameLocals(m);
        for (const auto& [at, part] : c.statements) {
            std::string text = statementsAt(m, at);
            EXPECT_NE(text.find(part), std::string::npos) << c.what << ": " << text << "\n" << r.out;
        }
        EXPECT_EQ(r.out.find("asm: PUSH"), std::string::npos) << c.what << ": a push left over\n" << r.out;
    }
}

TEST(DataFlow, OneCleanUpAfterSeveralCalls) {
    // f: mov eax, [esp+4]; ret (one parameter)   z: mov eax, 402000h; ret (none)
    Bytes f = {0x8B, 0x44, 0x24, 0x04, 0xC3};
    Bytes z = {0xB8, 0x00, 0x20, 0x40, 0x00, 0xC3};
    struct CleanUpCase {
        const char* what;
        Bytes main;
        std::vector<Call> calls;
        std::vector<std::pair<uint32_t, std::string>> statements;  // at, the text
    };
    const CleanUpCase cases[] = {
        {"each call takes what was pushed for it, one it never reads too",
         // push 1; call f; push 2; call z; push 3; call f; add esp, 0Ch; ret
         {0x6A, 0x01, 0xE8, 0, 0, 0, 0, 0x6A, 0x02, 0xE8, 0, 0, 0, 0, 0x6A, 0x03, 0xE8, 0, 0, 0, 0, 0x83, 0xC4,
          0x0C, 0xC3},
         {{2, 0x30}, {9, 0x38}, {0x10, 0x30}},
         {{BASE + 2, "F (1);"}, {BASE + 9, "Z (2);"}, {BASE + 0x10, "F (3);"}}},
        {"a clean-up of exactly what was pushed since is the later call's",
         // push 7; push 8; call z; push eax; call f; add esp, 0Ch; ret (fprintf (stderr's accessor (), ...))
         {0x6A, 0x07, 0x6A, 0x08, 0xE8, 0, 0, 0, 0, 0x50, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x0C, 0xC3},
         {{4, 0x38}, {0x0A, 0x30}},
         {{BASE + 0x0A, "F (Z (), 8, 7);"}}},
    };
    for (const CleanUpCase& c : cases) {
        CodeRun r = runPieces("dead-code", 0x40, {{0, c.main}, {0x30, f}, {0x38, z}}, c.calls);
        ASSERT_EQ(r.status, RunStatus::Ok) << c.what << ": " << r.err;
        Proc* m = r.procs.at(0);
        Proc* pf = procAt(r, BASE + 0x30);
        Proc* pz = procAt(r, BASE + 0x38);
        ASSERT_TRUE(pf && pz) << r.out;
        nameLocals(m);
        for (auto [at, text] : c.statements) {
            for (auto [from, to] : {std::pair<std::string, std::string>{"F", pf->name}, {"Z", pz->name}})
                for (size_t k = text.find(from + " ("); k != std::string::npos; k = text.find(from + " (", k + to.size()))
                    text.replace(k, from.size(), to);
            EXPECT_EQ(statementsAt(m, at), text) << c.what << "\n" << r.out;
        }
        EXPECT_EQ(r.out.find("asm: PUSH"), std::string::npos) << c.what << ": a push left over\n" << r.out;
    }
}

TEST(DataFlow, ARegisterPushedForACallAndPoppedAsItsCleanUpIsPassed) {
    // main: mov ecx, 5; call h; call k; mov [402004h], eax; ret
    // h: push ecx; call f; pop ecx; ret       f: mov eax, [esp+4]; ret
    // k: push esi; call f; pop ecx; ret       (first thing, and still no save)
    Bytes main = {0xB9, 0x05, 0x00, 0x00, 0x00, 0xE8, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0xA3, 0x04, 0x20, 0x40, 0x00, 0xC3};
    Bytes h = {0x51, 0xE8, 0, 0, 0, 0, 0x59, 0xC3};
    Bytes k = {0x56, 0xE8, 0, 0, 0, 0, 0x59, 0xC3};
    Bytes f = {0x8B, 0x44, 0x24, 0x04, 0xC3};
    CodeRun r = runPieces("formals", 0x40, {{0, main}, {0x20, h}, {0x28, k}, {0x30, f}},
                          {{5, 0x20}, {10, 0x28}, {0x21, 0x30}, {0x29, 0x30}});
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* ph = procAt(r, BASE + 0x20);
    Proc* pf = procAt(r, BASE + 0x30);
    ASSERT_TRUE(ph && pf) << r.out;
    nameLocals(r.procs.at(0));
    nameLocals(ph);
    EXPECT_EQ(statementsAt(ph, BASE + 0x21), std::string(pf->name) + " (ecx);") << r.out;  // the register parameter
    Proc* pk = procAt(r, BASE + 0x28);
    ASSERT_TRUE(pk) << r.out;
    nameLocals(pk);
    EXPECT_EQ(statementsAt(pk, BASE + 0x29), std::string(pf->name) + " (esi);") << r.out;
    EXPECT_NE(statementsAt(r.procs.at(0), BASE + 5).find(std::string(ph->name) + " (5)"), std::string::npos) << r.out;
}

TEST(DataFlow, AStackProbeKnownByItsShapeAllocatesTheFrame) {
    // main: push ebp; mov ebp, esp; mov eax, 20h; call probe; mov dword [ebp-20h], 7;
    //       push dword [ebp-20h]; call f; pop ecx; mov esp, ebp; pop ebp; ret
    Bytes main = {0x55, 0x8B, 0xEC, 0xB8, 0x20, 0x00, 0x00, 0x00, 0xE8, 0, 0, 0, 0, 0xC7, 0x45, 0xE0, 0x07,
                  0x00, 0x00, 0x00, 0xFF, 0x75, 0xE0, 0xE8, 0, 0, 0, 0, 0x59, 0x8B, 0xE5, 0x5D, 0xC3};
    Bytes f = {0x8B, 0x44, 0x24, 0x04, 0xC3};
    // The runtime's probes as linked in, without a name.
    const std::pair<const char*, Bytes> probes[] = {
        {"neg eax; add eax, esp; add eax, 4; test [eax], eax; xchg eax, esp; mov eax, [eax]; push eax; ret",
         {0xF7, 0xD8, 0x03, 0xC4, 0x83, 0xC0, 0x04, 0x85, 0x00, 0x94, 0x8B, 0x00, 0x50, 0xC3}},
        {"push ecx; cmp eax, 1000h; lea ecx, [esp+8]; jb L; P: sub ecx, 1000h; sub eax, 1000h; test [ecx], eax;"
         " cmp eax, 1000h; jae P; L: sub ecx, eax; mov eax, esp; test [ecx], eax; mov esp, ecx; mov ecx, [eax];"
         " mov eax, [eax+4]; push eax; ret",
         {0x51, 0x3D, 0x00, 0x10, 0x00, 0x00, 0x8D, 0x4C, 0x24, 0x08, 0x72, 0x14, 0x81, 0xE9, 0x00, 0x10,
          0x00, 0x00, 0x2D, 0x00, 0x10, 0x00, 0x00, 0x85, 0x01, 0x3D, 0x00, 0x10, 0x00, 0x00, 0x73, 0xEC,
          0x2B, 0xC8, 0x8B, 0xC4, 0x85, 0x01, 0x8B, 0xE1, 0x8B, 0x08, 0x8B, 0x40, 0x04, 0x50, 0xC3}},
    };
    for (const auto& [what, probe] : probes) {
        CodeRun r = runPieces("dead-code", 0x70, {{0, main}, {0x30, probe}, {0x60, f}}, {{8, 0x30}, {0x17, 0x60}});
        ASSERT_EQ(r.status, RunStatus::Ok) << what << ": " << r.err;
        Proc* pp = procAt(r, BASE + 0x30);
        ASSERT_TRUE(pp) << r.out;
        EXPECT_TRUE(pp->flags & PROC_STACK_PROBE) << what;
        Proc* m = r.procs.at(0);
        nameLocals(m);
        EXPECT_NE(statementsAt(m, BASE + 8).find("prologue"), std::string::npos) << what << "\n" << r.out;
        // The local the probe made room for is the argument.
        EXPECT_EQ(statementsAt(m, BASE + 0xD) + "|" + statementsAt(m, BASE + 0x17), "s32 = 7;|proc_3 (s32);")
            << what << "\n" << r.out;
        EXPECT_EQ(r.out.find("not passed"), std::string::npos) << what << "\n" << r.out;
    }
}

TEST(DataFlow, AConstantPushedOnEachBranchForAPopAfterTheJoin) {
    struct JoinCase {
        const char* what;
        Bytes code;
        uint32_t first, second, pop;  // the two pushes, the POP
        int32_t firstValue, secondValue;
    };
    const JoinCase cases[] = {
        {"a jump between each push and the POP",
         // test eax, eax; je b; push 1; jmp c; b: push 2; c: pop eax; mov [402004h], eax; ret
         {0x85, 0xC0, 0x74, 0x04, 0x6A, 0x01, 0xEB, 0x02, 0x6A, 0x02, 0x58, 0xA3, 0x04, 0x20, 0x40, 0x00, 0xC3},
         BASE + 4, BASE + 8, BASE + 0x0A, 1, 2},
        {"the path parsed first falls into the POP",
         // test eax, eax; je b; push 16h; c: pop eax; mov [402004h], eax; ret; b: push 22h; jmp c
         {0x85, 0xC0, 0x74, 0x0A, 0x6A, 0x16, 0x58, 0xA3, 0x04, 0x20, 0x40, 0x00, 0xC3, 0xCC, 0x6A, 0x22, 0xEB,
          0xF4},
         BASE + 4, BASE + 0x0E, BASE + 6, 22, 34},
    };
    for (const JoinCase& c : cases) {
        CodeRun r = runPieces("dead-code", 0x20, {{0, c.code}}, {});
        ASSERT_EQ(r.status, RunStatus::Ok) << c.what << ": " << r.err;
        Proc* m = r.procs.at(0);
        nameLocals(m);
        std::string first = statementsAt(m, c.first);
        std::string set = " = " + std::to_string(c.firstValue) + ";";
        size_t eq = first.find(set);
        ASSERT_NE(eq, std::string::npos) << c.what << ": " << first << "\n" << r.out;
        std::string temp = first.substr(0, eq);
        EXPECT_EQ(statementsAt(m, c.second), temp + " = " + std::to_string(c.secondValue) + ";") << c.what << "\n" << r.out;
        std::string pop = statementsAt(m, c.pop) + "|" + statementsAt(m, c.pop + 1);
        EXPECT_NE(pop.find(temp), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("asm: PUSH"), std::string::npos) << c.what << "\n" << r.out;
    }
}

TEST(DataFlow, AProcedureCalledWithMoreArgumentsThanItNamesIsVariadic) {
    // v: lea eax, [esp+8]; mov eax, [eax]; ret   (reads the first argument after its own through a list)
    // main: push 402000h; call v; pop ecx; push 2; push 1; push 402000h; call v; add esp, 0Ch; xor eax, eax; ret
    Bytes v = {0x8D, 0x44, 0x24, 0x08, 0x8B, 0x00, 0xC3};
    Bytes main = {0x68, 0x00, 0x20, 0x40, 0x00, 0xE8, 0, 0, 0, 0, 0x59, 0x6A, 0x02, 0x6A, 0x01,
                  0x68, 0x00, 0x20, 0x40, 0x00, 0xE8, 0, 0, 0, 0, 0x83, 0xC4, 0x0C, 0x33, 0xC0, 0xC3};
    CodeRun r = runPieces("formals", 0x40, {{0, main}, {0x30, v}}, {{5, 0x30}, {0x14, 0x30}});
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* pv = procAt(r, BASE + 0x30);
    ASSERT_TRUE(pv) << r.out;
    EXPECT_TRUE(pv->flags & PROC_VARARGS);
    int32_t declared = 0;
    for (const Formal& fm : pv->formals.items) declared += !fm.hidden;
    EXPECT_EQ(declared, 1);  // the format; the rest is the list
    EXPECT_EQ(r.out.find("not passed"), std::string::npos) << r.out;
}

TEST(DataFlow, AHelperThatBuildsTheFrameGivesItsCallerOne) {
    // helper (the exception-handling prologue's shape): push -1; push eax;
    //   mov eax, fs:[0]; push eax; mov eax, [esp+0Ch]; mov fs:[0], esp;
    //   mov [esp+0Ch], ebp; lea ebp, [esp+0Ch]; push eax; ret
    Bytes helper = {0x6A, 0xFF, 0x50, 0x64, 0xA1, 0, 0, 0, 0, 0x50, 0x8B, 0x44, 0x24, 0x0C, 0x64, 0x89, 0x25,
                    0, 0, 0, 0, 0x89, 0x6C, 0x24, 0x0C, 0x8D, 0x6C, 0x24, 0x0C, 0x50, 0xC3};
    // f: mov eax, handler; call helper; push ecx; mov [ebp-18h], esp (kept for
    //    the unwinding); mov eax, [ebp+8]; mov [ebp-10h], eax; mov eax, [ebp-10h];
    //    mov ecx, [ebp-0Ch]; mov fs:[0], ecx; leave; ret
    Bytes f = {0xB8, 0x00, 0x10, 0x40, 0x00, 0xE8, 0, 0, 0, 0, 0x51, 0x89, 0x65, 0xE8, 0x8B, 0x45, 0x08, 0x89, 0x45,
               0xF0, 0x8B, 0x45, 0xF0, 0x8B, 0x4D, 0xF4, 0x64, 0x89, 0x0D, 0, 0, 0, 0, 0xC9, 0xC3};
    // main: push 7; call f; pop ecx; mov [402000h], eax; xor eax, eax; ret
    Bytes main = {0x6A, 0x07, 0xE8, 0, 0, 0, 0, 0x59, 0xA3, 0x00, 0x20, 0x40, 0x00, 0x33, 0xC0, 0xC3};
    CodeRun r = runPieces("dead-code", 0x80, {{0, main}, {0x20, f}, {0x50, helper}}, {{2, 0x20}, {0x25, 0x50}});
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* pf = procAt(r, BASE + 0x20);
    Proc* ph = procAt(r, BASE + 0x50);
    ASSERT_TRUE(pf && ph) << r.out;
    EXPECT_TRUE(ph->flags & PROC_FRAME_HELPER);
    EXPECT_TRUE(pf->usesFramePointer);
    ASSERT_EQ(pf->formals.items.count, 1) << r.out;
    EXPECT_EQ(pf->formals.items[0].stackOffset, 4);
    // The helper's call and the push ecx after it leave the C; main passes 7.
    EXPECT_EQ(statementsAt(pf, BASE + 0x25).find(ph->name), std::string::npos) << r.out;
    EXPECT_EQ(statementsAt(pf, BASE + 0x2A).find("asm:"), std::string::npos) << r.out;
    // The copy of esp the frame keeps for the unwinding is part of the frame, not a variable.
    EXPECT_NE(statementsAt(pf, BASE + 0x2B).find("prologue"), std::string::npos) << r.out;
    nameLocals(r.procs.at(0));
    EXPECT_EQ(statementsAt(r.procs.at(0), BASE + 8), std::string("gVal_0x402000 = ") + pf->name + " (7);") << r.out;
}

TEST(DataFlow, AFramePointerSetBelowTheSavedOneAddressesLocalsAndArguments) {
    // f: push ebp; lea ebp, [esp-100h]; sub esp, 108h; mov eax, [ebp+108h] (the
    //    argument); mov [ebp+0FCh], eax (a local); mov eax, [ebp+0FCh]; inc eax;
    //    lea esp, [ebp+104h]; pop ebp; ret
    Bytes f = {0x55, 0x8D, 0xAC, 0x24, 0x00, 0xFF, 0xFF, 0xFF, 0x81, 0xEC, 0x08, 0x01, 0x00, 0x00, 0x8B, 0x85,
               0x08, 0x01, 0x00, 0x00, 0x89, 0x85, 0xFC, 0x00, 0x00, 0x00, 0x8B, 0x85, 0xFC, 0x00, 0x00, 0x00,
               0x40, 0x8D, 0xA5, 0x04, 0x01, 0x00, 0x00, 0x5D, 0xC3};
    // main: push 7; call f; pop ecx; mov [402000h], eax; xor eax, eax; ret
    Bytes main = {0x6A, 0x07, 0xE8, 0, 0, 0, 0, 0x59, 0xA3, 0x00, 0x20, 0x40, 0x00, 0x33, 0xC0, 0xC3};
    CodeRun r = runPieces("dead-code", 0x80, {{0, main}, {0x20, f}}, {{2, 0x20}});
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* pf = procAt(r, BASE + 0x20);
    ASSERT_TRUE(pf) << r.out;
    EXPECT_TRUE(pf->usesFramePointer);
    ASSERT_EQ(pf->formals.items.count, 1) << r.out;
    EXPECT_EQ(pf->formals.items[0].stackOffset, 4);
    // The local is the frame's slot below the saved ebp, as a plain frame's [ebp-4].
    nameLocals(pf);
    EXPECT_EQ(statementsAt(pf, BASE + 0x34), "s4 = arg0;") << r.out;
    nameLocals(r.procs.at(0));
    EXPECT_EQ(statementsAt(r.procs.at(0), BASE + 8), std::string("gVal_0x402000 = ") + pf->name + " (7);") << r.out;
}

TEST(DataFlow, TheCookieOfAFrameWithoutEbpLeavesTheCode) {
    // f: sub esp, 8; mov eax, [402000h]; xor eax, esp; mov [esp+4], eax;
    //    push esi; mov esi, [esp+10h]; mov eax, esi; mov ecx, [esp+8];
    //    pop esi; xor ecx, esp; call check; add esp, 8; ret
    // (the saved register's pop between the cookie's load and its xor)
    Bytes f = {0x83, 0xEC, 0x08, 0xA1, 0x00, 0x20, 0x40, 0x00, 0x33, 0xC4, 0x89, 0x44, 0x24, 0x04, 0x56,
               0x8B, 0x74, 0x24, 0x10, 0x8B, 0xC6, 0x8B, 0x4C, 0x24, 0x08, 0x5E, 0x33, 0xCC, 0xE8, 0, 0, 0, 0,
               0x83, 0xC4, 0x08, 0xC3};
    // check: cmp ecx, [402000h]; jne +1; ret; int3
    Bytes check = {0x3B, 0x0D, 0x00, 0x20, 0x40, 0x00, 0x75, 0x01, 0xC3, 0xCC};
    // main: push 7; call f; pop ecx; mov [402004h], eax; xor eax, eax; ret
    Bytes main = {0x6A, 0x07, 0xE8, 0, 0, 0, 0, 0x59, 0xA3, 0x04, 0x20, 0x40, 0x00, 0x33, 0xC0, 0xC3};
    CodeRun r = runPieces("dead-code", 0x80, {{0, main}, {0x20, f}, {0x60, check}}, {{2, 0x20}, {0x3C, 0x60}});
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* pf = procAt(r, BASE + 0x20);
    ASSERT_TRUE(pf) << r.out;
    for (uint32_t at : {0x23u, 0x28u, 0x2Au, 0x35u, 0x3Au, 0x3Cu})
        EXPECT_NE(statementsAt(pf, BASE + at).find("runtime check"), std::string::npos) << std::hex << at << "\n" << r.out;
}

TEST(DataFlow, ValuesPassedInRegistersAreParametersObjectsOnlyWithAnAddress) {
    // main sets registers (callSetup), calls f at 0x20 and stores the result:
    //   ...; call f; mov [402000h], eax; xor eax, eax; ret
    struct RegisterCase {
        const char* what;
        Bytes callSetup;
        Bytes callee;
        uint8_t registerParams;
        bool object;
        const char* stored;  // the store after the call, or null to skip
    };
    const RegisterCase cases[] = {
        {"ecx and edx (fastcall): mov ecx, 5; mov edx, 7 / lea eax, [ecx+edx]; ret",
         {0xB9, 0x05, 0, 0, 0, 0xBA, 0x07, 0, 0, 0}, {0x8D, 0x04, 0x11, 0xC3}, 3, false, " (5, 7);"},
        {"a number in ecx used as a number: mov ecx, 20 / lea eax, [ecx+1]; ret",
         {0xB9, 0x14, 0, 0, 0}, {0x8D, 0x41, 0x01, 0xC3}, 1, false, " (20);"},
        {"an address read through (a method): mov ecx, 402010h / mov eax, [ecx+4]; ret",
         {0xB9, 0x10, 0x20, 0x40, 0x00}, {0x8B, 0x41, 0x04, 0xC3}, 0, true, nullptr},
        {"ecx pushed to keep it (no use of its value): mov ecx, 3 / push ecx; xor eax, eax; pop ecx; ret",
         {0xB9, 0x03, 0, 0, 0}, {0x51, 0x33, 0xC0, 0x59, 0xC3}, 0, false, nullptr},
        {"a byte written into ecx: mov ecx, 3 / mov cl, 1; movzx eax, cl; ret",
         {0xB9, 0x03, 0, 0, 0}, {0xB1, 0x01, 0x0F, 0xB6, 0xC1, 0xC3}, 0, false, nullptr},
    };
    for (const RegisterCase& c : cases) {
        Bytes main = c.callSetup;
        size_t call = main.size();
        main.insert(main.end(), {0xE8, 0, 0, 0, 0, 0xA3, 0x00, 0x20, 0x40, 0x00, 0x33, 0xC0, 0xC3});
        CodeRun r = runPieces("dead-code", 0x40, {{0, main}, {0x20, c.callee}}, {{call, 0x20}});
        ASSERT_EQ(r.status, RunStatus::Ok) << c.what << ": " << r.err;
        Proc* f = procAt(r, BASE + 0x20);
        ASSERT_TRUE(f) << c.what;
        EXPECT_EQ(f->registerParams, c.registerParams) << c.what << "\n" << r.out;
        // The call, as a statement or moved into the store of its result.
        const CallSite* site = nullptr;
        Proc* m = r.procs.at(0);
        for (int32_t i = 0; i < m->icodes.count && !site; ++i) {
            const Stmt* s = m->icodes.at(i)->stmt;
            if (!s || m->icodes.at(i)->invalid) continue;
            if (s->kind == StmtKind::Call && s->call && s->call->callee == f) site = s->call;
            if (s->kind == StmtKind::Assign && s->value && s->value->kind == EXPR_IDENT &&
                s->value->identClass == IDENT_CALL && s->value->call && s->value->call->callee == f)
                site = s->value->call;
        }
        ASSERT_TRUE(site) << c.what << "\n" << r.out;
        EXPECT_EQ(site->object != nullptr, c.object) << c.what;
        for (int32_t k = 0; k < 2; ++k) EXPECT_EQ(site->regArgs[k] != nullptr, ((c.registerParams >> k) & 1) != 0) << c.what;
        if (c.stored) {
            nameLocals(r.procs.at(0));
            EXPECT_EQ(statementsAt(r.procs.at(0), BASE + static_cast<uint32_t>(call) + 5),
                      std::string("gVal_0x402000 = ") + f->name + c.stored)
                << c.what << "\n" << r.out;
        }
    }
}

TEST(DataFlow, TheRemainderOfADivisionByAParameterReadsTheParameter) {
    // push ebp; mov ebp, esp; mov eax, [ebp+8]; xor edx, edx;
    // div dword ptr [ebp+0Ch]; mov eax, edx; pop ebp; ret
    Bytes code = {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x33, 0xD2, 0xF7, 0x75, 0x0C, 0x8B, 0xC2, 0x5D, 0xC3};
    CodeRun r = runOnCodeUpTo("hl", code);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    Proc* p = r.procs.at(0);
    EXPECT_EQ(statementsAt(p, BASE + 0x8), "Dmy = eax;|eax = (((unsigned int)Dmy) / ((unsigned int)arg1));");
    // The remainder is a record of its own after the division.
    const Icode* remainder = nullptr;
    for (int32_t i = 0; i < p->icodes.count; ++i)
        if (p->icodes.at(i)->opcode == OP_MOD) remainder = p->icodes.at(i);
    ASSERT_NE(remainder, nullptr);
    EXPECT_EQ(statementsAt(p, remainder->address), "edx = (((unsigned int)Dmy) % ((unsigned int)arg1));");
}
