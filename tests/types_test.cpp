// Types of variables from where their values come from and go: a parameter
// every caller passes an address to is a pointer, a register holding what a
// system call returns has that call's type, and C's conversions are written
// only where the types differ.
#include <gtest/gtest.h>

#include <regex>

#include "support/pe_builder.h"
#include "support/run_code.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The start at 0x401000: call main (at 0x401010); push eax; call [ExitProcess].
Bytes startCallingMain(uint32_t exitProcessSlot) {
    Bytes c(0x10, 0xCC);
    Bytes start = {0xE8, 0x0B, 0, 0, 0, 0x50, 0xFF, 0x15, 0, 0, 0, 0};
    std::copy(start.begin(), start.end(), c.begin());
    put32(c, 8, exitProcessSlot);
    return c;
}

// main:  divmod(17, 3, &q, &r); h = CreateFileA(0, GENERIC_READ, 0, 0,
//        OPEN_EXISTING, 0, 0); CloseHandle(h) twice; return q
// divmod(a, b, q, r): *q = a / b; *r = a % b
std::vector<uint8_t> divmodProgram(const std::vector<uint32_t>& slots) {
    Bytes c = startCallingMain(slots[0]);
    Bytes main = {
        0x83, 0xEC, 0x08,                    // 10: sub esp, 8
        0x8D, 0x44, 0x24, 0x04, 0x50,        // 13: lea eax, [esp+4]; push eax      &r
        0x8D, 0x4C, 0x24, 0x04, 0x51,        // 18: lea ecx, [esp+4]; push ecx      &q
        0x6A, 0x03, 0x6A, 0x11,              // 1D: push 3; push 17
        0xE8, 0x3A, 0, 0, 0,                 // 21: call divmod (60)
        0x83, 0xC4, 0x10,                    // 26: add esp, 16
        0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x03, 0x6A, 0x00, 0x6A, 0x00,  // 29: push 0, 0, 3, 0, 0
        0x68, 0x00, 0x00, 0x00, 0x80,        // 33: push 80000000h
        0x6A, 0x00,                          // 38: push 0
        0xFF, 0x15, 0, 0, 0, 0,              // 3A: call [CreateFileA]
        0x8B, 0xF0,                          // 40: mov esi, eax
        0x56, 0xFF, 0x15, 0, 0, 0, 0,        // 42: push esi; call [CloseHandle]
        0x56, 0xFF, 0x15, 0, 0, 0, 0,        // 49: push esi; call [CloseHandle]
        0x8B, 0x04, 0x24,                    // 50: mov eax, [esp]
        0x83, 0xC4, 0x08, 0xC3,              // 53: add esp, 8; ret
    };
    c.insert(c.end(), main.begin(), main.end());
    c.resize(0x60, 0xCC);
    Bytes divmod = {
        0x8B, 0x44, 0x24, 0x04,  // 60: mov eax, [esp+4]
        0x99,                    // 64: cdq
        0xF7, 0x7C, 0x24, 0x08,  // 65: idiv dword [esp+8]
        0x8B, 0x4C, 0x24, 0x0C,  // 69: mov ecx, [esp+12]
        0x89, 0x01,              // 6D: mov [ecx], eax
        0x8B, 0x4C, 0x24, 0x10,  // 6F: mov ecx, [esp+16]
        0x89, 0x11,              // 73: mov [ecx], edx
        0xC3,                    // 75: ret
    };
    c.insert(c.end(), divmod.begin(), divmod.end());
    put32(c, 0x3C, slots[1]);
    put32(c, 0x45, slots[2]);
    put32(c, 0x4C, slots[2]);
    return c;
}

}  // namespace

TEST(Types, PointersFromCallersAndFromSystemCalls) {
    CodeRun r = runOnCodeWithImports({{"KERNEL32.dll", {"ExitProcess", "CreateFileA", "CloseHandle"}}}, divmodProgram);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    // Both result parameters are int pointers; the two values stay ints.
    EXPECT_TRUE(std::regex_search(r.cfile, std::regex(R"(\w+ proc_\d+\(int \w+, int \w+, int\* \w+, int\* \w+\);)")))
        << r.cfile;
    // The handle lives in a HANDLE, passed on without a cast.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.cfile, m, std::regex(R"(\n    HANDLE (\w+);)"))) << r.cfile;
    EXPECT_NE(r.cfile.find("CloseHandle (" + m[1].str() + ")"), std::string::npos) << r.cfile;
    // The addresses of q and r go to the pointers as they are.
    EXPECT_EQ(r.cfile.find("(int)&"), std::string::npos) << r.cfile;
}

