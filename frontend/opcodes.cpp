/*
 * Holds the mnemonic text for each operation number, so a number indexes the table directly and
 * position is the only link between the two. Texts 0 to 217 are written by hand in the enum's
 * order. The rest come from opcodes_later.def, which the header expands into enumerators and this
 * table into strings, so one entry there extends both in step. Surplus strings would not compile,
 * but missing ones would leave null pointers at the end.
 */
#include "frontend/opcodes.h"

// Several texts repeat: the near and far CALL and JMP print alike, and a few
// x87 numbers are aliases kept apart for the analysis. Some texts are not
// the assembler's ("FISUBR", "FLDPI", "FYL2XP1", "FNSETPM"); the listing has
// always printed them so.
const char* const opcodeNames[OPCODE_COUNT] = {
    "CBW", "AAA", "AAD", "AAM", "AAS", "ADC", "ADD", "AND", "BOUND", "CALL",          //   0-9
    "CALL", "CLC", "CLD", "CLI", "CMC", "CMP", "CMPS", "REPNE CMPS", "REPE CMPS",      //  10-18
    "DAA", "DAS", "DEC", "DIV", "ENTER", "ESC", "HLT", "IDIV", "IMUL", "IN",          //  19-28
    "INC", "INS", "REP INS", "INT", "IRET", "JB", "JBE", "JAE", "JA", "JE",           //  29-38
    "JNE", "JL", "JGE", "JLE", "JG", "JS", "JNS", "JO", "JNO", "JP",                  //  39-48
    "JNP", "JECXZ", "JMP", "JMP", "LAHF", "LDS", "LEA", "LEAVE", "LES", "LOCK",        //  49-58
    "LODS", "REP LODS", "LOOP", "LOOPE", "LOOPNE", "MOV", "MOVS", "REP MOVS",         //  59-66
    "MUL", "NEG", "NOT", "OR", "OUT", "OUTS", "REP OUTS", "POP", "POPA", "POPF",      //  67-76
    "PUSH", "PUSHA", "PUSHF", "RCL", "RCR", "ROL", "ROR", "RET", "RETF", "SAHF",      //  77-86
    "SAR", "SHL", "SHR", "SBB", "SCAS", "REPNE SCAS", "REPE SCAS", "CDQ", "STC",      //  87-95
    "STD", "STI", "STOS", "REP STOS", "SUB", "TEST", "WAIT", "XCHG", "XLAT", "XOR",   //  96-105
    "INTO", "NOP", "REPNE", "REPE", "MOD", "MOVZX",                                   // 106-111
    "SETO", "SETNO", "SETB", "SETNB", "SETE", "SETNE", "SETBE", "SETNBE",             // 112-119
    "SETS", "SETNS", "SETP", "SETNP", "SETL", "SETNL", "SETLE", "SETNLE",             // 120-127
    "MOVSX", "FLD", "FXCH",                                                          // 128-130
    "FLD", "FXCH", "FST", "FSTP", "FRSTOR", "FUCOMP", "FNSAVE", "FNSTSW",            // 131-138
    "FADD", "FMUL", "FCOM", "FCOMP", "FSUB", "FSUBR", "FDIV", "FDIVR", "FXCH",        // 139-147
    "FLDENV", "FSTSW", "FLDCW", "FNSTENV",                                             // 148-151
    "FIADD", "FIMUL", "FICOM", "FICOMP", "FISUB", "FISUBR", "FIDIV", "FIDIVR",       // 152-159
    "FILD", "FISTTP", "FIST", "FISTP", "FNCLEX", "FCOMI", "FSAVE", "FBLD", "FBSTP",   // 160-168
    "FCHS", "FABS", "FTST", "FXAM", "FLD1", "FLDL2T", "FLDL2E", "FLDPI", "FLDLG2",    // 169-177
    "FLDLN2", "FLDZ", "F2XM1", "FYL2X", "FPTAN", "FPATAN", "FXTRACT", "FPREM1",       // 178-185
    "FDECSTP", "FINCSTP", "FPREM", "FYL2XP1", "FSQRT", "FSINCOS", "FRNDINT",           // 186-192
    "FSCALE", "FSIN", "FCOS", "FUCOMPP", "FNENI", "FNDISI", "FCLEX", "FNINIT",         // 193-200
    "FNSETPM", "FCOMPP", "FNSTSW", "FCMOVNE", "FUCOMI", "FFREE", "FUCOM", "FADDP",    // 201-208
    "FMULP", "FSUBRP", "FDIVRP", "FDIVP", "FSTP1", "FNOP", "FNSTS", "FUCOM", "FADDP", // 209-217
#define CRV_OPCODE(name, text) text,
#include "frontend/opcodes_later.def"
#undef CRV_OPCODE
};

// Pins the x87 block and its borders. OP_FLD is set to 131 explicitly, so an enumerator added
// before OP_MOVSX shows up in the 128 check, not in the 131 one. The 218 check keeps OP_FNSTCW the
// first entry of the .def file, where the second range of isFloatOpcode starts.
static_assert(OP_MOVSX == 128 && OP_FLD == 131 && OP_FSTSWAX == 203 && OP_FUNSUPPORTED == 217 && OP_FNSTCW == 218);
// Landmarks in the integer block: one name inserted between OP_MOV and OP_PUSH makes OP_PUSH 78
// and fails here. Two names swapped between landmarks still pass, as does a misplaced string,
// since only enum values are compared.
static_assert(OP_RET == 84 && OP_MOV == 64 && OP_PUSH == 77 && OP_SETO == 112 && OP_XOR == 105);
