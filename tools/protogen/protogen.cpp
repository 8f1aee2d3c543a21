// protogen: writes the prototype file "ProtoType.dat" from C-like
// declarations: the hand-written prototypes.txt and, after it, those
// protoscan read from the platform's headers.
//
//   protogen <declarations.txt> <ProtoType.dat> [crv.h] [--more <declarations.txt>]...
//
// Sections of the declarations file:
//   [types]     NAME = TYPE            a typedef: NAME keeps its own text and
//                                      takes the type code of TYPE
//   [struct]    struct NAME { TYPE member; TYPE member[N]; ... };
//               struct NAME;           a named type without a layout
//   [callback]  RET NAME(TYPE arg, ...);   a callback type -> importPrototypes
//   [library]   RET NAME(TYPE arg, ...);   runtime function -> libraryPrototypes
//   [import]    RET NAME(TYPE arg, ...);   operating-system function -> both
//                                          libraryPrototypes (the import-slot
//                                          handling asks that table) and
//                                          importPrototypes
// "..." as the last parameter marks a variadic function; "#" starts a comment.
// Every type must be known: a built-in, a typedef, a structure or a callback
// type, so a misspelt name stops the build instead of giving code 0.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "c_header.h"
#include "image/prototypes.h"

namespace {

// One spelling that splitTypeText can produce, with the codes fromBuiltIn stores for it. The
// spelling has to match exactly, so a two-word type such as "unsigned char" needs the single space
// that splitTypeText joins with.
struct BuiltIn {
    const char* name;
    int32_t code;
    // With 0 here the pointer is made by setting TYPE_POINTER_BIT on the plain code instead: char*
    // becomes 22, while bool* becomes 1 | TYPE_POINTER_BIT. A 0 also limits the type to one
    // pointer level.
    int32_t pointerCode;  // code of a pointer to it, 0 when the type table has none
    // Used for structure layout, where it serves as the alignment too. It is the size of the value
    // itself; a pointer takes 4 bytes whatever it points to.
    uint32_t size;
};

// The type codes of the identifier type table.
const BuiltIn builtIns[] = {
    {"bool", 1, 0, 1},
    {"void", 3, 21, 0},
    {"char", 4, 22, 1},
    {"short", 5, 23, 2},
    {"int", 6, 24, 4},
    {"long", 7, 25, 4},
    {"float", 8, 26, 4},
    {"double", 9, 27, 8},
    {"__int64", 10, 28, 8},
    {"unsigned char", 11, 29, 1},
    {"unsigned short", 12, 30, 2},
    {"unsigned int", 13, 31, 4},
    {"unsigned long", 14, 32, 4},
    {"unsigned __int64", 17, 35, 8},
    {"BYTE", 18, 36, 1},
    {"WORD", 19, 37, 2},
    {"DWORD", 20, 38, 4},
};

// A resolved type: what the file stores.
struct Resolved {
    int32_t code;
    // For a pointer marked by TYPE_POINTER_BIT this is the text without its last "*", which the
    // reader adds. So char* is stored as "char*" with code 22, and char** as the same "char*" with
    // the bit set.
    std::string name;
    uint32_t size;
    uint32_t align;
    bool callback;  // a callback type itself (a code address)
};

struct Arg {
    Resolved type;
    std::string name;
};

// One parsed declaration, used alike for library functions, imports and callback types. For a
// callback type, name is the name of the type.
struct Function {
    std::string name;
    Resolved ret;
    std::vector<Arg> args;
    bool variadic;
};

// Both numbers are fixed when the structure is parsed. The size covers the whole array, so short
// x[3] has size 6 while type.size stays 2.
struct Member {
    std::string name;
    Resolved type;
    uint32_t offset;
    uint32_t size;
};

struct Structure {
    std::string name;
    std::vector<Member> members;
    uint32_t size;
    uint32_t align;
    // Declared as "struct NAME;" only. The name resolves like any other, with a nominal size and
    // alignment of 4, but write() leaves the structure out of the file.
    bool opaque;
};

// parseTypedef flattens chains and refuses a second pointer level, so base is the name of an entry
// in builtIns and depth is 0 or 1. resolve() depends on both when it dereferences its lookup
// results without a test.
struct Typedef {
    std::string base;  // a built-in name
    int depth;         // pointer levels over the built-in
};

// Turns the declaration texts into the bytes of the prototype file. run() reads each input and
// collects its structure and callback names, then parses the inputs in order into the tables
// below, and calls write() only if no error was reported. Typedefs are not collected ahead, so a
// typedef has to stand before its first use, counting the inputs in the order given.
class Generator {
public:
    bool run(const std::vector<std::string>& inPaths, const char* outPath);

private:
    std::string path_;
    int line_ = 0;
    // Set by error() and not cleared again. Parsing goes on after an error so that one run can
    // report several, and run() tests this flag before it writes.
    bool failed_ = false;
    std::map<std::string, Typedef> typedefs_;
    // Maps a name to its position in structs_. A position stays valid while that vector grows; a
    // pointer into it would not.
    std::map<std::string, size_t> structIndex_;
    std::vector<Structure> structs_;
    std::set<std::string> callbackNames_;
    // Names of every input's structures and callback types, known before
    // the declarations are read, so that one may name another declared later.
    std::set<std::string> structsAhead_, callbacksAhead_;
    // Filled by section and kept in input order. write() puts imports_ into two tables of the
    // file, so an import is stored once here but written twice.
    std::vector<Function> library_, imports_, callbacks_;

