// A reader of X.a lines that knows nothing of the listing writer's code:
// it finds lines where a field ran into another, bytes that are not the
// file's, and instructions listed more than once in a procedure.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One message per fault found in the listing of exe ("" when exe is empty:
// the bytes are then checked for form only).
std::vector<std::string> listingFaults(const std::string& listing, const std::filesystem::path& exe);
