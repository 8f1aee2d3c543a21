#include "frontend/code_pointers.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "frontend/decoder.h"
#include "frontend/late_procs.h"
#include "frontend/opcodes.h"
#include "frontend/parser.h"
#include "image/pe_image.h"
#include "pipeline/diagnostics.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"

namespace {


ByteView codeBytes(const PeImage& image) { return image.file().sub(image.codeFileOffset, image.codeSize); }

bool inCode(const PeImage& image, uint32_t address) {
    return address >= image.codeAddress && address - image.codeAddress < image.codeSize;
}

// The first bytes of the procedures the supported compilers emit; -1 stands
// for any byte. Frame set-ups, stack allocations, the structured-exception
// prolog, an alloca probe, the register loads of arguments and of `this`
// that optimised code starts with, and the constant returns of small
// virtual methods.
struct Prologue {
    const char* what;
    int16_t bytes[7];
};
constexpr int16_t ANY = -1;
constexpr int16_t END = -2;
const Prologue kPrologues[] = {
    {"push ebp; mov ebp, esp", {0x55, 0x8B, 0xEC, END}},
    {"push ebp; mov ebp, esp (other encoding)", {0x55, 0x89, 0xE5, END}},
    {"mov edi, edi; push ebp", {0x8B, 0xFF, 0x55, END}},
    {"push imm8; push offset scopetable", {0x6A, ANY, 0x68, END}},
    {"push -1; push offset handler; mov eax, fs:[0]", {0x6A, 0xFF, 0x68, ANY, ANY, ANY, ANY}},
    {"push offset handler; mov eax, fs:[0]", {0x68, ANY, ANY, ANY, ANY, 0x64, 0xA1}},
    {"sub esp, imm8", {0x83, 0xEC, END}},
    {"sub esp, imm32", {0x81, 0xEC, END}},
    {"mov eax, size; call probe", {0xB8, ANY, ANY, ANY, ANY, 0xE8, END}},
    {"mov eax, [esp+k]", {0x8B, 0x44, 0x24, END}},
    {"mov ecx, [esp+k]", {0x8B, 0x4C, 0x24, END}},
    {"mov edx, [esp+k]", {0x8B, 0x54, 0x24, END}},
    {"push esi; mov esi, ecx", {0x56, 0x8B, 0xF1, END}},
    {"push edi; mov edi, ecx", {0x57, 0x8B, 0xF9, END}},
    {"push ebx; mov ebx, ecx", {0x53, 0x8B, 0xD9, END}},
    {"push esi; push edi; mov edi, ecx", {0x56, 0x57, 0x8B, 0xF9, END}},
    {"mov eax, ecx", {0x8B, 0xC1, END}},
    {"mov eax, [ecx+k]", {0x8B, 0x41, END}},
    {"xor eax, eax; ret", {0x33, 0xC0, 0xC3, END}},
    {"xor eax, eax; ret n", {0x33, 0xC0, 0xC2, END}},
    {"mov eax, imm; ret", {0xB8, ANY, ANY, ANY, ANY, 0xC3, END}},
    {"mov eax, imm; ret n", {0xB8, ANY, ANY, ANY, ANY, 0xC2, END}},
};

bool matches(ByteView at, const Prologue& p) {
    for (size_t k = 0; k < 7 && p.bytes[k] != END; ++k) {
        auto b = at.u8(static_cast<uint32_t>(k));
        if (!b || (p.bytes[k] != ANY && *b != p.bytes[k])) return false;
    }
    return true;
}

bool hasPrologue(const PeImage& image, uint32_t address) {
    ByteView at = image.codeAt(address);
    for (const Prologue& p : kPrologues)
        if (matches(at, p)) return true;
    return false;
}

// A code address that begins a few decodable instructions (data in the code
// section and addresses in the middle of an instruction seldom do).
bool decodesAsCode(const PeImage& image, uint32_t address) {
    ByteView code = codeBytes(image);
    for (int k = 0; k < 3; ++k) {
        Icode ic;
        if (decodeBytes(code, image.codeAddress, address, ic) != DECODE_OK) return false;
        if (ic.opcode == OP_RET || ic.opcode == OP_JMP) return true;
        address += ic.numBytes;
    }
    return true;
}

// The byte before `address` ends a procedure: a RET, or the int3/nop
// padding the linker puts between procedures.
bool followsProcedureEnd(const PeImage& image, uint32_t address) {
    if (!inCode(image, address - 1)) return false;
    auto b = image.codeAt(address - 1).u8(0);
    if (b && (*b == 0xC3 || *b == 0xCC || *b == 0x90)) return true;
    // ret n: C2 and a 16-bit count.
    auto r = inCode(image, address - 3) ? image.codeAt(address - 3).u8(0) : std::nullopt;
    return r && *r == 0xC2;
}

bool isDataSection(const SectionHeader& s) {
    uint32_t c = s.characteristics();
    if (!(c & SCN_INITIALIZED_DATA) || (c & (SCN_CODE | SCN_EXECUTE))) return false;
    // Resources and relocations hold no addresses of the program's own.
    return std::strcmp(s.name, ".rsrc") != 0 && std::strcmp(s.name, ".reloc") != 0;
}

// Every instruction address of the procedures found so far, and their entries.
struct KnownCode {
    std::unordered_set<uint32_t> instructions;
    std::unordered_set<uint32_t> entries;
    void add(const Proc* p) {
        entries.insert(p->entry);
        if (p->callAddress) entries.insert(p->callAddress);
        for (int32_t i = 0; i < p->icodes.count; ++i) {
            const Icode* ic = p->icodes.at(i);
            if (!(ic->flags & Synthetic)) instructions.insert(ic->address);
        }
    }
    // Inside a procedure already parsed, not at its start: no procedure of its own.
    bool inside(uint32_t address) const { return instructions.count(address) && !entries.count(address); }
};

KnownCode knownCode() {
    KnownCode k;
    forEachProc([&](Proc* p) { k.add(p); });
    return k;
}

// Immediates an instruction keeps that are code addresses: mov [m], offset f
// and mov reg, offset f (stored), push offset f (pushed).
void instructionCodePointers(const PeImage& image, const Proc* p, const std::vector<uint32_t>& callTargets,
                             std::vector<CodePointer>& out) {
    for (int32_t i = 0; i < p->icodes.count; ++i) {
        const Icode* ic = p->icodes.at(i);
        if (!(ic->flags & HasImmediate) || (ic->flags & Synthetic)) continue;
        uint8_t reason = ic->opcode == OP_PUSH ? LATE_PUSHED_POINTER : ic->opcode == OP_MOV ? LATE_STORED_POINTER : 0;
        if (!reason) continue;
        uint32_t target = static_cast<uint32_t>(ic->immediate);
        if (plausibleProcedureStart(image, target, callTargets)) {
            out.push_back({target, reason});
        } else if (ic->opcode == OP_MOV && ic->dst.isMemory && ic->dst.base && ic->dst.base != R_ESP &&
                   ic->dst.base != R_EBP && !ic->dst.index) {
            // A constructor's mov dword ptr [ecx], offset vftable: the table
            // in data it stores is its class's methods. It stores into an
            // object through a register; the address of data stored into a
            // frame slot or a global is a pointer to that data, and the
            // words there may only look like code addresses.
            const SectionHeader* s = image.sectionAt(target);
            if (!s || !isDataSection(*s)) continue;
            ByteView table = image.sectionBytesAt(target);
            for (uint32_t k = 0; k + 4 <= table.size; k += 4) {
                uint32_t method = *table.u32(k);
                if (!inCode(image, method) || !decodesAsCode(image, method)) break;
                out.push_back({method, LATE_VTABLE});
            }
        }
    }
}

}  // namespace

