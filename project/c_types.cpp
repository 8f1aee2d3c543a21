/*
 * Turns a type the user typed into a UserType holding its printed text, type code and size. The
 * names it may use come first: addHeader() gathers typedefs and structure tags line by line into
 * CTypeNames, and addStructure() adds more. parseUserType() then hands the text to resolve(),
 * which splits it into words, strips the trailing stars and takes one of three routes: a struct
 * tag, a run of base words, or a typedef followed recursively to what it stands for. The first
 * typedef recorded under a name stays, so the header has to be read before addStructure() for its
 * typedefs to win.
 */
#include "project/c_types.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

#include "image/prototypes.h"
#include "ir/expr.h"

namespace {

// Words isCIdentifier() refuses as names. Besides the C keywords the list holds compiler words
// such as __stdcall, and bool, true and false.
const char* const kKeywords[] = {
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum", "extern",
    "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return", "short", "signed",
    "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned", "void", "volatile", "while", "_Bool",
    "_Complex", "_Imaginary", "__int64", "__stdcall", "__cdecl", "bool", "true", "false",
};

const char* const kBaseWords[] = {"signed", "unsigned", "char", "short", "int", "long", "float", "double", "void", "__int64"};

// The cast matters: std::isalpha is undefined for a negative char, which a byte above 0x7f can be.
bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool isBaseWord(const std::string& w) {
    return std::find(std::begin(kBaseWords), std::end(kBaseWords), w) != std::end(kBaseWords);
}

// Identifiers and stars; false for any other character.
bool tokens(std::string_view text, std::vector<std::string>& out) {
    // "unsigned char**" gives "unsigned", "char", "*", "*". A digit can't start a word, so "3d" is
    // refused, while "__int64" reads as one word.
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '*') {
            out.emplace_back("*");
            ++i;
        } else if (isIdentStart(c)) {
            size_t j = i;
            while (j < text.size() && isIdentChar(text[j])) ++j;
            out.emplace_back(text.substr(i, j - i));
            i = j;
        } else {
            return false;
        }
    }
    return true;
}

// The base words in their usual spelling: "unsigned long int" is "unsigned
// long", "long long" is __int64, "signed" alone is int.
bool canonicalBase(const std::vector<std::string>& words, std::string& out) {
    // Counting the words makes their order irrelevant: "int long unsigned" comes out the same as
    // "unsigned long".
    int unsignedCount = 0, signedCount = 0, longs = 0, ints = 0, others = 0;
    std::string other;
    for (const std::string& w : words) {
        if (w == "unsigned") ++unsignedCount;
        else if (w == "signed") ++signedCount;
        else if (w == "long") ++longs;
        else if (w == "int") ++ints;
        else ++others, other = w;
    }
    // Refuses "signed unsigned", "char short", "int int" and three longs.
    if (unsignedCount + signedCount > 1 || others > 1 || ints > 1 || longs > 2) return false;
    std::string base;
    // A word other than the sign, int and long settles the type. int may stand beside short alone,
    // so "short int" is short, but "char int" and "long double" are refused.
    if (others == 1) {
        if (longs || (ints && other != "short")) return false;
        base = other;
        if ((base == "float" || base == "double" || base == "void") && (unsignedCount || signedCount)) return false;
    } else {
        // With no such word the longs decide, and none at all means int: "unsigned" alone becomes
        // "unsigned int".
        base = longs == 2 ? "__int64" : longs == 1 ? "long" : "int";
    }
    out = unsignedCount ? "unsigned " + base : base;
    return true;
}

// Expects a spelling made by canonicalBase(), where unsigned comes first if present. What falls
// through to 4 is int, long and float.
int32_t baseSize(const std::string& base) {
    std::string b = base.compare(0, 9, "unsigned ") == 0 ? base.substr(9) : base;
    if (b == "char") return 1;
    if (b == "short") return 2;
    if (b == "__int64" || b == "double") return 8;
    if (b == "void") return 0;
    return 4;
}

