/*
 * Turns a project and a program's declarations into C header text, and merges such text back into
 * a copy of a project. On import, importHeader parses the text, lets an Importer merge it, then
 * runs the merged project through the project file's own checks before reporting success. The
 * Importer takes structures before declarations, because types are checked against a name table
 * that must already hold them. On export, a HeaderWriter builds the declarations first and puts
 * the preamble together last, since printing types is what reveals which block structures must be
 * defined.
 */
#include "project/c_header.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "backend/result_stamp.h"
#include "image/prototypes.h"
#include "project/header_reader.h"
#include "project/project_apply.h"
#include "project/user_structures.h"

namespace {

// Lower-case digits without padding, so 0x401260 gives "0x401260". Callers cut the first two
// characters off to build names such as sub_401260. The longest result, ten characters and the
// terminator, fits the buffer.
std::string hexAddress(uint32_t a) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%" PRIx32, a);
    return b;
}

// ---------------------------------------------------------------------------
// Merging into the project.

constexpr int MAX_TYPEDEF_DEPTH = 16;

// Merges one parsed header into out.project, which must already hold the project to start from.
// The header, the program and out are held by reference and must outlive the object; the type
// names are copied, because structures() extends them.
class Importer {
public:
    Importer(const ParsedHeader& header, const std::string& fileName, const ProgramDeclarations& program,
             const CTypeNames& names, HeaderImport& out)
        : h_(header), file_(fileName), program_(program), names_(names), out_(out) {}

    // The order matters: the name tables must be filled before a declaration can be matched, and
    // structures must be laid out before a type can name them. Pruning comes last because
    // procedure() and global() create an edit record before they know whether anything will go
    // into it.
    void run() {
        // These notes get only the file name put before them, unlike those made by note(), which
        // adds the line itself.
        for (const std::string& n : h_.notes) out_.notes.push_back(file_ + ":" + n);
        // The maps keep pointers into program_, so its vectors must not change during the import.
        for (const DeclaredProcedure& p : program_.procedures) procAt_[p.address] = &p, procNamed_[p.name] = p.address;
        for (const DeclaredGlobal& g : program_.globals) globalAt_[g.address] = &g, globalNamed_[g.name] = g.address;
        // Project names are added to the program's rather than replacing them: if the project
        // calls sub_401260 copy_text, either name leads to 0x401260. Where both tables use one
        // name, the project's address wins.
        for (const auto& [a, e] : out_.project.procedures)
            if (!e.name.empty()) procNamed_[e.name] = a;
        for (const auto& [a, e] : out_.project.globals)
            if (!e.name.empty()) globalNamed_[e.name] = a;
        structures();
        for (const ParsedDeclaration& d : h_.declarations) {
            if (d.kind == ParsedDeclaration::Procedure) procedure(d);
            else global(d);
        }
        out_.project.prune();
    }

private:
    const ParsedHeader& h_;
    std::string file_;
    const ProgramDeclarations& program_;
    // A copy of the caller's names; structures() replaces it with one that also knows the
    // project's and the header's structures.
    CTypeNames names_;
    HeaderImport& out_;
    std::map<uint32_t, const DeclaredProcedure*> procAt_;
    std::map<uint32_t, const DeclaredGlobal*> globalAt_;
    std::map<std::string, uint32_t> procNamed_, globalNamed_;

    void note(int line, const std::string& what) { out_.notes.push_back(file_ + ":" + std::to_string(line) + ": " + what); }

    // The header's own typedefs followed to what they stand for.
    std::string resolved(const ParsedType& type) const {
        // Stars add up along the chain: with "typedef struct node* PNODE", the type "PNODE*"
        // becomes struct node with two stars. A name crv already knows as a typedef is kept as
        // written, and the depth limit ends a chain of typedefs that runs in a circle.
        ParsedType t = type;
        for (int depth = 0; depth < MAX_TYPEDEF_DEPTH && !t.function; ++depth) {
            auto it = h_.typedefs.find(t.base);
            if (it == h_.typedefs.end() || names_.typedefOf(t.base)) break;
            // The assignment below overwrites the whole type, so the stars gathered so far are
            // saved first.
            int stars = t.stars;
            t = it->second;
            t.stars += stars;
        }
        return t.text();
    }

