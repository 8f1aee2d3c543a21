// Archives written by the real tools, and crv naming the library functions
// of a program linked against them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "image/archive.h"
#include "image/library_index.h"
#include "support/test_support.h"

namespace {

const fs::path WORK = CRV_LIBRARY_WORK_DIR;
const char* const FLAVOURS[] = {"ms", "gnu"};
// Symbol, and the name crv gives it.
const std::pair<const char*, const char*> FUNCTIONS[] = {
    {"_lib_strlen", "lib_strlen"}, {"_lib_strcmp", "lib_strcmp"},          {"_lib_tick", "lib_tick"},
    {"@lib_fast@8", "lib_fast"},   {"_lib_sum_lengths", "lib_sum_lengths"},
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs crv on a copy of the program with the given data directory and
// returns its listing.
std::string listingWith(const fs::path& dataDir) {
    ScratchDir dir;
    fs::copy_file(WORK / "libuser.exe", dir / "libuser.exe");
    // What main reaches: the counts below are of the program's own
    // procedures and the library functions they call, not of the startup.
    CommandResult r = runCrv({"-q", "--reach=main", "--data-dir", dataDir.string(), "libuser.exe"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return readText(dir / "libuser.a");
}

}  // namespace

TEST(RealArchive, BothFormatsGiveTheSameSignatures) {
    std::map<std::string, std::vector<LibrarySignature>> byFlavour;
    for (const char* flavour : FLAVOURS) {
        SCOPED_TRACE(flavour);
        std::string reason;
        auto ar = loadArchive((WORK / (std::string("libc-") + flavour + ".lib")).string(), &reason);
        ASSERT_TRUE(ar) << reason;
        std::vector<std::string> members;
        for (const ArchiveMember& m : ar->members) members.push_back(m.memberName);
        // The librarian stores the members in the reverse of the order given.
        std::sort(members.begin(), members.end());
        // rt_formatting_helpers.obj is too long for the header: long-name table.
        EXPECT_EQ(members, (std::vector<std::string>{"rt_counter.obj", "rt_formatting_helpers.obj", "rt_string.obj"}));
        auto& sigs = byFlavour[flavour];
        for (const ArchiveMember& m : ar->members) extractSignatures(m, sigs);
        std::sort(sigs.begin(), sigs.end(),
                  [](const LibrarySignature& a, const LibrarySignature& b) { return a.symbolName < b.symbolName; });
    }
    const auto& ms = byFlavour["ms"];
    const auto& gnu = byFlavour["gnu"];
    ASSERT_EQ(ms.size(), gnu.size());
    for (size_t i = 0; i < ms.size(); ++i) {
        EXPECT_EQ(ms[i].symbolName, gnu[i].symbolName);
        EXPECT_EQ(ms[i].objectName, gnu[i].objectName);
        EXPECT_EQ(ms[i].code, gnu[i].code);
        EXPECT_EQ(ms[i].relocations.size(), gnu[i].relocations.size());
    }
    auto find = [&](const std::string& name) -> const LibrarySignature* {
        auto it = std::find_if(ms.begin(), ms.end(), [&](const LibrarySignature& s) { return s.symbolName == name; });
        return it == ms.end() ? nullptr : &*it;
    };
    for (const auto& [symbol, name] : FUNCTIONS) EXPECT_NE(find(symbol), nullptr) << symbol;
    const LibrarySignature* strlenSig = find("_lib_strlen");
    const LibrarySignature* strcmpSig = find("_lib_strcmp");
    const LibrarySignature* sumSig = find("_lib_sum_lengths");
    const LibrarySignature* tickSig = find("_lib_tick");
    ASSERT_TRUE(strlenSig && strcmpSig && sumSig && tickSig);
    // One section for both string functions: lib_strlen's bytes run on
    // through lib_strcmp's.
    EXPECT_GT(strlenSig->codeLength, strcmpSig->codeLength);
    EXPECT_TRUE(std::equal(strcmpSig->code.begin(), strcmpSig->code.end(), strlenSig->code.end() - strcmpSig->codeLength));
    auto refersTo = [](const LibrarySignature* s, const std::string& symbol, uint16_t type) {
        return std::any_of(s->relocations.begin(), s->relocations.end(), [&](const LibraryRelocation& r) {
            return r.relocSymbol == symbol && r.relocType == type;
        });
    };
    EXPECT_TRUE(refersTo(sumSig, "_lib_strlen", 0x14));  // call displacement
    EXPECT_TRUE(refersTo(tickSig, "_lib_limit", 0x06));  // absolute address
}

TEST(RealArchive, CrvNamesTheLibraryFunctionsAndDoesNotParseThem) {
    for (const char* flavour : FLAVOURS) {
        SCOPED_TRACE(flavour);
        // The program has the VC6 release startup: VC6Lib\libc.lib.
        ScratchDir data;
        fs::create_directories(data / "VC6Lib");
        fs::copy_file(WORK / (std::string("libc-") + flavour + ".lib"), data / "VC6Lib" / "libc.lib");
        std::string listing = listingWith(data.path());
        for (const auto& [symbol, name] : FUNCTIONS) {
            // lib_strcmp is called by main; the others too, with relocated
            // fields (calls, an absolute address) that differ from the library.
            EXPECT_EQ(count(listing, std::string(" CALL                ") + name + "\n"), 1u) << name;
            EXPECT_EQ(count(listing, std::string("BeginProc ") + name + " "), 0u) << name;
        }
        // main and user_twice only.
        EXPECT_EQ(count(listing, "BeginProc "), 2u) << listing;
        EXPECT_EQ(count(listing, "BeginProc proc_1 "), 1u);
    }
}

TEST(RealArchive, WithoutTheArchiveTheyAreUserCode) {
    ScratchDir emptyData;
    std::string listing = listingWith(emptyData.path());
    EXPECT_EQ(count(listing, "lib_"), 0u);
    // main, the five library functions and user_twice.
    EXPECT_EQ(count(listing, "BeginProc "), 7u) << listing;
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(count(listing, "BeginProc proc_" + std::to_string(n) + " "), 1u) << n;
}
