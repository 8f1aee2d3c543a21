/*
 * Loads the user's project and carries its edits into the records of a run. prepareRunProject
 * comes first: it reads the project, lays out its structures and parses its type texts, and
 * refuses the run when one of these fails. The apply functions then work through gRun.project on
 * the procedures' names, types, globals, locals and member accesses; an edit that does not fit
 * there gives a warning or is passed over, and the run goes on. They return how many changes they
 * made, 0 without a project. Types have to be applied before structure fields, which are found by
 * the type names left on parameters and locals.
 */
#include "project/project_apply.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "frontend/proc.h"
#include "image/prototypes.h"
#include "ir/expr.h"
#include "ir/statement.h"
#include "ir/value_types.h"
#include "backend/result_stamp.h"
#include "pipeline/run_state.h"
#include "pipeline/settings.h"
#include "project/user_structures.h"

namespace {

// The longest result, 0xffffffff, takes ten characters and a terminator, so the buffer holds any
// address.
std::string hexAddress(uint32_t a) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", a);
    return b;
}

// Null when the run has no project. The helpers below dereference it unchecked, so a function that
// calls them has to test it first.
const RunProject* project() { return gRun.project; }

void warn(const std::string& where, const std::string& what) {
    reportProblem("project %s: %s %s", project()->path.c_str(), where.c_str(), what.c_str());
}

// Looks a type up by the exact text the project has for it, as checkProjectTypes stored it. Null
// means the text was not stored, and callers then leave the type alone.
const UserType* userType(const std::string& text) {
    auto it = project()->types.find(text);
    return it == project()->types.end() ? nullptr : &it->second;
}

// Whether a name is spoken for by crv.h: a function it declares or a type.
bool headerName(const std::string& name) {
    return findLibraryPrototype(name) || findImportPrototype(name) || findStructureType(name) ||
           project()->typeNames.typedefOf(name) || project()->typeNames.hasStructure(name);
}

// The name itself when nothing else has it, else the first of name_2,
// name_3 ... that is free; the user is told.
std::string freeName(const std::string& name, const std::set<std::string>& taken, const std::string& where) {
    // A name is refused both for the caller's own set and for what crv.h declares. With "count"
    // and "count_2" in taken, a request for "count" gives "count_3". The caller has to erase the
    // old name of the thing being renamed beforehand and insert the result afterwards, or later
    // choices go by a stale set.
    auto isTaken = [&](const std::string& n) { return taken.count(n) || headerName(n); };
    if (!isTaken(name)) return name;
    std::string unique;
    for (int n = 2;; ++n) {
        unique = name + "_" + std::to_string(n);
        if (!isTaken(unique) || n > 999) break;
    }
    warn(where, "has the name \"" + name + "\", which " + (headerName(name) ? "crv.h declares" : "another name of the C has") +
                    "; it is called " + unique);
    return unique;
}

// A parameter's index in the project is its position in this list, not in formals.items: hidden
// formals are left out and the rest ordered by stack offset. The pointers lead into the
// procedure's own records, so writing through them changes the procedure.
std::vector<Formal*> visibleFormals(Proc* p) {
    std::vector<Formal*> list;
    for (Formal& f : p->formals.items)
        if (!f.hidden) list.push_back(&f);
    std::stable_sort(list.begin(), list.end(), [](const Formal* a, const Formal* b) { return a->stackOffset < b->stackOffset; });
    return list;
}

// The globals' names of the whole program (arrays' elements by their array).
std::set<std::string> globalNames() {
    std::set<std::string> names;
    forEachProc([&](Proc* p) {
        for (const MemAccess& m : p->memAccesses) {
            // Members are named through a variable, as in v->member, and take no name at file
            // level.
            if (m.isMember) continue;
            std::string n = m.name;
            // An element counts under its array: "table[3]" gives "table". Without a bracket, find
            // returns npos and substr keeps the whole name.
            names.insert(n.substr(0, n.find('[')));
        }
    });
    return names;
}

