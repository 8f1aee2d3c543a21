#include "dataflow/data_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dataflow/arrays.h"
#include "frontend/proc.h"
#include "image/pe_image.h"
#include "image/prototypes.h"
#include "ir/expr.h"
#include "ir/icode.h"
#include "ir/statement.h"
#include "pipeline/run_state.h"

namespace {

// Bytes a table found only by its address holds at most, when nothing the
// code uses lies above it: enough for the constant tables compilers make
// (a local array's initial values, a switch's lookup table), not a section.
constexpr uint32_t MAX_TABLE_BYTES = 4096;
// Bytes a variable walks or an index reads reach at most this far: an
// array of structures stepped through can be far longer than a plain table.
constexpr uint32_t MAX_WALKED_TABLE_BYTES = 65536;
// Pointers in data lead to more data at most this many times over.
constexpr int32_t MAX_POINTER_ROUNDS = 8;
// How far below the address a variable holds the code may read through it
// (a pointer walking a table from its second element, reading back).
constexpr int32_t MAX_READ_BELOW = 4096;

const SectionHeader* sectionOf(uint32_t address) {
    return gRun.image ? gRun.image->sectionAt(address) : nullptr;
}

uint32_t sectionEndOf(uint32_t address) {
    return static_cast<uint32_t>(std::min<int64_t>(sectionEnd(address), 0xFFFFFFFF));
}

}  // namespace

// The import slots are the system's functions, named where they are called.
bool isDataObjectAddress(uint32_t address) {
    if (!gRun.image || address <= 0x10000) return false;
    const PeImage& img = *gRun.image;
    if (img.codeSize && address >= img.codeAddress && address - img.codeAddress < img.codeSize) return false;
    if (!img.sectionAt(address)) return false;
    for (const DllRange& d : img.dllRanges)
        if (address >= d.firstSlot && address <= d.lastSlot + 4) return false;
    for (const ImportEntry& e : img.imports)
        if (address >= e.iatAddress && address < e.iatAddress + 4) return false;
    return true;
}

int64_t globalBytes(const MemAccess& m) {
    int64_t count = m.arrayLen > 0 ? int64_t{m.arrayLen} * (m.arrayColumns > 0 ? m.arrayColumns : 1) : 1;
    return count * std::max(m.size, 1);
}

