// Operation numbers of decoded instructions and the mnemonics the listing
// prints for them. The numbers are stored in every instruction record and
// compared throughout the analysis, so they never change.
#pragma once
#include <cstdint>

enum Opcode : int32_t {
    OP_CBW = 0,  // also "no operation" in a decoder table slot; 0x98 decodes as OP_CDQ
    OP_AAA, OP_AAD, OP_AAM, OP_AAS, OP_ADC, OP_ADD, OP_AND, OP_BOUND,
    OP_CALL,   // 9, near
    OP_CALLF,  // 10, far
    OP_CLC, OP_CLD, OP_CLI, OP_CMC, OP_CMP, OP_CMPS, OP_REPNE_CMPS, OP_REPE_CMPS,
    OP_DAA, OP_DAS, OP_DEC, OP_DIV, OP_ENTER, OP_ESC, OP_HLT, OP_IDIV, OP_IMUL,
    OP_IN, OP_INC, OP_INS, OP_REP_INS, OP_INT, OP_IRET,
    OP_JB, OP_JBE, OP_JAE, OP_JA, OP_JE, OP_JNE, OP_JL, OP_JGE, OP_JLE, OP_JG,
    OP_JS, OP_JNS, OP_JO, OP_JNO, OP_JP, OP_JNP, OP_JECXZ,
    OP_JMP,   // 51, near
    OP_JMPF,  // 52, far
    OP_LAHF, OP_LDS, OP_LEA, OP_LEAVE, OP_LES, OP_LOCK, OP_LODS, OP_REP_LODS,
    OP_LOOP, OP_LOOPE, OP_LOOPNE, OP_MOV, OP_MOVS, OP_REP_MOVS, OP_MUL, OP_NEG,
    OP_NOT, OP_OR, OP_OUT, OP_OUTS, OP_REP_OUTS, OP_POP, OP_POPA, OP_POPF,
    OP_PUSH, OP_PUSHA, OP_PUSHF, OP_RCL, OP_RCR, OP_ROL, OP_ROR, OP_RET, OP_RETF,
    OP_SAHF, OP_SAR, OP_SHL, OP_SHR, OP_SBB, OP_SCAS, OP_REPNE_SCAS, OP_REPE_SCAS,
    OP_CDQ, OP_STC, OP_STD, OP_STI, OP_STOS, OP_REP_STOS, OP_SUB, OP_TEST,
    OP_WAIT, OP_XCHG, OP_XLAT, OP_XOR, OP_INTO, OP_NOP, OP_REPNE, OP_REPE,
    OP_MOD,  // 110: remainder half of a DIV/IDIV split by the parser
    OP_MOVZX,
    OP_SETO, OP_SETNO, OP_SETB, OP_SETNB, OP_SETE, OP_SETNE, OP_SETBE, OP_SETNBE,
    OP_SETS, OP_SETNS, OP_SETP, OP_SETNP, OP_SETL, OP_SETNL, OP_SETLE, OP_SETNLE,
    OP_MOVSX,
    OP_FLD_63,     // 129: what byte 0x63 decodes to
    OP_FXCH4_OLD,  // 130: never produced

    // x87 operations.
    OP_FLD = 131, OP_FXCH4, OP_FST, OP_FSTP, OP_FRSTOR, OP_FUCOMP, OP_FNSAVE, OP_FNSTSW,
    OP_FADD, OP_FMUL, OP_FCOM, OP_FCOMP, OP_FSUB, OP_FSUBR, OP_FDIV, OP_FDIVR, OP_FXCH,
    OP_FLDENV, OP_FSTSW, OP_FLDCW, OP_FSTENV,
    OP_FIADD, OP_FIMUL, OP_FICOM, OP_FICOMP, OP_FISUB, OP_FISUBR, OP_FIDIV, OP_FIDIVR,
    OP_FILD, OP_FISTTP, OP_FIST, OP_FISTP, OP_FNCLEX, OP_FCOMI, OP_FSAVE, OP_FBLD, OP_FBSTP,
    OP_FCHS, OP_FABS, OP_FTST, OP_FXAM, OP_FLD1, OP_FLDL2T, OP_FLDL2E, OP_FLDPI, OP_FLDLG2,
    OP_FLDLN2, OP_FLDZ, OP_F2XM1, OP_FYL2X, OP_FPTAN, OP_FPATAN, OP_FXTRACT, OP_FPREM1,
    OP_FDECSTP, OP_FINCSTP, OP_FPREM, OP_FYL2XP1, OP_FSQRT, OP_FSINCOS, OP_FRNDINT,
    OP_FSCALE, OP_FSIN, OP_FCOS, OP_FUCOMPP, OP_FNENI, OP_FNDISI, OP_FCLEX, OP_FINIT,
    OP_FNSETPM, OP_FCOMPP, OP_FSTSWAX, OP_FCMOVNE, OP_FUCOMI, OP_FFREE, OP_FUCOM,
    OP_FADDP, OP_FMULP, OP_FSUBRP, OP_FDIVRP, OP_FDIVP, OP_FSTP1, OP_FNOP, OP_FNSTS,
    OP_FUCOM2,
    // 217: an x87 encoding with no supported meaning; the parser also gives it
    // to an instruction it has replaced.
    OP_FUNSUPPORTED,

    // Later additions, numbered after the original set so that no number
    // above changes: each is named by the assembler's mnemonic.
#define CRV_OPCODE(name, text) OP_##name,
#include "frontend/opcodes_later.def"
#undef CRV_OPCODE
    OPCODE_END,
};

constexpr int OPCODE_COUNT = OPCODE_END;

extern const char* const opcodeNames[OPCODE_COUNT];

// The x87 operations: the original block and the ones added later.
inline bool isFloatOpcode(int32_t op) {
    return (op >= OP_FLD && op <= OP_FUNSUPPORTED) || (op >= OP_FNSTCW && op <= OP_FUCOMIP);
}

// CMOVcc: a move that reads the flags.
inline bool isConditionalMove(int32_t op) { return op >= OP_CMOVO && op <= OP_CMOVG; }

// MMX, SSE and SSE2: the register files the analysis does not model. Their
// general registers (addresses, movd, cvttsd2si, pmovmskb) it does.
inline bool isVectorOpcode(int32_t op) { return op >= OP_MOVUPS && op <= OP_MASKMOVDQU; }