// A pointer return counts as a value even where the type code is still unknown.
bool returnsValue(const Proc* p) { return p->retIsPointer || (p->retType != TYPE_VOID && p->retType != TYPE_UNKNOWN); }

}  // namespace

// Parses the type texts of return values, parameters and globals into types, which userType later
// searches by the same text. It stops at the first text that fails, with problem naming the place,
// and types then holds only those parsed so far.
bool checkProjectTypes(const Project& project, const CTypeNames& names, std::map<std::string, UserType>& types,
                       std::string& problem) {
    auto check = [&](const std::string& text, const std::string& where) {
        // An empty text means the user set no type, which is no error. A text met before is not
        // parsed again, so types keeps one entry for each distinct text.
        if (text.empty() || types.count(text)) return true;
        UserType t;
        std::string why;
        if (!parseUserType(text, names, t, why)) {
            problem = where + " has the type " + why;
            return false;
        }
        types.emplace(text, t);
        return true;
    };
    for (const auto& [address, p] : project.procedures) {
        std::string where = "procedure " + hexAddress(address);
        if (!check(p.returnType, where)) return false;
        for (const auto& [index, v] : p.parameters)
            if (!check(v.type, where + ": parameter " + std::to_string(index))) return false;
    }
    for (const auto& [address, g] : project.globals)
        if (!check(g.type, "global " + hexAddress(address))) return false;
    return true;
}

// With an empty path the project is looked for beside the executable's path through
// projectPathFor, and its absence is normal: the result is Ok with loaded false. A path given by
// the caller must exist, else the run is refused. loaded turns true only after all checks have
// passed; after a refusal out may be partly filled and reason says why.
RunStatus prepareRunProject(const std::string& path, const std::string& exePath, ByteView exe, RunProject& out,
                            bool& loaded, std::string& reason) {
    loaded = false;
    out = RunProject{};
    out.path = path.empty() ? projectPathFor(exePath) : path;
    ExecutableIdentity id = identityOf(exePath, {reinterpret_cast<const char*>(exe.data), exe.size});
    std::string problem;
    switch (loadProject(out.path, id, out.edits, problem)) {
        case ProjectLoad::Missing:
            if (path.empty()) return RunStatus::Ok;
            reason = "project " + out.path + ": no such file";
            return RunStatus::ProjectRefused;
        case ProjectLoad::Refused: reason = problem; return RunStatus::ProjectRefused;
        case ProjectLoad::Loaded: break;
    }
    std::string text;
    if (readWholeFile(out.path, text)) out.fileHash = projectFileHash(text);
    // The names of crv.h have to be loaded before the next two steps, which both resolve types
    // against them.
    out.typeNames.load(dataPath("crv.h"));
    if (!layOutStructures(out.edits, out.typeNames, out.structures, problem)) {
        reason = "project " + out.path + ": " + problem;
        return RunStatus::ProjectRefused;
    }
    if (!checkProjectTypes(out.edits, out.typeNames, out.types, problem)) {
        reason = "project " + out.path + ": " + problem;
        return RunStatus::ProjectRefused;
    }
    loaded = true;
    return RunStatus::Ok;
}

// Gives the program's own procedures the user's names, one at a time against the names current at
// that moment. Swapping two names therefore does not work out exactly: if A is to be B and B is to
// be A, A comes first and becomes B_2 because B is still taken, and then B becomes A.
int32_t applyProcedureNames() {
    if (!project()) return 0;
    std::set<std::string> taken;
    forEachProc([&](Proc* p) { taken.insert(p->name); });
    int32_t changed = 0;
    forEachProc([&](Proc* p) {
        auto it = project()->edits.procedures.find(p->entry);
        if (!isOwnProc(p) || it == project()->edits.procedures.end() || it->second.name.empty()) return;
        std::string where = "procedure " + hexAddress(p->entry);
        if (p->flags & PROC_IS_MAIN) {
            // The startup code calls it by this name; crv.h maps it onto C's main.
            warn(where, "is the program's " + std::string(p->name) + ", which keeps its name");
            return;
        }
        if (it->second.name == p->name) return;
        // The old name is released first, so that another procedure may take it later in the walk.
        taken.erase(p->name);
        std::string name = freeName(it->second.name, taken, where);
        std::snprintf(p->name, sizeof p->name, "%s", name.c_str());
        taken.insert(name);
        ++changed;
    });
    return changed;
}

