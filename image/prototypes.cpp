#include "image/prototypes.h"

#include <cstdio>
#include <cstring>

#include "frontend/proc.h"
#include "frontend/registers.h"
#include "pipeline/diagnostics.h"
#include "pipeline/settings.h"

namespace {

PrototypeTables gTables;

std::string_view lookupKey(std::string_view name) {
    return name.size() > PROTOTYPE_NAME_CHARS ? name.substr(0, PROTOTYPE_NAME_CHARS) : name;
}

void indexFirst(FirstEntryIndex& index, const char* name, uint32_t position) {
    index.emplace(std::string(lookupKey(name)), position);  // emplace keeps an earlier entry
}

template <typename T>
const T* findIn(const std::vector<T>& table, const FirstEntryIndex& index, std::string_view name) {
    auto it = index.find(std::string(lookupKey(name)));
    return it == index.end() ? nullptr : &table[it->second];
}

// Copies a fixed text field; a field without a NUL is cut at its last byte
// rather than read past.
template <size_t N>
void readText(ByteView v, uint64_t offset, char (&out)[N], uint32_t fieldSize) {
    std::memset(out, 0, N);
    uint32_t n = fieldSize < N - 1 ? fieldSize : static_cast<uint32_t>(N - 1);
    v.copy(offset, out, n);
    out[N - 1] = 0;
}

// Reads the file front to back; every step checks that what it reads lies
// inside the file, and the first fault stops the reading with a description.
class Reader {
public:
    Reader(ByteView bytes, PrototypeTables& tables) : v_(bytes), t_(tables) {}

    bool read(std::string& problem) {
        bool ok = readPrototypes(t_.libraryPrototypes, t_.libraryIndex, "library prototypes") && readExtraEntries() &&
                  readPrototypes(t_.importPrototypes, t_.importIndex, "import prototypes") && readStructures();
        if (!ok) problem = problem_;
        return ok;
    }

private:
    ByteView v_;
    PrototypeTables& t_;
    uint64_t pos_ = 0;
    std::string problem_;

    bool fail(const char* what, uint64_t at) {
        char text[160];
        std::snprintf(text, sizeof text, "%s at offset %llu", what, static_cast<unsigned long long>(at));
        problem_ = text;
        return false;
    }

    // A count whose entries, each at least minSize bytes, cannot fit in the
    // rest of the file is refused before anything is reserved for it.
    bool readCount(uint32_t& count, uint32_t minSize, const char* what) {
        auto c = v_.u32(pos_);
        if (!c) return fail((std::string("file ends before the count of ") + what).c_str(), pos_);
        if (static_cast<uint64_t>(*c) * minSize > v_.size - (pos_ + 4))
            return fail((std::string("count of ") + what + " exceeds the file").c_str(), pos_);
        count = *c;
        pos_ += 4;
        return true;
    }

    bool readPrototypes(std::vector<Prototype>& table, FirstEntryIndex& index, const char* what) {
        uint32_t count;
        if (!readCount(count, PROTOTYPE_RECORD_HEADER, what)) return false;
        table.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t at = pos_;
            auto len = v_.u32(at);
            if (!len) return fail("file ends before a prototype record", at);
            uint32_t length = *len;
            if (length < PROTOTYPE_RECORD_HEADER) return fail("prototype record shorter than its header", at);
            if (!v_.has(at, length)) return fail("prototype record runs past the end of the file", at);
            ByteView rec = v_.sub(at, length);
            Prototype p{};
            p.returnType = static_cast<int32_t>(*rec.u32(8));
            readText(rec, 12, p.returnTypeName, 32);
            readText(rec, 44, p.name, 32);
            uint32_t argCount = *rec.u32(76);
            p.variadic = *rec.u8(80);
            p.classLinkValue = *rec.u32(81);
            if (argCount > (length - PROTOTYPE_RECORD_HEADER) / PROTOTYPE_ARG_SIZE)
                return fail("prototype arguments do not fit in their record", at);
            // The arguments are the record's last bytes, whatever lies between.
            uint32_t argStart = length - argCount * PROTOTYPE_ARG_SIZE;
            p.args.resize(argCount);
            for (uint32_t k = 0; k < argCount; ++k) {
                uint32_t e = argStart + k * PROTOTYPE_ARG_SIZE;
                PrototypeArg& a = p.args[k];
                a.type = static_cast<int32_t>(*rec.u32(e));
                readText(rec, e + 4, a.name, 32);
                readText(rec, e + 36, a.typeName, 33);
            }
            indexFirst(index, p.name, static_cast<uint32_t>(table.size()));
            table.push_back(std::move(p));
            pos_ = at + length;
        }
        return true;
    }