namespace {


// A library parameter declared as untyped memory (void*, LPVOID, PVOID):
// an address passed there is bytes, not the text a string found at it says.
bool takesUntypedMemory(const CallSite& call, int32_t arg) {
    if (!call.callee || !(call.callee->flags & PROC_LIBRARY) || call.constantCopy) return false;
    const Prototype* proto = findLibraryPrototype(call.callee->name);
    if (!proto || arg < 0 || static_cast<size_t>(arg) >= proto->args.size()) return false;
    std::string t = proto->args[static_cast<size_t>(arg)].typeName;
    return t.find("void") != std::string::npos || t.find("VOID") != std::string::npos;
}

class DataObjects {
public:
    int32_t run() {
        forEachProc([&](Proc* p) {
            if (!hasOwnGraph(p)) return;
            for (const MemAccess& m : p->memAccesses) {
                if (!m.isGlobal || m.isMember || m.inArray || !isDataObjectAddress(m.offset)) continue;
                int64_t& bytes = objects_[m.offset];
                if (globalBytes(m) > bytes) canonical_[m.offset] = m;
                bytes = std::max(bytes, globalBytes(m));
            }
        });
        forEachProc([&](Proc* p) {
            if (hasOwnGraph(p)) readsBelow(p);
        });
        forEachProc([&](Proc* p) {
            if (!hasOwnGraph(p)) return;
            eachSlot(p, [&](Expr** slot, const Use&) {
                const Expr* e = *slot;
                if (e->kind == EXPR_IDENT && e->identClass == IDENT_CONSTANT && !e->isFloatConst &&
                    isDataObjectAddress(static_cast<uint32_t>(e->value)))
                    numbers_.insert(static_cast<uint32_t>(e->value));
            });
        });
        forEachProc([&](Proc* p) {
            if (hasOwnGraph(p)) eachSlot(p, [&](Expr** slot, const Use& use) { note(*slot, use); });
        });
        makeTables();
        // Words of the data that are addresses of data: what they point at
        // is used too (a table of pointers to globals), until no new one.
        for (int32_t round = 0; round < MAX_POINTER_ROUNDS && pointedAt(); ++round) makeTables();
        int32_t changed = 0;
        forEachProc([&](Proc* p) {
            if (!hasOwnGraph(p)) return;
            eachSlot(p, [&](Expr** slot, const Use& use) {
                if (Expr* e = rewrite(p, *slot, use)) {
                    *slot = e;
                    ++changed;
                }
            });
        });
        // Tables only the data points at are declared with the procedure
        // that comes first, so X.c has them.
        Proc* first = nullptr;
        forEachProc([&](Proc* p) {
            if (!first && hasOwnGraph(p) && (p->flags & PROC_IS_MAIN)) first = p;
        });
        forEachProc([&](Proc* p) {
            if (!first && hasOwnGraph(p)) first = p;
        });
        if (first)
            for (auto& [start, bytes] : tables_) objectIdent(first, start, true, bytes);
        return changed;
    }

private:
    // Adds the data addresses held by the words of every object and table
    // that no object or table holds yet; whether there was one.
    bool pointedAt() {
        std::vector<std::pair<uint32_t, int64_t>> spans(objects_.begin(), objects_.end());
        for (auto& [start, bytes] : tables_) spans.push_back({start, bytes});
        bool added = false;
        for (auto& [start, bytes] : spans) {
            ByteView view = gRun.image->sectionBytesAt(start);
            uint64_t end = std::min<uint64_t>(uint64_t{start} + uint64_t(bytes), uint64_t{start} + view.size);
            for (uint64_t a = (uint64_t{start} + 3) & ~uint64_t{3}; a + 4 <= end; a += 4) {
                uint32_t v = *view.u32(a - start);
                if (!isDataObjectAddress(v) || strings_.count(v)) continue;
                uint32_t s = 0;
                bool table = false;
                if (find(v, s, table) || wanted_.count(v)) continue;
                wanted_[v] = 0;
                added = true;
            }
        }
        return added;
    }

    // How a value is used where it stands: as bytes an untyped parameter
    // takes, and how many a copy call reads there.
    struct Use {
        bool untyped = false;
        int32_t length = 0;
        bool indexed = false;  // a term of a sum with a variable in it
        bool text = false;     // the source of an inline copy of a constant text
    };

    static bool isConstantIdent(const Expr* e) {
        return e && e->kind == EXPR_IDENT && (e->identClass == IDENT_CONSTANT || e->identClass == IDENT_ADDRESS);
    }

    std::map<uint32_t, int64_t> objects_;     // start: bytes, the globals the code names
    std::map<uint32_t, MemAccess> canonical_;  // start: the widest declaration of that global
    std::map<uint32_t, int32_t> wanted_;      // addresses used as values: bytes a copy reads there
    std::set<uint32_t> strings_;              // text addresses that stay literals
    std::map<uint32_t, uint32_t> tables_;     // start: bytes, made for addresses no global holds
    std::map<uint32_t, int32_t> below_;       // an address a variable holds: bytes read below it through the variable
    std::set<uint32_t> walked_;               // addresses variables hold that memory is read through
    std::set<uint32_t> indexed_;              // addresses a sum with a variable in it indexes from
    std::set<uint32_t> notText_;              // such addresses stored through, or read wider than a character
    std::set<uint32_t> numbers_;              // addresses the code computes with (a table's base in an index)

