// pe-run: runs a console PE32 program built with the samples' runtime in an
// x86 emulator (unicorn), with standard input and output passed through.
//
// usage: pe-run [--steps N] [--trace-writes OUT] FILE.exe [ARGS...]
//
// --trace-writes writes one line per store the program makes into its own
// image that changes it ("eip address size value", hex) to OUT: comparing
// two builds of one program store by store shows where they part.
//
// The image is mapped at its base, the import slots point at stubs, one per
// import, on a page of their own: each stub is "int 2Eh; ret n". The
// interrupt hook looks the stub up, reads the arguments from the stack,
// does the call here, and sets eax; the stub's own ret pops the stdcall
// arguments. Only the kernel32 calls the samples' runtime makes are there
// (console I/O, heap, command line, environment, version, exit, and the few
// queries its windowed and VC2005 startups make).
//
// Exit status: the program's (ExitProcess's code, or main's result when the
// entry point returns). 125 with a line on standard error beginning
// "pe-run: " when the file cannot be read or is malformed, when the program
// calls an import that is not there, faults, or runs past the step limit
// (200,000,000 instructions unless --steps says otherwise); 2 for a usage
// error.
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// The host's environment, which run() copies into the emulated heap for the program.
extern char** environ;

namespace {

// A program may itself exit with 125; only the "pe-run: " line on standard error tells the two
// apart.
constexpr int STATUS_FAIL = 125;

// Memory layout of the emulated process. The image goes wherever its
// header says, as long as it stays clear of these.
constexpr uint32_t STACK_BASE = 0x00100000, STACK_SIZE = 0x00100000;
// 64 MB, handed out from the bottom up by Process::alloc. The command line and environment take
// the first blocks.
constexpr uint32_t HEAP_BASE = 0x10000000, HEAP_SIZE = 0x04000000;
constexpr uint32_t GDT_BASE = 0x7FFC0000, GDT_SIZE = 0x1000;
constexpr uint32_t TIB_BASE = 0x7FFD0000, TIB_SIZE = 0x2000;  // TIB, then PEB
constexpr uint32_t PEB_BASE = TIB_BASE + 0x1000;
constexpr uint32_t STUB_BASE = 0x7FFE0000, STUB_SIZE = 0x10000, STUB_STRIDE = 16;
// 0x10000 / 16 gives 4096 stubs. 4095 can serve imports, and the remaining one, at 0x7FFEFFF0, is
// the return stub.
constexpr uint32_t MAX_STUBS = STUB_SIZE / STUB_STRIDE - 1;
// The last stub is where the entry point returns to.
constexpr uint32_t RETURN_STUB = STUB_BASE + MAX_STUBS * STUB_STRIDE;
constexpr uint8_t STUB_INT = 0x2E;
// Bounds the memory a header can ask for, and keeps the rounding of SizeOfImage up to a page from
// wrapping.
constexpr uint32_t MAX_IMAGE = 0x08000000;

// Handles given out for the standard streams and the heap.
constexpr uint32_t H_STDIN = 0x10, H_STDOUT = 0x14, H_STDERR = 0x18, H_HEAP = 0x00A00000;

// Standard output is flushed first so that text still buffered there comes before the message.
// Callers rely on this not returning and carry on without a check of their own.
[[noreturn]] void failExit(const char* format, ...) {
    std::fflush(stdout);
    std::fputs("pe-run: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(STATUS_FAIL);
}

// Reads little-endian and does not check the offset. Callers must have tested the range with
// inside() first; the same holds for rd32 and wr32.
uint16_t rd16(const std::vector<uint8_t>& b, size_t off) {
    return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}
uint32_t rd32(const std::vector<uint8_t>& b, size_t off) {
    return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
           static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}
void wr32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------
// The PE file, laid out as in memory.

struct Import {
    std::string dll;   // as the import table names it
    std::string name;  // or "#ordinal"
};

// Because bytes is indexed by RVA, a table in the image is read with its RVA as the offset, and
// run() can copy the whole vector to base in one write.
struct Image {
    uint32_t base = 0;
    uint32_t size = 0;  // SizeOfImage rounded up to a page
    uint32_t entry = 0;
    std::vector<uint8_t> bytes;  // size bytes: headers and sections at their RVAs
    std::vector<Import> imports;  // in slot order; stub i serves imports[i]
};

// Compares by subtraction so that off + len is never formed and cannot wrap. An empty range at the
// very end counts as inside: off 0x1000, len 0, total 0x1000 is accepted.
bool inside(uint64_t off, uint64_t len, uint64_t total) { return off <= total && len <= total - off; }

// A NUL-terminated name at rva inside the image, or fail.
std::string imageString(const Image& img, uint32_t rva, const char* what) {
    if (rva >= img.bytes.size()) failExit("malformed file: %s name outside the image", what);
    std::string s;
    for (uint32_t i = rva; i < img.bytes.size(); ++i) {
        if (img.bytes[i] == 0) return s;
        // Stops the scan of a name longer than 4097 characters, which then fails as not
        // terminated.
        if (s.size() > 4096) break;
        s.push_back(static_cast<char>(img.bytes[i]));
    }
    failExit("malformed file: %s name not terminated", what);
}

// Checks each header before reading through it, copies headers and sections to their RVAs, and
// last walks the import table in that copy. The order matters: import RVAs only make sense once
// the sections are in place. Anything malformed ends the process through failExit, so a returned
// Image has passed all the checks.
Image loadImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) failExit("cannot open %s: %s", path.c_str(), std::strerror(errno));
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) failExit("cannot read %s", path.c_str());
    const char* name = path.c_str();
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') failExit("%s: not a PE file (no MZ header)", name);
    const uint32_t pe = rd32(file, 0x3C);
    // 24 bytes cover the 4-byte signature and the 20-byte file header read next.
    if (!inside(pe, 24, file.size()) || rd32(file, pe) != 0x00004550) failExit("%s: not a PE file (no PE signature)", name);
    const uint32_t fh = pe + 4;
    if (rd16(file, fh) != 0x14C) failExit("%s: not an x86 (i386) image", name);
    const uint32_t nSections = rd16(file, fh + 2);
    const uint32_t optSize = rd16(file, fh + 16);
    const uint32_t opt = fh + 20;
    // The fixed part of a PE32 optional header is 96 bytes, ending with the directory count at
    // offset 92. This check covers all the fixed fields read below.
    if (optSize < 96 || !inside(opt, optSize, file.size())) failExit("%s: malformed file: optional header truncated", name);
    if (rd16(file, opt) != 0x10B) failExit("%s: not a PE32 image (optional header magic %04x)", name, rd16(file, opt));
    Image img;
    img.entry = rd32(file, opt + 16);
    img.base = rd32(file, opt + 28);
    const uint32_t sizeOfImage = rd32(file, opt + 56);
    const uint32_t sizeOfHeaders = rd32(file, opt + 60);
    const uint32_t nDirs = rd32(file, opt + 92);
    if (img.base % 0x10000 != 0) failExit("%s: malformed file: image base %08x not 64K aligned", name, img.base);
    if (sizeOfImage == 0 || sizeOfImage > MAX_IMAGE) failExit("%s: malformed file: size of image %08x", name, sizeOfImage);
    // For example, 0x5001 becomes 0x6000.
    img.size = (sizeOfImage + 0xFFF) & ~0xFFFu;
    const uint64_t end = static_cast<uint64_t>(img.base) + img.size;
    // Half-open ranges compared in 64 bits, so a region that merely touches the image does not
    // overlap it. An image at 0x400000 of the largest allowed size ends at 0x8400000, clear of
    // both the stack and the heap.
    auto overlaps = [&](uint32_t b, uint32_t s) { return img.base < static_cast<uint64_t>(b) + s && b < end; };
    if (end > 0x7FFC0000ull || img.base < 0x10000 || overlaps(STACK_BASE, STACK_SIZE) || overlaps(HEAP_BASE, HEAP_SIZE))
        failExit("%s: image at %08x..%08x overlaps the emulator's own memory", name, img.base,
                 static_cast<uint32_t>(end));
    if (img.entry == 0 || img.entry >= img.size) failExit("%s: malformed file: entry point %08x outside the image", name, img.entry);
    // Zero filling gives uninitialised data its starting value: the section copies below write
    // only the bytes the file holds.
    img.bytes.assign(img.size, 0);
    // The smallest of the three sizes keeps the copy inside both the file and the image, even when
    // SizeOfHeaders is larger than either.
    const uint32_t headerBytes = static_cast<uint32_t>(std::min<uint64_t>({sizeOfHeaders, file.size(), img.size}));
    std::memcpy(img.bytes.data(), file.data(), headerBytes);

    const uint32_t secTable = opt + optSize;
    if (!inside(secTable, static_cast<uint64_t>(nSections) * 40, file.size()))
        failExit("%s: malformed file: section table outside the file", name);
    for (uint32_t i = 0; i < nSections; ++i) {
        const uint32_t s = secTable + i * 40;
        const uint32_t vsize = rd32(file, s + 8), va = rd32(file, s + 12);
        const uint32_t rawSize = rd32(file, s + 16), rawPtr = rd32(file, s + 20);
        // A section with no virtual size takes its raw size instead.
        const uint32_t memSize = vsize ? vsize : rawSize;
        if (!inside(va, memSize, img.size)) failExit("%s: malformed file: section %u outside the image", name, i);
        // Raw size 0x200 with virtual size 0x123 copies 0x123 bytes, leaving out the file padding.
        // Raw size 0x200 with virtual size 0x1000 copies 0x200 and leaves the other 0xE00 zero.
        const uint32_t copy = std::min(rawSize, memSize);
        if (copy && !inside(rawPtr, copy, file.size()))
            failExit("%s: malformed file: section %u's data outside the file", name, i);
        if (copy) std::memcpy(img.bytes.data() + va, file.data() + rawPtr, copy);
    }

    // Imports: descriptors of 20 bytes up to an all-zero one.
    if (nDirs >= 2 && optSize >= 96 + 16) {
        // Directories are 8 bytes each after the fixed 96, and the import table is the second one,
        // hence the further 8.
        const uint32_t dirRva = rd32(file, opt + 96 + 8);
        const uint32_t dirSize = rd32(file, opt + 96 + 12);
        if (dirRva != 0 || dirSize != 0) {
            for (uint32_t d = dirRva;; d += 20) {
                if (!inside(d, 20, img.size)) failExit("%s: malformed file: import table outside the image", name);
                const uint32_t lookup = rd32(img.bytes, d), nameRva = rd32(img.bytes, d + 12), iat = rd32(img.bytes, d + 16);
                if (lookup == 0 && nameRva == 0 && iat == 0) break;
                const std::string dll = imageString(img, nameRva, "import library");
                // Without a lookup table the names are read from the import slots themselves.
                const uint32_t names = lookup ? lookup : iat;
                for (uint32_t k = 0;; ++k) {
                    const uint64_t slot = static_cast<uint64_t>(iat) + 4ull * k, entry = static_cast<uint64_t>(names) + 4ull * k;
                    if (!inside(slot, 4, img.size) || !inside(entry, 4, img.size))
                        failExit("%s: malformed file: import slots of %s outside the image", name, dll.c_str());
                    // Must be read before the slot is written below: without a lookup table, entry
                    // and slot are the same four bytes.
                    const uint32_t thunk = rd32(img.bytes, entry);
                    if (thunk == 0) break;
                    // The top bit of a thunk marks an import by ordinal, held in the low 16 bits:
                    // 0x80000011 gives "#17". Otherwise it is the RVA of a 2-byte hint followed by
                    // the name.
                    Import imp{dll, ""};
                    if (thunk & 0x80000000u)
                        imp.name = "#" + std::to_string(thunk & 0xFFFF);
                    else
                        imp.name = imageString(img, thunk + 2, "imported function");  // after the hint
                    if (img.imports.size() >= MAX_STUBS) failExit("%s: more than %u imports", name, MAX_STUBS);
                    // Ties slot, stub and import together by index. The import with index 3 gets
                    // 0x7FFE0030, so an indirect call through its slot lands on stub 3.
                    wr32(img.bytes, static_cast<size_t>(slot), STUB_BASE + STUB_STRIDE * static_cast<uint32_t>(img.imports.size()));
                    img.imports.push_back(imp);
                }
            }
        }
    }
    return img;
}

