/*
 * Finds readable names for variables and callback procedures by looking up tables and prototypes.
 * nameFromParameter trims a declared parameter's name; nameFromResult looks up the called
 * function, then its return type. Both pass what they find through isFreeName, so a caller gets a
 * usable name or an empty string. callbackRole is a plain table lookup without that test. The
 * tables are searched front to back and the first match decides. No state is kept between calls,
 * so equal inputs give equal names and telling two variables apart is left to the caller.
 */
#include "backend/call_names.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "frontend/proc.h"
#include "image/prototypes.h"

namespace {

// The cast matters in these three helpers: a char above 0x7F may be negative, and the <cctype>
// functions are undefined for negative values other than EOF.
bool isUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool isLower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// What a function's result is called, by the function's name (narrow and
// wide forms alike: the A or W is dropped first).
struct ResultName {
    const char* function;
    const char* name;
};
// An entry is written without the A or W suffix, because nameFromResult compares it with the
// stripped name as well as the full one.
const ResultName kResultNames[] = {
    {"strlen", "len"},           {"wcslen", "len"},           {"lstrlen", "len"},
    {"_mbslen", "len"},          {"strnlen", "len"},          {"_tcslen", "len"},
    {"fopen", "fp"},             {"_wfopen", "fp"},           {"_fsopen", "fp"},
    {"_wfsopen", "fp"},          {"_fdopen", "fp"},           {"tmpfile", "fp"},
    {"_popen", "fp"},            {"_open", "fd"},             {"_wopen", "fd"},
    {"_sopen", "fd"},            {"_creat", "fd"},            {"CreateFile", "hFile"},
    {"CreateFileMapping", "hMapping"}, {"OpenFileMapping", "hMapping"}, {"MapViewOfFile", "view"},
    {"FindFirstFile", "hFind"},  {"FindFirstFileEx", "hFind"}, {"CreateThread", "hThread"},
    {"_beginthreadex", "hThread"}, {"_beginthread", "hThread"}, {"OpenProcess", "hProcess"},
    {"GetCurrentProcess", "hProcess"}, {"OpenThread", "hThread"}, {"GetCurrentThread", "hThread"},
    {"CreateEvent", "hEvent"},   {"OpenEvent", "hEvent"},     {"CreateMutex", "hMutex"},
    {"OpenMutex", "hMutex"},     {"CreateSemaphore", "hSemaphore"}, {"GetStdHandle", "hStd"},
    {"CreateToolhelp32Snapshot", "hSnapshot"}, {"LoadLibrary", "hModule"}, {"LoadLibraryEx", "hModule"},
    {"GetModuleHandle", "hModule"}, {"GetProcAddress", "pfn"}, {"malloc", "mem"},
    {"calloc", "mem"},           {"realloc", "mem"},          {"HeapAlloc", "mem"},
    {"HeapReAlloc", "mem"},      {"LocalAlloc", "hMem"},      {"GlobalAlloc", "hMem"},
    {"VirtualAlloc", "mem"},     {"GlobalLock", "mem"},       {"LocalLock", "mem"},
    {"GetProcessHeap", "hHeap"}, {"HeapCreate", "hHeap"},     {"GetLastError", "err"},
    {"WSAGetLastError", "err"},  {"GetTickCount", "ticks"},   {"socket", "sock"},
    {"accept", "sock"},          {"FindResource", "hResInfo"}, {"LoadResource", "hResData"},
    {"LockResource", "res"},     {"SizeofResource", "resSize"}, {"GetFileSize", "fileSize"},
    {"GetCommandLine", "cmdLine"}, {"GetEnvironmentStrings", "env"}, {"getenv", "env"},
    {"_wgetenv", "env"},         {"CoCreateInstance", "hr"},  {"RegisterClass", "atom"},
    {"RegisterClassEx", "atom"}, {"fgetc", "ch"},             {"getc", "ch"},
    {"getchar", "ch"},           {"_getch", "ch"},            {"fgetwc", "ch"},
};

// What a value of a handle type is called, where the function is not named above.
struct TypeName {
    const char* type;
    const char* name;
};
// Types are spelled without spaces and with the star attached ("FILE*"), the form nameFromResult
// builds before it compares.
const TypeName kTypeNames[] = {
    {"HWND", "hWnd"},       {"HDC", "hdc"},           {"HMODULE", "hModule"},   {"HINSTANCE", "hInstance"},
    {"HKEY", "hKey"},       {"HMENU", "hMenu"},       {"HICON", "hIcon"},       {"HCURSOR", "hCursor"},
    {"HBRUSH", "hBrush"},   {"HFONT", "hFont"},       {"HBITMAP", "hBitmap"},   {"HPEN", "hPen"},
    {"HGDIOBJ", "hObject"}, {"HGLOBAL", "hGlobal"},   {"HLOCAL", "hLocal"},     {"HRSRC", "hResInfo"},
    {"HACCEL", "hAccel"},   {"HRGN", "hRgn"},         {"HPALETTE", "hPalette"}, {"HIMAGELIST", "hImageList"},
    {"HHOOK", "hHook"},     {"SC_HANDLE", "hService"}, {"HINTERNET", "hInternet"}, {"FILE*", "fp"},
    {"SOCKET", "sock"},     {"HRESULT", "hr"},
};

// Callback types and the role of the procedure given for one.
struct Role {
    const char* type;
    const char* role;
};
// Matched exactly and case-sensitively, so the narrow and wide spellings of a type need an entry
// each.
const Role kRoles[] = {
    {"WNDPROC", "WndProc"},
    {"DLGPROC", "DlgProc"},
    {"LPTHREAD_START_ROUTINE", "ThreadProc"},
    {"PTHREAD_START_ROUTINE", "ThreadProc"},
    {"LPSERVICE_MAIN_FUNCTIONA", "ServiceMain"},
    {"LPSERVICE_MAIN_FUNCTIONW", "ServiceMain"},
    {"LPHANDLER_FUNCTION", "ServiceHandler"},
    {"LPHANDLER_FUNCTION_EX", "ServiceHandler"},
    {"PHANDLER_ROUTINE", "CtrlHandler"},
    {"TIMERPROC", "TimerProc"},
    {"HOOKPROC", "HookProc"},
    {"WNDENUMPROC", "EnumWindowsProc"},
    {"FONTENUMPROCA", "EnumFontsProc"},
    {"FONTENUMPROCW", "EnumFontsProc"},
    {"PTOP_LEVEL_EXCEPTION_FILTER", "ExceptionFilter"},
    {"LPTOP_LEVEL_EXCEPTION_FILTER", "ExceptionFilter"},
    {"APCFUNC", "ApcProc"},
    {"PAPCFUNC", "ApcProc"},
    {"LPOVERLAPPED_COMPLETION_ROUTINE", "CompletionRoutine"},
    {"PFLS_CALLBACK_FUNCTION", "FlsCallback"},
};

// Words C reserves, and the lower-case names crv.h gives types (the
// functions it declares are the prototype file's, looked up there).
const char* const kTaken[] = {
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum", "extern",
    "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return", "short", "signed",
    "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned", "void", "volatile", "while",
    "alignas", "alignof", "bool", "constexpr", "false", "nullptr", "static_assert", "thread_local", "true",
    "typeof", "typeof_unqual", "asm", "this", "main", "errno", "environ", "byte", "stat", "lconv", "tm",
    "jmp_buf", "fd_set", "u_int", "u_long", "u_short", "u_char", "va_list", "timeb", "timezone", "timespec",
    "utimbuf", "handle_t", "wchar_t", "size_t",
};

// Whether name is prefix followed by digits only (and at least one).
bool numbered(std::string_view name, std::string_view prefix) {
    // The size test makes the bare prefix fail: with prefix "loc", "loc12" passes, while "loc" and
    // "loc1a" do not.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    for (char c : name.substr(prefix.size()))
        if (!isDigit(c)) return false;
    return true;
}

// The function a name stands for, without the A or W of its narrow or wide form.
std::string baseFunction(const char* name) {
    std::string n = name;
    size_t k = n.size();
    // The letter before the suffix must be lower case, so "CreateFileA" becomes "CreateFile" and
    // "LoadLibraryExW" becomes "LoadLibraryEx", but a name ending in capitals, such as "WSA",
    // keeps its last letter.
    if (k > 2 && (n[k - 1] == 'A' || n[k - 1] == 'W') && isLower(n[k - 2])) n.pop_back();
    return n;
}

}  // namespace

