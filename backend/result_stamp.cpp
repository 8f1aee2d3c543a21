#include "backend/result_stamp.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <type_traits>

namespace {

constexpr std::string_view STAMP_HEADER = "corvalt results 1\n";

// The fields in the order they are written, each "name value" on its line.
struct Field {
    const char* name;
    uint64_t ResultStamp::*member;
};
constexpr Field FIELDS[] = {
    {"input-size", &ResultStamp::inputSize},     {"input-hash", &ResultStamp::inputHash},
    {"listing-size", &ResultStamp::listingSize}, {"listing-hash", &ResultStamp::listingHash},
    {"c-size", &ResultStamp::cSize},             {"c-hash", &ResultStamp::cHash},
};

}  // namespace

void ContentDigest::add(std::string_view bytes) {
    size += bytes.size();
    for (unsigned char b : bytes) {
        hash ^= b;
        hash *= 0x100000001B3ull;
    }
}

uint64_t contentHash(std::string_view bytes) {
    ContentDigest digest;
    digest.add(bytes);
    return digest.hash;
}

std::string stampText(const ResultStamp& stamp) {
    std::string text(STAMP_HEADER);
    // Room enough: the longest line is input-time with a 20-character number, 11 + 20 + 1
    // characters and the NUL.
    char line[64];
    std::snprintf(line, sizeof line, "input-time %" PRId64 "\n", stamp.inputTime);
    text += line;
    for (const Field& f : FIELDS) {
        std::snprintf(line, sizeof line, "%s %016" PRIX64 "\n", f.name, stamp.*f.member);
        text += line;
    }
    // Only with a project: a stamp of a run without one reads as before.
    if (stamp.projectHash) {
        std::snprintf(line, sizeof line, "project-hash %016" PRIX64 "\n", stamp.projectHash);
        text += line;
    }
    return text;
}

std::optional<ResultStamp> parseStamp(std::string_view text) {
    if (text.substr(0, STAMP_HEADER.size()) != STAMP_HEADER) return std::nullopt;
    text.remove_prefix(STAMP_HEADER.size());
    // One line, "name value\n"; the value's digits in the given base.
    auto take = [&](std::string_view name, int base, auto& value) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) return false;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // The length is tested first, so that line[name.size()] exists and at least one character
        // follows the space.
        if (line.size() <= name.size() + 1 || line.substr(0, name.size()) != name || line[name.size()] != ' ')
            return false;
        std::string digits(line.substr(name.size() + 1));
        char* stop = nullptr;
        // The conversions set errno on overflow but never clear it, so an old error would
        // otherwise make a good number fail.
        errno = 0;
        if (base == 10) value = static_cast<std::remove_reference_t<decltype(value)>>(std::strtoll(digits.c_str(), &stop, 10));
        else value = static_cast<std::remove_reference_t<decltype(value)>>(std::strtoull(digits.c_str(), &stop, 16));
        return errno == 0 && stop && *stop == 0 && !digits.empty();
    };
    ResultStamp stamp;
    if (!take("input-time", 10, stamp.inputTime)) return std::nullopt;
    for (const Field& f : FIELDS)
        if (!take(f.name, 16, stamp.*f.member)) return std::nullopt;
    // After the fixed fields the text either ends, leaving projectHash 0, or holds exactly one
    // project-hash line.
    if (!text.empty() && (!take("project-hash", 16, stamp.projectHash) || !text.empty())) return std::nullopt;
    return stamp;
}

std::optional<int64_t> fileTime(const std::string& path) {
    std::error_code ec;
    auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    // Epoch and tick length depend on the library, so the count serves for comparing, not as a
    // calendar time.
    return static_cast<int64_t>(time.time_since_epoch().count());
}

bool readWholeFile(const std::string& path, std::string& buffer) {
    buffer.clear();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) buffer.append(chunk, got);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) buffer.clear();
    return ok;
}

std::optional<ContentDigest> digestFile(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    ContentDigest digest;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) digest.add({chunk, got});
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return std::nullopt;
    return digest;
}

bool writeFileAtomically(const std::string& path, std::string_view text) {
    std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may only be written, and fail, at this point.
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    std::remove(temp.c_str());
    return false;
}

ResultStamp makeStamp(const std::string& inputPath, std::string_view inputBytes, const ContentDigest& listing,
                      const ContentDigest& cText) {
    ResultStamp s;
    s.inputSize = inputBytes.size();
    s.inputTime = fileTime(inputPath).value_or(0);
    s.inputHash = contentHash(inputBytes);
    s.listingSize = listing.size;
    s.listingHash = listing.hash;
    s.cSize = cText.size;
    s.cHash = cText.hash;
    return s;
}

ResultStamp makeStamp(const std::string& inputPath, std::string_view inputBytes, std::string_view listing,
                      std::string_view cText) {
    ContentDigest listingDigest, cDigest;
    listingDigest.add(listing);
    cDigest.add(cText);
    return makeStamp(inputPath, inputBytes, listingDigest, cDigest);
}
