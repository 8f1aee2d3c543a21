/*
 * Builds prototype files byte by byte and checks how they are parsed, looked up and applied to
 * procedures. The helpers lay out records and structures, join them into the tables of one file
 * and wrap the bytes in a view for parsePrototypeFile(), or the bytes are written as ProtoType.dat
 * for loadPrototypes(). The loading path goes through the global data directory, so those tests
 * set it before loading and put it back at the end. The last tests need the build's results: they
 * read the generated data file, or run the coverage script and the protogen tool and judge them by
 * exit status and output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "frontend/proc.h"
#include "frontend/registers.h"
#include "image/pe_image.h"
#include "image/prototypes.h"
#include "pipeline/arena.h"
#include "pipeline/settings.h"
#include "support/test_support.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Writes the value lowest byte first, whatever the host's byte order: 0x1234 becomes 34 12 00 00.
// There is no bounds check, so b must already reach at + 4.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
// Copies the characters without a terminator. The end of the string comes from the zero bytes the
// buffer was filled with, so a text must be shorter than its field.
void putText(Bytes& b, size_t at, const char* text) { std::memcpy(b.data() + at, text, std::strlen(text)); }
void append32(Bytes& b, uint32_t v) {
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}

struct ArgSpec {
    // The low part is the type code, and 0x10000 marks a pointer to it: 100 | 0x10000 is a pointer
    // to the type that typeName gives.
    int32_t type;
    const char* name;
    const char* typeName;
};

// One prototype record; `extra` bytes of filler sit between the fixed
// header and the arguments.
Bytes record(const char* name, int32_t ret, const char* retName, std::vector<ArgSpec> args, uint8_t variadic = 0,
             uint32_t extra = 0, uint32_t classLink = 0) {
    // The fixed header takes 85 bytes and an argument 69. strncpy, with three arguments and 12
    // extra bytes, comes to 85 + 12 + 207 = 304.
    uint32_t length = 85 + extra + 69 * static_cast<uint32_t>(args.size());
    Bytes r(length, 0);
    put32(r, 0, length);
    put32(r, 8, static_cast<uint32_t>(ret));
    putText(r, 12, retName);
    putText(r, 44, name);
    put32(r, 76, static_cast<uint32_t>(args.size()));
    r[80] = variadic;
    // Follows the single variadic byte directly, so this field is unaligned and the header ends at
    // 85, not at a multiple of four.
    put32(r, 81, classLink);
    // Filler that is not zero, so that a reader taking the arguments from offset 85 would get
    // rubbish instead of passing by luck.
    for (uint32_t k = 85; k < 85 + extra; ++k) r[k] = 0xEE;
    for (size_t k = 0; k < args.size(); ++k) {
        // An entry is 4 bytes of type, two 32-byte texts and one last byte that stays zero, 69 in
        // all.
        size_t e = 85 + extra + 69 * k;
        put32(r, e, static_cast<uint32_t>(args[k].type));
        putText(r, e + 4, args[k].name);
        putText(r, e + 36, args[k].typeName);
    }
    return r;
}

struct MemberSpec {
    const char* name;
    const char* typeName;
    uint32_t offset, type, kind, size;
};

Bytes structure(const char* name, std::vector<MemberSpec> members) {
    // Unlike a prototype record, a structure stores no length. Its size follows from the member
    // count at offset 40, 44 + 80 * count, so a wrong count also misplaces what comes after it.
    Bytes s(44 + 80 * members.size(), 0);
    putText(s, 0, name);
    put32(s, 40, static_cast<uint32_t>(members.size()));
    for (size_t k = 0; k < members.size(); ++k) {
        size_t e = 44 + 80 * k;
        putText(s, e, members[k].name);
        putText(s, e + 32, members[k].typeName);
        put32(s, e + 64, members[k].offset);
        put32(s, e + 68, members[k].type);
        put32(s, e + 72, members[k].kind);
        put32(s, e + 76, members[k].size);
    }
    return s;
}

// A whole file from its four tables.
Bytes file(std::vector<Bytes> library, uint32_t extraCount, std::vector<Bytes> imports, std::vector<Bytes> structs) {
    Bytes f;
    auto table = [&f](const std::vector<Bytes>& entries) {
        append32(f, static_cast<uint32_t>(entries.size()));
        for (const Bytes& e : entries) f.insert(f.end(), e.begin(), e.end());
    };
    // The order is part of the format: library, extra entries, imports, structures. The tables
    // have no offsets, so each one is found by walking past those before it.
    table(library);
    append32(f, extraCount);
    // The extra entries are 69 bytes each. Their contents are filler here; the tests look at their
    // count and at the tables behind them being found.
    f.resize(f.size() + 69 * extraCount, 0x55);
    table(imports);
    table(structs);
    return f;
}

// Holds a pointer into b, so b must outlive the view and must not be resized while it is in use.
ByteView view(const Bytes& b) { return {b.data(), static_cast<uint32_t>(b.size())}; }

// printf and POINT appear twice with different contents, so a lookup that took the later entry
// would return other values: return type 3 instead of 6, no members instead of two.
Bytes sampleFile() {
    return file({record("printf", 6, "int", {{22, "format", "char*"}}, 1),
                 // Twelve bytes of the record's own between header and arguments.
                 record("strncpy", 22, "char*", {{22, "dest", "char*"}, {22, "src", "char*"}, {13, "n", "size_t"}}, 0, 12),
                 record("printf", 3, "void", {})},
                2,
                {record("WNDPROC", 7, "LRESULT",
                        {{21, "hWnd", "HWND"}, {13, "uMsg", "UINT"}, {13, "wParam", "WPARAM"}, {7, "lParam", "LPARAM"}})},
                {structure("POINT", {{"x", "LONG", 0, 7, 0, 4}, {"y", "LONG", 4, 7, 0, 4}}),
                 structure("WNDCLASSA", {{"style", "UINT", 0, 13, 0, 4}, {"lpfnWndProc", "WNDPROC", 4, 100, 2, 4}}),
                 structure("POINT", {})});
}

Proc* freshProc(const char* name) {
    // EXPECT_TRUE, because gtest's fatal assertions need a function that returns void. The arena
    // is created anew on each call, so the tests finish with one Proc before they ask for the
    // next.
    EXPECT_TRUE(arenaCreate());
    Proc* p = newProc();
    std::snprintf(p->name, sizeof p->name, "%s", name);
    return p;
}
}  // namespace

TEST(PrototypeFile, ReadsTheFourTablesWithFirstMatchLookups) {
    PrototypeTables t;
    std::string problem;
    Bytes f = sampleFile();
    ASSERT_TRUE(parsePrototypeFile(view(f), t, problem)) << problem;
    EXPECT_EQ(t.libraryCount(), 3u);
    EXPECT_EQ(t.extraCount(), 2u);
    ASSERT_EQ(t.importCount(), 1u);
    ASSERT_EQ(t.structureCount(), 3u);

    // The first of two entries of one name wins, in every table.
    const Prototype* printfProto = t.findLibrary("printf");
    ASSERT_NE(printfProto, nullptr);
    EXPECT_EQ(printfProto->returnType, 6);
    EXPECT_EQ(printfProto->variadic, 1);
    EXPECT_EQ(t.findStructure("POINT")->members.size(), 2u);
    EXPECT_EQ(t.findLibrary("Printf"), nullptr);  // case matters
    EXPECT_EQ(t.findImport("printf"), nullptr);   // tables are apart

    // Arguments come from the end of the record, past its own bytes.
    const Prototype* s = t.findLibrary("strncpy");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->args.size(), 3u);
    // The record is 304 bytes long and its three arguments take 207, so the first starts at 97.
    // Counting from the end is what skips the 12 filler bytes.
    EXPECT_STREQ(s->args[0].name, "dest");
    EXPECT_STREQ(s->args[2].name, "n");
    EXPECT_STREQ(s->args[2].typeName, "size_t");
    EXPECT_EQ(s->args[2].type, 13);

    EXPECT_STREQ(t.findImport("WNDPROC")->args[3].typeName, "LPARAM");
    const StructureMember& m = t.findStructure("WNDCLASSA")->members[1];
    EXPECT_STREQ(m.name, "lpfnWndProc");
    EXPECT_STREQ(m.typeName, "WNDPROC");
    EXPECT_EQ(m.offset, 4u);
    EXPECT_EQ(m.type, 100);
    // The sample wrote kind 2 for this member and 0 for the plain ones. The kind, together with
    // the type name, leads from a structure member to a callback's prototype.
    EXPECT_EQ(m.kind, MEMBER_FUNCTION_POINTER);
    EXPECT_EQ(m.size, 4u);
}

TEST(PrototypeFile, LongNamesMatchOnTheirFirst31Characters) {
    // The name field holds 31 characters, and so does a procedure's name.
    PrototypeTables t;
    std::string problem;
    // The name is exactly 31 characters long, which fills the 32-byte field up to its terminator.
    Bytes f = file({record("InitializeCriticalSectionAndSpi", 6, "BOOL", {})}, 0, {}, {});
    ASSERT_TRUE(parsePrototypeFile(view(f), t, problem));
    EXPECT_NE(t.findLibrary("InitializeCriticalSectionAndSpinCount"), nullptr);
    EXPECT_NE(t.findLibrary("InitializeCriticalSectionAndSpi"), nullptr);
    // The longer name is cut to 31 characters and then compared as a whole. A shorter beginning of
    // the stored name is no match.
    EXPECT_EQ(t.findLibrary("InitializeCriticalSection"), nullptr);
}

TEST(PrototypeFile, DamagedFilesAreRefusedWithEmptyTables) {
    Bytes good = sampleFile();
    Bytes proto = record("f", 6, "int", {{6, "a", "int"}});
    struct Case {
        const char* what;
        Bytes bytes;
        const char* problem;
    };
    // The file around the record is well formed, so the record is the one thing that can be
    // refused.
    auto withLibrary = [](Bytes rec) { return file({rec}, 0, {}, {}); };
    Bytes zeroLength = proto;
    // With a length of 0 a reader that steps by the length would stay on the same record.
    put32(zeroLength, 0, 0);
    Bytes shortLength = proto;
    // One byte less than the 85-byte header, the nearest length that must be refused.
    put32(shortLength, 0, 84);
    Bytes pastEnd = proto;
    put32(pastEnd, 0, 100000);
    Bytes tooManyArgs = proto;
    // Two arguments would need 85 + 138 = 223 bytes, and the record has 154.
    put32(tooManyArgs, 76, 2);
    Bytes hugeArgs = proto;
    // In 32-bit arithmetic 85 + 69 * 0xFFFFFFFF wraps round to 16, which would seem to fit in the
    // record. The check must not multiply that way.
    put32(hugeArgs, 76, 0xFFFFFFFF);
    Bytes hugeCount;
    append32(hugeCount, 0xFFFFFFFF);
    // 196 bytes follow the count. The count has to be held against the file's size before space is
    // set aside for that many records.
    hugeCount.resize(200, 0);
    Bytes membersPastEnd = file({}, 0, {}, {structure("S", {{"a", "int", 0, 6, 0, 4}})});
    // The second member would need 80 bytes more than the file has.
    put32(membersPastEnd, 16 + 40, 2);  // after the four counts
    Bytes structHeaderCut = file({}, 0, {}, {structure("S", {})});
    structHeaderCut.resize(structHeaderCut.size() - 10);
    // Two records whose lengths each pass but whose sum runs past the end.
    Bytes secondCut = file({proto, proto}, 0, {}, {});
    // Leaves the count, the first record whole and 20 bytes of the second, less than a header.
    secondCut.resize(4 + proto.size() + 20);

    // The case that ends inside the tables keeps 160 bytes: 4 for the count, 154 for the first
    // record and 2 of the next record's length field, so even reading a length has to be checked.
    const Case cases[] = {
        {"empty file", {}, "count of library prototypes"},
        {"file ends inside the tables", Bytes(good.begin(), good.begin() + 4 + 85 + 69 + 2), ""},
        {"record length 0", withLibrary(zeroLength), "shorter than its header"},
        {"record length below the header", withLibrary(shortLength), "shorter than its header"},
        {"record length past the end", withLibrary(pastEnd), "past the end"},
        {"arguments beyond the record", withLibrary(tooManyArgs), "do not fit"},
        {"argument count near 2^32", withLibrary(hugeArgs), "do not fit"},
        {"count near 2^32", hugeCount, "exceeds the file"},
        {"structure members past the end", membersPastEnd, "structure members"},
        {"structure header cut", structHeaderCut, ""},
        {"second record cut", secondCut, ""},
        {"no structure count", Bytes(good.begin(), good.begin() + 8 + 0), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrototypeTables t;
        std::string problem;
        EXPECT_FALSE(parsePrototypeFile(view(c.bytes), t, problem));
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_TRUE(t.libraryCount() == 0 && t.importCount() == 0 && t.structureCount() == 0 && t.extraCount() == 0);
        // Several of these files begin with a whole record named f. A failed parse must drop what
        // it had already read, not leave a partial table.
        EXPECT_EQ(t.findLibrary("f"), nullptr);
    }
}

TEST(PrototypeFile, LoadingWarnsOnAMissingFileRefusesADamagedOneAndReloadsEachRun) {
    ScratchDir dir;
    // The settings are global to the test program, so the directory is put back at the end for the
    // tests that follow.
    std::string saved = gSettings.dataDir;
    gSettings.dataDir = dir.path().string();

    Captured missing = captureStreams([] { EXPECT_FALSE(loadPrototypes()); });
    // A missing file is a warning on standard output, while a damaged one is reported on the error
    // stream below. Both make loadPrototypes() return false.
    EXPECT_EQ(missing.out, "Warning: cannot open library prototype data file\n");

    writeFile(dir / "ProtoType.dat", sampleFile());
    ASSERT_TRUE(loadPrototypes());
    EXPECT_NE(findLibraryPrototype("printf"), nullptr);
    EXPECT_NE(findImportPrototype("WNDPROC"), nullptr);
    EXPECT_NE(findStructureType("WNDCLASSA"), nullptr);

    // A damaged file replaces what the previous run loaded with nothing.
    Bytes damaged = sampleFile();
    // 100 bytes end inside the first record, which runs from offset 4 to 158.
    damaged.resize(100);
    writeFile(dir / "ProtoType.dat", damaged);
    Captured bad = captureStreams([] { EXPECT_FALSE(loadPrototypes()); });
    EXPECT_EQ(bad.err.rfind("crv: prototype file ", 0), 0u) << bad.err;
    EXPECT_NE(bad.err.find("damaged"), std::string::npos);
    EXPECT_EQ(findLibraryPrototype("printf"), nullptr);

    fs::remove(dir / "ProtoType.dat");
    captureStreams([] { loadPrototypes(); });
    EXPECT_EQ(prototypeTables().libraryCount(), 0u);
    gSettings.dataDir = saved;
}

// The run's tables read records from the file as lookups need them, through
// a window far smaller than a real file: records past it, one across its
// edge and a structure at the end must come out as they do from the bytes
// in memory, and a file cut short under the run yields nothing, not a crash.
TEST(PrototypeFile, TheOpenFileGivesTheRecordsTheBytesInMemoryGive) {
    std::vector<Bytes> library;
    for (int i = 0; i < 600; ++i) {
        std::string name = "f" + std::to_string(i);
        std::string argName = "a" + std::to_string(i);
        // Return type, variadic byte and filler length vary with i, so a record read from the
        // wrong place shows. The lengths run from 223 to 229 bytes, which keeps the records from
        // falling on a regular grid. record() copies the texts, so the two strings may go at the
        // end of the round.
        library.push_back(record(name.c_str(), 6 + i % 3, "int",
                                 {{13, argName.c_str(), "UINT"}, {100 | 0x10000, "p", "POINT"}}, i % 2, i % 7));
    }
    Bytes f = file(library, 3, {record("WNDPROC", 7, "LRESULT", {{21, "hWnd", "HWND"}})},
                   {structure("POINT", {{"x", "LONG", 0, 7, 0, 4}, {"y", "LONG", 4, 7, 0, 4}})});
    // The 600 records alone take 135595 bytes, just above the 131072 asked for here. Fewer or
    // shorter records would no longer make the window move.
    ASSERT_GT(f.size(), 2u * 64 * 1024);
    PrototypeTables inMemory;
    std::string problem;
    ASSERT_TRUE(parsePrototypeFile(view(f), inMemory, problem)) << problem;

    ScratchDir dir;
    std::string saved = gSettings.dataDir;
    gSettings.dataDir = dir.path().string();
    writeFile(dir / "ProtoType.dat", f);
    ASSERT_TRUE(loadPrototypes());
    const PrototypeTables& fromFile = prototypeTables();
    ASSERT_EQ(fromFile.libraryCount(), 600u);
    EXPECT_EQ(fromFile.extraCount(), 3u);
    // Backwards, so that every record needs the window moved.
    for (uint32_t i = 600; i-- > 0;) {
        // The loop tests i before it lowers it, so i runs from 599 down to 0 and the unsigned
        // counter does not wrap inside the body.
        const Prototype* a = fromFile.library(i);
        const Prototype* b = inMemory.library(i);
        ASSERT_NE(a, nullptr) << i;
        ASSERT_NE(b, nullptr) << i;
        EXPECT_STREQ(a->name, b->name);
        EXPECT_EQ(a->returnType, b->returnType);
        EXPECT_EQ(a->variadic, b->variadic);
        ASSERT_EQ(a->args.size(), 2u);
        EXPECT_STREQ(a->args[0].name, b->args[0].name);
        EXPECT_STREQ(a->args[1].typeName, "POINT");
        EXPECT_EQ(a->args[1].type, 100 | 0x10000);
    }
    EXPECT_EQ(findLibraryPrototype("f599"), fromFile.library(599));  // decoded once, same address
    EXPECT_STREQ(findImportPrototype("WNDPROC")->args[0].name, "hWnd");
    ASSERT_NE(findStructureType("POINT"), nullptr);
    EXPECT_EQ(findStructureType("POINT")->members.back().offset, 4u);

    // Cut short after loading: what was decoded stays, the rest is gone.
    ASSERT_TRUE(loadPrototypes());
    // The reload above dropped the records decoded in the loop, so f0 is the one prototype decoded
    // before the file is cut.
    const Prototype* early = findLibraryPrototype("f0");
    ASSERT_NE(early, nullptr);
    // The first 1000 bytes hold f0 to f3 whole. f500 starts beyond offset 111000 and the
    // structures lie at the end, so neither can be read any more.
    fs::resize_file(dir / "ProtoType.dat", 1000);
    // The same address, not merely equal contents: a pointer handed out earlier stays valid
    // although its bytes have left the file.
    EXPECT_EQ(findLibraryPrototype("f0"), early);
    EXPECT_EQ(findLibraryPrototype("f500"), nullptr);
    EXPECT_EQ(findStructureType("POINT"), nullptr);
    // Drops the tables, so that later tests do not find records of this file.
    resetPrototypes();
    gSettings.dataDir = saved;
}

TEST(PrototypeApply, FormalsReturnRegisterAndFlags) {
    PrototypeTables t;
    std::string problem;
    // The return codes cover the cases that differ: one and two bytes wide, double, void (3), none
    // given (0) and a pointer made by the 0x10000 bit.
    Bytes f = file(
        {record("fgets", 22, "char*", {{22, "str", "char*"}, {6, "n", "int"}, {100 | 0x10000, "stream", "FILE"}}, 0, 0, 7),
         record("sprintf", 6, "int", {{22, "buffer", "char*"}, {4 | 0x10000, "format", "char"}}, 1),
         record("getchar8", 4, "char", {}), record("getu8", 11, "unsigned char", {}),
         record("gets16", 5, "short", {}), record("getu16", 12, "unsigned short", {}),
         record("pow", 9, "double", {{9, "x", "double"}, {9, "y", "double"}}),
         record("GetVersionExA", 6, "BOOL", {{38, "pdw", "LPDWORD"}}),
         record("noret", 0, "", {{6, "a", "int"}}), record("nothing", 3, "void", {}),
         record("argvOf", 22 | 0x10000, "char*", {{22 | 0x10000, "argv", "char*"}})},
        0, {}, {});
    ASSERT_TRUE(parsePrototypeFile(view(f), t, problem)) << problem;

    Proc* p = freshProc("fgets");
    applyPrototype(p, *t.findLibrary("fgets"));
    ASSERT_EQ(p->formals.items.count, 3);
    const Formal& stream = p->formals.items[2];
    EXPECT_STREQ(stream.name, "stream");
    EXPECT_STREQ(stream.typeName, "FILE");  // a structure pointer keeps its bare name
    EXPECT_EQ(stream.type, 100);
    EXPECT_TRUE(stream.isPointer);
    // Offsets start at 4, above the return address, so three 4-byte arguments lie at 4, 8 and 12.
    EXPECT_EQ(stream.stackOffset, 12);
    EXPECT_TRUE(p->formals.items[0].isPointer);  // code 22 is "char*"
    EXPECT_FALSE(p->formals.items[1].isPointer);
    EXPECT_EQ(p->formals.totalSize, 12);
    // The end of the last argument, 12 + 4. It is 4 more than the total size because the return
    // address is counted in.
    EXPECT_EQ(p->formals.highestEnd, 16);
    EXPECT_EQ(p->retType, 22);
    EXPECT_STREQ(p->retTypeName, "char*");
    EXPECT_EQ(p->retReg, R_EAX);
    EXPECT_EQ(p->liveOut, regMask(R_EAX));
    EXPECT_TRUE(p->flags & PROC_RETVAL_DECIDED);
    EXPECT_FALSE(p->flags & PROC_VARARGS);

    p = freshProc("sprintf");
    applyPrototype(p, *t.findLibrary("sprintf"));
    EXPECT_STREQ(p->formals.items[1].typeName, "char*");  // pointer bit below 100 adds the "*"
    EXPECT_EQ(p->formals.items[1].type, 4);
    EXPECT_TRUE(p->formals.items[1].isPointer);
    EXPECT_TRUE(p->flags & PROC_VARARGS);

    struct RetCase {
        const char* name;
        int32_t reg;
    };
    // The return code picks the register: 4 and 11 give AL, 5 and 12 give AX, and a double is put
    // down as EAX. For void there is none, and 0 stands for that.
    for (const RetCase& c : {RetCase{"getchar8", R_AL}, RetCase{"getu8", R_AL}, RetCase{"gets16", R_AX},
                             RetCase{"getu16", R_AX}, RetCase{"pow", R_EAX}, RetCase{"nothing", 0}}) {
        SCOPED_TRACE(c.name);
        p = freshProc(c.name);
        applyPrototype(p, *t.findLibrary(c.name));
        EXPECT_EQ(p->retReg, c.reg);
        // With no register the mask has to be empty, so 0 must not be passed to regMask() as if it
        // were a register number.
        EXPECT_EQ(p->liveOut, c.reg ? regMask(static_cast<uint32_t>(c.reg)) : 0u);
        EXPECT_TRUE(p->flags & PROC_RETVAL_DECIDED);
    }

    // Doubles take two stack slots: the second one starts at 12.
    p = freshProc("pow");
    applyPrototype(p, *t.findLibrary("pow"));
    EXPECT_EQ(p->formals.items[0].stackOffset, 4);
    EXPECT_EQ(p->formals.items[1].stackOffset, 12);
    EXPECT_EQ(p->formals.items[1].size, 8);

    p = freshProc("GetVersionExA");
    // Code 38 comes without the 0x10000 bit, so being a pointer has to follow from the code
    // itself.
    applyPrototype(p, *t.findLibrary("GetVersionExA"));
    EXPECT_TRUE(p->formals.items[0].isPointer);  // "DWORD*" is a pointer too

    p = freshProc("noret");
    applyPrototype(p, *t.findLibrary("noret"));
    // Code 0 leaves the return undecided, unlike void's code 3, which counts as a decision that
    // nothing is returned.
    EXPECT_FALSE(p->flags & PROC_RETVAL_DECIDED);
    EXPECT_EQ(p->retType, 0);

    p = freshProc("argvOf");
    applyPrototype(p, *t.findLibrary("argvOf"));
    // Code 22 is already "char*", and the pointer bit adds a second level. Arguments and the
    // return follow the same rule.
    EXPECT_STREQ(p->formals.items[0].typeName, "char**");
    EXPECT_STREQ(p->retTypeName, "char**");
    EXPECT_TRUE(p->retIsPointer);
}

TEST(PrototypeApply, LibraryPrototypeByTheProceduresName) {
    ScratchDir dir;
    std::string saved = gSettings.dataDir;
    gSettings.dataDir = dir.path().string();
    writeFile(dir / "ProtoType.dat",
              file({record("strlen", 13, "size_t", {{22, "str", "char*"}}, 0, 0, 0x1234)}, 0, {}, {}));
    ASSERT_TRUE(loadPrototypes());

    Proc* p = freshProc("strlen");
    // The lookup goes by the procedure's own name in the loaded tables, which is why
    // loadPrototypes() has to come first.
    ASSERT_TRUE(applyLibraryPrototype(p));
    EXPECT_EQ(p->classIndex, -1);  // the file's class link is no class of this run
    EXPECT_EQ(p->formals.items.count, 1);
    EXPECT_EQ(p->retType, 13);

    Proc* q = freshProc("proc_1");
    EXPECT_FALSE(applyLibraryPrototype(q));
    EXPECT_EQ(q->formals.items.count, 0);
    // When no prototype has the name, the procedure stays as newProc() made it: no formals and no
    // flags.
    EXPECT_EQ(q->flags, 0u);
    resetPrototypes();
    gSettings.dataDir = saved;
}

// The generated file: the facts the callback handling relies on, and how
// many of the corpus's imported names it knows.
class GeneratedPrototypes : public ::testing::Test {
protected:
    // gtest makes a new fixture for each test, so the file is parsed anew every time, and pointers
    // from the lookups hold until the test ends.
    PrototypeTables t;
    void SetUp() override {
        fs::path path = fs::path(CRV_BINARY_DIR) / "ProtoType.dat";
        ASSERT_TRUE(fs::exists(path)) << "build the prototype_data target";
        std::string text = readText(path);
        std::string problem;
        // text is gone once SetUp() returns while the tests go on using t, so the tables must not
        // keep pointers into the bytes they were parsed from.
        ASSERT_TRUE(parsePrototypeFile(ByteView(reinterpret_cast<const uint8_t*>(text.data()),
                                                static_cast<uint32_t>(text.size())),
                                       t, problem))
            << problem;
    }
};

TEST_F(GeneratedPrototypes, CallbackParametersNameTheirTypes) {
    struct Case {
        const char* function;
        // Counted from 0: DialogBoxParamA's callback is its fourth parameter.
        size_t arg;
        const char* typeName;
    };
    const Case cases[] = {
        {"DialogBoxParamA", 3, "DLGPROC"},  {"DialogBoxParamW", 3, "DLGPROC"},
        {"CreateDialogParamA", 3, "DLGPROC"}, {"CreateThread", 2, "LPTHREAD_START_ROUTINE"},
        {"SetTimer", 3, "TIMERPROC"},        {"EnumWindows", 0, "WNDENUMPROC"},
        {"SetWindowsHookExA", 1, "HOOKPROC"}, {"_beginthreadex", 2, "_beginthreadex_proc_type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // The import handling asks the library table for an imported name.
        const Prototype* p = t.findLibrary(c.function);
        ASSERT_NE(p, nullptr);
        ASSERT_GT(p->args.size(), c.arg);
        EXPECT_STREQ(p->args[c.arg].typeName, c.typeName);
        // A callback is the named type itself, without the pointer bit. A structure passed by
        // address, like the one of RegisterClassExA below, has it.
        EXPECT_EQ(p->args[c.arg].type, 100);
        // The parameter's type name must lead to a prototype in the import table, or the
        // callback's own parameters would stay unknown.
        EXPECT_NE(t.findImport(c.typeName), nullptr);
    }
    const Prototype* reg = t.findLibrary("RegisterClassExA");
    ASSERT_NE(reg, nullptr);
    EXPECT_STREQ(reg->args[0].typeName, "WNDCLASSEXA");
    EXPECT_EQ(reg->args[0].type, 100 | 0x10000);
    for (const char* name : {"WNDCLASSEXA", "WNDCLASSEXW", "WNDCLASSA", "WNDCLASSW"}) {
        SCOPED_TRACE(name);
        const StructureType* s = t.findStructure(name);
        ASSERT_NE(s, nullptr);
        bool isEx = std::strstr(name, "EX") != nullptr;
        // The EX structures begin with a size member, which moves the window procedure from index
        // 1 and offset 4 to index 2 and offset 8.
        const StructureMember& m = s->members[isEx ? 2 : 1];
        EXPECT_STREQ(m.name, "lpfnWndProc");
        EXPECT_EQ(m.offset, isEx ? 8u : 4u);
        EXPECT_EQ(m.kind, MEMBER_FUNCTION_POINTER);
    }
    const StructureType* msg = t.findStructure("MSG");
    ASSERT_NE(msg, nullptr);
    // Five 4-byte members come first, 5 * 4 = 20. The last is a structure of two LONGs, so its
    // size of 8 has to be worked out from that structure.
    EXPECT_EQ(msg->members.back().offset, 20u);  // pt
    EXPECT_EQ(msg->members.back().size, 8u);
    const StructureType* paint = t.findStructure("PAINTSTRUCT");
    ASSERT_NE(paint, nullptr);
    EXPECT_EQ(paint->members.back().size, 32u);  // rgbReserved[32]

    const Prototype* wndproc = t.findImport("WNDPROC");
    ASSERT_NE(wndproc, nullptr);
    EXPECT_EQ(wndproc->args.size(), 4u);
    const Prototype* tmain = t.findLibrary("_tmain");
    ASSERT_NE(tmain, nullptr);
    EXPECT_EQ(tmain->args[1].type, 22 | 0x10000);  // char**
    EXPECT_EQ(t.findLibrary("_tWinMain")->args.size(), 4u);
    EXPECT_NE(t.findLibrary("??2@YAPAXI@Z"), nullptr);
    EXPECT_NE(t.findLibrary("delete"), nullptr);
    EXPECT_EQ(t.findLibrary("printf")->variadic, 1);
}

// The share of imported functions (data imports left out) with a
// prototype, over the corpus and every executable the build made, as the
// coverage script computes it for anyone.
TEST_F(GeneratedPrototypes, CoverTheFunctionsProgramsImport) {
    fs::path script = fs::path(CRV_SOURCE_DIR) / "bench" / "import_coverage.py";
    fs::path out = fs::path(CRV_BINARY_DIR) / "import_coverage.txt";
    // Both output streams go to the report file, so an error of the script shows in the failure
    // message. The share asked for is 97 percent, and falling short has to show in the exit
    // status.
    std::string cmd = "python3 " + script.string() + " --build " + CRV_BINARY_DIR + " --min 97 >" + out.string() + " 2>&1";
    int rc = std::system(cmd.c_str());
    std::string report = readText(out);
    // Printed on success as well, so that the share can be read from an ordinary run.
    std::printf("%s", report.c_str());
    EXPECT_EQ(rc, 0) << report;
    // Guards against a script that ends with status 0 without having counted anything.
    EXPECT_NE(report.find("total:"), std::string::npos);
}

// Functions and structures only the platform's headers declare: the
// toolhelp, certificate and trust functions, with their parameters and the
// layout the compiler gives the structure.
TEST_F(GeneratedPrototypes, ComeAlsoFromThePlatformHeaders) {
    // The presence of this file tells whether the build could read the platform headers. Without
    // it the functions below cannot be expected in the tables.
    if (!fs::exists(fs::path(CRV_BINARY_DIR) / "header-prototypes.txt"))
        GTEST_SKIP() << "built without libclang: prototypes come from prototypes.txt alone";
    struct Case {
        const char* function;
        // args is how many parameters there must be, arg the index, from 0, of the one whose type
        // name is compared.
        size_t args;
        size_t arg;
        const char* typeName;
    };
    const Case cases[] = {
        {"CreateToolhelp32Snapshot", 2, 0, "DWORD"},
        {"Process32First", 2, 1, "PROCESSENTRY32"},
        {"CertOpenStore", 5, 0, "LPCSTR"},
        {"WinVerifyTrust", 3, 0, "HWND"},
        {"EnumProcesses", 3, 1, "DWORD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const Prototype* p = t.findLibrary(c.function);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->args.size(), c.args);
        EXPECT_STREQ(p->args[c.arg].typeName, c.typeName);
    }
    const StructureType* pe = t.findStructure("PROCESSENTRY32");
    ASSERT_NE(pe, nullptr);
    EXPECT_STREQ(pe->members.back().name, "szExeFile");
    // Nine 4-byte members precede it on the 32-bit target, 9 * 4 = 36. The array itself has
    // MAX_PATH = 260 characters of one byte.
    EXPECT_EQ(pe->members.back().offset, 36u);
    EXPECT_EQ(pe->members.back().size, 260u);
    // A name longer than the file keeps is found by its first 31 characters.
    EXPECT_NE(t.findLibrary("InitializeCriticalSectionAndSpinCount"), nullptr);
}

TEST(Protogen, RefusesDeclarationsItCannotEncode) {
    fs::path tool = fs::path(CRV_BINARY_DIR) / "tools" / "protogen" / "protogen";
    if (!fs::exists(tool)) GTEST_SKIP() << "protogen not built";
    ScratchDir dir;
    struct Case {
        const char* what;
        const char* text;
        const char* message;
    };
    // The limits follow from the record layout: a parameter name has a 32-byte field with its
    // terminator, and the one in the last case is 33 characters long.
    const Case cases[] = {
        {"unknown type", "[library]\nint f(HWNDX h);\n", "unknown type \"HWNDX\""},
        {"pointer to a callback type", "[callback]\nvoid CB(int a);\n[library]\nvoid f(CB* table);\n",
         "pointer to callback type CB"},
        {"same name twice", "[library]\nint f(int a);\nint f(int b);\n", "declared twice"},
        {"three pointer levels", "[library]\nint f(char*** p);\n", "too many pointer levels"},
        {"unterminated", "[library]\nint f(int a)\n", "closing"},
        {"long parameter name", "[library]\nint f(int aParameterNameLongerThanThirtyOne);\n", "longer than 31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(dir / "in.txt", c.text);
        std::string cmd = tool.string() + " " + (dir / "in.txt").string() + " " + (dir / "out.dat").string() +
                          " 2>" + (dir / "err.txt").string();
        // The tool has to fail by its exit status too, so that a build running it stops.
        EXPECT_NE(std::system(cmd.c_str()), 0);
        EXPECT_NE(readText(dir / "err.txt").find(c.message), std::string::npos) << readText(dir / "err.txt");
        // A refusal must leave no output, or a later build step could take a partial file for a
        // good one. The cases share one directory, so a file left by one would also fail those
        // after it.
        EXPECT_FALSE(fs::exists(dir / "out.dat"));
    }
}
