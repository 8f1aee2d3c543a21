// protoscan: reads the Windows and C runtime headers with libclang and
// writes their functions, callback types, scalar typedefs and structures as
// declarations in protogen's syntax, leaving out every name the hand-written
// declarations already give.
//
//   protoscan <prototypes.txt> <out.txt> <data-names.txt> -- <clang arguments>
//
// The headers are those of the 32-bit Windows platform the supported
// compilers' programs were written against (the mingw-w64 tree Debian
// ships); which ones is the table kUmbrellaHeaders below. What cannot be
// said in protogen's syntax is made smaller rather than dropped where the
// size of the value stays right (a pointer to something without a name is
// void*, an 8-byte structure passed by value is __int64); a function whose
// parameters cannot be sized that way is left out, and so is a structure
// layout that protogen would lay out differently from the compiler.
//
// data-names.txt receives the names of the variables the headers declare
// (_iob, _acmdln, ...): imported data, which needs no prototype.
#include <clang-c/Index.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The headers read, in this order (winsock2 before windows.h, as it asks).
const char* const kUmbrellaHeaders[] = {
    // Windows
    "winsock2.h", "ws2tcpip.h", "windows.h", "shellapi.h", "shlwapi.h", "shlobj.h", "commctrl.h", "commdlg.h",
    "ole2.h", "oleauto.h", "olectl.h", "wincrypt.h", "wintrust.h", "softpub.h", "mscat.h", "wininet.h", "winver.h",
    "mmsystem.h", "psapi.h", "tlhelp32.h", "setupapi.h", "lm.h", "security.h", "ntsecapi.h", "sddl.h", "aclapi.h",
    "userenv.h", "winsvc.h", "dbghelp.h", "urlmon.h", "iphlpapi.h", "wtsapi32.h", "uxtheme.h", "msi.h",
    "richedit.h", "winnetwk.h", "lmcons.h", "imm.h", "vfw.h", "winspool.h", "objbase.h", "shfolder.h",
    "cfgmgr32.h", "powrprof.h", "winioctl.h", "dbt.h", "accctrl.h", "lzexpand.h", "rpc.h", "rpcdce.h",
    // C runtime
    "stdio.h", "stdlib.h", "string.h", "wchar.h", "ctype.h", "wctype.h", "math.h", "time.h", "io.h", "direct.h",
    "fcntl.h", "sys/stat.h", "sys/types.h", "sys/timeb.h", "sys/utime.h", "process.h", "signal.h", "setjmp.h",
    "locale.h", "malloc.h", "mbstring.h", "mbctype.h", "conio.h", "errno.h", "float.h", "search.h", "stddef.h",
    "share.h", "stdarg.h", "memory.h", "dos.h", "excpt.h",
};

// Macros the headers are read under: the platform level of the supported
// compilers' era and later, psapi's functions under their own names, the
// security headers' user-mode interface.
const char* const kUmbrellaDefines[] = {
    "_WIN32_WINNT 0x0601", "WINVER 0x0601", "_WIN32_IE 0x0800", "PSAPI_VERSION 1", "SECURITY_WIN32",
    "NOMINMAX",
};

// Names the headers give their own spelling of a common type; the
// declarations use the usual one.
const std::map<std::string, std::string> kTypeRenames = {
    {"WINBOOL", "BOOL"},
};

// Mirrors of protogen's limits: the file's text fields and the pointer
// levels its type coding can say.
// The file keeps 31 characters of a function's name and the reader looks
// names up by as many; two longer names alike in those cannot be told apart.
constexpr size_t STORED_NAME_CHARS = 31;
constexpr size_t MAX_TYPE_NAME = 31;
constexpr size_t MAX_MEMBER_NAME = 31;
constexpr size_t MAX_STRUCT_NAME = 39;

std::string str(CXString s) {
    const char* c = clang_getCString(s);
    std::string r = c ? c : "";
    clang_disposeString(s);
    return r;
}

