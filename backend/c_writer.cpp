#include "backend/c_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend/statement_emitter.h"
#include "backend/text_bundle.h"
#include "ir/value_types.h"
#include "classes/classes.h"
#include "frontend/call_graph.h"
#include "frontend/proc.h"
#include "image/pe_image.h"
#include "image/prototypes.h"
#include "ir/statement_text.h"
#include "ir/expr.h"
#include "dataflow/data_objects.h"
#include "dataflow/register_params.h"
#include "pipeline/diagnostics.h"
#include "pipeline/run_state.h"
#include "project/project_apply.h"

namespace {

// Filled by writeCFile; read by the shell once the run is over.


// The procedures of X.c: callbacks first, then the call graph callees first.
void postOrder(CallGraphNode* node, std::set<const Proc*>& seen, std::vector<Proc*>& out, int depth) {
    if (!node || !node->proc || seen.count(node->proc)) return;
    seen.insert(node->proc);
    if (depth < 10000)
        for (CallGraphNode* child : node->children) postOrder(child, seen, out, depth + 1);
    if (isOwnProc(node->proc)) out.push_back(node->proc);
}

std::vector<Proc*> writtenProcs(CallGraphNode* root) {
    std::vector<Proc*> out;
    std::set<const Proc*> seen;
    for (Proc* p = gRun.lateProcList; p; p = p->lateNext)
        if (isOwnProc(p) && !seen.count(p)) {
            seen.insert(p);
            out.push_back(p);
        }
    postOrder(root, seen, out, 0);
    // Procedures the walk did not reach (a call graph cut short) are written too.
    for (Proc* p = gRun.procList; p; p = p->procNext)
        if (isOwnProc(p) && !seen.count(p)) {
            seen.insert(p);
            out.push_back(p);
        }
    return out;
}

// The runtime's routines that build or take apart their callers' frames
// have no C of their own: what they do is the callers' frames. The note
// written in place of the procedure, or null.
const char* leftOut(const Proc* p) {
    if (p->flags & PROC_STACK_PROBE)
        return "// (The runtime's stack probe: it moves esp down by eax, touching each page on the way;\n"
               "// the frames it makes are its callers' locals. No C form.)\n\n";
    if (p->flags & PROC_FRAME_HELPER)
        return "// (The runtime's helper that builds its caller's frame and exception-handler frame;\n"
               "// the frame is the caller's. No C form.)\n\n";
    if (p->flags & PROC_EPILOG_HELPER)
        return "// (The runtime's helper that takes its caller's frame apart; the frame is the\n"
               "// caller's. No C form.)\n\n";
    return nullptr;
}

std::string returnTypeText(const Proc* p) {
    if (p->retType == TYPE_VOID || p->retType == TYPE_UNKNOWN) return "void";
    if (p->retTypeName[0] && !(p->flags & PROC_IS_MAIN)) return p->retTypeName;
    return typeName(p->retType);
}

// Formals by offset: every 4-byte slot up to the last one, named argN
// where the procedure gave no name.
std::vector<const Formal*> orderedFormals(const Proc* p) {
    std::vector<const Formal*> list;
    for (const Formal& f : p->formals.items)
        if (!f.hidden) list.push_back(&f);
    std::sort(list.begin(), list.end(), [](const Formal* a, const Formal* b) { return a->stackOffset < b->stackOffset; });
    return list;
}

std::string formalType(const Formal& f) {
    if (f.block) return blockTypeName(f.size);
    if (f.typeName[0]) return f.typeName;
    if (f.size == 8 && f.type == TYPE_UNKNOWN) return "__int64";
    return typeName(f.type);
}

std::string localType(const LocalIdent& l) {
    if (l.isObject && l.typeName[0]) return l.typeName;
    if (isClassType(l.type) && l.typeName[0]) return l.typeName;
    if (isTypedPointerLocal(l)) return l.typeName;
    if (l.kind == LOCAL_REGISTER) return (l.reg >= R_ST0 && l.reg <= R_ST7) ? "double" : "int";
    if (l.type == TYPE_UNKNOWN || l.type == TYPE_CONST) return "int";
    return typeName(l.type);
}

std::string signature(const Proc* p) {
    // A procedure that removes its own arguments (RET n) is stdcall: so it
    // stays when called through a pointer or by the system (a thread's or
    // a window's procedure).
    bool removesArguments = p->calleePops > 0 && !(p->flags & (PROC_IS_MAIN | PROC_LIBRARY));
    std::string s = returnTypeText(p) + (removesArguments ? " __stdcall " : " ") + p->name + "(";
    std::vector<const Formal*> list = orderedFormals(p);
    // A method takes its object pointer as this; then come the registers
    // it takes (each the register's own variable), then the stack.
    std::vector<std::string> leading;
    if (const ClassInfo* c = classOf(p)) leading.push_back("struct " + c->name + "* this");
    for (int32_t k = 0; k < REGISTER_PARAM_COUNT; ++k)
        if (int32_t local = registerParamLocal(p, k); local >= 0)
            leading.push_back(localType(p->locals[local]) + " " + p->locals[local].name);
    if (leading.empty() && list.empty()) return s + "void)";
    for (size_t k = 0; k < leading.size(); ++k) {
        s += leading[k];
        if (k + 1 < leading.size() || !list.empty()) s += ", ";
    }
    bool isMain = (p->flags & PROC_IS_MAIN) && std::strcmp(p->name, "_tmain") == 0;
    for (size_t k = 0; k < list.size(); ++k) {
        if (k) s += ", ";
        // main takes argc, argv and envp: nothing else, and envp's type is fixed.
        if (isMain && k == 2) {
            s += std::string("char** ") + list[k]->name;
            break;
        }
        s += formalType(*list[k]) + " " + list[k]->name;
    }
    // Reads further arguments as a list after its own (printf's kind).
    if ((p->flags & PROC_VARARGS) && !(p->flags & PROC_LIBRARY) && !list.empty()) s += ", ...";
    return s + ")";
}

// Callees that crv.h does not declare get a declaration of their own.
bool declaredByHeader(const Proc* p) {
    if (p->flags & PROC_POINTER_TARGET) return true;  // a variable, declared with the locals
    // A decorated C++ name has a prototype but no C declaration under the
    // identifier it prints as.
    if (cIdentifier(p->name) != p->name) return false;
    return findLibraryPrototype(p->name) || findImportPrototype(p->name);
}

std::string globalType(const MemAccess& m) {
    switch (m.type) {
        case TYPE_FLOAT: return "float";
        case TYPE_DOUBLE: return "double";
        default: return typeName(m.type);
    }
}


// Globals of a data section further apart than this are kept apart; nearer
// ones, with the bytes between them, form one block.
constexpr int64_t MAX_BLOCK_GAP = 1024;

std::string dimensions(const MemAccess& m) {
    std::string dims;
    if (m.arrayLen > 0) dims = "[" + std::to_string(m.arrayLen) + "]";
    if (m.arrayLen > 0 && m.arrayColumns > 0) dims += "[" + std::to_string(m.arrayColumns) + "]";
    return dims;
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// The globals of X.c with what the image holds for them. Globals of the
// image's data sections are laid out as the image has them: the globals
// near each other are members of one packed structure, at their offsets,
// with the bytes between them, so that code reaching from one into the
// next (a copy of several, a table indexed past its last element seen)
// reads and writes what it did. A #define gives each member its global's
// name; a global that starts inside another is the bytes there, read
// through a pointer of its type; a lone global is declared as it is. A
// word of the data that holds the address of data the file declares is
// initialised with that address, as the recompiled program has it.
class GlobalsWriter {
public:
    // entries: the procedures X.c defines, by their addresses (a word of
    // the data holding one is that procedure's address).
    GlobalsWriter(const std::map<uint32_t, const MemAccess*>& globals, const std::map<uint32_t, const Proc*>& entries)
        : entries_(entries) {
        const SectionHeader* blockSection = nullptr;
        int64_t blockEnd = 0;
        for (auto& [address, m] : globals) {
            const SectionHeader* section = isDataObjectAddress(address) ? gRun.image->sectionAt(address) : nullptr;
            if (!section) {
                order_.push_back({m, -1});
                continue;
            }
            if (blocks_.empty() || section != blockSection || int64_t{address} > blockEnd + MAX_BLOCK_GAP) {
                // The section's first block starts with the section when its
                // first global lies near that start: code may read below
                // the global (the first row of a table addressed from a
                // member inside it).
                uint32_t sectionStart = gRun.image->optionalHeader.imageBase() + section->virtualAddress;
                bool first = section != blockSection;
                blocks_.emplace_back();
                starts_.push_back(first && address >= sectionStart && address - sectionStart <= MAX_BLOCK_GAP ? sectionStart
                                                                                                            : address);
                blockSection = section;
                blockEnd = address;
            }
            blocks_.back().push_back(m);
            blockEnd = std::max(blockEnd, int64_t{address} + globalBytes(*m));
            if (blocks_.back().size() == 1) order_.push_back({nullptr, static_cast<int32_t>(blocks_.size() - 1)});
        }
        // A block of one global is that global, declared as it is; a table
        // of bytes stays a block, so that its words that hold addresses of
        // what X.c declares are those addresses in the recompiled program.
        for (auto& entry : order_)
            if (entry.block >= 0 && blocks_[entry.block].size() == 1 && !blocks_[entry.block].front()->isTable &&
                starts_[entry.block] == blocks_[entry.block].front()->offset) {
                entry.global = blocks_[entry.block].front();
                entry.block = -1;
            }
        for (const auto& entry : order_) {
            if (entry.block >= 0) {
                const auto& block = blocks_[entry.block];
                int64_t end = 0;
                for (const MemAccess* m : block) end = std::max(end, int64_t{m->offset} + globalBytes(*m));
                spans_[starts_[entry.block]] = {end, tagOf(entry.block), nullptr};
            } else {
                spans_[entry.global->offset] = {int64_t{entry.global->offset} + globalBytes(*entry.global), entry.global->name,
                                                entry.global};
            }
        }
    }

    void write(FILE* file) {
        std::string definitions, defines, types;
        for (const auto& entry : order_) {
            if (entry.block < 0) {
                const MemAccess& m = *entry.global;
                definitions += globalType(m) + " " + m.name + dimensions(m) + initialValue(m) + "; // " + hex(m.offset) + "\n";
                written_.insert(m.name);
                continue;
            }
            writeBlock(blocks_[entry.block], starts_[entry.block], tagOf(entry.block), types, definitions, defines);
        }
        std::fputs(types.c_str(), file);
        // What an initialiser names before its own definition is declared first.
        for (const std::string& d : forward_) std::fputs(d.c_str(), file);
        std::fputs(definitions.c_str(), file);
        std::fputs(defines.c_str(), file);
    }

private:
    struct Entry {
        const MemAccess* global;
        int32_t block;  // -1: a global declared alone
    };
    struct Span {
        int64_t end;
        std::string name;
        const MemAccess* global;  // a global declared alone; null for a block
    };
    std::vector<std::vector<const MemAccess*>> blocks_;
    std::vector<uint32_t> starts_;  // per block: its first byte (its first global, or the section's start)
    std::vector<Entry> order_;
    std::map<uint32_t, Span> spans_;  // start: what X.c declares there
    std::set<std::string> written_, forward_;
    std::map<uint32_t, const Proc*> entries_;

    std::string tagOf(int32_t block) const { return "data_" + hex(starts_[static_cast<size_t>(block)]); }

    // The C text of a word's value when it is the address of something X.c
    // declares ((int)&name + k); empty otherwise.
    std::string addressText(uint32_t v) {
        // A procedure's address (a table of handlers): its name, declared
        // before the data.
        if (auto p = entries_.find(v); p != entries_.end() && v) {
            forward_.insert(signature(p->second) + ";\n");
            return "(int)&" + std::string(p->second->name);
        }
        if (!isDataObjectAddress(v)) return {};
        auto it = spans_.upper_bound(v);
        if (it == spans_.begin()) return {};
        --it;
        if (int64_t{v} >= it->second.end) return {};
        const Span& s = it->second;
        if (!written_.count(s.name)) {
            if (s.global)
                forward_.insert("extern " + globalType(*s.global) + " " + s.name + dimensions(*s.global) + ";\n");
            else
                forward_.insert(std::string("extern ") + (isWritableData(it->first) ? "" : "const ") + "struct " + s.name + " " +
                                s.name + ";\n");
        }
        uint32_t k = v - it->first;
        std::string base = "(unsigned char*)&" + s.name;
        return k ? "(int)(" + base + " + " + std::to_string(k) + ")" : "(int)(" + base + ")";
    }

    // What the image holds at a global's address, as a C initialiser: " = v"
    // for a scalar, " = {v, ...}" for an array. Empty where the bytes lie
    // beyond the section's file data (zero at load, as C's default) or are
    // all zero. Memory the program reads before writing is then what it was.
    std::string initialValue(const MemAccess& m) {
        if (!gRun.image) return {};
        if (m.size == 1 && m.arrayLen > 0 && m.arrayColumns <= 0) {
            std::string list = byteList(m.offset, globalBytes(m));
            return list.empty() ? list : " = " + list;
        }
        int32_t size = m.size;
        if (size != 1 && size != 2 && size != 4 && size != 8) return {};
        int64_t count = m.arrayLen > 0 ? int64_t{m.arrayLen} * (m.arrayColumns > 0 ? m.arrayColumns : 1) : 1;
        ByteView bytes = gRun.image->sectionBytesAt(m.offset);
        // An array reaching past the section's file data holds what the file
        // has and zeros after it, as the loader leaves them: the elements the
        // file holds are its initialiser, C zeroes the rest.
        count = std::min<int64_t>(count, bytes.size / static_cast<uint32_t>(size));
        if (count <= 0) return {};
        bool real = m.type == TYPE_FLOAT || m.type == TYPE_DOUBLE;
        std::string values;
        bool nonZero = false;
        for (int64_t k = 0; k < count; ++k) {
            uint64_t v = 0;
            for (int32_t b = size - 1; b >= 0; --b) v = (v << 8) | bytes.data[k * size + b];
            nonZero = nonZero || v != 0;
            char buf[48];
            std::string address = size == 4 && !real && (m.offset + k * size) % 4 == 0 ? addressText(static_cast<uint32_t>(v)) : "";
            if (!address.empty()) {
                if (k) values += ", ";
                values += address;
                continue;
            }
            if (real && size == 8) {
                double d;
                std::memcpy(&d, &v, 8);
                std::snprintf(buf, sizeof buf, "%.17g", d);
            } else if (real && size == 4) {
                uint32_t w = static_cast<uint32_t>(v);
                float f;
                std::memcpy(&f, &w, 4);
                std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
            } else if (size == 8) {
                std::snprintf(buf, sizeof buf, "0x%llXLL", static_cast<unsigned long long>(v));
            } else {
                // The declared type is signed or unsigned as typeName says; a
                // hexadecimal constant converts to it modulo 2^n either way.
                std::snprintf(buf, sizeof buf, v < 1000 ? "%llu" : "0x%llX", static_cast<unsigned long long>(v));
            }
            if (k) values += ", ";
            values += buf;
        }
        if (!nonZero || (real && values.find_first_of("ni") != std::string::npos)) return {};  // zero, or inf/nan
        return m.arrayLen > 0 ? " = {" + values + "}" : " = " + values;
    }

    // The image's bytes from address on as a brace list, its zero tail left
    // to C's default; empty when all are zero or lie past the file's data.
    static std::string byteList(uint32_t address, int64_t count) {
        if (!gRun.image || count <= 0) return {};
        ByteView bytes = gRun.image->sectionBytesAt(address);
        int64_t n = std::min<int64_t>(count, bytes.size);
        while (n > 0 && bytes.data[n - 1] == 0) --n;
        if (n <= 0) return {};
        std::string t = "{";
        for (int64_t i = 0; i < n; ++i) {
            char buf[8];
            std::snprintf(buf, sizeof buf, i ? ", %u" : "%u", bytes.data[i]);
            t += buf;
        }
        return t + "}";
    }

    // Bytes of the block no global types (the space between globals, a
    // table found by its address): runs of bytes, and a word of its own
    // where the bytes hold an address X.c declares. The first part keeps
    // the given name.
    void rawMembers(const std::string& firstName, uint32_t from, uint32_t to, std::string& members, std::string& values) {
        ByteView bytes = gRun.image ? gRun.image->sectionBytesAt(from) : ByteView{};
        uint32_t runStart = from;
        std::string name = firstName;
        auto flush = [&](uint32_t end) {
            if (end <= runStart) return;
            if (name.empty()) name = "gap_" + hex(runStart);
            members += "    unsigned char " + name + "[" + std::to_string(end - runStart) + "];\n";
            std::string list = byteList(runStart, end - runStart);
            if (!list.empty()) values += "    ." + name + " = " + list + ",\n";
            name.clear();
        };
        for (uint32_t a = (from + 3) & ~3u; a >= from && uint64_t{a} + 4 <= to; a += 4) {
            auto word = bytes.u32(a - from);
            if (!word) break;
            std::string address = addressText(*word);
            if (address.empty()) continue;
            flush(a);
            if (name.empty()) name = "ptr_" + hex(a);
            members += "    int " + name + ";\n";
            values += "    ." + name + " = " + address + ",\n";
            name.clear();
            runStart = a + 4;
        }
        flush(to);
    }

    // Whether an aligned word of the image in [from, to) holds an aligned
    // address X.c declares (a pointer among narrow data; an odd value there
    // is rather a number that happens to fall in the image).
    bool holdsAddressWord(int64_t from, int64_t to) {
        if (!gRun.image) return false;
        for (int64_t a = (from + 3) & ~int64_t{3}; a + 4 <= to; a += 4) {
            ByteView bytes = gRun.image->sectionBytesAt(static_cast<uint32_t>(a));
            if (bytes.size < 4) return false;
            uint32_t v = *bytes.u32(0);
            if (v > 0x10000 && v % 4 == 0 && !addressText(v).empty()) return true;
        }
        return false;
    }

    void writeBlock(const std::vector<const MemAccess*>& block, uint32_t base, const std::string& tag, std::string& types,
                    std::string& definitions, std::string& defines) {
        std::string members, values;
        int64_t covered = base;
        auto gap = [&](int64_t to) {
            if (to <= covered) return;
            rawMembers({}, static_cast<uint32_t>(covered), static_cast<uint32_t>(to), members, values);
            covered = to;
        };
        for (const MemAccess* m : block) {
            int64_t start = m->offset, end = start + globalBytes(*m);
            if (start < covered) {
                // Inside the member before it: its bytes, as its type.
                std::string type = globalType(*m), dims = dimensions(*m);
                std::string pointer = dims.empty() ? type + "*" : type + "(*)" + dims;
                defines += "#define " + std::string(m->name) + " (*(" + pointer + ")((unsigned char*)&" + tag + " + " +
                           std::to_string(start - base) + "))\n";
                gap(end);
                continue;
            }
            // Bytes or words over a word that holds the address of what X.c
            // declares are laid out as the block's bytes, that word the
            // address, and read through a pointer of their type: as a
            // member of their own type the word would be a number.
            if (!m->isTable && (m->size == 1 || m->size == 2) && holdsAddressWord(start, end)) {
                gap(end);
                std::string type = globalType(*m), dims = dimensions(*m);
                std::string pointer = dims.empty() ? type + "*" : type + "(*)" + dims;
                defines += "#define " + std::string(m->name) + " (*(" + pointer + ")((unsigned char*)&" + tag + " + " +
                           std::to_string(start - base) + "))\n";
                continue;
            }
            gap(start);
            defines += "#define " + std::string(m->name) + " (" + tag + "." + m->name + ")\n";
            covered = end;
            // A table found by its address is bytes, its words that are
            // addresses included.
            if (m->isTable) {
                rawMembers(m->name, m->offset, static_cast<uint32_t>(end), members, values);
                continue;
            }
            members += "    " + globalType(*m) + " " + m->name + dimensions(*m) + "; // " + hex(m->offset) + "\n";
            std::string v = initialValue(*m);
            if (!v.empty()) values += "    ." + std::string(m->name) + v + ",\n";
        }
        written_.insert(tag);
        const char* constant = isWritableData(base) ? "" : "const ";
        types += "#pragma pack(push, 1)\nstruct " + tag + " {\n" + members + "};\n#pragma pack(pop)\n";
        definitions += std::string(constant) + "struct " + tag + " " + tag + (values.empty() ? "" : " = {\n" + values + "}") + ";\n";
    }
};

// A user's note as C comments, one a line, each line led by indent. Block
// comments: a line comment ending in a backslash would swallow the next line.
std::string commentLines(const std::string& note, const std::string& indent) {
    std::string out;
    size_t pos = 0;
    while (pos <= note.size()) {
        size_t end = std::min(note.find('\n', pos), note.size());
        std::string line = note.substr(pos, end - pos);
        for (size_t at; (at = line.find("*/")) != std::string::npos;) line.replace(at, 2, "* /");
        out += indent + "/* " + line + " */\n";
        pos = end + 1;
    }
    return out;
}

// A body line with the user's notes on the instructions behind it, each
// note on the first line that stands for its instruction.
std::string withUserComments(const CLine& line, std::set<uint32_t>& noted) {
    std::string notes;
    for (uint32_t a : line.addresses) {
        const std::string* note = userComment(a);
        if (!note || !noted.insert(a).second) continue;
        std::string text = *note;
        for (size_t at; (at = text.find("*/")) != std::string::npos;) text.replace(at, 2, "* /");
        notes += " /* " + text + " */";
    }
    if (notes.empty() || line.text.empty() || line.text.back() != '\n' || line.text.find('\n') != line.text.size() - 1)
        return line.text;
    return line.text.substr(0, line.text.size() - 1) + notes + "\n";
}

// One procedure's text, and the addresses behind each of its lines,
// recorded line by line in the order the file gets them.
struct ProcText {
    TextBundle bundle;
    ProcLineAddresses map;

    explicit ProcText(const char* name) : map{name, {}} { bundleInit(bundle); }
    ~ProcText() { bundleFree(bundle); }
    ProcText(const ProcText&) = delete;
    ProcText& operator=(const ProcText&) = delete;

    // Each line feed of a text ends a line the addresses stand behind; the
    // header's lines stand for no instructions.
    void header(const std::string& text) {
        bundleAppend(bundle.header, "%s", text.c_str());
        record(text, {});
    }
    // bundleWrite puts an empty line between the header and the body.
    void startBody() { map.lines.emplace_back(); }
    void body(const std::string& text, const std::vector<uint32_t>& addresses) {
        bundleAppend(bundle.body, "%s", text.c_str());
        record(text, addresses);
    }
    void write(FILE* file) const { bundleWrite(file, bundle); }

private:
    void record(const std::string& text, const std::vector<uint32_t>& addresses) {
        for (char c : text)
            if (c == '\n') map.lines.push_back(addresses);
    }
};

}  // namespace

void writeFileHeader(FILE* file, const char* path) {
    std::fprintf(file, "/*\n * Input file\t: %s\n * File type\t: %s\n*/\n\n", path, "EXE");
}

const std::vector<ProcLineAddresses>& lastCLineAddresses() { return gRun.cLineAddresses; }

bool writeCFile(const char* path, CallGraphNode* callGraphRoot) {
    gRun.cLineAddresses.clear();
    // In memory the C goes to a stream over a buffer, copied out at the end.
    char* memory = nullptr;
    size_t memorySize = 0;
    FILE* file = gRun.cText ? open_memstream(&memory, &memorySize) : std::fopen(gRun.cTempName, "w");
    if (!file) {
        reportError(6, gRun.cFileName ? gRun.cFileName : "(the C in memory)");
        return false;
    }
    if (gRun.cFileName) progressText("Corvalt: Writing C file %s\n", gRun.cFileName);
    writeFileHeader(file, path);
    // The project's structures: parameters, locals and members may name them.
    if (std::string own = userStructureDefinitions(); !own.empty()) std::fprintf(file, "%s\n", own.c_str());
    std::vector<Proc*> procs = writtenProcs(callGraphRoot);

    // The bodies first: their declarations follow from what they use. The
    // names were given by the naming pass; printing gives none.
    struct Text {
        std::vector<std::string> decls;  // a line each
        EmittedBody body;
    };
    std::vector<Text> texts(procs.size());
    for (size_t k = 0; k < procs.size(); ++k) {
        Proc* p = procs[k];
        PrintContext ctx{p, nullptr, nullptr};
        texts[k].body = writeCode(p, ctx);
        std::set<std::string> names;
        // The registers it takes are declared as its parameters.
        for (int32_t r = 0; r < REGISTER_PARAM_COUNT; ++r)
            if (int32_t local = registerParamLocal(p, r); local >= 0) names.insert(p->locals[local].name);
        std::vector<std::string>& decls = texts[k].decls;
        for (const LocalIdent& l : p->locals) {
            if (!l.name[0] || !names.insert(l.name).second) continue;
            std::string d = "    " + localType(l) + " " + l.name;
            if (l.arrayLen > 0) d += "[" + std::to_string(l.arrayLen) + "]";
            if (l.arrayLen > 0 && l.arrayColumns > 0) d += "[" + std::to_string(l.arrayColumns) + "]";
            d += ";";
            if (l.kind == LOCAL_REGISTER && l.reg < REGISTER_COUNT) d += std::string(" /* ") + regNames[l.reg] + " */";
            decls.push_back(d + "\n");
        }
        // main takes three parameters at most: what else the frame analysis
        // found above them is declared as a local.
        if ((p->flags & PROC_IS_MAIN) && std::strcmp(p->name, "_tmain") == 0) {
            std::vector<const Formal*> list = orderedFormals(p);
            for (size_t f = 3; f < list.size(); ++f)
                if (names.insert(list[f]->name).second) decls.push_back(std::string("    int ") + list[f]->name + ";\n");
        }
        // A variable that holds a call target and is read only by the call.
        for (int32_t i = 0; i < p->icodes.count; ++i) {
            const Proc* callee = p->icodes.at(i)->callee;
            if (!callee || !(callee->flags & PROC_POINTER_TARGET) || !names.insert(callee->name).second) continue;
            decls.push_back(std::string("    int ") + callee->name + "; /* holds a call target */\n");
        }
    }

    // Structures passed by value whose fields are not known: blocks of ints.
    // (Before the globals, whose initialisers may name procedures.)
    std::set<int32_t> blocks;
    for (Proc* p : procs)
        for (const Formal& f : p->formals.items)
            if (f.block && !f.hidden) blocks.insert(f.size);
    for (int32_t bytes : blocks)
        std::fprintf(file, "%s { int w[%d]; };\n", blockTypeName(bytes).c_str(), bytes / 4);
    if (!blocks.empty()) std::fputs("\n", file);

    // Classes: their members; their methods are the procedures taking this.
    std::string classes = classDeclarations();
    if (!classes.empty()) std::fputs(classes.c_str(), file);

    // Globals, each once, by address; an array stands for its elements.
    std::map<uint32_t, const MemAccess*> globals;
    for (Proc* p : procs)
        for (const MemAccess& m : p->memAccesses) {
            if (m.inArray || m.isMember) continue;
            auto it = globals.find(m.offset);
            if (it == globals.end() || (!it->second->arrayLen && (m.arrayLen || m.size > it->second->size)))
                globals[m.offset] = &m;
        }
    std::map<uint32_t, const Proc*> entries;
    for (Proc* p : procs) entries[p->entry] = p;
    GlobalsWriter(globals, entries).write(file);
    if (!globals.empty()) std::fputs("\n", file);

    // Every procedure is declared before the first definition: calls in any
    // order and recursion compile.
    std::set<std::string> declared;
    for (Proc* p : procs) {
        if (!leftOut(p)) std::fprintf(file, "%s;\n", signature(p).c_str());
        declared.insert(p->name);
    }
    for (Proc* p : procs)
        for (int32_t i = 0; i < p->icodes.count; ++i) {
            const Proc* callee = p->icodes.at(i)->callee;
            if (!callee || declared.count(callee->name) || isOwnProc(callee) || declaredByHeader(callee)) continue;
            declared.insert(callee->name);
            std::fprintf(file, "int %s();\n", cIdentifier(callee->name).c_str());
        }
    std::fputs("\n", file);

    gRun.cLineAddresses.clear();
    for (size_t k = 0; k < procs.size(); ++k) {
        Proc* p = procs[k];
        ProcText text(p->name);
        text.header("// Proc: " + std::string(p->name) + " \n");
        if (const char* what = leftOut(p)) {
            // Its callers' frames are what it does: no C of its own.
            text.header(what);
            text.write(file);
            gRun.cLineAddresses.push_back(std::move(text.map));
            continue;
        }
        if (p->flags & PROC_EXCEPTION_FRAME)
            text.header("// (It links an exception-handler frame into fs:[0] and unlinks it: left out here.)\n");
        if (const std::string* note = userProcedureComment(p)) text.header(commentLines(*note, ""));
        text.header(signature(p) + "\n");
        text.header("{\n");
        for (const std::string& d : texts[k].decls) text.header(d);
        text.startBody();
        std::set<uint32_t> noted;
        for (const CLine& l : texts[k].body.lines) text.body(withUserComments(l, noted), l.addresses);
        text.body("}\n", {});
        text.body("\n", {});
        text.write(file);
        gRun.cLineAddresses.push_back(std::move(text.map));
    }
    bool ok = std::ferror(file) == 0;
    ok = std::fclose(file) == 0 && ok;
    if (gRun.cText) {
        if (memory) gRun.cText->assign(memory, memorySize);
        std::free(memory);
    }
    progressText("Corvalt: Finished writing C file\n");
    return ok;
}
