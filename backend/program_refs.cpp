/*
 * Builds a cross-reference of the program: for procedures and imports the places that use them,
 * and likewise for the strings and globals found in the data sections. One Collector does the
 * work. It registers sections, imports and procedures first, then scans the instructions and sorts
 * each address it meets into one of those groups. Data strings without a reference and the
 * analysis' names for globals are added after the scan, because both steps depend on what it
 * found. Globals and strings are kept in maps ordered by address, so they come out in ascending
 * order.
 */
#include "backend/program_refs.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "controlflow/cfg.h"
#include "frontend/opcodes.h"
#include "frontend/proc.h"
#include "image/pe_image.h"
#include "pipeline/run_state.h"

namespace {

// Limits the text that is kept, not the length that is reported: a string of 250 characters is
// stored as its first 200 plus "...", with length 250.
constexpr size_t MAX_STRING_CHARS = 200;
// A run of printable characters in a data section is listed as a string
// when it is at least this long; one the code points at, from two.
constexpr size_t MIN_UNREFERENCED_CHARS = 5;
constexpr size_t MIN_REFERENCED_CHARS = 2;

// Either flag is enough. Addresses in such a section are not taken for globals or strings, and the
// string sweep passes over it.
bool isCodeSection(const SectionHeader& s) { return s.characteristics() & (SCN_CODE | SCN_EXECUTE); }

bool printable(uint32_t c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; }

// Tabs and line ends become visible escapes, so a string's text stays on one line. The cast to
// char loses nothing as long as the caller has checked the character with printable().
void appendChar(std::string& text, uint32_t c) {
    switch (c) {
        case '\t': text += "\\t"; return;
        case '\n': text += "\\n"; return;
        case '\r': text += "\\r"; return;
        default: text += static_cast<char>(c);
    }
}

// What a record is in the listing: the instruction as decoded, or null for
// a made-up one the listing leaves out.
const Icode* decodedForm(const Icode& r) {
    // A record that stands in for a decoded instruction yields that instruction, so the address
    // and opcode reported are those of the listing. If the target is itself synthetic, the record
    // falls through to its own flag.
    if (r.listAlias && r.listAliasTarget && !(r.listAliasTarget->flags & Synthetic)) return r.listAliasTarget;
    return (r.flags & Synthetic) ? nullptr : &r;
}

bool isCall(int32_t op) { return op == OP_CALL || op == OP_CALLF; }

// Whether an instruction with a memory destination writes it.
bool writesDestination(int32_t op) {
    // An instruction that both reads and writes its destination, such as ADD, counts as a write
    // alone. An opcode absent from this list makes its destination a read.
    switch (op) {
        case OP_MOV: case OP_POP: case OP_ADD: case OP_ADC: case OP_SUB: case OP_SBB: case OP_AND: case OP_OR:
        case OP_XOR: case OP_INC: case OP_DEC: case OP_NEG: case OP_NOT: case OP_SHL: case OP_SHR: case OP_SAR:
        case OP_ROL: case OP_ROR: case OP_RCL: case OP_RCR: case OP_XCHG: case OP_FST: case OP_FSTP:
        case OP_FIST: case OP_FISTP: case OP_FISTTP: case OP_FBSTP: case OP_FNSTSW: case OP_FSTSW:
        case OP_SETB: case OP_SETBE: case OP_SETE: case OP_SETL: case OP_SETLE: case OP_SETNB: case OP_SETNBE:
        case OP_SETNE: case OP_SETNL: case OP_SETNLE: case OP_SETNO: case OP_SETNP: case OP_SETNS: case OP_SETO:
        case OP_SETP: case OP_SETS:
            return true;
        default:
            return false;
    }
}

// An absolute address in a memory operand ([405000h], [405000h + eax*4]).
bool absoluteAddress(const Operand& op, uint32_t* address) {
    // The output is set only when the result is true. A register in either of these two fields
    // means the final address is not known from the instruction.
    if (!op.isMemory || op.regi || op.base) return false;
    *address = static_cast<uint32_t>(op.off);
    return true;
}

// nameGlobals compares against this exact form to tell whether a global still lacks a better name,
// so both uses must go through this function.
std::string globalName(uint32_t address) {
    char name[24];
    std::snprintf(name, sizeof name, "gVal_0x%x", address);
    return name;
}

class Collector {
public:
    explicit Collector(const PeImage& image) : image_(image) {}