// ---------------------------------------------------------------------------
// The emulated process.

struct Process;
using Handler = uint32_t (*)(Process&, const uint32_t* args);

// argCount is used twice: onInterrupt reads that many arguments, and run() writes four times as
// many bytes into the stub's ret. A wrong count would leave the program's esp off after the call.
struct ApiEntry {
    const char* name;
    uint8_t argCount;  // stdcall: the stub pops these
    Handler fn;
};

struct Process {
    uc_engine* uc = nullptr;
    Image img;
    std::vector<const ApiEntry*> stubs;  // per import, null when unknown
    bool exited = false;
    int exitCode = 0;
    bool failed = false;
    std::string failure;
    uint32_t heapNext = HEAP_BASE;
    std::map<uint32_t, uint32_t> blockSizes;
    uint32_t commandLineA = 0, commandLineW = 0, environmentA = 0;
    uint32_t ticks = 0;
    uint64_t faultAddress = 0;
    bool faultIsMemory = false;
    FILE* trace = nullptr;  // --trace-writes

    // Keeps the first reason when several failures follow each other. It only asks the emulator to
    // stop and then returns, so a handler goes on running after the call.
    void fail(const std::string& why) {
        if (!failed) {
            failed = true;
            failure = why;
        }
        uc_emu_stop(uc);
    }
    // An empty transfer succeeds without looking at the address, so a null pointer with a count of
    // 0 is accepted.
    bool read(uint32_t addr, void* out, size_t n) { return n == 0 || uc_mem_read(uc, addr, out, n) == UC_ERR_OK; }
    bool write(uint32_t addr, const void* in, size_t n) { return n == 0 || uc_mem_write(uc, addr, in, n) == UC_ERR_OK; }
    bool write32(uint32_t addr, uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return write(addr, b, 4);
    }
    bool read32(uint32_t addr, uint32_t& v) {
        uint8_t b[4];
        if (!read(addr, b, 4)) return false;
        v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        return true;
    }
    uint32_t alloc(uint32_t size) {
        // Rounds up to 16 bytes, with at least 16 for a request of 0: 17 takes 32. Starting from
        // HEAP_BASE this keeps all blocks 16-byte aligned.
        const uint32_t rounded = (std::max<uint32_t>(size, 1) + 15) & ~15u;
        // The test on size itself is needed because the rounding can wrap: 0xFFFFFFFF would round
        // to 0 and pass the second test.
        if (size > HEAP_SIZE || rounded > HEAP_BASE + HEAP_SIZE - heapNext) return 0;
        const uint32_t p = heapNext;
        heapNext += rounded;
        blockSizes[p] = size;
        return p;
    }
    // Gives the address of the copy, or 0 when the heap has no room left.
    uint32_t copyIn(const std::vector<uint8_t>& bytes) {
        const uint32_t p = alloc(static_cast<uint32_t>(bytes.size()));
        if (p) write(p, bytes.data(), bytes.size());
        return p;
    }
};