    bool readExtraEntries() {
        uint32_t count;
        if (!readCount(count, EXTRA_ENTRY_SIZE, "extra entries")) return false;
        t_.extraEntries.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            t_.extraEntries.emplace_back(v_.data + pos_, v_.data + pos_ + EXTRA_ENTRY_SIZE);
            pos_ += EXTRA_ENTRY_SIZE;
        }
        return true;
    }

    bool readStructures() {
        uint32_t count;
        if (!readCount(count, STRUCTURE_HEADER_SIZE, "structures")) return false;
        t_.structureTypes.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t at = pos_;
            if (!v_.has(at, STRUCTURE_HEADER_SIZE)) return fail("structure header runs past the end of the file", at);
            StructureType s{};
            readText(v_, at, s.name, 40);
            uint32_t members = *v_.u32(at + 40);
            uint64_t body = at + STRUCTURE_HEADER_SIZE;
            if (static_cast<uint64_t>(members) * STRUCTURE_MEMBER_SIZE > v_.size - body)
                return fail("structure members run past the end of the file", at);
            s.members.resize(members);
            for (uint32_t k = 0; k < members; ++k) {
                uint64_t e = body + static_cast<uint64_t>(k) * STRUCTURE_MEMBER_SIZE;
                StructureMember& m = s.members[k];
                readText(v_, e, m.name, 32);
                readText(v_, e + 32, m.typeName, 32);
                m.offset = *v_.u32(e + 64);
                m.type = static_cast<int32_t>(*v_.u32(e + 68));
                m.kind = *v_.u32(e + 72);
                m.size = *v_.u32(e + 76);
            }
            indexFirst(t_.structureIndex, s.name, static_cast<uint32_t>(t_.structureTypes.size()));
            t_.structureTypes.push_back(std::move(s));
            pos_ = body + static_cast<uint64_t>(members) * STRUCTURE_MEMBER_SIZE;
        }
        return true;
    }
};

// Bytes an argument of this type takes on the stack.
int32_t stackSize(int32_t type, bool pointer, const char* typeName) {
    if (pointer) return 4;
    if (type == 9 || type == 10 || type == 17) return 8;
    if (type >= TYPE_NAMED) {
        // A structure passed by value (a POINT, for instance) takes its
        // size rounded up to whole stack slots.
        if (const StructureType* s = findStructureType(typeName)) {
            uint32_t end = 0;
            for (const StructureMember& m : s->members)
                if (m.offset + static_cast<uint64_t>(m.size) > end) end = m.offset + m.size;
            if (end > 4 && end <= 256) return static_cast<int32_t>((end + 3) & ~3u);
        }
    }
    return 4;
}

// Splits a type code into the stored code, the pointer mark and the text,
// with "*" appended for pointers to the built-in types.
void splitType(int32_t code, const char* name, int32_t& type, bool& pointer, char* text, size_t textSize) {
    if (code & TYPE_POINTER_BIT) {
        type = code & ~TYPE_POINTER_BIT;
        pointer = true;
        std::snprintf(text, textSize, type < TYPE_NAMED ? "%s*" : "%s", name);
    } else {
        type = code;
        // 36-38 ("BYTE*", "WORD*", "DWORD*") are pointers as much as 21-35.
        pointer = code >= 21 && code <= 38;
        std::snprintf(text, textSize, "%s", name);
    }
}

}  // namespace