    // Good for one call per object, since the results are moved out at the end.
    ProgramRefs run() {
        sections();
        imports();
        // All procedures are registered before any is scanned, so a call to one later in the list
        // still finds its record. It also means the vector no longer grows during the scan, which
        // keeps the references into it valid.
        forEachProc([&](Proc* p) {
            if (p->icodes.count > 0 && !(p->flags & PROC_POINTER_TARGET)) {
                // When two procedures share an entry, the first one receives the callers; the
                // second still gets a record of its own.
                procAt_.emplace(p->entry, refs_.procs.size());
                refs_.procs.push_back({p->name, p->entry, {}, {}});
            }
        });
        size_t k = 0;
        forEachProc([&](Proc* p) {
            // The condition must stay identical to the one in the registering loop: k advances
            // once per accepted procedure, and a difference would credit callees to the wrong
            // record.
            if (p->icodes.count > 0 && !(p->flags & PROC_POINTER_TARGET)) scanProc(*p, refs_.procs[k++]);
        });
        dataStrings();
        nameGlobals();
        for (auto& [address, g] : globals_) refs_.globals.push_back(std::move(g));
        for (auto& [address, s] : strings_) refs_.strings.push_back(std::move(s));
        return std::move(refs_);
    }

private:
    const PeImage& image_;
    ProgramRefs refs_;
    std::unordered_map<uint32_t, size_t> procAt_;    // entry -> index in refs_.procs
    std::unordered_map<uint32_t, size_t> importAt_;  // slot -> index in refs_.imports
    std::map<uint32_t, GlobalRefs> globals_;
    std::map<uint32_t, StringRefs> strings_;

    void sections() {
        const uint32_t base = image_.optionalHeader.imageBase();
        for (const SectionHeader& s : image_.sections) {
            const uint32_t c = s.characteristics();
            std::string access = std::string(c & SCN_READ ? "r" : "-") + (c & SCN_WRITE ? "w" : "-") +
                                 (c & (SCN_EXECUTE | SCN_CODE) ? "x" : "-");
            refs_.sections.push_back({s.name, base + s.virtualAddress, s.virtualSize, s.sizeOfRawData, access});
        }
    }

    void imports() {
        for (const ImportEntry& e : image_.imports) {
            // The index is taken before the push, so it is that of the record about to be added. A
            // slot listed twice keeps its first import.
            if (!importAt_.emplace(e.iatAddress, refs_.imports.size()).second) continue;
            refs_.imports.push_back({e.name, e.iatAddress, {}});
        }
    }

    static void addSite(std::vector<RefSite>& sites, const RefSite& site) {
        // One entry per instruction and kind: an operand named twice is one use.
        for (auto it = sites.rbegin(); it != sites.rend() && it->address == site.address; ++it)
            if (it->kind == site.kind && it->proc == site.proc) return;
        sites.push_back(site);
    }

    // Works on the listed form of each record: the call target first, then the immediate, then
    // both operands. Callees are kept once per name, in the order first met.
    void scanProc(const Proc& p, ProcRefs& self) {
        std::unordered_set<std::string> callees;
        const CIcodeRec& rec = p.icodes;
        for (int32_t i = 0; i < rec.count; ++i) {
            const Icode& raw = *rec.at(i);
            const Icode* r = decodedForm(raw);
            if (!r) continue;
            const uint32_t at = r->address;
            const int32_t op = r->opcode;
            // The record's own callee has priority over that of the decoded instruction it stands
            // for.
            const Proc* callee = raw.callee ? raw.callee : r->callee;
            if (isCall(op) && callee && !(callee->flags & PROC_POINTER_TARGET)) {
                // Here the callee's entry is compared with import slots. A library procedure
                // without instructions is credited to the import; others are looked up among the
                // registered procedures.
                if (auto imp = importAt_.find(callee->entry);
                    imp != importAt_.end() && (callee->flags & PROC_LIBRARY) && callee->icodes.count == 0) {
                    addSite(refs_.imports[imp->second].callers, {p.name, at, RefKind::Call});
                } else if (auto proc = procAt_.find(callee->entry); proc != procAt_.end()) {
                    addSite(refs_.procs[proc->second].callers, {p.name, at, RefKind::Call});
                }
                if (callees.insert(callee->name).second) self.callees.push_back(callee->name);
            }
            const bool jump = isJump(op) || isCall(op);
            // The immediate of a jump or call is its target, not a value the code handles, so it
            // is left out here.
            if ((r->flags & HasImmediate) && !jump) value(p, *r, static_cast<uint32_t>(r->immediate));
            for (int k = 0; k < 2; ++k) {
                const Operand& o = k == 0 ? r->dst : r->src;
                uint32_t address = 0;
                if (!absoluteAddress(o, &address)) continue;
                if (auto imp = importAt_.find(address); imp != importAt_.end()) {
                    // A call or jump through the slot counts as a call of the import, while
                    // loading the slot into a register is a read. If the callee above already
                    // recorded this call, addSite and the name set drop the repeat.
                    RefKind kind = jump ? RefKind::Call : RefKind::Read;
                    addSite(refs_.imports[imp->second].callers, {p.name, at, kind});
                    if (jump && callees.insert(refs_.imports[imp->second].name).second)
                        self.callees.push_back(refs_.imports[imp->second].name);
                    continue;
                }
                // LEA computes the address without touching memory, so it is treated like a
                // constant and may turn out to be a string or a procedure.
                if (op == OP_LEA) {
                    value(p, *r, address);
                    continue;
                }
                const SectionHeader* s = image_.sectionAt(address);
                if (!s || isCodeSection(*s)) continue;
                // Operand 0 is the destination; the source is recorded as a read whatever the
                // opcode.
                RefKind kind = k == 0 && writesDestination(op) ? RefKind::Write : RefKind::Read;
                addSite(global(address).uses, {p.name, at, kind});
            }
        }
    }

