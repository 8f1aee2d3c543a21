// The project file X.crv beside X.exe: what the user has learned about the
// program (names, types, comments), kept across runs and applied by both
// programs. JSON, written by writeProject in a fixed layout so that a
// change shows as a small difference; its format is described in
// docs/project-file.md. A file that is damaged, of another format version
// or made for another executable is refused whole, with a reason, and never
// written over.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr const char* PROJECT_FORMAT_NAME = "crv-project";
constexpr int64_t PROJECT_FORMAT_VERSION = 1;
// A project file is text a person can read; a larger one is not one.
constexpr uint64_t PROJECT_MAX_BYTES = 64ull << 20;

// A parameter or local the user renamed or retyped.
struct VariableEdit {
    std::string name;  // empty: the name crv gives
    std::string type;  // C text; empty: the type crv finds (parameters only)
};

struct ProcEdit {
    std::string name;        // empty: crv's name
    std::string returnType;  // C text; empty: crv's
    std::string comment;     // printed above the procedure in X.c
    // By position in the C declaration, 0 first.
    std::map<int32_t, VariableEdit> parameters;
    // By the name crv gives the local when it is not renamed ("loc3", "hFile").
    std::map<std::string, VariableEdit> locals;
    bool empty() const { return name.empty() && returnType.empty() && comment.empty() && parameters.empty() && locals.empty(); }
};

// Elements of an array member, at most.
constexpr int64_t MAX_MEMBER_COUNT = 1 << 20;

// A member of a structure the user declared (a header imported, say).
struct MemberEdit {
    std::string name;
    std::string type;   // C text, as a parameter's
    int32_t count = 0;  // elements of an array member; 0: no array
    bool operator==(const MemberEdit&) const = default;
};

// A structure the user declared: its members in order, laid out as the
// 32-bit Windows compilers lay them out (each at a multiple of its size,
// up to 8). Types may then name it as struct TAG or TAG.
struct StructEdit {
    std::vector<MemberEdit> members;
    bool operator==(const StructEdit&) const = default;
};

struct GlobalEdit {
    std::string name;
    std::string type;
    bool empty() const { return name.empty() && type.empty(); }
};

// Which executable a project belongs to: its size and the hash the result
// stamps use (backend/result_stamp.h).
struct ExecutableIdentity {
    std::string fileName;  // for the reader only; a renamed copy still matches
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const ExecutableIdentity& o) const { return size == o.size && hash == o.hash; }
};

struct Project {
    ExecutableIdentity executable;
    std::map<uint32_t, ProcEdit> procedures;  // by start address
    std::map<uint32_t, GlobalEdit> globals;   // by address
    std::map<uint32_t, std::string> comments; // by instruction address: shown in the listing and the C
    // By tag, in the order of the file; a member may point to any of them,
    // or hold one declared before it.
    std::vector<std::pair<std::string, StructEdit>> structures;
    const StructEdit* findStructure(std::string_view tag) const;
    // Drops records left with nothing in them (a name set back to crv's).
    void prune();
};

// The identity of an executable from its bytes.
ExecutableIdentity identityOf(std::string_view fileName, std::string_view bytes);

// Whether a name has the form of those crv makes up (loc3, arg1, proc_7,
// gVal_0x403000): a user's name of that form could meet one of them.
bool isGeneratedName(std::string_view name);

// Reads project text. False, with problem saying what is wrong (the JSON's
// line and column, or which record and field), when it is no project of
// this format version. Names must be C identifiers; types are checked
// against crv.h when applied (project/project_apply.h).
bool parseProject(std::string_view text, Project& out, std::string& problem);
std::string projectText(const Project& project);

// The hash results record of the project they were made with: never 0,
// which stands for none.
uint64_t projectFileHash(std::string_view text);
// That of the file beside the executable; 0 when there is none.
uint64_t projectHashBeside(const std::string& executablePath);

// The project file beside an executable: X.crv for X.exe (outputStem's
// rule, in the executable's folder).
std::string projectPathFor(const std::string& executablePath);

enum class ProjectLoad { Loaded, Missing, Refused };
// Reads the project at path and checks that it belongs to the executable
// of the given identity. Missing when there is no file; Refused, with
// problem naming the file and the reason, when it cannot be used.
ProjectLoad loadProject(const std::string& path, const ExecutableIdentity& executable, Project& out, std::string& problem);

// Writes the project through a temporary file moved into place. False,
// with problem, when that fails; the file before stays then.
bool saveProject(const std::string& path, const Project& project, std::string& problem);
