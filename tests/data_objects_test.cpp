// Data as data: an address of the image's data the code uses as a value is
// the address of a C object that holds the image's bytes there (a
// recompiled program has other addresses), words of the data that hold
// addresses are initialised with the objects' addresses, and a block copy
// into the frame fills a local as large as the copy.
#include <gtest/gtest.h>

#include <regex>

#include "support/pe_builder.h"
#include "support/run_code.h"

namespace {
using Bytes = std::vector<uint8_t>;

// main: h = f (402010h) + g, with g at 402004h and h at 402030h, where
// f (p) returns p[1]. The data: g = 7; at 402010h a table {1, &g, 3}.
Bytes tableProgram() {
    Bytes code(0x60, 0xCC);
    const Bytes main = {
        0x68, 0x10, 0x20, 0x40, 0x00,        // 00: push 402010h
        0xE8, 0x36, 0, 0, 0,                 // 05: call f (40h)
        0x83, 0xC4, 0x04,                    // 0A: add esp, 4
        0x03, 0x05, 0x04, 0x20, 0x40, 0x00,  // 0D: add eax, [402004h]
        0xA3, 0x30, 0x20, 0x40, 0x00,        // 13: mov [402030h], eax
        0xC3,                                // 18: ret
    };
    std::copy(main.begin(), main.end(), code.begin());
    const Bytes f = {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x40, 0x04, 0xC3};  // 40: mov eax, [esp+4]; mov eax, [eax+4]; ret
    std::copy(f.begin(), f.end(), code.begin() + 0x40);
    return code;
}

Bytes tableData() {
    Bytes d(0x40, 0);
    put32(d, 0x04, 7);
    put32(d, 0x10, 1);
    put32(d, 0x14, 0x402004);
    put32(d, 0x18, 3);
    return d;
}

// main: a 16-byte frame buffer filled from the table at 402010h by
// rep movsd, then its second byte read and kept in a global.
Bytes copyProgram() {
    Bytes code = {
        0x83, 0xEC, 0x10,                    // 00: sub esp, 16
        0x8D, 0x3C, 0x24,                    // 03: lea edi, [esp]
        0xBE, 0x10, 0x20, 0x40, 0x00,        // 06: mov esi, 402010h
        0xB9, 0x03, 0x00, 0x00, 0x00,        // 0B: mov ecx, 3
        0xF3, 0xA5,                          // 10: rep movsd
        0x0F, 0xB6, 0x44, 0x24, 0x01,        // 12: movzx eax, byte ptr [esp+1]
        0xA3, 0x30, 0x20, 0x40, 0x00,        // 17: mov [402030h], eax
        0x83, 0xC4, 0x10,                    // 1C: add esp, 16
        0xC3,                                // 1F: ret
    };
    code.resize(0x40, 0xCC);
    return code;
}

}  // namespace

TEST(DataObjects, AddressesOfDataAreObjectsHoldingTheImagesBytes) {
    CodeRun r = runOnCodeAndData(tableProgram(), tableData());
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    // No address of the image stays a number in the code.
    std::string body = r.cfile.substr(r.cfile.find("// Proc:"));
    EXPECT_FALSE(std::regex_search(body, std::regex(R"([^_]0x4020[0-9a-fA-F]{2}|42025\d\d)"))) << body;
    EXPECT_TRUE(std::regex_search(body, std::regex(R"(proc_\d+ \(\(\(int\)&gData_0x402010\)\))"))) << body;
    // The global and the table lie as in the image, in one structure with
    // the bytes between them; the table's word that holds &g holds the
    // address of g's bytes in it. The structure starts with the section,
    // so that code reading below the first global finds the bytes there.
    EXPECT_NE(r.cfile.find("struct data_0x402000 {"), std::string::npos) << r.cfile;
    EXPECT_NE(r.cfile.find(".gVal_0x402004 = 7"), std::string::npos) << r.cfile;
    EXPECT_NE(r.cfile.find(".ptr_0x402014 = (int)((unsigned char*)&data_0x402000 + 4)"), std::string::npos) << r.cfile;
    EXPECT_NE(r.cfile.find(".gap_0x402018 = {3}"), std::string::npos) << r.cfile;
    EXPECT_NE(r.cfile.find("#define gVal_0x402004 (data_0x402000.gVal_0x402004)"), std::string::npos) << r.cfile;
}

