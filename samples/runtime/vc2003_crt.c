/* The static C runtime of the VC2003-style flavours: what the startup in
   vc2003_start.S calls before and after main/WinMain, and the printf/scanf
   the console samples use. Every piece is the smallest thing that does the
   job on top of kernel32; the names are the runtime's own so that the
   startup's call sequence reads the same as in a program of that compiler.
   Linked after the sample's own object, as a static runtime library is. */
#include <windows.h>

/* The compiler references this from every object that uses floating point,
   to pull in the runtime's floating-point support. */
int _fltused = 0x9875;

typedef int(__cdecl *PIFV)(void);
typedef void(__cdecl *PVFV)(void);

/* Initialiser and terminator tables: the linker sorts the .CRT$X?? sections
   by name, so each table runs from its A entry to its Z entry and picks up
   whatever the program placed in between. */
#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
#pragma section(".CRT$XPA", long, read)
#pragma section(".CRT$XPZ", long, read)
#pragma section(".CRT$XTA", long, read)
#pragma section(".CRT$XTZ", long, read)
__declspec(allocate(".CRT$XIA")) PIFV __xi_a[] = {0};
__declspec(allocate(".CRT$XIZ")) PIFV __xi_z[] = {0};
__declspec(allocate(".CRT$XCA")) PVFV __xc_a[] = {0};
__declspec(allocate(".CRT$XCZ")) PVFV __xc_z[] = {0};
__declspec(allocate(".CRT$XPA")) PVFV __xp_a[] = {0};
__declspec(allocate(".CRT$XPZ")) PVFV __xp_z[] = {0};
__declspec(allocate(".CRT$XTA")) PVFV __xt_a[] = {0};
__declspec(allocate(".CRT$XTZ")) PVFV __xt_z[] = {0};

int __argc;
char **__argv;
char **_environ;
char **__initenv;
char *_acmdln;
char *_aenvptr;
unsigned int _osplatform, _winmajor, _winminor, _osver, _winver;
OSVERSIONINFOA __crt_osvi;
STARTUPINFOA __crt_startinfo;

static HANDLE crtHeap;
static HANDLE stdIn, stdOut;

#define MAX_ATEXIT 32
static PVFV atexitTable[MAX_ATEXIT];
static int atexitCount;

static void writeText(const char *s, DWORD n)
{
    DWORD written;
    if (stdOut == 0)
        stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteFile(stdOut, s, n, &written, 0);
}

static DWORD textLength(const char *s)
{
    DWORD n = 0;
    while (s[n])
        ++n;
    return n;
}

static void *crtAlloc(DWORD size)
{
    return HeapAlloc(crtHeap, 0, size);
}

void *__cdecl memset(void *dst, int c, unsigned int n)
{
    unsigned char *p = dst;
    while (n--)
        *p++ = (unsigned char)c;
    return dst;
}

void *__cdecl memcpy(void *dst, const void *src, unsigned int n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    while (n--)
        *d++ = *s++;
    return dst;
}

void *__cdecl memmove(void *dst, const void *src, unsigned int n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    if (d <= s || d >= s + n)
        return memcpy(dst, src, n);
    while (n--)
        d[n] = s[n];
    return dst;
}

int __cdecl memcmp(const void *a, const void *b, unsigned int n)
{
    const unsigned char *p = a, *q = b;
    for (; n; --n, ++p, ++q)
        if (*p != *q)
            return *p < *q ? -1 : 1;
    return 0;
}

unsigned int __cdecl strlen(const char *s)
{
    return textLength(s);
}

int __cdecl strcmp(const char *a, const char *b)
{
    const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
    while (*p && *p == *q)
        ++p, ++q;
    return *p < *q ? -1 : *p > *q;
}

int __cdecl strncmp(const char *a, const char *b, unsigned int n)
{
    const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
    for (; n; --n, ++p, ++q) {
        if (*p != *q)
            return *p < *q ? -1 : 1;
        if (!*p)
            break;
    }
    return 0;
}

