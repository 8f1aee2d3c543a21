// The startup code of each compiler family calls the user's main in a shape
// of its own; main is found by those shapes, scanning forward from the
// entry point.
#include <cstring>
#include <optional>

#include "frontend/decoder.h"
#include "frontend/opcodes.h"
#include "frontend/parser.h"
#include "image/pe_image.h"
#include "pipeline/run_state.h"

namespace {

std::optional<uint8_t> codeByte(uint32_t address) {
    return gRun.image ? gRun.image->codeAt(address).u8(0) : std::nullopt;
}
std::optional<uint32_t> codeU32(uint32_t address) {
    return gRun.image ? gRun.image->codeAt(address).u32(0) : std::nullopt;
}
bool byteIs(uint32_t address, uint8_t value) {
    auto b = codeByte(address);
    return b && *b == value;
}

// Follows a chain of E9 jumps (incremental-link thunks); a chain that loops
// stops after a bound.
uint32_t followJumps(uint32_t a) {
    for (int hops = 0; hops < 64 && byteIs(a, 0xE9); ++hops) {
        auto d = codeU32(a + 1);
        if (!d) break;
        a = a + 5 + *d;
    }
    return a;
}

bool isCode(uint32_t address) { return gRun.image && gRun.image->codeAt(address).size > 0; }

bool decodeAt(uint32_t address, Icode& ic) {
    const PeImage* img = gRun.image;
    if (!img) return false;
    ByteView code = img->file().sub(img->codeFileOffset, img->codeSize);
    return decodeBytes(code, img->codeAddress, address, ic) == DECODE_OK;
}

// The release runtimes of VC2005/2008 open their startup function with the
// SEH prolog helper: push imm8; push offset scopetable; call __SEH_prolog4.
// The debug runtimes are compiled without optimisation and build the frame
// inline.
bool opensWithSehProlog(uint32_t a) {
    return byteIs(a, 0x6A) && byteIs(a + 2, 0x68) && byteIs(a + 7, 0xE8);
}

// The name of the imported function whose IAT slot is `slot`, or null.
const char* importAtSlot(uint32_t slot) {
    if (!gRun.image) return nullptr;
    for (const ImportEntry& e : gRun.image->imports)
        if (e.iatAddress == slot) return e.name;
    return nullptr;
}

bool isProgramEndImport(const char* name) {
    static const char* const ends[] = {"ExitProcess", "exit", "_exit", "_cexit", "_c_exit"};
    if (!name) return false;
    for (const char* e : ends)
        if (std::strcmp(name, e) == 0) return true;
    return false;
}

// call [slot] or jmp [slot] of an import.
const char* importCalledThrough(const Icode& ic) {
    if (!ic.dst.isMemory || ic.dst.regi || ic.dst.base || ic.dst.index) return nullptr;
    return importAtSlot(static_cast<uint32_t>(ic.dst.off));
}

// How far a procedure is followed into its callees when deciding whether it
// ends the program: the static runtimes reach ExitProcess from exit through
// doexit and __crtExitProcess.
constexpr int END_CALL_DEPTH = 3;
// The runtime's exit functions are short; a walk this long has left them.
constexpr uint32_t END_SCAN_BYTES = 1024;

bool endsProgram(uint32_t target, int depth);

// A CALL or JMP ends the program when it goes to ExitProcess, exit, _exit or
// _cexit (through the import table, directly or by a jump thunk), or to a
// procedure that calls one of them.
bool transferEndsProgram(const Icode& ic, int depth) {
    if (const char* name = importCalledThrough(ic)) return isProgramEndImport(name);
    if (!(ic.flags & HasImmediate) || ic.dst.isMemory) return false;
    return depth > 0 && endsProgram(static_cast<uint32_t>(ic.immediate), depth - 1);
}

// Walks the procedure at target in address order up to its final RET (the
// first one no forward branch jumps over), looking for a call of a program end.
bool endsProgram(uint32_t target, int depth) {
    uint32_t a = followJumps(target);
    uint32_t furthestBranch = 0;
    for (uint32_t end = a + END_SCAN_BYTES; a < end;) {
        Icode ic;
        if (!decodeAt(a, ic)) return false;
        if (ic.opcode == OP_CALL && transferEndsProgram(ic, depth)) return true;
        bool branch = (ic.opcode >= OP_JB && ic.opcode < OP_JMP) || ic.opcode == OP_LOOP || ic.opcode == OP_LOOPE ||
                      ic.opcode == OP_LOOPNE;
        if (branch && (ic.flags & HasImmediate) && static_cast<uint32_t>(ic.immediate) > furthestBranch)
            furthestBranch = static_cast<uint32_t>(ic.immediate);
        bool last = a >= furthestBranch;
        if (ic.opcode == OP_RET || ic.opcode == OP_RETF) {
            if (last) return false;
        } else if (ic.opcode == OP_JMP) {
            // A jump no branch passes over leaves the procedure: a tail call.
            if (last) return transferEndsProgram(ic, depth);
            if ((ic.flags & HasImmediate) && static_cast<uint32_t>(ic.immediate) > furthestBranch)
                furthestBranch = static_cast<uint32_t>(ic.immediate);
        }
        a += ic.numBytes;
    }
    return false;
}

// Every family's startup hands main's result straight to exit: the call of
// main is followed, after at most its argument clean-up and a store of the
// result, by push eax and a call that ends the program. This holds where the
// compiler merged the clean-up of main's arguments with earlier ones
// (add esp, 30h). In a program without a runtime the same three
// instructions are common (a helper's result passed to the next call), so
// the last call must really end the program.
MainInfo findByExitCall(uint32_t a) {
    MainInfo info;
    for (uint32_t p = a; p < a + 800; ++p) {
        if (!byteIs(p, 0xE8)) continue;
        Icode call;
        if (!decodeAt(p, call) || call.opcode != OP_CALL || call.numBytes != 5) continue;
        if (!isCode(static_cast<uint32_t>(call.immediate))) continue;
        uint32_t q = p + 5;
        bool cleanup = false;
        Icode ic;
        bool ok = false;
        for (int k = 0; k < 3 && decodeAt(q, ic); ++k) {
            q += ic.numBytes;
            if (k == 0 && ic.opcode == OP_ADD && !ic.dst.isMemory && ic.dst.regi == R_ESP && (ic.flags & HasImmediate)) {
                cleanup = true;
                continue;
            }
            if (ic.opcode == OP_MOV && ic.dst.isMemory && !ic.src.isMemory && ic.src.regi == R_EAX) continue;
            if (ic.opcode == OP_PUSH && !ic.dst.isMemory && ic.dst.regi == R_EAX && !(ic.flags & HasImmediate)) {
                Icode exitCall;
                ok = decodeAt(q, exitCall) && exitCall.opcode == OP_CALL && transferEndsProgram(exitCall, END_CALL_DEPTH);
            }
            break;
        }
        if (!ok) continue;
        info.address = static_cast<uint32_t>(call.immediate);
        // main is cdecl (its caller removes the arguments); WinMain is stdcall.
        info.kind = cleanup ? MainKind::Console : MainKind::Windowed;
        // The release runtimes push main's arguments from memory.
        info.releaseBuild = byteIs(p - 3, 0xFF) || byteIs(p - 6, 0xFF);
        return info;
    }
    return info;
}

bool isInstanceHandleImport(uint32_t slot) {
    const char* name = importAtSlot(slot);
    return name && (std::strcmp(name, "GetModuleHandleA") == 0 || std::strcmp(name, "GetModuleHandleW") == 0);
}

// The result of the call ending at `after` is kept (mov [mem], eax) or
// passed on (push eax), as the startup does with main's.
bool resultKept(uint32_t after) {
    Icode next;
    if (!decodeAt(after, next) || (next.flags & HasImmediate) || next.src.isMemory) return false;
    bool stores = next.opcode == OP_MOV && next.dst.isMemory && next.src.regi == R_EAX;
    bool passes = next.opcode == OP_PUSH && !next.dst.isMemory && next.dst.regi == R_EAX;
    return stores || passes;
}

// add esp, 0Ch at P right after the three-argument call of main: the
// instruction before is that CALL (E8, rel32), its target is code, and
// main's result is kept (mov [mem], eax) or passed on (push eax) next.
bool isMainCallCleanup(uint32_t p) {
    if (!(byteIs(p, 0x83) && byteIs(p + 1, 0xC4) && byteIs(p + 2, 0x0C))) return false;
    if (p < 5 || !byteIs(p - 5, 0xE8)) return false;
    auto d = codeU32(p - 4);
    if (!d || !isCode(p + *d)) return false;
    return resultKept(p + 3);
}

// VC6/VC2003 WinMain: push eax; call WinMain at P, where eax is the instance
// handle GetModuleHandle just returned -- called through its import slot
// (call [slot]) or through a register loaded from that slot a few
// instructions before (mov esi, [slot] ... call esi) -- and WinMain's result
// is kept. Any helper whose result is pushed for the next call has the
// first two bytes; only the startup has the rest.
bool isWinMainCall(uint32_t p) {
    bool fromSlot = byteIs(p - 6, 0xFF) && byteIs(p - 5, 0x15) && codeU32(p - 4) && isInstanceHandleImport(*codeU32(p - 4));
    bool fromRegister = false;
    if (byteIs(p - 2, 0xFF) && codeByte(p - 1) && (*codeByte(p - 1) & 0xF8) == 0xD0) {
        uint8_t reg = *codeByte(p - 1) & 7;
        // mov reg, [slot]: 8B, mod 00, the register, r/m 101 (absolute address).
        uint8_t modrm = static_cast<uint8_t>(0x05 | reg << 3);
        for (uint32_t q = p - 2; q + 64 > p && q >= 6; --q)
            if (byteIs(q - 6, 0x8B) && byteIs(q - 5, modrm) && codeU32(q - 4) && isInstanceHandleImport(*codeU32(q - 4)))
                fromRegister = true;
    }
    return (fromSlot || fromRegister) && resultKept(p + 6);
}

}  // namespace

