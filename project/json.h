// A small JSON reader for the project file: the whole grammar, values kept
// as text where the caller decides what they mean. Reading is checked at
// every byte: a text that is not one JSON value gives a reason with its
// line and column, never a read past the end.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class JsonKind : uint8_t { Null, Bool, Number, String, Array, Object };

struct JsonMember;

struct JsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    std::string text;  // a string's characters (UTF-8), or a number as written
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;  // in the order written

    // The member named key of an object, or null (also for a non-object).
    const JsonValue* find(std::string_view key) const;
    // A number that is a whole number fitting 64 bits; nothing otherwise.
    std::optional<int64_t> integer() const;
    bool isString() const { return kind == JsonKind::String; }
};

// A member of an object: its name and value. (A pair would need the value
// type complete where the vector is declared, which older libraries check.)
struct JsonMember {
    std::string name;
    JsonValue value;
};

// Deeper nesting than this is refused: the reader recurses once per level.
constexpr int JSON_MAX_DEPTH = 64;

// Reads text as exactly one JSON value (white space around it allowed).
// False, with problem set ("line 3, column 7: ..."), when it is not one.
bool parseJson(std::string_view text, JsonValue& out, std::string& problem);

// text as a JSON string literal, quotes included.
std::string jsonQuote(std::string_view text);
