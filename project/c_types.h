// The types a user may give in the project file, written as C: the base
// types, the names crv.h declares (typedefs of the Windows and runtime
// headers, structure tags) and pointers to any of them. Each is checked
// against crv.h of the data folder, so a type the C file could not compile
// with is refused where it is entered.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

// The type names crv.h declares.
class CTypeNames {
public:
    // Takes the typedefs and structure tags of a header's text; lines of
    // other kinds are passed over.
    void addHeader(std::string_view text);
    // Reads crv.h at path; false when it cannot be read.
    bool load(const std::string& path);
    // A structure declared elsewhere (the project's): struct TAG, and TAG
    // standing for it unless a typedef of that name exists.
    void addStructure(const std::string& tag);
    // What a typedef name stands for ("void*" for HANDLE, "struct POINT"
    // for POINT, "(*)()" for a callback type), or null.
    const std::string* typedefOf(std::string_view name) const;
    bool hasStructure(std::string_view tag) const { return structures_.count(std::string(tag)) > 0; }
    bool empty() const { return typedefs_.empty() && structures_.empty(); }

private:
    std::unordered_map<std::string, std::string> typedefs_;
    std::set<std::string> structures_;
};

struct UserType {
    std::string text;      // as the C file prints it: "HANDLE", "char*", "struct RECT*"
    int32_t code = 0;      // the type code standing for it (TYPE_INT, TYPE_CHAR_PTR, TYPE_VOID_PTR ...)
    bool pointer = false;
    int32_t size = 0;      // bytes; 0 for void and for a structure by value
    std::string structure; // a structure, or a pointer to one (one star): its tag
};

// Reads a C type ("unsigned int", "HANDLE", "struct RECT *", "LPCSTR*").
// False, with problem saying why, for text that is no type or names one
// crv.h does not declare.
bool parseUserType(std::string_view text, const CTypeNames& names, UserType& out, std::string& problem);

// The type code whose own name is text ("int", "DWORD*"), or 0.
int32_t codeOfTypeText(std::string_view text);

// Whether name is a C identifier and no C keyword.
bool isCIdentifier(std::string_view name);