bool isFreeName(const std::string& name) {
    // One-letter names are refused here, as are names longer than 40 characters.
    if (name.size() < 2 || name.size() > 40) return false;
    // A leading underscore fails too, which is why nameFromParameter strips underscores before it
    // asks.
    if (!std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    for (const char* t : kTaken)
        if (name == t) return false;
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "_t") == 0) return false;  // type names
    // Names of the writer's own patterns would collide with identifiers it generates. "loc1" is
    // refused, but "local" stays free because numbered wants digits alone after the prefix; the
    // last two patterns are refused by prefix alone.
    if (numbered(name, "loc") || numbered(name, "arg") || numbered(name, "argx") || numbered(name, "proc_") ||
        name.compare(0, 5, "gVal_") == 0 || name.compare(0, 13, "InDirectCall_") == 0)
        return false;
    // A variable named like a known function or structure would hide it in the C text, so the
    // prototype and structure tables are asked last, once the cheap tests have passed.
    return !findLibraryPrototype(name) && !findImportPrototype(name) && !findStructureType(name);
}

std::string nameFromParameter(const char* parameter, bool byAddress) {
    if (!parameter) return {};
    std::string n = parameter;
    while (!n.empty() && n[0] == '_') n.erase(0, 1);
    // A pointer's prefix names the pointer, not what it points at.
    if (byAddress) {
        // "lp" is tried before "p"; the order does not clash, since a name starting with "lp" does
        // not start with "p".
        size_t prefix = n.compare(0, 2, "lp") == 0 ? 2 : n.compare(0, 1, "p") == 0 ? 1 : 0;
        // phkResult, pdwSize, pszPath, lpMsg: a hungarian word follows within three letters.
        size_t word = n.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", prefix);
        // For "phkResult" the prefix is 1 and the first capital is at 3, a distance of 2, so
        // "hkResult" remains. "parameterName" has its capital at 9, a distance of 8, and stays
        // whole, as does "param", which has no capital. The size test wants at least one character
        // after the capital.
        if (prefix && word != std::string::npos && word - prefix <= 3 && n.size() > word + 1) n.erase(0, prefix);
    }
    // Buffer, Str: lower case first; an all-capital word (DC, HWND) is a type's name.
    if (n.size() >= 2 && isUpper(n[0])) {
        // Only the first two letters are looked at: "Buffer" goes on to become "buffer", "HWND"
        // ends here with an empty name.
        if (!isLower(n[1])) return {};
        n[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(n[0])));
    }
    // One letter, a number or a parameter nobody named says nothing.
    if (n.size() < 3 || numbered(n, "arg") || n == "This" || n == "this") return {};
    // Lowering the first letter can produce a reserved word ("Long" gives "long"), so the test has
    // to run on the finished name.
    return isFreeName(n) ? n : std::string();
}

