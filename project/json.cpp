/*
 * Reads JSON text into a tree of JsonValue and quotes strings for writing it. parseJson clears the
 * result and hands the text to JsonReader, a recursive-descent reader whose methods share one
 * position and one failure reason. Each method starts at the first character of its construct and
 * leaves the position just after it; on failure it returns false at once, and read turns the
 * position reached into a line and column. Numbers stay as text until integer() is asked for, so
 * reading loses no digits.
 */
#include "project/json.h"

#include <charconv>
#include <cstdio>

// With duplicate names the first member wins, since the reader keeps them all in order. The
// pointer leads into members and lasts only as long as they stay unchanged.
const JsonValue* JsonValue::find(std::string_view key) const {
    if (kind != JsonKind::Object) return nullptr;
    for (const auto& [name, value] : members)
        if (name == key) return &value;
    return nullptr;
}

// The whole text must be an integer that fits 64 bits: "-12" converts, while "1.0", "1e3" and an
// overflowing number give nullopt.
std::optional<int64_t> JsonValue::integer() const {
    if (kind != JsonKind::Number) return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

namespace {

// Keeps a view of the text, not a copy, so the text must outlive the reader.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : t_(text) {}

    bool read(JsonValue& out, std::string& problem) {
        skipSpace();
        if (!value(out, 0)) {
            problem = where() + ": " + why_;
            return false;
        }
        skipSpace();
        // One value is the whole document; without this check "1 2" would be accepted as 1.
        if (pos_ != t_.size()) {
            why_ = "text after the end of the value";
            problem = where() + ": " + why_;
            return false;
        }
        return true;
    }

private:
    std::string_view t_;
    size_t pos_ = 0;
    std::string why_;

    // Returns false so that a caller can record the reason and leave in one statement.
    bool fail(const char* why) {
        why_ = why;
        return false;
    }
    bool atEnd() const { return pos_ >= t_.size(); }
    // The zero returned at the end matches no character the grammar tests for, so callers can
    // compare without checking the end first.
    char peek() const { return atEnd() ? '\0' : t_[pos_]; }

    // Rescans from the start, which costs nothing until an error is reported. Both numbers start
    // at 1 and columns count bytes, so a two-byte UTF-8 character advances the column by two.
    std::string where() const {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < pos_ && i < t_.size(); ++i) {
            if (t_[i] == '\n') ++line, column = 1;
            else ++column;
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(column);
    }

    void skipSpace() {
        while (!atEnd() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
    }

    bool word(std::string_view w) {
        if (t_.substr(pos_, w.size()) != w) return fail("not a JSON value");
        pos_ += w.size();
        return true;
    }

    // The first character decides the kind. Anything unrecognised goes to number, which refuses
    // it, so a stray letter is reported there as no JSON value.
    bool value(JsonValue& out, int depth) {
        // Objects and arrays call back here with depth + 1, so this limit bounds the stack that
        // nested input can use. The outermost value has depth 0.
        if (depth > JSON_MAX_DEPTH) return fail("nested too deeply");
        if (atEnd()) return fail("the text ends where a value should be");
        switch (peek()) {
            case '{': return object(out, depth);
            case '[': return array(out, depth);
            case '"': out.kind = JsonKind::String; return string(out.text);
            case 't': out.kind = JsonKind::Bool; out.boolean = true; return word("true");
            case 'f': out.kind = JsonKind::Bool; out.boolean = false; return word("false");
            case 'n': out.kind = JsonKind::Null; return word("null");
            default: out.kind = JsonKind::Number; return number(out.text);
        }
    }

    bool object(JsonValue& out, int depth) {
        out.kind = JsonKind::Object;
        ++pos_;
        skipSpace();
        // The empty object is settled before the loop, so the loop can demand a name after each
        // comma and refuse "{\"a\":1,}".
        if (peek() == '}') return ++pos_, true;
        for (;;) {
            skipSpace();
            if (peek() != '"') return fail("a member name (a string) is expected");
            std::string name;
            if (!string(name)) return false;
            skipSpace();
            if (peek() != ':') return fail("':' is expected after a member name");
            ++pos_;
            skipSpace();
            JsonValue v;
            if (!value(v, depth + 1)) return false;
            out.members.push_back(JsonMember{std::move(name), std::move(v)});
            skipSpace();
            if (peek() == ',') { ++pos_; continue; }
            if (peek() == '}') return ++pos_, true;
            return fail("',' or '}' is expected in an object");
        }
    }

    bool array(JsonValue& out, int depth) {
        out.kind = JsonKind::Array;
        ++pos_;
        skipSpace();
        if (peek() == ']') return ++pos_, true;
        for (;;) {
            skipSpace();
            JsonValue v;
            if (!value(v, depth + 1)) return false;
            // A trailing comma fails as well: in "[1,]" the loop asks for another value and finds
            // the bracket.
            out.items.push_back(std::move(v));
            skipSpace();
            if (peek() == ',') { ++pos_; continue; }
            if (peek() == ']') return ++pos_, true;
            return fail("',' or ']' is expected in an array");
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool number(std::string& out) {
        size_t start = pos_;
        if (peek() == '-') ++pos_;
        if (!isDigit(peek())) return fail("not a JSON value");
        // A leading zero stands alone. For "01" the number ends after the 0, and the caller then
        // refuses the 1 that follows.
        if (peek() == '0') ++pos_;
        else while (isDigit(peek())) ++pos_;
        if (peek() == '.') {
            ++pos_;
            if (!isDigit(peek())) return fail("a digit is expected after the decimal point");
            while (isDigit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!isDigit(peek())) return fail("a digit is expected in the exponent");
            while (isDigit(peek())) ++pos_;
        }
        out.assign(t_.substr(start, pos_ - start));
        return true;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(uint32_t& v) {
        // The position never passes the end, so the subtraction cannot wrap. It moves on only
        // after four valid digits, so an error points at the first of them.
        if (t_.size() - pos_ < 4) return fail("\\u needs four hex digits");
        v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hexDigit(t_[pos_ + i]);
            if (d < 0) return fail("\\u needs four hex digits");
            v = v << 4 | static_cast<uint32_t>(d);
        }
        pos_ += 4;
        return true;
    }

    // Encodes one code point in one to four bytes, the high bits first and six bits in each
    // following byte: 0xE9 becomes C3 A9. Surrogate halves must be joined or refused before this
    // call.
    static void putUtf8(std::string& out, uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // Appends to out, so callers pass an empty string. Bytes from 0x80 up are copied as they are,
    // with no check that they form valid UTF-8.
    bool string(std::string& out) {
        ++pos_;  // the opening quote
        for (;;) {
            if (atEnd()) return fail("the text ends inside a string");
            char c = t_[pos_++];
            if (c == '"') return true;
            // Without the unsigned cast, bytes above 0x7F would be negative where char is signed
            // and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return fail("a control character inside a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd()) return fail("the text ends inside a string");
            char e = t_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t c1;
                    if (!hex4(c1)) return false;
                    // A character beyond the first plane comes as two halves.
                    if (c1 >= 0xD800 && c1 < 0xDC00) {
                        uint32_t c2;
                        if (t_.substr(pos_, 2) != "\\u") return fail("a lone surrogate in \\u");
                        pos_ += 2;
                        if (!hex4(c2)) return false;
                        if (c2 < 0xDC00 || c2 >= 0xE000) return fail("a lone surrogate in \\u");
                        // Each half carries ten bits. For D83D and DE00 this gives 0x10000 +
                        // 0xF400 + 0x200 = 0x1F600.
                        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    } else if (c1 >= 0xDC00 && c1 < 0xE000) {
                        return fail("a lone surrogate in \\u");
                    }
                    putUtf8(out, c1);
                    break;
                }
                default: return fail("an unknown escape in a string");
            }
        }
    }
};

}  // namespace

bool parseJson(std::string_view text, JsonValue& out, std::string& problem) {
    // Clears what an earlier parse left, since the reader appends to members, items and text.
    // After a failure out may hold the part read so far.
    out = JsonValue{};
    return JsonReader(text).read(out, problem);
}

// Escapes what the reader would refuse or misread inside quotes, so the result reads back as the
// same bytes. Other bytes, UTF-8 included, pass through unchanged.
std::string jsonQuote(std::string_view text) {
    std::string s = "\"";
    for (char c : text) {
        switch (c) {
            case '"': s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(c));
                    s += b;
                } else {
                    s += c;
                }
        }
    }
    return s + "\"";
}