namespace {

const Expr* uncastExpr(const Expr* e) {
    while (e && e->kind == EXPR_CAST) e = e->operand;
    return e;
}

// Calls fn on a node before its children. An identifier ends the descent, except one that stands
// for a call, whose operands are searched as well.
template <typename Fn>
void forEachNodeIn(const Expr* e, Fn&& fn) {
    if (!e) return;
    fn(e);
    if (e->kind == EXPR_IDENT) {
        if (e->identClass == IDENT_CALL && e->call)
            forEachCallOperand(*e->call, [&](Expr** o) { forEachNodeIn(*o, fn); });
        return;
    }
    forEachNodeIn(e->lhs, fn);
    forEachNodeIn(e->rhs, fn);
    forEachNodeIn(e->operand, fn);
}

// The variables of a procedure that hold one value throughout: a formal
// the procedure never changes, a local written once. Only such a variable
// may take the type of what it is passed for.
class CallerVariables {
public:
    // Counts the writes to each variable once, up front, for oneValue to judge by. An assignment
    // counts one; an increment or decrement counts two, which alone puts a local over its limit of
    // one write. Targets that are no plain variable all fall under key 0, which callers must not
    // pass to oneValue.
    explicit CallerVariables(Proc* p) : p_(p) {
        forEachRecordStmt([&](Stmt& s) {
            forEachSlot(s, [&](Expr** slot, SlotRole role) {
                if (role == SlotRole::Written) ++writes_[key(uncastExpr(*slot))];
                forEachNodeIn(*slot, [&](const Expr* e) {
                    bool step = e->kind == EXPR_POST_INC || e->kind == EXPR_POST_DEC || e->kind == EXPR_PRE_INC ||
                                e->kind == EXPR_PRE_DEC;
                    if (step) writes_[key(uncastExpr(e->operand))] += 2;
                });
            });
        });
    }

    template <typename Fn>
    void forEachRecordStmt(Fn&& fn) {
        for (int32_t i = 0; i < p_->icodes.count; ++i) {
            Icode& r = *p_->icodes.at(i);
            if (!r.invalid && r.kind == HighLevel && r.stmt) fn(*r.stmt);
        }
    }

    // A number standing for the variable e is: formals by index + 1,
    // locals by -(index + 1); 0 for anything else.
    int32_t key(const Expr* e) const {
        // Zero stays free for "no variable": formal 0 gives 1, local 0 gives -1 and local 2 gives
        // -3. The index is checked against the count here, so that oneValue and
        // typeCallersArguments can turn a key back into an index without another check.
        if (!e || e->kind != EXPR_IDENT || e->identIndex < 0) return 0;
        if (e->identClass == IDENT_ARGUMENT && e->identIndex < p_->formals.items.count) return e->identIndex + 1;
        if ((e->identClass == IDENT_REGISTER || e->identClass == IDENT_STACK) && e->identIndex < p_->locals.count)
            return -(e->identIndex + 1);
        return 0;
    }

