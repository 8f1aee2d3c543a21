#include "backend/result_state.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "image/pe_image.h"
#include "pipeline/arena.h"
#include "pipeline/platform.h"
#include "pipeline/run_state.h"
#include "project/project_file.h"

namespace {

// Makes a node that spans a whole buffer, for the row that shows everything. It points into
// buffer, so the caller's string itself must be passed, not a temporary copy.
FunctionText headNode(const char* name, const std::string& buffer) {
    FunctionText head;
    setFunctionName(head, name);
    head.text = buffer.data();
    head.length = static_cast<int32_t>(buffer.size());
    return head;
}

// Cuts the two buffers into the nodes the list and the panes show.
void cutResults(ResultState& state) {
    state.listingFunctions.clear();
    state.cFunctions.clear();
    // Index 0 of both lists is the whole file and procedures start at 1, which is why the loops
    // over procedures elsewhere begin at 1. The two lists need not match beyond that and are
    // paired by name.
    state.listingFunctions.push_back(headNode(ALL_FUNCTIONS_NAME, state.listingBuffer));
    for (const FunctionText& node : splitListing(state.listingBuffer.data(), state.listingBuffer.size()))
        state.listingFunctions.push_back(node);
    state.cFunctions.push_back(headNode("", state.cBuffer));
    for (const FunctionText& node : splitCFile(state.cBuffer.data(), state.cBuffer.size()))
        state.cFunctions.push_back(node);
    // The head node counts as a row: three procedures give a rowCount of 4.
    state.rowCount = static_cast<int32_t>(state.listingFunctions.size());
}

// Reads the input whole: false with the reason when it cannot be.
bool readInput(const std::string& path, std::string& bytes, RunStatus& status, std::string& why) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        status = RunStatus::CannotOpen;
        why = "it is a folder";
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        status = RunStatus::CannotOpen;
        why = std::string("cannot open the file (") + std::strerror(errno) + ")";
        return false;
    }
    long length = _filelength(f);
    // Tested before the buffer is resized, so an oversized file costs no memory. A file of exactly
    // ARENA_SIZE bytes is refused as well.
    if (length < 0 || static_cast<uint64_t>(length) >= ARENA_SIZE) {
        std::fclose(f);
        status = length < 0 ? RunStatus::CannotOpen : RunStatus::ArenaExhausted;
        why = length < 0 ? "cannot read the file" : "file too large for the run arena (200 MB)";
        return false;
    }
    bytes.resize(static_cast<size_t>(length));
    // An empty file skips the read and succeeds with no bytes; judging it is left to inspectImage.
    size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size()) {
        status = RunStatus::CannotOpen;
        why = "cannot read the file";
        return false;
    }
    return true;
}

// The results stemming from this input in folder outputDir, when their
// stamp says they were made from the file as it is now and they are the
// files the stamp describes.
bool readEarlierResults(ResultState& state, const std::string& outputDir) {
    const std::string& path = state.documentPath;
    std::string text;
    if (!readWholeFile(resultFileName(path, "crvstamp", outputDir), text)) return false;
    std::optional<ResultStamp> stamp = parseStamp(text);
    // The stamp is held against the input first, so the result files are read only when they can
    // still be of use. The fields are compared one by one because state.input describes no results
    // yet.
    if (!stamp || stamp->inputSize != state.input.inputSize || stamp->inputTime != state.input.inputTime ||
        stamp->inputHash != state.input.inputHash || stamp->projectHash != projectHashBeside(path))
        return false;
    // The tests run from left to right: the sizes are compared before the hashes, so a text of
    // another length is turned down without being hashed.
    if (!readWholeFile(resultFileName(path, "a", outputDir), state.listingBuffer) ||
        !readWholeFile(resultFileName(path, "c", outputDir), state.cBuffer) ||
        stamp->listingSize != state.listingBuffer.size() || stamp->listingHash != contentHash(state.listingBuffer) ||
        stamp->cSize != state.cBuffer.size() || stamp->cHash != contentHash(state.cBuffer)) {
        // One or both buffers may be filled by now. They are emptied so that no text stays behind
        // without nodes, whether or not another folder is tried.
        state.listingBuffer.clear();
        state.cBuffer.clear();
        return false;
    }
    cutResults(state);
    return true;
}

}  // namespace

