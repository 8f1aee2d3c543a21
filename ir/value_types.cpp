/*
 * Sorts declarations and expressions into the few shapes C converts between, and gives the
 * declared text that goes with them. Parameters, returns and locals are classified from their
 * records. valueShape walks an expression down to an identifier and asks those classifiers about
 * it, recursing only for a select. pointerTypeText builds on valueShape: it asks for the shape
 * first and looks for a type text only when the answer is Pointer. The procedure's records are
 * read, not changed.
 */
#include "ir/value_types.h"

#include <algorithm>
#include <cstring>

#include "frontend/proc.h"
#include "image/prototypes.h"
#include "ir/expr.h"
#include "ir/statement.h"

namespace {


bool isFloating(int32_t type) {
    return type == TYPE_FLOAT || type == TYPE_DOUBLE || type == TYPE_FLOAT_DUMMY || type == TYPE_DOUBLE_DUMMY;
}

bool namesPointer(const char* typeName) { return typeName && std::strchr(typeName, '*'); }

// The pointer flag is tested first, so a void type with the flag set is a Pointer, not Other. A
// code that no test catches ends as Integer.
ValueShape shapeOfType(int32_t type, bool pointer) {
    if (pointer || isPointerType(type)) return ValueShape::Pointer;
    if (isFloating(type)) return ValueShape::Floating;
    if (type == TYPE_VOID) return ValueShape::Other;
    return ValueShape::Integer;
}

// A type the prototype file names and no type code stands for: a structure
// passed by value, or else a callback type (a function pointer).
ValueShape shapeOfNamed(const char* typeName) {
    // Without a name there is nothing to look up; Other keeps the value from being converted.
    if (!typeName || !typeName[0]) return ValueShape::Other;
    return findStructureType(typeName) ? ValueShape::Other : ValueShape::Function;
}


// A pointer to a structure keeps the structure's bare name in the
// prototype file; C needs the star.
std::string pointerText(const char* name, int32_t type, bool pointer) {
    std::string text = name;
    // With the pointer flag and a code from TYPE_NAMED up, "RECT" becomes "RECT*", while a name
    // that already holds a star stays as it is.
    if (pointer && type >= TYPE_NAMED && !namesPointer(name)) text += "*";
    return text;
}

}  // namespace

std::string blockTypeName(int32_t bytes) { return "struct crv_block" + std::to_string(bytes); }

Declared declaredFormal(const Formal& f) {
    // Tested ahead of any type name, so a block of 8 bytes is declared "struct crv_block8"
    // whatever else the record says.
    if (f.block) return {ValueShape::Other, blockTypeName(f.size)};
    std::string text = f.typeName[0] ? pointerText(f.typeName, f.type, f.isPointer) : typeName(f.type);
    // The code TYPE_NAMED alone cannot tell a structure from a callback, so the name has to decide
    // before shapeOfType is asked.
    if (f.type == TYPE_NAMED && !f.isPointer) return {shapeOfNamed(f.typeName), text};
    if (!f.typeName[0] && f.size == 8 && f.type == TYPE_UNKNOWN) return {ValueShape::Integer, "__int64"};
    // A star in the name makes a pointer even where the flag is clear.
    return {shapeOfType(f.type, f.isPointer || namesPointer(f.typeName)), text};
}

Declared declaredReturn(const Proc* p) {
    if (p->retType == TYPE_VOID || p->retType == TYPE_UNKNOWN) {
        // An unknown return type is written as void too. With the pointer flag set, both codes go
        // on to the code below.
        if (!p->retIsPointer) return {ValueShape::Other, "void"};
    }
    // For main the recorded type name is ignored, both for the text and for the star test, and the
    // text comes from the type code.
    bool named = p->retTypeName[0] && !(p->flags & PROC_IS_MAIN);
    std::string text = named ? pointerText(p->retTypeName, p->retType, p->retIsPointer) : typeName(p->retType);
    if (p->retType == TYPE_NAMED && !p->retIsPointer) return {shapeOfNamed(p->retTypeName), text};
    return {shapeOfType(p->retType, p->retIsPointer || (named && namesPointer(p->retTypeName))), text};
}

