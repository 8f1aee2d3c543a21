/*
 * Holds the process-wide settings and resolves data file names against their folder; locateDataDir
 * returns the folder it finds without storing it in gSettings.
 */
#include "pipeline/settings.h"

#include <filesystem>
#include <system_error>

RunSettings gSettings;

std::string dataPath(const std::string& relative) {
    std::string rel = relative;
    for (char& c : rel)
        if (c == '\\') c = '/';
    if (gSettings.dataDir.empty() || gSettings.dataDir == ".") return rel;
    std::string dir = gSettings.dataDir;
    if (dir.back() != '/') dir += '/';
    return dir + rel;
}

std::string locateDataDir(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        std::error_code ec;
        // With an error_code, a folder that cannot be examined counts as a miss and the search
        // goes on.
        if (!folder.empty() && std::filesystem::is_regular_file(std::filesystem::path(folder) / PROTOTYPE_FILE_NAME, ec))
            return folder;
    }
    return "";
}
