/* The few Win32 declarations the sample programs and their startup modules
   use. No platform SDK exists on the build machine, so these are written out
   by hand from the documented interfaces: types, the constants the samples
   pass, and the functions of kernel32 and user32 they call. Wide and narrow
   variants are chosen by UNICODE as usual. */
#ifndef SAMPLES_WINDOWS_H
#define SAMPLES_WINDOWS_H

/* With __stdcall the called function pops its own arguments, so a prototype with the wrong
   parameter sizes leaves the stack unbalanced after the call. */
#define WINAPI __stdcall
#define CALLBACK __stdcall
#define APIENTRY __stdcall
/* With dllimport, the compiler calls through the import table's pointer instead of a linker-made
   jump stub. */
#define WINUSERAPI __declspec(dllimport)
#define WINBASEAPI __declspec(dllimport)

#ifndef NULL
#define NULL ((void *)0)
#endif
#define TRUE 1
#define FALSE 0

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef unsigned int UINT;
typedef long LONG;
/* Plain 32-bit types stand in for the pointer-sized ones here, so these declarations hold only for
   a 32-bit target. */
typedef int INT_PTR;
typedef unsigned int UINT_PTR;
typedef long LONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef void *HANDLE;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef DWORD *LPDWORD;
typedef char CHAR;
typedef unsigned short WCHAR;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef BYTE *PBYTE;

/* Each handle points to its own incomplete struct, so the compiler can diagnose an HWND passed
   where an HDC is expected. HMODULE and HCURSOR are plain aliases and mix freely with HINSTANCE
   and HICON. */
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HWND__ *HWND;
typedef struct HICON__ *HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__ *HBRUSH;
typedef struct HMENU__ *HMENU;
typedef struct HACCEL__ *HACCEL;
typedef struct HDC__ *HDC;

#ifdef UNICODE
/* This follows UNICODE, while tchar.h follows _UNICODE; define both or neither, or _T literals
   will not match TCHAR. */
typedef WCHAR TCHAR;
typedef LPWSTR LPTSTR;
typedef LPCWSTR LPCTSTR;
#else
typedef CHAR TCHAR;
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;
#endif

/* Splits packed message parameters: a WM_COMMAND wParam of 0x00010068 gives a low word of 0x68
   (104, the command) and a high word of 1 (an accelerator). */
#define LOWORD(l) ((WORD)((DWORD)(l) & 0xffff))
#define HIWORD(l) ((WORD)(((DWORD)(l) >> 16) & 0xffff))
/* Carries a 16-bit resource number in a pointer whose upper half is zero, which is how the loaders
   tell it from a name: 103 becomes 0x00000067. The result must not be dereferenced. */
#define MAKEINTRESOURCEA(i) ((LPSTR)(UINT_PTR)(WORD)(i))
#define MAKEINTRESOURCEW(i) ((LPWSTR)(UINT_PTR)(WORD)(i))

typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagPOINT { LONG x, y; } POINT;
typedef struct tagRECT { LONG left, top, right, bottom; } RECT;

/* GetMessage fills this and the translate and dispatch calls read it, so the field order and sizes
   are fixed by user32. */
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

/* BeginPaint fills this, and the same structure goes back to EndPaint. The reserved bytes bring it
   to the 64 bytes user32 expects. */
typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

/* Set cbSize to sizeof the structure before registering, or the call fails; its twelve 4-byte
   fields make 48. */
typedef struct tagWNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA;

typedef struct tagWNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXW;

/* wShowWindow means something only when dwFlags contains STARTF_USESHOWWINDOW. */
typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved, lpDesktop, lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA;

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved, lpDesktop, lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW;

/* dwOSVersionInfoSize must hold the structure's size before GetVersionExA is called: 5 * 4 + 128 =
   148 bytes. */
typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize, dwMajorVersion, dwMinorVersion, dwBuildNumber, dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA;

typedef struct _FILETIME { DWORD dwLowDateTime, dwHighDateTime; } FILETIME;
/* Only the two halves are declared, low half first as in a little-endian 64-bit integer; there is
   no QuadPart member to use. */
typedef struct _LARGE_INTEGER { DWORD LowPart; LONG HighPart; } LARGE_INTEGER;

/* Window classes, styles and messages used by the skeleton. */
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
/* Combines caption (0x00C00000), system menu (0x00080000), sizing frame (0x00040000) and the
   minimize and maximize boxes (0x00020000 and 0x00010000). */
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define CW_USEDEFAULT ((int)0x80000000)
/* As a class background this is passed as COLOR_WINDOW + 1 cast to HBRUSH, so that colour number 0
   is not mistaken for a null brush. */