bool isIdentifier(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// A type as protogen can say it: a base name and pointer levels over it.
struct Mapped {
    enum Kind { Builtin, Typedef, Struct, Callback } kind;
    std::string base;
    int depth;          // pointer levels written after the base
    int typedefDepth;   // for a typedef: the pointer levels it stands for
    uint32_t size;      // bytes of the value (depth 0), 4 for a pointer
    uint32_t align;
    std::string text() const { return base + std::string(static_cast<size_t>(depth), '*'); }
};

// What protogen accepts: a built-in under at most two pointer levels (bool
// under none), a typedef under one (and then at most one level in all), a
// structure under one, a callback type as it is.
bool sayable(const Mapped& m) {
    switch (m.kind) {
    case Mapped::Builtin: return m.base == "bool" ? m.depth == 0 : m.depth <= 2;
    case Mapped::Typedef: return m.depth == 0 || (m.depth == 1 && m.typedefDepth <= 1);
    case Mapped::Struct: return m.depth <= 1;
    case Mapped::Callback: return m.depth == 0;
    }
    return false;
}

Mapped pointerTo(Mapped m) {
    ++m.depth;
    m.size = m.align = 4;
    if (!sayable(m)) return Mapped{Mapped::Builtin, "void", m.depth >= 2 ? 2 : 1, 0, 4, 4};
    return m;
}

struct BuiltinKind {
    CXTypeKind kind;
    const char* name;
    uint32_t size;
};

const BuiltinKind kBuiltins[] = {
    {CXType_Void, "void", 0},
    {CXType_Bool, "unsigned char", 1},
    {CXType_Char_S, "char", 1},
    {CXType_SChar, "char", 1},
    {CXType_Char_U, "unsigned char", 1},
    {CXType_UChar, "unsigned char", 1},
    {CXType_Short, "short", 2},
    {CXType_UShort, "unsigned short", 2},
    {CXType_WChar, "unsigned short", 2},
    {CXType_Char16, "unsigned short", 2},
    {CXType_Int, "int", 4},
    {CXType_UInt, "unsigned int", 4},
    {CXType_Long, "long", 4},
    {CXType_ULong, "unsigned long", 4},
    {CXType_Char32, "unsigned int", 4},
    {CXType_LongLong, "__int64", 8},
    {CXType_ULongLong, "unsigned __int64", 8},
    {CXType_Float, "float", 4},
    {CXType_Double, "double", 8},
};

const BuiltinKind* builtinOf(CXType t) {
    for (const BuiltinKind& b : kBuiltins)
        if (b.kind == t.kind) return &b;
    return nullptr;
}

// The names already given by the hand-written declarations, by section.
struct Known {
    std::set<std::string> types;      // typedefs, structures and callback types
    std::set<std::string> functions;  // library and import functions
};

Known readKnown(const std::string& text) {
    Known k;
    std::stringstream in(text);
    std::string line, section, pending;
    auto lastIdentifierBefore = [](const std::string& s, size_t end) {
        size_t e = end;
        while (e > 0 && s[e - 1] == ' ') --e;
        size_t b = e;
        while (b > 0 && (std::isalnum(static_cast<unsigned char>(s[b - 1])) || s[b - 1] == '_' || s[b - 1] == '?' ||
                         s[b - 1] == '@' || s[b - 1] == '$'))
            --b;
        return s.substr(b, e - b);
    };
    while (std::getline(in, line)) {
        if (size_t h = line.find('#'); h != std::string::npos) line.erase(h);
        size_t a = line.find_first_not_of(" \t\r");
        if (a == std::string::npos) continue;
        line = line.substr(a);
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        if (section == "types") {
            size_t eq = line.find('=');
            if (eq != std::string::npos) k.types.insert(lastIdentifierBefore(line, eq));
        } else if (section == "struct") {
            if (line.rfind("struct ", 0) == 0) {
                size_t e = line.find_first_of(" {;", 7);
                k.types.insert(line.substr(7, e == std::string::npos ? std::string::npos : e - 7));
            }
        } else if (section == "callback" || section == "library" || section == "import") {
            pending += line;
            size_t open = pending.find('(');
            if (open != std::string::npos) {
                std::string name = lastIdentifierBefore(pending, open);
                (section == "callback" ? k.types : k.functions).insert(name);
                pending.clear();
            }
            if (pending.find(';') != std::string::npos) pending.clear();
        }
    }
    return k;
}

// Compiler intrinsics the headers declare: a C compiler has its own idea of
// their types, and programs do not import them.
bool isIntrinsic(const std::string& name) {
    static const char* const prefixes[] = {"__", "_Interlocked", "_interlocked", "_bittest", "_BitScan", "_rot",
                                           "_mm_", "_m_", "_Return", "_Address", "_ReadWriteBarrier"};
    for (const char* p : prefixes)
        if (name.rfind(p, 0) == 0) return true;
    return false;
}

class Scanner {
public:
    explicit Scanner(Known known) : known_(std::move(known)) {}

    void collect(CXTranslationUnit tu);
    std::string declarations() const;
    std::string dataNames() const {
        std::string t;
        for (const std::string& n : variables_) t += n + "\n";
        return t;
    }
    size_t functionCount() const { return libraryOut_.size() + importOut_.size(); }
    size_t skippedCount() const { return skipped_; }

private:
    Known known_;
    std::map<std::string, std::string> recordNames_;  // canonical record spelling -> name used
    std::set<std::string> taken_;                     // every type name given out here
    std::map<std::string, Mapped> typedefs_;          // typedefs written here, by name
    std::set<std::string> structsDone_, structsBusy_;
    std::map<std::string, Mapped> structs_;           // structures written here, with their size
    std::set<std::string> functionsSeen_;
    std::set<std::string> variables_;
    struct FunctionOut {
        std::string name, declaration;
        bool stdcall;
    };
    std::vector<FunctionOut> functions_;
    std::vector<std::string> typesOut_, structOut_, callbackOut_, libraryOut_, importOut_;
    size_t skipped_ = 0;

    std::optional<Mapped> map(CXType t);
    std::optional<Mapped> mapTypedef(CXType t);
    std::optional<Mapped> mapRecord(CXType canonical);
    std::optional<std::string> signature(CXType fn, const std::string& name, CXCursor decl);
    bool claim(const std::string& name) {
        if (known_.types.count(name) || known_.functions.count(name)) return false;
        return taken_.insert(name).second;
    }
    void collectRecordNames(CXCursor tuCursor);
};

CXType strip(CXType t) {
    for (;;) {
        if (t.kind == CXType_Elaborated) t = clang_Type_getNamedType(t);
        else if (t.kind == CXType_Attributed) t = clang_Type_getModifiedType(t);
        else return t;
    }
}

std::optional<Mapped> Scanner::map(CXType t) {
    t = strip(t);
    if (t.kind == CXType_Typedef) return mapTypedef(t);
    if (const BuiltinKind* b = builtinOf(t)) return Mapped{Mapped::Builtin, b->name, 0, 0, b->size, b->size ? b->size : 1};
    switch (t.kind) {
    case CXType_Enum: return Mapped{Mapped::Builtin, "int", 0, 0, 4, 4};
    case CXType_Record: return mapRecord(clang_getCanonicalType(t));
    case CXType_Pointer:
    case CXType_ConstantArray:
    case CXType_IncompleteArray: {
        CXType pointee = t.kind == CXType_Pointer ? clang_getPointeeType(t) : clang_getArrayElementType(t);
        CXType p = strip(pointee);
        CXType pc = clang_getCanonicalType(p);
        if (pc.kind == CXType_FunctionProto || pc.kind == CXType_FunctionNoProto) {
            if (p.kind == CXType_Typedef) {
                // A pointer to a named function type: the callback type.
                if (auto m = mapTypedef(p); m && m->kind == Mapped::Callback) return m;
            }
            return Mapped{Mapped::Builtin, "void", 1, 0, 4, 4};
        }
        if (auto m = map(pointee)) return pointerTo(*m);
        return Mapped{Mapped::Builtin, "void", 1, 0, 4, 4};
    }
    default: return std::nullopt;
    }
}

std::optional<Mapped> Scanner::mapTypedef(CXType t) {
    std::string name = str(clang_getTypedefName(t));
    if (auto r = kTypeRenames.find(name); r != kTypeRenames.end()) name = r->second;
    CXType c = clang_getCanonicalType(t);
    CXType under = clang_getTypedefDeclUnderlyingType(clang_getTypeDeclaration(t));
    // A typedef of a typedef that says the same (LPCSTR of PCSTR) keeps the outer name.
    if (auto m = typedefs_.find(name); m != typedefs_.end()) return m->second;

    bool hand = known_.types.count(name) != 0;
    auto asTypedef = [&](const std::string& base, int depth, uint32_t size) -> std::optional<Mapped> {
        Mapped m{Mapped::Typedef, name, 0, depth, size, size ? size : 1};
        if (hand) return m;
        if (name.size() > MAX_TYPE_NAME || !isIdentifier(name) || !claim(name)) {
            // Said through what it stands for instead.
            return Mapped{Mapped::Builtin, base, depth, 0, size, size ? size : 1};
        }
        typesOut_.push_back(name + " = " + base + std::string(static_cast<size_t>(depth), '*'));
        typedefs_[name] = m;
        return m;
    };

    if (const BuiltinKind* b = builtinOf(c)) {
        if (c.kind == CXType_Void) return map(under);
        return asTypedef(b->name, 0, b->size);
    }
    if (c.kind == CXType_Enum) return asTypedef("int", 0, 4);
    if (c.kind == CXType_Pointer) {
        CXType pc = clang_getCanonicalType(clang_getPointeeType(c));
        if (const BuiltinKind* b = builtinOf(pc)) return asTypedef(b->name, 1, 4);
        if (pc.kind == CXType_FunctionProto || pc.kind == CXType_FunctionNoProto) {
            if (hand) return Mapped{Mapped::Callback, name, 0, 0, 4, 4};
            if (name.size() <= MAX_TYPE_NAME && isIdentifier(name) && !taken_.count(name)) {
                taken_.insert(name);
                typedefs_[name] = Mapped{Mapped::Callback, name, 0, 0, 4, 4};
                if (auto sig = signature(pc, name, clang_getTypeDeclaration(t))) {
                    callbackOut_.push_back(*sig);
                    return typedefs_[name];
                }
                typedefs_.erase(name);
                taken_.erase(name);
            }
            return Mapped{Mapped::Builtin, "void", 1, 0, 4, 4};
        }
        if (pc.kind == CXType_Record) {
            // A handle (DECLARE_HANDLE: a pointer to struct NAME__) is a void*.
            std::string tag = str(clang_getTypeSpelling(pc));
            if (tag.size() > 2 && tag.compare(tag.size() - 2, 2, "__") == 0) return asTypedef("void", 1, 4);
        }
        if (hand) return Mapped{Mapped::Typedef, name, 0, 1, 4, 4};
        return map(under);
    }
    if (hand) {
        // A structure or a callback of the hand-written declarations.
        if (c.kind == CXType_Record) return mapRecord(c);
        return Mapped{Mapped::Typedef, name, 0, 0, 4, 4};
    }
    return map(under);
}

// The name a structure is declared under: its first plain typedef (RECT for
// struct tagRECT), else its tag.
void Scanner::collectRecordNames(CXCursor tuCursor) {
    clang_visitChildren(
        tuCursor,
        [](CXCursor c, CXCursor, CXClientData data) {
            auto* self = static_cast<Scanner*>(data);
            if (clang_getCursorKind(c) != CXCursor_TypedefDecl) return CXChildVisit_Continue;
            CXType under = strip(clang_getTypedefDeclUnderlyingType(c));
            if (under.kind != CXType_Record) return CXChildVisit_Continue;
            std::string key = str(clang_getTypeSpelling(clang_getCanonicalType(under)));
            self->recordNames_.emplace(key, str(clang_getCursorSpelling(c)));
            return CXChildVisit_Continue;
        },
        this);
}

std::optional<Mapped> Scanner::mapRecord(CXType canonical) {
    std::string key = str(clang_getTypeSpelling(canonical));
    std::string name;
    if (auto n = recordNames_.find(key); n != recordNames_.end()) name = n->second;
    else {
        name = key;
        for (const char* prefix : {"struct ", "union "})
            if (name.rfind(prefix, 0) == 0) name = name.substr(std::strlen(prefix));
    }
    long long size = clang_Type_getSizeOf(canonical);
    long long align = clang_Type_getAlignOf(canonical);
    if (!isIdentifier(name) || name.size() > MAX_STRUCT_NAME || size <= 0) return std::nullopt;
    Mapped m{Mapped::Struct, name, 0, 0, static_cast<uint32_t>(size), static_cast<uint32_t>(align)};
    if (known_.types.count(name)) return m;
    if (structsDone_.count(name) || structsBusy_.count(name)) {
        // Only a completed layout says how big it is by value.
        if (auto s = structs_.find(name); s != structs_.end()) return s->second;
        m.size = 4;  // opaque: protogen gives it a pointer's size
        return m;
    }
    if (!claim(name)) return std::nullopt;
    structsBusy_.insert(name);

    // The layout, when every member can be said and protogen's natural
    // alignment puts each where the compiler does.
    struct Field {
        std::string text;
    };
    std::vector<Field> fields;
    bool layoutOk = clang_getCursorKind(clang_getTypeDeclaration(canonical)) == CXCursor_StructDecl;
    uint32_t offset = 0, structAlign = 1;
    struct Ctx {
        Scanner* self;
        CXType record;
        std::vector<Field>* fields;
        bool* ok;
        uint32_t* offset;
        uint32_t* align;
    } ctx{this, canonical, &fields, &layoutOk, &offset, &structAlign};
    if (layoutOk) {
        clang_Type_visitFields(
            canonical,
            [](CXCursor field, CXClientData data) {
                auto* c = static_cast<Ctx*>(data);
                std::string fname = str(clang_getCursorSpelling(field));
                if (clang_Cursor_isBitField(field) || !isIdentifier(fname) || fname.size() > MAX_MEMBER_NAME) {
                    *c->ok = false;
                    return CXVisit_Break;
                }
                CXType ft = clang_getCursorType(field);
                CXType fc = clang_getCanonicalType(ft);
                uint32_t count = 1;
                if (fc.kind == CXType_ConstantArray) {
                    long long n = clang_getNumElements(fc);
                    CXType elem = clang_getArrayElementType(fc);
                    if (n <= 0 || clang_getCanonicalType(elem).kind == CXType_ConstantArray) {
                        *c->ok = false;
                        return CXVisit_Break;
                    }
                    count = static_cast<uint32_t>(n);
                    ft = clang_getArrayElementType(strip(ft).kind == CXType_ConstantArray ? strip(ft) : fc);
                }
                auto m = c->self->map(ft);
                if (!m || m->size == 0 || m->text().size() > MAX_TYPE_NAME) {
                    *c->ok = false;
                    return CXVisit_Break;
                }
                uint32_t a = m->align ? m->align : 1;
                *c->offset = (*c->offset + a - 1) / a * a;
                long long clangOffset = clang_Type_getOffsetOf(c->record, fname.c_str());
                if (clangOffset < 0 || static_cast<uint32_t>(clangOffset / 8) != *c->offset) {
                    *c->ok = false;
                    return CXVisit_Break;
                }
                *c->offset += m->size * count;
                if (a > *c->align) *c->align = a;
                c->fields->push_back({m->text() + " " + fname + (count > 1 ? "[" + std::to_string(count) + "]" : "")});
                return CXVisit_Continue;
            },
            &ctx);
        uint32_t padded = (offset + structAlign - 1) / structAlign * structAlign;
        if (fields.empty() || padded != static_cast<uint32_t>(size)) layoutOk = false;
    }
    structsBusy_.erase(name);
    structsDone_.insert(name);
    if (!layoutOk) {
        structOut_.push_back("struct " + name + ";");
        m.size = 4;
        structs_[name] = m;
        return m;
    }
    std::string body = "struct " + name + " {";
    for (const Field& f : fields) body += " " + f.text + ";";
    structOut_.push_back(body + " };");
    structs_[name] = m;
    return m;
}

// "RET NAME(TYPE name, ...)" of a function type, or nothing when a
// parameter's size cannot be said.
std::optional<std::string> Scanner::signature(CXType fn, const std::string& name, CXCursor decl) {
    auto ret = map(clang_getResultType(fn));
    if (!ret || (ret->kind == Mapped::Struct && ret->depth == 0) || ret->text().size() > MAX_TYPE_NAME) return std::nullopt;
    // Parameter names come from the declaration where it has them.
    std::vector<std::string> names;
    if (!clang_Cursor_isNull(decl)) {
        int n = clang_Cursor_getNumArguments(decl);
        for (int i = 0; i < n; ++i) names.push_back(str(clang_getCursorSpelling(clang_Cursor_getArgument(decl, i))));
        if (n < 0) {
            // A typedef of a function pointer: its parameters are children of the typedef.
            clang_visitChildren(
                decl,
                [](CXCursor c, CXCursor, CXClientData data) {
                    if (clang_getCursorKind(c) == CXCursor_ParmDecl)
                        static_cast<std::vector<std::string>*>(data)->push_back(str(clang_getCursorSpelling(c)));
                    return CXChildVisit_Recurse;
                },
                &names);
        }
    }
    std::string text = ret->text() + " " + name + "(";
    int count = clang_getNumArgTypes(fn);
    for (int i = 0; i < count; ++i) {
        CXType at = clang_getArgType(fn, static_cast<unsigned>(i));
        auto m = map(at);
        if (!m) return std::nullopt;
        if (m->kind == Mapped::Struct && m->depth == 0) {
            // By value: protogen knows its size only from a layout.
            if (!structs_.count(m->base) || structs_[m->base].size != m->size || known_.types.count(m->base)) {
                if (m->size == 8) m = Mapped{Mapped::Builtin, "__int64", 0, 0, 8, 8};
                else if (m->size != 4) return std::nullopt;
            }
        }
        if (m->text().size() > MAX_TYPE_NAME) return std::nullopt;
        std::string pname = i < static_cast<int>(names.size()) ? names[static_cast<size_t>(i)] : "";
        if (!isIdentifier(pname) || pname.size() > MAX_MEMBER_NAME || known_.types.count(pname) || taken_.count(pname))
            pname = "arg" + std::to_string(i);
        text += (i ? ", " : "") + m->text() + " " + pname;
    }
    // A declaration without a prototype, f(), takes nothing as far as
    // anyone calling it from the program knows.
    bool variadic = fn.kind == CXType_FunctionProto && clang_isFunctionTypeVariadic(fn);
    if (variadic) text += count ? ", ..." : "...";
    else if (count == 0) text += "void";
    return text + ");";
}

void Scanner::collect(CXTranslationUnit tu) {
    CXCursor root = clang_getTranslationUnitCursor(tu);
    collectRecordNames(root);
    clang_visitChildren(
        root,
        [](CXCursor c, CXCursor, CXClientData data) {
            auto* self = static_cast<Scanner*>(data);
            CXCursorKind kind = clang_getCursorKind(c);
            if (kind == CXCursor_VarDecl && clang_Cursor_getStorageClass(c) == CX_SC_Extern) {
                self->variables_.insert(str(clang_getCursorSpelling(c)));
                return CXChildVisit_Continue;
            }
            if (kind != CXCursor_FunctionDecl) return CXChildVisit_Continue;
            std::string name = str(clang_getCursorSpelling(c));
            if (!self->functionsSeen_.insert(name).second || self->known_.functions.count(name)) return CXChildVisit_Continue;
            // Compiler intrinsics and the headers' own static helpers are no imports.
            if (isIntrinsic(name) ||
                clang_Cursor_getStorageClass(c) == CX_SC_Static || self->known_.types.count(name) ||
                self->taken_.count(name)) {
                return CXChildVisit_Continue;
            }
            CXType fn = clang_getCursorType(c);
            auto sig = self->signature(fn, name, c);
            if (!sig) {
                ++self->skipped_;
                return CXChildVisit_Continue;
            }
            bool stdcall = clang_getFunctionTypeCallingConv(fn) == CXCallingConv_X86StdCall;
            self->functions_.push_back({name, *sig, stdcall});
            return CXChildVisit_Continue;
        },
        this);

    // Names alike in their stored characters: keep none (nor one the
    // hand-written declarations already stand for).
    std::map<std::string, int> stored;
    for (const std::string& k : known_.functions) stored[k.substr(0, STORED_NAME_CHARS)] += 2;
    for (const FunctionOut& f : functions_) stored[f.name.substr(0, STORED_NAME_CHARS)] += 1;
    for (const FunctionOut& f : functions_) {
        if (stored[f.name.substr(0, STORED_NAME_CHARS)] != 1) {
            ++skipped_;
            continue;
        }
        (f.stdcall ? importOut_ : libraryOut_).push_back(f.declaration);
    }
}

std::string Scanner::declarations() const {
    std::string t =
        "# Generated by protoscan from the platform's headers; do not edit.\n"
        "# Every name here is one the hand-written declarations do not give.\n";
    auto section = [&](const char* title, const std::vector<std::string>& lines) {
        t += std::string("\n[") + title + "]\n";
        for (const std::string& l : lines) t += l + "\n";
    };
    section("types", typesOut_);
    section("struct", structOut_);
    section("callback", callbackOut_);
    section("library", libraryOut_);
    section("import", importOut_);
    return t;
}

bool writeText(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    std::ofstream out(tmp, std::ios::binary);
    out << text;
    out.close();
    if (!out || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "protoscan: cannot write %s\n", path.c_str());
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[4], "--") != 0) {
        std::fprintf(stderr, "usage: protoscan <prototypes.txt> <out.txt> <data-names.txt> -- <clang arguments>\n");
        return 2;
    }
    std::ifstream handIn(argv[1], std::ios::binary);
    if (!handIn) {
        std::fprintf(stderr, "protoscan: cannot open %s\n", argv[1]);
        return 1;
    }
    std::stringstream hand;
    hand << handIn.rdbuf();

    std::string umbrella;
    for (const char* d : kUmbrellaDefines) umbrella += std::string("#define ") + d + "\n";
    for (const char* h : kUmbrellaHeaders) umbrella += std::string("#include <") + h + ">\n";
    CXUnsavedFile file{"protoscan_headers.c", umbrella.c_str(), static_cast<unsigned long>(umbrella.size())};

    std::vector<const char*> args(argv + 5, argv + argc);
    CXIndex index = clang_createIndex(0, 0);
    CXTranslationUnit tu = nullptr;
    CXErrorCode rc = clang_parseTranslationUnit2(index, file.Filename, args.data(), static_cast<int>(args.size()), &file,
                                                 1, CXTranslationUnit_SkipFunctionBodies, &tu);
    if (rc != CXError_Success || !tu) {
        std::fprintf(stderr, "protoscan: libclang could not read the headers (error %d)\n", static_cast<int>(rc));
        clang_disposeIndex(index);
        return 1;
    }
    // Errors in the headers (a missing one, a macro of another compiler)
    // cost the declarations they hide, not the run; a run with none of the
    // headers is a setup fault.
    unsigned errors = 0;
    for (unsigned i = 0, n = clang_getNumDiagnostics(tu); i < n; ++i) {
        CXDiagnostic d = clang_getDiagnostic(tu, i);
        if (clang_getDiagnosticSeverity(d) >= CXDiagnostic_Error) {
            if (errors < 5)
                std::fprintf(stderr, "protoscan: %s\n",
                             str(clang_formatDiagnostic(d, clang_defaultDiagnosticDisplayOptions())).c_str());
            ++errors;
        }
        clang_disposeDiagnostic(d);
    }
    Scanner scanner(readKnown(hand.str()));
    scanner.collect(tu);
    clang_disposeTranslationUnit(tu);
    clang_disposeIndex(index);
    if (scanner.functionCount() == 0) {
        std::fprintf(stderr, "protoscan: no function found in the headers\n");
        return 1;
    }
    if (!writeText(argv[2], scanner.declarations()) || !writeText(argv[3], scanner.dataNames())) return 1;
    std::printf("protoscan: %zu functions from the headers (%zu left out), %u header errors\n",
                scanner.functionCount(), scanner.skippedCount(), errors);
    return 0;
}