    // The type as crv reads it; empty, with why, when crv cannot use it.
    std::string usable(const ParsedType& type, std::string& why) const {
        // Returns the spelling parseUserType produces, not the header's, so that the same type
        // written in two ways can be compared as text.
        std::string text = resolved(type);
        if (text.empty()) {
            why = "a type crv does not take (a union or a structure without a tag)";
            return {};
        }
        UserType t;
        if (!parseUserType(text, names_, t, why)) return {};
        return t.text;
    }

    // The same type as crv's: nothing to write into the project.
    bool sameType(const std::string& a, const std::string& b) const {
        // False also when either text cannot be parsed. A current type crv cannot read therefore
        // counts as different, and the header's type is written over it.
        UserType ta, tb;
        std::string why;
        return parseUserType(a, names_, ta, why) && parseUserType(b, names_, tb, why) && ta.text == tb.text;
    }

    // Works in two stages: collect every acceptable structure into the project, then lay them all
    // out and drop those that fail. On return names_ knows the survivors, which usable() needs for
    // the declarations that follow.
    void structures() {
        // Every tag is known before any member is read: members may point
        // to structures defined after them.
        Project& p = out_.project;
        for (const ParsedStructure& s : h_.structures) {
            // Passed over without a note: headers written by HeaderWriter define crv_block
            // structures themselves, and those are not the user's to edit.
            if (s.tag.empty() || s.tag.compare(0, 4, "crv_") == 0) continue;  // crv's own blocks
            if (!s.unusable.empty()) {
                note(s.line, "structure " + s.tag + " has " + s.unusable + ": passed over");
                continue;
            }
            // A tag that is known but not from the project belongs to crv.h. One the project
            // defines passes this test and is replaced further down.
            if (names_.hasStructure(s.tag) && !p.findStructure(s.tag)) {
                note(s.line, "crv.h declares struct " + s.tag + ": its layout is kept");
                continue;
            }
            StructEdit edit;
            std::string why;
            // One bad member rejects the whole structure, as leaving it out would shift the
            // offsets of those after it.
            for (const ParsedMember& m : s.members) {
                std::string text = resolved(m.type);
                if (text.empty() || m.count < 0) {
                    why = "member " + m.name + " has a type crv does not take";
                    break;
                }
                edit.members.push_back({m.name, text, m.count});
            }
            if (edit.members.empty() && why.empty()) why = "no members";
            if (!why.empty()) {
                note(s.line, "structure " + s.tag + ": " + why + ": passed over");
                continue;
            }
            // An existing entry is removed and the new one goes to the end of the list. If the
            // header defines a tag twice, the later definition wins.
            std::erase_if(p.structures, [&](const auto& e) { return e.first == s.tag; });
            p.structures.emplace_back(s.tag, std::move(edit));
            // Remembers where the structure came from, for a later layout note and for the final
            // count.
            lines_[s.tag] = s.line;
        }
        // Laid out together; one that cannot be goes, and the rest again.
        while (true) {
            // Each attempt works on a copy, so a failed layout leaves nothing half-added in
            // names_. Each failure removes one structure, so the loop comes to an end.
            CTypeNames trial = names_;
            std::map<std::string, StructureType> layouts;
            std::string problem;
            size_t failed = p.structures.size();
            if (layOutStructures(p, trial, layouts, problem, &failed)) {
                names_ = trial;
                break;
            }
            // The index starts out of range; if the layout names no culprit, the last structure is
            // the one dropped.
            if (failed >= p.structures.size()) failed = p.structures.size() - 1;
            auto bad = p.structures.begin() + static_cast<std::ptrdiff_t>(failed);
            note(lines_.count(bad->first) ? lines_[bad->first] : 0, problem + ": passed over");
            lines_.erase(bad->first);
            p.structures.erase(bad);
        }
        // Dropped structures were also erased from lines_, so this counts just the header's
        // structures that were laid out.
        out_.structures = static_cast<int>(lines_.size());
    }

    std::map<std::string, int> lines_;  // the structures taken, at their lines

    // A name worth keeping: one of the user's, not one a tool makes up.
    static bool meaningful(const std::string& name) {
        return isCIdentifier(name) && !isGeneratedName(name) && !addressInName(name);
    }

    // An address comment beats the name, and a known name beats the digits inside it: a procedure
    // the project has named sub_401260 is found where it really lies, even if that is another
    // address. Empty when none of the three gives an address.
    std::optional<uint32_t> match(const ParsedDeclaration& d, const std::map<std::string, uint32_t>& named) {
        if (d.address) return d.address;
        if (auto it = named.find(d.name); it != named.end()) return it->second;
        return addressInName(d.name);
    }

