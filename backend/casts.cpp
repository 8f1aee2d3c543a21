#include "backend/casts.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/proc.h"
#include "image/prototypes.h"
#include "ir/expr.h"
#include "ir/icode.h"
#include "ir/statement.h"
#include "pipeline/arena.h"

namespace {

bool isFloating(int32_t type) {
    return type == TYPE_FLOAT || type == TYPE_DOUBLE || type == TYPE_FLOAT_DUMMY || type == TYPE_DOUBLE_DUMMY;
}

bool namesPointer(const char* typeName) { return typeName && std::strchr(typeName, '*'); }

ValueShape shapeOfType(int32_t type, bool pointer) {
    if (pointer || isPointerType(type)) return ValueShape::Pointer;
    if (isFloating(type)) return ValueShape::Floating;
    if (type == TYPE_VOID) return ValueShape::Other;
    return ValueShape::Integer;
}

// A type the prototype file names and no type code stands for: a structure
// passed by value, or else a callback type (a function pointer).
ValueShape shapeOfNamed(const char* typeName) {
    if (!typeName || !typeName[0]) return ValueShape::Other;
    return findStructureType(typeName) ? ValueShape::Other : ValueShape::Function;
}

// What C declares a formal as (the C writer's text for it).
struct Declared {
    ValueShape shape;
    std::string text;
};

// A pointer to a structure keeps the structure's bare name in the
// prototype file; C needs the star.
std::string pointerText(const char* name, int32_t type, bool pointer) {
    std::string text = name;
    if (pointer && type >= TYPE_NAMED && !namesPointer(name)) text += "*";
    return text;
}

Declared declaredFormal(const Formal& f) {
    std::string text = f.typeName[0] ? pointerText(f.typeName, f.type, f.isPointer) : typeName(f.type);
    if (f.type == TYPE_NAMED && !f.isPointer) return {shapeOfNamed(f.typeName), text};
    if (!f.typeName[0] && f.size == 8 && f.type == TYPE_UNKNOWN) return {ValueShape::Integer, "__int64"};
    return {shapeOfType(f.type, f.isPointer || namesPointer(f.typeName)), text};
}

Declared declaredReturn(const Proc* p) {
    if (p->retType == TYPE_VOID || p->retType == TYPE_UNKNOWN) {
        if (!p->retIsPointer) return {ValueShape::Other, "void"};
    }
    bool named = p->retTypeName[0] && !(p->flags & PROC_IS_MAIN);
    std::string text = named ? pointerText(p->retTypeName, p->retType, p->retIsPointer) : typeName(p->retType);
    if (p->retType == TYPE_NAMED && !p->retIsPointer) return {shapeOfNamed(p->retTypeName), text};
    return {shapeOfType(p->retType, p->retIsPointer || (named && namesPointer(p->retTypeName))), text};
}

ValueShape localShape(const LocalIdent& l) {
    if (l.isObject) return ValueShape::Other;
    if (l.arrayLen > 0) return ValueShape::Other;
    if (isClassType(l.type)) return namesPointer(l.typeName) ? ValueShape::Pointer : ValueShape::Other;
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
    std::sort(list.begin(), list.end(), [](const Formal* a, const Formal* b) { return a->stackOffset < b->stackOffset; });
    return list;
}

Expr* copyNode(const Expr* e) {
    Expr* copy = newExpr();
    *copy = *e;
    return copy;
}

class Casts {
public:
    explicit Casts(Proc* proc) : p_(proc) {}

    int32_t run() {
        for (int32_t i = 0; i < p_->icodes.count; ++i) {
            Icode& r = *p_->icodes.at(i);
            if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
            statement(*r.stmt);
        }
        return added_;
    }

private:
    Proc* p_;
    int32_t added_ = 0;

