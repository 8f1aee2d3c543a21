/*
 * Holds the printed name of each register number and the data-flow mask of each register, the
 * masks being built at compile time. Names are indexed directly by register number, while masks
 * are reached through a bounds-checked lookup.
 */
#include "frontend/registers.h"

const char* const regNames[REGISTER_COUNT] = {
    "",                                                        // 0
    "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",    // 1-8
    "es",  "cs",  "ss",  "ds",                                 // 9-12
    "al",  "cl",  "dl",  "bl",  "ah",  "ch",  "dh",  "bh",     // 13-20
    "ax",  "cx",  "dx",  "bx",  "sp",  "bp",  "si",  "di",     // 21-28
    "fs",  "gs",                                               // 29-30
    "tmp",                                                     // 31
    "Dmy",                                                     // 32
    "st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7",    // 33-40
    "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7",    // 41-48
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",  // 49-56
};

namespace {

// Needs reg to be at least 1: number 0 stands for no register and would make the shift count wrap.
constexpr RegSet bit(uint32_t reg) { return RegSet{1} << (reg - 1); }

struct MaskTable {
    RegSet mask[REGISTER_COUNT] = {};
    constexpr MaskTable() {
        for (uint32_t r = 1; r < TRACKED_REGISTER_COUNT; ++r) mask[r] = bit(r);
        // eax..ebx reach both byte halves; esp..edi only have a 16-bit part.
        for (uint32_t r = R_EAX; r <= R_EBX; ++r) mask[r] |= bit(r + 20) | bit(r + 12) | bit(r + 16);
        for (uint32_t r = R_ESP; r <= R_EDI; ++r) mask[r] |= bit(r + 20);
        // The low bytes lie 8 below the word registers and the high bytes 4 below: ax (21) gains
        // the bits of al (13) and ah (17).
        for (uint32_t r = R_AX; r <= R_BX; ++r) mask[r] |= bit(r - 8) | bit(r - 4);
    }
};
constexpr MaskTable masks;

}  // namespace

RegSet regMask(uint32_t reg) { return reg < REGISTER_COUNT ? masks.mask[reg] : 0; }
