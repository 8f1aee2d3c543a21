/* Process entry of the VC2005-style flavours (D05, R05), Unicode windowed
   programs against the dynamic runtime library: wWinMainCRTStartup.

   The entry seeds the security cookie and jumps to __tmainCRTStartup, as
   that runtime's entry does; __tmainCRTStartup reads the startup info,
   takes the native startup lock, runs the C and C++ initialisers through
   the runtime DLL, calls wWinMain with the image base as instance handle,
   then exit (or _cexit). Written in assembly for the same reason as the
   VC2003 startup: the entry's call/jmp pair and the pushes in front of the
   call of wWinMain are what identify the user's code:

     debug     push 0 (hPrevInstance), push offset __ImageBase,
               call wWinMain (through an incremental-link thunk)
     release   push ebx (ebx = 0), push offset __ImageBase, call wWinMain

   The structured exception frame of the real startup is left out. */
        .intel_syntax noprefix

/* push offset symbol, spelled out: the assembler has no relocation for the
   immediate of push in this syntax. */
        .macro  pushoff sym
        .byte   0x68
        .long   \sym
        .endm

#define STARTINFO_FLAGS 44
#define STARTINFO_SHOW  48
#define INITIALIZING 1
#define INITIALIZED  2

#define MAINRET    [ebp-4]
#define NESTED     [ebp-8]
#define FIBERID    [ebp-12]
#define CMDLINE    [ebp-16]

        .text
        .globl  _wWinMainCRTStartup
_wWinMainCRTStartup:
        call    ___security_init_cookie
        jmp     ___tmainCRTStartup

        .section .text$tmain,"xr"
        .globl  ___tmainCRTStartup
___tmainCRTStartup:
        push    ebp
        mov     ebp, esp
        sub     esp, 16
        push    ebx
        push    esi
        push    edi

        pushoff ___crt_startinfo
        call    dword ptr ["__imp__GetStartupInfoW@4"]

        mov     dword ptr NESTED, 0
        mov     eax, dword ptr fs:[4]
        mov     dword ptr FIBERID, eax
1:
        push    0
        push    dword ptr FIBERID
        pushoff ___native_startup_lock
        call    dword ptr ["__imp__InterlockedCompareExchange@12"]
        test    eax, eax
        je      3f
        cmp     eax, dword ptr FIBERID
        jne     2f
        mov     dword ptr NESTED, 1
        jmp     3f
2:
        push    1000
        call    dword ptr ["__imp__Sleep@4"]
        jmp     1b
3:
        cmp     dword ptr [___native_startup_state], INITIALIZING
        jne     4f
        push    31
        call    __amsg_exit
        add     esp, 4
        jmp     6f
4:
        cmp     dword ptr [___native_startup_state], 0
        jne     5f
        mov     dword ptr [___native_startup_state], INITIALIZING
        pushoff ___xi_z
        pushoff ___xi_a
        call    __initterm_e
        add     esp, 8
        test    eax, eax
        je      6f
        mov     eax, 255
        jmp     99f
5:
        mov     dword ptr [___crt_has_cctor], 1
6:
        cmp     dword ptr [___native_startup_state], INITIALIZING
        jne     7f
        pushoff ___xc_z
        pushoff ___xc_a
        call    __initterm
        add     esp, 8
        mov     dword ptr [___native_startup_state], INITIALIZED
7:
        cmp     dword ptr NESTED, 0
        jne     8f
        push    0
        pushoff ___native_startup_lock
        call    dword ptr ["__imp__InterlockedExchange@8"]
8:
        cmp     dword ptr [___dyn_tls_init_callback], 0
        je      9f
        pushoff ___dyn_tls_init_callback
        call    __IsNonwritableInCurrentImage
        add     esp, 4
        test    eax, eax
        je      9f
        push    0
        push    2
        push    0
        call    dword ptr [___dyn_tls_init_callback]
9:
        call    __wwincmdln
        mov     CMDLINE, eax
        test    byte ptr [___crt_startinfo+STARTINFO_FLAGS], 1
        je      10f
        movzx   eax, word ptr [___crt_startinfo+STARTINFO_SHOW]
        jmp     11f
10:
        mov     eax, 10
11:
        push    eax
        push    dword ptr CMDLINE
#ifdef CRT_DEBUG
        push    0
        pushoff ___ImageBase
        call    _ilt_wWinMain
#else
        xor     ebx, ebx
        push    ebx
        pushoff ___ImageBase
        call    "_wWinMain@16"
#endif
        mov     MAINRET, eax

        cmp     dword ptr [___crt_managedapp], 0
        jne     12f
        push    dword ptr MAINRET
        call    _exit
        add     esp, 4
12:
        cmp     dword ptr [___crt_has_cctor], 0
        jne     13f
        call    __cexit
13:
        mov     eax, MAINRET
99:
        pop     edi
        pop     esi
        pop     ebx
        mov     esp, ebp
        pop     ebp
        ret

#ifdef CRT_DEBUG
/* Two entries of the incremental linker's jump table: the entry point and
   the call of wWinMain. */
        .section .text$ilt,"xr"
        .globl  _ilt_wWinMainCRTStartup
_ilt_wWinMainCRTStartup:
        jmp     _wWinMainCRTStartup
_ilt_wWinMain:
        jmp     "_wWinMain@16"
#endif