    void statement(Stmt& s) {
        if (s.prelude) statement(*s.prelude);
        switch (s.kind) {
            case StmtKind::Assign:
                s.value = visit(s.value);
                s.target = visit(s.target);
                if (s.target) toVariable(s.value, valueShape(s.target, p_));
                break;
            case StmtKind::Call:
                if (s.call) call(*s.call);
                break;
            case StmtKind::Return: {
                s.value = visit(s.value);
                Declared r = declaredReturn(p_);
                if (s.value && !(p_->flags & PROC_IS_MAIN)) meet(&s.value, r.shape, r.text);
                break;
            }
            case StmtKind::Jcond: case StmtKind::Push:
                s.value = visit(s.value);
                break;
            case StmtKind::Step:
                s.target = visit(s.target);
                break;
            default:
                break;
        }
    }

    // The expression with its calls' arguments and its arithmetic's
    // operands converted. Nodes may be shared, so a changed node is a copy;
    // a call site belongs to its one call and changes in place.
    Expr* visit(Expr* e) {
        if (!e) return e;
        if (e->kind == EXPR_IDENT) {
            if (e->identClass == IDENT_CALL && e->call) call(*e->call);
            return e;
        }
        Expr* lhs = visit(e->lhs);
        Expr* rhs = visit(e->rhs);
        Expr* operand = visit(e->operand);
        if (e->kind == EXPR_BINARY) {
            lhs = arithmetic(lhs);
            rhs = arithmetic(rhs);
        }
        if (lhs == e->lhs && rhs == e->rhs && operand == e->operand) return e;
        Expr* copy = copyNode(e);
        copy->lhs = lhs;
        copy->rhs = rhs;
        copy->operand = operand;
        return copy;
    }

    // An operand of arithmetic is a number. An address there is the base of
    // a table (a string found at it is not what the code means): it stays
    // the number. A pointer or a procedure is converted. (The printer
    // converts a formal's pointer, an address taken and a library
    // function's result itself.)
    Expr* arithmetic(Expr* o) {
        if (!o) return o;
        if (o->kind == EXPR_IDENT && o->identClass == IDENT_ADDRESS && o->identIndex != 0 &&
            valueShape(o, p_) == ValueShape::Pointer) {
            Expr* number = constExpr(o->identIndex, 4);
            number->hexConst = 1;
            ++added_;
            return number;
        }
        if (o->kind == EXPR_ADDRESS_OF) return o;
        if (o->kind == EXPR_IDENT && (o->identClass == IDENT_ARGUMENT || o->identClass == IDENT_CALL)) return o;
        ValueShape v = valueShape(o, p_);
        if (v != ValueShape::Pointer && v != ValueShape::Function) return o;
        ++added_;
        return castExpr(TYPE_INT, o);
    }

    void call(CallSite& site) {
        site.object = visit(site.object);
        for (int32_t i = 0; i < site.count; ++i) site.args[i] = visit(site.args[i]);
        std::vector<const Formal*> params = parametersOf(site.callee);
        for (int32_t i = 0; i < site.count && static_cast<size_t>(i) < params.size(); ++i) {
            Declared d = declaredFormal(*params[static_cast<size_t>(i)]);
            meet(&site.args[i], d.shape, d.text);
        }
    }

    // An assignment to an integer variable or memory: C converts a pointer
    // or a function only with a cast. (A pointer variable takes what it is
    // given: the printer converts that.)
    void toVariable(Expr*& value, ValueShape target) {
        if (target != ValueShape::Integer) return;
        ValueShape v = valueShape(value, p_);
        if (v == ValueShape::Pointer || v == ValueShape::Function) wrap(&value, TYPE_INT, nullptr);
    }