MainInfo findMainProcedure(uint32_t a, int32_t compilerId) {
    const uint32_t entryPoint = a;
    MainInfo info;
    if (byteIs(a, 0xE9)) {
        if (auto d = codeU32(a + 1)) a += *d + 5;
    }
    if (compilerId == 8 || compilerId == 9) {
        // VC2005/2008: the entry calls __security_init_cookie, then jumps to
        // the real startup.
        if (byteIs(a, 0xE8)) {
            auto d = codeU32(a + 6);
            if (!d) return info;
            a = a + 10 + *d;
        } else {
            auto d = codeU32(compilerId == 9 ? a + 11 : a + 9);
            if (!d) return info;
            a += *d + (compilerId == 9 ? 15 : 13);
        }
    }
    for (uint32_t p = a; p < a + 800; ++p) {
        // add esp, 0Ch after the three-argument call of main.
        if (isMainCallCleanup(p)) {
            info.address = p + *codeU32(p - 4);
            info.kind = MainKind::Console;
            // The release runtimes push argc/argv/envp from memory.
            info.releaseBuild = byteIs(p - 11, 0xFF) && byteIs(p - 17, 0xFF);
            break;
        }
        // VC6/VC2003 WinMain: push eax (nShowCmd) then the call.
        if ((compilerId == 6 || compilerId == 7) && byteIs(p, 0x50) && byteIs(p + 1, 0xE8) &&
            (byteIs(p - 2, 0xFF) || byteIs(p - 6, 0xFF)) && isWinMainCall(p)) {
            auto d = codeU32(p + 2);
            if (!d) continue;
            info.address = p + 6 + *d;
            info.kind = MainKind::Windowed;
            info.releaseBuild = compilerId == 7 ? byteIs(p - 2, 0xFF) : !byteIs(p - 8, 0x6A);
            break;
        }
        // VC2005/2008 WinMain: push 400000h, the image base as instance handle.
        if ((compilerId == 8 || compilerId == 9) && byteIs(p, 0x68) && byteIs(p + 1, 0x00) && byteIs(p + 2, 0x00) &&
            byteIs(p + 3, 0x40) && byteIs(p + 4, 0x00)) {
            auto d = codeU32(p + 6);
            if (!d) continue;
            info.address = p + 10 + *d;
            info.kind = MainKind::Windowed;
            info.releaseBuild = byteIs(p - 1, 0x53) || opensWithSehProlog(a);
            break;
        }
    }
    if (info.kind == MainKind::None) info = findByExitCall(a);
    if (info.kind == MainKind::None) {
        // No runtime startup: the entry is the program's own code. A debug
        // build shows itself by the stack fill of its prologue
        // (mov eax, 0CCCCCCCCh before rep stosd); anything else is release.
        info.releaseBuild = true;
        for (uint32_t p = entryPoint; p < entryPoint + 64; ++p)
            if (byteIs(p, 0xB8) && byteIs(p + 1, 0xCC) && byteIs(p + 2, 0xCC) && byteIs(p + 3, 0xCC) && byteIs(p + 4, 0xCC))
                info.releaseBuild = false;
    }
    if (info.kind != MainKind::None) info.address = followJumps(info.address);
    return info;
}