char *__cdecl strcpy(char *dst, const char *src)
{
    char *d = dst;
    while ((*d++ = *src++) != 0)
        ;
    return dst;
}

char *__cdecl strncpy(char *dst, const char *src, unsigned int n)
{
    char *d = dst;
    for (; n && *src; --n)
        *d++ = *src++;
    for (; n; --n)
        *d++ = 0;
    return dst;
}

char *__cdecl strcat(char *dst, const char *src)
{
    strcpy(dst + textLength(dst), src);
    return dst;
}

char *__cdecl strncat(char *dst, const char *src, unsigned int n)
{
    char *d = dst + textLength(dst);
    for (; n && *src; --n)
        *d++ = *src++;
    *d = 0;
    return dst;
}

char *__cdecl strchr(const char *s, int c)
{
    for (;; ++s) {
        if (*s == (char)c)
            return (char *)s;
        if (!*s)
            return 0;
    }
}

char *__cdecl strrchr(const char *s, int c)
{
    const char *last = 0;
    for (;; ++s) {
        if (*s == (char)c)
            last = s;
        if (!*s)
            return (char *)last;
    }
}

char *__cdecl strstr(const char *s, const char *find)
{
    DWORD n = textLength(find);
    for (; *s; ++s)
        if (memcmp(s, find, n) == 0)
            return (char *)s;
    return n ? 0 : (char *)s;
}

void *__cdecl malloc(unsigned int size)
{
    return crtAlloc(size ? size : 1);
}

void *__cdecl calloc(unsigned int count, unsigned int size)
{
    unsigned long long total = (unsigned long long)count * size;
    void *p = total >> 32 ? 0 : malloc((unsigned int)total);
    if (p)
        memset(p, 0, (unsigned int)total);
    return p;
}

void __cdecl free(void *block)
{
    if (block)
        HeapFree(crtHeap, 0, block);
}

int __cdecl abs(int v)
{
    return v < 0 ? -v : v;
}

long __cdecl labs(long v)
{
    return v < 0 ? -v : v;
}

int __cdecl atoi(const char *s)
{
    int negative = 0, v = 0;
    while (*s == ' ' || *s == '\t' || *s == '\n')
        ++s;
    if (*s == '-' || *s == '+')
        negative = *s++ == '-';
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (*s++ - '0');
    return negative ? -v : v;
}

/* A program with a CLR header returns to the runtime of the CLR instead of
   calling exit; this image never has one, but the question is asked the
   same way: the COM descriptor directory of the image's own header. */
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

int __cdecl _heap_init(int mtflag)
{
    (void)mtflag;
    crtHeap = HeapCreate(0, 4096, 0);
    return crtHeap != 0;
}

/* Run-time check initialisers (.rtc sections) would run here; the compiler
   used for the samples emits none. */
void __cdecl _RTC_Initialize(void)
{
}

int __cdecl _ioinit(void)
{
    stdIn = GetStdHandle(STD_INPUT_HANDLE);
    stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    return 0;
}

char *__cdecl __crtGetEnvironmentStringsA(void)
{
    char *env = GetEnvironmentStrings();
    char *copy;
    DWORD n = 0;
    if (env == 0)
        return 0;
    while (env[n] || env[n + 1])
        ++n;
    n += 2;
    copy = crtAlloc(n);
    if (copy)
        memcpy(copy, env, n);
    FreeEnvironmentStringsA(env);
    return copy;
}

/* Splits the command line at blanks outside double quotes. */
static int splitArgs(const char *cmd, char **argv, char *text)
{
    int argc = 0;
    while (*cmd) {
        int quoted = 0;
        while (*cmd == ' ' || *cmd == '\t')
            ++cmd;
        if (*cmd == 0)
            break;
        if (argv)
            argv[argc] = text;
        while (*cmd && (quoted || (*cmd != ' ' && *cmd != '\t'))) {
            if (*cmd == '"')
                quoted = !quoted;
            else if (text)
                *text++ = *cmd;
            ++cmd;
        }
        if (text)
            *text++ = 0;
        ++argc;
    }
    return argc;
}

