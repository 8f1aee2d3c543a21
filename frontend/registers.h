// Register numbers as every pass sees them, their printed names and the
// 64-bit masks data flow uses. Register r owns bit r - 1; a register's mask
// also holds the bits of its parts, so a write to eax kills al, ah and ax.
#pragma once
#include <cstdint>

enum Register : uint8_t {
    NO_REG = 0,
    R_EAX = 1, R_ECX, R_EDX, R_EBX, R_ESP, R_EBP, R_ESI, R_EDI,  // 1-8, x86 encoding order
    R_ES = 9, R_CS, R_SS, R_DS,                                  // 9-12
    R_AL = 13, R_CL, R_DL, R_BL, R_AH, R_CH, R_DH, R_BH,         // 13-20: 32-bit number + 12
    R_AX = 21, R_CX, R_DX, R_BX, R_SP, R_BP, R_SI, R_DI,         // 21-28: 32-bit number + 20
    R_FS = 29, R_GS,                                             // 29-30
    R_TMP = 31,                                                  // operand of PUSHF
    R_DMY = 32,                                                  // scratch of synthetic instructions
    R_ST0 = 33, R_ST1, R_ST2, R_ST3, R_ST4, R_ST5, R_ST6, R_ST7,  // 33-40
};

constexpr int REGISTER_COUNT = 41;

extern const char* const regNames[REGISTER_COUNT];

using RegSet = uint64_t;

// Empty for 0 and for anything above st7.
RegSet regMask(uint32_t reg);
