#include "ir/statement_text.h"

#include <cctype>
#include <cstdio>

#include <cstring>
#include <iterator>

#include "frontend/proc.h"
#include "ir/value_types.h"

namespace {

// A condition printed by the expression printer is parenthesised when it is
// an operator node; anything else gets its own parentheses for the if.
std::string conditionLine(const Expr* cond, const PrintContext& ctx) {
    std::string t = exprText(cond, ctx);
    if (t.empty()) return "if (/* condition not recovered */1) {\n";
    if (cond->kind != EXPR_BINARY) t = "(" + t + ")";
    return "if " + t + " {\n";
}

bool isPointerArgument(const Expr* e) {
    return e->kind == EXPR_IDENT && e->identClass == IDENT_ARGUMENT &&
           (isPointerType(e->argType) || (e->argTypeName && std::strchr(e->argTypeName, '*')));
}

// Whether a value is an address as C types it.
bool isPointerValue(const Expr* e, const Proc* proc) {
    if (!e) return false;
    if (e->kind == EXPR_ADDRESS_OF || isPointerArgument(e)) return true;
    if (e->kind == EXPR_IDENT && e->identClass == IDENT_ADDRESS) return true;
    return proc && e->kind != EXPR_BINARY && e->kind != EXPR_CAST && isPointerType(exprType(e, proc));
}

bool isIntegerVariable(const Expr* e, const Proc* proc) {
    if (!e || e->kind != EXPR_IDENT || !proc) return false;
    if (e->identClass != IDENT_REGISTER && e->identClass != IDENT_STACK && e->identClass != IDENT_ARGUMENT) return false;
    if (isPointerArgument(e)) return false;
    if (e->identClass != IDENT_ARGUMENT && e->identIndex >= 0 && e->identIndex < proc->locals.count &&
        isTypedPointerLocal(proc->locals[e->identIndex]))
        return false;
    int32_t t = exprType(e, proc);
    return t == TYPE_INT || t == TYPE_UINT || t == TYPE_LONG || t == TYPE_ULONG || t == TYPE_DWORD ||
           t == TYPE_UNKNOWN;
}

// The right side of an assignment, converted where the machine moved a number
// between a pointer and an integer slot (optimised code reuses main's argv
// slot for ints, and keeps addresses in int registers): C needs the cast.
std::string assignedText(const Expr* lhs, const Expr* rhs, const PrintContext& ctx) {
    std::string t = exprText(rhs, ctx);
    if (!lhs || !rhs || t.empty()) return t;
    if (isPointerArgument(lhs) && !isPointerValue(rhs, ctx.proc)) {
        return "(void*)(" + t + ")";  // converts to the parameter's pointer type
    }
    if (isIntegerVariable(lhs, ctx.proc) && isPointerValue(rhs, ctx.proc)) return "(int)(" + t + ")";
    return t;
}

}  // namespace

bool isRuntimeCheckName(const char* name) {
    static const char* const checks[] = {"_RTC_CheckEsp", "_RTC_CheckStackVars", "_chkesp", "__security_check_cookie",
                                         "@__security_check_cookie@4", "_RTC_CheckStackVars2"};
    for (const char* c : checks)
        if (std::strcmp(name, c) == 0) return true;
    return false;
}

std::string cIdentifier(const char* name) {
    std::string out;
    bool valid = name && name[0] && !std::isdigit(static_cast<unsigned char>(name[0]));
    for (const char* c = name; c && *c; ++c) {
        bool ok = std::isalnum(static_cast<unsigned char>(*c)) || *c == '_';
        valid = valid && ok;
        out += ok ? *c : '_';
    }
    // A decorated C++ name (??1type_info@@UAE@XZ) is no C identifier: the
    // same characters with the others made underscores, marked as such.
    return valid ? out : "cpp_" + out;
}

