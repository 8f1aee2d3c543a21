/*
 * Turns project text into a Project and back, and ties a project to one executable by size and
 * hash. Loading goes from loadProject through parseProject to a ProjectReader, which walks the
 * JSON tree record by record, stops at the first problem and leaves it as a sentence in the
 * caller's string. Saving goes the other way through projectText, which builds the whole text
 * before anything is written. Both directions treat an empty string as "not given": the reader
 * leaves an absent member empty, and the writer leaves an empty one out of names, types and
 * procedure comments.
 */
#include "project/project_file.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "backend/result_stamp.h"
#include "pipeline/run_state.h"
#include "project/c_types.h"
#include "project/json.h"

namespace {

// Has no leading zeros, so 0x00401000 in a file comes back as 0x401000 in messages and in saved
// text. The longest result is 10 characters and a terminator, which fits the buffer.
std::string hexAddress(uint32_t a) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%" PRIx32, a);
    return b;
}

// The zero padding matters: executable() accepts exactly 16 digits after the 8 characters of the
// prefix, so a hash of 1 has to be written as fnv1a64:0000000000000001.
std::string hashText(uint64_t h) {
    char b[32];
    std::snprintf(b, sizeof b, "fnv1a64:%016" PRIx64, h);
    return b;
}

// Reads one record kind of the file, naming the record in every problem.
class ProjectReader {
public:
    // Holds a reference, so the string has to outlive the reader. It is written only by fail().
    explicit ProjectReader(std::string& problem) : problem_(problem) {}

    bool read(const JsonValue& root, Project& out) {
        if (root.kind != JsonKind::Object) return fail("the file", "is no JSON object");
        const JsonValue* format = root.find("format");
        if (!format || !format->isString() || format->text != PROJECT_FORMAT_NAME)
            return fail("the file", std::string("is no project file (its \"format\" is not \"") + PROJECT_FORMAT_NAME + "\")");
        // The version is judged before the member names are, so that a file of another version is
        // refused for its version and not for a member that this one doesn't know.
        const JsonValue* version = root.find("version");
        std::optional<int64_t> v = version ? version->integer() : std::nullopt;
        if (!v) return fail("the file", "has no format version");
        if (*v != PROJECT_FORMAT_VERSION)
            return fail("the file", "is of format version " + std::to_string(*v) + "; this program reads version " +
                                        std::to_string(PROJECT_FORMAT_VERSION));
        if (!known(root, "the file", {"format", "version", "executable", "procedures", "globals", "comments", "structures"}))
            return false;
        if (!executable(root.find("executable"), out.executable)) return false;
        // Set by each arrayOf call before it is read; null means the array is absent, and the
        // loops then run over an empty vector. The conditional yields a temporary vector, which
        // the range-for keeps alive for the whole loop.
        const JsonValue* list;
        if (!arrayOf(root, "procedures", list)) return false;
        for (const JsonValue& p : list ? list->items : std::vector<JsonValue>{})
            if (!procedure(p, out)) return false;
        // Globals have to come after procedures: global() looks each name up in procNames_, which
        // is complete only once every procedure has been read.
        if (!arrayOf(root, "globals", list)) return false;
        for (const JsonValue& g : list ? list->items : std::vector<JsonValue>{})
            if (!global(g, out)) return false;
        if (!arrayOf(root, "comments", list)) return false;
        for (const JsonValue& c : list ? list->items : std::vector<JsonValue>{})
            if (!comment(c, out)) return false;
        if (!arrayOf(root, "structures", list)) return false;
        for (const JsonValue& s : list ? list->items : std::vector<JsonValue>{})
            if (!structure(s, out)) return false;
        return true;
    }

private:
    std::string& problem_;
    // Names given so far in the whole file. Parameters and locals aren't in here; procedure()
    // keeps a set of its own for them.
    std::set<std::string> procNames_, globalNames_;

    // Returns false so that a check can report and leave in one statement; callers pass that false
    // straight up, which keeps the first problem as the one reported.
    bool fail(const std::string& where, const std::string& why) {
        problem_ = where + " " + why;
        return false;
    }

