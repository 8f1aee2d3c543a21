/* Process entry of the VC2003-style flavours (D03, R03): mainCRTStartup for
   console programs, WinMainCRTStartup when CRT_WINMAIN is defined.

   It makes the calls of that runtime's startup in their order: version
   query, heap, run-time checks, low-level I/O, command line, environment,
   argument and environment vectors, C initialisers, then main or WinMain,
   then exit. It is written in assembly because the instructions right
   around the call of main/WinMain are what a reader of the binary uses to
   find the user's code, and a C compiler would not reproduce them:

     console, debug     mov/push of environ, argv, argc through registers,
                        call main (through an incremental-link thunk),
                        add esp, 0Ch
     console, release   push dword ptr [mem] three times, call main,
                        add esp, 0Ch
     windowed, debug    call dword ptr [GetModuleHandleA], push eax,
                        call WinMain (through a thunk)
     windowed, release  call esi (GetModuleHandleA), push eax, call WinMain

   The debug forms also enter through an incremental-link jump thunk, as a
   program linked with /INCREMENTAL does. The structured exception frame of
   the real startup is left out: it needs the runtime's frame handler. */
        .intel_syntax noprefix

/* push offset symbol, spelled out: the assembler has no relocation for the
   immediate of push in this syntax. */
        .macro  pushoff sym
        .byte   0x68
        .long   \sym
        .endm

#define RT_SPACEARG  8
#define RT_SPACEENV  9
#define RT_LOWIOINIT 27
#define RT_HEAPINIT  28
#define STARTINFO_FLAGS 44
#define STARTINFO_SHOW  48

/* Frame slots */
#define MAINRET    [ebp-4]
#define INITRET    [ebp-8]
#define MANAGEDAPP [ebp-12]
#define CMDLINE    [ebp-16]

#ifdef CRT_WINMAIN
#define STARTUP _WinMainCRTStartup
#define ILT_STARTUP _ilt_WinMainCRTStartup
#define USER_ENTRY "_WinMain@16"
#define ILT_USER _ilt_WinMain
#else
#define STARTUP _mainCRTStartup
#define ILT_STARTUP _ilt_mainCRTStartup
#define USER_ENTRY _main
#define ILT_USER _ilt_main
#endif

        .text
        .globl  STARTUP
STARTUP:
        push    ebp
        mov     ebp, esp
        sub     esp, 16
        push    ebx
        push    esi
        push    edi

        mov     dword ptr [___crt_osvi], 148
        pushoff ___crt_osvi
        call    dword ptr ["__imp__GetVersionExA@4"]
        mov     eax, dword ptr [___crt_osvi+16]
        mov     dword ptr [__osplatform], eax
        mov     ecx, dword ptr [___crt_osvi+4]
        mov     dword ptr [__winmajor], ecx
        mov     edx, dword ptr [___crt_osvi+8]
        mov     dword ptr [__winminor], edx
        mov     esi, dword ptr [___crt_osvi+12]
        and     esi, 0x7FFF
        mov     dword ptr [__osver], esi
        shl     ecx, 8
        add     ecx, edx
        mov     dword ptr [__winver], ecx

        call    _check_managed_app
        mov     MANAGEDAPP, eax

        push    0
        call    __heap_init
        add     esp, 4
        test    eax, eax
        jne     1f
        push    RT_HEAPINIT
        call    _fast_error_exit
        add     esp, 4
1:
        call    __RTC_Initialize

        call    __ioinit
        test    eax, eax
        jge     2f
        push    RT_LOWIOINIT
        call    __amsg_exit
        add     esp, 4
2:
        call    dword ptr ["__imp__GetCommandLineA@0"]
        mov     dword ptr [__acmdln], eax
        call    ___crtGetEnvironmentStringsA
        mov     dword ptr [__aenvptr], eax
        call    __setargv
        test    eax, eax
        jge     3f
        push    RT_SPACEARG
        call    __amsg_exit
        add     esp, 4
3:
        call    __setenvp
        test    eax, eax
        jge     4f
        push    RT_SPACEENV
        call    __amsg_exit
        add     esp, 4
4:
        push    1
        call    __cinit
        add     esp, 4
        mov     INITRET, eax
        cmp     dword ptr INITRET, 0
        je      5f
        push    dword ptr INITRET
        call    __amsg_exit
        add     esp, 4
5:

#ifdef CRT_WINMAIN
        mov     dword ptr [___crt_startinfo+STARTINFO_FLAGS], 0
        pushoff ___crt_startinfo
        call    dword ptr ["__imp__GetStartupInfoA@4"]
        call    __wincmdln
        mov     CMDLINE, eax
        test    byte ptr [___crt_startinfo+STARTINFO_FLAGS], 1
        je      6f
        movzx   eax, word ptr [___crt_startinfo+STARTINFO_SHOW]
        jmp     7f
6:
        mov     eax, 10
7:
#ifdef CRT_DEBUG
        push    eax
        mov     ecx, CMDLINE
        push    ecx
        push    0
        push    0
        call    dword ptr ["__imp__GetModuleHandleA@4"]
        push    eax
        call    ILT_USER
#else
        xor     ebx, ebx
        mov     esi, dword ptr ["__imp__GetModuleHandleA@4"]
        push    eax
        push    dword ptr CMDLINE
        push    ebx
        push    ebx
        call    esi
        push    eax
        call    USER_ENTRY
#endif
        mov     MAINRET, eax

#else /* console */
#ifdef CRT_DEBUG
        mov     eax, dword ptr [__environ]
        mov     dword ptr [___initenv], eax
        mov     eax, dword ptr [__environ]
        push    eax
        mov     ecx, dword ptr [___argv]
        push    ecx
        mov     edx, dword ptr [___argc]
        push    edx
        call    ILT_USER
        add     esp, 12
#else
        mov     eax, dword ptr [__environ]
        mov     dword ptr [___initenv], eax
        push    eax
        push    dword ptr [___argv]
        push    dword ptr [___argc]
        call    USER_ENTRY
        add     esp, 12
#endif
        mov     MAINRET, eax
#endif

        cmp     dword ptr MANAGEDAPP, 0
        jne     8f
        push    dword ptr MAINRET
        call    _exit
        add     esp, 4
8:
        call    __cexit
        mov     eax, MAINRET
        pop     edi
        pop     esi
        pop     ebx
        mov     esp, ebp
        pop     ebp
        ret

#ifdef CRT_DEBUG
/* The incremental linker routes every call and the entry point through a
   table of jumps at the start of the code; the thunks here stand for the
   two entries of that table the startup uses. */
        .section .text$ilt,"xr"
        .globl  ILT_STARTUP
ILT_STARTUP:
        jmp     STARTUP
ILT_USER:
        jmp     USER_ENTRY
#endif
