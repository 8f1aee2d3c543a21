// A bounds-checked window on bytes read from a file. Every read of input
// bytes goes through one of these: a read that does not fit fails instead of
// touching memory outside the buffer.
#pragma once
#include <cstdint>
#include <cstring>
#include <optional>

struct ByteView {
    const uint8_t* data = nullptr;
    uint32_t size = 0;

    ByteView() = default;
    ByteView(const uint8_t* d, uint32_t n) : data(d), size(n) {}

    bool has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }

    std::optional<uint8_t> u8(uint64_t off) const {
        if (!has(off, 1)) return std::nullopt;
        return data[off];
    }
    std::optional<uint16_t> u16(uint64_t off) const {
        if (!has(off, 2)) return std::nullopt;
        return static_cast<uint16_t>(data[off] | data[off + 1] << 8);
    }
    std::optional<uint32_t> u32(uint64_t off) const {
        if (!has(off, 4)) return std::nullopt;
        return static_cast<uint32_t>(data[off]) | static_cast<uint32_t>(data[off + 1]) << 8 |
               static_cast<uint32_t>(data[off + 2]) << 16 | static_cast<uint32_t>(data[off + 3]) << 24;
    }
    // Copies count bytes to out; false (and nothing copied) if they do not fit.
    bool copy(uint64_t off, void* out, uint32_t count) const {
        if (!has(off, count)) return false;
        if (count) std::memcpy(out, data + off, count);
        return true;
    }
    ByteView sub(uint64_t off, uint64_t count) const {
        if (off > size) return {};
        if (count > size - off) count = size - off;
        return {data + off, static_cast<uint32_t>(count)};
    }
};

// Little-endian reads from a fixed header copy whose size the caller knows.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