    // Reports at path_ and line_, so both have to be set before anything that can fail is called.
    // It returns nothing, which lets the void parsers leave with "return error(...)".
    void error(const std::string& text) {
        std::fprintf(stderr, "protogen: %s:%d: %s\n", path_.c_str(), line_, text.c_str());
        failed_ = true;
    }

    static const BuiltIn* builtIn(const std::string& name) {
        for (const BuiltIn& b : builtIns)
            if (name == b.name) return &b;
        return nullptr;
    }

    // Splits "const unsigned char*" into the base name and pointer levels.
    static void splitTypeText(const std::string& text, std::string& base, int& depth) {
        std::vector<std::string> words;
        depth = 0;
        std::string word;
        auto flush = [&] {
            // Qualifiers and the word "struct" are dropped here, so "const struct POINT*" and
            // "POINT*" give the same base and depth.
            if (!word.empty() && word != "const" && word != "struct" && word != "volatile") words.push_back(word);
            word.clear();
        };
        for (char c : text) {
            if (c == '*') {
                flush();
                ++depth;
            } else if (c == ' ' || c == '\t') {
                flush();
            } else {
                word += c;
            }
        }
        flush();
        bool isUnsigned = false;
        std::vector<std::string> rest;
        for (const std::string& w : words) {
            // The sign words are taken out wherever they stand and "unsigned" is put back in front
            // at the end. Thus "long unsigned" also becomes "unsigned long", the spelling in the
            // table.
            if (w == "unsigned") isUnsigned = true;
            else if (w != "signed") rest.push_back(w);
        }
        std::string joined;
        for (const std::string& w : rest) joined += (joined.empty() ? "" : " ") + w;
        // The longer spellings are mapped before the sign is added, so "unsigned long long" ends
        // as "unsigned __int64". A lone "unsigned" leaves nothing to join and becomes "unsigned
        // int".
        if (joined == "long long") joined = "__int64";
        if (joined == "long int") joined = "long";
        if (joined.empty() && isUnsigned) joined = "int";
        base = isUnsigned ? "unsigned " + joined : joined;
    }

