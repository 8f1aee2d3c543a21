/*
 * Turns the procedure records of the last run into plain C declarations. One walk over the
 * program's own procedures fills the procedure list and also chooses, for each address, the memory
 * access that stands for the global there. The helpers above the walk turn type codes into C text.
 * Names and types are copied into strings, so the result outlives the records, but the call itself
 * has to come while they exist.
 */
#include "project/program_declarations.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "frontend/proc.h"
#include "ir/expr.h"
#include "ir/value_types.h"
#include "pipeline/run_state.h"

namespace {

// As X.c declares them: a name the procedure gave its type, else its code.
std::string returnText(const Proc* p) {
    if (p->retType == TYPE_VOID || p->retType == TYPE_UNKNOWN) return "void";
    if (p->retTypeName[0] && !(p->flags & PROC_IS_MAIN)) return p->retTypeName;
    return typeName(p->retType);
}

std::string formalText(const Formal& f) {
    if (f.typeName[0]) return f.typeName;
    // With no type known, only the size tells an eight-byte argument from a four-byte one.
    if (f.size == 8 && f.type == TYPE_UNKNOWN) return "__int64";
    return typeName(f.type);
}

std::string globalText(const MemAccess& m) {
    switch (m.type) {
        case TYPE_FLOAT: return "float";
        case TYPE_DOUBLE: return "double";
        default: return typeName(m.type);
    }
}

}  // namespace

ProgramDeclarations lastRunDeclarations() {
    ProgramDeclarations out;
    std::map<uint32_t, const MemAccess*> globals;
    forEachProc([&](Proc* p) {
        if (!isOwnProc(p)) return;
        DeclaredProcedure d;
        d.address = p->entry;
        d.name = p->name;
        d.returnType = returnText(p);
        d.stdcall = p->calleePops > 0 && !(p->flags & (PROC_IS_MAIN | PROC_LIBRARY));
        d.variadic = (p->flags & PROC_VARARGS) != 0;
        std::vector<const Formal*> list;
        for (const Formal& f : p->formals.items)
            if (!f.hidden) list.push_back(&f);
        // The project counts parameters by their position in this order, so the filter and sort
        // must stay the same as in visibleFormals of project_apply.cpp.
        std::stable_sort(list.begin(), list.end(), [](const Formal* a, const Formal* b) { return a->stackOffset < b->stackOffset; });
        bool isMain = (p->flags & PROC_IS_MAIN) && std::strcmp(p->name, "_tmain") == 0;
        for (size_t k = 0; k < list.size(); ++k) {
            // main takes argc, argv and envp, of C's types.
            if (isMain && k == 3) break;
            const Formal& f = *list[k];
            std::string type = isMain && k == 2 ? "char**" : f.block ? blockTypeName(f.size) : formalText(f);
            d.parameters.push_back({f.name, type});
        }
        out.procedures.push_back(std::move(d));
        for (const MemAccess& m : p->memAccesses) {
            if (m.inArray || m.isMember || !m.name[0]) continue;
            auto it = globals.find(m.offset);
            // The first access stands until an array or a wider one replaces it: after a 1-byte
            // and a 4-byte access the 4-byte one stays. Once an array is chosen, nothing replaces
            // it.
            if (it == globals.end() || (!it->second->arrayLen && (m.arrayLen || m.size > it->second->size))) globals[m.offset] = &m;
        }
    });
    std::sort(out.procedures.begin(), out.procedures.end(),
              [](const DeclaredProcedure& a, const DeclaredProcedure& b) { return a.address < b.address; });
    // The map runs by ascending address, so the globals need no sort of their own.
    for (const auto& [address, m] : globals)
        out.globals.push_back({address, m->name, globalText(*m), std::max(m->arrayLen, 0), std::max(m->arrayColumns, 0)});
    return out;
}
