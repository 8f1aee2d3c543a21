// What a user may set outside a run: where the data files are looked up.
#pragma once
#include <string>
#include <vector>

// Which procedures a run looks for: those main reaches by direct calls (and
// the callbacks handed to imported functions), or besides them the startup
// code and every procedure whose address the program keeps.
enum class ReachMode { Main, All };

struct RunSettings {
    // Folder holding "ProtoType.dat" and the runtime-library folders
    // ("VC6Lib", "VC2008Lib", ...). The working directory by default.
    std::string dataDir = ".";
    ReachMode reach = ReachMode::All;
    // Indexed jumps through tables are read and their targets parsed; off,
    // such a jump ends its path (for measuring what the tables add).
    bool readJumpTables = true;
    // Every pass is followed by the verifier; the first broken invariant
    // stops the run, naming the pass (for tests and bug reports).
    bool verify = false;
    // Where X.a, X.c and their stamp are written; empty: beside the input.
    std::string outputDir;
    // The project file applied to the run: empty for X.crv beside the input
    // (used when it exists); off, none is read (runs in memory read one only
    // when given a path).
    std::string projectPath;
    bool useProject = true;
    // A progress line per analysis pass (the shell's Log shows how far a
    // long run has got).
    bool passProgress = false;
};

extern RunSettings gSettings;

// A data file's path: relative is taken under the data directory, and a
// backslash in it separates directories as "/" does.
std::string dataPath(const std::string& relative);

// The file whose presence marks a data folder.
inline constexpr const char* PROTOTYPE_FILE_NAME = "ProtoType.dat";

// The first of folders that holds the prototype file; "" when none does.
std::string locateDataDir(const std::vector<std::string>& folders);
