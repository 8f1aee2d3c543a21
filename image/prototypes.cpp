#include "image/prototypes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "frontend/proc.h"
#include "frontend/registers.h"
#include "pipeline/diagnostics.h"
#include "pipeline/settings.h"

namespace {

std::string_view lookupKey(std::string_view name) {
    return name.size() > PROTOTYPE_NAME_CHARS ? name.substr(0, PROTOTYPE_NAME_CHARS) : name;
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

// The bytes of a prototype file by offset: a copy held in memory, or the
// open file read through a window, so that the file (several MB, while a
// run uses a few KB of it) is never in memory as a whole.
class RecordSource {
public:
    RecordSource() = default;
    explicit RecordSource(ByteView bytes) : bytes_(bytes.data, bytes.data + bytes.size), size_(bytes.size) {}
    RecordSource(std::FILE* file, uint32_t size) : file_(file), size_(size) {}
    RecordSource(const RecordSource&) = delete;
    RecordSource& operator=(const RecordSource&) = delete;
    ~RecordSource() {
        if (file_) std::fclose(file_);
    }

    uint32_t size() const { return size_; }

    // The count bytes at offset, or an empty view when the file does not
    // hold them all. The view lasts until the next read.
    ByteView read(uint64_t offset, uint32_t count) {
        if (!ByteView(nullptr, size_).has(offset, count)) return {};
        if (!file_) return ByteView(bytes_.data(), size_).sub(offset, count);
        if (offset < windowStart_ || offset + count > windowStart_ + window_.size()) {
            // The reading goes forward record by record: a window from the
            // record asked for serves the records after it.
            uint64_t length = std::max<uint64_t>(count, WINDOW_BYTES);
            length = std::min<uint64_t>(length, size_ - offset);
            window_.resize(static_cast<size_t>(length));
            windowStart_ = offset;
            if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
                std::fread(window_.data(), 1, window_.size(), file_) != window_.size()) {
                window_.clear();  // the file changed under the run: nothing there
                return {};
            }
        }
        return ByteView(window_.data(), static_cast<uint32_t>(window_.size())).sub(offset - windowStart_, count);
    }

private:
    static constexpr uint32_t WINDOW_BYTES = 64 * 1024;
    std::vector<uint8_t> bytes_;
    std::FILE* file_ = nullptr;
    uint32_t size_ = 0;
    std::vector<uint8_t> window_;
    uint64_t windowStart_ = 0;
};

// One table: where each record starts, a name index to the first record of
// each name, and the records decoded so far.
template <typename T>
struct RecordTable {
    struct Key {
        uint32_t name;     // offset of the NUL-ended name in names
        uint32_t ordinal;  // position of the record in the table
    };
    std::vector<uint32_t> offsets;
    std::string names;
    std::vector<Key> byName;  // sorted by name, one per name
    std::unordered_map<uint32_t, std::unique_ptr<T>> decoded;

    std::string_view nameOf(const Key& k) const { return std::string_view(names.data() + k.name); }

    void add(uint32_t offset, const char* name) {
        std::string_view key = lookupKey(name);
        byName.push_back(Key{static_cast<uint32_t>(names.size()), static_cast<uint32_t>(offsets.size())});
        offsets.push_back(offset);
        names.append(key);
        names.push_back('\0');
    }

    // The records were added in file order, so a stable sort leaves the
    // first of each name in front of the others, which are dropped.
    void finishIndex() {
        auto less = [this](const Key& a, const Key& b) { return nameOf(a) < nameOf(b); };
        std::stable_sort(byName.begin(), byName.end(), less);
        auto same = [this](const Key& a, const Key& b) { return nameOf(a) == nameOf(b); };
        byName.erase(std::unique(byName.begin(), byName.end(), same), byName.end());
        byName.shrink_to_fit();
        offsets.shrink_to_fit();
        names.shrink_to_fit();
    }

