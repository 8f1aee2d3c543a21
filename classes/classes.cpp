#include "classes/classes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "controlflow/cfg.h"
#include "dataflow/liveness.h"
#include "dataflow/register_params.h"
#include "dataflow/statement_sets.h"
#include "frontend/late_procs.h"
#include "frontend/proc.h"
#include "frontend/registers.h"
#include "ir/expr.h"
#include "ir/icode.h"
#include "pipeline/run_state.h"

namespace {

// Rounds of attaching objects: a procedure that only hands its own ecx on
// becomes ecx-live once its calls read ecx.
constexpr int MAX_OBJECT_ROUNDS = 8;



template <typename F>
void forEachOwn(F fn) {
    forEachProc([&](Proc* p) {
        if (hasOwnGraph(p)) fn(p);
    });
}

bool isMethodCall(const Icode& s) {
    return !s.invalid && stmtIf(s, StmtKind::Call) && s.callee && hasOwnGraph(s.callee) &&
           s.callee->ecxLiveAtEntry && !(s.callee->flags & PROC_IS_MAIN);
}

CallSite* argsOf(const Icode& s) { return s.stmt ? s.stmt->call : nullptr; }

bool isIdentOf(const Expr* e, IdentClass identClass) { return e && e->kind == EXPR_IDENT && e->identClass == identClass; }

const Expr* stripCasts(const Expr* e) {
    while (e && e->kind == EXPR_CAST) e = e->operand;
    return e;
}

// Which values of a method are its object pointer: ecx as it came in (read
// in the entry block before anything writes ecx), and locals that only
// ever receive such values. A register the calls clobber holds it only in
// a procedure without calls.
class ThisValues {
public:
    explicit ThisValues(Proc* p) : p_(p) {
        if (!p->ecxLiveAtEntry || !p->dfsList) return;
        const BB* entry = p->dfsList[0];
        RegSet ecx = regMask(R_ECX);
        for (int32_t i = entry->start; i <= entry->end(); ++i) {
            const Icode& s = *p->icodes.at(i);
            if (!isLiveRecord(s)) continue;
            if (statementReads(s, p) & ecx) entryReads_.insert(i);
            if (statementWrites(s, p) & ecx) break;
        }
        bool calls = false;
        std::map<int32_t, std::vector<std::pair<int32_t, const Expr*>>> assigned;  // local -> (record, value)
        std::set<int32_t> excluded;
        for (int32_t i = 0; i < p->icodes.count; ++i) {
            const Icode& s = *p->icodes.at(i);
            if (!isLiveRecord(s) || s.kind != HighLevel || !s.stmt) continue;
            const Stmt& st = *s.stmt;
            calls = calls || st.kind == StmtKind::Call || statementHasCall(s);
            const Expr* op = st.target;
            if (st.kind == StmtKind::Assign && op && op->kind == EXPR_IDENT &&
                (op->identClass == IDENT_REGISTER || op->identClass == IDENT_STACK))
                assigned[op->identIndex].push_back({i, st.value});
            else if ((st.kind == StmtKind::Step || st.kind == StmtKind::Pop) && op && op->kind == EXPR_IDENT)
                excluded.insert(op->identIndex);
        }
        std::set<int32_t> candidates;
        for (auto& [local, defs] : assigned) {
            if (local < 0 || local >= p->locals.count || excluded.count(local)) continue;
            const LocalIdent& l = p->locals[local];
            if (l.addressTaken || l.reg == R_ECX) continue;
            if (l.kind == LOCAL_REGISTER && calls && l.reg != R_EBX && l.reg != R_ESI && l.reg != R_EDI) continue;
            candidates.insert(local);
        }
        // The largest set closed under "every value assigned is this".
        for (bool changed = true; changed;) {
            changed = false;
            for (auto it = candidates.begin(); it != candidates.end();) {
                bool all = true;
                for (auto& [record, value] : assigned[*it]) all = all && isThis(value, record, candidates);
                if (all) {
                    ++it;
                    continue;
                }
                it = candidates.erase(it);
                changed = true;
            }
        }
        locals_ = candidates;
    }

    // Whether e, read by record i, is the object pointer.
    bool isThis(const Expr* e, int32_t record) const { return isThis(e, record, locals_); }

    bool any() const { return !entryReads_.empty(); }

private:
    Proc* p_;
    std::set<int32_t> entryReads_;  // records that read ecx as it came in
    std::set<int32_t> locals_;