#define COLOR_WINDOW 5
#define WM_DESTROY 0x0002
#define WM_PAINT 0x000F
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define IDOK 1
#define IDCANCEL 2
#define IDC_ARROW_ID 32512
#define IDC_ARROWA MAKEINTRESOURCEA(IDC_ARROW_ID)
#define IDC_ARROWW MAKEINTRESOURCEW(IDC_ARROW_ID)
#define SW_SHOWDEFAULT 10
#define STARTF_USESHOWWINDOW 0x00000001
/* These are selectors for GetStdHandle, not handles; as a DWORD, -10 becomes 0xFFFFFFF6. */
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
/* GetStdHandle reports failure with this value, but returns null when the process has no such
   handle, so the two cases need separate tests. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

/* kernel32 */
WINBASEAPI HMODULE WINAPI GetModuleHandleA(LPCSTR);
WINBASEAPI HMODULE WINAPI GetModuleHandleW(LPCWSTR);
WINBASEAPI BOOL WINAPI GetVersionExA(OSVERSIONINFOA *);
WINBASEAPI LPSTR WINAPI GetCommandLineA(void);
/* Despite having no suffix this is the narrow variant, hence its pairing with
   FreeEnvironmentStringsA. The block is a run of strings closed by an empty one. */
WINBASEAPI LPSTR WINAPI GetEnvironmentStrings(void);
WINBASEAPI BOOL WINAPI FreeEnvironmentStringsA(LPSTR);
WINBASEAPI void WINAPI GetStartupInfoA(STARTUPINFOA *);
WINBASEAPI void WINAPI GetStartupInfoW(STARTUPINFOW *);
WINBASEAPI HANDLE WINAPI GetStdHandle(DWORD);
WINBASEAPI BOOL WINAPI WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPVOID);
WINBASEAPI BOOL WINAPI ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPVOID);
WINBASEAPI HANDLE WINAPI HeapCreate(DWORD, DWORD, DWORD);
/* Without the zero-memory flag the block's contents are undefined, so a caller that needs zeros
   must clear it. */
WINBASEAPI LPVOID WINAPI HeapAlloc(HANDLE, DWORD, DWORD);
WINBASEAPI BOOL WINAPI HeapFree(HANDLE, DWORD, LPVOID);
WINBASEAPI void WINAPI ExitProcess(UINT);
/* Arguments are target, new value, comparand. The old value is returned, so the exchange took
   place exactly when the result equals the comparand. */
WINBASEAPI LONG WINAPI InterlockedCompareExchange(LONG volatile *, LONG, LONG);
WINBASEAPI LONG WINAPI InterlockedExchange(LONG volatile *, LONG);
WINBASEAPI void WINAPI Sleep(DWORD);
WINBASEAPI void WINAPI GetSystemTimeAsFileTime(FILETIME *);
WINBASEAPI DWORD WINAPI GetCurrentProcessId(void);
WINBASEAPI DWORD WINAPI GetCurrentThreadId(void);
WINBASEAPI DWORD WINAPI GetTickCount(void);
WINBASEAPI BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER *);
/* Ends the process without running exit handlers, unlike a normal exit through the C runtime. */
WINBASEAPI BOOL WINAPI TerminateProcess(HANDLE, UINT);
WINBASEAPI HANDLE WINAPI GetCurrentProcess(void);

/* user32 */
WINUSERAPI int WINAPI LoadStringA(HINSTANCE, UINT, LPSTR, int);
/* The last argument counts characters, not bytes, and includes the terminator; longer strings are
   cut to fit. */
WINUSERAPI int WINAPI LoadStringW(HINSTANCE, UINT, LPWSTR, int);
WINUSERAPI HICON WINAPI LoadIconA(HINSTANCE, LPCSTR);
WINUSERAPI HICON WINAPI LoadIconW(HINSTANCE, LPCWSTR);
WINUSERAPI HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR);
WINUSERAPI HCURSOR WINAPI LoadCursorW(HINSTANCE, LPCWSTR);
WINUSERAPI ATOM WINAPI RegisterClassExA(const WNDCLASSEXA *);
WINUSERAPI ATOM WINAPI RegisterClassExW(const WNDCLASSEXW *);
/* The window procedure already receives messages before this returns, so whatever it relies on
   must be set up first. */