    // The declaration's name for what lies at `at`, kept in `name` and in
    // `named`, unless something else has it (there or taken: the note says
    // `other`) or crv.h declares it. True when the name changed.
    bool takeName(const ParsedDeclaration& d, uint32_t at, std::map<std::string, uint32_t>& named, bool taken,
                  const std::string& other, std::string& name) {
        // A name already held by this same address is no conflict.
        auto it = named.find(d.name);
        if ((it != named.end() && it->second != at) || taken) {
            note(d.line, other + " is called " + d.name + ": its name is not taken");
            return false;
        }
        if (headerDeclares(d.name)) {
            note(d.line, "crv.h declares " + d.name + ": its name is not taken");
            return false;
        }
        // The table changes at once, so later declarations of the same header see it: when the
        // project's name foo gives way to bar, foo is free for another address and bar is not.
        if (!name.empty()) named.erase(name);
        name = d.name;
        named[d.name] = at;
        return true;
    }

    // Name, return type and parameters are judged separately, so one that is refused does not stop
    // the others from being taken. Only what differs from the known declaration is written, which
    // makes importing an unchanged header a no-op.
    void procedure(const ParsedDeclaration& d) {
        std::optional<uint32_t> at = match(d, procNamed_);
        if (!at) return note(d.line, "no procedure is called " + d.name + " and no address is given: passed over");
        const DeclaredProcedure* known = procAt_.count(*at) ? procAt_[*at] : nullptr;
        // With no program to compare with, an address is accepted as it stands; otherwise it must
        // be the start of a known procedure.
        if (!known && !program_.empty())
            return note(d.line, "no procedure of the program starts at " + hexAddress(*at) + ": " + d.name + " passed over");
        // Creates the record if there is none, even if nothing below fills it; run() prunes
        // afterwards.
        ProcEdit& edit = out_.project.procedures[*at];
        bool changed = false;
        if (meaningful(d.name) && (!known || known->name != d.name))
            changed = takeName(d, *at, procNamed_, false, "another procedure", edit.name);
        std::string why;
        std::string ret = usable(d.type, why);
        if (ret.empty()) {
            note(d.line, "the return type of " + d.name + " is left to crv: " + why);
        } else if (!known || !sameType(ret, known->returnType)) {
            edit.returnType = ret;
            changed = true;
        }
        // The known procedure decides how many parameters there are. If it has two and the header
        // lists three, positions 0 and 1 are merged and the third is ignored; if the header lists
        // one, the second stays as it was.
        size_t count = known ? known->parameters.size() : d.parameters.size();
        if (d.parameters.size() != count)
            note(d.line, d.name + " takes " + std::to_string(count) + " parameters on the stack, not " +
                             std::to_string(d.parameters.size()) + ": those past them are passed over");
        // Names the project already gives to this procedure's parameters, kept up to date in the
        // loop so that no two positions end up with the same one.
        std::set<std::string> names;
        for (const auto& [i, v] : edit.parameters)
            if (!v.name.empty()) names.insert(v.name);
        for (size_t k = 0; k < std::min(count, d.parameters.size()); ++k) {
            const ParsedParameter& pp = d.parameters[k];
            // Parameters are keyed by position, counted from 0, not by name.
            VariableEdit& v = edit.parameters[static_cast<int32_t>(k)];
            const DeclaredParameter* kp = known ? &known->parameters[k] : nullptr;
            if (meaningful(pp.name) && (!kp || kp->name != pp.name) && v.name != pp.name) {
                if (names.count(pp.name)) {
                    note(d.line, "parameter " + std::to_string(k) + " of " + d.name + ": another is called " + pp.name);
                } else {
                    // The position's old name is released first, so a later parameter of the same
                    // declaration may take it.
                    names.erase(v.name);
                    v.name = pp.name;
                    names.insert(pp.name);
                    changed = true;
                }
            }
            std::string t = usable(pp.type, why);
            if (t.empty()) {
                // A type that resolves to no text is left to crv silently, unless it is a function
                // type; other unusable types get a note.
                if (!resolved(pp.type).empty() || pp.type.function)
                    note(d.line, "parameter " + std::to_string(k) + " of " + d.name + " is left to crv: " + why);
            } else if (!kp || !sameType(t, kp->type)) {
                v.type = t;
                changed = true;
            }
        }
        // Counts the declaration once, however many of its parts changed.
        if (changed) ++out_.procedures;
    }