    bool isThis(const Expr* e, int32_t record, const std::set<int32_t>& locals) const {
        e = stripCasts(e);
        if (!e || e->kind != EXPR_IDENT) return false;
        if (e->identClass != IDENT_REGISTER && e->identClass != IDENT_STACK) return false;
        if (e->identIndex < 0 || e->identIndex >= p_->locals.count) return false;
        if (e->identClass == IDENT_REGISTER && p_->locals[e->identIndex].reg == R_ECX) return entryReads_.count(record) > 0;
        return locals.count(e->identIndex) > 0;
    }
};

// Union-find over procedures and objects.
class Groups {
public:
    int node(const std::string& key) {
        auto [it, fresh] = ids_.emplace(key, static_cast<int>(parent_.size()));
        if (fresh) parent_.push_back(it->second);
        return it->second;
    }
    int find(int x) {
        while (parent_[static_cast<size_t>(x)] != x) x = parent_[static_cast<size_t>(x)] = parent_[static_cast<size_t>(parent_[static_cast<size_t>(x)])];
        return x;
    }
    void join(int a, int b) { parent_[static_cast<size_t>(find(a))] = find(b); }

private:
    std::map<std::string, int> ids_;
    std::vector<int> parent_;
};

std::string procKey(const Proc* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "P%p", static_cast<const void*>(p));
    return buf;
}

std::string objectKey(const Proc* p, char kind, int32_t n) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%p:%d", kind, static_cast<const void*>(p), n);
    return buf;
}

// An entry of the procedure's identifier table that prints as text of its own.
Expr* memberIdent(Proc* p, uint8_t kind, int32_t offset, int32_t size, int32_t type) {
    for (int32_t i = 0; i < p->memAccesses.count; ++i) {
        MemAccess& m = p->memAccesses[i];
        if (m.isMember != kind || static_cast<int32_t>(m.offset) != offset || (kind == MEMBER_FIELD && m.size != size)) continue;
        Expr* e = newExpr();
        e->kind = EXPR_IDENT;
        e->identClass = IDENT_MEMORY;
        e->identIndex = i;
        return e;
    }
    MemAccess m{};
    m.offset = static_cast<uint32_t>(offset);
    m.size = size;
    m.type = type;
    m.isMember = kind;
    if (kind == MEMBER_THIS) std::snprintf(m.name, sizeof m.name, "((int)this)");
    else std::snprintf(m.name, sizeof m.name, "this->m_var%d", offset);
    p->memAccesses.push(m);
    Expr* e = newExpr();
    e->kind = EXPR_IDENT;
    e->identClass = IDENT_MEMORY;
    e->identIndex = p->memAccesses.count - 1;
    return e;
}

// Every call of the procedure with its arguments: call statements and
// calls inside expressions (a result assigned or used).
template <typename F>
void forEachCall(Proc* p, F fn) {
    auto inExpr = [&](auto& self, Expr* e, int32_t record) -> void {
        if (!e) return;
        if (e->kind == EXPR_IDENT) {
            if (e->identClass == IDENT_CALL && e->call && e->call->callee) fn(e->call->callee, e->call, record);
            return;
        }
        self(self, e->lhs, record);
        self(self, e->rhs, record);
        self(self, e->operand, record);
    };
    for (int32_t i = 0; i < p->icodes.count; ++i) {
        Icode& s = *p->icodes.at(i);
        if (!isLiveRecord(s) || s.kind != HighLevel) continue;
        if (stmtIf(s, StmtKind::Call) && s.callee && s.stmt->call) fn(s.callee, s.stmt->call, i);
        std::vector<Expr**> slots;
        readSlots(s, slots);
        for (Expr** slot : slots) inExpr(inExpr, *slot, i);
    }
}

// Whether the stack local is used other than by its address.
bool readByValue(Proc* p, int32_t local) {
    bool found = false;
    auto visit = [&](auto& self, const Expr* e, bool addressed) -> void {
        if (!e || found) return;
        if (e->kind == EXPR_IDENT) {
            if (e->identClass == IDENT_STACK && e->identIndex == local && !addressed) found = true;
            if (e->identClass == IDENT_CALL && e->call)
                forEachCallOperand(*e->call, [&](Expr** o) { self(self, *o, false); });
            return;
        }
        bool a = e->kind == EXPR_ADDRESS_OF;
        self(self, e->lhs, false);
        self(self, e->rhs, false);
        self(self, e->operand, a);
    };
    for (int32_t i = 0; i < p->icodes.count && !found; ++i) {
        Icode& s = *p->icodes.at(i);
        if (!isLiveRecord(s) || s.kind != HighLevel) continue;
        std::vector<Expr**> slots;
        everySlot(s, slots);
        for (Expr** slot : slots) visit(visit, *slot, false);
    }
    return found;
}

