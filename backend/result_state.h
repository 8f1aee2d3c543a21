// The shell's side of a decompilation, without any window: which document is
// open, whether it may be decompiled, the two result files cut into procedure
// texts, the rows of the function list and the texts a selection shows.
// The shell turns the outcomes below into message boxes and view updates.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/result_cutting.h"
#include "backend/result_stamp.h"
#include "pipeline/diagnostics.h"

// A message box the shell shows: text, title and the style value it had on
// Windows (80 for the errors, 64 for the success note).
struct ShellMessage {
    const char* text;
    const char* title;
    int style;
};

inline constexpr ShellMessage MSG_ARENA_FAILED = {
    "Allocate memory fail! Please close other applications, and try this decompiler again.", "Error!", 80};
inline constexpr ShellMessage MSG_NO_EXE_OPEN = {"Please open a exe file to be decompiled!", "Error!", 80};
inline constexpr ShellMessage MSG_UNSUPPORTED = {
    "The compiler of the compiler is not VC6.0, VC2003, VC2005 or VC2008, Can't support now! Corvalt will exit "
    "now!",
    "Error!", 80};

inline constexpr const char* ALL_FUNCTIONS_NAME = "AllFunc";
// Column titles of the function list.
inline constexpr const char* FUNCTION_LIST_COLUMNS[3] = {"Procedure", "Start", "Parameters"};

// A section of the open executable: where an address outside every
// procedure lies.
struct SectionSpan {
    std::string name;
    uint32_t start = 0;  // virtual address, image base included
    uint32_t size = 0;
};

struct ResultState {
    bool exeOpen = false;  // the open document is an executable
    std::string documentPath;
    // Where runs write their results (empty: beside the executable); results
    // of an earlier run are looked for there first, then beside it.
    std::string outputDir;
    // The executable as it was when opened, and its sections.
    ResultStamp input;
    std::vector<SectionSpan> sections;
    // The results shown were found on disk when the file was opened.
    bool earlierResults = false;

    // The whole files as read back; the nodes point into them.
    std::string listingBuffer;
    std::string cBuffer;
    // Head node first: "AllFunc" with the whole listing, then one per procedure.
    std::vector<FunctionText> listingFunctions;
    // Head node first: the whole C file with an empty name, then one per procedure.
    std::vector<FunctionText> cFunctions;
    int32_t rowCount = 0;
    // Why the last run on this document failed ("" when it did not).
    std::string failure;
    RunStatus failedStatus = RunStatus::Ok;

    // What the two text views show.
    std::string listingDisplay;
    std::string cDisplay;

    ResultState() = default;
    // The nodes point into the buffers, which a copy or move could relocate.
    ResultState(const ResultState&) = delete;
    ResultState& operator=(const ResultState&) = delete;
};

// Forgets the nodes, both buffers, both display texts, the document path and
// what was read of the executable (the output folder stays).
void resetResultState(ResultState& state);

// A result of an input: ext "a" for the listing, "c" for the C file,
// "crvstamp" for the stamp; in outputDir, or beside the input when empty.
std::string resultFileName(const std::string& inputPath, const std::string& ext, const std::string& outputDir = {});

// What opening a document found.
struct OpenReport {
    bool arenaFailed = false;  // MSG_ARENA_FAILED
    // Ok when the file is an executable this program can take; otherwise why
    // not (it cannot be read, is no PE image, is malformed), in one line.
    RunStatus refused = RunStatus::Ok;
    std::string reason;
    // Results of an earlier run of this very file were found and read.
    bool earlierResults = false;
    std::vector<ShellMessage> messages() const;
};
// The steps after the framework has accepted the path: state reset, the run
// arena created or cleared, the path kept, the file read and judged by its
// content, and the results of an earlier run read when their stamp matches
// the file. Nothing on disk is changed.
OpenReport openDocument(ResultState& state, const std::string& path);
// Closing the document: the state is reset and the run arena freed.
void closeDocument(ResultState& state);

// The Decompile command is split where the pipeline runs, so the shell can run
// it on a worker thread between the two halves.
enum class DecompileAction {
    RefuseNoExe,    // MSG_NO_EXE_OPEN
    RefuseNoArena,  // MSG_ARENA_FAILED: no arena to run in
    RunPipeline,    // run runDecompile(documentPath), then decompileFinish; every Decompile runs
};
DecompileAction decompileBegin(ResultState& state);

enum class DecompileResult {
    Unsupported,  // MSG_UNSUPPORTED; no results read
    Failed,       // the run failed (state.failure says why); no results read
    Finished,     // results read and cut
};
// After the run: checks how it ended and the compiler family, reads both
// files back and cuts them. A file that cannot be read contributes only its
// (empty) head node. A failed run leaves the results shown before it.
DecompileResult decompileFinish(ResultState& state, int32_t compilerId, RunStatus status = RunStatus::Ok,
                                const std::string& reason = {});
// A run that refused the input itself (unreadable, not a PE, malformed):
// the file is no executable this program can take.
bool refusedInput(RunStatus status);

// The third column of each row: the number of parameters of the procedure's
// C definition ("" for "AllFunc" and for a procedure without C text).
std::vector<std::string> functionParameterCounts(const ResultState& state);
// The parameters of the C function defined in text (its first line with a
// parenthesis after the name): -1 when there is none.
int parameterCount(std::string_view cText, std::string_view name);

// A line of a procedure's text that holds what was searched for.
struct FoundLine {
    int row;           // the function list's row (file order), never the head
    bool inC;          // in the C text; else in the listing
    int line;          // 0-based, as the text views count lines
    std::string text;  // the line as the views show it
};
// Every line of every procedure's listing and C text holding needle (case
// ignored), rows in order, listing before C; at most limit lines (*more
// says whether there were others).
std::vector<FoundLine> findEverywhere(const ResultState& state, std::string_view needle, size_t limit,
                                      bool* more = nullptr);

// The function list's rows: the names of listingFunctions, head first.
std::vector<std::string> functionRows(const ResultState& state);
// The second column of each row: the procedure's start address in hex
// ("" for "AllFunc" and for a procedure without instructions).
std::vector<std::string> functionStartAddresses(const ResultState& state);

// A double click (or Enter) on row `row` (-1: no row selected, taken as the
// head). Fills both display texts; false when there is nothing to show.
bool selectFunction(ResultState& state, int row);

// Where an address lies: the row of the procedure whose listing holds the
// instruction covering it and that instruction's address, else the section
// holding it (null when none does).
struct AddressPlace {
    int row = -1;
    uint32_t instruction = 0;
    const SectionSpan* section = nullptr;
};
AddressPlace findAddress(const ResultState& state, uint32_t address);