TEST(DataObjects, WordsOverAPointerKeepThePointersTarget) {
    // main: mov ecx, [esp+4]; movzx eax, word ptr [ecx*2+402010h];
    //       add eax, [402004h]; mov [402030h], eax; ret: words read from the
    // table whose second dword holds &g.
    Bytes code = {0x8B, 0x4C, 0x24, 0x04, 0x0F, 0xB7, 0x04, 0x4D, 0x10, 0x20, 0x40, 0x00, 0x03, 0x05,
                  0x04, 0x20, 0x40, 0x00, 0xA3, 0x30, 0x20, 0x40, 0x00, 0xC3};
    code.resize(0x40, 0xCC);
    CodeRun r = runOnCodeAndData(code, tableData());
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    // The word holding &g is g's address in the recompiled program, not the image's number.
    EXPECT_NE(r.cfile.find("(int)((unsigned char*)&data_0x402000 + 4)"), std::string::npos) << r.cfile;
    EXPECT_EQ(r.cfile.find("8196, 64"), std::string::npos) << r.cfile;
}

TEST(DataObjects, ABlockCopyIntoTheFrameFillsALocalAsLargeAsTheCopy) {
    CodeRun r = runOnCodeAndData(copyProgram(), tableData());
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::smatch m;
    // rep movsd is memcpy; the buffer it fills is an array of the copy's size.
    ASSERT_TRUE(std::regex_search(r.cfile, m, std::regex(R"(memcpy \(.*&\((\w+)\[0\]\).*&gData_0x402010.*\(3 \* 4\)\);)")))
        << r.cfile;
    EXPECT_TRUE(std::regex_search(r.cfile, std::regex("int " + m[1].str() + R"(\[3\];)"))) << r.cfile;
    // Its second byte is read from the word the copy wrote.
    EXPECT_NE(r.cfile.find(">> 8)"), std::string::npos) << r.cfile;
    EXPECT_EQ(r.cfile.find("/* asm:"), std::string::npos) << r.cfile;
}

namespace {

// main: r = 100LL % 7LL by the runtime's helper; r's words kept in two
// globals (402030h, 402034h).
Bytes helperProgram(const std::vector<uint32_t>& slots) {
    Bytes code = {
        0x6A, 0x00, 0x6A, 0x07,        // 00: push 0; push 7      the divisor, high word first
        0x6A, 0x00, 0x6A, 0x64,        // 04: push 0; push 100    the dividend
        0xFF, 0x15, 0, 0, 0, 0,        // 08: call [_allrem]
        0xA3, 0x30, 0x20, 0x40, 0x00,  // 0E: mov [402030h], eax
        0x89, 0x15, 0x34, 0x20, 0x40, 0x00,  // 13: mov [402034h], edx
        0xC3,                          // 19: ret
    };
    code.resize(0x40, 0xCC);
    put32(code, 0x0A, slots[0]);
    return code;
}

}  // namespace