ValueShape localShape(const LocalIdent& l) {
    if (l.isObject) return ValueShape::Other;
    // Must come before the register test below, which would call a typed pointer held in a general
    // register an Integer.
    if (isTypedPointerLocal(l)) return ValueShape::Pointer;
    if (l.arrayLen > 0) return ValueShape::Other;
    if (isClassType(l.type)) return namesPointer(l.typeName) ? ValueShape::Pointer : ValueShape::Other;
    // A register local is judged by its register, not its type: R_ST0 to R_ST7 are Floating, all
    // others Integer.
    if (l.kind == LOCAL_REGISTER) return (l.reg >= R_ST0 && l.reg <= R_ST7) ? ValueShape::Floating : ValueShape::Integer;
    if (l.type == TYPE_UNKNOWN || l.type == TYPE_CONST) return ValueShape::Integer;
    return shapeOfType(l.type, false);
}

// The parameters a call's arguments meet, in the order they are passed;
// empty where the callee's declaration is not known to C.
std::vector<const Formal*> parametersOf(const Proc* callee) {
    std::vector<const Formal*> list;
    if (!callee || (callee->flags & PROC_POINTER_TARGET)) return list;
    // A library function without a prototype is declared `int f();`, which
    // takes whatever it is given.
    if (!isOwnProc(callee) && !findLibraryPrototype(callee->name) && !findImportPrototype(callee->name)) return list;
    for (const Formal& f : callee->formals.items)
        if (!f.hidden) list.push_back(&f);
    // The formals may be listed in another order than they are passed: offsets 8, 4 become 4, 8.
    // The pointers refer to the callee's own records, so they last only as long as those stay in
    // place.
    std::sort(list.begin(), list.end(), [](const Formal* a, const Formal* b) { return a->stackOffset < b->stackOffset; });
    return list;
}


// A table index out of range gives Integer instead of a read outside the table. Passing proc as
// null is not allowed for expressions that look into its tables.
ValueShape valueShape(const Expr* e, const Proc* proc) {
    if (!e) return ValueShape::Other;
    switch (e->kind) {
        case EXPR_CAST:
            if (e->castName) return ValueShape::Other;  // already converted to what its place declares
            return shapeOfType(e->derefType, false);
        case EXPR_DEREF: case EXPR_INDEX:
            if (e->kind == EXPR_DEREF && e->castName) return ValueShape::Other;  // a structure read whole
            return isFloating(exprType(e, proc)) ? ValueShape::Floating : shapeOfType(exprType(e, proc), false);
        case EXPR_ADDRESS_OF: {
            // An object's address prints as the number its int variables hold.
            const Expr* o = e->operand;
            if (o && !o->byAddress && o->kind == EXPR_IDENT && o->identClass == IDENT_STACK && o->identIndex >= 0 &&
                o->identIndex < proc->locals.count && proc->locals[o->identIndex].isObject)
                return ValueShape::Integer;
            return ValueShape::Pointer;
        }
        // So p + 4 is an Integer even when p alone is a Pointer.
        case EXPR_BINARY:
            // The printer takes addresses in arithmetic as numbers.
            return isFloating(exprType(e, proc)) ? ValueShape::Floating : ValueShape::Integer;
        case EXPR_SELECT: {
            // Both branches must agree. A Pointer in one and a literal 0 in the other give Pointer
            // and NullConstant, hence Other, and the select is left unconverted.
            ValueShape a = valueShape(e->rhs, proc), b = valueShape(e->operand, proc);
            return a == b ? a : ValueShape::Other;
        }
        case EXPR_IDENT: break;
        default: return ValueShape::Integer;
    }
    switch (e->identClass) {
        case IDENT_CONSTANT:
            // Tested before the value, so a floating zero does not become a NullConstant.
            if (e->isFloatConst) return ValueShape::Floating;
            return e->value == 0 ? ValueShape::NullConstant : ValueShape::Integer;
        case IDENT_ADDRESS: {
            // The address is kept in a signed field. As unsigned, 0x80000000 compares above
            // 0x10000 and is still looked up as text; as signed it would be negative and taken for
            // a small number.
            uint32_t a = static_cast<uint32_t>(e->identIndex);
            if (a == 0) return ValueShape::NullConstant;
            // The printer writes a string it finds there, otherwise the number.
            if (a <= 0x10000) return ValueShape::Integer;
            if (e->constSize == ADDRESS_WIDE_TEXT) return readWideStringLiteral(a).empty() ? ValueShape::Integer : ValueShape::Pointer;
            return readStringLiteral(a).empty() ? ValueShape::Integer : ValueShape::Pointer;
        }
        case IDENT_PROCEDURE: return e->proc ? ValueShape::Function : ValueShape::Integer;
        case IDENT_ARGUMENT:
            if (e->identIndex < 0 || e->identIndex >= proc->formals.items.count) return ValueShape::Integer;
            return declaredFormal(proc->formals.items[e->identIndex]).shape;
        case IDENT_REGISTER: case IDENT_STACK: case IDENT_REG_PAIR:
            if (e->identIndex < 0 || e->identIndex >= proc->locals.count) return ValueShape::Integer;
            return localShape(proc->locals[e->identIndex]);
        case IDENT_MEMORY: {
            if (e->identIndex < 0 || e->identIndex >= proc->memAccesses.count) return ValueShape::Integer;
            const MemAccess& m = proc->memAccesses[e->identIndex];
            if (m.isMember == MEMBER_THIS) return ValueShape::Pointer;
            // An array named as a whole is Other; an access marked as inside one goes on to the
            // shape of its type.
            if (m.arrayLen > 0 && !m.inArray) return ValueShape::Other;
            return shapeOfType(m.type, false);
        }
        case IDENT_CALL: {
            const Proc* callee = e->call ? e->call->callee : nullptr;
            if (!callee || (callee->flags & PROC_POINTER_TARGET)) return ValueShape::Integer;
            return declaredReturn(callee).shape;
        }
        default: return ValueShape::Other;
    }
}


