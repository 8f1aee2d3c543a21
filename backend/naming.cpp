#include "backend/naming.h"

#include <unordered_map>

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
            visit(e->call->object);
            for (int32_t k = 0; k < e->call->count; ++k) visit(e->call->args[k]);
            return;
        }
        if (e->identClass != IDENT_CONSTANT || e->isFloatConst) return;
        auto it = byEntry_.find(static_cast<uint32_t>(e->value));
        if (it == byEntry_.end()) return;
        nameProcedureConstant(e, it->second);
        ++named_;
    }
};

}  // namespace

int32_t nameCodeAddresses() { return CodeNames().run(); }
