// Capstone as an oracle for the decoder's results: the length and the
// operation of one instruction, and the decoder's known behaviours where
// the two differ. Shared by the decoder's and the listing's cross-checks.
#pragma once
#include <capstone/capstone.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "frontend/decoder.h"
#include "frontend/opcodes.h"
#include "image/pe_image.h"
#include "support/test_support.h"

namespace {

// Runs capstone over the bytes our decoder has just accepted and sorts each result into agreement,
// known difference or unexplained. Tally::check decodes into the single cs_insn that Capstone
// owns, copies what the rules need into a Sample, then compares length, operation and memory size
// together. When one of them fails, it walks knownDifferences in table order and counts the first
// entry that matches. Since the cs_insn is overwritten by the next decode, its text must be read
// before then. loadCodeSection supplies real code from a PE file, and report prints the totals.
struct Capstone {
    csh handle = 0;
    cs_insn* insn = nullptr;
    Capstone() {
        // insn stays null when cs_open fails, so a caller can test that one pointer before it
        // decodes anything.
        if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) == CS_ERR_OK) insn = cs_malloc(handle);
    }
    ~Capstone() {
        // The instruction goes before the handle it was allocated from; the count of 1 matches the
        // single record from cs_malloc.
        if (insn) cs_free(insn, 1);
        if (handle) cs_close(&handle);
    }
    // cs_disasm_iter advances the pointer, size and address it is given. They are copies here, so
    // the caller's position does not move. On false, insn holds no result for these bytes.
    bool decode(const uint8_t* bytes, size_t size, uint64_t address) {
        const uint8_t* code = bytes;
        return cs_disasm_iter(handle, &code, &size, &address, insn);
    }
};

// One instruction both decoders were shown.
struct Sample {
    // Borrowed, like ours: a Sample must not outlive the arguments of the check that built it.
    // Points at the first prefix, if there is one.
    const uint8_t* bytes;
    const Icode& ours;
    bool theirsValid;
    uint32_t theirLength;
    std::string theirMnemonic;  // lower case, as capstone prints it
    uint32_t theirSize;         // bytes of the first sized memory operand capstone prints; 0: none