    // Whether the variable may take a pointer type it has not got yet.
    bool oneValue(int32_t k) const {
        auto w = writes_.find(k);
        int32_t writes = w == writes_.end() ? 0 : w->second;
        if (k > 0) {
            const Formal& f = p_->formals.items[k - 1];
            // The value passed in is already the formal's one value, so no write at all is
            // allowed. A formal that has a type name keeps it, which protects the types the user
            // gave.
            return writes == 0 && !f.hidden && !f.typeName[0] && f.size == 4 && !(p_->flags & PROC_IS_MAIN);
        }
        const LocalIdent& l = p_->locals[-k - 1];
        // A local whose address is taken could change through a pointer without being counted
        // here. Only a type that says little, unknown, constant or int, may give way to the
        // pointer.
        return writes <= 1 && !l.addressTaken && l.arrayLen == 0 && !l.isObject && !l.typeName[0] &&
               (l.type == TYPE_UNKNOWN || l.type == TYPE_CONST || l.type == TYPE_INT);
    }

private:
    Proc* p_;
    std::map<int32_t, int32_t> writes_;
};

// What a caller passes for a parameter the user typed as a pointer to a
// structure points to that structure too: a variable of the caller holding
// one value takes the type, so that its members print by name there too.
int32_t typeCallersArguments() {
    // Works on each caller in two steps: first all its calls are gathered into found, then the
    // types are written. A type is not written at once because a later call may pass the same
    // variable for a different structure. It reads the user's parameter types from the project,
    // not from the callee's records.
    int32_t typed = 0;
    forEachProc([&](Proc* p) {
        if (!hasOwnGraph(p)) return;
        CallerVariables vars(p);
        std::map<int32_t, std::string> found;  // variable key -> type; "" after a conflict
        auto site = [&](const CallSite& c) {
            const Proc* callee = c.callee;
            auto edit = callee && isOwnProc(callee) ? project()->edits.procedures.find(callee->entry)
                                                    : project()->edits.procedures.end();
            if (edit == project()->edits.procedures.end()) return;
            for (const auto& [index, v] : edit->second.parameters) {
                const UserType* t = v.type.empty() ? nullptr : userType(v.type);
                // Only pointers to structures are carried over to the caller. A call may also pass
                // fewer arguments than the project has parameters, so the index is checked against
                // the call's own count.
                if (!t || !t->pointer || t->structure.empty() || index >= c.count || !c.args) continue;
                int32_t k = vars.key(uncastExpr(c.args[index]));
                if (!k || !vars.oneValue(k)) continue;
                auto [at, fresh] = found.emplace(k, t->text);
                // A variable passed once as conn* and once as item* gets neither type. The emptied
                // text differs from every later type, so the conflict cannot be undone by another
                // call.
                if (!fresh && at->second != t->text) at->second.clear();
            }
        };
        vars.forEachRecordStmt([&](Stmt& s) {
            // Calls that are statements, along the prelude chain too, are found here, and those
            // inside expressions by the slots below. Meeting a call twice does no harm, since the
            // same type again is no conflict.
            for (Stmt* part = &s; part; part = part->prelude) {
                if (part->kind == StmtKind::Call && part->call) site(*part->call);
            }
            forEachSlot(s, [&](Expr** slot, SlotRole) {
                forEachNodeIn(*slot, [&](const Expr* e) {
                    if (e->kind == EXPR_IDENT && e->identClass == IDENT_CALL && e->call) site(*e->call);
                });
            });
        });
        for (const auto& [k, text] : found) {
            const UserType* t = text.empty() ? nullptr : userType(text);
            if (!t) continue;
            if (k > 0) {
                Formal& f = p->formals.items[k - 1];
                // A type name that does not fit is left out rather than cut short, as a cut name
                // would mean another type or none.
                if (text.size() >= sizeof f.typeName) continue;
                std::snprintf(f.typeName, sizeof f.typeName, "%s", text.c_str());
                f.type = t->code;
                f.isPointer = 1;
            } else {
                LocalIdent& l = p->locals[-k - 1];
                if (text.size() >= sizeof l.typeName) continue;
                std::snprintf(l.typeName, sizeof l.typeName, "%s", text.c_str());
                l.type = t->code;
            }
            ++typed;
        }
    });
    return typed;
}

}  // namespace