// A register that only ever holds one stack local's address stands for it.
const Expr* addressHeld(Proc* p, const Expr* o, int32_t at) {
    if (!isIdentOf(o, IDENT_REGISTER)) return o;
    // The write that reaches the call on its one path back (the register
    // reused for another value later does not matter).
    const BB* b = at >= 0 && at < p->icodes.count ? p->icodes.at(at)->inBB : nullptr;
    for (int32_t q = at - 1, hops = 0; b && hops < 8; ++hops) {
        for (; q >= b->start; --q) {
            const Icode& s = *p->icodes.at(q);
            if (!isLiveRecord(s) || s.kind != HighLevel || !(statementWrites(s, p) & registersRead(o, p))) continue;
            const Stmt* a = stmtIf(s, StmtKind::Assign);
            const Expr* rhs = a && !a->prelude && isIdentOf(a->target, IDENT_REGISTER) && a->target->identIndex == o->identIndex
                                  ? stripCasts(a->value)
                                  : nullptr;
            if (rhs && rhs->kind == EXPR_ADDRESS_OF && isIdentOf(rhs->operand, IDENT_STACK)) return rhs;
            b = nullptr;  // written some other way: the whole procedure decides
            break;
        }
        if (!b || b->numInEdges != 1 || !b->inEdges || !b->inEdges[0] || (p->numBBs > 0 && b == p->dfsList[0])) break;
        b = b->inEdges[0];
        q = b->end();
    }
    const Expr* held = nullptr;
    for (int32_t i = 0; i < p->icodes.count; ++i) {
        const Icode& s = *p->icodes.at(i);
        if (!isLiveRecord(s) || s.kind != HighLevel) continue;
        if (!(statementWrites(s, p) & registersRead(o, p))) continue;
        const Stmt* a = stmtIf(s, StmtKind::Assign);
        if (!a) return o;
        const Expr* lhs = a->target;
        const Expr* rhs = a->value;
        if (!isIdentOf(lhs, IDENT_REGISTER) || lhs->identIndex != o->identIndex) return o;
        rhs = stripCasts(rhs);
        if (!rhs || rhs->kind != EXPR_ADDRESS_OF || !isIdentOf(rhs->operand, IDENT_STACK)) return o;
        if (held && held->operand->identIndex != rhs->operand->identIndex) return o;
        held = rhs;
    }
    return held ? held : o;
}

// Accesses through the object pointer become members of the class; other
// reads of the pointer read this.
void rewriteMembers(Proc* p, const ThisValues& self, ClassInfo& c) {
    auto rewrite = [&](auto& self_, Expr** slot, int32_t record) -> void {
        Expr* e = *slot;
        if (!e) return;
        if (e->kind == EXPR_DEREF) {
            const Expr* a = stripCasts(e->operand);
            int32_t offset = -1;
            if (self.isThis(a, record)) offset = 0;
            else if (a && a->kind == EXPR_BINARY && a->op == OP_PLUS && self.isThis(a->lhs, record) && a->rhs &&
                     isIdentOf(a->rhs, IDENT_CONSTANT) && !a->rhs->isFloatConst && a->rhs->value >= 0 &&
                     a->rhs->value < 0x100000)
                offset = a->rhs->value;
            int32_t size = typeSize(e->derefType);
            if (offset >= 0 && size > 0) {
                ClassMember& m = c.members[offset];
                if (size > m.size) m = {size, e->derefType};
                *slot = memberIdent(p, MEMBER_FIELD, offset, size, e->derefType);
                return;
            }
        }
        if (e->kind == EXPR_IDENT) {
            if (self.isThis(e, record)) *slot = memberIdent(p, MEMBER_THIS, 0, 4, TYPE_INT);
            return;
        }
        self_(self_, &e->lhs, record);
        self_(self_, &e->rhs, record);
        self_(self_, &e->operand, record);
    };
    // The copies of the pointer into its variables say nothing once every
    // read of those variables reads this.
    for (int32_t i = 0; i < p->icodes.count; ++i) {
        Icode& s = *p->icodes.at(i);
        const Stmt* a = stmtIf(s, StmtKind::Assign);
        if (!isLiveRecord(s) || !a || a->prelude) continue;
        const Expr* lhs = a->target;
        if (lhs && lhs->kind == EXPR_IDENT && self.isThis(lhs, i) && self.isThis(a->value, i) &&
            !(lhs->identClass == IDENT_REGISTER && p->locals[lhs->identIndex].reg == R_ECX))
            dropRecord(s, DROP_DEAD);
    }
    // What is read, and the members stored to; an assigned variable stays itself.
    for (int32_t i = 0; i < p->icodes.count; ++i) {
        Icode& s = *p->icodes.at(i);
        if (!isLiveRecord(s) || s.kind != HighLevel) continue;
        std::vector<Expr**> slots;
        readSlots(s, slots);
        Expr** target = nullptr;
        if (stmtIf(s, StmtKind::Assign) || stmtIf(s, StmtKind::Step)) target = &s.stmt->target;
        // The stored-to member first: its address is also among the reads.
        if (target && *target && (*target)->kind == EXPR_DEREF) rewrite(rewrite, target, i);
        std::sort(slots.begin(), slots.end());
        slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
        for (Expr** slot : slots) rewrite(rewrite, slot, i);
    }
}

