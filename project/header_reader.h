// Reading a C header: its structures, typedefs, prototypes and extern
// globals, each with the address its comment gives (/* 0x401000 */ just
// before it). Function bodies are skipped; what the reader does not follow
// is refused with its line.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct HeaderError {
    int line;
    std::string why;
};

// The declarations of text. Throws HeaderError where the text is no C the
// reader follows (nesting deeper than it takes included).
ParsedHeader readHeaderDeclarations(std::string_view text);

// The address in a name other tools give what they have not named:
// sub_401000, FUN_00401000, dword_406150, DAT_00406150.
std::optional<uint32_t> addressInName(std::string_view name);