TEST(DataObjects, ASixtyFourBitHelperIsItsOperator) {
    CodeRun r = runOnCodeWithImports({{"msvcrt.dll", {"_allrem"}}}, helperProgram);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::string body = r.cfile.substr(r.cfile.find("// Proc:"));
    // Both words of the result, from the operator on the joined words.
    EXPECT_EQ(body.find("_allrem"), std::string::npos) << body;
    EXPECT_NE(body.find("((((__int64)0) << 32) | ((unsigned int)100)) % ((((__int64)0) << 32) | ((unsigned int)7))"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(">> 32"), std::string::npos) << body;
}

TEST(DataObjects, AnObjectReachesDownAsFarAsTheCodeReadsBelowItsAddress) {
    // A pointer set to the table's second pair and read back from there,
    // as an optimiser walks an array: mov ecx, 402018h; mov eax, [ecx-8];
    // add eax, [ecx-4]; mov [402030h], eax; ret. The object must hold the
    // bytes from 402010h, or the recompiled program reads other memory.
    Bytes code = {
        0xB9, 0x18, 0x20, 0x40, 0x00,        // 00: mov ecx, 402018h
        0x8B, 0x41, 0xF8,                    // 05: mov eax, [ecx-8]
        0x03, 0x41, 0xFC,                    // 08: add eax, [ecx-4]
        0xA3, 0x30, 0x20, 0x40, 0x00,        // 0B: mov [402030h], eax
        0xC3,                                // 10: ret
    };
    code.resize(0x40, 0xCC);
    Bytes data(0x40, 0);
    put32(data, 0x10, 5);
    put32(data, 0x14, 6);
    CodeRun r = runOnCodeAndData(code, data);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::string body = r.cfile.substr(r.cfile.find("// Proc:"));
    EXPECT_NE(body.find("((int)&gData_0x402010) + 8"), std::string::npos) << body;
    EXPECT_NE(r.cfile.find("gData_0x402010[") , std::string::npos) << r.cfile;
}

TEST(DataObjects, ACopyIntoAnAddressKeptInARegisterFillsALocalAsLargeAsTheCopy) {
    // The buffer's address stays in ebx for two copies (as unoptimised code
    // keeps it in a callee-saved register); both fill the same 12 bytes.
    Bytes code = {
        0x83, 0xEC, 0x10,              // sub esp, 16
        0x8D, 0x1C, 0x24,              // lea ebx, [esp]
        0x8B, 0xFB,                    // mov edi, ebx
        0xBE, 0x10, 0x20, 0x40, 0x00,  // mov esi, 402010h
        0xB9, 0x03, 0x00, 0x00, 0x00,  // mov ecx, 3
        0xF3, 0xA5,                    // rep movsd
        0x8B, 0xFB,                    // mov edi, ebx
        0xBE, 0x20, 0x20, 0x40, 0x00,  // mov esi, 402020h
        0xB9, 0x03, 0x00, 0x00, 0x00,  // mov ecx, 3
        0xF3, 0xA5,                    // rep movsd
        0x0F, 0xB6, 0x44, 0x24, 0x05,  // movzx eax, byte ptr [esp+5]
        0xA3, 0x30, 0x20, 0x40, 0x00,  // mov [402030h], eax
        0x83, 0xC4, 0x10,              // add esp, 16
        0xC3,                          // ret
    };
    code.resize(0x40, 0xCC);
    CodeRun r = runOnCodeAndData(code, tableData());
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.cfile, m, std::regex(R"((\w+) = \(\(int\)&\((\w+)\[0\]\)\);)"))) << r.cfile;
    EXPECT_TRUE(std::regex_search(r.cfile, std::regex("int " + m[2].str() + R"(\[3\];)"))) << r.cfile;
}

TEST(DataObjects, BytesAPointerWalksReachPastAGlobalWrittenInsideThem) {
    // An element of an array of structures written at its own address, then
    // the array walked a row at a time: mov dword ptr [402020h], 7;
    // mov ecx, 402000h; xor eax, eax; mov edx, 4; a: add eax, [ecx];
    // add ecx, 16; dec edx; jnz a; mov [402038h], eax; ret. The walk reads
    // rows beyond the element, so its bytes cannot end there.
    Bytes code = {
        0xC7, 0x05, 0x20, 0x20, 0x40, 0x00, 0x07, 0x00, 0x00, 0x00,  // 00: mov dword ptr [402020h], 7
        0xB9, 0x00, 0x20, 0x40, 0x00,                                // 0A: mov ecx, 402000h
        0x31, 0xC0,                                                  // 0F: xor eax, eax
        0xBA, 0x04, 0x00, 0x00, 0x00,                                // 11: mov edx, 4
        0x03, 0x01,                                                  // 16: add eax, [ecx]
        0x83, 0xC1, 0x10,                                            // 18: add ecx, 16
        0x4A,                                                        // 1B: dec edx
        0x75, 0xF8,                                                  // 1C: jnz 16h
        0xA3, 0x38, 0x20, 0x40, 0x00,                                // 1E: mov [402038h], eax
        0xC3,                                                        // 23: ret
    };
    code.resize(0x40, 0xCC);
    Bytes data(0x40, 0);
    for (uint32_t row = 0; row < 4; ++row) put32(data, row * 16, row + 1);
    CodeRun r = runOnCodeAndData(code, data);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.cfile, m, std::regex(R"(gData_0x402000\[(\d+)\])"))) << r.cfile;
    EXPECT_GE(std::stoi(m[1].str()), 0x34) << r.cfile;
}