    // Refusing unknown members makes a misspelt key an error instead of an edit silently lost. It
    // also establishes that the record is an object, so each reader calls it before looking up
    // members.
    bool known(const JsonValue& record, const std::string& where, std::initializer_list<const char*> members) {
        if (record.kind != JsonKind::Object) return fail(where, "is no JSON object");
        for (const auto& [name, value] : record.members) {
            bool ok = false;
            for (const char* m : members) ok = ok || name == m;
            if (!ok) return fail(where, "has an unknown member \"" + name + "\"");
        }
        return true;
    }

    // An absent array is no error: out becomes null and the result is true. Only a member of
    // another kind fails.
    bool arrayOf(const JsonValue& record, const char* key, const JsonValue*& out) {
        out = record.find(key);
        if (out && out->kind != JsonKind::Array) return fail(std::string("\"") + key + "\"", "is no array");
        return true;
    }

    // A text member; absent is empty.
    bool text(const JsonValue& record, const char* key, const std::string& where, std::string& out) {
        // When the member is absent, out is left as it was, so callers pass a string that is still
        // empty.
        const JsonValue* v = record.find(key);
        if (!v) return true;
        if (!v->isString()) return fail(where, std::string("has a \"") + key + "\" that is no string");
        out = v->text;
        return true;
    }

    // An absent or empty name passes, meaning that crv's name stays. Otherwise it must be an
    // identifier and must not look like a name crv makes up, since the two could then meet in one
    // output.
    bool name(const JsonValue& record, const std::string& where, std::string& out) {
        if (!text(record, "name", where, out)) return false;
        if (!out.empty() && !isCIdentifier(out)) return fail(where, "has the name \"" + out + "\", which is no C identifier");
        if (isGeneratedName(out)) return fail(where, "has the name \"" + out + "\", of the form crv gives its own names");
        return true;
    }

