/*
 * Reads the text of a C header into a ParsedHeader of structures, typedefs, procedures, globals
 * and notes. Lexer first turns the whole text into tokens, dropping directives and comments but
 * hanging an address found in a comment on the token that follows. Parser then walks the tokens by
 * recursive descent: each declaration reads its specifiers once and then one declarator after
 * another, all built on that same base type. Text it can't read throws HeaderError with a line, so
 * the caller gets a full result or none. addressInName() stands apart and takes an address out of
 * a name such as sub_401000.
 */
#include "project/header_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "project/project_file.h"

namespace {

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// False for empty text, since find_first_not_of alone would accept it.
bool isHexDigits(std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// "0x401000" alone: an address of 32 bits.
std::optional<uint32_t> addressText(std::string_view t) {
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    // Three to ten characters means "0x" and one to eight digits, so std::stoul can neither fail
    // nor pass 32 bits. "0x401000 start" is refused, as the comment must hold nothing else.
    if (t.size() < 3 || t.size() > 10 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X') || !isHexDigits(t.substr(2)))
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(std::string(t.substr(2)), nullptr, 16));
}

// String also covers character literals. Number is a loose run of characters whose value is
// checked where it is used.
enum class TokenKind : uint8_t { Ident, Number, String, Punct, End };

// A default Token is an end token, which run() relies on when it closes the list.
struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;
    int line = 0;
    std::optional<uint32_t> address;  // of the address comment just before it
};

// Deeper nesting of parentheses and braces than this is refused.
constexpr int MAX_NESTING = 64;

// Splits the text into tokens in one pass. t_ is a view, so the text must outlive the lexer; the
// tokens hold copies and may live longer.
class Lexer {
public:
    explicit Lexer(std::string_view text) : t_(text) {}

    std::vector<Token> run() {
        std::vector<Token> out;
        std::optional<uint32_t> address;
        // True until a token is read on the line. Blanks and comments leave it set, so an indented
        // '#' still opens a directive.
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
                // Lines inside the comment are counted here, since the jump past it skips the '\n'
                // branch.
                line_ += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
                i_ = end + 2;
                // The latest address wins, and a comment without one leaves the pending address in
                // place.
                if (auto a = addressText(body)) address = a;
            } else if (c == '/' && at(1) == '/') {
                // Without a line end find() returns npos, which std::min cuts to the text's
                // length. The '\n' itself is left for the loop to count.
                size_t end = std::min(t_.find('\n', i_), t_.size());
                if (auto a = addressText(t_.substr(i_ + 2, end - i_ - 2))) address = a;
                i_ = end;
            } else {
                Token tok = token();
                // The address goes to one token and is then cleared, so it can't spread to later
                // ones. declaration() looks at its first token alone.
                tok.address = address;
                address.reset();
                out.push_back(std::move(tok));
                lineStart = false;
            }
        }
        // The end token is added even for empty text; Parser::peek() needs a last token to stop
        // at.
        Token end;
        end.line = line_;
        out.push_back(end);
        return out;
    }