    // Looks a type up as a built-in, then as a typedef, then as a structure or callback type
    // already parsed or known ahead. Each path that returns nullopt has called error() first, so
    // callers just give up on their declaration.
    std::optional<Resolved> resolve(const std::string& text) {
        std::string base;
        int depth;
        splitTypeText(text, base, depth);
        if (base.empty()) {
            error("missing type in \"" + text + "\"");
            return std::nullopt;
        }
        if (const BuiltIn* b = builtIn(base)) return fromBuiltIn(*b, depth, "");
        if (auto t = typedefs_.find(base); t != typedefs_.end()) {
            const BuiltIn* b = builtIn(t->second.base);
            // The typedef's own pointer level counts here: with PSTR = char*, "PSTR" gets code 22
            // and size 4 but keeps the text "PSTR".
            if (depth == 0) return fromBuiltIn(*b, t->second.depth, base);
            if (depth == 1 && t->second.depth <= 1) {
                // A pointer to a typedef keeps the typedef's text; the reader
                // appends the "*".
                Resolved r = *fromBuiltIn(*b, t->second.depth, base);
                return Resolved{r.code | TYPE_POINTER_BIT, base, 4, 4, false};
            }
            error("too many pointer levels in \"" + text + "\"");
            return std::nullopt;
        }
        bool isCallback = callbackNames_.count(base) != 0;
        auto s = structIndex_.find(base);
        if (!isCallback && s == structIndex_.end()) {
            // Declared further on: a callback type is only a name, and so is
            // a pointer to a structure; a structure by value needs its layout.
            if (callbacksAhead_.count(base) && depth == 0) return Resolved{TYPE_NAMED, base, 4, 4, true};
            if (structsAhead_.count(base) && depth == 1) return Resolved{TYPE_NAMED | TYPE_POINTER_BIT, base, 4, 4, false};
            if (structsAhead_.count(base) && depth == 0) {
                error("structure " + base + " used by value before its layout");
                return std::nullopt;
            }
        }
        if (isCallback || s != structIndex_.end()) {
            if (depth > 1) {
                error("too many pointer levels in \"" + text + "\"");
                return std::nullopt;
            }
            // A pointer to a callback type is a table of code addresses, not
            // one: passing it as the type itself would make the table's
            // address a procedure.
            if (depth == 1 && isCallback) {
                error("pointer to callback type " + base + ": declare it as void*");
                return std::nullopt;
            }
            // A structure's layout plays no part in a pointer to it, so opaque structures work
            // here as well as described ones.
            if (depth == 1) return Resolved{TYPE_NAMED | TYPE_POINTER_BIT, base, 4, 4, false};
            if (isCallback) return Resolved{TYPE_NAMED, base, 4, 4, true};
            const Structure& st = structs_[s->second];
            return Resolved{TYPE_NAMED, base, st.size, st.align, false};
        }
        error("unknown type \"" + base + "\"");
        return std::nullopt;
    }

    // Gives the code, text, size and alignment of a built-in under zero to two pointer levels. A
    // non-empty alias replaces the stored text but does not change the code.
    std::optional<Resolved> fromBuiltIn(const BuiltIn& b, int depth, const std::string& alias) {
        std::string name = alias.empty() ? std::string(b.name) : alias;
        // void has size 0, and its alignment is raised to 1 because parseStruct divides by the
        // alignment when it rounds offsets.
        if (depth == 0) return Resolved{b.code, name, b.size, b.size ? b.size : 1, false};
        if (depth > 2) {
            error(std::string("too many pointer levels over ") + b.name);
            return std::nullopt;
        }
        // One level: the pointer code of the table where there is one.
        int32_t code = b.pointerCode ? b.pointerCode : (b.code | TYPE_POINTER_BIT);
        std::string text = alias.empty() ? std::string(b.name) + (b.pointerCode ? "*" : "") : alias;
        if (depth == 2) {
            if (!b.pointerCode) {
                error(std::string("too many pointer levels over ") + b.name);
                return std::nullopt;
            }
            // The second level goes on top of the table's pointer code: for char** that is 22 |
            // TYPE_POINTER_BIT. Without a pointer code the bit is already used for the first
            // level, so there is no way to express a second.
            code |= TYPE_POINTER_BIT;
        }
        return Resolved{code, text, 4, 4, false};
    }

    static std::string trim(const std::string& s) {
        size_t a = s.find_first_not_of(" \t\r\n");
        if (a == std::string::npos) return "";
        size_t b = s.find_last_not_of(" \t\r\n");
        return s.substr(a, b - a + 1);
    }

    // Besides C identifiers this accepts "?", "@" and "$", so decorated names can be declared as
    // they are. The cast is needed because isalnum is undefined for negative char values.
    static bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '?' || c == '@' || c == '$'; }

    // "const char* name" -> type text and name. A lone type gets no name.
    static void splitDeclarator(const std::string& decl, std::string& type, std::string& name) {
        std::string d = trim(decl);
        size_t end = d.size();
        size_t start = end;
        while (start > 0 && isIdentChar(d[start - 1])) --start;
        std::string last = d.substr(start);
        std::string before = trim(d.substr(0, start));
        static const std::set<std::string> typeWords = {"int", "char", "short", "long", "unsigned", "signed",
                                                        "void", "float", "double", "__int64"};
        // The last word is normally the name, but in "unsigned int" or "const char" it belongs to
        // the type, and the whole text is then taken as a type without a name. For "char*" the
        // scan from the end stops at once at the "*", so the name is empty there too.
        if (before.empty() || (typeWords.count(last) && before.find('*') == std::string::npos &&
                               (before == "unsigned" || before == "signed" || before == "const" || before == "long"))) {
            type = d;
            name.clear();
        } else {
            type = before;
            name = last;
        }
    }

