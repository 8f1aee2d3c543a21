// A recovered C++ class: its methods and its data members by offset. The
// run state owns the run's classes; the class pass fills them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Proc;

struct ClassMember {
    int32_t size;
    int32_t type;
};

struct ClassInfo {
    int32_t id;
    std::string name;  // "class_%d"
    std::vector<Proc*> methods;
    std::map<int32_t, ClassMember> members;  // by offset in the object
};