    // Reads below an address a variable is set to: v = A; ... *(v - 16):
    // the object holding A reaches down that far, so that the copy keeps
    // those bytes before it. (A loop stepping v keeps A as its first value.)
    void readsBelow(Proc* p) {
        // In record order: the address a variable was last set to; stepping
        // it (v = v + k) keeps it, any other value ends it.
        std::map<std::pair<int, int32_t>, uint32_t> holds;
        auto key = [](const Expr* v) { return std::make_pair(static_cast<int>(v->identClass), v->identIndex); };
        auto isVariable = [](const Expr* v) {
            return v && v->kind == EXPR_IDENT && (v->identClass == IDENT_REGISTER || v->identClass == IDENT_STACK);
        };
        // (stored: e is the location the statement writes.)
        auto visit = [&](auto& self, const Expr* e, bool stored) -> void {
            if (!e) return;
            if (e->kind == EXPR_DEREF) {
                // The terms of the address: a variable holding a data
                // address, an index, a constant.
                std::vector<const Expr*> terms, work{e->operand};
                while (!work.empty()) {
                    const Expr* x = work.back();
                    work.pop_back();
                    while (x && x->kind == EXPR_CAST) x = x->operand;
                    if (!x) continue;
                    if (x->kind == EXPR_BINARY && x->op == OP_PLUS) {
                        work.push_back(x->lhs);
                        work.push_back(x->rhs);
                    } else {
                        terms.push_back(x);
                    }
                }
                int32_t lowest = 0;
                for (const Expr* t : terms)
                    if (t->kind == EXPR_IDENT && t->identClass == IDENT_CONSTANT && !t->isFloatConst && t->value < 0 &&
                        t->value >= -MAX_READ_BELOW)
                        lowest = std::min(lowest, t->value);
                for (const Expr* t : terms) {
                    auto h = isVariable(t) ? holds.find(key(t)) : holds.end();
                    if (h == holds.end()) continue;
                    walked_.insert(h->second);
                    if (stored || typeSize(e->derefType) > 1) notText_.insert(h->second);
                    if (lowest < 0) {
                        int32_t& reach = below_[h->second];
                        reach = std::max(reach, -lowest);
                    }
                }
            }
            if (e->kind == EXPR_IDENT) {
                if (e->identClass == IDENT_CALL && e->call)
                    forEachCallOperand(*e->call, [&](Expr** o) { self(self, *o, false); });
                return;
            }
            self(self, e->lhs, false);
            self(self, e->rhs, false);
            self(self, e->operand, false);
        };
        for (int32_t i = 0; i < p->icodes.count; ++i) {
            Icode& r = *p->icodes.at(i);
            if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
            forEachSlot(*r.stmt, [&](Expr** slot, SlotRole role) { visit(visit, *slot, role == SlotRole::Written); });
            const Stmt* a = stmtIf(r, StmtKind::Assign);
            if (!a || !isVariable(a->target)) continue;
            const Expr* v = a->value;
            while (v && v->kind == EXPR_CAST) v = v->operand;
            uint32_t address = addressOf(v);
            bool steps = v && v->kind == EXPR_BINARY && (v->op == OP_PLUS || v->op == OP_MINUS) && isVariable(v->lhs) &&
                         key(v->lhs) == key(a->target) && v->rhs && v->rhs->kind == EXPR_IDENT &&
                         v->rhs->identClass == IDENT_CONSTANT;
            if (address && isDataObjectAddress(address)) {
                holds[key(a->target)] = address;
            } else if (auto copied = isVariable(v) ? holds.find(key(v)) : holds.end(); copied != holds.end()) {
                // A copy of a variable holding the address holds it too.
                holds[key(a->target)] = copied->second;
            } else if (!steps) {
                holds.erase(key(a->target));
            }
        }
    }