    // Callers pass the width of the file's field less its NUL, so a name that is too long stops
    // the build instead of being cut by putText.
    bool checkLength(const std::string& text, size_t max, const char* what) {
        if (text.size() <= max) return true;
        error(std::string(what) + " \"" + text + "\" is longer than " + std::to_string(max) + " characters");
        return false;
    }

    void parseTypedef(const std::string& stmt) {
        size_t eq = stmt.find('=');
        if (eq == std::string::npos) return error("expected NAME = TYPE");
        std::string name = trim(stmt.substr(0, eq));
        std::string base;
        int depth;
        splitTypeText(stmt.substr(eq + 1), base, depth);
        // A typedef of a typedef flattens to the built-in underneath.
        if (auto t = typedefs_.find(base); t != typedefs_.end()) {
            depth += t->second.depth;
            base = t->second.base;
        }
        // After flattening, the base has to be in the table, so a typedef of a structure or
        // callback type is refused. With PSTR = char*, "LPSTR = PSTR" is stored as char with depth
        // 1, while "PPSTR = PSTR*" reaches depth 2 and fails below.
        if (!builtIn(base)) return error("typedef " + name + " of unknown built-in type \"" + base + "\"");
        if (depth > 1) return error("typedef " + name + " has more than one pointer level");
        if (!checkLength(name, 31, "type name")) return;
        if (!typedefs_.emplace(name, Typedef{base, depth}).second) error("typedef " + name + " given twice");
    }

    // Handles both the opaque and the full form. The structure is registered only after its
    // members have been read, so a member pointing to its own structure resolves through
    // structsAhead_, and one holding it by value is an error.
    void parseStruct(const std::string& stmt) {
        std::string s = trim(stmt);
        if (s.rfind("struct ", 0) != 0) return error("expected \"struct NAME { ... };\"");
        s = trim(s.substr(7));
        size_t brace = s.find('{');
        Structure st{};
        st.name = trim(s.substr(0, brace));
        if (!checkLength(st.name, 39, "structure name")) return;
        if (structIndex_.count(st.name) || callbackNames_.count(st.name) || typedefs_.count(st.name))
            return error("type " + st.name + " given twice");
        st.align = 1;
        if (brace == std::string::npos) {
            st.opaque = true;
            st.size = 4;
            st.align = 4;
        } else {
            size_t close = s.rfind('}');
            if (close == std::string::npos || close < brace) return error("structure " + st.name + " lacks \"}\"");
            std::stringstream body(s.substr(brace + 1, close - brace - 1));
            std::string field;
            uint32_t offset = 0;
            while (std::getline(body, field, ';')) {
                field = trim(field);
                if (field.empty()) continue;
                uint32_t count = 1;
                if (size_t lb = field.find('['); lb != std::string::npos) {
                    // Base 0 also accepts hexadecimal, so [0x10] gives 16. Text that is not a
                    // number gives 0 and is refused below, since a wrong count would move the
                    // members after it.
                    count = static_cast<uint32_t>(std::strtoul(field.c_str() + lb + 1, nullptr, 0));
                    if (count == 0) return error("bad array size in " + field);
                    field = trim(field.substr(0, lb));
                }
                std::string typeText, name;
                splitDeclarator(field, typeText, name);
                if (name.empty()) return error("member without a name in " + st.name);
                if (!checkLength(name, 31, "member name")) return;
                auto r = resolve(typeText);
                if (!r) return;
                if (!checkLength(r->name, 31, "type name")) return;
                // Members sit at their natural alignment, as the compilers lay
                // them out by default.
                uint32_t a = r->align;
                // Rounds up to a multiple of the alignment. For { char a; int b; short c; } the
                // offsets are 0, 4 and 8: after a the offset is 1, and (1 + 3) / 4 * 4 is 4.
                offset = (offset + a - 1) / a * a;
                uint32_t size = r->size * count;
                st.members.push_back(Member{name, *r, offset, size});
                offset += size;
                if (a > st.align) st.align = a;
            }
            // The tail is padded to the largest member alignment, so that elements of an array
            // stay aligned. In the example above, 10 bytes become 12.
            st.size = (offset + st.align - 1) / st.align * st.align;
        }
        structIndex_[st.name] = structs_.size();
        structs_.push_back(std::move(st));
    }

