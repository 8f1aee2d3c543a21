#include "backend/result_state.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "pipeline/arena.h"
#include "pipeline/platform.h"

namespace {

bool endsWithExe(const std::string& path) {
    return path.size() >= 3 && path.compare(path.size() - 3, 3, "exe") == 0;
}

// Reads a whole file; false (and an empty buffer) when it cannot be opened.
bool readWholeFile(const std::string& path, std::string& buffer) {
    buffer.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) buffer.append(chunk, got);
    std::fclose(f);
    return true;
}

FunctionText headNode(const char* name, const std::string& buffer) {
    FunctionText head;
    setFunctionName(head, name);
    head.text = buffer.data();
    head.length = static_cast<int32_t>(buffer.size());
    return head;
}

}  // namespace

void resetResultState(ResultState& state) {
    state.documentPath.clear();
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

std::string resultFileName(const std::string& inputPath, char ext) {
    std::string stem = inputPath.size() >= 3 ? inputPath.substr(0, inputPath.size() - 3) : inputPath;
    return stem + ext;
}

std::vector<ShellMessage> OpenReport::messages() const {
    std::vector<ShellMessage> list;
    if (arenaFailed) list.push_back(MSG_ARENA_FAILED);
    if (cannotRead) list.push_back(MSG_OPEN_FAILED);
    if (notExe) list.push_back(MSG_NOT_EXE);
    return list;
}

OpenReport openDocument(ResultState& state, const std::string& path) {
    OpenReport report;
    // Only an executable's neighbours can be our results: for "hello.cpp" the
    // same rule would name the user's own "hello.c".
    if (endsWithExe(path)) {
        DeleteFileA(resultFileName(path, 'a').c_str());
        DeleteFileA(resultFileName(path, 'c').c_str());
    }
    resetResultState(state);
    if (gArena.base)
        arenaClear();
    else if (!arenaCreate())
        report.arenaFailed = true;
    state.documentPath = path;

    FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) {
        state.exeOpen = false;
        report.cannotRead = true;
        return report;
    }
    if (endsWithExe(path)) {
        state.decompilePending = true;
        state.exeOpen = true;
    } else {
        state.exeOpen = false;
        report.notExe = true;
    }
    std::fclose(f);
    return report;
}

void closeDocument(ResultState& state) {
    resetResultState(state);
    arenaFree();
}

DecompileAction decompileBegin(ResultState& state) {
    if (!state.exeOpen) return DecompileAction::RefuseNoExe;
    if (!state.decompilePending) return state.failure.empty() ? DecompileAction::AlreadyDone : DecompileAction::AlreadyFailed;
    if (!gArena.base) return DecompileAction::RefuseNoArena;
    state.decompilePending = false;
    return DecompileAction::RunPipeline;
}

bool refusedInput(RunStatus status) {
    return status == RunStatus::CannotOpen || status == RunStatus::NotPe || status == RunStatus::Malformed;
}

DecompileResult decompileFinish(ResultState& state, int32_t compilerId, RunStatus status, const std::string& reason) {
    if (status == RunStatus::Ok && (compilerId < 6 || compilerId > 9)) status = RunStatus::Unsupported;
    if (status != RunStatus::Ok) {
        state.failure = reason.empty() ? runStatusText(status) : reason;
        state.failedStatus = status;
        return status == RunStatus::Unsupported ? DecompileResult::Unsupported : DecompileResult::Failed;
    }
    state.failure.clear();
    state.failedStatus = RunStatus::Ok;

    state.listingFunctions.clear();
    state.cFunctions.clear();
    readWholeFile(resultFileName(state.documentPath, 'a'), state.listingBuffer);
    readWholeFile(resultFileName(state.documentPath, 'c'), state.cBuffer);

    state.listingFunctions.push_back(headNode(ALL_FUNCTIONS_NAME, state.listingBuffer));
    for (const FunctionText& node : splitListing(state.listingBuffer.data(), state.listingBuffer.size()))
        state.listingFunctions.push_back(node);
    state.cFunctions.push_back(headNode("", state.cBuffer));
    for (const FunctionText& node : splitCFile(state.cBuffer.data(), state.cBuffer.size()))
        state.cFunctions.push_back(node);

    state.rowCount = static_cast<int32_t>(state.listingFunctions.size());
    return DecompileResult::Finished;
}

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
        std::string_view inside = text.substr(open + 1, close - open - 1);
        size_t first = inside.find_first_not_of(" \t");
        if (first == std::string_view::npos || inside.substr(first) == "void") return 0;
        // Parameters are plain declarations: no parentheses or commas inside one.
        return 1 + static_cast<int>(std::count(inside.begin(), inside.end(), ','));
    }
    return -1;
}

std::vector<std::string> functionParameterCounts(const ResultState& state) {
    std::vector<std::string> column(state.listingFunctions.size());
    for (size_t i = 1; i < state.listingFunctions.size(); ++i) {
        const char* name = state.listingFunctions[i].name;
        for (size_t k = 1; k < state.cFunctions.size(); ++k) {
            if (std::strcmp(state.cFunctions[k].name, name) != 0) continue;
            int n = parameterCount(state.cFunctions[k].view(), name);
            if (n >= 0) column[i] = std::to_string(n);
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
    size_t s = row <= 0 ? 0 : static_cast<size_t>(row);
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