    // Where a table for address a starts: below a as far as the code reads
    // through a variable holding a, not into a global, the table below or
    // another section.
    uint32_t tableStart(uint32_t a, uint32_t lastEnd) const {
        auto b = below_.find(a);
        if (b == below_.end()) return a;
        const SectionHeader* sec = sectionOf(a);
        if (!sec || !gRun.image) return a;
        int64_t floor = int64_t{gRun.image->optionalHeader.imageBase()} + sec->virtualAddress;
        floor = std::max<int64_t>(floor, lastEnd);
        auto g = objects_.lower_bound(a);
        if (g != objects_.begin()) {
            --g;
            floor = std::max<int64_t>(floor, int64_t{g->first} + g->second);
        }
        return static_cast<uint32_t>(std::min<int64_t>(a, std::max<int64_t>(floor, int64_t{a} - b->second)));
    }

    // Every expression slot of every statement, calls' arguments with what
    // their parameters take, and into calls nested in expressions.
    template <typename Fn>
    void eachSlot(Proc* p, Fn fn) {
        for (int32_t i = 0; i < p->icodes.count; ++i) {
            Icode& r = *p->icodes.at(i);
            if (r.invalid || r.kind != HighLevel || !r.stmt) continue;
            statement(*r.stmt, fn);
        }
    }

    template <typename Fn>
    void statement(Stmt& s, Fn& fn) {
        if (s.prelude) statement(*s.prelude, fn);
        if (s.kind == StmtKind::Call) {
            if (s.call) callSite(*s.call, fn);
            return;
        }
        forEachSlot(s, [&](Expr** slot, SlotRole role) {
            // A prelude's slots came first; the call's were taken above.
            (void)role;
            walk(slot, Use{}, fn);
        });
    }

    template <typename Fn>
    void callSite(CallSite& c, Fn& fn) {
        if (c.target) walk(&c.target, Use{}, fn);
        if (c.object) walk(&c.object, Use{}, fn);
        for (Expr*& r : c.regArgs)
            if (r) walk(&r, Use{}, fn);
        int32_t length = copyLength(c);
        for (int32_t i = 0; i < c.count && c.args; ++i)
            walk(&c.args[i], Use{takesUntypedMemory(c, i), i < 2 ? length : 0, false, c.constantCopy && i == 1}, fn);
    }

    template <typename Fn>
    void walk(Expr** slot, const Use& use, Fn& fn) {
        Expr* e = *slot;
        if (!e) return;
        if (e->kind == EXPR_IDENT) {
            if (e->identClass == IDENT_CALL && e->call) callSite(*e->call, fn);
            fn(slot, use);
            return;
        }
        // Below the top the use is the value's part, not what the parameter
        // takes. The terms of a sum with a variable in it are a table's
        // base and its index.
        Use term{};
        term.indexed = e->kind == EXPR_BINARY && (e->op == OP_PLUS || e->op == OP_MINUS) && e->lhs && e->rhs &&
                       !(isConstantIdent(e->lhs) && isConstantIdent(e->rhs));
        if (e->lhs) walk(&e->lhs, term, fn);
        if (e->rhs) walk(&e->rhs, term, fn);
        if (e->operand) walk(&e->operand, Use{}, fn);
    }

    // The data address an identifier stands for, or 0.
    static uint32_t addressOf(const Expr* e) {
        if (!e || e->kind != EXPR_IDENT) return 0;
        if (e->identClass == IDENT_CONSTANT && !e->isFloatConst) return static_cast<uint32_t>(e->value);
        if (e->identClass == IDENT_ADDRESS && e->constSize != ADDRESS_WIDE_TEXT) return static_cast<uint32_t>(e->identIndex);
        return 0;
    }

