// C++ classes from member functions: a procedure that reads ecx on entry
// is called with an object pointer there. Procedures called on one object
// (a local on the stack, a pointer held in a local, or the caller's own
// object) are methods of one class; what the methods address through that
// pointer are the class's data members.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir/class_info.h"

struct Proc;

// The classes of the run, in the order their first method was met.
const std::vector<ClassInfo>& runClasses();
const ClassInfo* classOf(const Proc* method);

// Whole-program passes. attachObjects: every call of an own procedure that
// reads ecx on entry carries ecx as its object (before propagation, which
// then puts the object's value there). formClasses: groups methods into
// classes, turns accesses through the object pointer into members.
int32_t attachObjects();
int32_t formClasses();

// "struct class_N { ... };" for every class, members at their offsets.
std::string classDeclarations();
