#include "backend/naming.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "backend/call_names.h"
#include "backend/statement_emitter.h"
#include "dataflow/register_params.h"

#include "frontend/late_procs.h"
#include "frontend/parser.h"
#include "frontend/proc.h"
#include "ir/value_types.h"
#include "ir/statement.h"
#include "pipeline/run_state.h"

namespace {

class CodeNames {
public:
    CodeNames() {
        // The first procedure at an address names it, as the list orders them:
        // those found through code addresses, then those main's calls reach
        // whose address the program also takes (apply(f, x)).
        for (Proc* p = gRun.lateProcList; p; p = p->lateNext)
            if (p->entry) byEntry_.emplace(p->entry, p);
        for (Proc* p = gRun.procList; p; p = p->procNext)
            if (p->entry && isOwnProc(p)) byEntry_.emplace(p->entry, p);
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

// Whether a name is one the naming pass hands out by number ("loc12").
bool isNumberedLocal(const char* name) {
    if (std::strncmp(name, "loc", 3) != 0 || !name[3]) return false;
    for (const char* c = name + 3; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

bool isNumberedFormal(const char* name) {
    const char* digits = std::strncmp(name, "argx", 4) == 0 ? name + 4 : std::strncmp(name, "arg", 3) == 0 ? name + 3 : nullptr;
    if (!digits || !*digits) return false;
    for (const char* c = digits; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// Names a procedure's variables take from the calls they meet: a variable
// passed for a declared parameter, or assigned what a known function
// returns. Each variable counts its names; one that most of its uses agree
// on is taken, made unique within the procedure and against every name the
// C file declares at file level.
class CallNames {
public:
    explicit CallNames(Proc* p) : p_(p) {}

    int32_t run() {
        for (int32_t i = 0; i < p_->icodes.count; ++i) {
            const Icode& r = *p_->icodes.at(i);
            if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
            for (Stmt* s = r.stmt; s; s = s->prelude) statement(*s);
        }
        // What a variable is set to says more than where it goes.
        for (auto& [key, names] : results_) votes_[key] = names;
        if (votes_.empty()) return 0;
        takenNames();
        int32_t named = 0;
        // In table order, locals before formals: the same text gives the same names.
        for (auto& [key, names] : votes_) {
            std::string name = winner(names);
            // A local called like a formal holds the formal's value, as a rule
            // a register's copy of it: the formal has the name.
            if (name.empty() || !oneValue(key) || formalNames_.count(name)) continue;
            std::string unique = name;
            for (int n = 2; taken_.count(unique) || !isFreeName(unique); ++n) {
                if (n > 99) break;
                unique = name + std::to_string(n);
            }
            if (taken_.count(unique) || !isFreeName(unique)) continue;
            taken_.insert(unique);
            if (key.formal) {
                Formal& f = p_->formals.items[key.index];
                std::snprintf(f.name, sizeof f.name, "%s", unique.c_str());
            } else {
                std::snprintf(p_->locals[key.index].name, sizeof p_->locals[key.index].name, "%s", unique.c_str());
            }
            ++named;
        }
        return named;
    }

private:
    struct Key {
        bool formal;
        int32_t index;
        bool operator<(const Key& o) const { return formal != o.formal ? !formal : index < o.index; }
    };
    Proc* p_;
    std::map<Key, std::map<std::string, int>> votes_, results_;  // names from uses; from results assigned
    std::map<int32_t, int32_t> writes_, resultWrites_;  // by local: writes, and those of a named call's result
    std::set<std::string> taken_, formalNames_;

    // The variable an expression is, through casts, that the pass may name:
    // a local named by number or a formal named by number.
    bool variable(const Expr* e, Key& key) const {
        while (e && e->kind == EXPR_CAST) e = e->operand;
        if (!e || e->kind != EXPR_IDENT || e->identIndex < 0) return false;
        if (e->identClass == IDENT_REGISTER || e->identClass == IDENT_STACK || e->identClass == IDENT_REG_PAIR) {
            if (e->identIndex >= p_->locals.count || !isNumberedLocal(p_->locals[e->identIndex].name)) return false;
            key = {false, e->identIndex};
            return true;
        }
        if (e->identClass == IDENT_ARGUMENT && !(p_->flags & PROC_IS_MAIN)) {
            if (e->identIndex >= p_->formals.items.count) return false;
            const Formal& f = p_->formals.items[e->identIndex];
            if (f.hidden || !isNumberedFormal(f.name)) return false;
            key = {true, e->identIndex};
            return true;
        }
        return false;
    }

    void vote(const Key& key, const std::string& name) {
        if (!name.empty()) ++votes_[key][name];
    }

    // A register holds many values one after another (a loop counter here,
    // a call's result there): one name fits it only where it is written
    // once, or only with results of calls that name it. A frame slot or a
    // formal is one variable.
    bool oneValue(const Key& key) const {
        if (key.formal || p_->locals[key.index].kind == LOCAL_STACK) return true;
        auto w = writes_.find(key.index);
        auto r = resultWrites_.find(key.index);
        int32_t writes = w == writes_.end() ? 0 : w->second, named = r == resultWrites_.end() ? 0 : r->second;
        return writes <= 1 || writes == named;
    }

    void statement(Stmt& s) {
        Key key;
        forEachSlot(s, [&](Expr** slot, SlotRole role) {
            Key written;
            if (role == SlotRole::Written && variable(*slot, written) && !written.formal) ++writes_[written.index];
        });
        if (s.kind == StmtKind::Assign && variable(s.target, key)) {
            const Expr* v = s.value;
            while (v && v->kind == EXPR_CAST) v = v->operand;
            std::string name;
            if (v && v->kind == EXPR_IDENT && v->identClass == IDENT_CALL && v->call) name = nameFromResult(v->call->callee);
            if (!name.empty()) {
                ++results_[key][name];
                if (!key.formal) ++resultWrites_[key.index];
            }
        }
        if (s.kind == StmtKind::Push || s.kind == StmtKind::Pop) return;
        if (s.kind == StmtKind::Call && s.call) call(*s.call);
        forEachSlot(s, [&](Expr** slot, SlotRole) { visit(*slot); });
    }

    void visit(const Expr* e) {
        if (!e) return;
        if (e->kind == EXPR_IDENT) {
            if (e->identClass == IDENT_CALL && e->call) call(*e->call);
            return;
        }
        visit(e->lhs);
        visit(e->rhs);
        visit(e->operand);
    }

    void call(CallSite& site) {
        // The parameters a prototype names; an own procedure's are names of ours.
        std::vector<const Formal*> params;
        if (!isOwnProc(site.callee)) params = parametersOf(site.callee);
        for (Expr* r : site.regArgs) visit(r);
        for (int32_t i = 0; i < site.count && site.args; ++i) {
            visit(site.args[i]);
            if (static_cast<size_t>(i) >= params.size() || isNumberedFormal(params[static_cast<size_t>(i)]->name)) continue;
            const Expr* a = site.args[i];
            while (a && a->kind == EXPR_CAST) a = a->operand;
            Key key;
            if (variable(a, key)) {
                vote(key, nameFromParameter(params[static_cast<size_t>(i)]->name, false));
            } else if (a && a->kind == EXPR_ADDRESS_OF && variable(a->operand, key) && !key.formal) {
                vote(key, nameFromParameter(params[static_cast<size_t>(i)]->name, true));
            }
        }
    }

    // The name most uses agree on: more than half of them.
    static std::string winner(const std::map<std::string, int>& names) {
        int total = 0, best = 0;
        std::string name;
        for (const auto& [n, count] : names) {
            total += count;
            if (count > best) best = count, name = n;
        }
        return best * 2 > total ? name : std::string();
    }

    // What the procedure's names may not be: its other variables, the
    // procedures, the functions it calls and the globals it uses.
    void takenNames() {
        for (const LocalIdent& l : p_->locals)
            if (l.name[0]) taken_.insert(l.name);
        for (const Formal& f : p_->formals.items) {
            taken_.insert(f.name);
            formalNames_.insert(f.name);
        }
        for (const StackLocal& s : p_->frameLocals)
            if (s.name[0]) taken_.insert(s.name);
        for (const MemAccess& m : p_->memAccesses) {
            std::string n = m.name;
            taken_.insert(n.substr(0, n.find('[')));
        }
        forEachProc([&](Proc* q) { taken_.insert(q->name); });
        for (int32_t i = 0; i < p_->icodes.count; ++i)
            if (const Proc* callee = p_->icodes.at(i)->callee) taken_.insert(callee->name);
    }
};

}  // namespace

int32_t nameCodeAddresses() { return CodeNames().run(); }

int32_t nameGlobalTables() {
    // An array's name is decided by its declaration (the access that has
    // its length); every access in every procedure, its elements' included,
    // then follows under the same address.
    std::map<uint32_t, std::string> names;
    forEachProc([&](Proc* p) {
        if (!isOwnProc(p)) return;
        for (const MemAccess& m : p->memAccesses) {
            if (!m.isGlobal || m.isMember || m.inArray || m.arrayLen <= 0 || names.count(m.offset)) continue;
            // Four characters of text or more that end inside the array (its
            // quotes and escapes make the literal no shorter than the text).
            std::string literal = m.arrayColumns != 0 ? std::string()
                                  : typeSize(m.type) == 1 ? readStringLiteral(m.offset)
                                  : typeSize(m.type) == 2 ? readWideStringLiteral(m.offset)
                                                          : std::string();
            if (!literal.empty() && literal[0] == 'L') literal.erase(0, 1);
            bool text = literal.size() >= 6 && static_cast<int32_t>(literal.size()) - 2 < m.arrayLen;
            char name[32];
            std::snprintf(name, sizeof name, "%s_%x", text ? "str" : "tbl", m.offset);
            names.emplace(m.offset, name);
        }
    });
    if (names.empty()) return 0;
    int32_t renamed = 0;
    forEachProc([&](Proc* p) {
        for (MemAccess& m : p->memAccesses) {
            // The array's name stands first (an element: "gVal_0x...[k]"),
            // or inside the cast that reads a scalar at its address.
            const char* at = m.isMember ? nullptr : std::strstr(m.name, "gVal_0x");
            if (!at || (at != m.name && !m.inArray)) continue;
            char* end = nullptr;
            unsigned long address = std::strtoul(at + 7, &end, 16);
            if (end == at + 7 || (*end && *end != '[' && *end != ')')) continue;
            auto it = names.find(static_cast<uint32_t>(address));
            if (it == names.end()) continue;
            std::string renamedText = std::string(m.name, static_cast<size_t>(at - m.name)) + it->second + end;
            std::snprintf(m.name, sizeof m.name, "%s", renamedText.c_str());
            ++renamed;
        }
    });
    return renamed;
}

int32_t nameCallbacks() {
    int32_t named = 0;
    for (const PendingCall& pc : gRun.parser.pendingCalls) {
        const char* role = pc.reason == LATE_CALLBACK ? callbackRole(pc.name) : nullptr;
        Proc* p = role ? findProcByEntry(pc.address) : nullptr;
        if (!p || !isOwnProc(p) || (p->flags & PROC_IS_MAIN) || std::strncmp(p->name, "proc_", 5) != 0) continue;
        std::snprintf(p->name, sizeof p->name, "%s_%ld", role, static_cast<long>(p->procNumber));
        ++named;
    }
    return named;
}

int32_t nameLocalVariables(Proc* proc) {
    uniqueFormalNames(proc);
    // Generated names are handed out afresh, in the order of the C text: the
    // statements are laid out as the C writer lays them out, and each local
    // is named where it is first met. The text itself is not kept. A first
    // round finds the locals the text uses; those the calls name keep
    // those names, and a second round numbers the rest.
    for (LocalIdent& l : proc->locals)
        if (isNumberedLocal(l.name)) l.name[0] = 0;
    // A register the procedure takes is named for it, as a parameter.
    for (int32_t k = 0; k < REGISTER_PARAM_COUNT; ++k)
        if (int32_t local = registerParamLocal(proc, k); local >= 0 && !proc->locals[local].name[0])
            std::snprintf(proc->locals[local].name, sizeof proc->locals[local].name, "arg_%s", regNames[kParamRegisters[k]]);
    int32_t counter = 0;
    writeCode(proc, PrintContext{proc, &counter, nullptr});
    int32_t fromCalls = CallNames(proc).run();
    if (fromCalls == 0) return counter;
    for (LocalIdent& l : proc->locals)
        if (isNumberedLocal(l.name)) l.name[0] = 0;
    counter = 0;
    writeCode(proc, PrintContext{proc, &counter, nullptr});
    return counter + fromCalls;
}