int32_t codeOfText(std::string_view text) {
    // Starts at 1 because callers read a result of 0 as "no code of its own". The match is exact,
    // spacing and stars included.
    for (int32_t c = 1; c < TYPE_NAME_COUNT; ++c)
        if (text == typeNames[c]) return c;
    return TYPE_UNKNOWN;
}

// Ends a chain such as A to B to A, which would otherwise recurse without end. Up to 16 typedef
// names may follow one another.
constexpr int MAX_TYPEDEF_DEPTH = 16;

// Fills out only on success; on failure it stays as it was and problem holds the reason. depth
// counts the typedefs already followed.
bool resolve(std::string_view text, const CTypeNames& names, UserType& out, std::string& problem, int depth) {
    std::vector<std::string> t;
    if (!tokens(text, t)) {
        problem = "only a type name and stars may be written";
        return false;
    }
    // const changes nothing the C file prints.
    t.erase(std::remove(t.begin(), t.end(), "const"), t.end());
    // Stars are taken from the end once const is gone, so "char * const *" counts two.
    size_t stars = 0;
    while (!t.empty() && t.back() == "*") ++stars, t.pop_back();
    if (t.empty()) {
        problem = "no type name";
        return false;
    }
    // A star still left stands before or between words, as in "*char" or "char * int".
    if (std::find(t.begin(), t.end(), "*") != t.end()) {
        problem = "a star may only follow the type name";
        return false;
    }
    std::string starText(stars, '*');
    if (t[0] == "struct") {
        if (t.size() != 2 || !isCIdentifier(t[1])) {
            problem = "struct needs one tag";
            return false;
        }
        if (!names.hasStructure(t[1])) {
            problem = "crv.h declares no struct " + t[1];
            return false;
        }
        out = UserType{};
        out.text = "struct " + t[1] + starText;
        out.pointer = stars > 0;
        out.code = out.pointer ? TYPE_VOID_PTR : TYPE_NAMED;
        // A structure by value gets size 0, since only its tag is known here; a pointer is 4
        // bytes.
        out.size = out.pointer ? 4 : 0;
        // The tag is kept for "struct RECT" and "struct RECT*". With two stars the pointer no
        // longer leads straight to the structure, so structure stays empty.
        if (stars <= 1) out.structure = t[1];
        return true;
    }
    if (std::all_of(t.begin(), t.end(), isBaseWord)) {
        std::string base;
        if (!canonicalBase(t, base)) {
            problem = "these words make no C type";
            return false;
        }
        out = UserType{};
        out.text = base + starText;
        out.pointer = stars > 0;
        out.code = codeOfText(out.text);
        // A spelling without a code of its own falls back to a general one: void* for a pointer,
        // int for a value. text and size still keep the exact type.
        if (out.code == TYPE_UNKNOWN) out.code = out.pointer ? TYPE_VOID_PTR : TYPE_INT;
        out.size = out.pointer ? 4 : baseSize(base);
        return true;
    }
    // A typedef name stands alone, so "unsigned DWORD" ends here with two words.
    if (t.size() != 1) {
        problem = "one type name is expected, not " + std::to_string(t.size()) + " words";
        return false;
    }
    const std::string* def = names.typedefOf(t[0]);
    if (!def) {
        problem = names.empty() ? "unknown type " + t[0] + " (crv.h was not found in the data folder)"
                                : "crv.h declares no type " + t[0];
        return false;
    }
    if (depth >= MAX_TYPEDEF_DEPTH) {
        problem = "typedef " + t[0] + " refers to itself";
        return false;
    }
    UserType inner;
    // The callback marker written by addHeader() must be caught before the recursion, because
    // tokens() refuses parentheses.
    if (*def == "(*)()") {
        inner.code = TYPE_VOID_PTR;
        inner.pointer = true;
        inner.size = 4;
    } else if (!resolve(*def, names, inner, problem, depth + 1)) {
        return false;
    }
    // Size, code and tag come from the definition, but text keeps the name the user wrote. With
    // HANDLE as "void*", "HANDLE*" prints as "HANDLE*".
    out = inner;
    out.text = t[0] + starText;
    // The fixed-width names (BYTE, DWORD) have codes of their own.
    if (int32_t own = codeOfText(out.text)) out.code = own;
    if (stars) {
        out.pointer = true;
        out.size = 4;
        if (!isPointerType(out.code)) out.code = TYPE_VOID_PTR;
        // "POINT*" keeps the tag of POINT. A second star, or a typedef that is itself a pointer,
        // makes it a pointer to a pointer and drops the tag.
        if (stars > 1 || inner.pointer) out.structure.clear();
    }
    return true;
}

}  // namespace

