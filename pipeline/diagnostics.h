// Numbered diagnostics, progress lines, the message-box sink, and the one
// way a run stops early.
#pragma once
#include <cstdio>
#include <string>

// How a run ended. The command line maps anything but Ok to a non-zero exit.
enum class RunStatus {
    Ok,
    CannotOpen,      // the input could not be opened or read
    NotPe,           // bad DOS or PE magic
    Malformed,       // a header, table or offset of the image lies
    Unsupported,     // linker version other than 6, 7, 8, 9
    NoCodeSection,   // no section named ".text"
    ArenaExhausted,  // the run needed more than the arena holds
    WriteFailed,     // an output file could not be written
    Unsound,         // with verification on: a pass left the records inconsistent
    Cancelled,       // stopped on request (requestCancel)
    ProjectRefused,  // the project file given or beside the input cannot be used
};

const char* runStatusText(RunStatus status);

extern const char* const errorMessages[19];

// "crv: " followed by the numbered message, on standard error.
void reportError(int number, ...);
// Conditions after which a pass cannot go on correctly. Reports nothing;
// the caller carries on without the resource it lacked.
void fatalError(int number, ...);

// "crv: " followed by a free-form message and a line feed, on standard error:
// for what the numbered table has no text for (a malformed image).
void reportProblem(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Progress and trace text on standard output, verbatim (the caller supplies
// the "Corvalt: " prefix where the message has one). Silent in quiet mode.
void progressText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the two streams go; tests and the shell redirect them.
void setDiagStreams(FILE* out, FILE* err);
FILE* diagOut();
FILE* diagErr();
void setQuiet(bool quiet);

// Message boxes of the pipeline (the loader's two texts). The command line
// prints them on standard error; the shell installs a sink that shows a box.
using MessageSink = void (*)(const char* text, const char* caption);
void setMessageSink(MessageSink sink);
void showMessageBox(const char* text, const char* caption);

// Stops the run in progress: unwinds to runDecompile, which removes partial
// outputs and returns the status. The reason is one line for the user.
struct RunStop {
    RunStatus status;
    std::string reason;
};
[[noreturn]] void stopRun(RunStatus status, std::string reason);

// Asks the run in progress to stop: from another thread or a signal handler.
// The run stops with Cancelled at its next check (between the passes'
// procedures), leaving no outputs. The request stays until cleared, so one
// made just before a run starts is not lost: whoever starts runs clears it.
void requestCancel();
void clearCancel();
// Stops the run with Cancelled when a stop was asked for.
void stopIfCancelled();
