// pe_patch: writes a linker version into a PE32 file's optional header and
// recomputes the header checksum.
//
// usage: pe_patch FILE.exe MAJOR MINOR
//
// The sample programs are linked by lld-link, which stamps its own linker
// version (14.0). The decompiler tells compiler families apart by that byte
// alone, so each sample flavour gets the version its family's linker wrote:
// 7.10 for VC2003, 8.0 for VC2005. The checksum is recomputed afterwards
// because the loader of a real system checks it for some images and because
// a stale checksum would give the patch away.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t rd32(const std::vector<uint8_t>& b, size_t off) {
    return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
           static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

void wr32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The image checksum: a 16-bit one's-complement style sum of the whole file
// taken as little-endian words (a trailing odd byte counts as a word of its
// own), plus the file length. The caller zeroes the checksum field first.
uint32_t peChecksum(const std::vector<uint8_t>& b) {
    uint64_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2) {
        uint32_t word = b[i];
        if (i + 1 < b.size()) word |= static_cast<uint32_t>(b[i + 1]) << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum) + static_cast<uint32_t>(b.size());
}

int fail(const std::string& path, const char* why) {
    std::fprintf(stderr, "pe_patch: %s: %s\n", path.c_str(), why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pe_patch FILE.exe MAJOR MINOR\n");
        return 2;
    }
    const std::string path = argv[1];
    char* end = nullptr;
    long major = std::strtol(argv[2], &end, 10);
    if (*end || major < 0 || major > 255) return fail(path, "MAJOR must be 0..255");
    long minor = std::strtol(argv[3], &end, 10);
    if (*end || minor < 0 || minor > 255) return fail(path, "MINOR must be 0..255");

    std::vector<uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return fail(path, "cannot open");
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return fail(path, "no MZ header");
    const size_t pe = rd32(bytes, 0x3C);
    // Signature (4) + file header (20) + the optional header up to and
    // including the checksum field (68 bytes in).
    if (pe > bytes.size() || bytes.size() - pe < 4 + 20 + 68) return fail(path, "truncated PE header");
    if (rd32(bytes, pe) != 0x00004550) return fail(path, "no PE signature");
    const size_t opt = pe + 4 + 20;
    if (bytes[opt] != 0x0B || bytes[opt + 1] != 0x01) return fail(path, "not a PE32 optional header");

    bytes[opt + 2] = static_cast<uint8_t>(major);
    bytes[opt + 3] = static_cast<uint8_t>(minor);
    const size_t checksumOffset = opt + 64;
    wr32(bytes, checksumOffset, 0);
    wr32(bytes, checksumOffset, peChecksum(bytes));

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return fail(path, "cannot write");
    return 0;
}