// Brings the state back to no document. outputDir is left alone, since openDocument looks for
// earlier results there right after the reset. Section pointers handed out by findAddress end
// here, as the list they point into is cleared.
void resetResultState(ResultState& state) {
    state.exeOpen = false;
    state.documentPath.clear();
    state.input = {};
    state.sections.clear();
    state.earlierResults = false;
    state.listingFunctions.clear();
    state.cFunctions.clear();
    state.listingBuffer.clear();
    state.cBuffer.clear();
    state.listingDisplay.clear();
    state.cDisplay.clear();
    state.rowCount = 0;
    state.failure.clear();
    state.failedStatus = RunStatus::Ok;
}

std::string resultFileName(const std::string& inputPath, const std::string& ext, const std::string& outputDir) {
    // ext is appended as it stands; no dot is put in here.
    return outputStem(inputPath, outputDir) + ext;
}

std::vector<ShellMessage> OpenReport::messages() const {
    std::vector<ShellMessage> list;
    if (arenaFailed) list.push_back(MSG_ARENA_FAILED);
    return list;
}

OpenReport openDocument(ResultState& state, const std::string& path) {
    OpenReport report;
    resetResultState(state);
    if (gArena.base)
        arenaClear();
    else if (!arenaCreate())
        report.arenaFailed = true;
    state.documentPath = path;

    std::string bytes;
    if (!readInput(path, bytes, report.refused, report.reason)) return report;
    PeImage image;
    report.refused = inspectImage(image, reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size()), &report.reason);
    if (report.refused != RunStatus::Ok) return report;

    state.exeOpen = true;
    state.input = makeStamp(path, bytes, ContentDigest{}, ContentDigest{});
    uint32_t base = image.optionalHeader.imageBase();
    for (const SectionHeader& s : image.sections)
        state.sections.push_back({s.name, base + s.virtualAddress, std::max(s.virtualSize, s.sizeOfRawData)});

    std::vector<std::string> folders{state.outputDir};
    if (!state.outputDir.empty()) folders.push_back({});
    for (const std::string& folder : folders) {
        if (readEarlierResults(state, folder)) {
            state.earlierResults = report.earlierResults = true;
            break;
        }
    }
    return report;
}

void closeDocument(ResultState& state) {
    resetResultState(state);
    // Unlike openDocument, which keeps the arena for the next input, closing gives it up; the next
    // openDocument has to create it again.
    arenaFree();
}

// Only answers whether a run may start; it neither starts one nor changes the state. A missing
// executable is reported ahead of a missing arena.
DecompileAction decompileBegin(ResultState& state) {
    if (!state.exeOpen) return DecompileAction::RefuseNoExe;
    if (!gArena.base) return DecompileAction::RefuseNoArena;
    return DecompileAction::RunPipeline;
}

// Tells the statuses that lie with the input file from the others. ArenaExhausted is not among
// them, although readInput gives it for a file that is too large.
bool refusedInput(RunStatus status) {
    return status == RunStatus::CannotOpen || status == RunStatus::NotPe || status == RunStatus::Malformed;
}

DecompileResult decompileFinish(ResultState& state, int32_t compilerId, RunStatus status, const std::string& reason) {
    // A run that went well but reports a compilerId outside 6 to 9, say 5 or 10, is turned into
    // Unsupported and takes the failure path below. A status that is already a failure is kept.
    if (status == RunStatus::Ok && (compilerId < 6 || compilerId > 9)) status = RunStatus::Unsupported;
    if (status != RunStatus::Ok) {
        // The buffers and nodes are not touched on this path, so the results shown before a failed
        // run stay usable.
        state.failure = reason.empty() ? runStatusText(status) : reason;
        state.failedStatus = status;
        return status == RunStatus::Unsupported ? DecompileResult::Unsupported : DecompileResult::Failed;
    }
    state.failure.clear();
    state.failedStatus = RunStatus::Ok;
    state.earlierResults = false;
    readWholeFile(resultFileName(state.documentPath, "a", state.outputDir), state.listingBuffer);
    readWholeFile(resultFileName(state.documentPath, "c", state.outputDir), state.cBuffer);
    // Must follow both reads: they replace the contents the old nodes point to.
    cutResults(state);
    return DecompileResult::Finished;
}