    // For 66 0F 6F 04 24 the 66 is skipped, then the 0F, and 6F is returned. The i + 1 bound keeps
    // the index on the instruction's last byte at the latest, even if that byte is itself a prefix
    // value.
    uint8_t opcodeByte() const {  // the byte after the prefixes (after 0x0F on that page)
        uint32_t i = 0;
        while (i + 1 < ours.numBytes && isPrefix(bytes[i])) ++i;
        if (bytes[i] == 0x0F && i + 1 < ours.numBytes) ++i;
        return bytes[i];
    }
    // F0 is left out because the decoder makes it an instruction of its own, and 67 because the
    // decoder refuses it.
    static bool isPrefix(uint8_t b) {
        return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 || b == 0x66 ||
               b == 0xF2 || b == 0xF3;
    }
    // Stops at the first byte that is not a prefix, so an F2 or F3 in the opcode, displacement or
    // immediate does not count.
    bool hasPrefix(uint8_t p) const {
        for (uint32_t i = 0; i < ours.numBytes && isPrefix(bytes[i]); ++i)
            if (bytes[i] == p) return true;
        return false;
    }
    // The byte after the opcode, or 0 when the instruction ends there. 0 is below 0xC0, so the
    // rules that ask for a register form then fail.
    uint8_t modrm() const {
        uint32_t i = 0;
        while (i + 1 < ours.numBytes && isPrefix(bytes[i])) ++i;
        if (bytes[i] == 0x0F) ++i;
        return i + 1 < ours.numBytes ? bytes[i + 1] : 0;
    }
};

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The size capstone gives the first memory operand it sizes ("dword ptr
// [eax]"), in bytes; 0 when it sizes none.
uint32_t sizeInOperands(const std::string& operands) {
    // The order of the rows does not matter: the leftmost match wins, and the letter test below
    // keeps a short keyword from matching inside a longer one.
    static const std::pair<const char*, uint32_t> keywords[] = {
        {"xmmword ptr", 16}, {"tbyte ptr", 10}, {"xword ptr", 10}, {"fword ptr", 6}, {"qword ptr", 8},
        {"dword ptr", 4},    {"word ptr", 2},   {"byte ptr", 1},
    };
    size_t best = std::string::npos;
    uint32_t size = 0;
    for (const auto& [keyword, bytes] : keywords) {
        size_t at = operands.find(keyword);
        // "word ptr" inside "dword ptr" is the longer keyword's.
        while (at != std::string::npos && at > 0 && std::isalpha(static_cast<unsigned char>(operands[at - 1])))
            at = operands.find(keyword, at + 1);
        // npos is the largest size_t, so a keyword that was not found never passes this test.
        if (at < best) {
            best = at;
            size = bytes;
        }
    }
    return size;
}

// The size the listing gives our memory operand, in bytes; 0 when the
// instruction has none.
uint32_t ourMemorySize(const Icode& ic) {
    // Operands held in registers have no memory size to compare, whatever the flags say.
    if (!ic.dst.isMemory && !ic.src.isMemory) return 0;
    uint32_t f = ic.flags;
    // Must come before the WordOp test: in movzx ax, byte [ecx] WordOp describes the destination,
    // while the memory operand is one byte.
    if ((ic.opcode == OP_MOVZX || ic.opcode == OP_MOVSX) && (f & SrcByteReg)) return 1;
    if (f & XmmwordOp) return 16;
    // On x87 instructions ByteOp marks the ten-byte form (fld tbyte), so this pair is tested
    // before plain ByteOp.
    if ((f & FloatOp) && (f & ByteOp)) return 10;
    // Before WordOp, because a 66 prefix on a byte instruction leaves both flags set and the
    // operand is still one byte.
    if (f & ByteOp) return 1;
    if (f & WordOp) return 2;
    if (f & QwordOp) return 8;
    // No size flag means a dword.
    return 4;
}

bool isStringOpcode(int32_t op) {
    switch (op) {
    case OP_MOVS: case OP_REP_MOVS: case OP_CMPS: case OP_REPNE_CMPS: case OP_REPE_CMPS:
    case OP_STOS: case OP_REP_STOS: case OP_LODS: case OP_REP_LODS: case OP_SCAS:
    case OP_REPNE_SCAS: case OP_REPE_SCAS: case OP_INS: case OP_REP_INS: case OP_OUTS: case OP_REP_OUTS:
        return true;
    default:
        return false;
    }
}

// Capstone's mnemonic reduced to our naming: string sizes dropped, repeat
// prefixes kept only on string instructions.
std::string normalised(const Sample& s) {
    std::string m = s.theirMnemonic;
    // The trailing space makes the match end at a whole word, so "rep " below does not eat the
    // start of "repne ".
    for (const char* p : {"lock ", "bnd ", "notrack "})
        if (startsWith(m, p)) m.erase(0, std::strlen(p));
    if (!isStringOpcode(s.ours.opcode)) {
        for (const char* p : {"rep ", "repne ", "repe ", "repz ", "repnz "})
            if (startsWith(m, p)) m.erase(0, std::strlen(p));
        return m;
    }
    // "rep movsd" becomes "rep movs", which is our "REP MOVS" in lower case. Off the string path
    // this would damage names such as "add".
    char last = m.empty() ? 0 : m.back();
    if (last == 'b' || last == 'w' || last == 'd') m.pop_back();
    return m;
}

bool sameOperation(const Sample& s) {
    const int32_t op = s.ours.opcode;
    const std::string m = normalised(s);
    // A multimap, since one of our opcodes can stand for several capstone names: OP_CDQ also
    // covers cwde, cbw and cwd. A new alias widens what counts as agreement in every cross-check.
    static const std::multimap<int32_t, std::string> aliases = {
        {OP_CDQ, "cwde"}, {OP_CDQ, "cbw"}, {OP_CDQ, "cwd"}, {OP_CALLF, "lcall"},
        {OP_JMPF, "ljmp"}, {OP_IRET, "iretd"}, {OP_PUSHA, "pushal"}, {OP_PUSHA, "pushaw"}, {OP_POPA, "popal"},
        {OP_POPA, "popaw"}, {OP_PUSHF, "pushfd"}, {OP_PUSHF, "pushf"}, {OP_POPF, "popfd"}, {OP_POPF, "popf"},
        {OP_INT, "int3"}, {OP_XLAT, "xlatb"}, {OP_SETNB, "setae"}, {OP_SETNBE, "seta"}, {OP_SETNL, "setge"},
        {OP_SETNLE, "setg"}, {OP_SHL, "sal"}, {OP_NOP, "xchg"}, {OP_RETF, "lret"}, {OP_RET, "retw"},
        {OP_IRET, "iret"}, {OP_JMP, "jmp"}, {OP_FSTP1, "fstpnce"}, {OP_FNENI, "feni8087_nop"},
        {OP_FNDISI, "fdisi8087_nop"}, {OP_FNSETPM, "fsetpm"},
    };
    // Indexed without a range check, so the opcode must be a valid index of the name table.
    std::string ours = opcodeNames[op];
    for (char& c : ours) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (m == ours) return true;
    auto [first, last] = aliases.equal_range(op);
    for (auto it = first; it != last; ++it)
        if (it->second == m) return true;
    return false;
}

// Both give the memory operand one size, where capstone prints one.
bool sameSize(const Sample& s) {
    // A 0 on either side means that no size was given there, so there is nothing to compare.
    uint32_t ours = ourMemorySize(s.ours);
    return ours == 0 || s.theirSize == 0 || ours == s.theirSize;
}

// Every kind of disagreement that follows from how the decoder is meant to
// work, with the behaviour that explains it.
struct KnownDifference {
    // Also the key of Tally::known, so two entries with one name would share a count.
    const char* name;
    const char* behaviour;
    // A plain function pointer: the rules are lambdas without captures and see nothing but the
    // Sample.
    bool (*matches)(const Sample&);
};

// Tried in order after full agreement has failed, and the first match takes the sample. F3 0F BC
// C1 is OP_UNKNOWN with a repeat prefix, so it counts as "unknown instruction" and not as "repeat
// prefix dropped". Keep each predicate narrow, because whatever it matches no longer fails the
// test.
const KnownDifference knownDifferences[] = {
    {"lock alone",
     "byte F0 is a one-byte LOCK instruction (handler none); capstone makes it a prefix of the next",
     [](const Sample& s) { return s.ours.opcode == OP_LOCK; }},
    {"unknown instruction",
     "an instruction the tables do not list (SSE3 and later, system and 3DNow! forms, a prefix with no form) "
     "decodes as DB with its true length; capstone names it, or knows no instruction there",
     [](const Sample& s) {
         // The length is compared where capstone has one, so a wrong length for an unknown
         // instruction still shows up as unexplained.
         return s.ours.opcode == OP_UNKNOWN && (!s.theirsValid || s.theirLength == s.ours.numBytes);
     }},
    {"hint nop from a register",
     "0F 19-1F with a register operand run as NOP on the processor; capstone refuses them",
     [](const Sample& s) { return s.ours.opcode == OP_NOP && s.ours.twoByteOpcode && !s.theirsValid; }},
    {"fence with an r/m field",
     "0F AE E8-FF are the fences whatever their r/m field; capstone accepts only r/m 0",
     [](const Sample& s) {
         int32_t op = s.ours.opcode;
         return (op == OP_LFENCE || op == OP_MFENCE || op == OP_SFENCE) && !s.theirsValid;
     }},
    {"compare predicate",
     "cmpps and its kin keep the predicate in the immediate; capstone names it in the mnemonic (cmpltps)",
     [](const Sample& s) {
         int32_t op = s.ours.opcode;
         // "cmpltps" is not "cmpps", so sameOperation fails; the common "cmp" start and the equal
         // length are required instead.
         return (op == OP_CMPPS || op == OP_CMPPD || op == OP_CMPSS || op == OP_CMPSD) && s.theirsValid &&
                s.theirLength == s.ours.numBytes && startsWith(s.theirMnemonic, "cmp");
     }},
    {"capstone's operand size",
     "capstone sizes some operands against the manual: comiss m32 as xmmword, the MMX low unpacks' m32 as "
     "qword, fnstsw's m16 as dword, bound's pair after a 66 prefix",
     [](const Sample& s) {
         int32_t op = s.ours.opcode;
         bool known = op == OP_COMISS || op == OP_PUNPCKLBW || op == OP_PUNPCKLWD || op == OP_PUNPCKLDQ ||
                      op == OP_FNSTSW || op == OP_BOUND;
         // sameOperation and the equal length leave the memory size as the one thing that may
         // differ.
         return known && s.theirsValid && s.theirLength == s.ours.numBytes && sameOperation(s);
     }},
    {"emulator interrupt",
     "INT 34h-3Bh is the x87 emulator's escape and decodes with the following ModRM as D8-DF",
     [](const Sample& s) { return s.opcodeByte() == 0xCD && s.ours.flags & FloatOp; }},
    {"arpl as FLD", "byte 63 decodes as opcode 129 FLD",
     [](const Sample& s) { return s.ours.opcode == OP_FLD_63 && s.theirMnemonic == "arpl"; }},
    {"repne taken as rep",
     "a REPNE prefix on MOVS, STOS, LODS, INS or OUTS makes the repeated form, as REP does "
     "(capstone prints it as repne, or drops it)",
     [](const Sample& s) {
         return isStringOpcode(s.ours.opcode) && s.hasPrefix(0xF2) && s.theirsValid &&
                s.theirLength == s.ours.numBytes;
     }},
    {"repeat prefix dropped",
     "a repeat prefix before a non-string instruction is dropped (F3 90 is PAUSE to capstone, which also "
     "refuses some such prefix mixes, e.g. 66 F2 A3)",
     [](const Sample& s) {
         // The operation is not compared here, since F3 90 is our NOP and capstone's "pause"; the
         // length still is when capstone accepts the bytes.
         return !isStringOpcode(s.ours.opcode) && (s.hasPrefix(0xF3) || s.hasPrefix(0xF2)) &&
                (!s.theirsValid || s.theirLength == s.ours.numBytes);
     }},
    {"x87 register form by row",
     "the x87 register forms take one operation per ModRM row (D9 D0-D7 FNOP) whatever the r/m field; "
     "capstone refuses the undefined ones",
     [](const Sample& s) {
         uint8_t b = s.opcodeByte();
         // A ModRM of 0xC0 or more has mod 3, the register form.
         return b >= 0xD8 && b <= 0xDF && !s.theirsValid && s.modrm() >= 0xC0;
     }},
    {"far call or jump from a register",
     "FF /3 and FF /5 decode as far CALL and JMP whatever their ModRM form",
     [](const Sample& s) {
         return (s.ours.opcode == OP_CALLF || s.ours.opcode == OP_JMPF) && s.modrm() >= 0xC0 && !s.theirsValid;
     }},
};

struct Tally {
    // compared equals agreed plus the counts in known plus unexplained, since check adds to
    // exactly one of them per call.
    uint64_t compared = 0;
    uint64_t agreed = 0;
    std::map<std::string, uint64_t> known;
    uint64_t unexplained = 0;
    std::vector<std::string> examples;

    // ours must be a successful decode of these bytes. available may reach past the instruction,
    // so capstone can settle on a longer length than ours and the difference is seen.
    void check(Capstone& cs, const uint8_t* bytes, uint32_t available, uint32_t address, const Icode& ours) {
        ++compared;
        bool valid = cs.decode(bytes, available, address);
        // After a failed decode the fields are zero or empty, so no text left in insn by an
        // earlier instruction is taken for this one.
        Sample s{bytes, ours, valid, valid ? static_cast<uint32_t>(cs.insn->size) : 0u,
                 valid ? std::string(cs.insn->mnemonic) : std::string(), valid ? sizeInOperands(cs.insn->op_str) : 0u};
        if (valid && s.theirLength == ours.numBytes && sameOperation(s) && sameSize(s)) {
            ++agreed;
            return;
        }
        for (const KnownDifference& k : knownDifferences) {
            if (k.matches(s)) {
                ++known[k.name];
                return;
            }
        }
        ++unexplained;
        // The first 30 are kept as text; the count goes on.
        if (examples.size() < 30) {
            char line[200];
            int n = std::snprintf(line, sizeof line, "%08X ", address);
            // Up to 15 bytes, the longest x86 instruction, are dumped even past our length. That
            // is 9 + 30 = 39 characters, which leaves room in line for the text below; snprintf
            // cuts off what does not fit.
            for (uint32_t i = 0; i < std::min<uint32_t>(available, 15); ++i)
                n += std::snprintf(line + n, sizeof line - n, "%02X", bytes[i]);
            std::snprintf(line + n, sizeof line - n, ": ours %s/%u size %u, capstone %s %s/%u",
                          opcodeNames[ours.opcode], ours.numBytes, ourMemorySize(ours),
                          valid ? cs.insn->mnemonic : "(invalid)", valid ? cs.insn->op_str : "", s.theirLength);
            examples.push_back(line);
        }
    }

    void report(const char* what) const {
        std::printf("%s: %llu instructions compared, %llu agree\n", what, static_cast<unsigned long long>(compared),
                    static_cast<unsigned long long>(agreed));
        // Walks the table and not the map, so the output keeps the table's order and leaves out
        // differences that did not occur.
        for (const KnownDifference& k : knownDifferences) {
            auto it = known.find(k.name);
            if (it != known.end())
                std::printf("  %-32s %8llu  (%s)\n", k.name, static_cast<unsigned long long>(it->second), k.behaviour);
        }
        for (const std::string& e : examples) std::printf("  unexplained: %s\n", e.c_str());
    }
};

// file owns the whole file; offset and size mark the code inside it, and address is where the
// first code byte is mapped.
struct CodeSection {
    std::vector<uint8_t> file;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t address = 0;
};

// False when the image does not load or has no section named .text. The first such section is
// taken.
bool loadCodeSection(const fs::path& path, CodeSection& out) {
    std::ifstream in(path, std::ios::binary);
    out.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    PeImage image;
    if (loadImageFromBytes(image, out.file.data(), static_cast<uint32_t>(out.file.size())) != RunStatus::Ok)
        return false;
    for (const SectionHeader& s : image.sections) {
        if (std::strcmp(s.name, ".text") != 0) continue;
        ByteView code = ByteView(out.file.data(), static_cast<uint32_t>(out.file.size()))
                            .sub(s.pointerToRawData, s.sizeOfRawData);
        out.offset = s.pointerToRawData;
        // Taken from the view and not from the header field, so later reads use the view's extent.
        out.size = code.size;
        // Section addresses are relative to the image base: 0x400000 + 0x1000 gives 0x401000.
        out.address = image.optionalHeader.imageBase() + s.virtualAddress;
        return true;
    }
    return false;
}

}  // namespace