std::string renderCallText(const CallSite* args, const PrintContext& ctx) {
    const Proc* callee = args ? args->callee : nullptr;
    std::string t = callee ? cIdentifier(callee->name) : "/* unknown callee */";
    // A call through a value (a variable named for the target it holds, or
    // any expression): the value as a function of what is passed, each
    // argument a machine word (the casts made them so) or a double, and
    // stdcall when the callee removed them.
    bool throughValue = callee ? (callee->flags & PROC_POINTER_TARGET) != 0 : args && args->target;
    if (throughValue && args) {
        std::string params;
        // The registers it takes come first, as a procedure taking them declares them.
        for (const Expr* r : args->regArgs)
            if (r) params += std::string(params.empty() ? "" : ", ") + "int";
        for (int32_t i = 0; i < args->count; ++i) {
            int32_t type = exprType(args->args[i], ctx.proc);
            params += std::string(params.empty() ? "" : ", ") + (type == TYPE_DOUBLE || type == TYPE_FLOAT ? "double" : "int");
        }
        if (params.empty()) params = "void";
        t = std::string("((int (") + (args->calleeCleans ? "__stdcall " : "") + "*)(" + params + "))" +
            (callee ? t : exprText(args->target, ctx)) + ")";
    }
    t += " (";
    int32_t formals = -1;  // what the callee declares; -1: unknown
    bool variadic = callee && (callee->flags & PROC_VARARGS);
    if (callee && !(callee->flags & PROC_POINTER_TARGET) &&
        (!(callee->flags & PROC_LIBRARY) || callee->formals.items.count > 0 || (callee->flags & PROC_IMPORT_PROTO))) {
        formals = 0;
        for (const Formal& f : callee->formals.items) formals += !f.hidden;
    }
    std::string extra;
    int32_t passed = 0;
    // A method takes its object first.
    if (args && args->object && callee && callee->classIndex >= 0) {
        const Expr* o = args->object;
        while (o && o->kind == EXPR_CAST) o = o->operand;
        char cls[32];
        std::snprintf(cls, sizeof cls, "struct class_%d*", callee->classIndex);
        if (o && o->kind == EXPR_IDENT && o->identClass == IDENT_MEMORY && ctx.proc && o->identIndex >= 0 &&
            o->identIndex < ctx.proc->memAccesses.count && ctx.proc->memAccesses[o->identIndex].isMember == MEMBER_THIS)
            t += "this";
        else if (o && o->kind == EXPR_ADDRESS_OF && o->operand && o->operand->kind == EXPR_IDENT &&
                 o->operand->identClass == IDENT_STACK && ctx.proc && o->operand->identIndex >= 0 &&
                 o->operand->identIndex < ctx.proc->locals.count && ctx.proc->locals[o->operand->identIndex].isObject)
            t += "&" + exprText(o->operand, ctx);
        else
            t += std::string("(") + cls + ")" + exprText(args->object, ctx);
        ++passed;
        if (formals >= 0) ++formals;
    }
    // Then what it takes in registers, before the stack arguments.
    for (size_t k = 0; args && k < std::size(args->regArgs); ++k) {
        if (!args->regArgs[k]) continue;
        t += std::string(passed ? ", " : "") + exprText(args->regArgs[k], ctx);
        ++passed;
        if (formals >= 0) ++formals;
    }
    if (args) {
        Expr* const* slots = args->args;
        for (int32_t i = 0; i < args->count; ++i) {
            std::string a = exprText(slots[i], ctx);
            if (a.empty()) continue;
            // More than a library function declares: its stack count was a guess.
            if ((callee && (callee->flags & PROC_LIBRARY)) && formals >= 0 && !variadic && passed >= formals) {
                extra += (extra.empty() ? "" : ", ") + a;
                continue;
            }
            if (passed) t += ", ";
            t += a;
            ++passed;
        }
    }
    // Fewer than the callee declares (a procedure that reads further
    // arguments through a va_list, as a rule): what is not passed reads as 0.
    for (; formals >= 0 && passed < formals; ++passed) t += passed ? ", /* not passed */ 0" : "/* not passed */ 0";
    if (!extra.empty()) t += " /* also pushed: " + extra + " */";
    return t + ")";
}

std::string renderStatement(const Stmt& s, const PrintContext& ctx) {
    switch (s.kind) {
        case StmtKind::Assign: {
            std::string lhs = exprText(s.target, ctx);
            std::string rhs = assignedText(s.target, s.value, ctx);
            return lhs + " = " + rhs + ";\n";
        }
        case StmtKind::Call: {
            const Proc* callee = s.call ? s.call->callee : nullptr;
            if (callee && isRuntimeCheckName(callee->name)) return {};
            return renderCallText(s.call, ctx) + ";\n";
        }
        case StmtKind::Return: {
            std::string v = exprText(s.value, ctx);
            return v.empty() ? "return;\n" : "return (" + v + ");\n";
        }
        case StmtKind::Step: {
            std::string t = exprText(s.target, ctx);
            // *(int*)(p)++ would increment the pointer: a non-identifier is parenthesised.
            if (!s.target || s.target->kind != EXPR_IDENT) t = "(" + t + ")";
            return t + (s.step > 0 ? "++" : "--") + ";\n";
        }
        case StmtKind::Comment:
            return std::string("/* ") + (s.text ? s.text : "?") + " */\n";
        default:
            return {};
    }
}

std::string renderCondition(const Stmt& jump, const PrintContext& ctx) { return conditionLine(jump.value, ctx); }

std::string renderNegatedCondition(const Stmt& jump, const PrintContext& ctx) {
    return conditionLine(invertCondition(jump.value), ctx);
}
