// C's conversions made explicit before printing: where a value crosses
// between an integer and a pointer, between two pointer types or from a
// procedure to a function pointer, C wants a cast that the machine never
// needed. The places: a call's argument and the parameter the callee
// declares, an assignment and the variable it sets, a return and the
// procedure's return type.
#pragma once
#include <cstdint>

struct Expr;
struct Proc;

// What C makes of a value, as far as conversions go.
enum class ValueShape : uint8_t {
    Integer,
    Pointer,
    Function,      // a procedure's name: a function designator
    NullConstant,  // 0, which C converts to any pointer by itself
    Floating,
    Other,         // a struct by value, void, an array, a cast of our own: never converted
};

ValueShape valueShape(const Expr* e, const Proc* proc);

// Wraps every such value of the procedure's statements in the cast it
// needs. Returns how many casts it added.
int32_t insertCasts(Proc* proc);