    // Also builds where, the label for later problems in the record. It starts as the bare kind,
    // such as "procedure", and gains the address once that has been read: "procedure 0x401000".
    bool address(const JsonValue& record, const std::string& what, uint32_t& out, std::string& where) {
        const JsonValue* a = record.find("address");
        where = what;
        if (!a || !a->isString()) return fail(what, "has no \"address\" (a string such as \"0x401000\")");
        const std::string& t = a->text;
        // Between 3 and 10 characters means 0x and one to eight digits, so the value fits 32 bits
        // and the conversion below can neither throw nor lose bits.
        if (t.size() < 3 || t.size() > 10 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X') ||
            t.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
            return fail(what, "has the address \"" + t + "\", which is no hexadecimal 0x... of 32 bits");
        // Records are keyed by this number and not by its spelling, so 0x401000 and 0X00401000
        // count as the same address and the second is refused as a duplicate.
        out = static_cast<uint32_t>(std::stoul(t.substr(2), nullptr, 16));
        where = what + " " + hexAddress(out);
        return true;
    }

    bool executable(const JsonValue* e, ExecutableIdentity& out) {
        if (!e) return fail("the file", "names no executable");
        if (!known(*e, "\"executable\"", {"name", "size", "hash"})) return false;
        if (!text(*e, "name", "\"executable\"", out.fileName)) return false;
        const JsonValue* size = e->find("size");
        std::optional<int64_t> s = size ? size->integer() : std::nullopt;
        // The sign is checked before the cast, which would turn -1 into a huge size.
        if (!s || *s < 0) return fail("\"executable\"", "has no size");
        out.size = static_cast<uint64_t>(*s);
        std::string hash;
        if (!text(*e, "hash", "\"executable\"", hash)) return false;
        // 24 is the 8 characters of the prefix plus 16 digits. Only lower case is taken, which is
        // what hashText writes, and 16 digits always fit the 64-bit result.
        if (hash.size() != 24 || hash.compare(0, 8, "fnv1a64:") != 0 ||
            hash.find_first_not_of("0123456789abcdef", 8) != std::string::npos)
            return fail("\"executable\"", "has no hash of the form fnv1a64: and 16 hex digits");
        out.hash = std::stoull(hash.substr(8), nullptr, 16);
        return true;
    }

    bool variable(const JsonValue& v, const std::string& where, VariableEdit& out) {
        if (!name(v, where, out.name) || !text(v, "type", where, out.type)) return false;
        return true;
    }

    // Fills a local ProcEdit and adds it to the project only at the end, so a procedure that fails
    // halfway leaves no partial record behind.
    bool procedure(const JsonValue& p, Project& out) {
        std::string where;
        uint32_t at;
        if (!known(p, "a procedure", {"address", "name", "returns", "comment", "parameters", "locals"}) ||
            !address(p, "procedure", at, where))
            return false;
        if (out.procedures.count(at)) return fail(where, "is given twice");
        ProcEdit edit;
        if (!name(p, where, edit.name) || !text(p, "returns", where, edit.returnType) || !text(p, "comment", where, edit.comment))
            return false;
        // Unnamed procedures are skipped, since any number of them may keep crv's name; only names
        // the user gave have to differ.
        if (!edit.name.empty() && !procNames_.insert(edit.name).second)
            return fail(where, "has the name \"" + edit.name + "\", which another procedure has");
        // Shared by the parameters and the locals below: a parameter and a local of one procedure
        // can't both be named count, while two procedures may each have one.
        std::set<std::string> names;
        const JsonValue* list;
        if (!arrayOf(p, "parameters", list)) return false;
        for (const JsonValue& v : list ? list->items : std::vector<JsonValue>{}) {
            if (!known(v, where + ": a parameter", {"index", "name", "type"})) return false;
            const JsonValue* index = v.find("index");
            std::optional<int64_t> i = index ? index->integer() : std::nullopt;
            if (!i || *i < 0 || *i > 255) return fail(where + ": a parameter", "has no \"index\" (0 for the first)");
            // This text hides the outer at, the procedure's address, inside the loop; the emplace
            // at the end of the method uses the address again.
            std::string at = where + ": parameter " + std::to_string(*i);
            VariableEdit edit1;
            if (!variable(v, at, edit1)) return false;
            // The edit is copied into the map, not moved, because its name is still needed for the
            // check that follows.
            if (!edit.parameters.emplace(static_cast<int32_t>(*i), edit1).second) return fail(at, "is given twice");
            if (!edit1.name.empty() && !names.insert(edit1.name).second)
                return fail(at, "has the name \"" + edit1.name + "\", which another variable of the procedure has");
        }
        if (!arrayOf(p, "locals", list)) return false;
        for (const JsonValue& v : list ? list->items : std::vector<JsonValue>{}) {
            if (!known(v, where + ": a local", {"was", "name", "type"})) return false;
            std::string was;
            if (!text(v, "was", where + ": a local", was)) return false;
            if (!isCIdentifier(was)) return fail(where + ": a local", "has no \"was\" (the name crv gives it)");
            // Locals are keyed by the name crv gives them, so that name identifies the record in
            // messages and in the duplicate check, whatever the new name is.
            std::string at = where + ": local " + was;
            VariableEdit edit1;
            if (!variable(v, at, edit1)) return false;
            // Read through variable() like a parameter, so a type gets this far and is refused
            // here with its own message instead of as an unknown member.
            if (!edit1.type.empty()) return fail(at, "has a type: only parameters, returns and globals take one");
            if (!edit.locals.emplace(was, edit1).second) return fail(at, "is given twice");
            if (!edit1.name.empty() && !names.insert(edit1.name).second)
                return fail(at, "has the name \"" + edit1.name + "\", which another variable of the procedure has");
        }
        out.procedures.emplace(at, std::move(edit));
        return true;
    }

    bool global(const JsonValue& g, Project& out) {
        std::string where;
        uint32_t at;
        if (!known(g, "a global", {"address", "name", "type"}) || !address(g, "global", at, where)) return false;
        if (out.globals.count(at)) return fail(where, "is given twice");
        GlobalEdit edit;
        if (!name(g, where, edit.name) || !text(g, "type", where, edit.type)) return false;
        // A global is checked against the procedures as well as the other globals. The insert
        // comes first, and an empty name skips both tests.
        if (!edit.name.empty() && (!globalNames_.insert(edit.name).second || procNames_.count(edit.name)))
            return fail(where, "has the name \"" + edit.name + "\", which a procedure or another global has");
        out.globals.emplace(at, std::move(edit));
        return true;
    }

    // Checks only the form: tags, member names, counts and that a type is there. Whether a type's
    // text names a real type isn't decided here.
    bool structure(const JsonValue& s, Project& out) {
        if (!known(s, "a structure", {"name", "members"})) return false;
        std::string tag;
        if (!text(s, "name", "a structure", tag)) return false;
        if (!isCIdentifier(tag)) return fail("a structure", "has no \"name\" that is a C identifier");
        std::string where = "structure " + tag;
        // Structures are kept in a vector to preserve the file's order, so a repeated tag is
        // looked for by search and not caught by an insert.
        if (out.findStructure(tag)) return fail(where, "is given twice");
        const JsonValue* list;
        if (!arrayOf(s, "members", list)) return false;
        if (!list || list->items.empty()) return fail(where, "has no members");
        StructEdit edit;
        std::set<std::string> names;
        for (const JsonValue& m : list->items) {
            if (!known(m, where + ": a member", {"name", "type", "count"})) return false;
            MemberEdit member;
            if (!text(m, "name", where + ": a member", member.name)) return false;
            if (!isCIdentifier(member.name)) return fail(where + ": a member", "has no \"name\" that is a C identifier");
            std::string at = where + ": member " + member.name;
            if (!names.insert(member.name).second) return fail(at, "is given twice");
            if (!text(m, "type", at, member.type)) return false;
            if (member.type.empty()) return fail(at, "has no \"type\"");
            if (const JsonValue* count = m.find("count")) {
                std::optional<int64_t> n = count->integer();
                // A count that is given must be from 1 to 1048576. Zero is refused, because in
                // MemberEdit it means "no array", which a file says by leaving the member out; a
                // count of 1 is an array of one element.
                if (!n || *n < 1 || *n > MAX_MEMBER_COUNT) return fail(at, "has a \"count\" that is no number of elements");
                member.count = static_cast<int32_t>(*n);
            }
            edit.members.push_back(std::move(member));
        }
        out.structures.emplace_back(tag, std::move(edit));
        return true;
    }

    bool comment(const JsonValue& c, Project& out) {
        std::string where;
        uint32_t at;
        if (!known(c, "a comment", {"address", "text"}) || !address(c, "comment", at, where)) return false;
        std::string t;
        if (!text(c, "text", where, t)) return false;
        // Comments at an instruction are kept to one line. An empty text is accepted, and prune()
        // drops such records.
        if (t.find_first_of("\n\r") != std::string::npos) return fail(where, "has more than one line");
        if (!out.comments.emplace(at, t).second) return fail(where, "is given twice");
        return true;
    }
};

}  // namespace

