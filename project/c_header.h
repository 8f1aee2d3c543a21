// The project as a C header, and a C header read into a project: the
// procedures' prototypes, the globals as extern declarations and the
// structures the project declares, so that what was learned moves to
// another file or comes from another tool.
//
// A declaration's address is a comment of its own just before it,
// holding the address alone:
//
//     /* 0x401260 */ char* copy_text(LPCSTR text, int flag);
//
// A declaration without one is matched by its name: a name crv gives (or
// the project has given) the procedure or global, or one ending in the
// address, as other tools name what they know nothing of (sub_401260,
// FUN_00401260, dword_406150, DAT_00406150).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "project/c_types.h"
#include "project/program_declarations.h"
#include "project/project_file.h"

// Input larger than this is no header a person wrote or a tool exported.
constexpr size_t HEADER_MAX_BYTES = 16u << 20;

// The header of a project: every procedure and global of program, with
// the project's names and types where it gives them, and the project's
// structures. names: crv.h's type names, for the types to be checked (one
// that is no type is written as int, or void* for a pointer). title: the
// header's own file name, for its first comment.
std::string headerText(const Project& project, const ProgramDeclarations& program, const CTypeNames& names,
                       const std::string& title);

// What an import did besides its changes: the declarations it passed over
// and why, each "FILE:LINE: ...".
struct HeaderImport {
    Project project;  // the project with the header merged in
    std::vector<std::string> notes;
    int procedures = 0, globals = 0, structures = 0;  // records changed
};

// Reads header text (from the file fileName, for the messages) into a
// copy of project: the names and types it gives that differ from what
// program has (the declarations of the last run, with the project applied;
// empty when none is known: then every declaration needs its address), the
// structures it defines (replacing the project's of the same tag). A
// declaration that cannot be matched, or whose type crv cannot use, is
// passed over with a note. False, with problem ("FILE:LINE: reason"), when
// the text is no C this reader follows: out is then left empty.
bool importHeader(std::string_view text, const std::string& fileName, const Project& project,
                  const ProgramDeclarations& program, const CTypeNames& names, HeaderImport& out, std::string& problem);

// Reads a header file whole: false, with problem naming it, when it cannot
// be read or is larger than HEADER_MAX_BYTES.
bool readHeaderFile(const std::string& path, std::string& text, std::string& problem);
// Writes a header through a temporary file moved into place.
bool saveHeaderFile(const std::string& path, const std::string& text, std::string& problem);