// The comparison is exact, spacing included: "wchar_t*" matches and "wchar_t *" does not. Text
// built in this code puts the star directly after the name.
bool namesWideText(const std::string& text) {
    static const char* const wide[] = {"LPCWSTR", "LPWSTR", "wchar_t*", "const wchar_t*", "PCWSTR", "PWSTR",
                                       "WCHAR*", "const WCHAR*", "LPCWCH", "LPWCH", "PWCHAR", "BSTR", "OLECHAR*",
                                       "LPOLESTR", "LPCOLESTR"};
    for (const char* w : wide)
        if (text == w) return true;
    return false;
}

// LPCTSTR and LPTSTR count as narrow, which is what they mean when UNICODE is not defined.
bool namesNarrowText(const std::string& text) {
    static const char* const narrow[] = {"LPCSTR", "LPSTR", "char*", "const char*", "PCSTR", "PSTR", "LPCTSTR",
                                         "LPTSTR", "PCHAR", "LPCCH", "LPCH"};
    for (const char* n : narrow)
        if (text == n) return true;
    return false;
}

bool isTypedPointerLocal(const LocalIdent& l) { return isPointerType(l.type) && l.typeName[0] && !l.isObject; }

std::string pointerTypeText(const Expr* e, const Proc* proc) {
    // This test also guards the lookups below: an argument or local index out of range has the
    // shape Integer and returns here, so those cases index without a check of their own.
    if (!e || valueShape(e, proc) != ValueShape::Pointer) return {};
    if (e->kind == EXPR_ADDRESS_OF) {
        const Expr* o = e->operand;
        if (!o || o->byAddress || o->kind != EXPR_IDENT) return {};
        if ((o->identClass == IDENT_STACK || o->identClass == IDENT_REGISTER) && o->identIndex >= 0 &&
            o->identIndex < proc->locals.count) {
            const LocalIdent& l = proc->locals[o->identIndex];
            if (l.arrayLen > 0 || l.isObject || isClassType(l.type)) return {};
            // The address of a pointer gains one more star: a local declared "char*" gives
            // "char**".
            if (isTypedPointerLocal(l)) return std::string(l.typeName) + "*";
            if (localShape(l) != ValueShape::Integer) return {};
            // A local with no usable type, or one living in a register, is taken as an int; other
            // integer locals use the text of their type code.
            return l.type == TYPE_UNKNOWN || l.type == TYPE_CONST || l.kind == LOCAL_REGISTER ? "int*"
                                                                                              : std::string(typeName(l.type)) + "*";
        }
        return {};
    }
    if (e->kind != EXPR_IDENT) return {};
    switch (e->identClass) {
        case IDENT_ADDRESS: return e->constSize == ADDRESS_WIDE_TEXT ? "wchar_t*" : "char*";
        case IDENT_ARGUMENT: return declaredFormal(proc->formals.items[e->identIndex]).text;
        case IDENT_CALL: return e->call && e->call->callee ? declaredReturn(e->call->callee).text : std::string();
        case IDENT_REGISTER: case IDENT_STACK: {
            const LocalIdent& l = proc->locals[e->identIndex];
            // A local can have pointer shape without a recorded type name; its type is then
            // reported as not known.
            return isTypedPointerLocal(l) ? l.typeName : std::string();
        }
        default: return {};
    }
}
