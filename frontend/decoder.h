// The x86 instruction decoder: the machine instruction at one address of the
// code section becomes one low-level Icode record.
#pragma once
#include <cstdint>
#include <string>

#include "image/byte_view.h"
#include "ir/icode.h"

struct Proc;

// The numbers are those of the diagnostics reporting them.
enum DecodeResult : int32_t {
    DECODE_OK = 0,
    DECODE_INVALID = 2,        // "Invalid instruction"
    DECODE_UNKNOWN_386 = 3,    // "Don't understand 80386 instruction"
    DECODE_BEYOND_IMAGE = 13,  // beyond parseLimit, or runs past the code section or the file
};

// Front-end state shared with the procedure parser.
struct FrontEndState {
    uint32_t parseLimit = 0xFFFFFFFFu;  // highest address that may be decoded
    bool parseLimitActive = false;
    int32_t callDepth = 0;              // 1 while the first procedure is parsed
};
void resetFrontEndState();

// Decodes the instruction at `address` of the run's image (gRun.image) into
// icode. proc is the procedure being parsed: a RET at or beyond its highest
// branch target becomes its end (and, for the first procedure, the parse
// limit). proc may be null.
DecodeResult decodeInstruction(Proc* proc, uint32_t address, Icode& icode);

// The same decoding without the run: `code` holds the bytes of a code section
// that starts at codeAddress. Fills icode from the instruction at address;
// reads nothing outside `code`.
DecodeResult decodeBytes(ByteView code, uint32_t codeAddress, uint32_t address, Icode& icode);

// An instruction the tables do not know, as data: its bytes from the run's
// image ("0Fh, 0Bh"), as far as the image holds them.
std::string instructionBytesAsData(const Icode& icode);

// The longest instruction the processor accepts; longer prefix chains fault.
constexpr uint32_t MAX_INSTRUCTION_LENGTH = 15;