// One entry per row, in the order of functionRows, so the columns line up by index. Row 0 and
// procedures without an addressed instruction get an empty text; 0x401000 becomes "401000".
std::vector<std::string> functionStartAddresses(const ResultState& state) {
    std::vector<std::string> column;
    column.reserve(state.listingFunctions.size());
    for (size_t i = 0; i < state.listingFunctions.size(); ++i) {
        uint32_t address = i == 0 ? 0 : listingStartAddress(state.listingFunctions[i].view());
        char text[16] = "";
        if (address) std::snprintf(text, sizeof text, "%06X", address);
        column.emplace_back(text);
    }
    return column;
}

// Counts the parameters at the first place where name stands as a whole word directly before a
// parenthesis. The result is -1 when there is no such place or the parenthesis never closes, which
// keeps "not known" apart from 0.
int parameterCount(std::string_view text, std::string_view name) {
    if (name.empty()) return -1;
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        size_t open = at + name.size();
        if (open >= text.size() || text[open] != '(') continue;
        // The name stands alone, not as the tail of a longer one.
        if (at > 0) {
            char before = text[at - 1];
            if (std::isalnum(static_cast<unsigned char>(before)) || before == '_') continue;
        }
        size_t close = text.find(')', open);
        if (close == std::string_view::npos) return -1;
        // For "f(int a, char *b)" inside is "int a, char *b": one comma, so 2. An empty or blank
        // list and "void" are caught before the commas are counted, since they would come out as
        // 1.
        std::string_view inside = text.substr(open + 1, close - open - 1);
        size_t first = inside.find_first_not_of(" \t");
        if (first == std::string_view::npos || inside.substr(first) == "void") return 0;
        // Parameters are plain declarations: no parentheses or commas inside one.
        return 1 + static_cast<int>(std::count(inside.begin(), inside.end(), ','));
    }
    return -1;
}

std::vector<std::string> functionParameterCounts(const ResultState& state) {
    // Every entry starts empty and stays so for row 0, for a procedure without C text and for a
    // count of -1.
    std::vector<std::string> column(state.listingFunctions.size());
    for (size_t i = 1; i < state.listingFunctions.size(); ++i) {
        const char* name = state.listingFunctions[i].name;
        for (size_t k = 1; k < state.cFunctions.size(); ++k) {
            if (std::strcmp(state.cFunctions[k].name, name) != 0) continue;
            int n = parameterCount(state.cFunctions[k].view(), name);
            if (n >= 0) column[i] = std::to_string(n);
            // The first C node of that name settles the row, the same one selectFunction shows.
            break;
        }
    }
    return column;
}

std::vector<std::string> functionRows(const ResultState& state) {
    std::vector<std::string> rows;
    rows.reserve(state.listingFunctions.size());
    for (const FunctionText& node : state.listingFunctions) rows.emplace_back(node.name);
    return rows;
}

bool selectFunction(ResultState& state, int row) {
    if (state.listingFunctions.empty() || state.cFunctions.empty()) return false;
    // Negative rows count as row 0. They are caught before the cast, which would turn -1 into a
    // huge index.
    size_t s = row <= 0 ? 0 : static_cast<size_t>(row);
    // A row past the end changes nothing: both display texts keep what they had.
    if (s >= state.listingFunctions.size()) return false;
    const FunctionText& listing = state.listingFunctions[s];

    const FunctionText* c = nullptr;
    if (s == 0) {
        c = &state.cFunctions[0];
    } else {
        // The whole C list is searched: it may hold procedures the listing
        // does not (those without instructions), so the row count is no bound.
        for (size_t k = 1; k < state.cFunctions.size() && !c; ++k)
            if (std::strcmp(state.cFunctions[k].name, listing.name) == 0) c = &state.cFunctions[k];
    }
    state.listingDisplay.assign(listing.view());
    if (c)
        state.cDisplay.assign(c->view());
    else
        state.cDisplay.clear();
    return true;
}