    // Parses one statement whose ";" is already removed, cutting it at the first "(" and the last
    // ")". It does not store the result; the caller picks the table and checks for duplicates.
    std::optional<Function> parseFunction(const std::string& stmt) {
        size_t open = stmt.find('(');
        size_t close = stmt.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            error("expected \"RET NAME(ARGS);\"");
            return std::nullopt;
        }
        Function f{};
        std::string retText;
        splitDeclarator(stmt.substr(0, open), retText, f.name);
        if (f.name.empty()) {
            error("function without a name");
            return std::nullopt;
        }
        auto ret = resolve(retText);
        if (!ret) return std::nullopt;
        if (!checkLength(ret->name, 31, "type name")) return std::nullopt;
        f.ret = *ret;
        std::string params = trim(stmt.substr(open + 1, close - open - 1));
        // "(void)" and "()" both mean no parameters; an empty text gives the loop below nothing to
        // read.
        if (params == "void") params.clear();
        std::stringstream ps(params);
        std::string p;
        while (std::getline(ps, p, ',')) {
            p = trim(p);
            if (p.empty()) {
                error("empty parameter in " + f.name);
                return std::nullopt;
            }
            if (f.variadic) {
                error("\"...\" must be the last parameter of " + f.name);
                return std::nullopt;
            }
            if (p == "...") {
                f.variadic = true;
                continue;
            }
            std::string typeText, name;
            splitDeclarator(p, typeText, name);
            // The number is the parameter's position from 0, so (int, char* s, int) gives arg0, s
            // and arg2.
            if (name.empty()) name = "arg" + std::to_string(f.args.size());
            auto r = resolve(typeText);
            if (!r) return std::nullopt;
            if (!checkLength(name, 31, "parameter name") || !checkLength(r->name, 32, "type name"))
                return std::nullopt;
            f.args.push_back(Arg{*r, name});
        }
        return f;
    }

    // A failed parse has already been reported, so nothing is added and parsing continues with the
    // next statement.
    void addFunction(std::vector<Function>& table, const std::string& stmt) {
        auto f = parseFunction(stmt);
        if (!f) return;
        // The file keeps 31 characters of a name, so two names equal in
        // those would hide one another.
        for (const Function& g : table)
            if (g.name.compare(0, PROTOTYPE_NAME_CHARS, f->name, 0, PROTOTYPE_NAME_CHARS) == 0)
                return error("function " + f->name + " declared twice in one section");
        table.push_back(std::move(*f));
    }

    void parse(const std::string& text);
    void collectNamesAhead(const std::string& text);
    std::vector<uint8_t> write() const;
};

// Reads line by line, dropping comments and joining lines into pending until a declaration is
// complete. The section and the pending text are local, so each input has to name its own sections
// and cannot continue a declaration from the one before.
void Generator::parse(const std::string& text) {
    std::string section;
    std::string pending;
    int pendingLine = 0;
    std::stringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        line_ = lineNo;
        if (size_t hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
        std::string l = trim(raw);
        if (l.empty()) continue;
        // The test on pending keeps a bracketed line inside an unfinished declaration from being
        // taken as a section heading.
        if (pending.empty() && l.front() == '[' && l.back() == ']') {
            section = l.substr(1, l.size() - 2);
            if (section != "types" && section != "struct" && section != "callback" && section != "library" &&
                section != "import")
                error("unknown section [" + section + "]");
            continue;
        }
        if (section.empty()) {
            error("declaration before the first section");
            continue;
        }
        // A typedef takes exactly one line and has no ";", so it bypasses the joining below.
        if (section == "types") {
            parseTypedef(l);
            continue;
        }
        if (pending.empty()) pendingLine = lineNo;
        pending += " " + l;
        // A declaration ends at ";", a structure at "};" or at "struct X;".
        bool complete = section == "struct" ? (pending.find('{') == std::string::npos ? l.back() == ';'
                                                                                       : l.size() >= 2 && l.substr(l.size() - 2) == "};")
                                            : l.back() == ';';
        // Inside a structure body each member line ends in ";" too, which is why only a line
        // ending in "};", written without a space, closes it.
        if (!complete) continue;
        // Errors found in the statement are reported at the line where it began, not at the one
        // that ended it.
        line_ = pendingLine;
        std::string stmt = trim(pending);
        stmt.pop_back();  // the ";"
        pending.clear();
        if (section == "struct") {
            parseStruct(stmt);
        } else if (section == "callback") {
            auto f = parseFunction(stmt);
            if (f) {
                // The insert comes last, so a name that clashes with a structure or typedef is not
                // entered as a callback type.
                if (structIndex_.count(f->name) || typedefs_.count(f->name) || !callbackNames_.insert(f->name).second)
                    error("type " + f->name + " given twice");
                else
                    callbacks_.push_back(std::move(*f));
            }
        } else if (section == "library") {
            addFunction(library_, stmt);
        } else {
            // This branch also takes statements under an unknown heading. The heading has already
            // set failed_, so they are not written.
            addFunction(imports_, stmt);
        }
    }
    if (!pending.empty()) {
        line_ = pendingLine;
        error("declaration without its closing \";\"");
    }
}

