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
    // The vector registers are named for the listing only: data flow does
    // not follow them (their masks are empty), so no pass makes a variable
    // of one.
    R_MM0 = 41, R_MM1, R_MM2, R_MM3, R_MM4, R_MM5, R_MM6, R_MM7,          // 41-48
    R_XMM0 = 49, R_XMM1, R_XMM2, R_XMM3, R_XMM4, R_XMM5, R_XMM6, R_XMM7,  // 49-56
};

constexpr int REGISTER_COUNT = 57;
constexpr int TRACKED_REGISTER_COUNT = R_ST7 + 1;  // registers with a data-flow bit

extern const char* const regNames[REGISTER_COUNT];

using RegSet = uint64_t;

// Empty for 0 and for anything above st7 (the vector registers).
RegSet regMask(uint32_t reg);