private:
    std::string_view t_;
    size_t i_ = 0;
    int line_ = 1;

    // Looks ahead without passing the end: there it gives '\0', which matches none of the
    // characters compared.
    char at(size_t k) const { return i_ + k < t_.size() ? t_[i_ + k] : '\0'; }

    // A directive ends at a line end that no backslash continues.
    void skipDirective() {
        while (i_ < t_.size() && t_[i_] != '\n') {
            // Steps onto the continued line end and counts it; the increment below then passes it.
            // The line end that closes the directive is left for run().
            if (t_[i_] == '\\' && at(1) == '\n') ++line_, ++i_;
            else if (t_[i_] == '\\' && at(1) == '\r' && at(2) == '\n') ++line_, i_ += 2;
            ++i_;
        }
    }

    // Called at a character that is no blank and opens no comment or directive. Operators come out
    // one character at a time, so "->" is two tokens; "..." is the one exception.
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
            // Takes suffixes, hex digits and dots in one run, so "0x10u" and "1.5f" are single
            // tokens.
            tok.kind = TokenKind::Number;
        } else if (c == '"' || c == '\'') {
            // A backslash takes the next character with it, so the quote in "a\"b" does not end
            // the string.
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
            // The longest text, such as "byte 0xff", is nine characters and fits. Unprintable
            // bytes are shown in hex to keep the message readable.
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

// Words that may combine into one base type, as in "unsigned long". Other type names stand alone
// in specifiers().
const std::set<std::string>& baseWords() {
    static const std::set<std::string> words{"void", "char", "short", "int", "long", "float", "double", "signed",
                                             "unsigned", "__int64", "_Bool", "__int8", "__int16", "__int32"};
    return words;
}

// Words that leave the parsed type unchanged. declarator() also uses them to recognise "(__stdcall
// *name)" as a pointer to a function.
const std::set<std::string>& ignoredWords() {
    static const std::set<std::string> words{"const", "volatile", "static", "inline", "__inline", "__forceinline",
                                             "register", "restrict", "__restrict", "__stdcall", "__cdecl",
                                             "__fastcall", "__thiscall", "_stdcall", "_cdecl", "__pascal", "WINAPI",
                                             "CALLBACK", "APIENTRY", "PASCAL", "WINAPIV", "__unaligned", "__ptr32"};
    return words;
}

// Holds references to the tokens and the result, so both must outlive it. Each method starts at
// the current token and leaves i_ just after what it read.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, ParsedHeader& out) : tok_(tokens), out_(out) {}

    void run() {
        // Counts the open extern "C" blocks, so their '}' is taken as an end. Outside such a block
        // a '}' reaches declaration() and is an error.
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
                // Without a brace, as in extern "C" int f(void);, the loop simply reads the rest
                // as a plain declaration.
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
    // Returns the token it steps over. At the end token it stays put, so a loop that calls it must
    // test for the end itself or it would spin forever.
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

    // Builds the tail of an error message from the current token, so it must be called before that
    // token is consumed.
    std::string found() const {
        if (peek().kind == TokenKind::End) return ", not the end of the file";
        return ", not '" + peek().text + "'";
    }

    // For things passed over without giving up on the header, unlike fail(), which ends the
    // reading.
    void note(int line, const std::string& what) { out_.notes.push_back(std::to_string(line) + ": " + what); }

    // Skips a balanced group from the opening token on.
    void skipGroup() {
        int depth = 0;
        int line = peek().line;
        std::string open = peek().text;
        // The test comes last because the opening token itself raises depth from 0 to 1. For
        // "(a(b))" depth runs 1, 2, 1, 0. The three kinds of bracket share one count.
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
        // The word goes even without parentheses. Returning true tells the caller's loop to look
        // again, so several attributes in a row are skipped.
        next();
        if (isPunct("(")) skipGroup();
        return true;
    }

    // The specifiers of a declaration: storage, qualifiers and the base
    // type. A structure defined there is read into out_.
    struct Specifiers {
        // any turns true for a word of whatever kind, even a lone const; callers use it to tell a
        // missing type from one they can read on from.
        bool isTypedef = false, isExtern = false, any = false;
        ParsedType type;
        int line = 0;
    };

    // Reads words until one can no longer belong to the type. In "unsigned long count" the word
    // count stops the loop, and in "HANDLE h" the word h does; both are left for declarator().
    // inStructure is also true for parameters.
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
                // Sized names become plain ones: "unsigned __int16" ends as "unsigned short".
                words.push_back(t.text == "_Bool" ? "char" : t.text == "__int8" ? "char" : t.text == "__int16" ? "short"
                                : t.text == "__int32" ? "int" : t.text);
            } else if ((t.text == "struct" || t.text == "union" || t.text == "enum") && words.empty() && !named) {
                s.type = tagged(inStructure);
                named = true;
                s.any = true;
                // tagged() has consumed its own tokens, so the shared next() below must not run.
                continue;
            } else if (words.empty() && !named) {
                // The first unknown word is taken as a type name, without checking that a typedef
                // for it exists. Once named is set, the next unknown word is the declarator's
                // name.
                s.type.base = t.text;
                named = true;
            } else {
                break;  // the declarator's name
            }
            // Reached by the empty branch for ignored words too, which is how they are consumed.
            s.any = true;
            next();
        }
        // The words are joined in the order written: "long unsigned" stays as it is.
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
                // The body is skipped and base stays empty, which is how members() sees that the
                // outer structure can't be laid out.
                skipGroup();
                if (inStructure) note(line, "a structure or union inside a structure: crv lays out the named ones only");
                return type;
            }
            ParsedStructure s;
            s.tag = tag;
            s.line = line;
            members(s);
            // An index is kept rather than a pointer, since the vector may move its elements when
            // it grows. It is taken before push_back, so it is the new structure's place.
            if (tag.empty()) pendingAnonymous_ = out_.structures.size();
            out_.structures.push_back(std::move(s));
        } else if (tag.empty()) {
            fail(line, kind + " needs a tag or a body");
        }
        // "struct ?" stands in for a missing tag until declaration() meets the typedef name.
        if (kind == "struct") type.base = "struct " + (tag.empty() ? std::string("?") : tag);
        return type;
    }

    // Reads from '{' through '}'. A member crv can't lay out sets unusable with the reason, and
    // reading goes on so the rest of the header is still parsed.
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
            // Each declarator starts from the same type: "int a, *b[4];" gives a plain int and an
            // array of 4 pointers.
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
        // 0 without an array, the length when it is known, and -1 when it isn't or there are
        // several dimensions.
        int32_t count = 0;
        bool function = false;
        std::vector<ParsedParameter> parameters;
        bool hasBody = false;
    };

    // Reads one "[...]". Empty brackets give 0.
    int32_t arrayCount() {
        expect("[");
        int32_t n = 0;
        if (peek().kind == TokenKind::Number) {
            const std::string& t = peek().text;
            char* end = nullptr;
            // Base 0 follows C: "0x10" is 16 and "010" is 8.
            long long v = std::strtoll(t.c_str(), &end, 0);
            if (end && (*end == '\0' || *end == 'u' || *end == 'U') && v > 0 && v <= MAX_MEMBER_COUNT) n = static_cast<int32_t>(v);
            next();
        }
        // An expression crv does not evaluate leaves the count unknown.
        while (!isPunct("]")) {
            if (peek().kind == TokenKind::End || isPunct(";")) fail(peek().line, "']' is expected" + found());
            // A token left after the number means an expression, so "[4 * 2]" gives -1 instead of
            // a wrong 4.
            n = -1;
            next();
        }
        next();
        return n;
    }

    // Declarators and parameter lists inside each other, so far.
    int nesting_ = 0;
    // Raises the depth for one declarator and lowers it when that declarator is left. declarator()
    // and parameters() call each other, so without the limit deeply nested text could exhaust the
    // stack.
    struct Nested {
        Parser& p;
        Nested(Parser& parser, int line) : p(parser) {
            if (++p.nesting_ > MAX_NESTING) p.fail(line, "declarators nested too deeply");
        }
        ~Nested() { --p.nesting_; }
    };

    // Reads stars, name, parameter list and array lengths around a base type. base is copied, so
    // in "char *a, b" the star stays with a. Only a parameter may go without a name.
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
        // The second token decides: "(*" or "(__stdcall" opens a pointer to a function, while
        // another '(' is left for a parameter list.
        if (isPunct("(") && (isPunct("*", 1) || (peek(1).kind == TokenKind::Ident && ignoredWords().count(peek(1).text)))) {
            // (*name)(...) or (__stdcall *name)[...]: a pointer to a function.
            next();
            // Only the name is taken from the inner declarator. The return type and parameters are
            // dropped, and the type is marked as a function.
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
            // Set for a direct parameter list only. A pointer to a function has returned above, so
            // declaration() records it as a global.
            d.function = true;
            d.parameters = parameters(line);
        }
        while (isPunct("[")) {
            int32_t n = arrayCount();
            if (parameter) {
                ++d.type.stars;  // an array parameter is a pointer
            } else if (d.count == 0) {
                // For "int a[2][3]" the first pass sets 2 and the second turns it into -1.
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
        // The second token is checked because "(void* p)" also starts with void, yet has a
        // parameter.
        if (isIdent("void") && isPunct(")", 1)) {
            next(), next();
            return list;
        }
        while (!isPunct(")")) {
            // The dots are dropped; the list holds no sign that more arguments may follow.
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
                // Without this test "(int a,)" would end the loop as if the list were complete.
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
            // Groups are skipped whole, so the comma in "{1, 2}" does not end the initializer.
            if (isPunct("(") || isPunct("{") || isPunct("[")) skipGroup();
            else next();
        }
    }

    // Place in out_.structures of a structure without a tag read by the current declaration.
    // tagged() sets it and declaration() uses it to give the structure its typedef name.
    std::optional<size_t> pendingAnonymous_;

    void declaration() {
        const Token& first = peek();
        // The address is read from the first token, before specifiers() moves on.
        std::optional<uint32_t> address = first.address;
        int line = first.line;
        // Without the reset, a later typedef could be taken for the name of an earlier structure.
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
                // "typedef int F(int);" names a function type, so the return type is dropped and
                // just the function mark is kept.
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
                    // A body ends the declaration without ';', so the checks below must not run.
                    skipGroup();
                    return;
                }
            } else {
                // What is neither a typedef nor a procedure is a global, including a pointer to a
                // function.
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

}  // namespace

