#include "project/c_header.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "backend/result_stamp.h"
#include "image/prototypes.h"
#include "project/project_apply.h"
#include "project/user_structures.h"

namespace {

std::string hexAddress(uint32_t a) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%" PRIx32, a);
    return b;
}

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool isHexDigits(std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// "0x401000" alone: an address of 32 bits.
std::optional<uint32_t> addressText(std::string_view t) {
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    if (t.size() < 3 || t.size() > 10 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X') || !isHexDigits(t.substr(2)))
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(std::string(t.substr(2)), nullptr, 16));
}

// The address in a name other tools give what they have not named:
// sub_401000, FUN_00401000, dword_406150, DAT_00406150.
std::optional<uint32_t> addressInName(std::string_view name) {
    static const char* const prefixes[] = {"sub_", "FUN_", "fun_", "func_", "DAT_", "dword_", "word_", "byte_",
                                           "qword_", "off_", "unk_", "flt_", "dbl_", "PTR_"};
    for (const char* prefix : prefixes) {
        std::string_view p(prefix);
        if (name.size() < p.size() + 6 || name.substr(0, p.size()) != p) continue;
        std::string_view digits = name.substr(p.size());
        if (digits.size() > 2 && digits[0] == '0' && digits[1] == 'x') digits.remove_prefix(2);
        if (digits.size() >= 6 && digits.size() <= 8 && isHexDigits(digits))
            return static_cast<uint32_t>(std::stoul(std::string(digits), nullptr, 16));
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Reading: tokens, then declarations.

enum class TokenKind : uint8_t { Ident, Number, String, Punct, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;
    int line = 0;
    std::optional<uint32_t> address;  // of the address comment just before it
};

struct HeaderError {
    int line;
    std::string why;
};

// Deeper nesting of parentheses and braces than this is refused.
constexpr int MAX_NESTING = 64;

class Lexer {
public:
    explicit Lexer(std::string_view text) : t_(text) {}

    std::vector<Token> run() {
        std::vector<Token> out;
        std::optional<uint32_t> address;
        bool lineStart = true;
        while (i_ < t_.size()) {
            char c = t_[i_];
            if (c == '\n') {
                ++line_, ++i_, lineStart = true;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
            } else if (c == '#' && lineStart) {
                skipDirective();
            } else if (c == '/' && at(1) == '*') {
                int start = line_;
                size_t end = t_.find("*/", i_ + 2);
                if (end == std::string_view::npos) throw HeaderError{start, "a comment is not closed"};
                std::string_view body = t_.substr(i_ + 2, end - i_ - 2);
                line_ += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
                i_ = end + 2;
                if (auto a = addressText(body)) address = a;
            } else if (c == '/' && at(1) == '/') {
                size_t end = std::min(t_.find('\n', i_), t_.size());
                if (auto a = addressText(t_.substr(i_ + 2, end - i_ - 2))) address = a;
                i_ = end;
            } else {
                Token tok = token();
                tok.address = address;
                address.reset();
                out.push_back(std::move(tok));
                lineStart = false;
            }
        }
        Token end;
        end.line = line_;
        out.push_back(end);
        return out;
    }

private:
    std::string_view t_;
    size_t i_ = 0;
    int line_ = 1;

    char at(size_t k) const { return i_ + k < t_.size() ? t_[i_ + k] : '\0'; }

    // A directive ends at a line end that no backslash continues.
    void skipDirective() {
        while (i_ < t_.size() && t_[i_] != '\n') {
            if (t_[i_] == '\\' && at(1) == '\n') ++line_, ++i_;
            else if (t_[i_] == '\\' && at(1) == '\r' && at(2) == '\n') ++line_, i_ += 2;
            ++i_;
        }
    }

    Token token() {
        Token tok;
        tok.line = line_;
        char c = t_[i_];
        size_t j = i_;
        if (isIdentStart(c)) {
            while (j < t_.size() && isIdentChar(t_[j])) ++j;
            tok.kind = TokenKind::Ident;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (j < t_.size() && (isIdentChar(t_[j]) || t_[j] == '.')) ++j;
            tok.kind = TokenKind::Number;
        } else if (c == '"' || c == '\'') {
            for (++j; j < t_.size() && t_[j] != c && t_[j] != '\n'; ++j)
                if (t_[j] == '\\' && j + 1 < t_.size()) ++j;
            if (j >= t_.size() || t_[j] != c) throw HeaderError{line_, "a string or character is not closed on its line"};
            ++j;
            tok.kind = TokenKind::String;
        } else if (c == '.' && at(1) == '.' && at(2) == '.') {
            j += 3;
            tok.kind = TokenKind::Punct;
        } else if (std::string_view("(){}[];,*=:&<>+-/%|^~!?.").find(c) != std::string_view::npos) {
            ++j;
            tok.kind = TokenKind::Punct;
        } else {
            char shown[16];
            std::snprintf(shown, sizeof shown, std::isprint(static_cast<unsigned char>(c)) ? "'%c'" : "byte 0x%02x",
                          static_cast<unsigned char>(c));
            throw HeaderError{line_, std::string("unexpected ") + shown};
        }
        tok.text = std::string(t_.substr(i_, j - i_));
        i_ = j;
        return tok;
    }
};

// A type as the header writes it: the text of its base and stars, or
// unknown (a union, a function's type) where crv has nothing to take.
struct ParsedType {
    std::string base;  // "unsigned int", "DWORD", "struct conn"; empty: unknown
    int stars = 0;
    bool function = false;  // a code pointer: void* to crv
    std::string text() const {
        if (function) return "void*";
        return base.empty() ? std::string() : base + std::string(static_cast<size_t>(stars), '*');
    }
};

struct ParsedMember {
    std::string name;
    ParsedType type;
    int32_t count = 0;
    int line = 0;
};

struct ParsedStructure {
    std::string tag;
    std::vector<ParsedMember> members;
    int line = 0;
    std::string unusable;  // why crv cannot lay it out (a bit-field, a union member)
};

struct ParsedParameter {
    std::string name;
    ParsedType type;
};

struct ParsedDeclaration {
    enum Kind { Procedure, Global } kind = Global;
    std::string name;
    ParsedType type;  // a procedure's return type
    std::vector<ParsedParameter> parameters;
    int32_t count = 0;  // a global array's elements
    int line = 0;
    std::optional<uint32_t> address;
};

struct ParsedHeader {
    std::vector<ParsedStructure> structures;
    std::map<std::string, ParsedType> typedefs;
    std::vector<ParsedDeclaration> declarations;
    std::vector<std::string> notes;  // "LINE: ..." of what was passed over while reading
};

const std::set<std::string>& baseWords() {
    static const std::set<std::string> words{"void", "char", "short", "int", "long", "float", "double", "signed",
                                             "unsigned", "__int64", "_Bool", "__int8", "__int16", "__int32"};
    return words;
}

const std::set<std::string>& ignoredWords() {
    static const std::set<std::string> words{"const", "volatile", "static", "inline", "__inline", "__forceinline",
                                             "register", "restrict", "__restrict", "__stdcall", "__cdecl",
                                             "__fastcall", "__thiscall", "_stdcall", "_cdecl", "__pascal", "WINAPI",
                                             "CALLBACK", "APIENTRY", "PASCAL", "WINAPIV", "__unaligned", "__ptr32"};
    return words;
}

class Parser {
public:
    Parser(const std::vector<Token>& tokens, ParsedHeader& out) : tok_(tokens), out_(out) {}

    void run() {
        int externBlocks = 0;
        while (peek().kind != TokenKind::End) {
            if (isPunct(";")) {
                next();
            } else if (externBlocks > 0 && isPunct("}")) {
                next();
                --externBlocks;
            } else if (isIdent("extern") && peek(1).kind == TokenKind::String) {
                // extern "C" { ... } around the declarations of a C++ header.
                next(), next();
                if (isPunct("{")) next(), ++externBlocks;
            } else {
                declaration();
            }
        }
        if (externBlocks > 0) fail(peek().line, "an extern \"C\" block is not closed");
    }

private:
    const std::vector<Token>& tok_;
    ParsedHeader& out_;
    size_t i_ = 0;

    // The end token stays the last: reading never passes it.
    const Token& peek(size_t k = 0) const { return tok_[std::min(i_ + k, tok_.size() - 1)]; }
    const Token& next() {
        const Token& t = peek();
        if (i_ + 1 < tok_.size()) ++i_;
        return t;
    }
    bool isPunct(const char* p, size_t k = 0) const { return peek(k).kind == TokenKind::Punct && peek(k).text == p; }
    bool isIdent(const char* w, size_t k = 0) const { return peek(k).kind == TokenKind::Ident && peek(k).text == w; }

    [[noreturn]] void fail(int line, const std::string& why) const { throw HeaderError{line, why}; }

    void expect(const char* p) {
        if (!isPunct(p)) fail(peek().line, std::string("'") + p + "' is expected" + found());
        next();
    }

    std::string found() const {
        if (peek().kind == TokenKind::End) return ", not the end of the file";
        return ", not '" + peek().text + "'";
    }

    void note(int line, const std::string& what) { out_.notes.push_back(std::to_string(line) + ": " + what); }

    // Skips a balanced group from the opening token on.
    void skipGroup() {
        int depth = 0;
        int line = peek().line;
        std::string open = peek().text;
        do {
            if (peek().kind == TokenKind::End) fail(line, "this '" + open + "' is not closed");
            if (depth > MAX_NESTING) fail(line, "parentheses or braces nested too deeply");
            const std::string& t = peek().text;
            if (peek().kind == TokenKind::Punct && (t == "(" || t == "{" || t == "[")) ++depth;
            if (peek().kind == TokenKind::Punct && (t == ")" || t == "}" || t == "]")) --depth;
            next();
        } while (depth > 0);
    }

    // __declspec(...), __attribute__((...)) and the like.
    bool skipAttribute() {
        if (!isIdent("__declspec") && !isIdent("__attribute__") && !isIdent("__attribute") && !isIdent("_declspec"))
            return false;
        next();
        if (isPunct("(")) skipGroup();
        return true;
    }

    // The specifiers of a declaration: storage, qualifiers and the base
    // type. A structure defined there is read into out_.
    struct Specifiers {
        bool isTypedef = false, isExtern = false, any = false;
        ParsedType type;
        int line = 0;
    };

    Specifiers specifiers(bool inStructure) {
        Specifiers s;
        s.line = peek().line;
        std::vector<std::string> words;
        bool named = false;
        while (true) {
            if (skipAttribute()) continue;
            const Token& t = peek();
            if (t.kind != TokenKind::Ident) break;
            if (t.text == "typedef" && !inStructure) {
                s.isTypedef = true;
            } else if (t.text == "extern" && !inStructure) {
                s.isExtern = true;
            } else if (ignoredWords().count(t.text)) {
            } else if (baseWords().count(t.text) && !named) {
                words.push_back(t.text == "_Bool" ? "char" : t.text == "__int8" ? "char" : t.text == "__int16" ? "short"
                                : t.text == "__int32" ? "int" : t.text);
            } else if ((t.text == "struct" || t.text == "union" || t.text == "enum") && words.empty() && !named) {
                s.type = tagged(inStructure);
                named = true;
                s.any = true;
                continue;
            } else if (words.empty() && !named) {
                s.type.base = t.text;
                named = true;
            } else {
                break;  // the declarator's name
            }
            s.any = true;
            next();
        }
        if (!words.empty()) {
            std::string base;
            for (const std::string& w : words) base += (base.empty() ? "" : " ") + w;
            s.type.base = base;
        }
        return s;
    }

    // struct TAG, struct TAG { ... }, struct { ... }, and unions and enums.
    ParsedType tagged(bool inStructure) {
        std::string kind = next().text;
        int line = peek().line;
        std::string tag;
        if (peek().kind == TokenKind::Ident) tag = next().text;
        while (skipAttribute()) {
        }
        ParsedType type;
        if (kind == "enum") {
            if (isPunct("{")) skipGroup();
            type.base = "int";  // an enum is an int to the compilers of the platform
            return type;
        }
        if (isPunct("{")) {
            if (kind == "union" || inStructure) {
                skipGroup();
                if (inStructure) note(line, "a structure or union inside a structure: crv lays out the named ones only");
                return type;
            }
            ParsedStructure s;
            s.tag = tag;
            s.line = line;
            members(s);
            if (tag.empty()) pendingAnonymous_ = out_.structures.size();
            out_.structures.push_back(std::move(s));
        } else if (tag.empty()) {
            fail(line, kind + " needs a tag or a body");
        }
        if (kind == "struct") type.base = "struct " + (tag.empty() ? std::string("?") : tag);
        return type;
    }

    void members(ParsedStructure& s) {
        expect("{");
        while (!isPunct("}")) {
            if (peek().kind == TokenKind::End) fail(s.line, "structure " + s.tag + " is not closed");
            if (isPunct(";")) {
                next();
                continue;
            }
            int line = peek().line;
            Specifiers given = specifiers(true);
            if (!given.any) fail(line, "a member's type is expected" + found());
            if (given.type.base.empty() && !given.type.function) s.unusable = "a member of a union or nested structure";
            while (true) {
                Declarator d = declarator(given.type, line, false);
                if (isPunct(":")) {
                    next();
                    if (peek().kind != TokenKind::Number) fail(peek().line, "a bit-field's width is expected" + found());
                    next();
                    s.unusable = "a bit-field";
                }
                if (d.name.empty()) {
                    if (s.unusable.empty()) s.unusable = "a member without a name";
                } else {
                    s.members.push_back({d.name, d.type, d.count, line});
                }
                if (!isPunct(",")) break;
                next();
            }
            expect(";");
        }
        next();
    }

    struct Declarator {
        std::string name;
        ParsedType type;
        int32_t count = 0;
        bool function = false;
        std::vector<ParsedParameter> parameters;
        bool hasBody = false;
    };

    int32_t arrayCount() {
        expect("[");
        int32_t n = 0;
        if (peek().kind == TokenKind::Number) {
            const std::string& t = peek().text;
            char* end = nullptr;
            long long v = std::strtoll(t.c_str(), &end, 0);
            if (end && (*end == '\0' || *end == 'u' || *end == 'U') && v > 0 && v <= MAX_MEMBER_COUNT) n = static_cast<int32_t>(v);
            next();
        }
        // An expression crv does not evaluate leaves the count unknown.
        while (!isPunct("]")) {
            if (peek().kind == TokenKind::End || isPunct(";")) fail(peek().line, "']' is expected" + found());
            n = -1;
            next();
        }
        next();
        return n;
    }

    // Declarators and parameter lists inside each other, so far.
    int nesting_ = 0;
    struct Nested {
        Parser& p;
        Nested(Parser& parser, int line) : p(parser) {
            if (++p.nesting_ > MAX_NESTING) p.fail(line, "declarators nested too deeply");
        }
        ~Nested() { --p.nesting_; }
    };

    Declarator declarator(const ParsedType& base, int line, bool parameter) {
        Nested nested(*this, line);
        Declarator d;
        d.type = base;
        while (true) {
            if (isPunct("*")) {
                ++d.type.stars;
                next();
            } else if (peek().kind == TokenKind::Ident && ignoredWords().count(peek().text)) {
                next();
            } else if (!skipAttribute()) {
                break;
            }
        }
        if (isPunct("(") && (isPunct("*", 1) || (peek(1).kind == TokenKind::Ident && ignoredWords().count(peek(1).text)))) {
            // (*name)(...) or (__stdcall *name)[...]: a pointer to a function.
            next();
            Declarator inner = declarator(base, line, parameter);
            expect(")");
            if (isPunct("(")) skipGroup();
            while (isPunct("[")) arrayCount();
            d.name = inner.name;
            d.type = ParsedType{};
            d.type.function = true;
            return d;
        }
        if (peek().kind == TokenKind::Ident) d.name = next().text;
        else if (!parameter) fail(peek().line, "a name is expected" + found());
        if (isPunct("(")) {
            d.function = true;
            d.parameters = parameters(line);
        }
        while (isPunct("[")) {
            int32_t n = arrayCount();
            if (parameter) {
                ++d.type.stars;  // an array parameter is a pointer
            } else if (d.count == 0) {
                d.count = n;
            } else {
                d.count = -1;  // more than one dimension: crv takes one
            }
        }
        return d;
    }

    std::vector<ParsedParameter> parameters(int line) {
        expect("(");
        std::vector<ParsedParameter> list;
        if (isIdent("void") && isPunct(")", 1)) {
            next(), next();
            return list;
        }
        while (!isPunct(")")) {
            if (isPunct("...")) {
                next();
                continue;
            }
            Specifiers given = specifiers(true);
            if (!given.any) fail(peek().line, "a parameter's type is expected" + found());
            Declarator d = declarator(given.type, line, true);
            list.push_back({d.name, d.type});
            if (isPunct(",")) {
                next();
                if (isPunct(")")) fail(peek().line, "a parameter is expected after ','");
            } else if (!isPunct(")")) {
                fail(peek().line, "',' or ')' is expected" + found());
            }
        }
        next();
        return list;
    }

    // Skips an initializer up to the ',' or ';' that ends it.
    void skipInitializer() {
        while (!isPunct(",") && !isPunct(";")) {
            if (peek().kind == TokenKind::End) fail(peek().line, "';' is expected" + found());
            if (isPunct("(") || isPunct("{") || isPunct("[")) skipGroup();
            else next();
        }
    }

    std::optional<size_t> pendingAnonymous_;

    void declaration() {
        const Token& first = peek();
        std::optional<uint32_t> address = first.address;
        int line = first.line;
        pendingAnonymous_.reset();
        Specifiers given = specifiers(false);
        if (!given.any) fail(line, "a declaration is expected" + found());
        if (isPunct(";")) {  // struct TAG { ... }; or struct TAG;
            next();
            return;
        }
        while (true) {
            Declarator d = declarator(given.type, line, false);
            if (given.isTypedef) {
                ParsedType t = d.type;
                if (d.function) t = ParsedType{}, t.function = true;
                // typedef struct { ... } NAME: the structure is called NAME.
                if (pendingAnonymous_ && *pendingAnonymous_ < out_.structures.size() &&
                    out_.structures[*pendingAnonymous_].tag.empty()) {
                    out_.structures[*pendingAnonymous_].tag = d.name;
                    if (t.base == "struct ?") t.base = "struct " + d.name;
                }
                if (d.count) note(line, "typedef " + d.name + " is an array type: passed over");
                else out_.typedefs[d.name] = t;
            } else if (d.function) {
                ParsedDeclaration p;
                p.kind = ParsedDeclaration::Procedure;
                p.name = d.name;
                p.type = d.type;
                p.parameters = std::move(d.parameters);
                p.line = line;
                p.address = address;
                out_.declarations.push_back(std::move(p));
                if (isPunct("{")) {  // a definition: its prototype is what counts
                    skipGroup();
                    return;
                }
            } else {
                ParsedDeclaration g;
                g.kind = ParsedDeclaration::Global;
                g.name = d.name;
                g.type = d.type;
                g.count = d.count;
                g.line = line;
                g.address = address;
                out_.declarations.push_back(std::move(g));
            }
            if (isPunct("=")) {
                next();
                skipInitializer();
            }
            if (!isPunct(",")) break;
            next();
            address.reset();  // the comment belongs to the first declarator
        }
        if (!isPunct(";")) fail(peek().line, "';' is expected after the declaration of " + given.type.base + found());
        next();
    }
};

// ---------------------------------------------------------------------------
// Merging into the project.

constexpr int MAX_TYPEDEF_DEPTH = 16;

class Importer {
public:
    Importer(const ParsedHeader& header, const std::string& fileName, const ProgramDeclarations& program,
             const CTypeNames& names, HeaderImport& out)
        : h_(header), file_(fileName), program_(program), names_(names), out_(out) {}

    void run() {
        for (const std::string& n : h_.notes) out_.notes.push_back(file_ + ":" + n);
        for (const DeclaredProcedure& p : program_.procedures) procAt_[p.address] = &p, procNamed_[p.name] = p.address;
        for (const DeclaredGlobal& g : program_.globals) globalAt_[g.address] = &g, globalNamed_[g.name] = g.address;
        for (const auto& [a, e] : out_.project.procedures)
            if (!e.name.empty()) procNamed_[e.name] = a;
        for (const auto& [a, e] : out_.project.globals)
            if (!e.name.empty()) globalNamed_[e.name] = a;
        structures();
        for (const ParsedDeclaration& d : h_.declarations) {
            if (d.kind == ParsedDeclaration::Procedure) procedure(d);
            else global(d);
        }
        out_.project.prune();
    }

private:
    const ParsedHeader& h_;
    std::string file_;
    const ProgramDeclarations& program_;
    CTypeNames names_;
    HeaderImport& out_;
    std::map<uint32_t, const DeclaredProcedure*> procAt_;
    std::map<uint32_t, const DeclaredGlobal*> globalAt_;
    std::map<std::string, uint32_t> procNamed_, globalNamed_;

    void note(int line, const std::string& what) { out_.notes.push_back(file_ + ":" + std::to_string(line) + ": " + what); }

    // The header's own typedefs followed to what they stand for.
    std::string resolved(const ParsedType& type) const {
        ParsedType t = type;
        for (int depth = 0; depth < MAX_TYPEDEF_DEPTH && !t.function; ++depth) {
            auto it = h_.typedefs.find(t.base);
            if (it == h_.typedefs.end() || names_.typedefOf(t.base)) break;
            int stars = t.stars;
            t = it->second;
            t.stars += stars;
        }
        return t.text();
    }

    // The type as crv reads it; empty, with why, when crv cannot use it.
    std::string usable(const ParsedType& type, std::string& why) const {
        std::string text = resolved(type);
        if (text.empty()) {
            why = "a type crv does not take (a union or a structure without a tag)";
            return {};
        }
        UserType t;
        if (!parseUserType(text, names_, t, why)) return {};
        return t.text;
    }

    // The same type as crv's: nothing to write into the project.
    bool sameType(const std::string& a, const std::string& b) const {
        UserType ta, tb;
        std::string why;
        return parseUserType(a, names_, ta, why) && parseUserType(b, names_, tb, why) && ta.text == tb.text;
    }

    void structures() {
        // Every tag is known before any member is read: members may point
        // to structures defined after them.
        Project& p = out_.project;
        for (const ParsedStructure& s : h_.structures) {
            if (s.tag.empty() || s.tag.compare(0, 4, "crv_") == 0) continue;  // crv's own blocks
            if (!s.unusable.empty()) {
                note(s.line, "structure " + s.tag + " has " + s.unusable + ": passed over");
                continue;
            }
            if (names_.hasStructure(s.tag) && !p.findStructure(s.tag)) {
                note(s.line, "crv.h declares struct " + s.tag + ": its layout is kept");
                continue;
            }
            StructEdit edit;
            std::string why;
            for (const ParsedMember& m : s.members) {
                std::string text = resolved(m.type);
                if (text.empty() || m.count < 0) {
                    why = "member " + m.name + " has a type crv does not take";
                    break;
                }
                edit.members.push_back({m.name, text, m.count});
            }
            if (edit.members.empty() && why.empty()) why = "no members";
            if (!why.empty()) {
                note(s.line, "structure " + s.tag + ": " + why + ": passed over");
                continue;
            }
            std::erase_if(p.structures, [&](const auto& e) { return e.first == s.tag; });
            p.structures.emplace_back(s.tag, std::move(edit));
            lines_[s.tag] = s.line;
        }
        // Laid out together; one that cannot be goes, and the rest again.
        while (true) {
            CTypeNames trial = names_;
            std::map<std::string, StructureType> layouts;
            std::string problem;
            size_t failed = p.structures.size();
            if (layOutStructures(p, trial, layouts, problem, &failed)) {
                names_ = trial;
                break;
            }
            if (failed >= p.structures.size()) failed = p.structures.size() - 1;
            auto bad = p.structures.begin() + static_cast<std::ptrdiff_t>(failed);
            note(lines_.count(bad->first) ? lines_[bad->first] : 0, problem + ": passed over");
            lines_.erase(bad->first);
            p.structures.erase(bad);
        }
        out_.structures = static_cast<int>(lines_.size());
    }

    std::map<std::string, int> lines_;  // the structures taken, at their lines

    // A name worth keeping: one of the user's, not one a tool makes up.
    static bool meaningful(const std::string& name) {
        return isCIdentifier(name) && !isGeneratedName(name) && !addressInName(name);
    }

    std::optional<uint32_t> match(const ParsedDeclaration& d, const std::map<std::string, uint32_t>& named) {
        if (d.address) return d.address;
        if (auto it = named.find(d.name); it != named.end()) return it->second;
        return addressInName(d.name);
    }

    // The declaration's name for what lies at `at`, kept in `name` and in
    // `named`, unless something else has it (there or taken: the note says
    // `other`) or crv.h declares it. True when the name changed.
    bool takeName(const ParsedDeclaration& d, uint32_t at, std::map<std::string, uint32_t>& named, bool taken,
                  const std::string& other, std::string& name) {
        auto it = named.find(d.name);
        if ((it != named.end() && it->second != at) || taken) {
            note(d.line, other + " is called " + d.name + ": its name is not taken");
            return false;
        }
        if (headerDeclares(d.name)) {
            note(d.line, "crv.h declares " + d.name + ": its name is not taken");
            return false;
        }
        if (!name.empty()) named.erase(name);
        name = d.name;
        named[d.name] = at;
        return true;
    }

    void procedure(const ParsedDeclaration& d) {
        std::optional<uint32_t> at = match(d, procNamed_);
        if (!at) return note(d.line, "no procedure is called " + d.name + " and no address is given: passed over");
        const DeclaredProcedure* known = procAt_.count(*at) ? procAt_[*at] : nullptr;
        if (!known && !program_.empty())
            return note(d.line, "no procedure of the program starts at " + hexAddress(*at) + ": " + d.name + " passed over");
        ProcEdit& edit = out_.project.procedures[*at];
        bool changed = false;
        if (meaningful(d.name) && (!known || known->name != d.name))
            changed = takeName(d, *at, procNamed_, false, "another procedure", edit.name);
        std::string why;
        std::string ret = usable(d.type, why);
        if (ret.empty()) {
            note(d.line, "the return type of " + d.name + " is left to crv: " + why);
        } else if (!known || !sameType(ret, known->returnType)) {
            edit.returnType = ret;
            changed = true;
        }
        size_t count = known ? known->parameters.size() : d.parameters.size();
        if (d.parameters.size() != count)
            note(d.line, d.name + " takes " + std::to_string(count) + " parameters on the stack, not " +
                             std::to_string(d.parameters.size()) + ": those past them are passed over");
        std::set<std::string> names;
        for (const auto& [i, v] : edit.parameters)
            if (!v.name.empty()) names.insert(v.name);
        for (size_t k = 0; k < std::min(count, d.parameters.size()); ++k) {
            const ParsedParameter& pp = d.parameters[k];
            VariableEdit& v = edit.parameters[static_cast<int32_t>(k)];
            const DeclaredParameter* kp = known ? &known->parameters[k] : nullptr;
            if (meaningful(pp.name) && (!kp || kp->name != pp.name) && v.name != pp.name) {
                if (names.count(pp.name)) {
                    note(d.line, "parameter " + std::to_string(k) + " of " + d.name + ": another is called " + pp.name);
                } else {
                    names.erase(v.name);
                    v.name = pp.name;
                    names.insert(pp.name);
                    changed = true;
                }
            }
            std::string t = usable(pp.type, why);
            if (t.empty()) {
                if (!resolved(pp.type).empty() || pp.type.function)
                    note(d.line, "parameter " + std::to_string(k) + " of " + d.name + " is left to crv: " + why);
            } else if (!kp || !sameType(t, kp->type)) {
                v.type = t;
                changed = true;
            }
        }
        if (changed) ++out_.procedures;
    }

    void global(const ParsedDeclaration& d) {
        std::optional<uint32_t> at = match(d, globalNamed_);
        if (!at) return note(d.line, "no global is called " + d.name + " and no address is given: passed over");
        const DeclaredGlobal* known = globalAt_.count(*at) ? globalAt_[*at] : nullptr;
        if (!known && !program_.empty())
            return note(d.line, "the program uses no global at " + hexAddress(*at) + ": " + d.name + " passed over");
        GlobalEdit& edit = out_.project.globals[*at];
        bool changed = false;
        if (meaningful(d.name) && (!known || known->name != d.name))
            changed = takeName(d, *at, globalNamed_, procNamed_.count(d.name) > 0, "another global or a procedure", edit.name);
        std::string why;
        std::string t = d.count ? std::string() : usable(d.type, why);
        if (d.count) {
            // The elements' type is crv's: a global's type is one number's.
        } else if (t.empty()) {
            note(d.line, "the type of " + d.name + " is left to crv: " + why);
        } else if (!codeOfTypeText(t)) {
            note(d.line, "the type of " + d.name + " is left to crv: a global takes a C base type or a pointer to one, not " + t);
        } else if (!known || !sameType(t, known->type)) {
            edit.type = t;
            changed = true;
        }
        if (changed) ++out_.globals;
    }

    bool headerDeclares(const std::string& name) const {
        return names_.typedefOf(name) || names_.hasStructure(name) || findLibraryPrototype(name) || findImportPrototype(name);
    }
};

// ---------------------------------------------------------------------------
// Writing.

class HeaderWriter {
public:
    HeaderWriter(const Project& project, const ProgramDeclarations& program, const CTypeNames& names)
        : project_(project), program_(program), names_(names) {
        std::map<std::string, StructureType> layouts;
        std::string problem;
        // The project's structures were checked when it was read.
        layOutStructures(project_, names_, layouts, problem);
    }

    std::string text(const std::string& title) {
        std::string body;
        std::string structures = structureDefinitions(project_);
        std::set<std::string> taken;
        std::string globals, procedures;
        std::set<uint32_t> seen;
        for (const DeclaredGlobal& g : program_.globals) {
            seen.insert(g.address);
            const GlobalEdit* e = find(project_.globals, g.address);
            globals += globalLine(g.address, e && !e->name.empty() ? e->name : g.name, g.name,
                                  e && !e->type.empty() ? e->type : g.type, g.count, g.columns, taken);
        }
        for (const auto& [address, e] : project_.globals)
            if (!seen.count(address) && !e.name.empty())
                globals += globalLine(address, e.name, "", e.type.empty() ? "int" : e.type, 0, 0, taken);
        seen.clear();
        for (const DeclaredProcedure& p : program_.procedures) {
            seen.insert(p.address);
            procedures += procedureLine(p, find(project_.procedures, p.address), taken);
        }
        for (const auto& [address, e] : project_.procedures) {
            if (seen.count(address)) continue;
            DeclaredProcedure p;
            p.address = address;
            p.returnType = "int";
            p.name = "sub_" + hexAddress(address).substr(2);
            if (!e.parameters.empty())
                for (int32_t k = 0; k <= e.parameters.rbegin()->first; ++k)
                    p.parameters.push_back({"arg" + std::to_string(k), "int"});
            procedures += procedureLine(p, &e, taken);
        }
        std::string t = "/* " + title + ": the names and types of " + project_.executable.fileName + " (" +
                        std::to_string(project_.executable.size) + " bytes) as crv knows them.\n" +
                        " * The comment before a declaration holds the address it stands for; crv\n"
                        " * --import-header and vexal's File > Import Header read them back.\n"
                        " * It compiles with crv.h: clang --target=i686-pc-windows-msvc -fsyntax-only\n"
                        " */\n#pragma once\n#include \"crv.h\"\n\n";
        if (!structures.empty()) t += structures + "\n";
        for (int32_t bytes : blocks_) t += "struct crv_block" + std::to_string(bytes) + " { int w[" + std::to_string(bytes / 4) + "]; };\n";
        if (!blocks_.empty()) t += "\n";
        if (!globals.empty()) t += globals + "\n";
        return t + procedures;
    }

private:
    const Project& project_;
    const ProgramDeclarations& program_;
    CTypeNames names_;
    std::set<int32_t> blocks_;

    template <typename Map>
    static const typename Map::mapped_type* find(const Map& m, uint32_t address) {
        auto it = m.find(address);
        return it == m.end() ? nullptr : &it->second;
    }

    bool declaredByHeader(const std::string& name) const {
        return names_.typedefOf(name) || names_.hasStructure(name) || findLibraryPrototype(name) || findImportPrototype(name);
    }

    // The user's name where it can stand, else crv's.
    std::string nameOf(const std::string& user, const std::string& crv, const std::set<std::string>& taken) const {
        if (!user.empty() && isCIdentifier(user) && !taken.count(user) && !declaredByHeader(user)) return user;
        return crv;
    }

    // A type the header can print: one crv.h or the project declares, or
    // crv's blocks; else int, or void* for a pointer crv has no name for.
    std::string typeText(const std::string& text) {
        UserType t;
        std::string why;
        if (parseUserType(text, names_, t, why)) return t.text;
        if (text.compare(0, 16, "struct crv_block") == 0) {
            char* end = nullptr;
            long bytes = std::strtol(text.c_str() + 16, &end, 10);
            if (end && *end == '\0' && bytes > 0 && bytes % 4 == 0 && bytes < (1 << 20)) {
                blocks_.insert(static_cast<int32_t>(bytes));
                return text;
            }
        }
        return text.find('*') != std::string::npos ? "void*" : "int";
    }

    // A name no other declaration has: else one of the address, which an
    // import takes back by it.
    static std::string unique(const std::string& name, const char* prefix, uint32_t address, const std::set<std::string>& taken) {
        if (isCIdentifier(name) && !taken.count(name)) return name;
        return prefix + hexAddress(address).substr(2);
    }

    std::string globalLine(uint32_t address, const std::string& user, const std::string& crv, const std::string& type,
                           int32_t count, int32_t columns, std::set<std::string>& taken) {
        std::string name = unique(nameOf(user, crv, taken), "DAT_", address, taken);
        if (taken.count(name)) return {};
        taken.insert(name);
        std::string dims;
        if (count > 0) dims = "[" + std::to_string(count) + "]";
        if (count > 0 && columns > 0) dims += "[" + std::to_string(columns) + "]";
        return "/* " + hexAddress(address) + " */ extern " + typeText(type) + " " + name + dims + ";\n";
    }

    std::string procedureLine(const DeclaredProcedure& p, const ProcEdit* e, std::set<std::string>& taken) {
        std::string name = unique(nameOf(e ? e->name : "", p.name, taken), "sub_", p.address, taken);
        if (taken.count(name)) return {};
        taken.insert(name);
        std::string ret = typeText(e && !e->returnType.empty() ? e->returnType : p.returnType);
        std::string t = "/* " + hexAddress(p.address) + " */ " + ret + (p.stdcall ? " __stdcall " : " ") + name + "(";
        std::set<std::string> params;
        for (size_t k = 0; k < p.parameters.size(); ++k) {
            const VariableEdit* v = nullptr;
            if (e)
                if (auto it = e->parameters.find(static_cast<int32_t>(k)); it != e->parameters.end()) v = &it->second;
            std::string pname = nameOf(v ? v->name : "", p.parameters[k].name, params);
            if (!isCIdentifier(pname) || params.count(pname)) pname = "arg" + std::to_string(k);
            params.insert(pname);
            t += (k ? ", " : "") + typeText(v && !v->type.empty() ? v->type : p.parameters[k].type) + " " + pname;
        }
        if (p.parameters.empty()) t += "void";
        else if (p.variadic) t += ", ...";
        return t + ");\n";
    }
};

}  // namespace

std::string headerText(const Project& project, const ProgramDeclarations& program, const CTypeNames& names,
                       const std::string& title) {
    return HeaderWriter(project, program, names).text(title);
}

bool importHeader(std::string_view text, const std::string& fileName, const Project& project,
                  const ProgramDeclarations& program, const CTypeNames& names, HeaderImport& out, std::string& problem) {
    out = HeaderImport{};
    if (text.size() > HEADER_MAX_BYTES) {
        problem = fileName + ": is larger than " + std::to_string(HEADER_MAX_BYTES >> 20) + " MB";
        return false;
    }
    ParsedHeader header;
    try {
        std::vector<Token> tokens = Lexer(text).run();
        Parser(tokens, header).run();
    } catch (const HeaderError& e) {
        problem = fileName + ":" + std::to_string(e.line) + ": " + e.why;
        return false;
    }
    out.project = project;
    std::map<std::string, StructureType> layouts;
    Importer(header, fileName, program, names, out).run();
    // What the project file would refuse is refused here, before any write.
    std::map<std::string, UserType> types;
    CTypeNames all = names;
    Project check;
    if (!parseProject(projectText(out.project), check, problem) ||
        !layOutStructures(out.project, all, layouts, problem) || !checkProjectTypes(out.project, all, types, problem)) {
        problem = fileName + ": the project it makes would be refused: " + problem;
        out = HeaderImport{};
        return false;
    }
    return true;
}

bool readHeaderFile(const std::string& path, std::string& text, std::string& problem) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        problem = path + ": no such file";
        return false;
    }
    uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || !readWholeFile(path, text)) {
        problem = path + ": cannot be read";
        return false;
    }
    if (size > HEADER_MAX_BYTES || text.size() > HEADER_MAX_BYTES) {
        problem = path + ": is larger than " + std::to_string(HEADER_MAX_BYTES >> 20) + " MB";
        return false;
    }
    return true;
}

bool saveHeaderFile(const std::string& path, const std::string& text, std::string& problem) {
    if (writeFileAtomically(path, text)) return true;
    problem = "cannot write " + path;
    return false;
}
