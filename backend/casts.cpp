#include "backend/casts.h"

#include <cstring>
#include <string>
#include <vector>

#include "dataflow/register_params.h"
#include "frontend/proc.h"
#include "ir/expr.h"
#include "ir/icode.h"
#include "ir/statement.h"
#include "ir/value_types.h"
#include "pipeline/arena.h"

namespace {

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
                if (s.target) toVariable(s.value, s.target);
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
                partStep(s);
                break;
            default:
                break;
        }
    }

    // A step of a variable's low byte or word (inc byte ptr [x]) would be a
    // step of a cast, which C does not have: the part is stepped within its
    // width and put back, the rest of the variable kept.
    void partStep(Stmt& s) {
        const Expr* t = s.target;
        if (!t || t->kind != EXPR_CAST || !t->operand ||
            (t->operand->kind != EXPR_IDENT && t->operand->kind != EXPR_INDEX && t->operand->kind != EXPR_DEREF))
            return;
        int32_t width = typeSize(t->derefType);
        if ((width != 1 && width != 2) || exprSize(t->operand, p_) != 4) return;
        Expr* var = t->operand;
        Expr* stepped = castExpr(t->derefType, binaryExpr(copyExpr(t), constExpr(s.step, 4), OP_PLUS));
        Expr* kept = binaryExpr(var, constExpr(width == 1 ? static_cast<int32_t>(0xFFFFFF00) : static_cast<int32_t>(0xFFFF0000), 4),
                                OP_BITAND);
        kept->rhs->hexConst = 1;
        Stmt* assign = makeAssign(var, binaryExpr(kept, stepped, OP_BITOR));
        assign->prelude = s.prelude;
        s = *assign;
        ++added_;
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
            if (e->op == OP_LT || e->op == OP_LE || e->op == OP_GT || e->op == OP_GE) {
                lhs = wrappingSum(lhs);
                rhs = wrappingSum(rhs);
            }
        }
        if (e->kind == EXPR_INDEX) rhs = arithmetic(rhs);  // a subscript is an integer
        if (e->kind == EXPR_CAST && e->derefType == TYPE_UINT && !e->castName) operand = unsignedArithmetic(operand);
        return withChildren(e, lhs, rhs, operand);
    }

    // Int arithmetic whose result is read as unsigned ((unsigned)((x << 24)
    // + 0x64000000) >> 31) is done unsigned: the same value, without the
    // overflow of ints, which a compiler may take as never happening.
    Expr* unsignedArithmetic(Expr* o) {
        if (!o || o->kind != EXPR_BINARY || !o->lhs || !o->rhs) return o;
        bool sum = o->op == OP_PLUS || o->op == OP_MINUS || o->op == OP_TIMES;
        if ((!sum && o->op != OP_SHL_OP) || exprType(o, p_) != TYPE_INT || exprSize(o->lhs, p_) != 4 ||
            valueShape(o->lhs, p_) != ValueShape::Integer || valueShape(o->rhs, p_) != ValueShape::Integer)
            return o;
        if (sum && exprSize(o->rhs, p_) != 4) return o;
        // One unsigned operand makes the other unsigned too.
        ++added_;
        Expr* lhs = unsignedArithmetic(o->lhs);
        if (exprType(lhs, p_) != TYPE_UINT) lhs = castExpr(TYPE_UINT, lhs);
        Expr* rhs = sum ? unsignedArithmetic(o->rhs) : o->rhs;
        return binaryExpr(lhs, rhs, static_cast<ExprOp>(o->op));
    }

    // An operand of arithmetic is a number. A text's address there (a
    // step into the text, "abc" + 1: a table the code indexes is one of
    // the data's objects by now) is the literal's address as a number, as
    // a pointer or a procedure is. (The printer converts a formal's
    // pointer, an address taken and a library function's result itself.)
    Expr* arithmetic(Expr* o) {
        if (!o) return o;
        if (o->kind == EXPR_ADDRESS_OF) return o;
        if (o->kind == EXPR_IDENT && o->identClass == IDENT_ARGUMENT) return o;
        if (o->kind == EXPR_IDENT && o->identClass == IDENT_CALL && o->call && o->call->callee &&
            (o->call->callee->flags & PROC_LIBRARY))
            return o;
        ValueShape v = valueShape(o, p_);
        if (v != ValueShape::Pointer && v != ValueShape::Function) return o;
        ++added_;
        return castExpr(TYPE_INT, o);
    }

    // A sum or difference of ints a signed relation compares is the
    // machine's, which wraps (lea edx, [ecx - 16FA0000h]; test edx, edx;
    // setg): computed unsigned and read back as an int, so that a compiler
    // may not take x + k > 0 for x > -k, as it may where ints overflow.
    Expr* wrappingSum(Expr* o) {
        if (!o || o->kind != EXPR_BINARY || (o->op != OP_PLUS && o->op != OP_MINUS) || !o->lhs || !o->rhs) return o;
        if (exprType(o, p_) != TYPE_INT || exprSize(o->lhs, p_) != 4 || exprSize(o->rhs, p_) != 4) return o;
        if (valueShape(o->lhs, p_) != ValueShape::Integer || valueShape(o->rhs, p_) != ValueShape::Integer) return o;
        ++added_;
        return castExpr(TYPE_INT, binaryExpr(castExpr(TYPE_UINT, o->lhs), o->rhs, o->op));
    }

    void call(CallSite& site) {
        site.target = visit(site.target);
        site.object = visit(site.object);
        for (int32_t i = 0; i < site.count; ++i) site.args[i] = visit(site.args[i]);
        // A register parameter is the callee's variable for the register.
        for (int32_t k = 0; k < REGISTER_PARAM_COUNT; ++k) {
            if (!site.regArgs[k]) continue;
            site.regArgs[k] = visit(site.regArgs[k]);
            int32_t local = registerParamLocal(site.callee, k);
            if (local < 0) continue;
            const LocalIdent& l = site.callee->locals[local];
            if (isTypedPointerLocal(l)) meet(&site.regArgs[k], ValueShape::Pointer, l.typeName);
            else meet(&site.regArgs[k], ValueShape::Integer, "int");
        }
        // An indirect call's parameters are machine words, as printed.
        if (!site.callee || (site.callee->flags & PROC_POINTER_TARGET)) {
            for (int32_t i = 0; i < site.count; ++i)
                if (int32_t type = exprType(site.args[i], p_); type != TYPE_DOUBLE && type != TYPE_FLOAT)
                    meet(&site.args[i], ValueShape::Integer, "int");
            return;
        }
        std::vector<const Formal*> params = parametersOf(site.callee);
        for (int32_t i = 0; i < site.count && static_cast<size_t>(i) < params.size(); ++i) {
            Declared d = declaredFormal(*params[static_cast<size_t>(i)]);
            meet(&site.args[i], d.shape, d.text);
        }
    }

    // An assignment to an integer variable or memory: C converts a pointer
    // or a function only with a cast; a recovered pointer variable takes
    // an integer or another pointer type only with one. (A pointer formal
    // takes what it is given: the printer converts that.)
    void toVariable(Expr*& value, const Expr* target) {
        ValueShape t = valueShape(target, p_);
        if (t == ValueShape::Integer) {
            ValueShape v = valueShape(value, p_);
            if (v == ValueShape::Pointer || v == ValueShape::Function) wrap(&value, TYPE_INT, nullptr);
            return;
        }
        if (t == ValueShape::Pointer && target->kind == EXPR_IDENT && target->identClass != IDENT_ARGUMENT) {
            std::string text = pointerTypeText(target, p_);
            if (!text.empty()) meet(&value, ValueShape::Pointer, text);
        }
    }

    // A value where C expects `expected` (declared as `text`).
    void meet(Expr** slot, ValueShape expected, const std::string& text) {
        if (!*slot) return;
        if (expected == ValueShape::Pointer) wideText(slot, text);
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
    // literal meets a narrow string parameter, a pointer of the same
    // declared type passes on as it is.
    bool samePointer(const Expr* e, const std::string& text) {
        // A text or an address taken converts to an untyped pointer by itself.
        static const char* const untyped[] = {"void*", "const void*", "LPVOID", "LPCVOID", "PVOID"};
        if ((e->kind == EXPR_IDENT && e->identClass == IDENT_ADDRESS) || e->kind == EXPR_ADDRESS_OF)
            for (const char* u : untyped)
                if (text == u) return true;
        if (e->kind == EXPR_IDENT && e->identClass == IDENT_ADDRESS)
            return e->constSize == ADDRESS_WIDE_TEXT ? namesWideText(text) : namesNarrowText(text);
        std::string own = pointerTypeText(e, p_);
        if (own == "wchar_t*") return namesWideText(text);  // LPCWSTR and its kind take it as it is
        if (own == "char*") return namesNarrowText(text);
        return !own.empty() && own == text;
    }

    // An address where the callee wants UTF-16 text, and UTF-16 text lies
    // there: it prints as L"...". (A copy: the node may be shared.)
    void wideText(Expr** slot, const std::string& text) {
        const Expr* e = *slot;
        if (!namesWideText(text) || e->kind != EXPR_IDENT) return;
        uint32_t address;
        if (e->identClass == IDENT_ADDRESS && e->constSize != ADDRESS_WIDE_TEXT)
            address = static_cast<uint32_t>(e->identIndex);
        else if (e->identClass == IDENT_CONSTANT && !e->isFloatConst)  // no narrow text there
            address = static_cast<uint32_t>(e->value);
        else
            return;
        if (address <= 0x10000 || readWideStringLiteral(address).empty()) return;
        Expr* wide = copyNode(e);
        wide->identClass = IDENT_ADDRESS;
        wide->identIndex = static_cast<int32_t>(address);
        wide->constSize = ADDRESS_WIDE_TEXT;
        *slot = wide;
        ++added_;
    }

    // The value in slot, cast to the type code, or to the declared type
    // `name` names where one is given.
    void wrap(Expr** slot, int32_t code, const std::string* name) {
        Expr* c = castExpr(code, *slot);
        if (name) {
            c->castName = arenaString(name->c_str(), name->size());
        }
        *slot = c;
        ++added_;
    }
};

}  // namespace

int32_t insertCasts(Proc* proc) { return Casts(proc).run(); }