// tokens must stay alive while the parser runs, as it keeps a reference to them. HeaderError from
// either step passes on to the caller.
ParsedHeader readHeaderDeclarations(std::string_view text) {
    ParsedHeader header;
    std::vector<Token> tokens = Lexer(text).run();
    Parser(tokens, header).run();
    return header;
}

std::optional<uint32_t> addressInName(std::string_view name) {
    static const char* const prefixes[] = {"sub_", "FUN_", "fun_", "func_", "DAT_", "dword_", "word_", "byte_",
                                           "qword_", "off_", "unk_", "flt_", "dbl_", "PTR_"};
    for (const char* prefix : prefixes) {
        std::string_view p(prefix);
        // At least six characters must follow the prefix. Matching starts at the front, so
        // "dword_" names are not taken by "word_".
        if (name.size() < p.size() + 6 || name.substr(0, p.size()) != p) continue;
        std::string_view digits = name.substr(p.size());
        // Accepts "dword_0x402000" as well as "dword_402000"; both give 0x402000.
        if (digits.size() > 2 && digits[0] == '0' && digits[1] == 'x') digits.remove_prefix(2);
        // Six to eight hex digits must fill the rest of the name, which keeps the value within 32
        // bits. "func_handler" fails on its 'h' and gives no address.
        if (digits.size() >= 6 && digits.size() <= 8 && isHexDigits(digits))
            return static_cast<uint32_t>(std::stoul(std::string(digits), nullptr, 16));
    }
    return std::nullopt;
}