// Works on one line at a time, so a typedef is recorded only if it starts and ends on the same
// line.
void CTypeNames::addHeader(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.compare(0, 7, "struct ") == 0) {
            // struct TAG { ... };
            size_t i = 7, j = i;
            while (j < line.size() && isIdentChar(line[j])) ++j;
            if (j > i) structures_.insert(std::string(line.substr(i, j - i)));
            continue;
        }
        if (line.compare(0, 8, "typedef ") != 0 || line.empty() || line.back() != ';') continue;
        line.remove_prefix(8);
        line.remove_suffix(1);
        size_t fp = line.find("(__stdcall *");
        if (fp == std::string_view::npos) fp = line.find("(*");
        if (fp != std::string_view::npos) {
            // A callback type: RET (__stdcall *NAME)(PARAMS).
            size_t star = line.find('*', fp);
            size_t j = star + 1;
            while (j < line.size() && isIdentChar(line[j])) ++j;
            // "typedef int (__stdcall *PROC)(int);" records PROC with the marker "(*)()"; return
            // type and parameters are dropped.
            if (j > star + 1) typedefs_.emplace(std::string(line.substr(star + 1, j - star - 1)), "(*)()");
            continue;
        }
        // The name is the run of identifier characters at the end: "void* HANDLE" splits into
        // HANDLE and "void*".
        size_t j = line.size();
        while (j > 0 && isIdentChar(line[j - 1])) --j;
        // Nothing is recorded when the line ends in another character, as an array's ']' does, or
        // when no type stands before the name.
        if (j == line.size() || j == 0) continue;
        std::string name(line.substr(j));
        std::string def(line.substr(0, j));
        while (!def.empty() && def.back() == ' ') def.pop_back();
        if (def.compare(0, 7, "struct ") == 0) structures_.insert(def.substr(7));
        // A name defined as itself would send resolve() round in circles. emplace keeps an earlier
        // definition.
        if (def != name) typedefs_.emplace(std::move(name), std::move(def));
    }
}

bool CTypeNames::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Binary mode leaves '\r' in the text; addHeader() trims it from the line ends. The names are
    // added to those already held.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    addHeader(text);
    return true;
}

void CTypeNames::addStructure(const std::string& tag) {
    structures_.insert(tag);
    typedefs_.emplace(tag, "struct " + tag);
}

// The pointer leads into the map itself; adding further typedefs does not invalidate it.
const std::string* CTypeNames::typedefOf(std::string_view name) const {
    auto it = typedefs_.find(std::string(name));
    return it == typedefs_.end() ? nullptr : &it->second;
}

bool parseUserType(std::string_view text, const CTypeNames& names, UserType& out, std::string& problem) {
    if (!resolve(text, names, out, problem, 0)) {
        // Puts the text as typed before the reason, so the message can be shown alone.
        problem = "\"" + std::string(text) + "\": " + problem;
        return false;
    }
    return true;
}

int32_t codeOfTypeText(std::string_view text) { return codeOfText(text); }

bool isCIdentifier(std::string_view name) {
    // Names longer than 63 characters are refused. The empty test comes first because name[0] is
    // read after it.
    if (name.empty() || name.size() > 63 || !isIdentStart(name[0])) return false;
    for (char c : name)
        if (!isIdentChar(c)) return false;
    return std::find(std::begin(kKeywords), std::end(kKeywords), name) == std::end(kKeywords);
}