int streamFd(uint32_t handle) {
    switch (handle) {
    case H_STDIN: return 0;
    case H_STDOUT: return 1;
    case H_STDERR: return 2;
    default: return -1;
    }
}

// exited is set before stopping, since run() takes a stop without it for the step limit.
uint32_t apiExitProcess(Process& p, const uint32_t* a) {
    p.exited = true;
    p.exitCode = static_cast<int>(a[0]);
    uc_emu_stop(p.uc);
    return 0;
}
uint32_t apiTerminateProcess(Process& p, const uint32_t* a) {
    // 0xFFFFFFFF is the pseudo handle GetCurrentProcess returns.
    if (a[0] != 0xFFFFFFFFu) return 0;  // only the current process
    p.exited = true;
    p.exitCode = static_cast<int>(a[1]);
    uc_emu_stop(p.uc);
    return 1;
}
uint32_t apiGetStdHandle(Process&, const uint32_t* a) {
    // The standard handle numbers are negative, so the argument is compared as signed: 0xFFFFFFF5
    // is -11, standard output.
    switch (static_cast<int32_t>(a[0])) {
    case -10: return H_STDIN;
    case -11: return H_STDOUT;
    case -12: return H_STDERR;
    default: return 0xFFFFFFFFu;  // INVALID_HANDLE_VALUE
    }
}
uint32_t apiWriteFile(Process& p, const uint32_t* a) {
    // (handle, buffer, count, written*, overlapped*)
    const int fd = streamFd(a[0]);
    // No buffer is larger than the heap; a count beyond it is a bad argument.
    if (fd < 0 || a[4] != 0 || a[2] > HEAP_SIZE) return 0;
    std::vector<uint8_t> buf(a[2]);
    if (!p.read(a[1], buf.data(), buf.size())) return 0;
    size_t done = 0;
    // Writes go straight to the descriptor, so anything still in the stdio buffer is pushed out
    // before error text appears.
    if (fd == 2) std::fflush(stdout);
    // The host may take only part of the buffer, so the rest is offered again, as it is after an
    // interrupted call.
    while (done < buf.size()) {
        const ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The count is stored even when not everything was written; the result then reports failure
    // for the short write.
    if (a[3] && !p.write32(a[3], static_cast<uint32_t>(done))) return 0;
    return done == buf.size();
}
uint32_t apiReadFile(Process& p, const uint32_t* a) {
    // (handle, buffer, count, read*, overlapped*)
    const int fd = streamFd(a[0]);
    if (fd != 0 || a[4] != 0) return 0;
    // At most 1 MiB per call. A larger request gets a short read, which the program sees in the
    // returned count.
    std::vector<uint8_t> buf(std::min<uint32_t>(a[2], 1 << 20));
    ssize_t n;
    do n = ::read(fd, buf.data(), buf.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) return 0;
    if (!p.write(a[1], buf.data(), static_cast<size_t>(n))) return 0;
    if (a[3] && !p.write32(a[3], static_cast<uint32_t>(n))) return 0;
    return 1;  // end of file: success with nothing read
}
uint32_t apiHeapCreate(Process&, const uint32_t*) { return H_HEAP; }
uint32_t apiGetProcessHeap(Process&, const uint32_t*) { return H_HEAP; }
uint32_t apiHeapAlloc(Process& p, const uint32_t* a) {
    if (a[0] != H_HEAP) return 0;
    return p.alloc(a[2]);  // fresh memory is zero: HEAP_ZERO_MEMORY holds too
}
// Only tells whether the block is known. Nothing goes back to the heap and the entry stays, which
// is what keeps newly allocated memory zero.
uint32_t apiHeapFree(Process& p, const uint32_t* a) { return a[0] == H_HEAP && (a[2] == 0 || p.blockSizes.count(a[2])); }
uint32_t apiHeapReAlloc(Process& p, const uint32_t* a) {
    // (heap, flags, block, size)
    auto it = p.blockSizes.find(a[2]);
    if (a[0] != H_HEAP || it == p.blockSizes.end()) return 0;
    const uint32_t old = it->second;
    // Always moves to a new block, even when shrinking. Growing from 10 to 100 bytes copies 10 and
    // leaves the other 90 zero.
    const uint32_t q = p.alloc(a[3]);
    if (!q) return 0;
    std::vector<uint8_t> buf(std::min(old, a[3]));
    if (!p.read(a[2], buf.data(), buf.size()) || !p.write(q, buf.data(), buf.size())) return 0;
    return q;
}
uint32_t apiHeapSize(Process& p, const uint32_t* a) {
    auto it = p.blockSizes.find(a[2]);
    return it == p.blockSizes.end() ? 0xFFFFFFFFu : it->second;
}
uint32_t apiGetCommandLineA(Process& p, const uint32_t*) { return p.commandLineA; }
uint32_t apiGetCommandLineW(Process& p, const uint32_t*) { return p.commandLineW; }
// All callers get the same block, which is why freeing it does nothing.
uint32_t apiGetEnvironmentStrings(Process& p, const uint32_t*) { return p.environmentA; }
uint32_t apiFreeEnvironmentStrings(Process&, const uint32_t*) { return 1; }
uint32_t apiGetVersionExA(Process& p, const uint32_t* a) {
    // OSVERSIONINFOA (148 bytes) or OSVERSIONINFOEXA (156): Windows XP SP3.
    uint32_t size;
    // The program states the structure size in its first field; other sizes are refused before
    // anything is written.
    if (!p.read32(a[0], size) || (size != 148 && size != 156)) return 0;
    std::vector<uint8_t> info(size, 0);
    wr32(info, 0, size);
    wr32(info, 4, 5);     // major
    wr32(info, 8, 1);     // minor
    wr32(info, 12, 2600); // build
    wr32(info, 16, 2);    // VER_PLATFORM_WIN32_NT
    // Copies the 14 characters without a terminator, which the zeroed buffer supplies.
    std::memcpy(info.data() + 20, "Service Pack 3", 14);
    if (size == 156) info[148] = 3;  // wServicePackMajor
    return p.write(a[0], info.data(), info.size());
}
// A null name means the program itself. Any named module gets 0, as if it were not loaded.
uint32_t apiGetModuleHandle(Process& p, const uint32_t* a) { return a[0] == 0 ? p.img.base : 0; }
uint32_t apiGetStartupInfo(Process& p, const uint32_t* a) {
    // 68 bytes is the 32-bit STARTUPINFO, the same for the A and W calls. With the flags left
    // zero, the other fields count as not set.
    std::vector<uint8_t> info(68, 0);
    wr32(info, 0, 68);
    p.write(a[0], info.data(), info.size());
    return 0;
}
uint32_t apiGetCurrentProcess(Process&, const uint32_t*) { return 0xFFFFFFFFu; }
uint32_t apiGetCurrentProcessId(Process&, const uint32_t*) { return 1000; }
uint32_t apiGetCurrentThreadId(Process&, const uint32_t*) { return 1004; }
// Time stands still but for a counter, so that runs are reproducible.
uint32_t apiGetTickCount(Process& p, const uint32_t*) { return 100000 + 16 * p.ticks++; }
uint32_t apiGetSystemTimeAsFileTime(Process& p, const uint32_t* a) {
    // File time counts units of 100 ns, so each step of the counter is 1 ms.
    const uint64_t t = 0x01C8A2B4C0000000ull + 10000ull * p.ticks++;
    p.write32(a[0], static_cast<uint32_t>(t));
    p.write32(a[0] + 4, static_cast<uint32_t>(t >> 32));
    return 0;
}
uint32_t apiQueryPerformanceCounter(Process& p, const uint32_t* a) {
    // The first clock call of a run sees 1000000 here; each earlier call of any clock adds 1000.
    const uint64_t t = 1000000ull + 1000ull * p.ticks++;
    return p.write32(a[0], static_cast<uint32_t>(t)) && p.write32(a[0] + 4, static_cast<uint32_t>(t >> 32));
}
uint32_t apiSleep(Process&, const uint32_t*) { return 0; }
uint32_t apiInterlockedExchange(Process& p, const uint32_t* a) {
    uint32_t old = 0;
    // The value returned after a failure does not matter: the emulator has been told to stop, and
    // run() reports the failure.
    if (!p.read32(a[0], old) || !p.write32(a[0], a[1])) p.fail("InterlockedExchange on an invalid address");
    return old;
}
uint32_t apiInterlockedCompareExchange(Process& p, const uint32_t* a) {
    // (destination, exchange, comparand)
    uint32_t old = 0;
    if (!p.read32(a[0], old)) p.fail("InterlockedCompareExchange on an invalid address");
    else if (old == a[2]) p.write32(a[0], a[1]);
    // The old value is returned whether or not the exchange happened; the program compares it with
    // its comparand to find out.
    return old;
}
uint32_t apiGetLastError(Process&, const uint32_t*) { return 0; }

// Searched in order by exact name. Each count must be that of the real stdcall function, and more
// than 8 would overrun the argument array in onInterrupt.
const ApiEntry KERNEL32[] = {
    {"ExitProcess", 1, apiExitProcess},
    {"TerminateProcess", 2, apiTerminateProcess},
    {"GetStdHandle", 1, apiGetStdHandle},
    {"WriteFile", 5, apiWriteFile},
    {"ReadFile", 5, apiReadFile},
    {"HeapCreate", 3, apiHeapCreate},
    {"GetProcessHeap", 0, apiGetProcessHeap},
    {"HeapAlloc", 3, apiHeapAlloc},
    {"HeapFree", 3, apiHeapFree},
    {"HeapReAlloc", 4, apiHeapReAlloc},
    {"HeapSize", 3, apiHeapSize},
    {"GetCommandLineA", 0, apiGetCommandLineA},
    {"GetCommandLineW", 0, apiGetCommandLineW},
    {"GetEnvironmentStrings", 0, apiGetEnvironmentStrings},
    {"GetEnvironmentStringsA", 0, apiGetEnvironmentStrings},
    {"FreeEnvironmentStringsA", 1, apiFreeEnvironmentStrings},
    {"GetVersionExA", 1, apiGetVersionExA},
    {"GetModuleHandleA", 1, apiGetModuleHandle},
    {"GetModuleHandleW", 1, apiGetModuleHandle},
    {"GetStartupInfoA", 1, apiGetStartupInfo},
    {"GetStartupInfoW", 1, apiGetStartupInfo},
    {"GetCurrentProcess", 0, apiGetCurrentProcess},
    {"GetCurrentProcessId", 0, apiGetCurrentProcessId},
    {"GetCurrentThreadId", 0, apiGetCurrentThreadId},
    {"GetTickCount", 0, apiGetTickCount},
    {"GetSystemTimeAsFileTime", 1, apiGetSystemTimeAsFileTime},
    {"QueryPerformanceCounter", 1, apiQueryPerformanceCounter},
    {"Sleep", 1, apiSleep},
    {"InterlockedExchange", 2, apiInterlockedExchange},
    {"InterlockedCompareExchange", 3, apiInterlockedCompareExchange},
    {"GetLastError", 0, apiGetLastError},
};

// Ignores case, because import tables spell library names either way, such as KERNEL32.dll. The
// casts keep tolower within its valid range for bytes above 0x7F.
bool sameText(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Function names must match exactly. An import by ordinal has a name like "#17" and so finds no
// entry; it fails only if the program calls it.
const ApiEntry* findApi(const Import& imp) {
    if (!sameText(imp.dll, "kernel32.dll")) return nullptr;
    for (const ApiEntry& e : KERNEL32)
        if (imp.name == e.name) return &e;
    return nullptr;
}

// The numbers are the x86 exception vectors.
const char* exceptionName(uint32_t intno) {
    switch (intno) {
    case 0: return "divide error";
    case 1: return "debug trap";
    case 3: return "breakpoint (int3)";
    case 4: return "overflow";
    case 5: return "bound range exceeded";
    case 6: return "invalid opcode";
    case 7: return "no floating-point unit";
    case 8: return "double fault";
    case 10: return "invalid TSS";
    case 11: return "segment not present";
    case 12: return "stack fault";
    case 13: return "general protection fault";
    case 14: return "page fault";
    case 16: return "floating-point error";
    case 17: return "alignment check";
    default: return "interrupt";
    }
}

// Runs for software interrupts and processor exceptions alike. An int from the start of a stub is
// a system call or the final return; everything else ends the run as a failure. After a handled
// call, emulation resumes at the stub's ret, so esp must be left alone here.
void onInterrupt(uc_engine* uc, uint32_t intno, void* data) {
    Process& p = *static_cast<Process*>(data);
    uint32_t eip = 0, esp = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    uc_reg_read(uc, UC_X86_REG_ESP, &esp);
    // eip is past the two-byte int instruction of a stub.
    const uint32_t at = eip - 2;
    // All the conditions are needed: the program could execute int 2Eh in its own code, which must
    // not be taken for a call. The stride test makes the index below exact.
    if (intno != STUB_INT || at < STUB_BASE || at >= STUB_BASE + STUB_SIZE || (at - STUB_BASE) % STUB_STRIDE != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "processor exception %u (%s) near eip %08x", intno, exceptionName(intno), eip);
        p.fail(text);
        return;
    }
    if (at == RETURN_STUB) {  // the entry point returned
        uint32_t eax = 0;
        uc_reg_read(uc, UC_X86_REG_EAX, &eax);
        p.exited = true;
        p.exitCode = static_cast<int>(eax);
        uc_emu_stop(uc);
        return;
    }
    const uint32_t index = (at - STUB_BASE) / STUB_STRIDE;
    const ApiEntry* api = index < p.stubs.size() ? p.stubs[index] : nullptr;
    if (!api) {
        const Import& imp = p.img.imports[index];
        uint32_t ret = 0;
        // The stub has pushed nothing, so esp still points at the return address, which shows
        // where the call came from.
        p.read32(esp, ret);
        char where[48];
        std::snprintf(where, sizeof where, " (return address %08x)", ret);
        p.fail("call of " + imp.dll + "!" + imp.name + ", which pe-run does not provide" + where);
        return;
    }
    // With the return address at esp, argument 0 is at esp + 4 and argument 4 of WriteFile at esp
    // + 20.
    uint32_t args[8] = {};
    for (uint32_t i = 0; i < api->argCount; ++i)
        if (!p.read32(esp + 4 + 4 * i, args[i])) {
            p.fail(std::string("stack unreadable in a call of ") + api->name);
            return;
        }
    const uint32_t result = api->fn(p, args);
    uc_reg_write(uc, UC_X86_REG_EAX, &result);
}

void onImageWrite(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t value, void* data) {
    auto& p = *static_cast<Process*>(data);
    // A store of what is there already changes nothing: left out, so that
    // two builds differing only in such stores (g = g) compare the same.
    uint8_t before[8] = {};
    if (size > 0 && size <= 8 && uc_mem_read(uc, address, before, static_cast<size_t>(size)) == UC_ERR_OK) {
        bool same = true;
        for (int k = 0; k < size; ++k) same = same && before[k] == static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k));
        if (same) return;
    }
    uint32_t eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    std::fprintf(p.trace, "%08x %08llx %d %llx\n", eip, static_cast<unsigned long long>(address), size,
                 static_cast<unsigned long long>(value) & (size >= 8 ? ~0ull : (1ull << (8 * size)) - 1));
}