// First pass over an input, before any parse(). It reports no errors, since parse() reads the same
// text again and checks it fully.
void Generator::collectNamesAhead(const std::string& text) {
    std::stringstream in(text);
    std::string raw, section;
    while (std::getline(in, raw)) {
        if (size_t hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
        std::string l = trim(raw);
        if (l.empty()) continue;
        if (l.front() == '[' && l.back() == ']') {
            section = l.substr(1, l.size() - 2);
        } else if (section == "struct" && l.rfind("struct ", 0) == 0) {
            size_t end = l.find_first_of(" {;", 7);
            structsAhead_.insert(trim(l.substr(7, end == std::string::npos ? std::string::npos : end - 7)));
        } else if (section == "callback" && l.find('(') != std::string::npos) {
            // Works on a single line, so for a callback name to be known ahead, its return type,
            // name and "(" have to stand together on one line.
            std::string type, name;
            splitDeclarator(l.substr(0, l.find('(')), type, name);
            if (!name.empty()) callbacksAhead_.insert(name);
        }
    }
}

// Stores the value low byte first: 0x12345678 becomes 78 56 34 12. The caller has to enlarge the
// buffer beforehand.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Writes text into a fixed field; the field keeps its terminating NUL, so
// longer names (31 characters and more) are cut there.
void putText(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t field) {
    // At most field - 1 bytes are copied, and the rest of the field, including the NUL, comes from
    // the zeros that the caller's resize put there. A 32-byte field therefore keeps 31 characters.
    size_t n = text.size() < field - 1 ? text.size() : field - 1;
    std::memcpy(out.data() + at, text.data(), n);
}

// Appends one record of variable length: a fixed header, then one entry per parameter. Positions
// are kept as offsets because the resize may move the buffer.
void appendPrototype(std::vector<uint8_t>& out, const Function& f) {
    uint32_t length = PROTOTYPE_RECORD_HEADER + PROTOTYPE_ARG_SIZE * static_cast<uint32_t>(f.args.size());
    size_t at = out.size();
    out.resize(at + length, 0);
    // The length counts the header as well: two parameters give PROTOTYPE_RECORD_HEADER + 2 *
    // PROTOTYPE_ARG_SIZE.
    put32(out, at, length);
    // void is stored as code 3, not 0: the return is then known to be empty.
    put32(out, at + 8, static_cast<uint32_t>(f.ret.code));
    putText(out, at + 12, f.ret.name, 32);
    putText(out, at + 44, f.name, 32);
    put32(out, at + 76, static_cast<uint32_t>(f.args.size()));
    out[at + 80] = f.variadic;
    put32(out, at + 81, 0);  // class link: no meaning in files we write
    for (size_t k = 0; k < f.args.size(); ++k) {
        size_t e = at + PROTOTYPE_RECORD_HEADER + k * PROTOTYPE_ARG_SIZE;
        put32(out, e, static_cast<uint32_t>(f.args[k].type.code));
        putText(out, e + 4, f.args[k].name, 32);
        // This field is one byte wider than the other name fields, which matches the limit of 32
        // characters that parseFunction allows for a parameter's type name.
        putText(out, e + 36, f.args[k].type.name, 33);
    }
}

void appendCount(std::vector<uint8_t>& out, size_t n) {
    size_t at = out.size();
    out.resize(at + 4);
    put32(out, at, static_cast<uint32_t>(n));
}

// Lays out the library table, an empty table, the import table and the structures, each preceded
// by its count. The tables have no other separators, so count and order have to match what follows
// exactly.
std::vector<uint8_t> Generator::write() const {
    std::vector<uint8_t> out;
    // Pointers are enough here, because the vectors they point into do not change while this const
    // method runs.
    std::vector<const Function*> library, imports;
    for (const Function& f : library_) library.push_back(&f);
    for (const Function& f : imports_) library.push_back(&f), imports.push_back(&f);
    for (const Function& f : callbacks_) imports.push_back(&f);

    appendCount(out, library.size());
    for (const Function* f : library) appendPrototype(out, *f);
    appendCount(out, 0);  // extra entries: we have no use for them
    appendCount(out, imports.size());
    for (const Function* f : imports) appendPrototype(out, *f);

    size_t described = 0;
    // Counted separately because the count precedes the records and has to leave out the opaque
    // structures skipped below.
    for (const Structure& s : structs_) described += !s.opaque;
    appendCount(out, described);
    for (const Structure& s : structs_) {
        if (s.opaque) continue;
        size_t at = out.size();
        out.resize(at + STRUCTURE_HEADER_SIZE + STRUCTURE_MEMBER_SIZE * s.members.size(), 0);
        putText(out, at, s.name, 40);
        put32(out, at + 40, static_cast<uint32_t>(s.members.size()));
        for (size_t k = 0; k < s.members.size(); ++k) {
            const Member& m = s.members[k];
            size_t e = at + STRUCTURE_HEADER_SIZE + k * STRUCTURE_MEMBER_SIZE;
            putText(out, e, m.name, 32);
            putText(out, e + 32, m.type.name, 32);
            put32(out, e + 64, m.offset);
            put32(out, e + 68, static_cast<uint32_t>(m.type.code));
            put32(out, e + 72, m.type.callback ? MEMBER_FUNCTION_POINTER : 0);
            put32(out, e + 76, m.size);
        }
    }
    return out;
}

// Reads in binary mode, so a carriage return stays in the text until trim() removes it. An empty
// file counts as read and gives an empty text.
bool readWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "protogen: cannot open %s\n", path.c_str());
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

