#!/usr/bin/env python3
"""Writes a synthetic 32-bit PE file for the analysis benchmarks.

  synthetic_pe.py OUT.exe ifs N        main calls one procedure of N sequential ifs
  synthetic_pe.py OUT.exe blocks N     ... one procedure of about N blocks (a loop of ifs)
  synthetic_pe.py OUT.exe program KB   ... procedures filling about KB kilobytes of code

No runtime startup: the entry point is main, as in a file without one.
"""
import struct
import sys

BASE = 0x400000
TEXT_RVA = 0x1000


def sequential_ifs(n):
    # test ecx, ecx; je +1; inc eax   -- n times; then ret
    return bytes([0x85, 0xC9, 0x74, 0x01, 0x40]) * n + b"\xC3"


def many_blocks(n):
    # A loop whose body is n/2 ifs on edx: about n blocks, with a back edge.
    body = bytes([0x85, 0xD2, 0x74, 0x01, 0x41]) * (n // 2)  # test edx, edx; je +1; inc ecx
    tail = bytes([0x48])  # dec eax
    # jnz back to the start of the body: rel32
    code = body + tail
    rel = -(len(code) + 6)
    code += b"\x0F\x85" + struct.pack("<i", rel)
    return code + b"\x8B\xC1\xC3"  # mov eax, ecx; ret


def frame_procedure(k):
    # A debug-style procedure: frame, locals, a loop, a call-free body.
    return bytes([
        0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10,              # push ebp; mov ebp, esp; sub esp, 10h
        0xC7, 0x45, 0xFC, k & 0xFF, 0, 0, 0,             # mov [ebp-4], k
        0xC7, 0x45, 0xF8, 0, 0, 0, 0,                    # mov [ebp-8], 0
        0x8B, 0x45, 0xF8, 0x03, 0x45, 0x08, 0x89, 0x45, 0xF8,  # mov eax,[ebp-8]; add eax,[ebp+8]; mov [ebp-8],eax
        0xFF, 0x4D, 0xFC, 0x75, 0xF3,                    # dec dword [ebp-4]; jne back
        0x83, 0x7D, 0xF8, 0x64, 0x7E, 0x07,              # cmp [ebp-8], 100; jle +7
        0xC7, 0x45, 0xF8, 0x64, 0, 0, 0,                 # mov [ebp-8], 100
        0x8B, 0x45, 0xF8, 0x8B, 0xE5, 0x5D, 0xC3,        # mov eax, [ebp-8]; mov esp, ebp; pop ebp; ret
    ])


def program(procedures):
    """main calls every procedure with one argument and sums the results."""
    main = bytearray()
    calls = []
    for i in range(len(procedures)):
        main += b"\x6A" + bytes([i & 0x7F])          # push i
        calls.append(len(main))
        main += b"\xE8\x00\x00\x00\x00"              # call proc
        main += b"\x83\xC4\x04\x01\xC6"              # add esp, 4; add esi, eax
    main += b"\x8B\xC6\xC3"                          # mov eax, esi; ret
    code = bytearray(main)
    starts = []
    for p in procedures:
        while len(code) % 16:
            code += b"\xCC"
        starts.append(len(code))
        code += p
    for at, target in zip(calls, starts):
        struct.pack_into("<i", code, at + 1, target - (at + 5))
    return bytes(code)


def pe(code):
    file_align, sect_align = 0x200, 0x1000
    raw_size = (len(code) + file_align - 1) // file_align * file_align
    virt_size = (len(code) + sect_align - 1) // sect_align * sect_align
    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 0xE0, 0x102)
    opt = bytearray(0xE0)
    struct.pack_into("<HBBIIIIII", opt, 0, 0x10B, 6, 0, raw_size, 0, 0, TEXT_RVA, TEXT_RVA, TEXT_RVA + virt_size)
    struct.pack_into("<III", opt, 28, BASE, sect_align, file_align)
    struct.pack_into("<HHHHHH", opt, 40, 4, 0, 0, 0, 4, 0)
    struct.pack_into("<III", opt, 56, TEXT_RVA + virt_size, 0x200, 0)
    struct.pack_into("<HH", opt, 68, 3, 0)
    struct.pack_into("<IIIIII", opt, 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    section = bytearray(40)
    section[0:5] = b".text"
    struct.pack_into("<IIII", section, 8, len(code), TEXT_RVA, raw_size, 0x200)
    struct.pack_into("<I", section, 36, 0x60000020)
    headers = bytes(dos) + b"PE\0\0" + coff + bytes(opt) + bytes(section)
    headers += b"\0" * (0x200 - len(headers))
    return headers + code + b"\0" * (raw_size - len(code))


def main():
    out, kind, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if kind == "ifs":
        code = program([sequential_ifs(n)])
    elif kind == "blocks":
        code = program([many_blocks(n)])
    elif kind == "program":
        one = len(frame_procedure(0)) + 16
        code = program([frame_procedure(k) for k in range(max(1, n * 1024 // one))])
    else:
        sys.exit("kind must be ifs, blocks or program")
    with open(out, "wb") as f:
        f.write(pe(code))


if __name__ == "__main__":
    main()
