// What the last run knows of the program's own procedures and globals, as
// X.c declares them (the project applied): plain data, taken while the
// run's records are still in the arena, for the header the project is
// exported as and for matching the declarations of one imported.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DeclaredParameter {
    std::string name;
    std::string type;  // C text
};

struct DeclaredProcedure {
    uint32_t address = 0;
    std::string name;
    std::string returnType;
    // The parameters on the stack, in order: those the project counts by
    // index. Those passed in registers (an object's this) are not among them.
    std::vector<DeclaredParameter> parameters;
    bool stdcall = false;   // removes its arguments
    bool variadic = false;  // reads further arguments after its own
};

struct DeclaredGlobal {
    uint32_t address = 0;
    std::string name;
    std::string type;
    int32_t count = 0;    // an array's elements (rows when two-dimensional)
    int32_t columns = 0;  // a two-dimensional array's elements per row
};

struct ProgramDeclarations {
    std::vector<DeclaredProcedure> procedures;  // by address
    std::vector<DeclaredGlobal> globals;        // by address
    bool empty() const { return procedures.empty() && globals.empty(); }
};

// The declarations of the last run's own procedures and the globals their
// code reads and writes.
ProgramDeclarations lastRunDeclarations();