    // Follows the same steps as procedure(), with two differences: the new name must not belong to
    // a procedure either, and the type has to pass a narrower test.
    void global(const ParsedDeclaration& d) {
        std::optional<uint32_t> at = match(d, globalNamed_);
        if (!at) return note(d.line, "no global is called " + d.name + " and no address is given: passed over");
        const DeclaredGlobal* known = globalAt_.count(*at) ? globalAt_[*at] : nullptr;
        if (!known && !program_.empty())
            return note(d.line, "the program uses no global at " + hexAddress(*at) + ": " + d.name + " passed over");
        GlobalEdit& edit = out_.project.globals[*at];
        bool changed = false;
        if (meaningful(d.name) && (!known || known->name != d.name))
            changed = takeName(d, *at, globalNamed_, procNamed_.count(d.name) > 0, "another global or a procedure", edit.name);
        std::string why;
        // For an array the type is left empty on purpose and the first branch below catches it, so
        // its name can still be taken without a note about its type.
        std::string t = d.count ? std::string() : usable(d.type, why);
        if (d.count) {
            // The elements' type is crv's: a global's type is one number's.
        } else if (t.empty()) {
            note(d.line, "the type of " + d.name + " is left to crv: " + why);
        } else if (!codeOfTypeText(t)) {
            // A type can be valid for crv and still be refused here, for instance a structure by
            // value.
            note(d.line, "the type of " + d.name + " is left to crv: a global takes a C base type or a pointer to one, not " + t);
        } else if (!known || !sameType(t, known->type)) {
            edit.type = t;
            changed = true;
        }
        if (changed) ++out_.globals;
    }

    // Such a name would clash with a declaration in crv.h. Because names_ has been extended by
    // now, the tags of the project's structures are refused as well.
    bool headerDeclares(const std::string& name) const {
        return names_.typedefOf(name) || names_.hasStructure(name) || findLibraryPrototype(name) || findImportPrototype(name);
    }
};

// ---------------------------------------------------------------------------
// Writing.

class HeaderWriter {
public:
    // Laying out the structures adds their tags to this object's copy of the names, so typeText()
    // accepts types that mention them. The project and the program are held by reference and must
    // outlive the writer.
    HeaderWriter(const Project& project, const ProgramDeclarations& program, const CTypeNames& names)
        : project_(project), program_(program), names_(names) {
        std::map<std::string, StructureType> layouts;
        std::string problem;
        // The project's structures were checked when it was read.
        layOutStructures(project_, names_, layouts, problem);
    }

    // Globals and procedures share one set of taken names, because C puts both in the same name
    // space. Globals come first, so in a clash the procedure is the one renamed.
    std::string text(const std::string& title) {
        std::string body;
        std::string structures = structureDefinitions(project_);
        std::set<std::string> taken;
        std::string globals, procedures;
        std::set<uint32_t> seen;
        for (const DeclaredGlobal& g : program_.globals) {
            // Marks the address as written, so that the loop over the project's records adds just
            // those the program does not list.
            seen.insert(g.address);
            const GlobalEdit* e = find(project_.globals, g.address);
            globals += globalLine(g.address, e && !e->name.empty() ? e->name : g.name, g.name,
                                  e && !e->type.empty() ? e->type : g.type, g.count, g.columns, taken);
        }
        // A global known to the project alone is written only if it has a name, with int standing
        // in for a missing type. The empty crv name makes unique() fall back to one built from the
        // address.
        for (const auto& [address, e] : project_.globals)
            if (!seen.count(address) && !e.name.empty())
                globals += globalLine(address, e.name, "", e.type.empty() ? "int" : e.type, 0, 0, taken);
        seen.clear();
        for (const DeclaredProcedure& p : program_.procedures) {
            seen.insert(p.address);
            procedures += procedureLine(p, find(project_.procedures, p.address), taken);
        }
        // A procedure known to the project alone gets a made-up declaration for procedureLine() to
        // apply the edits to. Parameters run up to the highest edited position: edits at 0 and 2
        // give arg0, arg1 and arg2, all int until an edit says otherwise.
        for (const auto& [address, e] : project_.procedures) {
            if (seen.count(address)) continue;
            DeclaredProcedure p;
            p.address = address;
            p.returnType = "int";
            p.name = "sub_" + hexAddress(address).substr(2);
            if (!e.parameters.empty())
                for (int32_t k = 0; k <= e.parameters.rbegin()->first; ++k)
                    p.parameters.push_back({"arg" + std::to_string(k), "int"});
            procedures += procedureLine(p, &e, taken);
        }
        std::string t = "/* " + title + ": the names and types of " + project_.executable.fileName + " (" +
                        std::to_string(project_.executable.size) + " bytes) as crv knows them.\n" +
                        " * The comment before a declaration holds the address it stands for; crv\n"
                        " * --import-header and vexal's File > Import Header read them back.\n"
                        " * It compiles with crv.h: clang --target=i686-pc-windows-msvc -fsyntax-only\n"
                        " */\n#pragma once\n#include \"crv.h\"\n\n";
        if (!structures.empty()) t += structures + "\n";
        // Must come after all the lines above were built, since typeText() fills blocks_ as they
        // are made. A block of 16 bytes is written as "struct crv_block16 { int w[4]; };".
        for (int32_t bytes : blocks_) t += "struct crv_block" + std::to_string(bytes) + " { int w[" + std::to_string(bytes / 4) + "]; };\n";
        if (!blocks_.empty()) t += "\n";
        if (!globals.empty()) t += globals + "\n";
        return t + procedures;
    }

private:
    const Project& project_;
    const ProgramDeclarations& program_;
    CTypeNames names_;
    // Sizes in bytes of the blocks used so far; being a set, it yields one definition for each
    // size, in rising order.
    std::set<int32_t> blocks_;

