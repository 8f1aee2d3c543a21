/*
 * Carries messages, run status and cancellation between a run and whatever drives it. Errors and
 * progress go to streams that can be replaced, and message boxes go to a replaceable sink. A run
 * ends early through stopRun, which throws, and a cancel request is only a flag until the run
 * polls it with stopIfCancelled. The streams, sink and quiet switch are shared by the whole
 * process.
 */
#include "pipeline/diagnostics.h"

#include <atomic>
#include <cstdarg>

// The index is the error number. A new message needs both the array size here and the upper bound
// in reportError raised.
const char* const errorMessages[19] = {
    nullptr,
    /*  1 */ "Invalid option -%c\n",
    /*  2 */ "Invalid instruction %02X at location %06lX\n",
    /*  3 */ "Don't understand 80386 instruction %02X at location %06lX\n",
    /*  4 */ "Segment override with no memory operand at location %06lX\n",
    /*  5 */ "REP prefix without a string instruction at location %06lX\n",
    /*  6 */ "Cannot open %s\n",
    /*  7 */ "Error while reading %s\n",
    /*  8 */ "malloc of %ld bytes failed\n",
    /*  9 */ "Don't understand new EXE format\n",
    /* 10 */ "Failed to find a BB for jump to %ld in proc %s\n",
    /* 11 */ "Basic Block is a synthetic jump\n",
    /* 12 */ "Failed to find a BB for interval\n",
    /* 13 */ "Instruction at location %06lX goes beyond loaded image\n",
    /* 14 */ "Definition not found for condition code usage at opcode %d\n",
    /* 15 */ "JX use, definition not supported at opcode #%d\n",
    /* 16 */ "Def - use not supported.  Def op = %d, use op = %d.\n",
    /* 17 */ "Failed to construct repeat..until() condition.\n",
    /* 18 */ "Failed to construct while() condition.\n",
};

namespace {
// Null stands for the standard stream, looked up at each use, so passing null to setDiagStreams
// restores the default.
FILE* gOut = nullptr;
FILE* gErr = nullptr;
bool gQuiet = false;

void printToStderr(const char* text, const char* caption) {
    std::fprintf(diagErr(), "crv: %s: %s\n", caption, text);
}
MessageSink gSink = printToStderr;
}  // namespace

const char* runStatusText(RunStatus status) {
    switch (status) {
        case RunStatus::Ok: return "ok";
        case RunStatus::CannotOpen: return "cannot read the input file";
        case RunStatus::NotPe: return "not a PE executable";
        case RunStatus::Malformed: return "malformed image";
        case RunStatus::Unsupported: return "unsupported linker version";
        case RunStatus::NoCodeSection: return "no .text section";
        case RunStatus::ArenaExhausted: return "run arena exhausted";
        case RunStatus::WriteFailed: return "cannot write the output files";
        case RunStatus::Unsound: return "a pass left the records inconsistent";
        case RunStatus::Cancelled: return "cancelled";
        case RunStatus::ProjectRefused: return "the project file cannot be used";
    }
    return "unknown";
}

FILE* diagOut() { return gOut ? gOut : stdout; }
FILE* diagErr() { return gErr ? gErr : stderr; }
void setDiagStreams(FILE* out, FILE* err) {
    gOut = out;
    gErr = err;
}
void setQuiet(bool quiet) { gQuiet = quiet; }

void reportError(int number, ...) {
    if (number <= 0 || number > 18) return;
    FILE* err = diagErr();
    std::fputs("crv: ", err);
    va_list args;
    va_start(args, number);
    // The format comes from the table, so the caller's arguments must fit that entry: number 2
    // takes an unsigned int and then an unsigned long.
    std::vfprintf(err, errorMessages[number], args);
    va_end(args);
}

void fatalError(int, ...) {}

void reportProblem(const char* format, ...) {
    FILE* err = diagErr();
    std::fputs("crv: ", err);
    va_list args;
    va_start(args, format);
    std::vfprintf(err, format, args);
    va_end(args);
    std::fputc('\n', err);
}

void progressText(const char* format, ...) {
    // Quiet silences progress only; reportError and reportProblem still print.
    if (gQuiet) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(diagOut(), format, args);
    va_end(args);
}

// A null sink restores the default, so gSink is never null and showMessageBox can call it
// untested.
void setMessageSink(MessageSink sink) { gSink = sink ? sink : printToStderr; }
void showMessageBox(const char* text, const char* caption) { gSink(text, caption); }

// Never returns. Callers such as arenaAlloc rely on this to keep the code after a failed check
// from running.
void stopRun(RunStatus status, std::string reason) { throw RunStop{status, std::move(reason)}; }

namespace {
// Outside the run state on purpose: the run state is reset when a run
// starts, and the request comes from outside the run (another thread, a
// signal handler), so it is a lock-free atomic of its own.
std::atomic<bool> gCancel{false};
// A signal handler may only touch atomics that are lock-free, so a platform without them must fail
// to build.
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void requestCancel() { gCancel.store(true, std::memory_order_relaxed); }
void clearCancel() { gCancel.store(false, std::memory_order_relaxed); }
// The flag stays set after the throw, so each later call stops again until clearCancel is called.
void stopIfCancelled() {
    if (gCancel.load(std::memory_order_relaxed)) stopRun(RunStatus::Cancelled, "cancelled");
}