namespace {

// An instruction line of the listing, "%03ld %06lX BYTES ...": its address
// and the number of bytes printed; false for any other line.
bool instructionLine(std::string_view line, uint32_t& address, uint32_t& length) {
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t at = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    // The line number is padded to three digits and grows from 1000 on, so three is the least and
    // there is no upper limit.
    if (at < 3 || at >= line.size() || line[at] != ' ') return false;
    ++at;
    address = 0;
    size_t digits = 0;
    for (; at < line.size() && hexValue(line[at]) >= 0 && digits < 8; ++at, ++digits)
        address = address << 4 | static_cast<uint32_t>(hexValue(line[at]));
    // Six to eight digits, then a space. A ninth hex digit would stand where the space must be, so
    // a longer run is refused rather than cut.
    if (digits < 6 || at >= line.size() || line[at] != ' ') return false;
    // Two digits make one byte: "001 401000 8BEC" has four, so length is 2 and the line covers
    // 0x401000 and 0x401001.
    size_t bytes = 0;
    for (++at; at < line.size() && hexValue(line[at]) >= 0; ++at) ++bytes;
    // Bytes the listing could not print count as one, so the line still
    // covers its own address.
    length = bytes >= 2 ? static_cast<uint32_t>(bytes / 2) : 1;
    return true;
}

}  // namespace

// Looks through the listing for the instruction that covers address, and turns to the sections
// only when there is none. A hit sets row and instruction, a section hit only section, and with
// neither place keeps its defaults.
AddressPlace findAddress(const ResultState& state, uint32_t address) {
    AddressPlace place;
    for (size_t row = 1; row < state.listingFunctions.size(); ++row) {
        std::string_view text = state.listingFunctions[row].view();
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            uint32_t first = 0, length = 0;
            // An address inside an instruction counts too: with first 0x401000 and length 2,
            // 0x401001 is found and 0x401002 is not. first <= address must come first, or the
            // unsigned difference would wrap.
            if (instructionLine(text.substr(start, end - start), first, length) && first <= address &&
                address - first < length) {
                place.row = static_cast<int>(row);
                place.instruction = first;
                return place;
            }
            start = end + 1;
        }
    }
    for (const SectionSpan& s : state.sections)
        if (s.start <= address && address - s.start < s.size) {
            // Points into state.sections, so it holds only until that list changes.
            place.section = &s;
            break;
        }
    return place;
}

namespace {

// Whether haystack holds needle, ASCII case ignored.
bool containsFolded(std::string_view haystack, std::string_view needle) {
    // Folds A to Z alone and leaves other bytes as they are, so the outcome does not depend on the
    // locale.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return fold(a) == fold(b); }) != haystack.end();
}

}  // namespace

// Searches row by row, the listing text before the C text of the same name, so the hits come in
// the order of the rows. A C procedure with no listing row is not searched, since a hit is
// reported by its row.
std::vector<FoundLine> findEverywhere(const ResultState& state, std::string_view needle, size_t limit, bool* more) {
    std::vector<FoundLine> found;
    if (more) *more = false;
    if (needle.empty()) return found;
    std::unordered_map<std::string_view, const FunctionText*> cByName;
    // The keys are views of the names inside cFunctions, which stays unchanged during the search.
    // emplace keeps the first of two equal names, in agreement with selectFunction.
    for (size_t k = 1; k < state.cFunctions.size(); ++k) cByName.emplace(state.cFunctions[k].name, &state.cFunctions[k]);
    for (size_t row = 1; row < state.listingFunctions.size(); ++row) {
        const FunctionText& listing = state.listingFunctions[row];
        auto c = cByName.find(listing.name);
        const FunctionText* texts[2] = {&listing, c == cByName.end() ? nullptr : c->second};
        for (int pane = 0; pane < 2; ++pane) {
            if (!texts[pane]) continue;
            std::string_view text = texts[pane]->view();
            int line = 0;
            // line counts from 0 within the procedure's text and moves on at line feeds alone, as
            // displayLines does, so it is also the index of the displayed line. After a final line
            // feed one empty line is visited, which cannot match a needle that is not empty.
            for (size_t start = 0; start <= text.size(); ++line) {
                size_t end = text.find('\n', start);
                if (end == std::string_view::npos) end = text.size();
                std::string_view raw = text.substr(start, end - start);
                if (containsFolded(raw, needle)) {
                    // The limit is tested only when a further match turns up: with limit 2 and
                    // exactly two matches *more stays false, and a third one sets it.
                    if (found.size() == limit) {
                        if (more) *more = true;
                        return found;
                    }
                    // The match was made on the raw line, so it may lie beyond the part that is
                    // kept for display.
                    std::vector<std::string> shown = displayLines(raw);
                    found.push_back({static_cast<int>(row), pane == 1, line, shown.empty() ? std::string() : shown[0]});
                }
                start = end + 1;
            }
        }
    }
    return found;
}
