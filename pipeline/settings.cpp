#include "pipeline/settings.h"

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