    // A constant the code uses as a value: a string's address, a global's
    // or a procedure's.
    void value(const Proc& p, const Icode& r, uint32_t v) {
        // The order decides the group: an exact procedure entry first, then a string, and a global
        // for what remains. A number outside the sections, such as a small count, is dropped
        // below.
        if (auto proc = procAt_.find(v); proc != procAt_.end()) {
            addSite(refs_.procs[proc->second].callers, {p.name, r.address, RefKind::Address});
            return;
        }
        const SectionHeader* s = image_.sectionAt(v);
        if (!s || isCodeSection(*s)) return;
        auto known = strings_.find(v);
        if (known == strings_.end()) {
            StringRefs str;
            // A failed attempt stores nothing, so the address goes on to be listed as a global.
            if (stringAt(image_, v, MIN_REFERENCED_CHARS, &str)) known = strings_.emplace(v, std::move(str)).first;
        }
        if (known != strings_.end()) {
            addSite(known->second.users, {p.name, r.address, RefKind::Address});
            return;
        }
        addSite(global(v).uses, {p.name, r.address, RefKind::Address});
    }

    GlobalRefs& global(uint32_t address) {
        auto [at, fresh] = globals_.try_emplace(address);
        if (fresh) {
            at->second.address = address;
            at->second.name = globalName(address);
        }
        // Map entries do not move when others are inserted, so the reference stays valid.
        return at->second;
    }

    // The names the analysis gave the globals, as the C prints them; those
    // it has none for keep the plain form.
    void nameGlobals() {
        forEachProc([&](Proc* p) {
            for (int32_t i = 0; i < p->memAccesses.count; ++i) {
                const MemAccess& m = p->memAccesses[i];
                if (!m.isGlobal || m.isMember || m.inArray || !m.name[0]) continue;
                auto at = globals_.find(m.offset);
                // Only the plain form is replaced, so the first procedure with a different name
                // for the address decides it.
                if (at != globals_.end() && at->second.name == globalName(m.offset)) at->second.name = m.name;
            }
        });
    }

    // The strings of the data sections nothing in the code points at.
    void dataStrings() {
        const uint32_t base = image_.optionalHeader.imageBase();
        for (const SectionHeader& s : image_.sections) {
            if (isCodeSection(s)) continue;
            const uint32_t start = base + s.virtualAddress;
            // Bounded by both sizes, so neither file padding nor memory without file content is
            // searched: raw 200h with virtual 150h gives 150h bytes. A virtual size of zero falls
            // back to the raw size.
            const uint32_t size = std::min(s.sizeOfRawData, s.virtualSize ? s.virtualSize : s.sizeOfRawData);
            for (uint32_t off = 0; off < size;) {
                StringRefs str;
                if (!strings_.count(start + off) && stringAt(image_, start + off, MIN_UNREFERENCED_CHARS, &str)) {
                    // Includes the terminator: five wide characters take 2 * (5 + 1) = 12 bytes.
                    // The length is the uncut one, so the sweep passes the whole of a long string.
                    const uint32_t bytes = static_cast<uint32_t>(str.wide ? 2 : 1) * (str.length + 1);
                    strings_.emplace(start + off, std::move(str));
                    off += bytes;
                } else {
                    ++off;
                }
            }
        }
    }
};

}  // namespace

// Fails on a character that is not printable, on a section that ends before the terminator and on
// a string that is too short; the output is then left untouched.
bool stringAt(const PeImage& image, uint32_t address, size_t minChars, StringRefs* out) {
    const ByteView bytes = image.sectionBytesAt(address);
    // Two bytes are needed to tell the encodings apart. A lone "A" followed by zeros therefore
    // reads as wide with length 1, which is below both minimums used here.
    if (!bytes.has(0, 2)) return false;
    // UTF-16 when the second byte is a NUL after a printable one.
    const bool wide = bytes.data[1] == 0 && printable(bytes.data[0]);
    const uint32_t step = wide ? 2 : 1;
    std::string text;
    size_t chars = 0;
    for (uint64_t off = 0;; off += step) {
        if (!bytes.has(off, step)) return false;
        const uint32_t c = wide ? bytes.data[off] | static_cast<uint32_t>(bytes.data[off + 1]) << 8 : bytes.data[off];
        if (c == 0) break;
        if (!printable(c)) return false;
        // Counting goes on after the text is full, so the length and the terminator are still
        // found.
        if (chars < MAX_STRING_CHARS) appendChar(text, c);
        ++chars;
    }
    if (chars < minChars) return false;
    if (chars > MAX_STRING_CHARS) text += "...";
    out->address = address;
    out->text = std::move(text);
    out->wide = wide;
    out->length = chars;
    return true;
}

ProgramRefs programRefs(const PeImage& image) { return Collector(image).run(); }
