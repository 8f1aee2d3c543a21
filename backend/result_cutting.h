// Cutting the two result files back into one text per procedure, and the
// line form in which the shell shows a text. Plain text in, records out: no
// window is needed to use or test any of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One procedure's text inside a file buffer the caller keeps alive.
struct FunctionText {
    char name[64] = {};  // at most 63 characters, NUL-terminated
    const char* text = nullptr;
    int32_t length = 0;

    std::string_view view() const { return {text, static_cast<size_t>(length)}; }
};

// The frames the listing writer and the C writer put around a procedure.
inline constexpr std::string_view LISTING_BEGIN = "\t\tBeginProc ";
inline constexpr std::string_view LISTING_END = "\t\tEndProc ";
inline constexpr std::string_view C_PROC_MARK = "// Proc: ";

// One node per "BeginProc" block, in file order. A block's text runs from the
// two tabs of its BeginProc line to the end of the name on its EndProc line;
// a block without EndProc runs to the end of the buffer.
std::vector<FunctionText> splitListing(const char* buffer, size_t length);

// The address of the first instruction line ("%03ld %06lX ...") of a
// procedure's listing text, or 0 when it has none.
uint32_t listingStartAddress(std::string_view text);

// One node per "// Proc: " line, in file order. A procedure's text runs up to
// the next "// Proc: " line; the last one runs to the end of the buffer.
std::vector<FunctionText> splitCFile(const char* buffer, size_t length);

// Copies name into node.name, cut to 63 characters.
void setFunctionName(FunctionText& node, std::string_view name);

// The lines a text view shows: a line ends at a line feed or at the end of
// the text, carriage returns are dropped, a tab becomes four spaces, and a
// line is cut to 1023 characters.
constexpr size_t DISPLAY_LINE_MAX = 1023;
std::vector<std::string> displayLines(std::string_view text);
// The same lines joined with line feeds.
std::string displayText(std::string_view text);
