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
#include "pipeline/diagnostics.h"
#include "pipeline/run_state.h"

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
    if (f.typeName[0]) return f.typeName;
    if (f.size == 8 && f.type == TYPE_UNKNOWN) return "__int64";
    return typeName(f.type);
}

std::string signature(const Proc* p) {
    std::string s = returnTypeText(p) + " " + p->name + "(";
    std::vector<const Formal*> list = orderedFormals(p);
    // A method takes its object pointer as this.
    if (const ClassInfo* c = classOf(p)) {
        s += "struct " + c->name + "* this";
        if (!list.empty()) s += ", ";
    } else if (list.empty()) {
        return s + "void)";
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

std::string localType(const LocalIdent& l) {
    if (l.isObject && l.typeName[0]) return l.typeName;
    if (isClassType(l.type) && l.typeName[0]) return l.typeName;
    if (isTypedPointerLocal(l)) return l.typeName;
    if (l.kind == LOCAL_REGISTER) return (l.reg >= R_ST0 && l.reg <= R_ST7) ? "double" : "int";
    if (l.type == TYPE_UNKNOWN || l.type == TYPE_CONST) return "int";
    return typeName(l.type);
}

// What the image holds at a global's address, as a C initialiser: " = v"
// for a scalar, " = {v, ...}" for an array. Empty where the bytes lie
// beyond the section's file data (zero at load, as C's default) or are all
// zero. Memory the program reads before writing is then what it was.
std::string initialiser(const MemAccess& m) {
    if (!gRun.image) return {};
    int32_t size = m.size;
    if (size != 1 && size != 2 && size != 4 && size != 8) return {};
    int64_t count = m.arrayLen > 0 ? int64_t{m.arrayLen} * (m.arrayColumns > 0 ? m.arrayColumns : 1) : 1;
    ByteView bytes = gRun.image->sectionBytesAt(m.offset);
    if (!bytes.has(0, static_cast<uint64_t>(count) * static_cast<uint64_t>(size))) return {};
    bool real = m.type == TYPE_FLOAT || m.type == TYPE_DOUBLE;
    std::string values;
    bool nonZero = false;
    for (int64_t k = 0; k < count; ++k) {
        uint64_t v = 0;
        for (int32_t b = size - 1; b >= 0; --b) v = (v << 8) | bytes.data[k * size + b];
        nonZero = nonZero || v != 0;
        char buf[48];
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

    // Globals, each once, by address; an array stands for its elements.
    std::map<uint32_t, const MemAccess*> globals;
    for (Proc* p : procs)
        for (const MemAccess& m : p->memAccesses) {
            if (m.inArray || m.isMember) continue;
            auto it = globals.find(m.offset);
            if (it == globals.end() || (!it->second->arrayLen && (m.arrayLen || m.size > it->second->size)))
                globals[m.offset] = &m;
        }
    for (auto& [address, m] : globals) {
        std::string dims;
        if (m->arrayLen > 0) dims = "[" + std::to_string(m->arrayLen) + "]";
        if (m->arrayLen > 0 && m->arrayColumns > 0) dims += "[" + std::to_string(m->arrayColumns) + "]";
        std::fprintf(file, "%s %s%s%s; // 0x%x\n", globalType(*m).c_str(), m->name, dims.c_str(), initialiser(*m).c_str(),
                     address);
    }
    if (!globals.empty()) std::fputs("\n", file);

    // Classes: their members; their methods are the procedures taking this.
    std::string classes = classDeclarations();
    if (!classes.empty()) std::fputs(classes.c_str(), file);

    // Every procedure is declared before the first definition: calls in any
    // order and recursion compile.
    std::set<std::string> declared;
    for (Proc* p : procs) {
        std::fprintf(file, "%s;\n", signature(p).c_str());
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
        text.header(signature(p) + "\n");
        text.header("{\n");
        for (const std::string& d : texts[k].decls) text.header(d);
        text.startBody();
        for (const CLine& l : texts[k].body.lines) text.body(l.text, l.addresses);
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