int __cdecl _setargv(void)
{
    const char *cmd = _acmdln ? _acmdln : "";
    int argc = splitArgs(cmd, 0, 0);
    char **argv = crtAlloc((argc + 1) * sizeof(char *) + textLength(cmd) + 1);
    if (argv == 0)
        return -1;
    splitArgs(cmd, argv, (char *)(argv + argc + 1));
    argv[argc] = 0;
    __argc = argc;
    __argv = argv;
    return 0;
}

/* The environment vector leaves out the "=C:=C:\..." drive entries. */
int __cdecl _setenvp(void)
{
    const char *p = _aenvptr;
    int count = 0;
    char **envp;
    if (p == 0)
        return -1;
    for (; *p; p += textLength(p) + 1)
        if (*p != '=')
            ++count;
    envp = crtAlloc((count + 1) * sizeof(char *));
    if (envp == 0)
        return -1;
    _environ = envp;
    for (p = _aenvptr; *p; p += textLength(p) + 1)
        if (*p != '=')
            *envp++ = (char *)p;
    *envp = 0;
    return 0;
}

static int initTable(PIFV *begin, PIFV *end)
{
    int ret = 0;
    for (; begin < end && ret == 0; ++begin)
        if (*begin)
            ret = (**begin)();
    return ret;
}

static void runTable(PVFV *begin, PVFV *end)
{
    for (; begin < end; ++begin)
        if (*begin)
            (**begin)();
}

/* The x87 unit as Windows starts a thread: every exception masked, round
   to nearest, 53-bit precision, so that double arithmetic rounds as a
   double. An emulator that starts the unit elsewhere (its control word 0:
   24-bit precision, exceptions unmasked) then computes the same. */
void __cdecl _fpinit(void)
{
    unsigned short control = 0x27F;
    __asm__ volatile("fninit\n\tfldcw %0" : : "m"(control));
}

int __cdecl _cinit(int initFloatingPoint)
{
    int ret;
    if (initFloatingPoint)
        _fpinit();
    ret = initTable(__xi_a, __xi_z);
    if (ret != 0)
        return ret;
    runTable(__xc_a, __xc_z);
    return 0;
}

int __cdecl atexit(PVFV fn)
{
    if (atexitCount == MAX_ATEXIT)
        return -1;
    atexitTable[atexitCount++] = fn;
    return 0;
}

static void doexit(int code, int quick, int retcaller)
{
    if (!quick) {
        while (atexitCount > 0)
            atexitTable[--atexitCount]();
        runTable(__xp_a, __xp_z);
    }
    runTable(__xt_a, __xt_z);
    if (!retcaller)
        ExitProcess(code);
}

void __cdecl exit(int code) { doexit(code, 0, 0); }
void __cdecl _exit(int code) { doexit(code, 1, 0); }
void __cdecl _cexit(void) { doexit(0, 0, 1); }

static void runtimeError(int number)
{
    char text[] = "runtime error R60xx\r\n";
    text[17] = (char)('0' + number / 10 % 10);
    text[18] = (char)('0' + number % 10);
    writeText(text, sizeof text - 1);
}

void __cdecl _amsg_exit(int number)
{
    runtimeError(number);
    _exit(255);
}

void __cdecl fast_error_exit(int number)
{
    runtimeError(number);
    ExitProcess(255);
}

/* The command line WinMain receives: the program name (quoted or not) and
   the blanks after it are skipped. */
char *__cdecl _wincmdln(void)
{
    unsigned char *p = (unsigned char *)(_acmdln ? _acmdln : "");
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
    return (char *)p;
}

/* printf and scanf live in their own file; they are part of this module
   because each flavour links one C runtime object. */
#include "crt_stdio.c"
