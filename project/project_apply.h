// The project applied to a run: its edits, checked against crv.h and the
// records the analysis builds, carried into the procedures by passes of the
// pass list, so that the listing and the C writer print what they find.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "image/byte_view.h"
#include "pipeline/diagnostics.h"
#include "project/c_types.h"
#include "project/project_file.h"
#include "image/prototypes.h"

struct Proc;

struct RunProject {
    std::string path;
    uint64_t fileHash = 0;  // of the file's bytes, for the results' stamp
    Project edits;
    // crv.h's type names (a name may not be one), and every type text of
    // the edits as read against them.
    CTypeNames typeNames;
    std::map<std::string, UserType> types;
    // The project's own structures, laid out, by tag.
    std::map<std::string, StructureType> structures;
};

// Checks every type the project gives against names. False, with problem
// naming the record and the type, for the first that is no type.
bool checkProjectTypes(const Project& project, const CTypeNames& names, std::map<std::string, UserType>& types,
                       std::string& problem);

// The project of a run on the executable at exePath (bytes its content):
// the file at path, or beside the executable when path is empty. Ok with
// *loaded false when there is no such file and none was asked for by path;
// ProjectRefused with reason for a file that cannot be used.
RunStatus prepareRunProject(const std::string& path, const std::string& exePath, ByteView exe, RunProject& out,
                            bool& loaded, std::string& reason);

// The passes (driver/passes.cpp places them); each returns how many records
// it changed and does nothing without a project.
// Procedures' names, before anything prints one.
int32_t applyProcedureNames();
// Parameters' names and types, returns' and globals' types: before the type
// recovery, which then starts from them and leaves them as they are.
int32_t applyUserTypes();
// Globals' names, after crv has named its own.
int32_t applyGlobalNames();
// Locals' names, after crv has named its own (the user's are keyed by them).
int32_t applyLocalNames(Proc* proc);

// A variable the user typed as a pointer to a structure crv.h declares
// (a parameter, or a local the type recovery gave that type): its reads and
// writes through it at a member's offset, of the member's size, become the
// member (rect->top). After the names are final, which the text carries.
int32_t applyStructureFields(Proc* proc);

// What the writers print: the user's comment at an instruction's address,
// and on a procedure; null where there is none.
const std::string* userComment(uint32_t address);
const std::string* userProcedureComment(const Proc* proc);
// The C declaring the project's structures, which X.c needs before any
// declaration names them; empty without.
std::string userStructureDefinitions();