    // A text address the printer writes as its literal stays one, unless an
    // untyped parameter takes it: then it is bytes (a copy's source).
    bool staysLiteral(const Expr* e, const Use& use) const {
        if (e->identClass != IDENT_ADDRESS || use.untyped) return false;
        if (use.text) return true;  // read-only text, checked where the copy was found
        // Bytes a pointer walks reading behind it, or walks though they are
        // mostly not characters, are an array that only happens to end in
        // a zero.
        uint32_t a = static_cast<uint32_t>(e->identIndex);
        if (below_.count(a)) return false;
        std::string text = readStringLiteral(a);
        if (text.empty()) return false;
        // Bytes the code reads or writes as variables are those variables
        // (an int whose bytes happen to be printable), not a text.
        if (holder(a) != objects_.end()) return false;
        // Writable bytes the code also indexes as a table are that table
        // (a short array whose value reads "j;"): a literal would be a
        // copy the program's stores through the address never reach.
        const SectionHeader* sec = sectionOf(a);
        if (numbers_.count(a) && sec && (sec->characteristics() & SCN_WRITE)) return false;
        // Nor are bytes the code stores through a pointer to, or reads a
        // word at a time (a 64-bit global whose bytes happen to end in a
        // zero): a literal is constant text.
        if (notText_.count(a)) return false;
        // Bytes indexed from their start are a table (rows of a structure's
        // bytes whose first happen to be nonzero): a literal holds only the
        // text, and the index may read around it; arithmetic on it would
        // be arithmetic on the copy's address.
        if (use.indexed) return false;
        ByteView bytes = gRun.image->sectionBytesAt(a);
        uint32_t length = 0;
        while (length < bytes.size && bytes.data[length]) ++length;
        auto inside = objects_.lower_bound(a);
        if (inside != objects_.end() && inside->first < uint64_t{a} + length) return false;
        return !walked_.count(a) || !looksBinary(a);
    }

    // Whether the bytes of a text at a are mostly not plain characters
    // (control and high bytes): a byte array read through a pointer.
    static bool looksBinary(uint32_t a) {
        ByteView bytes = gRun.image->sectionBytesAt(a);
        uint32_t plain = 0, other = 0;
        for (uint32_t i = 0; i < bytes.size && bytes.data[i]; ++i)
            (bytes.data[i] >= 0x20 && bytes.data[i] < 0x7F ? plain : other)++;
        return other >= plain;
    }

    void note(const Expr* e, const Use& use) {
        uint32_t a = addressOf(e);
        if (!a || !isDataObjectAddress(a)) return;
        if (staysLiteral(e, use)) {
            strings_.insert(a);
            return;
        }
        int32_t& length = wanted_[a];
        length = std::max(length, use.length);
        if (use.indexed) indexed_.insert(a);
    }

    // The global holding address a (the one starting there first), or end.
    std::map<uint32_t, int64_t>::const_iterator holder(uint32_t a) const {
        auto it = objects_.find(a);
        if (it != objects_.end()) return it;
        it = objects_.upper_bound(a);
        if (it == objects_.begin()) return objects_.end();
        --it;
        return int64_t{a} < int64_t{it->first} + it->second ? it : objects_.end();
    }

