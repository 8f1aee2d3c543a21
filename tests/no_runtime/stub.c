/* A program without a C runtime, as small installer stubs and driver-kit
 * tools are built: the entry point is the program's own code. It calls
 * helpers of its own, and one helper's result goes straight to an imported
 * function that does not end the program (call helper; push eax; call
 * [Sleep]) -- the very shape a runtime startup shows around the call of
 * main and exit. The helpers have external linkage so that the optimiser
 * keeps the usual stack-argument convention for them. */
typedef unsigned long DWORD;
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) void* __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, DWORD count, DWORD* written,
                                              void* overlapped);
__declspec(dllimport) void __stdcall Sleep(DWORD milliseconds);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

__declspec(noinline) unsigned text_length(const char* s) {
    unsigned n = 0;
    while (s[n]) ++n;
    return n;
}

/* The command line without the program's own name, quoted or not. */
__declspec(noinline) const char* skip_program_name(const char* s) {
    if (*s == '"') {
        ++s;
        while (*s && *s != '"') ++s;
        if (*s) ++s;
    } else {
        while (*s && *s != ' ') ++s;
    }
    while (*s == ' ') ++s;
    return s;
}

void stub_entry(void) {
    const char* args = skip_program_name(GetCommandLineA());
    DWORD written;
    WriteFile(GetStdHandle((DWORD)-11), args, text_length(args), &written, 0);
    Sleep(text_length(args));
    ExitProcess(0);
}
