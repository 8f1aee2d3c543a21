// The shell's side of a decompilation, without any window: which document is
// open, whether it may be decompiled, the two result files cut into procedure
// texts, the rows of the function list and the texts a selection shows.
// The shell turns the outcomes below into message boxes and view updates.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "backend/result_cutting.h"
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
inline constexpr ShellMessage MSG_OPEN_FAILED = {"Open file fail!!", "Error!", 80};
inline constexpr ShellMessage MSG_NOT_EXE = {
    "The Corvalt can only support exe file now! Please select exe file to open!", "Error!", 80};
inline constexpr ShellMessage MSG_NO_EXE_OPEN = {"Please open a exe file to be decompiled!", "Error!", 80};
inline constexpr ShellMessage MSG_UNSUPPORTED = {
    "The compiler of the compiler is not VC6.0, VC2003, VC2005 or VC2008, Can't support now! Corvalt will exit "
    "now!",
    "Error!", 80};
inline constexpr ShellMessage MSG_FINISHED = {"Finish Decompile!", "Sucess", 64};

inline constexpr const char* ALL_FUNCTIONS_NAME = "AllFunc";
// Column titles of the function list: function list, start address, number
// of parameters.
inline constexpr const char* FUNCTION_LIST_COLUMNS[3] = {"函数列表", "起始地址", "参数个数"};

struct ResultState {
    bool decompilePending = true;  // set by opening an executable, cleared when Decompile runs
    bool exeOpen = false;          // the open document is an executable
    std::string documentPath;

    // The whole files as read back; the nodes point into them.
    std::string listingBuffer;
    std::string cBuffer;
    // Head node first: "AllFunc" with the whole listing, then one per procedure.
    std::vector<FunctionText> listingFunctions;
    // Head node first: the whole C file with an empty name, then one per procedure.
    std::vector<FunctionText> cFunctions;
    int32_t rowCount = 0;
    // Why the last run on this document failed ("" when it did not): a second
    // Decompile repeats it rather than reporting success.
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

// Forgets the nodes, both buffers, both display texts and the document path.
void resetResultState(ResultState& state);

// The result file next to an input: its last three characters ("exe") give
// way to ext ('a' for the listing, 'c' for the C file).
std::string resultFileName(const std::string& inputPath, char ext);

// What opening a document found; each set flag is one message, in this order.
struct OpenReport {
    bool arenaFailed = false;  // MSG_ARENA_FAILED
    bool cannotRead = false;   // MSG_OPEN_FAILED
    bool notExe = false;       // MSG_NOT_EXE
    std::vector<ShellMessage> messages() const;
};
// The steps after the framework has accepted the path: old results deleted,
// state reset, the run arena created or cleared, the path kept, the file
// checked for reading and for the lower-case "exe" ending.
OpenReport openDocument(ResultState& state, const std::string& path);
// Closing the document: the state is reset and the run arena freed.
void closeDocument(ResultState& state);

// The Decompile command is split where the pipeline runs, so the shell can run
// it on a worker thread between the two halves.
enum class DecompileAction {
    RefuseNoExe,    // MSG_NO_EXE_OPEN
    RefuseNoArena,  // MSG_ARENA_FAILED: no arena to run in
    AlreadyDone,    // MSG_FINISHED, without running again
    AlreadyFailed,  // the failure of the run already made (state.failure), without running again
    RunPipeline,    // run runDecompile(documentPath), then decompileFinish
};
DecompileAction decompileBegin(ResultState& state);

enum class DecompileResult {
    Unsupported,  // MSG_UNSUPPORTED; no results read
    Failed,       // the run failed (state.failure says why); no results read
    Finished,     // MSG_FINISHED; results read and cut
};
// After the run: checks how it ended and the compiler family, reads both
// files back and cuts them. A file that cannot be read contributes only its
// (empty) head node.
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

// The function list's rows: the names of listingFunctions, head first.
std::vector<std::string> functionRows(const ResultState& state);
// The second column of each row: the procedure's start address in hex
// ("" for "AllFunc" and for a procedure without instructions).
std::vector<std::string> functionStartAddresses(const ResultState& state);

// A double click (or Enter) on row `row` (-1: no row selected, taken as the
// head). Fills both display texts; false when there is nothing to show.
bool selectFunction(ResultState& state, int row);