namespace {

// main:  MessageBoxW(0, L"Hi", L"T", 0); a frame int set to 0x1FF whose low
//        byte alone is stepped (inc byte ptr [ebp-4]); return the int
std::vector<uint8_t> wideAndPartProgram(const std::vector<uint32_t>& slots) {
    Bytes c = startCallingMain(slots[0]);
    Bytes main = {
        0x55, 0x8B, 0xEC, 0x51,                    // 10: push ebp; mov ebp, esp; push ecx
        0x6A, 0x00,                                // 14: push 0
        0x68, 0x48, 0x10, 0x40, 0x00,              // 16: push 401048h (L"T")
        0x68, 0x40, 0x10, 0x40, 0x00,              // 1B: push 401040h (L"Hi")
        0x6A, 0x00,                                // 20: push 0
        0xFF, 0x15, 0, 0, 0, 0,                    // 22: call [MessageBoxW]
        0xC7, 0x45, 0xFC, 0xFF, 0x01, 0x00, 0x00,  // 28: mov dword [ebp-4], 1FFh
        0xFE, 0x45, 0xFC,                          // 2F: inc byte [ebp-4]
        0x8B, 0x45, 0xFC,                          // 32: mov eax, [ebp-4]
        0x8B, 0xE5, 0x5D, 0xC3,                    // 35: mov esp, ebp; pop ebp; ret
    };
    c.insert(c.end(), main.begin(), main.end());
    c.resize(0x40, 0xCC);
    Bytes text = {'H', 0, 'i', 0, 0, 0, 0, 0, 'T', 0, 0, 0};
    c.insert(c.end(), text.begin(), text.end());
    put32(c, 0x24, slots[1]);
    return c;
}

// main: the address of L"Hi" kept in esi and passed twice to MessageBoxW.
std::vector<uint8_t> wideTextInARegisterProgram(const std::vector<uint32_t>& slots) {
    Bytes c = startCallingMain(slots[0]);
    Bytes main = {
        0x56,                                // 10: push esi
        0xBE, 0x40, 0x10, 0x40, 0x00,        // 11: mov esi, 401040h (L"Hi")
        0x6A, 0x00, 0x56, 0x56, 0x6A, 0x00,  // 16: push 0; push esi; push esi; push 0
        0xFF, 0x15, 0, 0, 0, 0,              // 1C: call [MessageBoxW]
        0x6A, 0x00, 0x56, 0x56, 0x6A, 0x00,  // 22: push 0; push esi; push esi; push 0
        0xFF, 0x15, 0, 0, 0, 0,              // 28: call [MessageBoxW]
        0x33, 0xC0, 0x5E, 0xC3,              // 2E: xor eax, eax; pop esi; ret
    };
    c.insert(c.end(), main.begin(), main.end());
    c.resize(0x40, 0xCC);
    Bytes text = {'H', 0, 'i', 0, 0, 0};
    c.insert(c.end(), text.begin(), text.end());
    put32(c, 0x1E, slots[1]);
    put32(c, 0x2A, slots[1]);
    return c;
}

}  // namespace

TEST(Types, WideTextHeldInAVariable) {
    CodeRun r = runOnCodeWithImports({{"KERNEL32.dll", {"ExitProcess"}}, {"USER32.dll", {"MessageBoxW"}}},
                                     wideTextInARegisterProgram);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    // The variable holds UTF-16 text: declared so, given L"Hi", passed as it is.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.cfile, m, std::regex(R"(wchar_t\* (\w+); /\* esi \*/)"))) << r.cfile;
    EXPECT_NE(r.cfile.find(m[1].str() + " = L\"Hi\";"), std::string::npos) << r.cfile;
    EXPECT_NE(r.cfile.find("MessageBoxW (0, " + m[1].str() + ", " + m[1].str() + ", 0);"), std::string::npos) << r.cfile;
}

TEST(Types, WideTextAndStepsOfAPart) {
    CodeRun r = runOnCodeWithImports({{"KERNEL32.dll", {"ExitProcess"}}, {"USER32.dll", {"MessageBoxW"}}},
                                     wideAndPartProgram);
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    // UTF-16 text where the callee takes it: wide literals, no casts.
    EXPECT_NE(r.cfile.find("MessageBoxW (0, L\"Hi\", L\"T\", 0);"), std::string::npos) << r.cfile;
    // A step of the low byte is no step of a cast (not C): the byte is
    // stepped within its width and the rest kept.
    EXPECT_EQ(r.cfile.find("))++"), std::string::npos) << r.cfile;
    EXPECT_TRUE(std::regex_search(r.cfile, std::regex(R"((\w+) = \(\(\1 & 0xFFFFFF00\) \| \(\(unsigned char\))")))
        << r.cfile;
}
