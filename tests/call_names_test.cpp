// Names variables take from what the program calls: the parameters they
// are passed for and the results they hold, made unique and kept clear of
// what C and crv.h declare.
#include <gtest/gtest.h>

#include "backend/call_names.h"
#include "image/prototypes.h"
#include "pipeline/settings.h"
#include "support/pe_builder.h"
#include "support/run_code.h"

namespace {
using Bytes = std::vector<uint8_t>;

void put(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = (v >> (8 * k)) & 0xFF;
}

// The one procedure's body in the C file.
std::string body(const CodeRun& r) {
    size_t at = r.cfile.find("// Proc: ");
    return at == std::string::npos ? std::string() : r.cfile.substr(at);
}
}  // namespace

TEST(CallNames, VariablesTakeTheNamesOfWhatTheyArePassedForAndHold) {
    CodeRun r = runOnCodeWithImports(
        {{"KERNEL32.dll", {"CreateFileA", "CloseHandle", "GetSystemTimeAsFileTime"}}},
        [](const std::vector<uint32_t>& slots) {
            Bytes c = {
                0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x40,  // push ebp; mov ebp, esp; sub esp, 40h
                0x6A, 0x00, 0x68, 0x80, 0, 0, 0, 0x6A, 0x03, 0x6A, 0x00, 0x6A, 0x00,
                0x68, 0, 0, 0, 0x80, 0x6A, 0x00,     // the arguments of CreateFileA
                0xFF, 0x15, 0, 0, 0, 0,              // call [CreateFileA]
                0x8B, 0xF0,                          // mov esi, eax: written once, with the result
                0x56, 0xFF, 0x15, 0, 0, 0, 0,        // push esi; call [CloseHandle]
                0x56, 0xFF, 0x15, 0, 0, 0, 0,        // push esi; call [CloseHandle]
                0x8B, 0x7D, 0xF0,                    // mov edi, [ebp-10h]: a register holding two values
                0x57, 0xFF, 0x15, 0, 0, 0, 0,        // push edi; call [CloseHandle]
                0x47,                                // inc edi
                0x57, 0xFF, 0x15, 0, 0, 0, 0,        // push edi; call [CloseHandle]
                0x8D, 0x45, 0xF8, 0x50,              // lea eax, [ebp-8]; push eax: a frame slot by address
                0xFF, 0x15, 0, 0, 0, 0,              // call [GetSystemTimeAsFileTime]
                0x8D, 0x45, 0xE8, 0x50,              // the same for a second slot: a name of its own
                0xFF, 0x15, 0, 0, 0, 0,              // call [GetSystemTimeAsFileTime]
                0x8B, 0xE5, 0x5D, 0xC3,              // mov esp, ebp; pop ebp; ret
            };
            put(c, 28, slots[0]);
            for (size_t at : {37u, 44u, 54u, 62u}) put(c, at, slots[1]);
            put(c, 72, slots[2]);
            put(c, 82, slots[2]);
            return c;
        });
    ASSERT_EQ(r.status, RunStatus::Ok) << r.err;
    std::string b = body(r);
    EXPECT_NE(b.find("hFile = CreateFileA ("), std::string::npos) << b;
    // The result names it, though its uses call it hObject.
    EXPECT_NE(b.find("CloseHandle (hFile)"), std::string::npos) << b;
    EXPECT_NE(b.find("&systemTimeAsFileTime)"), std::string::npos) << b;
    EXPECT_NE(b.find("&systemTimeAsFileTime2)"), std::string::npos) << b;
    // edi is a loop counter here and a handle there: it keeps a number.
    EXPECT_EQ(b.find("hObject"), std::string::npos) << b;
}

TEST(CallNames, NamesAreFreeIdentifiersOrNone) {
    std::string saved = gSettings.dataDir;
    gSettings.dataDir = CRV_BINARY_DIR;
    ASSERT_TRUE(loadPrototypes());
    gSettings.dataDir = saved;
    struct Case {
        const char* parameter;
        bool byAddress;
        const char* name;
    };
    const Case cases[] = {
        {"hWnd", false, "hWnd"},
        {"lpBuffer", false, "lpBuffer"},
        {"_Str", false, "str"},              // the runtime's leading underscore goes
        {"Buffer", false, "buffer"},
        {"lpMsg", true, "msg"},              // by address: the pointer's prefix goes
        {"phkResult", true, "hkResult"},
        {"pszPath", true, "szPath"},
        {"ppv", true, "ppv"},                // no word after the prefix: kept
        {"HWND", false, ""},                 // a type's name
        {"x", false, ""},                    // too short to say anything
        {"arg3", false, ""},                 // nobody named it
        {"This", false, ""},
        {"int", false, ""},                  // a keyword
        {"strlen", false, ""},               // a function crv.h declares
        {"size_t", false, ""},               // a type crv.h declares
        {"time", false, ""},
        {"loc12", false, ""},                // a name the writer hands out
        {nullptr, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nameFromParameter(c.parameter, c.byAddress), c.name) << (c.parameter ? c.parameter : "null");
    EXPECT_STREQ(callbackRole("WNDPROC"), "WndProc");
    EXPECT_STREQ(callbackRole("LPTHREAD_START_ROUTINE"), "ThreadProc");
    EXPECT_EQ(callbackRole("NOT_A_CALLBACK"), nullptr);
}