void PrototypeTables::clear() { *this = PrototypeTables{}; }

const Prototype* PrototypeTables::findLibrary(std::string_view name) const {
    return findIn(libraryPrototypes, libraryIndex, name);
}
const Prototype* PrototypeTables::findImport(std::string_view name) const {
    return findIn(importPrototypes, importIndex, name);
}
const StructureType* PrototypeTables::findStructure(std::string_view name) const {
    return findIn(structureTypes, structureIndex, name);
}

bool parsePrototypeFile(ByteView bytes, PrototypeTables& tables, std::string& problem) {
    tables.clear();
    if (Reader(bytes, tables).read(problem)) return true;
    tables.clear();
    return false;
}

bool loadPrototypes() {
    gTables.clear();
    std::string path = dataPath("ProtoType.dat");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        progressText("Warning: cannot open library prototype data file\n");
        return false;
    }
    std::vector<uint8_t> bytes;
    bool readOk = std::fseek(f, 0, SEEK_END) == 0;
    long size = readOk ? std::ftell(f) : -1;
    readOk = size >= 0 && size <= 0x7FFFFFFF && std::fseek(f, 0, SEEK_SET) == 0;
    if (readOk) {
        bytes.resize(static_cast<size_t>(size));
        readOk = size == 0 || std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    if (!readOk) {
        reportProblem("cannot read the prototype file %s; no prototypes are used", path.c_str());
        return false;
    }
    std::string problem;
    if (!parsePrototypeFile(ByteView(bytes.data(), static_cast<uint32_t>(bytes.size())), gTables, problem)) {
        reportProblem("prototype file %s is damaged (%s); no prototypes are used", path.c_str(), problem.c_str());
        return false;
    }
    return true;
}

const PrototypeTables& prototypeTables() { return gTables; }
void resetPrototypes() { gTables.clear(); }

const Prototype* findLibraryPrototype(std::string_view name) { return gTables.findLibrary(name); }
const Prototype* findImportPrototype(std::string_view name) { return gTables.findImport(name); }
const StructureType* findStructureType(std::string_view name) { return gTables.findStructure(name); }

void applyPrototype(Proc* proc, const Prototype& proto) {
    FormalList& formals = proc->formals;
    formals = FormalList{};
    int32_t offset = 4;
    for (const PrototypeArg& a : proto.args) {
        Formal f{};
        std::snprintf(f.name, sizeof f.name, "%s", a.name);
        bool pointer;
        splitType(a.type, a.typeName, f.type, pointer, f.typeName, sizeof f.typeName);
        f.isPointer = pointer;
        f.size = stackSize(f.type, pointer, a.typeName);
        f.stackOffset = static_cast<int16_t>(offset);
        offset += f.size;
        formals.items.push(f);
        formals.totalSize += f.size;
        formals.highestEnd = offset;
    }
    if (proto.returnType != 0) {
        bool pointer;
        splitType(proto.returnType, proto.returnTypeName, proc->retType, pointer, proc->retTypeName,
                  sizeof proc->retTypeName);
        proc->retIsPointer = pointer;
        proc->flags |= PROC_RETVAL_DECIDED;
        if (proc->retType == 3 && !pointer) {
            // A void function leaves nothing in eax for its caller.
            proc->retReg = 0;
        } else if (!pointer && (proc->retType == 4 || proc->retType == 11)) {
            proc->retReg = R_AL;
        } else if (!pointer && (proc->retType == 5 || proc->retType == 12)) {
            proc->retReg = R_AX;
        } else {
            proc->retReg = R_EAX;
        }
        proc->liveOut = proc->retReg ? regMask(static_cast<uint32_t>(proc->retReg)) : 0;
    }
    if (proto.variadic) proc->flags |= PROC_VARARGS;
}

bool applyLibraryPrototype(Proc* proc) {
    const Prototype* proto = findLibraryPrototype(proc->name);
    if (!proto) return false;
    applyPrototype(proc, *proto);
    return true;
}
