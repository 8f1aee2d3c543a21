/* The statically linked part of the VC2005-style flavours' runtime: the
   security cookie, the startup state that vc2005_start.S reads and the two
   initialisers it runs through the runtime DLL (_initterm_e and _initterm).
   Everything else comes from the runtime DLL through the import library made
   from msvcr80.def / msvcr80d.def. */
#include <windows.h>

/* The compiler references this from every object that uses floating point,
   to pull in the runtime's floating-point support. */
int _fltused = 0x9875;

typedef int(__cdecl *PIFV)(void);
typedef void(__cdecl *PVFV)(void);
typedef void(__stdcall *PTLS_CALLBACK)(void *, DWORD, void *);

typedef struct {
    int newmode;
} STARTUPINFO_CRT;

#define GUI_APP 2
#define RT_SPACEARG 8

__declspec(dllimport) void __cdecl __set_app_type(int);
__declspec(dllimport) void *__cdecl _encode_pointer(void *);
__declspec(dllimport) int *__cdecl __p__fmode(void);
__declspec(dllimport) int *__cdecl __p__commode(void);
__declspec(dllimport) void __cdecl __setusermatherr(int(__cdecl *)(void *));
__declspec(dllimport) int __cdecl __wgetmainargs(int *, WCHAR ***, WCHAR ***, int, STARTUPINFO_CRT *);
__declspec(dllimport) void __cdecl _amsg_exit(int);
__declspec(dllimport) WCHAR *_wcmdln;

#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIAA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCAA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XIA")) PIFV __xi_a[] = {0};
__declspec(allocate(".CRT$XIZ")) PIFV __xi_z[] = {0};
__declspec(allocate(".CRT$XCA")) PVFV __xc_a[] = {0};
__declspec(allocate(".CRT$XCZ")) PVFV __xc_z[] = {0};

/* The default seed; __security_init_cookie replaces it before any user code
   runs. */
DWORD __security_cookie = 0xBB40E64E;
DWORD __security_cookie_complement = ~0xBB40E64Eu;

volatile LONG __native_startup_lock;
volatile int __native_startup_state;
int __crt_has_cctor;
int __crt_managedapp;
PTLS_CALLBACK __dyn_tls_init_callback;
STARTUPINFOW __crt_startinfo;

int _fmode;
int _commode;
int _newmode;
int _dowildcard;
int __defaultmatherr;
static void *onexitbegin, *onexitend;
static int argc;
static WCHAR **argv, **envp;

/* Mixes the time, the process and thread ids, the tick count and the
   performance counter, as the runtime does, so that the cookie differs from
   run to run. */
void __cdecl __security_init_cookie(void)
{
    FILETIME ft;
    LARGE_INTEGER counter;
    DWORD cookie;
    if (__security_cookie != 0xBB40E64E) {
        __security_cookie_complement = ~__security_cookie;
        return;
    }
    GetSystemTimeAsFileTime(&ft);
    cookie = ft.dwLowDateTime ^ ft.dwHighDateTime;
    cookie ^= GetCurrentProcessId();
    cookie ^= GetCurrentThreadId();
    cookie ^= GetTickCount();
    QueryPerformanceCounter(&counter);
    cookie ^= counter.LowPart ^ (DWORD)counter.HighPart;
    if (cookie == 0xBB40E64E)
        cookie = 0xBB40E64F;
    __security_cookie = cookie;
    __security_cookie_complement = ~cookie;
}

__declspec(noreturn) void __cdecl __report_gsfailure(void)
{
    TerminateProcess(GetCurrentProcess(), 0xC0000409);
    for (;;)
        ;
}

/* The check the compiler places before the return of a function with a
   buffer on its stack (/GS). */
void __fastcall __security_check_cookie(DWORD cookie)
{
    if (cookie != __security_cookie)
        __report_gsfailure();
}

int __cdecl _matherr(void *exception)
{
    (void)exception;
    return 0;
}

/* Run-time check initialisers would run here; the samples' compiler emits
   none. */
void __cdecl _RTC_Initialize(void)
{
}

int __cdecl check_managed_app(void)
{
    extern char __ImageBase;
    const unsigned char *base = (const unsigned char *)&__ImageBase;
    const unsigned char *pe = base + *(const LONG *)(base + 0x3C);
    if (*(const DWORD *)pe != 0x00004550 || *(const WORD *)(pe + 24) != 0x10B)
        return 0;
    if (*(const DWORD *)(pe + 24 + 92) <= 14)
        return 0;
    return *(const DWORD *)(pe + 24 + 96 + 14 * 8) != 0;
}

/* True when p lies in a section of this image that is not writable, so a
   callback pointer found there cannot have been planted at run time. */
BOOL __cdecl _IsNonwritableInCurrentImage(const void *p)
{
    extern char __ImageBase;
    const unsigned char *base = (const unsigned char *)&__ImageBase;
    const unsigned char *pe = base + *(const LONG *)(base + 0x3C);
    DWORD rva = (DWORD)((const unsigned char *)p - base);
    WORD sections = *(const WORD *)(pe + 6);
    const unsigned char *section = pe + 24 + *(const WORD *)(pe + 20);
    WORD i;
    for (i = 0; i < sections; ++i, section += 40) {
        DWORD start = *(const DWORD *)(section + 12);
        DWORD size = *(const DWORD *)(section + 8);
        if (rva >= start && rva - start < size)
            return (*(const DWORD *)(section + 36) & 0x80000000) == 0;
    }
    return FALSE;
}

WCHAR *__cdecl _wwincmdln(void)
{
    WCHAR *p = _wcmdln ? _wcmdln : (WCHAR *)L"";
    if (*p == '"') {
        while (*++p && *p != '"')
            ;
        if (*p == '"')
            ++p;
    } else {
        while (*p > ' ')
            ++p;
    }
    while (*p && *p <= ' ')
        ++p;
    return p;
}

static int __cdecl pre_c_init(void)
{
    __crt_managedapp = check_managed_app();
    __set_app_type(GUI_APP);
    onexitbegin = onexitend = _encode_pointer((void *)-1);
    *__p__fmode() = _fmode;
    *__p__commode() = _commode;
    _RTC_Initialize();
    if (!__defaultmatherr)
        __setusermatherr(_matherr);
    return 0;
}

static void __cdecl pre_cpp_init(void)
{
    STARTUPINFO_CRT startinfo;
    startinfo.newmode = _newmode;
    if (__wgetmainargs(&argc, &argv, &envp, _dowildcard, &startinfo) < 0)
        _amsg_exit(RT_SPACEARG);
}

__declspec(allocate(".CRT$XIAA")) PIFV pre_c_init_entry = pre_c_init;
__declspec(allocate(".CRT$XCAA")) PVFV pre_cpp_init_entry = pre_cpp_init;
