// The structures a project declares: their tags made type names, their
// members laid out as the 32-bit Windows compilers lay them out, and the
// C that declares them for X.c and the exported header.
#pragma once
#include <map>
#include <string>

#include "image/prototypes.h"
#include "project/c_types.h"
#include "project/project_file.h"

// Adds the project's structure tags to names (struct TAG, and TAG as its
// typedef, as crv.h declares its own) and lays each out, in the order of
// the project, into out by tag. False, with problem naming the structure
// and member, for a tag crv.h has already, a member whose type is no type,
// or one holding a structure whose size is not known before it; *failed
// is then that structure's index in project.structures.
bool layOutStructures(const Project& project, CTypeNames& names, std::map<std::string, StructureType>& out,
                      std::string& problem, size_t* failed = nullptr);

// The C declaring the project's structures: a typedef of each tag, then
// their definitions in order. Empty when there are none.
std::string structureDefinitions(const Project& project);

// The size of a laid-out structure: the end of its last member, rounded up
// to its widest member's alignment.
uint32_t structureSize(const StructureType& s);