// Only records the address. Returning false leaves the access unresolved, so uc_emu_start ends
// with the matching error, which run() turns into the message.
bool onInvalidMemory(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* data) {
    Process& p = *static_cast<Process*>(data);
    p.faultAddress = address;
    p.faultIsMemory = true;
    (void)type;
    return false;
}

// Null means the error is not a memory fault, and the caller falls back to the emulator's own
// text.
const char* memoryAccess(uc_err err) {
    switch (err) {
    case UC_ERR_READ_UNMAPPED: return "read of unmapped memory";
    case UC_ERR_WRITE_UNMAPPED: return "write to unmapped memory";
    case UC_ERR_FETCH_UNMAPPED: return "execution of unmapped memory";
    case UC_ERR_READ_PROT: return "read of protected memory";
    case UC_ERR_WRITE_PROT: return "write to protected memory";
    case UC_ERR_FETCH_PROT: return "execution of protected memory";
    default: return nullptr;
    }
}

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) failExit("emulator setup failed (%s): %s", what, uc_strerror(err));
}

// The command line as Windows hands it over: the program name quoted when it
// holds blanks, then each argument, quoted when it holds blanks or is empty.
std::string commandLine(const std::string& program, const std::vector<std::string>& args) {
    // say "x" becomes "say \"x\"", and an empty argument becomes a pair of quotes, so that it
    // still counts as one.
    auto quote = [](const std::string& s) {
        if (!s.empty() && s.find_first_of(" \t\"") == std::string::npos) return s;
        std::string q = "\"";
        for (char c : s) {
            if (c == '"') q += '\\';
            q += c;
        }
        return q + "\"";
    };
    std::string line = quote(program);
    for (const std::string& a : args) line += " " + quote(a);
    return line;
}