    // The ordinal of the first record of name, or -1.
    int64_t find(std::string_view name) const {
        std::string_view key = lookupKey(name);
        auto it = std::lower_bound(byName.begin(), byName.end(), key,
                                   [this](const Key& k, std::string_view n) { return nameOf(k) < n; });
        return it != byName.end() && nameOf(*it) == key ? it->ordinal : -1;
    }
};

// A prototype record's fields; the record was checked when the file was read.
bool decodePrototype(ByteView rec, Prototype& p) {
    if (rec.size < PROTOTYPE_RECORD_HEADER) return false;
    uint32_t length = rec.size;
    p.returnType = static_cast<int32_t>(*rec.u32(8));
    readText(rec, 12, p.returnTypeName, 32);
    readText(rec, 44, p.name, 32);
    uint32_t argCount = *rec.u32(76);
    p.variadic = *rec.u8(80);
    p.classLinkValue = *rec.u32(81);
    if (argCount > (length - PROTOTYPE_RECORD_HEADER) / PROTOTYPE_ARG_SIZE) return false;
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
    return true;
}

// A structure record's fields, header and members.
bool decodeStructure(ByteView rec, StructureType& s) {
    if (rec.size < STRUCTURE_HEADER_SIZE) return false;
    readText(rec, 0, s.name, 40);
    uint32_t members = *rec.u32(40);
    if (members > (rec.size - STRUCTURE_HEADER_SIZE) / STRUCTURE_MEMBER_SIZE) return false;
    s.members.resize(members);
    for (uint32_t k = 0; k < members; ++k) {
        uint64_t e = STRUCTURE_HEADER_SIZE + static_cast<uint64_t>(k) * STRUCTURE_MEMBER_SIZE;
        StructureMember& m = s.members[k];
        readText(rec, e, m.name, 32);
        readText(rec, e + 32, m.typeName, 32);
        m.offset = *rec.u32(e + 64);
        m.type = static_cast<int32_t>(*rec.u32(e + 68));
        m.kind = *rec.u32(e + 72);
        m.size = *rec.u32(e + 76);
    }
    return true;
}

}  // namespace

struct PrototypeTables::Data {
    RecordSource source;
    RecordTable<Prototype> library, import;
    RecordTable<StructureType> structures;
    uint32_t extraCount = 0;

    explicit Data(ByteView bytes) : source(bytes) {}
    Data(std::FILE* file, uint32_t size) : source(file, size) {}

    // Record ordinal of a table, decoded on first use.
    const Prototype* prototype(RecordTable<Prototype>& table, int64_t ordinal) {
        if (ordinal < 0 || static_cast<uint64_t>(ordinal) >= table.offsets.size()) return nullptr;
        auto i = static_cast<uint32_t>(ordinal);
        if (auto it = table.decoded.find(i); it != table.decoded.end()) return it->second.get();
        uint32_t at = table.offsets[i];
        ByteView lengthField = source.read(at, 4);
        if (!lengthField.size) return nullptr;
        ByteView rec = source.read(at, *lengthField.u32(0));
        auto p = std::make_unique<Prototype>();
        if (!decodePrototype(rec, *p)) return nullptr;
        return (table.decoded[i] = std::move(p)).get();
    }

    const StructureType* structure(int64_t ordinal) {
        if (ordinal < 0 || static_cast<uint64_t>(ordinal) >= structures.offsets.size()) return nullptr;
        auto i = static_cast<uint32_t>(ordinal);
        if (auto it = structures.decoded.find(i); it != structures.decoded.end()) return it->second.get();
        uint32_t at = structures.offsets[i];
        ByteView header = source.read(at, STRUCTURE_HEADER_SIZE);
        if (!header.size) return nullptr;
        uint64_t length = STRUCTURE_HEADER_SIZE + static_cast<uint64_t>(*header.u32(40)) * STRUCTURE_MEMBER_SIZE;
        if (length > source.size()) return nullptr;
        ByteView rec = source.read(at, static_cast<uint32_t>(length));
        auto s = std::make_unique<StructureType>();
        if (!decodeStructure(rec, *s)) return nullptr;
        return (structures.decoded[i] = std::move(s)).get();
    }
};

namespace {

PrototypeTables gTables;

// Reads the file front to back; every step checks that what it reads lies
// inside the file, and the first fault stops the reading with a description.
// Only the fields that place the records are read here; the rest waits for
// a lookup.
class Reader {
public:
    explicit Reader(PrototypeTables::Data& data) : d_(data), src_(data.source) {}

    bool read(std::string& problem) {
        bool ok = readPrototypes(d_.library, "library prototypes") && readExtraEntries() &&
                  readPrototypes(d_.import, "import prototypes") && readStructures();
        if (!ok) problem = problem_;
        return ok;
    }

private:
    PrototypeTables::Data& d_;
    RecordSource& src_;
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
        ByteView field = src_.read(pos_, 4);
        if (!field.size) return fail((std::string("file ends before the count of ") + what).c_str(), pos_);
        uint32_t c = *field.u32(0);
        if (static_cast<uint64_t>(c) * minSize > src_.size() - (pos_ + 4))
            return fail((std::string("count of ") + what + " exceeds the file").c_str(), pos_);
        count = c;
        pos_ += 4;
        return true;
    }