// Applies the user's types and parameter names to procedures, then types the callers' variables,
// then the globals. The analysis decides sizes: a type of another size than the value has is
// refused with a warning, so the bytes read and passed stay as they were.
int32_t applyUserTypes() {
    if (!project()) return 0;
    int32_t changed = 0;
    // A parameter may not hide a procedure or a global its procedure uses,
    // the user's names of globals included (they are given later).
    std::set<std::string> fileNames = globalNames();
    forEachProc([&](Proc* p) { fileNames.insert(p->name); });
    for (const auto& [address, g] : project()->edits.globals)
        if (!g.name.empty()) fileNames.insert(g.name);
    forEachProc([&](Proc* p) {
        auto it = project()->edits.procedures.find(p->entry);
        if (!isOwnProc(p) || it == project()->edits.procedures.end()) return;
        const ProcEdit& edit = it->second;
        std::string where = "procedure " + hexAddress(p->entry);
        bool isMain = (p->flags & PROC_IS_MAIN) != 0;
        if (const UserType* t = edit.returnType.empty() ? nullptr : userType(edit.returnType)) {
            // Whether a value comes back is the analysis's to say: callers
            // read it or not.
            int32_t size = (p->flags & PROC_RETURNS_PAIR) ? 8 : 4;
            // The branches depend on their order. A type of size 0 on a procedure that returns
            // nothing passes all of them silently, since nothing has to change. The same type on a
            // procedure returning 4 bytes ends in the size warning, as does an 8-byte type there.
            if (isMain) {
                warn(where, "is the program's main, whose return type is C's");
            } else if (!returnsValue(p) && t->size != 0) {
                warn(where, "returns nothing, not " + t->text);
            } else if (returnsValue(p) && t->size != size) {
                warn(where, "returns " + std::to_string(size) + " bytes, not a " + t->text);
            } else if (t->size != 0) {
                std::snprintf(p->retTypeName, sizeof p->retTypeName, "%s", t->text.c_str());
                p->retType = t->code;
                p->retIsPointer = t->pointer;
                ++changed;
            }
        }
        std::vector<Formal*> formals = visibleFormals(p);
        // The set starts afresh for each procedure: two procedures may both have a parameter of
        // the same name, but neither may take a name used at file level.
        std::set<std::string> taken = fileNames;
        for (const Formal* f : formals) taken.insert(f->name);
        for (const auto& [index, v] : edit.parameters) {
            std::string at = where + ": parameter " + std::to_string(index);
            if (static_cast<size_t>(index) >= formals.size()) {
                warn(at, "is not one: the procedure takes " + std::to_string(formals.size()));
                continue;
            }
            Formal& f = *formals[static_cast<size_t>(index)];
            if (!v.name.empty() && v.name != f.name) {
                taken.erase(f.name);
                std::string name = freeName(v.name, taken, at);
                std::snprintf(f.name, sizeof f.name, "%s", name.c_str());
                taken.insert(name);
                ++changed;
            }
            // The name was handled before the type, so a parameter whose type is refused below
            // still keeps its new name. Main's parameters can be renamed in this way but not
            // retyped.
            const UserType* t = v.type.empty() ? nullptr : userType(v.type);
            if (!t) continue;
            if (isMain) {
                warn(at, "is main's, whose type is C's");
            } else if (t->size != f.size) {
                warn(at, "takes " + std::to_string(f.size) + " bytes, not a " + t->text);
            } else {
                std::snprintf(f.typeName, sizeof f.typeName, "%s", t->text.c_str());
                f.type = t->code;
                f.isPointer = t->pointer;
                ++changed;
            }
        }
    });
    // After the parameters: what callers pass for them follows.
    changed += typeCallersArguments();
    // Globals: every access agrees on the type.
    for (const auto& entry : project()->edits.globals) {
        const uint32_t address = entry.first;  // named: lambdas below capture it
        const auto& g = entry.second;
        const UserType* t = g.type.empty() ? nullptr : userType(g.type);
        if (!t) continue;
        std::string where = "global " + hexAddress(address);
        // An access receives the type only as a code, not as text, so a type without a code of its
        // own has no way to reach it.
        if (!codeOfTypeText(t->text)) {
            warn(where, "has the type " + t->text + ": a global takes one of the C base types or a pointer to one");
            continue;
        }
        bool warned = false;
        forEachProc([&](Proc* p) {
            for (MemAccess& m : p->memAccesses) {
                if (m.offset != address || m.isMember || m.inArray || m.isTable) continue;
                // Each access is judged by its own size. With a 4-byte type, the 4-byte accesses
                // at the address take it, while a 1-byte access there keeps its type; the warning
                // comes once for a global, however many accesses differ.
                if (m.size != t->size) {
                    if (!warned) warn(where, "is read as " + std::to_string(m.size) + " bytes, not as a " + t->text);
                    warned = true;
                    continue;
                }
                m.type = t->code;
                ++changed;
            }
        });
    }
    return changed;
}