    // Addresses no global holds start tables of bytes, each reaching to the
    // next thing the code uses above it (a global, a text, another table)
    // or its section's end, and at least as far as a copy reads.
    void makeTables() {
        tables_.clear();
        std::set<uint32_t> fences;
        for (auto& [start, bytes] : objects_) fences.insert(start);
        fences.insert(strings_.begin(), strings_.end());
        std::set<uint32_t> tableFences(strings_.begin(), strings_.end());
        for (auto& [a, length] : wanted_)
            if (holder(a) == objects_.end()) {
                fences.insert(tableStart(a, 0));
                tableFences.insert(tableStart(a, 0));
            }
        uint32_t lastEnd = 0;
        for (auto& [a, length] : wanted_) {
            if (holder(a) != objects_.end()) continue;
            if (!tables_.empty() && a < lastEnd && sectionOf(a) == sectionOf(tables_.rbegin()->first)) {
                // Inside the table below: it grows to what this use reads.
                uint32_t start = tables_.rbegin()->first;
                uint32_t need = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + uint32_t(length), sectionEndOf(start)));
                if (need > lastEnd) tables_.rbegin()->second = need - start;
                lastEnd = std::max(lastEnd, need);
                continue;
            }
            uint32_t start = tableStart(a, lastEnd);
            uint64_t limit = std::min<uint64_t>(sectionEndOf(a), uint64_t{a} + (walked_.count(a) || indexed_.count(a) ? MAX_WALKED_TABLE_BYTES
                                                                                               : MAX_TABLE_BYTES));
            // Bytes a variable walks (a pointer stepped over an array of
            // structures, row by row) reach past the globals the code names
            // in them: an element written at a constant address is a global
            // inside the table, and the walk must find the bytes after it.
            // A text, which stays a literal, or another table ends them.
            const std::set<uint32_t>& ends = walked_.count(a) ? tableFences : fences;
            auto next = ends.upper_bound(a);
            uint64_t end = next != ends.end() ? std::min<uint64_t>(*next, limit) : limit;
            end = std::max<uint64_t>(end, std::min<uint64_t>(uint64_t{a} + uint32_t(length), sectionEndOf(a)));
            if (end <= a) end = uint64_t{a} + 1;
            tables_[start] = static_cast<uint32_t>(end - start);
            lastEnd = static_cast<uint32_t>(end);
        }
    }

    // The object (start, bytes, is a table) holding address a.
    bool find(uint32_t a, uint32_t& start, bool& table) const {
        auto g = holder(a);
        if (g != objects_.end()) {
            start = g->first;
            table = false;
            return true;
        }
        auto t = tables_.upper_bound(a);
        if (t == tables_.begin()) return false;
        --t;
        if (uint64_t{a} >= uint64_t{t->first} + t->second) return false;
        start = t->first;
        table = true;
        return true;
    }

    // The procedure's entry for the object at start.
    Expr* objectIdent(Proc* p, uint32_t start, bool table, uint32_t tableBytes) const {
        int32_t found = -1;
        for (int32_t i = 0; i < p->memAccesses.count && found < 0; ++i) {
            const MemAccess& m = p->memAccesses[i];
            if (m.offset != start || m.isMember || m.inArray || !m.isGlobal) continue;
            if (table ? m.arrayLen > 0 && m.size == 1 : globalBytes(m) == objects_.at(start)) found = i;
        }
        if (found < 0 && !table) {
            // Declared by another procedure: the same global here.
            p->memAccesses.push(canonical_.at(start));
            found = p->memAccesses.count - 1;
        }
        if (found < 0) {
            MemAccess m{};
            m.offset = start;
            m.isGlobal = 1;
            m.size = 1;
            m.type = TYPE_UCHAR;
            m.arrayLen = static_cast<int32_t>(tableBytes);
            m.isTable = 1;
            std::snprintf(m.name, sizeof m.name, "gData_0x%x", start);
            p->memAccesses.push(m);
            found = p->memAccesses.count - 1;
        }
        return identNode(IDENT_MEMORY, found);
    }

    Expr* rewrite(Proc* p, const Expr* e, const Use& use) {
        uint32_t a = addressOf(e);
        if (!a || !isDataObjectAddress(a) || staysLiteral(e, use)) return nullptr;
        uint32_t start = 0;
        bool table = false;
        if (!find(a, start, table)) return nullptr;
        Expr* object = objectIdent(p, start, table, table ? tables_.at(start) : 0);
        Expr* address = castExpr(TYPE_INT, unaryExpr(EXPR_ADDRESS_OF, object));
        if (a == start) return address;
        Expr* offset = constExpr(static_cast<int32_t>(a - start), 4);
        return binaryExpr(address, offset, OP_PLUS);
    }
};

}  // namespace

bool isWritableData(uint32_t address) {
    const SectionHeader* s = sectionOf(address);
    return s && (s->characteristics() & SCN_WRITE);
}

int32_t findDataObjects() { return DataObjects().run(); }
