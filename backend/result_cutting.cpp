/*
 * Cuts the text of a listing or a C file into one record per procedure, and turns a piece of text
 * into lines fit for display. Both splitters go from one frame line to the next with
 * findLineStart, take the name up to nameEnd, and record a pointer and a length into the caller's
 * buffer. The nodes copy no text beyond the name, so they hold only while that buffer stays where
 * it is. listingStartAddress reads such a node's text again, while displayLines and displayText
 * build strings of their own.
 */
#include "backend/result_cutting.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t npos = std::string_view::npos;

// The frames are whole lines: a call to a procedure whose name starts with
// "EndProc", or an input path containing "Proc:", must not cut a text.
size_t findLineStart(std::string_view buf, std::string_view mark, size_t from) {
    for (size_t pos = buf.find(mark, from); pos != npos; pos = buf.find(mark, pos + 1)) {
        // The start of the buffer counts as a line start too. In "x // Proc: f\n// Proc: g" the
        // hit at 2 is passed over and 13 is returned.
        if (pos == 0 || buf[pos - 1] == '\n') return pos;
    }
    return npos;
}

// A name ends at a space or at the end of its line (or of the buffer).
size_t nameEnd(std::string_view buf, size_t from) {
    size_t end = buf.find_first_of(" \r\n", from);
    return end == npos ? buf.size() : end;
}

}  // namespace

void setFunctionName(FunctionText& node, std::string_view name) {
    // One byte is kept for the NUL: a name of 70 characters gives n = 63, and the NUL goes into
    // name[63], the last element.
    size_t n = std::min(name.size(), sizeof node.name - 1);
    std::memcpy(node.name, name.data(), n);
    node.name[n] = '\0';
}

std::vector<FunctionText> splitListing(const char* buffer, size_t length) {
    std::vector<FunctionText> nodes;
    if (!buffer) return nodes;
    std::string_view buf(buffer, length);
    size_t begin = findLineStart(buf, LISTING_BEGIN, 0);
    while (begin != npos) {
        size_t nameStart = begin + LISTING_BEGIN.size();
        size_t nameStop = nameEnd(buf, nameStart);
        FunctionText node;
        setFunctionName(node, buf.substr(nameStart, nameStop - nameStart));
        node.text = buffer + begin;
        // The first EndProc line after the name closes the block; the two names are not compared.
        size_t end = findLineStart(buf, LISTING_END, nameStop);
        if (end == npos) {
            node.length = static_cast<int32_t>(length - begin);
            nodes.push_back(node);
            break;
        }
        // Measured on the EndProc line itself: the BeginProc name may have been
        // cut to 63 characters, so its length is no measure of the frame.
        size_t stop = nameEnd(buf, end + LISTING_END.size());
        node.length = static_cast<int32_t>(stop - begin);
        nodes.push_back(node);
        begin = findLineStart(buf, LISTING_BEGIN, end + 1);
    }
    return nodes;
}

uint32_t listingStartAddress(std::string_view text) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t line = 0; line < text.size();) {
        size_t end = text.find('\n', line);
        std::string_view l = text.substr(line, end == npos ? npos : end - line);
        // Synthetic instructions have blanks where the address goes.
        if (l.size() > 11 && isDigit(l[0]) && isDigit(l[1]) && isDigit(l[2]) && l[3] == ' ' && hexValue(l[4]) >= 0) {
            // At most eight digits are read, what 32 bits can hold. In "001 401000 55" positions 4
            // to 9 give 0x401000 and the space at 10 ends the loop.
            uint32_t address = 0;
            for (size_t i = 4; i < l.size() && hexValue(l[i]) >= 0 && i < 12; ++i)
                address = address * 16 + static_cast<uint32_t>(hexValue(l[i]));
            return address;
        }
        if (end == npos) break;
        line = end + 1;
    }
    return 0;
}

std::vector<FunctionText> splitCFile(const char* buffer, size_t length) {
    std::vector<FunctionText> nodes;
    if (!buffer) return nodes;
    std::string_view buf(buffer, length);
    size_t start = findLineStart(buf, C_PROC_MARK, 0);
    while (start != npos) {
        size_t nameStart = start + C_PROC_MARK.size();
        size_t nameStop = nameEnd(buf, nameStart);
        FunctionText node;
        setFunctionName(node, buf.substr(nameStart, nameStop - nameStart));
        node.text = buffer + start;
        size_t next = findLineStart(buf, C_PROC_MARK, nameStop);
        // The length includes the line feed before the next mark, so the nodes join without gaps.
        node.length = static_cast<int32_t>((next == npos ? length : next) - start);
        nodes.push_back(node);
        start = next;
    }
    return nodes;
}

std::vector<std::string> displayLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == npos) end = text.size();
        std::string line;
        for (size_t i = pos; i < end && line.size() < DISPLAY_LINE_MAX; ++i) {
            if (text[i] == '\r') continue;
            if (text[i] == '\t')
                line += "    ";
            else
                line += text[i];
        }
        // A tab can overshoot the limit: at 1021 characters it makes 1025, which is cut back to
        // 1023.
        if (line.size() > DISPLAY_LINE_MAX) line.resize(DISPLAY_LINE_MAX);
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

std::string displayText(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    // A flag rather than joined.empty(): after an empty first line joined is still empty, and its
    // line feed would be lost.
    bool first = true;
    for (const std::string& line : displayLines(text)) {
        if (!first) joined += '\n';
        joined += line;
        first = false;
    }
    return joined;
}