// The members declared: in offset order, each that does not overlap the
// one before.
std::map<int32_t, ClassMember> declaredLayout(const ClassInfo& c) {
    std::map<int32_t, ClassMember> out;
    int64_t at = 0;
    for (auto& [offset, m] : c.members) {
        if (offset < at) continue;
        out[offset] = m;
        at = int64_t{offset} + m.size;
    }
    return out;
}

// An access the declaration has no member of its own for (one inside
// another, or narrower) reads the object's bytes where it did.
void nameUndeclaredMembers(Proc* p, const ClassInfo& c, const std::map<int32_t, ClassMember>& layout) {
    for (MemAccess& m : p->memAccesses) {
        if (m.isMember != MEMBER_FIELD) continue;
        auto it = layout.find(static_cast<int32_t>(m.offset));
        if (it != layout.end() && it->second.size == m.size) continue;
        std::snprintf(m.name, sizeof m.name, "(*(%s*)((char*)this + %u))", typeName(m.type ? m.type : TYPE_INT), m.offset);
    }
    (void)c;
}

}  // namespace

const std::vector<ClassInfo>& runClasses() { return gRun.classes; }

const ClassInfo* classOf(const Proc* method) {
    if (!method || method->classIndex < 0 || method->classIndex >= static_cast<int32_t>(gRun.classes.size())) return nullptr;
    return &gRun.classes[static_cast<size_t>(method->classIndex)];
}

// Whether ecx as it comes in is an address: the procedure reads or writes
// memory through it or through a copy of it (in a register or a stack
// slot, as unoptimised code keeps it). Followed in record order, a copy
// lost when its variable is written with something else: enough to tell an
// object pointer from a number passed in ecx. The procedures it hands
// the value on to in ecx are added to handedTo.
bool ecxIsAddressOnEntry(Proc* p, std::set<const Proc*>& handedTo) {
    std::set<std::pair<int, int32_t>> holders;  // (identifier class, index)
    int32_t ecxLocal = -1;
    for (int32_t i = 0; i < p->locals.count; ++i)
        if (p->locals[i].kind == LOCAL_REGISTER && p->locals[i].reg == R_ECX) ecxLocal = i;
    if (ecxLocal < 0) return false;
    holders.insert({IDENT_REGISTER, ecxLocal});
    auto holds = [&](const Expr* e) {
        e = stripCasts(e);
        return e && e->kind == EXPR_IDENT && (e->identClass == IDENT_REGISTER || e->identClass == IDENT_STACK) &&
               holders.count({e->identClass, e->identIndex}) > 0;
    };
    // An address of the form h or h + constant, h holding the pointer.
    auto based = [&](const Expr* a) {
        a = stripCasts(a);
        if (holds(a)) return true;
        return a && a->kind == EXPR_BINARY && (a->op == OP_PLUS || a->op == OP_MINUS) && holds(a->lhs) &&
               isIdentOf(a->rhs, IDENT_CONSTANT);
    };
    bool through = false;
    auto visit = [&](auto& self, const Expr* e) -> void {
        if (!e || through) return;
        if (e->kind == EXPR_DEREF && based(e->operand)) through = true;
        if (e->kind == EXPR_IDENT) return;
        self(self, e->lhs);
        self(self, e->rhs);
        self(self, e->operand);
    };
    for (int32_t i = 0; i < p->icodes.count && !through; ++i) {
        Icode& s = *p->icodes.at(i);
        if (!isLiveRecord(s) || s.kind != HighLevel || !s.stmt) continue;
        std::vector<Expr**> slots;
        everySlot(s, slots);
        for (Expr** slot : slots) visit(visit, *slot);
        if (isMethodCall(s) && holders.count({IDENT_REGISTER, ecxLocal})) handedTo.insert(s.callee);
        const Stmt* a = stmtIf(s, StmtKind::Assign);
        const Expr* lhs = a ? a->target : nullptr;
        if (lhs && lhs->kind == EXPR_IDENT && (lhs->identClass == IDENT_REGISTER || lhs->identClass == IDENT_STACK)) {
            std::pair<int, int32_t> key{lhs->identClass, lhs->identIndex};
            if (based(a->value)) holders.insert(key);
            else holders.erase(key);
        } else if (!a && (statementWrites(s, p) & regMask(R_ECX))) {
            holders.erase({IDENT_REGISTER, ecxLocal});
        }
    }
    return through;
}