    // A value where C expects `expected` (declared as `text`).
    void meet(Expr** slot, ValueShape expected, const std::string& text) {
        if (!*slot) return;
        ValueShape v = valueShape(*slot, p_);
        switch (expected) {
            case ValueShape::Integer:
                if (v == ValueShape::Pointer || v == ValueShape::Function) wrap(slot, TYPE_INT, nullptr);
                break;
            case ValueShape::Pointer:
                if (v == ValueShape::Integer || v == ValueShape::Function ||
                    (v == ValueShape::Pointer && !samePointer(*slot, text)))
                    wrap(slot, TYPE_VOID_PTR, &text);
                break;
            case ValueShape::Function:
                if (v == ValueShape::Integer || v == ValueShape::Pointer || v == ValueShape::Function)
                    wrap(slot, TYPE_VOID_PTR, &text);
                break;
            default:
                break;
        }
    }

    // Whether a pointer value already has the type C expects: a string
    // literal meets a narrow string parameter, a formal passes on as its
    // own declared type.
    bool samePointer(const Expr* e, const std::string& text) {
        if (e->kind == EXPR_IDENT && e->identClass == IDENT_ADDRESS) {
            static const char* const narrow[] = {"LPCSTR", "LPSTR", "char*", "const char*", "PCSTR", "PSTR", "LPCTSTR",
                                                 "LPTSTR", "PCHAR", "LPCCH"};
            for (const char* n : narrow)
                if (text == n) return true;
            return false;
        }
        if (e->kind == EXPR_IDENT && e->identClass == IDENT_ARGUMENT && e->identIndex >= 0 &&
            e->identIndex < p_->formals.items.count)
            return declaredFormal(p_->formals.items[e->identIndex]).text == text;
        return false;
    }

    void wrap(Expr** slot, int32_t code, const std::string* name) {
        Expr* c = castExpr(code, *slot);
        if (name) {
            char* copy = static_cast<char*>(arenaAlloc(static_cast<uint32_t>(name->size() + 1)));
            std::memcpy(copy, name->c_str(), name->size() + 1);
            c->castName = copy;
        }
        *slot = c;
        ++added_;
    }
};

}  // namespace

ValueShape valueShape(const Expr* e, const Proc* proc) {
    if (!e) return ValueShape::Other;
    switch (e->kind) {
        case EXPR_CAST:
            if (e->castName) return ValueShape::Other;  // already converted to what its place declares
            return shapeOfType(e->derefType, false);
        case EXPR_DEREF: case EXPR_INDEX:
            return isFloating(exprType(e, proc)) ? ValueShape::Floating : shapeOfType(exprType(e, proc), false);
        case EXPR_ADDRESS_OF: {
            // An object's address prints as the number its int variables hold.
            const Expr* o = e->operand;
            if (o && !o->byAddress && o->kind == EXPR_IDENT && o->identClass == IDENT_STACK && o->identIndex >= 0 &&
                o->identIndex < proc->locals.count && proc->locals[o->identIndex].isObject)
                return ValueShape::Integer;
            return ValueShape::Pointer;
        }
        case EXPR_BINARY:
            // The printer takes addresses in arithmetic as numbers.
            return isFloating(exprType(e, proc)) ? ValueShape::Floating : ValueShape::Integer;
        case EXPR_SELECT: {
            ValueShape a = valueShape(e->rhs, proc), b = valueShape(e->operand, proc);
            return a == b ? a : ValueShape::Other;
        }
        case EXPR_IDENT: break;
        default: return ValueShape::Integer;
    }
    switch (e->identClass) {
        case IDENT_CONSTANT:
            if (e->isFloatConst) return ValueShape::Floating;
            return e->value == 0 ? ValueShape::NullConstant : ValueShape::Integer;
        case IDENT_ADDRESS: {
            uint32_t a = static_cast<uint32_t>(e->identIndex);
            if (a == 0) return ValueShape::NullConstant;
            // The printer writes a string it finds there, otherwise the number.
            return a > 0x10000 && !readStringLiteral(a).empty() ? ValueShape::Pointer : ValueShape::Integer;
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

int32_t insertCasts(Proc* proc) { return Casts(proc).run(); }
