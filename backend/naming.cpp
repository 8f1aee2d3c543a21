#include "backend/naming.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

#include "backend/statement_emitter.h"

#include "frontend/proc.h"
#include "ir/statement.h"
#include "pipeline/run_state.h"

namespace {

class CodeNames {
public:
    CodeNames() {
        // The first procedure at an address names it, as the list orders them.
        for (Proc* p = gRun.lateProcList; p; p = p->lateNext)
            if (p->entry) byEntry_.emplace(p->entry, p);
    }

    int32_t run() {
        if (byEntry_.empty()) return 0;
        forEachProc([&](Proc* p) {
            if (!isOwnProc(p)) return;
            for (int32_t i = 0; i < p->icodes.count; ++i)
                if (Stmt* s = p->icodes.at(i)->stmt) forEachSlot(*s, [&](Expr** slot, SlotRole) { visit(*slot); });
        });
        return named_;
    }

private:
    std::unordered_map<uint32_t, Proc*> byEntry_;
    int32_t named_ = 0;

    void visit(Expr* e) {
        if (!e) return;
        if (e->kind != EXPR_IDENT) {
            visit(e->lhs);
            visit(e->rhs);
            visit(e->operand);
            return;
        }
        if (e->identClass == IDENT_CALL && e->call) {
            forEachCallOperand(*e->call, [&](Expr** o) { visit(*o); });
            return;
        }
        if (e->identClass != IDENT_CONSTANT || e->isFloatConst) return;
        auto it = byEntry_.find(static_cast<uint32_t>(e->value));
        if (it == byEntry_.end()) return;
        nameProcedureConstant(e, it->second);
        ++named_;
    }
};

// Formals named alike (a byte at offset 5 beside the dword at 4) get names of their own.
void uniqueFormalNames(Proc* p) {
    std::set<std::string> seen;
    int extra = 0;
    for (Formal& f : p->formals.items) {
        if (f.hidden) continue;
        while (!f.name[0] || seen.count(f.name)) std::snprintf(f.name, sizeof f.name, "argx%d", extra++);
        seen.insert(f.name);
    }
}

}  // namespace

int32_t nameCodeAddresses() { return CodeNames().run(); }

int32_t nameLocalVariables(Proc* proc) {
    uniqueFormalNames(proc);
    // Generated names are handed out afresh, in the order of the C text: the
    // statements are laid out as the C writer lays them out, and each local
    // is named where it is first met. The text itself is not kept.
    for (LocalIdent& l : proc->locals)
        if (std::strncmp(l.name, "loc", 3) == 0) l.name[0] = 0;
    int32_t counter = 0;
    PrintContext ctx{proc, &counter, nullptr};
    writeCode(proc, ctx);
    return counter;
}