// Works in two passes: the first pairs each old name with its new one while the records still hold
// the old names, the second rewrites the records. Array elements carry the name of their array, so
// they are matched by name and not by address.
int32_t applyGlobalNames() {
    if (!project() || project()->edits.globals.empty()) return 0;
    // The names crv gave, by address; then every access (an array's
    // elements too, named after their array) takes the user's.
    std::map<std::string, std::string> renamed;
    std::set<std::string> taken = globalNames();
    // A parameter with the global's name would hide it inside its procedure, so the parameters of
    // all procedures count as taken too.
    forEachProc([&](Proc* p) {
        taken.insert(p->name);
        for (const Formal& f : p->formals.items) taken.insert(f.name);
    });
    for (const auto& entry : project()->edits.globals) {
        const uint32_t address = entry.first;  // named: the lambda below captures it
        const auto& g = entry.second;
        if (g.name.empty()) continue;
        std::string old;
        forEachProc([&](Proc* p) {
            for (const MemAccess& m : p->memAccesses)
                if (old.empty() && m.offset == address && !m.isMember && !m.inArray) old = m.name;
        });
        // An address no plain access refers to has no old name and is passed over without a
        // warning. A name with a bracket or parenthesis is an expression, not a name that could be
        // replaced as a whole.
        if (old.empty() || old == g.name || old.find_first_of("[(") != std::string::npos) continue;
        taken.erase(old);
        std::string name = freeName(g.name, taken, "global " + hexAddress(address));
        taken.insert(name);
        renamed.emplace(old, name);
    }
    int32_t changed = 0;
    forEachProc([&](Proc* p) {
        for (MemAccess& m : p->memAccesses) {
            if (m.isMember) continue;
            std::string n = m.name;
            // For "table[3]" the cut is 5: "table" is looked up, and if its new name is "scores"
            // the access becomes "scores[3]". Without a bracket the cut is the full length and
            // nothing is appended.
            size_t cut = std::min(n.find('['), n.size());
            auto it = renamed.find(n.substr(0, cut));
            if (it == renamed.end()) continue;
            std::string text = it->second + n.substr(cut);
            if (text.size() >= sizeof m.name) continue;
            std::snprintf(m.name, sizeof m.name, "%s", text.c_str());
            ++changed;
        }
    });
    return changed;
}

// Renames the locals of one procedure, found by the names their records have now. It has to run
// while those are still the names the project uses as keys; a key that matches no local is ignored
// without a warning.
int32_t applyLocalNames(Proc* p) {
    if (!project()) return 0;
    auto it = project()->edits.procedures.find(p->entry);
    if (it == project()->edits.procedures.end() || it->second.locals.empty()) return 0;
    // A local may not hide a global or procedure, nor share a name with a parameter or another
    // local of this procedure.
    std::set<std::string> taken = globalNames();
    forEachProc([&](Proc* q) { taken.insert(q->name); });
    for (const Formal& f : p->formals.items) taken.insert(f.name);
    for (const LocalIdent& l : p->locals) taken.insert(l.name);
    int32_t changed = 0;
    std::string where = "procedure " + hexAddress(p->entry) + ": local ";
    for (const auto& [was, v] : it->second.locals) {
        if (v.name.empty() || v.name == was) continue;
        std::string name;
        for (LocalIdent& l : p->locals) {
            if (was != l.name) continue;
            // One variable may stand in several records (a register's and its
            // frame slot's); they keep one name.
            if (name.empty()) {
                taken.erase(was);
                name = freeName(v.name, taken, where + was);
                taken.insert(name);
            }
            std::snprintf(l.name, sizeof l.name, "%s", name.c_str());
            ++changed;
        }
    }
    return changed;
}

