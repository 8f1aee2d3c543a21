// What a user may set outside a run: where the data files are looked up.
#pragma once
#include <string>
#include <vector>

struct RunSettings {
    // Folder holding "ProtoType.dat" and the runtime-library folders
    // ("VC6Lib", "VC2008Lib", ...). The working directory by default.
    std::string dataDir = ".";
};

extern RunSettings gSettings;

// A data file's path: relative is taken under the data directory, and a
// backslash in it separates directories as "/" does.
std::string dataPath(const std::string& relative);

// The file whose presence marks a data folder.
inline constexpr const char* PROTOTYPE_FILE_NAME = "ProtoType.dat";

// The first of folders that holds the prototype file; "" when none does.
std::string locateDataDir(const std::vector<std::string>& folders);