    template <typename Map>
    static const typename Map::mapped_type* find(const Map& m, uint32_t address) {
        auto it = m.find(address);
        return it == m.end() ? nullptr : &it->second;
    }

    bool declaredByHeader(const std::string& name) const {
        return names_.typedefOf(name) || names_.hasStructure(name) || findLibraryPrototype(name) || findImportPrototype(name);
    }

    // The user's name where it can stand, else crv's.
    std::string nameOf(const std::string& user, const std::string& crv, const std::set<std::string>& taken) const {
        // The fallback is returned unchecked; globalLine() and procedureLine() pass the result
        // through unique() for that reason.
        if (!user.empty() && isCIdentifier(user) && !taken.count(user) && !declaredByHeader(user)) return user;
        return crv;
    }

    // A type the header can print: one crv.h or the project declares, or
    // crv's blocks; else int, or void* for a pointer crv has no name for.
    std::string typeText(const std::string& text) {
        // Not const, because accepting a block type records its size in blocks_.
        UserType t;
        std::string why;
        if (parseUserType(text, names_, t, why)) return t.text;
        if (text.compare(0, 16, "struct crv_block") == 0) {
            char* end = nullptr;
            long bytes = std::strtol(text.c_str() + 16, &end, 10);
            // The number must run to the end of the text and be a positive multiple of four below
            // 1 << 20. So "struct crv_block16" is kept, "struct crv_block6" becomes int, and
            // "struct crv_block16*" fails at the star and becomes void*.
            if (end && *end == '\0' && bytes > 0 && bytes % 4 == 0 && bytes < (1 << 20)) {
                blocks_.insert(static_cast<int32_t>(bytes));
                return text;
            }
        }
        return text.find('*') != std::string::npos ? "void*" : "int";
    }

    // A name no other declaration has: else one of the address, which an
    // import takes back by it.
    static std::string unique(const std::string& name, const char* prefix, uint32_t address, const std::set<std::string>& taken) {
        // The address name is not checked against taken, so callers must test the result again.
        if (isCIdentifier(name) && !taken.count(name)) return name;
        return prefix + hexAddress(address).substr(2);
    }

    std::string globalLine(uint32_t address, const std::string& user, const std::string& crv, const std::string& type,
                           int32_t count, int32_t columns, std::set<std::string>& taken) {
        std::string name = unique(nameOf(user, crv, taken), "DAT_", address, taken);
        // If even the address name is in use, the declaration is left out rather than written
        // twice under one name.
        if (taken.count(name)) return {};
        taken.insert(name);
        std::string dims;
        if (count > 0) dims = "[" + std::to_string(count) + "]";
        // Columns count only together with a row count: 3 and 4 give "[3][4]", while 0 and 4 give
        // no brackets.
        if (count > 0 && columns > 0) dims += "[" + std::to_string(columns) + "]";
        // The comment holds nothing but the address, the form in which an import matches a
        // declaration whatever its name.
        return "/* " + hexAddress(address) + " */ extern " + typeText(type) + " " + name + dims + ";\n";
    }