// The order matters: the table must be in memory and GDTR must point at it before a selector is
// loaded, since loading a segment register reads its descriptor.
void setUpSegments(Process& p) {
    // fs: a data segment over the TIB, as the system gives each thread.
    check(uc_mem_map(p.uc, GDT_BASE, GDT_SIZE, UC_PROT_READ | UC_PROT_WRITE), "GDT");
    check(uc_mem_map(p.uc, TIB_BASE, TIB_SIZE, UC_PROT_READ | UC_PROT_WRITE), "TIB");
    // Packs base and limit into the split fields of an x86 descriptor. For the TIB at 0x7FFD0000
    // the low 24 bits, 0xFD0000, go to bit 16 and the top byte, 0x7F, to bit 56. A limit of 1 in
    // 4K units covers two pages, TIB and PEB.
    auto descriptor = [](uint32_t base, uint32_t limit, uint8_t access) {
        uint64_t d = limit & 0xFFFF;
        d |= static_cast<uint64_t>(base & 0xFFFFFF) << 16;
        d |= static_cast<uint64_t>(access) << 40;
        d |= static_cast<uint64_t>((limit >> 16) & 0xF) << 48;
        d |= static_cast<uint64_t>(0xC) << 52;  // 4K granularity, 32-bit
        d |= static_cast<uint64_t>(base >> 24) << 56;
        return d;
    };
    // 1: fs, two pages, present, DPL 3, data read/write. 2: flat 32-bit data
    // for ss, ds and es (with a new table they are loaded from it again, and
    // ss must say 32-bit for esp to be used whole).
    const uint64_t gdt[3] = {0, descriptor(TIB_BASE, 0x1, 0xF2), descriptor(0, 0xFFFFF, 0x92)};
    check(uc_mem_write(p.uc, GDT_BASE, gdt, sizeof gdt), "GDT");
    uc_x86_mmr gdtr{};
    gdtr.base = GDT_BASE;
    // A table limit is the offset of its last byte: three entries of 8 bytes give 23.
    gdtr.limit = sizeof gdt - 1;
    check(uc_reg_write(p.uc, UC_X86_REG_GDTR, &gdtr), "GDTR");
    // A selector is the table index shifted past three low bits, giving 8 and 16 here.
    const uint32_t fs = 1 << 3, flat = 2 << 3;
    check(uc_reg_write(p.uc, UC_X86_REG_SS, &flat), "ss");
    check(uc_reg_write(p.uc, UC_X86_REG_DS, &flat), "ds");
    check(uc_reg_write(p.uc, UC_X86_REG_ES, &flat), "es");
    check(uc_reg_write(p.uc, UC_X86_REG_FS, &fs), "fs");
    // NT_TIB: exception list (none), stack base and limit, self; PEB.
    p.write32(TIB_BASE + 0x00, 0xFFFFFFFFu);
    p.write32(TIB_BASE + 0x04, STACK_BASE + STACK_SIZE);
    p.write32(TIB_BASE + 0x08, STACK_BASE);
    // The TIB's own linear address, so that code can get from fs:[18h] to an ordinary pointer.
    p.write32(TIB_BASE + 0x18, TIB_BASE);
    // These ids must agree with what apiGetCurrentProcessId and apiGetCurrentThreadId return.
    p.write32(TIB_BASE + 0x20, 1000);  // process id
    p.write32(TIB_BASE + 0x24, 1004);  // thread id
    p.write32(TIB_BASE + 0x30, PEB_BASE);
    p.write32(PEB_BASE + 0x08, p.img.base);  // ImageBaseAddress
    p.write32(PEB_BASE + 0x18, H_HEAP);      // ProcessHeap
}