// An empty name is never generated, as both tests need at least one character after the prefix;
// name() relies on this for records without a name.
bool isGeneratedName(std::string_view name) {
    // The prefix and then decimal digits to the end: loc3 matches, but loc and loc3a don't. This
    // is why argx is listed beside arg: in argx1 the x would end the match for arg.
    auto numbered = [&](std::string_view prefix) {
        return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
               name.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos;
    };
    // The x is among the allowed characters so that the 0x of gVal_0x403000 passes. The test is
    // wider than an address: data_cafe matches too, since all its letters after the prefix are hex
    // digits, while data_size doesn't.
    auto hexTail = [&](std::string_view prefix) {
        return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
               name.find_first_not_of("0123456789abcdefx", prefix.size()) == std::string_view::npos;
    };
    for (const char* prefix : {"loc", "arg", "argx", "proc_", "InDirectCall_"})
        if (numbered(prefix)) return true;
    for (const char* prefix : {"gVal_", "gData_", "data_", "gap_", "ptr_", "str_", "tbl_"})
        if (hexTail(prefix)) return true;
    return false;
}

namespace {

// Appends one "key": value pair, or nothing for an empty value. first says whether a comma is
// still unneeded; the callers here start it at false because they have already written the address
// or key.
void member(std::string& out, const char* key, const std::string& value, bool& first) {
    if (value.empty()) return;
    out += first ? "" : ", ";
    out += std::string("\"") + key + "\": " + jsonQuote(value);
    first = false;
}

// keyText is a finished JSON pair. With "index": 0 and only the name count set, the result is
// {"index": 0, "name": "count"}.
std::string variableText(const std::string& keyText, const VariableEdit& v) {
    std::string t = "{" + keyText;
    bool first = false;
    member(t, "name", v.name, first);
    member(t, "type", v.type, first);
    return t + "}";
}

}  // namespace