WINUSERAPI HWND WINAPI CreateWindowExA(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                                       LPVOID);
WINUSERAPI HWND WINAPI CreateWindowExW(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                                       LPVOID);
WINUSERAPI BOOL WINAPI ShowWindow(HWND, int);
WINUSERAPI BOOL WINAPI UpdateWindow(HWND);
WINUSERAPI HACCEL WINAPI LoadAcceleratorsA(HINSTANCE, LPCSTR);
WINUSERAPI HACCEL WINAPI LoadAcceleratorsW(HINSTANCE, LPCWSTR);
/* Returns 0 for WM_QUIT but -1 on error, so a loop testing only for nonzero keeps running after a
   failure. */
WINUSERAPI BOOL WINAPI GetMessageA(LPMSG, HWND, UINT, UINT);
WINUSERAPI BOOL WINAPI GetMessageW(LPMSG, HWND, UINT, UINT);
/* A nonzero result means the message was consumed as an accelerator and must not be translated or
   dispatched as well. */
WINUSERAPI int WINAPI TranslateAcceleratorA(HWND, HACCEL, LPMSG);
WINUSERAPI int WINAPI TranslateAcceleratorW(HWND, HACCEL, LPMSG);
WINUSERAPI BOOL WINAPI TranslateMessage(const MSG *);
WINUSERAPI LRESULT WINAPI DispatchMessageA(const MSG *);
WINUSERAPI LRESULT WINAPI DispatchMessageW(const MSG *);
WINUSERAPI LRESULT WINAPI DefWindowProcA(HWND, UINT, WPARAM, LPARAM);
WINUSERAPI LRESULT WINAPI DefWindowProcW(HWND, UINT, WPARAM, LPARAM);
/* Runs its own message loop and returns only once the dialog procedure calls EndDialog, whose
   second argument becomes the result; -1 signals failure. */
WINUSERAPI INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM);
WINUSERAPI INT_PTR WINAPI DialogBoxParamW(HINSTANCE, LPCWSTR, HWND, DLGPROC, LPARAM);
WINUSERAPI BOOL WINAPI EndDialog(HWND, INT_PTR);
WINUSERAPI BOOL WINAPI DestroyWindow(HWND);
/* Also validates the update region; a WM_PAINT handler that skips it without calling DefWindowProc
   is sent WM_PAINT again and again. */
WINUSERAPI HDC WINAPI BeginPaint(HWND, LPPAINTSTRUCT);
WINUSERAPI BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT *);
/* Only queues the quit request; the program ends when its message loop sees GetMessage return 0. */
WINUSERAPI void WINAPI PostQuitMessage(int);

#ifdef UNICODE
/* These macros replace the bare name wherever it appears after this header, including a program's
   own identifiers of that name. */
#define WNDCLASSEX WNDCLASSEXW
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#define IDC_ARROW IDC_ARROWW
#define LoadString LoadStringW
#define LoadIcon LoadIconW
#define LoadCursor LoadCursorW
#define RegisterClassEx RegisterClassExW
#define CreateWindowEx CreateWindowExW
#define LoadAccelerators LoadAcceleratorsW
#define GetMessage GetMessageW
#define TranslateAccelerator TranslateAcceleratorW
#define DispatchMessage DispatchMessageW
#define DefWindowProc DefWindowProcW
#define DialogBoxParam DialogBoxParamW
#else
#define WNDCLASSEX WNDCLASSEXA
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IDC_ARROW IDC_ARROWA
#define LoadString LoadStringA
#define LoadIcon LoadIconA
#define LoadCursor LoadCursorA
#define RegisterClassEx RegisterClassExA
#define CreateWindowEx CreateWindowExA
#define LoadAccelerators LoadAcceleratorsA
#define GetMessage GetMessageA
#define TranslateAccelerator TranslateAcceleratorA
#define DispatchMessage DispatchMessageA
#define DefWindowProc DefWindowProcA
#define DialogBoxParam DialogBoxParamA
#endif
/* The extended style is fixed at 0, and the inner name expands again to the A or W function. */
#define CreateWindow(cls, title, style, x, y, w, h, parent, menu, inst, param) \
    CreateWindowEx(0L, cls, title, style, x, y, w, h, parent, menu, inst, param)
/* The final 0 reaches the dialog procedure as the lParam of WM_INITDIALOG. */
#define DialogBox(inst, tmpl, parent, proc) DialogBoxParam(inst, tmpl, parent, proc, 0L)

#endif