int32_t attachObjects() {
    int32_t attachedCount = 0;
    gRun.classes.clear();
    forEachOwn([](Proc* p) { p->classIndex = -1; });
    // A procedure takes an object only with evidence: a caller that sets
    // ecx for it, or a place in a table of methods. Reading ecx at entry
    // alone (a register the caller happened to leave there) is none.
    // A method handing its own object on passes the evidence along.
    std::set<const Proc*> evidence;
    // A number passed in ecx is no object, nor is ecx where edx brings a
    // value too: a method never takes one there, code passing values in
    // registers (fastcall) does.
    // An address is read through, or handed on to a procedure that does.
    std::set<const Proc*> noObject, addressUsers;
    std::map<const Proc*, std::set<const Proc*>> handsOn;
    forEachOwn([&](Proc* p) {
        if (p->lateReason == LATE_VTABLE) evidence.insert(p);
        if (p->ecxLiveAtEntry && ecxIsAddressOnEntry(p, handsOn[p])) addressUsers.insert(p);
    });
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& [p, callees] : handsOn)
            for (const Proc* q : callees)
                if (addressUsers.count(q) && addressUsers.insert(p).second) grew = true;
    }
    forEachOwn([&](Proc* p) {
        if (p->lateReason != LATE_VTABLE && p->ecxLiveAtEntry && (usesEntryValue(p, R_EDX) || !addressUsers.count(p)))
            noObject.insert(p);
    });
    for (bool grew = true; grew;) {
        grew = false;
        forEachOwn([&](Proc* p) {
            for (int32_t i = 0; i < p->icodes.count; ++i) {
                const Icode& s = *p->icodes.at(i);
                if (!isMethodCall(s) || evidence.count(s.callee) || noObject.count(s.callee)) continue;
                RegisterSource from = registerAtCall(p, i, R_ECX);
                if (from == RegisterSource::Set || (from == RegisterSource::Entry && evidence.count(p)))
                    grew = evidence.insert(s.callee).second || grew;
            }
        });
    }
    for (int round = 0; round < MAX_OBJECT_ROUNDS; ++round) {
        bool attached = false;
        forEachOwn([&](Proc* p) {
            for (int32_t i = 0; i < p->icodes.count; ++i) {
                Icode& s = *p->icodes.at(i);
                if (!isMethodCall(s) || !evidence.count(s.callee)) continue;
                CallSite* args = argsOf(s);
                if (!args || args->object) continue;
                args->object = regIdentExpr(R_ECX, p);
                attached = true;
                ++attachedCount;
            }
        });
        if (!attached) break;
        // The calls now read ecx: the definitions before them are live.
        forEachOwn([](Proc* p) { computeLiveness(p); });
    }
    return attachedCount;
}