const StructEdit* Project::findStructure(std::string_view tag) const {
    // Structures aren't sorted by tag, so this is a linear search. The pointer refers into the
    // vector and stops being valid when a structure is added.
    for (const auto& [name, s] : structures)
        if (name == tag) return &s;
    return nullptr;
}

void Project::prune() {
    // Inner records go first, because ProcEdit::empty() looks only at whether the maps have
    // entries. A procedure whose sole parameter has neither name nor type becomes empty here and
    // is then dropped by the next step.
    for (auto& [address, p] : procedures) {
        std::erase_if(p.parameters, [](const auto& e) { return e.second.name.empty() && e.second.type.empty(); });
        std::erase_if(p.locals, [](const auto& e) { return e.second.name.empty() && e.second.type.empty(); });
    }
    std::erase_if(procedures, [](const auto& e) { return e.second.empty(); });
    std::erase_if(globals, [](const auto& e) { return e.second.empty(); });
    std::erase_if(comments, [](const auto& e) { return e.second.empty(); });
}

ExecutableIdentity identityOf(std::string_view fileName, std::string_view bytes) {
    ExecutableIdentity id;
    // Either kind of slash ends the folder part, so the saved name carries no path. Without a
    // slash the whole text is the name.
    size_t slash = fileName.find_last_of("/\\");
    id.fileName = std::string(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
    id.size = bytes.size();
    id.hash = contentHash(bytes);
    return id;
}

// Starts from an empty project, but a failure midway leaves the records read so far in out, so use
// it only when the result is true; loadProject clears it when it refuses.
bool parseProject(std::string_view text, Project& out, std::string& problem) {
    out = Project{};
    JsonValue root;
    if (!parseJson(text, root, problem)) return false;
    return ProjectReader(problem).read(root, out);
}

// One record a line, in address order: two versions of a project differ
// in the lines of what changed.
std::string projectText(const Project& project) {
    std::string t = "{\n";
    t += std::string("  \"format\": ") + jsonQuote(PROJECT_FORMAT_NAME) + ",\n";
    t += "  \"version\": " + std::to_string(PROJECT_FORMAT_VERSION) + ",\n";
    t += "  \"executable\": {\"name\": " + jsonQuote(project.executable.fileName) +
         ", \"size\": " + std::to_string(project.executable.size) + ", \"hash\": " + jsonQuote(hashText(project.executable.hash)) +
         "},\n";
    t += "  \"procedures\": [";
    // The separator goes before each record: a line break for the first, a comma and a line break
    // after that, so no comma trails the last. An empty list stays on one line as [].
    const char* sep = "\n";
    for (const auto& [address, p] : project.procedures) {
        t += sep;
        sep = ",\n";
        t += "    {\"address\": " + jsonQuote(hexAddress(address));
        // False from the start, since the address is already in the record and whatever follows
        // needs a comma.
        bool first = false;
        member(t, "name", p.name, first);
        member(t, "returns", p.returnType, first);
        member(t, "comment", p.comment, first);
        if (!p.parameters.empty()) {
            t += ",\n     \"parameters\": [";
            const char* vsep = "";
            for (const auto& [index, v] : p.parameters) {
                t += vsep + variableText("\"index\": " + std::to_string(index), v);
                vsep = ", ";
            }
            t += "]";
        }
        if (!p.locals.empty()) {
            t += ",\n     \"locals\": [";
            const char* vsep = "";
            for (const auto& [was, v] : p.locals) {
                t += vsep + variableText("\"was\": " + jsonQuote(was), v);
                vsep = ", ";
            }
            t += "]";
        }
        t += "}";
    }
    t += project.procedures.empty() ? "],\n" : "\n  ],\n";
    t += "  \"globals\": [";
    sep = "\n";
    for (const auto& [address, g] : project.globals) {
        t += sep;
        sep = ",\n";
        t += "    {\"address\": " + jsonQuote(hexAddress(address));
        bool first = false;
        member(t, "name", g.name, first);
        member(t, "type", g.type, first);
        t += "}";
    }
    t += project.globals.empty() ? "],\n" : "\n  ],\n";
    t += "  \"comments\": [";
    sep = "\n";
    for (const auto& [address, c] : project.comments) {
        t += sep;
        sep = ",\n";
        t += "    {\"address\": " + jsonQuote(hexAddress(address)) + ", \"text\": " + jsonQuote(c) + "}";
    }
    // No comma here, as this may be the last member; the structures add their own in front when
    // there are any.
    t += project.comments.empty() ? "]" : "\n  ]";
    // Left out when there are none: the file stays as earlier versions wrote it.
    if (!project.structures.empty()) {
        t += ",\n  \"structures\": [";
        sep = "\n";
        // Written in the vector's order and not sorted by tag, because a member may hold a
        // structure declared before it and sorting could put the holder first.
        for (const auto& [tag, s] : project.structures) {
            t += sep;
            sep = ",\n";
            t += "    {\"name\": " + jsonQuote(tag) + ", \"members\": [";
            const char* msep = "";
            for (const MemberEdit& m : s.members) {
                t += std::string(msep) + "{\"name\": " + jsonQuote(m.name) + ", \"type\": " + jsonQuote(m.type);
                // Zero has to be left out: the reader refuses a count below 1 and takes an absent
                // one as no array.
                if (m.count) t += ", \"count\": " + std::to_string(m.count);
                t += "}";
                msep = ", ";
            }
            t += "]}";
        }
        t += "\n  ]";
    }
    return t + "\n}\n";
}

uint64_t projectFileHash(std::string_view text) {
    uint64_t h = contentHash(text);
    // A real hash of 0 becomes 1, so that it can't be mistaken for the 0 that projectHashBeside
    // returns when there is no project.
    return h ? h : 1;
}

// Hashes the file's bytes without parsing them, so a change of layout alone counts as a change. A
// file that exists but can't be read gives 0 as well.
uint64_t projectHashBeside(const std::string& executablePath) {
    std::string text;
    std::error_code ec;
    std::string path = projectPathFor(executablePath);
    if (!std::filesystem::exists(path, ec) || !readWholeFile(path, text)) return 0;
    return projectFileHash(text);
}

// The stem already ends in the dot, which is why only the bare extension is added.
std::string projectPathFor(const std::string& executablePath) { return outputStem(executablePath) + "crv"; }

// The checks run from cheap to costly: existence, size, reading, parsing, and last the identity,
// which is known only once the text has been parsed. A missing file leaves problem untouched.
ProjectLoad loadProject(const std::string& path, const ExecutableIdentity& executable, Project& out, std::string& problem) {
    out = Project{};
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return ProjectLoad::Missing;
    // Every refusal goes through here, so out is empty again and problem names the file, however
    // far the loading got.
    auto refuse = [&](const std::string& why) {
        problem = "project " + path + ": " + why;
        out = Project{};
        return ProjectLoad::Refused;
    };
    uintmax_t size = std::filesystem::file_size(path, ec);
    // Has to come before the size test: on failure file_size returns the largest value, which
    // would be reported as a file that is too large.
    if (ec) return refuse("cannot be read (" + ec.message() + ")");
    // Tested before the file is read, so an oversized one is never loaded into memory. The shift
    // turns bytes into megabytes for the message: 64 << 20 gives 64.
    if (size > PROJECT_MAX_BYTES) return refuse("is larger than " + std::to_string(PROJECT_MAX_BYTES >> 20) + " MB");
    std::string text;
    if (!readWholeFile(path, text)) return refuse("cannot be read");
    std::string why;
    if (!parseProject(text, out, why)) return refuse(why);
    // Compares size and hash only, so a renamed copy of the executable is accepted. The message is
    // put together before refuse() runs, which is needed because refuse() clears the out it quotes
    // from.
    if (!(out.executable == executable)) {
        std::string made = out.executable.fileName.empty() ? "another executable" : out.executable.fileName;
        return refuse("was made for " + made + " (" + std::to_string(out.executable.size) + " bytes, " +
                      hashText(out.executable.hash) + "), not for this one (" + std::to_string(executable.size) +
                      " bytes, " + hashText(executable.hash) + ")");
    }
    return ProjectLoad::Loaded;
}

// Writes the project as it stands, without pruning or checking it; records emptied by an edit are
// still saved unless prune() was called before.
bool saveProject(const std::string& path, const Project& project, std::string& problem) {
    if (writeFileAtomically(path, projectText(project))) return true;
    problem = "cannot write the project " + path;
    return false;
}