bool Generator::run(const std::vector<std::string>& inPaths, const char* outPath) {
    // All inputs are read before the first one is parsed. This lets an earlier file name a
    // structure or callback type from a later one, and a missing file fails before anything is
    // parsed.
    std::vector<std::string> texts(inPaths.size());
    for (size_t i = 0; i < inPaths.size(); ++i) {
        if (!readWhole(inPaths[i], texts[i])) return false;
        collectNamesAhead(texts[i]);
    }
    for (size_t i = 0; i < inPaths.size(); ++i) {
        path_ = inPaths[i];
        parse(texts[i]);
    }
    // Tested after the last input, so errors from all of them are shown, and an existing prototype
    // file is left as it was.
    if (failed_) return false;
    std::vector<uint8_t> bytes = write();
    if (!writeReplacing(outPath, bytes.data(), bytes.size())) return false;
    std::printf("protogen: %zu library, %zu imported, %zu callback prototypes, %zu structures\n", library_.size(),
                imports_.size(), callbacks_.size(), structs_.size());
    return true;
}

}  // namespace

// Returns 2 for wrong usage and 1 for a failed step. The header comes last, so it is attempted
// only when the prototype file has been written.
int main(int argc, char** argv) {
    // Positional: the declarations, the prototype file, crv.h; each
    // "--more FILE" adds declarations read after the first file's.
    std::vector<std::string> positional, inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--more") == 0 && i + 1 < argc) inputs.push_back(argv[++i]);
        else positional.push_back(argv[i]);
    }
    if (positional.size() != 2 && positional.size() != 3) {
        std::fprintf(stderr, "usage: protogen <declarations.txt> <ProtoType.dat> [crv.h] [--more <declarations.txt>]...\n");
        return 2;
    }
    // The main declarations go in front even if "--more" stood earlier on the command line, so
    // later files can use their typedefs.
    inputs.insert(inputs.begin(), positional[0]);
    Generator g;
    if (!g.run(inputs, positional[1].c_str())) return 1;
    if (positional.size() == 3) {
        std::string all;
        for (const std::string& in : inputs) {
            std::string text;
            if (!readWhole(in, text)) return 1;
            // The added newline keeps the last line of one input from running into the first line
            // of the next when the file does not end in one.
            all += text + "\n";
        }
        if (!writeCHeader(all, positional[2].c_str())) return 1;
    }
    return 0;
}