namespace {

// Rewrites *(T*)(v + k) into v->member where v points to a structure.
class FieldRewriter {
public:
    explicit FieldRewriter(Proc* p) : p_(p) {}

    // Returns at once when no parameter or local points to a known structure, which spares the
    // walk over all statements. Otherwise it returns the number of reads and writes rewritten.
    int32_t run() {
        if (!anyStructurePointer()) return 0;
        for (int32_t i = 0; i < p_->icodes.count; ++i) {
            Icode& r = *p_->icodes.at(i);
            if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
            forEachSlot(*r.stmt, [&](Expr** slot, SlotRole role) {
                if (role != SlotRole::Address) visit(slot);
            });
        }
        return changed_;
    }

private:
    Proc* p_;
    int32_t changed_ = 0;

    // The structure a type text points to (one star), or null.
    const StructureType* pointee(const char* typeText) const {
        // Null for an empty text, one that does not parse, and a type that is no pointer to a
        // structure.
        if (!typeText || !typeText[0]) return nullptr;
        UserType t;
        std::string why;
        if (!parseUserType(typeText, project()->typeNames, t, why) || !t.pointer || t.structure.empty()) return nullptr;
        // The project's own structures are searched before the known ones, so the user's layout
        // wins where both have the name.
        auto own = project()->structures.find(t.structure);
        return own != project()->structures.end() ? &own->second : findStructureType(t.structure);
    }

    bool anyStructurePointer() const {
        for (const Formal& f : p_->formals.items)
            if (pointee(f.typeName)) return true;
        for (const LocalIdent& l : p_->locals)
            if (isTypedPointerLocal(l) && pointee(l.typeName)) return true;
        return false;
    }

    static const Expr* uncast(const Expr* e) {
        while (e && e->kind == EXPR_CAST) e = e->operand;
        return e;
    }

    // The variable an address is based on and its structure; null when none.
    const StructureType* base(const Expr* e, std::string& name) const {
        // Casts around the variable do not matter, because its declared type decides. name may be
        // set even when the result is null, so it is of use only with a structure.
        e = uncast(e);
        if (!e || e->kind != EXPR_IDENT || e->identIndex < 0) return nullptr;
        if (e->identClass == IDENT_ARGUMENT && e->identIndex < p_->formals.items.count) {
            const Formal& f = p_->formals.items[e->identIndex];
            name = f.name;
            return pointee(f.typeName);
        }
        if ((e->identClass == IDENT_REGISTER || e->identClass == IDENT_STACK) && e->identIndex < p_->locals.count) {
            const LocalIdent& l = p_->locals[e->identIndex];
            name = l.name;
            return isTypedPointerLocal(l) ? pointee(l.typeName) : nullptr;
        }
        return nullptr;
    }

    // The member an integer read of size bytes at offset is: a plain number
    // of that size, so the C around it reads it as it read the bytes.
    static const StructureMember* member(const StructureType& s, int64_t offset, int32_t size) {
        // Offset and size must both match: a 2-byte read at the start of a 4-byte member stays a
        // dereference, because naming the member would read more bytes.
        for (const StructureMember& m : s.members) {
            if (m.offset != offset || static_cast<int32_t>(m.size) != size || m.kind == MEMBER_FUNCTION_POINTER) continue;
            // A pointer or a member of a named type would change the meaning of the C around it,
            // where the value was read as a number.
            if ((m.type & TYPE_POINTER_BIT) || m.type >= TYPE_NAMED || std::strchr(m.typeName, '*')) return nullptr;
            return &m;
        }
        return nullptr;
    }