int run(const std::string& path, const std::vector<std::string>& args, uint64_t steps, const std::string& tracePath) {
    Process p;
    p.img = loadImage(path);
    check(uc_open(UC_ARCH_X86, UC_MODE_32, &p.uc), "open");
    check(uc_mem_map(p.uc, p.img.base, p.img.size, UC_PROT_ALL), "image");
    check(uc_mem_write(p.uc, p.img.base, p.img.bytes.data(), p.img.bytes.size()), "image");
    check(uc_mem_map(p.uc, STACK_BASE, STACK_SIZE, UC_PROT_READ | UC_PROT_WRITE), "stack");
    check(uc_mem_map(p.uc, HEAP_BASE, HEAP_SIZE, UC_PROT_READ | UC_PROT_WRITE), "heap");
    check(uc_mem_map(p.uc, STUB_BASE, STUB_SIZE, UC_PROT_READ | UC_PROT_EXEC), "stubs");
    setUpSegments(p);

    // Stubs: int 2Eh, then ret n for a stdcall call of n arguments (ret
    // alone for an unknown import, which never gets that far).
    std::vector<uint8_t> stubs(STUB_SIZE, 0xF4);  // hlt
    for (size_t i = 0; i < p.img.imports.size(); ++i) {
        const ApiEntry* api = findApi(p.img.imports[i]);
        p.stubs.push_back(api);
        uint8_t* s = stubs.data() + i * STUB_STRIDE;
        s[0] = 0xCD;
        s[1] = STUB_INT;
        const uint16_t pop = api ? static_cast<uint16_t>(api->argCount * 4) : 0;
        s[2] = 0xC2;
        s[3] = static_cast<uint8_t>(pop);
        s[4] = static_cast<uint8_t>(pop >> 8);
    }
    stubs[RETURN_STUB - STUB_BASE] = 0xCD;
    stubs[RETURN_STUB - STUB_BASE + 1] = STUB_INT;
    check(uc_mem_write(p.uc, STUB_BASE, stubs.data(), stubs.size()), "stubs");

    // Command line and environment strings live at the start of the heap.
    std::string program = path;
    if (size_t slash = program.find_last_of('/'); slash != std::string::npos) program = program.substr(slash + 1);
    const std::string line = commandLine(program, args);
    p.commandLineA = p.copyIn(std::vector<uint8_t>(line.c_str(), line.c_str() + line.size() + 1));
    std::vector<uint8_t> wide;
    for (unsigned char c : line) wide.insert(wide.end(), {c, 0});
    wide.insert(wide.end(), {0, 0});
    p.commandLineW = p.copyIn(wide);
    std::vector<uint8_t> env;
    for (char** e = environ; e && *e; ++e) env.insert(env.end(), *e, *e + std::strlen(*e) + 1);
    if (env.empty()) env.push_back(0);
    env.push_back(0);
    p.environmentA = p.copyIn(env);

    // The stack: the entry point returns to the return stub.
    const uint32_t esp = STACK_BASE + STACK_SIZE - 64;
    p.write32(esp, RETURN_STUB);
    check(uc_reg_write(p.uc, UC_X86_REG_ESP, &esp), "esp");
    const uint32_t ebp = 0;
    uc_reg_write(p.uc, UC_X86_REG_EBP, &ebp);

    uc_hook hInt, hMem;
    check(uc_hook_add(p.uc, &hInt, UC_HOOK_INTR, reinterpret_cast<void*>(onInterrupt), &p, 1, 0), "interrupt hook");
    check(uc_hook_add(p.uc, &hMem, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(onInvalidMemory), &p, 1, 0),
          "memory hook");
    uc_hook hWrite;
    if (!tracePath.empty()) {
        p.trace = std::fopen(tracePath.c_str(), "w");
        if (!p.trace) failExit("cannot write %s: %s", tracePath.c_str(), std::strerror(errno));
        check(uc_hook_add(p.uc, &hWrite, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(onImageWrite), &p, p.img.base,
                          static_cast<uint64_t>(p.img.base) + p.img.size - 1),
              "write hook");
    }

    const uint64_t entry = static_cast<uint64_t>(p.img.base) + p.img.entry;
    const uc_err err = uc_emu_start(p.uc, entry, 0, 0, steps);
    std::fflush(stdout);
    if (p.trace) std::fclose(p.trace);
    if (p.failed) failExit("%s: %s", program.c_str(), p.failure.c_str());
    if (err != UC_ERR_OK) {
        uint32_t eip = 0;
        uc_reg_read(p.uc, UC_X86_REG_EIP, &eip);
        if (const char* what = memoryAccess(err))
            failExit("%s: fault: %s at %08llx (eip %08x)", program.c_str(), what,
                     static_cast<unsigned long long>(p.faultAddress), eip);
        failExit("%s: fault at eip %08x: %s", program.c_str(), eip, uc_strerror(err));
    }
    if (!p.exited) failExit("%s: step limit of %llu instructions reached", program.c_str(), static_cast<unsigned long long>(steps));
    uc_close(p.uc);
    return p.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t steps = 200000000;
    std::string trace;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--steps" && i + 1 < argc) {
            char* end = nullptr;
            steps = std::strtoull(argv[++i], &end, 10);
            if (*end || steps == 0) {
                std::fprintf(stderr, "pe-run: --steps needs a positive number\n");
                return 2;
            }
        } else if (a == "--trace-writes" && i + 1 < argc) {
            trace = argv[++i];
        } else if (a == "-h" || a == "--help") {
            std::printf("usage: pe-run [--steps N] [--trace-writes OUT] FILE.exe [ARGS...]\n");
            return 0;
        } else if (a == "--") {
            ++i;
            break;
        } else {
            break;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: pe-run [--steps N] [--trace-writes OUT] FILE.exe [ARGS...]\n");
        return 2;
    }
    const std::string path = argv[i];
    std::vector<std::string> args(argv + i + 1, argv + argc);
    return run(path, args, steps, trace);
}
