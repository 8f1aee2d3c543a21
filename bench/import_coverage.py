#!/usr/bin/env python3
"""Share of the functions executables import that ProtoType.dat has a prototype for.

    bench/import_coverage.py [--build DIR] [--min PERCENT] [FILE.exe ...]

Without files: every file of the shared corpus (../shared/corpus from the
repository) and every executable the build made (samples, test programs).
DIR is the build tree holding ProtoType.dat and header-data-names.txt (the
variables the platform's headers declare); default build-dev, then
build-test. Imported data (_iob, _acmdln, a class's vftable) needs no
prototype and is left out; imports by ordinal have no name and are counted
apart. Prints one line per file and the total over distinct names, then the
names without a prototype. With --min, exits 1 when the total is below it.
"""
import argparse
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Runtime data the headers declare under another name or not at all.
RUNTIME_DATA = {
    "_iob", "__iob_func", "_acmdln", "_wcmdln", "__argc", "__argv", "__wargv", "_environ", "_wenviron",
    "__initenv", "__winitenv", "_commode", "_fmode", "_adjust_fdiv", "__mb_cur_max", "_pctype", "_pwctype",
    "_mbctype", "_osver", "_winver", "_winmajor", "_winminor", "_HUGE", "_timezone", "_daylight", "_tzname",
    "__badioinfo", "__pioinfo", "_aexit_rtn", "__onexitbegin", "__onexitend",
}


class BadFile(Exception):
    pass


def u16(b, o):
    if o < 0 or o + 2 > len(b):
        raise BadFile("read past the end at %#x" % o)
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    if o < 0 or o + 4 > len(b):
        raise BadFile("read past the end at %#x" % o)
    return struct.unpack_from("<I", b, o)[0]


def cstring(b, o, limit=512):
    if o < 0 or o >= len(b):
        raise BadFile("string outside the file at %#x" % o)
    end = b.find(b"\0", o, o + limit)
    if end < 0:
        raise BadFile("unterminated string at %#x" % o)
    return b[o:end].decode("latin-1")


def imported_names(path):
    """[(dll, name or None for an ordinal)] of a PE32 file's import table."""
    b = open(path, "rb").read()
    if len(b) < 0x40 or b[:2] != b"MZ":
        raise BadFile("not an MZ file")
    pe = u32(b, 0x3C)
    if b[pe:pe + 4] != b"PE\0\0":
        raise BadFile("no PE signature")
    nsect = u16(b, pe + 6)
    optsize = u16(b, pe + 20)
    opt = pe + 24
    if u16(b, opt) != 0x10B:
        raise BadFile("not PE32")
    import_rva = u32(b, opt + 96 + 8)
    sections = []
    for i in range(nsect):
        s = opt + optsize + 40 * i
        sections.append((u32(b, s + 12), max(u32(b, s + 8), u32(b, s + 16)), u32(b, s + 20)))

    def off(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise BadFile("address %#x in no section" % rva)

    out = []
    if not import_rva:
        return out
    d = off(import_rva)
    for _ in range(4096):
        lookup, name_rva, iat = u32(b, d), u32(b, d + 12), u32(b, d + 16)
        if not name_rva and not iat:
            break
        dll = cstring(b, off(name_rva))
        t = off(lookup or iat)
        for _ in range(65536):
            entry = u32(b, t)
            if not entry:
                break
            out.append((dll, None if entry & 0x80000000 else cstring(b, off(entry & 0x7FFFFFFF) + 2)))
            t += 4
        d += 20
    return out


def prototype_names(path):
    """Names of ProtoType.dat's library and import tables."""
    b = open(path, "rb").read()
    names = set()
    pos = 0

    def table(pos):
        count = u32(b, pos)
        pos += 4
        for _ in range(count):
            length = u32(b, pos)
            if length < 85:
                raise BadFile("prototype record of %d bytes" % length)
            names.add(cstring(b, pos + 44, 32))
            pos += length
        return pos

    pos = table(pos)
    pos += 4 + 69 * u32(b, pos)
    table(pos)
    return names


def is_data(name, header_data):
    if name in header_data or name in RUNTIME_DATA:
        return True
    # A decorated C++ name of data: a vftable (??_7...6B@) or a variable (...@@3...).
    if name.startswith("?"):
        at = name.find("@@")
        return name.startswith("??_7") or (at >= 0 and name[at + 2:at + 3] in ("2", "3", "6", "7"))
    return False


def default_files(build):
    files = []
    corpus = os.path.join(os.path.dirname(ROOT), "shared", "corpus")
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if os.path.exists(manifest):
        for line in open(manifest).read().splitlines()[1:]:
            if line.strip():
                files.append(os.path.join(corpus, line.split("\t")[0]))
    for sub in ("samples", os.path.join("tests", "no_runtime")):
        d = os.path.join(build, sub)
        if os.path.isdir(d):
            files += sorted(os.path.join(d, f) for f in os.listdir(d) if f.lower().endswith(".exe"))
    return files


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", help="build tree with ProtoType.dat")
    ap.add_argument("--min", type=float, help="fail below this percentage")
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = a.build
    if not build:
        for cand in ("build-dev", "build-test", "build-demo"):
            if os.path.exists(os.path.join(ROOT, cand, "ProtoType.dat")):
                build = os.path.join(ROOT, cand)
                break
    if not build or not os.path.exists(os.path.join(build, "ProtoType.dat")):
        sys.exit("import_coverage: no ProtoType.dat (build first, or give --build DIR)")
    protos = prototype_names(os.path.join(build, "ProtoType.dat"))
    data_path = os.path.join(build, "header-data-names.txt")
    header_data = set(open(data_path).read().split()) if os.path.exists(data_path) else set()
    files = a.files or default_files(build)
    if not files:
        sys.exit("import_coverage: no executable to look at")

    all_functions, all_missing = set(), set()
    print("%-60s %9s %9s %8s %8s" % ("file", "functions", "typed", "share", "ordinal"))
    for f in files:
        try:
            imports = imported_names(f)
        except (BadFile, OSError) as e:
            print("%-60s unreadable: %s" % (os.path.basename(f), e))
            continue
        ordinals = sum(1 for _, n in imports if n is None)
        functions = {n for _, n in imports if n is not None and not is_data(n, header_data)}
        # The file keeps 31 characters of a name; the reader looks up as many.
        missing = {n for n in functions if n[:31] not in protos}
        all_functions |= functions
        all_missing |= missing
        share = 100.0 * (len(functions) - len(missing)) / len(functions) if functions else 100.0
        print("%-60s %9d %9d %7.1f%% %8d" % (os.path.basename(f)[:60], len(functions), len(functions) - len(missing),
                                            share, ordinals))
    total = 100.0 * (len(all_functions) - len(all_missing)) / len(all_functions) if all_functions else 100.0
    print("total: %d of %d distinct imported functions have a prototype (%.1f%%)" %
          (len(all_functions) - len(all_missing), len(all_functions), total))
    if all_missing:
        print("without: " + " ".join(sorted(all_missing)))
    if a.min is not None and total < a.min:
        print("below %.1f%%" % a.min)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
