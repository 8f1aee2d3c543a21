#include "project/user_structures.h"

#include <algorithm>
#include <cstdio>

namespace {

// What a member takes: bytes and alignment. MSVC aligns a scalar to its
// size (double and __int64 to 8), a structure to its widest member.
struct Extent {
    uint32_t size = 0;
    uint32_t align = 1;
};

uint32_t roundUp(uint32_t n, uint32_t align) { return (n + align - 1) / align * align; }

// The alignment crv.h's structures have: their members are 4 bytes wide at
// most but for a few doubles, and the prototype file keeps no more.
constexpr uint32_t HEADER_STRUCTURE_ALIGN = 4;

uint32_t alignOf(const StructureType& s, const std::map<std::string, Extent>& extents) {
    auto it = extents.find(s.name);
    return it == extents.end() ? HEADER_STRUCTURE_ALIGN : it->second.align;
}

}  // namespace

uint32_t structureSize(const StructureType& s) {
    uint32_t end = 0;
    for (const StructureMember& m : s.members) end = std::max(end, m.offset + m.size);
    return end;
}

bool layOutStructures(const Project& project, CTypeNames& names, std::map<std::string, StructureType>& out,
                      std::string& problem, size_t* failed) {
    out.clear();
    size_t index = 0;
    auto refuse = [&](std::string why) {
        problem = std::move(why);
        if (failed) *failed = index;
        return false;
    };
    // Every tag first: a member may point to a structure declared after it.
    for (const auto& [tag, s] : project.structures) {
        if (names.hasStructure(tag) || names.typedefOf(tag)) return refuse("structure " + tag + " has a name crv.h declares");
        if (tag.size() >= sizeof(StructureType{}.name))
            return refuse("structure " + tag + " has a name longer than " + std::to_string(sizeof(StructureType{}.name) - 1) +
                          " characters");
        ++index;
    }
    index = 0;
    for (const auto& [tag, s] : project.structures) names.addStructure(tag);
    std::map<std::string, Extent> extents;
    for (const auto& [tag, s] : project.structures) {
        StructureType type{};
        std::snprintf(type.name, sizeof type.name, "%s", tag.c_str());
        uint32_t offset = 0, align = 1;
        for (const MemberEdit& m : s.members) {
            std::string where = "structure " + tag + ": member " + m.name;
            UserType t;
            std::string why;
            if (!parseUserType(m.type, names, t, why)) return refuse(where + " has the type " + why);
            if (m.name.size() >= sizeof(StructureMember{}.name) || t.text.size() >= sizeof(StructureMember{}.typeName))
                return refuse(where + " has a name or type longer than " + std::to_string(sizeof(StructureMember{}.name) - 1) +
                              " characters");
            Extent e{static_cast<uint32_t>(t.size), static_cast<uint32_t>(std::max(t.size, 1))};
            if (!t.pointer && !t.structure.empty()) {
                // A structure held whole: one laid out before this one, or crv.h's.
                auto known = out.find(t.structure);
                const StructureType* held = known != out.end() ? &known->second : findStructureType(t.structure);
                if (!held || held->members.empty())
                    return refuse(where + " holds a struct " + t.structure + " whose size is not known here" +
                                  (t.structure == tag ? " (it is the structure itself)" : ""));
                e.align = alignOf(*held, extents);
                e.size = roundUp(structureSize(*held), e.align);
            } else if (t.size == 0) {
                return refuse(where + " has the type " + t.text + ", which has no size");
            }
            e.align = std::min<uint32_t>(e.align, 8);
            uint64_t bytes = uint64_t{e.size} * static_cast<uint64_t>(m.count ? m.count : 1);
            offset = roundUp(offset, e.align);
            if (offset + bytes > (1u << 24)) return refuse(where + " ends past 16 MB");
            StructureMember member{};
            std::snprintf(member.name, sizeof member.name, "%s", m.name.c_str());
            std::snprintf(member.typeName, sizeof member.typeName, "%s", t.text.c_str());
            member.offset = offset;
            member.type = t.code;
            member.size = static_cast<uint32_t>(bytes);
            // An array's element is read at its own offset; only a whole
            // member of a number's size reads as the member.
            if (m.count) member.type |= TYPE_POINTER_BIT;
            type.members.push_back(member);
            offset += static_cast<uint32_t>(bytes);
            align = std::max(align, e.align);
        }
        extents[tag] = {roundUp(offset, align), align};
        out.emplace(tag, std::move(type));
        ++index;
    }
    return true;
}

std::string structureDefinitions(const Project& project) {
    if (project.structures.empty()) return {};
    std::string t;
    for (const auto& [tag, s] : project.structures) t += "typedef struct " + tag + " " + tag + ";\n";
    for (const auto& [tag, s] : project.structures) {
        t += "struct " + tag + " {";
        for (const MemberEdit& m : s.members) {
            t += " " + m.type + " " + m.name;
            if (m.count) t += "[" + std::to_string(m.count) + "]";
            t += ";";
        }
        t += " };\n";
    }
    return t;
}