    bool readPrototypes(RecordTable<Prototype>& table, const char* what) {
        uint32_t count;
        if (!readCount(count, PROTOTYPE_RECORD_HEADER, what)) return false;
        table.offsets.reserve(count);
        table.byName.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t at = pos_;
            ByteView lengthField = src_.read(at, 4);
            if (!lengthField.size) return fail("file ends before a prototype record", at);
            uint32_t length = *lengthField.u32(0);
            if (length < PROTOTYPE_RECORD_HEADER) return fail("prototype record shorter than its header", at);
            if (!ByteView(nullptr, src_.size()).has(at, length))
                return fail("prototype record runs past the end of the file", at);
            ByteView rec = src_.read(at, PROTOTYPE_RECORD_HEADER);
            if (!rec.size) return fail("prototype record cannot be read", at);
            uint32_t argCount = *rec.u32(76);
            if (argCount > (length - PROTOTYPE_RECORD_HEADER) / PROTOTYPE_ARG_SIZE)
                return fail("prototype arguments do not fit in their record", at);
            char name[32];
            readText(rec, 44, name, 32);
            table.add(static_cast<uint32_t>(at), name);
            pos_ = at + length;
        }
        table.finishIndex();
        return true;
    }

    bool readExtraEntries() {
        uint32_t count;
        if (!readCount(count, EXTRA_ENTRY_SIZE, "extra entries")) return false;
        d_.extraCount = count;
        pos_ += static_cast<uint64_t>(count) * EXTRA_ENTRY_SIZE;
        return true;
    }

    bool readStructures() {
        uint32_t count;
        if (!readCount(count, STRUCTURE_HEADER_SIZE, "structures")) return false;
        d_.structures.offsets.reserve(count);
        d_.structures.byName.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t at = pos_;
            ByteView header = src_.read(at, STRUCTURE_HEADER_SIZE);
            if (!header.size) return fail("structure header runs past the end of the file", at);
            char name[40];
            readText(header, 0, name, 40);
            uint32_t members = *header.u32(40);
            uint64_t body = at + STRUCTURE_HEADER_SIZE;
            if (static_cast<uint64_t>(members) * STRUCTURE_MEMBER_SIZE > src_.size() - body)
                return fail("structure members run past the end of the file", at);
            d_.structures.add(static_cast<uint32_t>(at), name);
            pos_ = body + static_cast<uint64_t>(members) * STRUCTURE_MEMBER_SIZE;
        }
        d_.structures.finishIndex();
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

PrototypeTables::PrototypeTables() = default;
PrototypeTables::~PrototypeTables() = default;
PrototypeTables::PrototypeTables(PrototypeTables&&) noexcept = default;
PrototypeTables& PrototypeTables::operator=(PrototypeTables&&) noexcept = default;

void PrototypeTables::clear() { d_.reset(); }

const Prototype* PrototypeTables::findLibrary(std::string_view name) const {
    return d_ ? d_->prototype(d_->library, d_->library.find(name)) : nullptr;
}
const Prototype* PrototypeTables::findImport(std::string_view name) const {
    return d_ ? d_->prototype(d_->import, d_->import.find(name)) : nullptr;
}
const StructureType* PrototypeTables::findStructure(std::string_view name) const {
    return d_ ? d_->structure(d_->structures.find(name)) : nullptr;
}

uint32_t PrototypeTables::libraryCount() const { return d_ ? static_cast<uint32_t>(d_->library.offsets.size()) : 0; }
uint32_t PrototypeTables::importCount() const { return d_ ? static_cast<uint32_t>(d_->import.offsets.size()) : 0; }
uint32_t PrototypeTables::structureCount() const {
    return d_ ? static_cast<uint32_t>(d_->structures.offsets.size()) : 0;
}
uint32_t PrototypeTables::extraCount() const { return d_ ? d_->extraCount : 0; }

const Prototype* PrototypeTables::library(uint32_t i) const { return d_ ? d_->prototype(d_->library, i) : nullptr; }
const Prototype* PrototypeTables::import(uint32_t i) const { return d_ ? d_->prototype(d_->import, i) : nullptr; }
const StructureType* PrototypeTables::structure(uint32_t i) const { return d_ ? d_->structure(i) : nullptr; }

bool readPrototypeTables(std::unique_ptr<PrototypeTables::Data> data, PrototypeTables& tables, std::string& problem) {
    tables.clear();
    if (!Reader(*data).read(problem)) return false;
    tables.d_ = std::move(data);
    return true;
}

bool parsePrototypeFile(ByteView bytes, PrototypeTables& tables, std::string& problem) {
    return readPrototypeTables(std::make_unique<PrototypeTables::Data>(bytes), tables, problem);
}

bool loadPrototypes() {
    gTables.clear();
    std::string path = dataPath("ProtoType.dat");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        progressText("Warning: cannot open library prototype data file\n");
        return false;
    }
    bool readOk = std::fseek(f, 0, SEEK_END) == 0;
    long size = readOk ? std::ftell(f) : -1;
    readOk = size >= 0 && size <= 0x7FFFFFFF && std::fseek(f, 0, SEEK_SET) == 0;
    if (!readOk) {
        std::fclose(f);
        reportProblem("cannot read the prototype file %s; no prototypes are used", path.c_str());
        return false;
    }
    // The tables own the file from here and read it as lookups need.
    auto data = std::make_unique<PrototypeTables::Data>(f, static_cast<uint32_t>(size));
    std::string problem;
    if (!readPrototypeTables(std::move(data), gTables, problem)) {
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
