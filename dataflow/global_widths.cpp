#include "dataflow/global_widths.h"

#include <algorithm>
#include <map>

#include "frontend/proc.h"
#include "ir/expr.h"
#include "ir/statement.h"
#include "pipeline/run_state.h"

namespace {

// A global is declared once, at the width of its widest access in any
// procedure (an array's element at the element's); an access keeps the
// width its instruction had. A byte stored into an int global must leave
// its other three bytes alone, and a byte read from it is that byte only.
class GlobalWidths {
public:
    int32_t run() {
        forEachProc([&](Proc* p) {
            if (!hasOwnGraph(p)) return;
            for (const MemAccess& m : p->memAccesses)
                if (m.isGlobal && !m.isMember && !m.inArray && !m.arrayLen)
                    declared_[m.offset] = std::max(declared_[m.offset], m.size);
        });
        forEachProc([&](Proc* p) {
            if (!hasOwnGraph(p)) return;
            p_ = p;
            for (int32_t i = 0; i < p->icodes.count; ++i) {
                Icode& r = *p->icodes.at(i);
                if (r.invalid || !r.stmt) continue;
                forEachSlot(*r.stmt, [&](Expr** slot, SlotRole role) {
                    if (role == SlotRole::Written) written(slot);
                    else *slot = read(*slot, nullptr);
                });
            }
        });
        return narrowed_;
    }

private:
    std::map<uint32_t, int32_t> declared_;
    Proc* p_ = nullptr;
    int32_t narrowed_ = 0;

    // The declared width of the global e names when an access of e's
    // width is narrower, else 0; real marks a float or double.
    int32_t widerThanAccess(const Expr* e, bool& real) const {
        if (!e || e->kind != EXPR_IDENT || e->identClass != IDENT_MEMORY || !e->constSize || e->identIndex < 0 ||
            e->identIndex >= p_->memAccesses.count)
            return 0;
        const MemAccess& m = p_->memAccesses[e->identIndex];
        if (!m.isGlobal || m.isMember || m.arrayLen) return 0;
        int32_t width = m.inArray ? m.size : 0;
        if (!m.inArray)
            if (auto it = declared_.find(m.offset); it != declared_.end()) width = it->second;
        real = m.type == TYPE_FLOAT || m.type == TYPE_DOUBLE;
        return width > e->constSize ? width : 0;
    }

    static int32_t accessType(int32_t size) { return size == 1 ? TYPE_UCHAR : size == 2 ? TYPE_USHORT : TYPE_INT; }

    // *(T*)&g: the access's bytes of the global, as the access's type.
    static Expr* bytesOf(const Expr* e) {
        return derefExpr(accessType(e->constSize), unaryExpr(EXPR_ADDRESS_OF, copyExpr(e)));
    }

    void written(Expr** slot) {
        bool real = false;
        if (widerThanAccess(*slot, real)) {
            *slot = bytesOf(*slot);
            ++narrowed_;
        }
    }

    // e with every narrower read of a global cut to its width: a new node
    // wherever something below it changed (nodes may be shared).
    Expr* read(Expr* e, const Expr* parent) {
        if (!e) return e;
        if (e->kind == EXPR_IDENT) {
            if (e->identClass == IDENT_CALL && e->call) {
                forEachCallOperand(*e->call, [&](Expr** o) { *o = read(*o, nullptr); });
                return e;
            }
            bool real = false;
            if (!widerThanAccess(e, real)) return e;
            // Already cut to its width (a movzx's cast) it reads the same.
            if (!real && parent && parent->kind == EXPR_CAST && !parent->castName &&
                typeSize(parent->derefType) > 0 && typeSize(parent->derefType) <= e->constSize)
                return e;
            ++narrowed_;
            return real ? bytesOf(e) : castExpr(accessType(e->constSize), copyExpr(e));
        }
        if (e->kind == EXPR_ADDRESS_OF) return e;  // &g: no read
        return withChildren(e, read(e->lhs, e), read(e->rhs, e), read(e->operand, e));
    }
};

}  // namespace

int32_t narrowGlobalAccesses() { return GlobalWidths().run(); }