    // Returns one prototype line, or nothing when its name is already used. Each part comes from
    // the edit if that gives one, else from the program's declaration; e may be null.
    std::string procedureLine(const DeclaredProcedure& p, const ProcEdit* e, std::set<std::string>& taken) {
        std::string name = unique(nameOf(e ? e->name : "", p.name, taken), "sub_", p.address, taken);
        if (taken.count(name)) return {};
        taken.insert(name);
        std::string ret = typeText(e && !e->returnType.empty() ? e->returnType : p.returnType);
        std::string t = "/* " + hexAddress(p.address) + " */ " + ret + (p.stdcall ? " __stdcall " : " ") + name + "(";
        // Parameter names need to be unique only within their own prototype, so this set is
        // separate from taken.
        std::set<std::string> params;
        for (size_t k = 0; k < p.parameters.size(); ++k) {
            const VariableEdit* v = nullptr;
            if (e)
                if (auto it = e->parameters.find(static_cast<int32_t>(k)); it != e->parameters.end()) v = &it->second;
            std::string pname = nameOf(v ? v->name : "", p.parameters[k].name, params);
            // Here a clash is settled by position: if both parameters are called len, the second
            // is written as arg1.
            if (!isCIdentifier(pname) || params.count(pname)) pname = "arg" + std::to_string(k);
            params.insert(pname);
            t += (k ? ", " : "") + typeText(v && !v->type.empty() ? v->type : p.parameters[k].type) + " " + pname;
        }
        // "(void)" states that there are no parameters, where empty brackets in older C leave them
        // unspecified. The ellipsis is added only after a named parameter, which C before C23
        // demands.
        if (p.parameters.empty()) t += "void";
        else if (p.variadic) t += ", ...";
        return t + ");\n";
    }
};

}  // namespace

std::string headerText(const Project& project, const ProgramDeclarations& program, const CTypeNames& names,
                       const std::string& title) {
    return HeaderWriter(project, program, names).text(title);
}

// Works on a copy of the project, so the caller's own is untouched whatever happens. out is
// cleared at the start and again if the final checks fail, so a false return leaves nothing
// half-merged in it.
bool importHeader(std::string_view text, const std::string& fileName, const Project& project,
                  const ProgramDeclarations& program, const CTypeNames& names, HeaderImport& out, std::string& problem) {
    out = HeaderImport{};
    if (text.size() > HEADER_MAX_BYTES) {
        problem = fileName + ": is larger than " + std::to_string(HEADER_MAX_BYTES >> 20) + " MB";
        return false;
    }
    ParsedHeader header;
    try {
        // Only HeaderError is turned into a message; any other exception passes on to the caller.
        header = readHeaderDeclarations(text);
    } catch (const HeaderError& e) {
        problem = fileName + ":" + std::to_string(e.line) + ": " + e.why;
        return false;
    }
    out.project = project;
    std::map<std::string, StructureType> layouts;
    Importer(header, fileName, program, names, out).run();
    // What the project file would refuse is refused here, before any write.
    std::map<std::string, UserType> types;
    // The Importer's extended names are gone with it, so the check starts again from the caller's.
    // The order of the tests below counts: layOutStructures must add the tags to all before
    // checkProjectTypes looks types up in it.
    CTypeNames all = names;
    Project check;
    // Writes the project as text and parses it again, so that what could be saved but not read
    // back is caught here.
    if (!parseProject(projectText(out.project), check, problem) ||
        !layOutStructures(out.project, all, layouts, problem) || !checkProjectTypes(out.project, all, types, problem)) {
        problem = fileName + ": the project it makes would be refused: " + problem;
        out = HeaderImport{};
        return false;
    }
    return true;
}

bool readHeaderFile(const std::string& path, std::string& text, std::string& problem) {
    std::error_code ec;
    // The error_code forms do not throw. A directory, or a path that cannot be examined, is
    // reported as no such file too.
    if (!std::filesystem::is_regular_file(path, ec)) {
        problem = path + ": no such file";
        return false;
    }
    uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || !readWholeFile(path, text)) {
        problem = path + ": cannot be read";
        return false;
    }
    // Both sizes are tested because the file may change between being measured and being read.
    if (size > HEADER_MAX_BYTES || text.size() > HEADER_MAX_BYTES) {
        problem = path + ": is larger than " + std::to_string(HEADER_MAX_BYTES >> 20) + " MB";
        return false;
    }
    return true;
}

// problem is set only on failure.
bool saveHeaderFile(const std::string& path, const std::string& text, std::string& problem) {
    if (writeFileAtomically(path, text)) return true;
    problem = "cannot write " + path;
    return false;
}
