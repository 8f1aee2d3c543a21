/* Process entry in the VC6 release console shape: argc, argv and envp
   pushed from memory, the call of main, add esp, 0Ch, and main's result
   kept for exit. That shape is how the decompiler finds main and decides
   on the release runtime. */
        .intel_syntax noprefix
        .text
        .globl  _mainCRTStartup
_mainCRTStartup:
        push    ebp
        mov     ebp, esp
        push    dword ptr [__environ]
        push    dword ptr [___argv]
        push    dword ptr [___argc]
        call    _main
        add     esp, 12
        mov     dword ptr [__mainret], eax
        pop     ebp
        ret

        .data
        .globl  ___argc
___argc:
        .long   0
        .globl  ___argv
___argv:
        .long   0
        .globl  __environ
__environ:
        .long   0
__mainret:
        .long   0