int32_t formClasses() {
    Groups groups;
    std::map<const Proc*, ThisValues> selves;
    forEachOwn([&](Proc* p) { selves.emplace(p, ThisValues(p)); });
    std::vector<Proc*> calledOn;  // callees with an object, in the order met
    std::vector<std::pair<Proc*, int32_t>> stackObjects;  // (caller, local) the objects on the stack
    // Only a procedure some call hands an object has one of its own.
    std::set<const Proc*> receivers;
    forEachOwn([&](Proc* p) {
        forEachCall(p, [&](Proc* callee, CallSite* args, int32_t) {
            if (args->object) receivers.insert(callee);
        });
    });
    forEachOwn([&](Proc* p) {
        const ThisValues& self = selves.at(p);
        bool hasThis = receivers.count(p) > 0;
        forEachCall(p, [&](Proc* callee, CallSite* args, int32_t i) {
            if (!args->object) return;
            const Expr* o = addressHeld(p, stripCasts(args->object), i);
            int target = groups.node(procKey(callee));
            if (std::find(calledOn.begin(), calledOn.end(), callee) == calledOn.end()) calledOn.push_back(callee);
            if (o && o->kind == EXPR_ADDRESS_OF && isIdentOf(o->operand, IDENT_STACK)) {
                // lea ecx, [local]: an object on the stack.
                int32_t local = o->operand->identIndex;
                if (local < 0 || local >= p->locals.count) return;
                groups.join(groups.node(objectKey(p, 'S', p->locals[local].stackOffset)), target);
                stackObjects.push_back({p, local});
                args->object = copyExpr(o);
            } else if (hasThis && self.isThis(o, i)) {
                // A method calling another on its own object.
                groups.join(groups.node(procKey(p)), target);
                args->object = memberIdent(p, MEMBER_THIS, 0, 4, TYPE_INT);
            } else if (o && o->kind == EXPR_IDENT && (o->identClass == IDENT_REGISTER || o->identClass == IDENT_STACK ||
                                                     o->identClass == IDENT_ARGUMENT)) {
                // A pointer held in a variable: an object elsewhere (new, as a rule).
                groups.join(groups.node(objectKey(p, 'L', o->identClass * 100000 + o->identIndex)), target);
            }
        });
    });
    // One class per group of procedures called on objects.
    std::map<int, int32_t> classOfGroup;
    for (Proc* m : calledOn) {
        int g = groups.find(groups.node(procKey(m)));
        auto [it, fresh] = classOfGroup.emplace(g, static_cast<int32_t>(gRun.classes.size()));
        if (fresh) {
            ClassInfo c;
            c.id = it->second;
            c.name = "class_" + std::to_string(c.id);
            gRun.classes.push_back(c);
        }
        ClassInfo& c = gRun.classes[static_cast<size_t>(it->second)];
        if (std::find(c.methods.begin(), c.methods.end(), m) == c.methods.end()) c.methods.push_back(m);
        m->classIndex = c.id;
    }
    for (auto& [p, local] : stackObjects) {
        LocalIdent& l = p->locals[local];
        if (readByValue(p, local)) continue;  // also a number: stays one, its address cast where it is an object
        int g = groups.find(groups.node(objectKey(p, 'S', l.stackOffset)));
        auto it = classOfGroup.find(g);
        if (it == classOfGroup.end()) continue;
        l.isObject = 1;
        l.classId = it->second;
        l.type = TYPE_CLASS_BASE + it->second;
        std::snprintf(l.typeName, sizeof l.typeName, "struct class_%d", it->second);
    }
    for (ClassInfo& c : gRun.classes)
        for (Proc* m : c.methods) {
            auto it = selves.find(m);
            if (it != selves.end() && it->second.any()) rewriteMembers(m, it->second, c);
        }
    for (const ClassInfo& c : gRun.classes) {
        std::map<int32_t, ClassMember> layout = declaredLayout(c);
        for (Proc* m : c.methods) nameUndeclaredMembers(m, c, layout);
    }
    return static_cast<int32_t>(gRun.classes.size());
}

std::string classDeclarations() {
    std::string t;
    for (const ClassInfo& c : gRun.classes) {
        t += "/* " + c.name + ": methods";
        for (const Proc* m : c.methods) t += std::string(" ") + m->name;
        t += " */\nstruct " + c.name + "\n{\n";
        // Members at their offsets; what lies between them is padding.
        int64_t at = 0;
        for (auto& [offset, m] : declaredLayout(c)) {
            if (offset > at) t += "    char pad_" + std::to_string(at) + "[" + std::to_string(offset - at) + "];\n";
            t += std::string("    ") + typeName(m.type ? m.type : TYPE_INT) + " m_var" + std::to_string(offset) + ";\n";
            at = offset + m.size;
        }
        if (c.members.empty()) t += "    char m_unknown; /* no member seen */\n";
        t += "};\n\n";
    }
    return t;
}