std::string nameFromResult(const Proc* callee) {
    if (!callee || !callee->name[0]) return {};
    // Both the stripped and the full name are compared below, so an entry that itself ended in a
    // lower-case letter and A or W would still match. A match ends the search even when its name
    // is not free: the return type is not tried then.
    std::string f = baseFunction(callee->name);
    for (const ResultName& r : kResultNames)
        if (f == r.function || callee->name == std::string_view(r.function)) return isFreeName(r.name) ? r.name : "";
    // The return type is used for library functions alone; for other procedures the name table was
    // the last chance.
    if (!(callee->flags & PROC_LIBRARY) || !callee->retTypeName[0]) return {};
    std::string type;
    for (const char* c = callee->retTypeName; *c; ++c)
        if (*c != ' ') type += *c;
    if (type.empty()) return {};
    // The star may be in the type's text or in the flag. "FILE *" and "FILE" with retIsPointer
    // both end as "FILE*", and a pointer to a handle becomes "HWND*", which matches no entry.
    if (callee->retIsPointer && type.back() != '*') type += '*';
    for (const TypeName& t : kTypeNames)
        if (type == t.type) return isFreeName(t.name) ? t.name : "";
    return {};
}

// The result points at a string literal in the table, so the caller may keep it and must not free
// it.
const char* callbackRole(const char* callbackType) {
    if (!callbackType) return nullptr;
    for (const Role& r : kRoles)
        if (std::strcmp(callbackType, r.type) == 0) return r.role;
    return nullptr;
}
