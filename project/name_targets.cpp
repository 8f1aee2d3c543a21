/*
 * Answers questions about names by searching the C text line by line, without parsing it as C.
 * Small helpers split the text, find the declaration line and pull the last identifier out of a
 * declaration; the lookups of parameters, locals and procedure names are built on them.
 * globalAddress goes from a name to an address and asks the project first, then the spelling of
 * the name, then the text. Nothing is kept between calls.
 */
#include "project/name_targets.h"

#include <cctype>

namespace {

bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The pieces are views into text, so its storage has to outlive them. Empty lines in the middle
// are kept, which declaredLocals relies on to see where the declarations end; a final newline adds
// no extra line.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// The last identifier of a declaration ("char* name", "int loc3[4]").
std::string lastIdentifier(std::string_view decl) {
    // The bracket is cut off first, or "int loc3[4]" would give 4 instead of loc3.
    size_t bracket = decl.find('[');
    if (bracket != std::string_view::npos) decl = decl.substr(0, bracket);
    size_t end = decl.size();
    while (end > 0 && !isIdentChar(decl[end - 1])) --end;
    size_t start = end;
    while (start > 0 && isIdentChar(decl[start - 1])) --start;
    return std::string(decl.substr(start, end - start));
}

// The declaration line: the first after "// Proc:" that is no comment.
std::optional<std::string_view> declarationLine(std::string_view procText) {
    for (std::string_view l : lines(procText)) {
        if (l.empty() || l.compare(0, 2, "//") == 0 || l.compare(0, 2, "/*") == 0) continue;
        // The first line that is neither empty nor a comment decides: without a parenthesis the
        // search ends here and does not go on into the body.
        if (l.find('(') == std::string_view::npos) return std::nullopt;
        return l;
    }
    return std::nullopt;
}

std::optional<uint32_t> hexAfter(std::string_view text) {
    // At most eight hex digits fit 32 bits, and with the digits checked stoul has no reason to
    // throw.
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(std::string(text), nullptr, 16));
}

}  // namespace

std::vector<std::string> declaredParameters(std::string_view procText) {
    std::vector<std::string> out;
    auto decl = declarationLine(procText);
    if (!decl) return out;
    size_t open = decl->find('('), close = decl->rfind(')');
    if (close == std::string_view::npos || close < open) return out;
    std::string_view list = decl->substr(open + 1, close - open - 1);
    if (list == "void") return out;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view part = list.substr(pos, comma - pos);
        if (part.find("...") == std::string_view::npos) out.push_back(lastIdentifier(part));
        pos = comma + 1;
    }
    return out;
}

std::vector<std::string> declaredLocals(std::string_view procText) {
    std::vector<std::string> out;
    bool inBody = false;
    for (std::string_view l : lines(procText)) {
        if (!inBody) {
            inBody = l == "{";
            continue;
        }
        // The declarations end at the first empty line.
        if (l.empty() || l.compare(0, 4, "    ") != 0) break;
        // The count is taken from column 4: in "    int loc3[4];" the semicolon is at 15, so 11
        // characters, "int loc3[4]", are kept.
        std::string_view decl = l.substr(4, l.find(';') == std::string_view::npos ? std::string_view::npos : l.find(';') - 4);
        out.push_back(lastIdentifier(decl));
    }
    return out;
}

std::string declaredName(std::string_view procText) {
    auto decl = declarationLine(procText);
    if (!decl) return {};
    return lastIdentifier(decl->substr(0, decl->find('(')));
}

std::string localKey(const ProcEdit* edit, const std::string& name) {
    // The map is keyed by the first name, so a shown name is searched for among the values: a
    // local kept under loc3 and shown as count gives loc3.
    if (edit)
        for (const auto& [was, v] : edit->locals)
            if (v.name == name) return was;
    return name;
}

std::optional<uint32_t> globalAddress(const std::string& name, const Project& project, std::string_view cText) {
    if (name.empty()) return std::nullopt;
    for (const auto& [address, g] : project.globals)
        if (g.name == name) return address;
    std::string_view n = name;
    for (std::string_view prefix : {"gVal_0x", "gData_0x", "str_", "tbl_"})
        if (n.compare(0, prefix.size(), prefix) == 0)
            if (auto a = hexAfter(n.substr(prefix.size()))) return a;
    // Declared alone ("int name = 5; // 0x403000") or as a member of a
    // block ("    int name; // 0x403000").
    for (std::string_view l : lines(cText)) {
        // The mark is seven characters long, so mark + 7 is the first digit after 0x. "int name =
        // 5; // 0x403000" is cut to "int name" and then gives 0x403000.
        size_t mark = l.rfind("; // 0x");
        if (mark == std::string_view::npos) continue;
        std::string_view decl = l.substr(0, mark);
        size_t eq = decl.find(" = ");
        if (eq != std::string_view::npos) decl = decl.substr(0, eq);
        if (lastIdentifier(decl) != name) continue;
        if (auto a = hexAfter(l.substr(mark + 7))) return a;
    }
    return std::nullopt;
}
