// The startup code of each compiler family calls the user's main in a shape
// of its own; main is found by those shapes, scanning forward from the
// entry point.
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

// Every family's startup hands main's result straight to exit: the call of
// main is followed, after at most its argument clean-up and a store of the
// result, by push eax and a call. This holds where the compiler merged the
// clean-up of main's arguments with earlier ones (add esp, 30h).
MainInfo findByExitCall(uint32_t a) {
    MainInfo info;
    for (uint32_t p = a; p < a + 800; ++p) {
        if (!byteIs(p, 0xE8)) continue;
        Icode call;
        if (!decodeAt(p, call) || call.opcode != OP_CALL || call.numBytes != 5) continue;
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
                ok = decodeAt(q, exitCall) && (exitCall.opcode == OP_CALL);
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
        if (byteIs(p, 0x83) && byteIs(p + 1, 0xC4) && byteIs(p + 2, 0x0C)) {
            auto d = codeU32(p - 4);
            if (!d) continue;
            info.address = p + *d;
            info.kind = MainKind::Console;
            // The release runtimes push argc/argv/envp from memory.
            info.releaseBuild = byteIs(p - 11, 0xFF) && byteIs(p - 17, 0xFF);
            break;
        }
        // VC6/VC2003 WinMain: push eax (nShowCmd) then the call.
        if ((compilerId == 6 || compilerId == 7) && byteIs(p, 0x50) && byteIs(p + 1, 0xE8) &&
            (byteIs(p - 2, 0xFF) || byteIs(p - 6, 0xFF))) {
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
