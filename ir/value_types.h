// What C makes of a value where X.c writes it: its shape (integer, pointer,
// function, ...) and, for a pointer, the type it is declared with. The
// type recovery decides declarations from them, and the casts pass the
// conversions C needs between them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Expr;
struct Formal;
struct LocalIdent;
struct Proc;

enum class ValueShape : uint8_t {
    Integer,
    Pointer,
    Function,      // a procedure's name: a function designator
    NullConstant,  // 0, which C converts to any pointer by itself
    Floating,
    Other,         // a struct by value, void, an array, a cast to a declared type: never converted
};

// A declaration's shape and its C text.
struct Declared {
    ValueShape shape;
    std::string text;
};

Declared declaredFormal(const Formal& f);
// The C type of a structure of `bytes` bytes passed by value whose fields
// are not known: a block of ints ("struct crv_block8").
std::string blockTypeName(int32_t bytes);
Declared declaredReturn(const Proc* p);
ValueShape localShape(const LocalIdent& l);
ValueShape valueShape(const Expr* e, const Proc* proc);
// The C type of a pointer value where it is known ("char*" for a string,
// "int*" for the address of an int, a declared pointer's own text); empty
// otherwise.
std::string pointerTypeText(const Expr* e, const Proc* proc);

// The parameters a call's arguments meet, in the order they are passed;
// empty where the callee's declaration is not known to C.
std::vector<const Formal*> parametersOf(const Proc* callee);

// Whether a declared type is a pointer to UTF-16 text, or to narrow text.
bool namesWideText(const std::string& text);
bool namesNarrowText(const std::string& text);

// A local recovered as a pointer: declared with the type it holds.
bool isTypedPointerLocal(const LocalIdent& l);