std::vector<uint32_t> linearSweepCallTargets(const PeImage& image) {
    std::vector<uint32_t> targets;
    ByteView code = codeBytes(image);
    for (uint32_t a = image.codeAddress; a - image.codeAddress < code.size;) {
        Icode ic;
        if (decodeBytes(code, image.codeAddress, a, ic) != DECODE_OK || ic.numBytes == 0) {
            ++a;
            continue;
        }
        if (ic.opcode == OP_CALL && (ic.flags & HasImmediate) && !ic.dst.isMemory &&
            inCode(image, static_cast<uint32_t>(ic.immediate)))
            targets.push_back(static_cast<uint32_t>(ic.immediate));
        a += ic.numBytes;
    }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
}

bool plausibleProcedureStart(const PeImage& image, uint32_t address, const std::vector<uint32_t>& callTargets) {
    if (!inCode(image, address)) return false;
    if (!hasPrologue(image, address) && !std::binary_search(callTargets.begin(), callTargets.end(), address)) return false;
    return decodesAsCode(image, address);
}

std::vector<CodePointer> dataCodePointers(const PeImage& image, const std::vector<uint32_t>& callTargets) {
    std::vector<CodePointer> out;
    const uint32_t imageBase = image.optionalHeader.imageBase();
    for (const SectionHeader& s : image.sections) {
        if (!isDataSection(s)) continue;
        uint32_t start = imageBase + s.virtualAddress;
        ByteView bytes = image.sectionBytesAt(start);
        uint32_t words = bytes.size / 4;
        auto wordAt = [&](uint32_t k) { return *bytes.u32(4 * k); };
        for (uint32_t k = 0; k < words;) {
            if (!inCode(image, wordAt(k))) {
                ++k;
                continue;
            }
            // A run of code addresses: a table, taken whole once one of its
            // entries is a plausible start and each begins decodable code.
            uint32_t end = k;
            while (end < words && inCode(image, wordAt(end))) ++end;
            // Tables of initialisers and handlers hold procedures that
            // nothing calls directly and that start without a frame: each
            // of those begins where another procedure ends.
            bool anyPlausible = false, allAfterEnds = true;
            for (uint32_t j = k; j < end; ++j) {
                anyPlausible = anyPlausible || plausibleProcedureStart(image, wordAt(j), callTargets);
                allAfterEnds = allAfterEnds && followsProcedureEnd(image, wordAt(j)) && decodesAsCode(image, wordAt(j));
            }
            if (end - k >= 2 && (anyPlausible || allAfterEnds)) {
                // A virtual method table follows the pointer to its class's
                // run-time type information, which lies in data.
                bool afterTypeInfo = k > 0 && image.sectionAt(wordAt(k - 1)) &&
                                     isDataSection(*image.sectionAt(wordAt(k - 1)));
                for (uint32_t j = k; j < end; ++j)
                    if (decodesAsCode(image, wordAt(j)))
                        out.push_back({wordAt(j), static_cast<uint8_t>(afterTypeInfo ? LATE_VTABLE : LATE_TABLE)});
            } else {
                for (uint32_t j = k; j < end; ++j)
                    if (plausibleProcedureStart(image, wordAt(j), callTargets)) out.push_back({wordAt(j), LATE_DATA_POINTER});
            }
            k = end;
        }
    }
    return out;
}

