#include "support/listing_check.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "frontend/opcodes.h"

namespace {

// The file bytes behind a virtual address, read from the section table.
class FileImage {
public:
    // A missing or truncated file leaves sections_ empty rather than raising an error; at() then
    // finds no byte for any address, so the listing's byte comparisons all report a fault.
    explicit FileImage(const std::filesystem::path& path) {
        std::ifstream f(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(f), {});
        auto pe = u32(0x3C);
        if (!pe) return;
        auto count = u16(*pe + 6), optSize = u16(*pe + 20), base = u32(*pe + 24 + 28);
        if (!count || !optSize || !base) return;
        base_ = *base;
        // The section table follows the optional header, whose size is taken from the file header;
        // each entry is 40 bytes long.
        uint64_t table = uint64_t{*pe} + 24 + *optSize;
        for (uint32_t k = 0; k < *count; ++k) {
            uint64_t at = table + 40ull * k;
            auto va = u32(at + 12), raw = u32(at + 16), ptr = u32(at + 20);
            if (va && raw && ptr) sections_.push_back({*va, *raw, *ptr});
        }
    }
    // The byte at virtual address va, if the file holds it.
    std::optional<uint8_t> at(uint32_t va) const {
        // An address below base_ wraps round to a large unsigned value, which the section range
        // test then normally rejects.
        uint32_t rva = va - base_;
        for (const Section& s : sections_)
            if (rva >= s.rva && rva - s.rva < s.rawSize) {
                uint64_t off = uint64_t{s.rawPointer} + (rva - s.rva);
                // A section may claim more raw data than the file holds, so the offset is checked
                // against the real size too.
                if (off < bytes_.size()) return static_cast<uint8_t>(bytes_[off]);
            }
        return std::nullopt;
    }

private:
    struct Section {
        uint32_t rva, rawSize, rawPointer;
    };
    std::string bytes_;
    uint32_t base_ = 0;
    std::vector<Section> sections_;

    std::optional<uint32_t> u16(uint64_t off) const {
        // The offset is 64 bits wide, so adding the field size cannot wrap when a 32-bit header
        // value led here.
        if (off + 2 > bytes_.size()) return std::nullopt;
        return uint8_t(bytes_[off]) | uint8_t(bytes_[off + 1]) << 8;
    }
    std::optional<uint32_t> u32(uint64_t off) const {
        if (off + 4 > bytes_.size()) return std::nullopt;
        return uint32_t(uint8_t(bytes_[off])) | uint32_t(uint8_t(bytes_[off + 1])) << 8 |
               uint32_t(uint8_t(bytes_[off + 2])) << 16 | uint32_t(uint8_t(bytes_[off + 3])) << 24;
    }
};

// The mnemonic the text starts with (the longest table entry, joined "B"/"W"
// of string forms included) when a space or the end follows it; else "".
std::string leadingMnemonic(const std::string& text) {
    std::string best;
    for (int op = 0; op < OPCODE_COUNT; ++op) {
        std::string name = opcodeNames[op];
        for (const std::string& form : {name, name + "B", name + "W", name + "D"}) {
            if (text.compare(0, form.size(), form) != 0) continue;
            if (text.size() > form.size() && text[form.size()] != ' ') continue;
            if (form.size() > best.size()) best = form;
        }
    }
    return best;
}

}  // namespace

std::vector<std::string> listingFaults(const std::string& listing, const std::filesystem::path& exe) {
    std::vector<std::string> faults;
    std::optional<FileImage> image;
    if (!exe.empty()) image.emplace(exe);
    static const std::regex decoded(R"(^(\d{3,}) ([0-9A-F]{6,}) (.*)$)");
    static const std::regex synthetic(R"(^(\d{3,}) {8}(.*)$)");
    // Whole pairs must run up to a space. "8BECMOV EBP,ESP" fails, because M follows the last pair
    // and backing up to 8B leaves E next.
    static const std::regex bytesField(R"(^((?:[0-9A-F]{2})+) +)");
    static const std::regex labelField(R"(^(L\d+): +)");
    std::map<std::string, int> seen;  // address -> line number, in the current procedure
    std::istringstream in(listing);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        auto fault = [&](const std::string& what) {
            faults.push_back("line " + std::to_string(n) + ": " + what + ": " + line);
        };
        // Code two procedures share (a jump into another's body) is listed
        // in each of them: an address is unique within its procedure.
        if (line.rfind("\t\tBeginProc ", 0) == 0) seen.clear();
        std::smatch m;
        std::string rest;
        bool isDecoded = std::regex_match(line, m, decoded);
        if (isDecoded) {
            std::string address = m[2];
            rest = m[3];
            // emplace keeps the first entry when the address is already there, so each repeat is
            // reported against the line that first listed it.
            auto [where, fresh] = seen.emplace(address, n);
            if (!fresh) fault("address listed before, on line " + std::to_string(where->second));
            std::smatch b;
            if (!std::regex_search(rest, b, bytesField)) {
                fault("no bytes field of two hex digits per byte followed by a space");
                continue;
            }
            std::string hex = b[1];
            if (image) {
                uint32_t va = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
                for (size_t k = 0; k + 1 < hex.size(); k += 2) {
                    auto byte = image->at(va + static_cast<uint32_t>(k / 2));
                    // An address the file has no byte for counts as a difference. The loop stops
                    // at the first one, giving at most one such message per line.
                    if (!byte || *byte != std::stoul(hex.substr(k, 2), nullptr, 16)) {
                        fault("bytes differ from the file's at " + address);
                        break;
                    }
                }
            }
            // The suffix is converted to a new string before rest is overwritten, which matters
            // because b holds iterators into rest; b must not be used after this.
            rest = b.suffix();
        } else if (std::regex_match(line, m, synthetic)) {
            rest = m[2];
            // If only blanks are left, the search returns npos and the erase empties rest, which
            // the mnemonic test then reports.
            rest.erase(0, rest.find_first_not_of(' '));
        } else {
            continue;  // BeginProc, EndProc, empty lines, comment lines of INT
        }
        std::smatch l;
        // A label is removed only when a colon and a space follow it, so "L12:MOV" stays whole and
        // falls to the next branch.
        if (std::regex_search(rest, l, labelField)) rest = l.suffix();
        else if (!rest.empty() && rest[0] == 'L' && rest.size() > 1 && std::isdigit(static_cast<unsigned char>(rest[1])))
            fault("label run into the next field");
        if (leadingMnemonic(rest).empty()) fault("no mnemonic after the bytes and label");
    }
    return faults;
}