    // Builds the member access for a dereference, or returns null to leave it as it is. With v
    // pointing to a structure whose 4-byte int member count lies at offset 8, *(int*)(v + 8)
    // becomes v->count. The constant must be the right operand of the addition; an address that is
    // the variable alone means offset 0.
    Expr* field(const Expr* deref) {
        const Expr* address = uncast(deref->operand);
        int64_t offset = 0;
        const Expr* at = address;
        if (address && address->kind == EXPR_BINARY && address->op == OP_PLUS) {
            const Expr* k = uncast(address->rhs);
            at = address->lhs;
            if (!k || k->kind != EXPR_IDENT || k->identClass != IDENT_CONSTANT || !constantOf(k, offset)) return nullptr;
        }
        std::string name;
        const StructureType* s = base(at, name);
        int32_t size = typeSize(deref->derefType);
        const StructureMember* m = s && size > 0 ? member(*s, offset, size) : nullptr;
        if (!m) return nullptr;
        std::string text = name + "->" + m->name;
        if (text.size() >= sizeof(MemAccess{}.name)) return nullptr;
        // One record serves all uses of the same member through the same variable in a procedure,
        // so a repeated access does not lengthen the list.
        for (int32_t i = 0; i < p_->memAccesses.count; ++i)
            if (p_->memAccesses[i].isMember == MEMBER_FIELD && text == p_->memAccesses[i].name) return identNode(IDENT_MEMORY, i);
        MemAccess access{};
        // This is the offset inside the structure, not an address of the program. isMember tells
        // the two apart, and the passes over globals skip such records for that reason.
        access.offset = static_cast<uint32_t>(offset);
        access.size = size;
        access.type = deref->derefType;
        access.isMember = MEMBER_FIELD;
        std::snprintf(access.name, sizeof access.name, "%s", text.c_str());
        p_->memAccesses.push(access);
        return identNode(IDENT_MEMORY, p_->memAccesses.count - 1);
    }

    // Takes the slot and not the node, so that the parent's link can be replaced. The outer
    // dereference is tried first; when it does not match, its operands are visited, and an inner
    // member read in a chain of pointers is still found.
    void visit(Expr** slot) {
        Expr* e = *slot;
        if (!e) return;
        if (e->kind == EXPR_DEREF) {
            if (Expr* f = field(e)) {
                *slot = f;
                ++changed_;
                return;
            }
        }
        if (e->kind == EXPR_IDENT) {
            if (e->identClass == IDENT_CALL && e->call) forEachCallOperand(*e->call, [&](Expr** o) { visit(o); });
            return;
        }
        visit(&e->lhs);
        visit(&e->rhs);
        visit(&e->operand);
    }
};

}  // namespace

// Finds structure pointers by the type names on the procedure's parameters and locals, which
// applyUserTypes fills in from the project. Run before that, it would miss the user's types.
int32_t applyStructureFields(Proc* proc) {
    if (!project() || !hasOwnGraph(proc)) return 0;
    return FieldRewriter(proc).run();
}

// The result points into the project's own data and must not outlive it. Null means no entry for
// the address; an entry with an empty text is still returned.
const std::string* userComment(uint32_t address) {
    if (!project()) return nullptr;
    auto it = project()->edits.comments.find(address);
    return it == project()->edits.comments.end() ? nullptr : &it->second;
}

// Unlike userComment, this gives null for an empty comment as well, so callers need no second
// test.
const std::string* userProcedureComment(const Proc* proc) {
    if (!project() || !proc) return nullptr;
    auto it = project()->edits.procedures.find(proc->entry);
    return it == project()->edits.procedures.end() || it->second.comment.empty() ? nullptr : &it->second.comment;
}

std::string userStructureDefinitions() { return project() ? structureDefinitions(project()->edits) : std::string(); }