namespace {
LateDiscoveryCounts gLastDiscovery{};

int32_t countProcs(Proc* head, bool late) {
    int32_t n = 0;
    for (Proc* p = head; p; p = late ? p->lateNext : p->procNext) ++n;
    return n;
}
}  // namespace

void discoverLateProcedures(CallGraphNode* root) {
    const int32_t fromMain = countProcs(gRun.procList, false);
    createLateProcedures(root);
    const PeImage* image = gRun.image;
    if (gSettings.reach == ReachMode::All && image) {
        std::vector<uint32_t> callTargets = linearSweepCallTargets(*image);
        // The startup: main's caller and the runtime it sets up.
        addPendingCall(gRun.entryAddress, 6, "", LATE_ENTRY);
        std::vector<CodePointer> found = dataCodePointers(*image, callTargets);
        // Each round parses what the last one found; what those procedures
        // store or push is looked at in the next. A round that makes no
        // procedure ends it: there is nothing new to look at.
        std::unordered_set<uint32_t> scanned;
        do {
            KnownCode known = knownCode();
            forEachProc([&](Proc* p) {
                if (scanned.insert(p->entry).second) instructionCodePointers(*image, p, callTargets, found);
            });
            for (const CodePointer& c : found)
                if (!known.inside(c.target)) addPendingCall(c.target, 6, "", c.reason);
            found.clear();
        } while (createLateProcedures(root) > 0);
    }
    LateDiscoveryCounts& c = gLastDiscovery;
    c = LateDiscoveryCounts{};
    c.fromMain = fromMain;
    for (Proc* l = gRun.lateProcList; l; l = l->lateNext)
        if (l->lateReason <= LATE_PUSHED_POINTER) ++c.byReason[l->lateReason];
    c.callbacks = c.byReason[LATE_CALLBACK];
    c.codeAddresses = countProcs(gRun.lateProcList, true) - c.callbacks;
    c.calledFromLate = countProcs(gRun.procList, false) - fromMain;
    progressText("Corvalt: %d procedures reached from main, %d callbacks, %d through code addresses (entry %d, "
                 "vtables %d, tables %d, data %d, stored %d, pushed %d), %d called from those\n",
                 c.fromMain, c.callbacks, c.codeAddresses, c.byReason[LATE_ENTRY], c.byReason[LATE_VTABLE],
                 c.byReason[LATE_TABLE], c.byReason[LATE_DATA_POINTER], c.byReason[LATE_STORED_POINTER],
                 c.byReason[LATE_PUSHED_POINTER], c.calledFromLate);
}

const LateDiscoveryCounts& lastLateDiscovery() { return gLastDiscovery; }
