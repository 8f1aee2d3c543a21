/* The routines the Microsoft compilers call for what 32-bit x86 has no
   instruction for: 64-bit multiply, divide, remainder and shifts, the
   conversion of the x87 top of stack to an integer, and the stack probe of
   a frame larger than a page. clang-cl calls them by the same names with
   the same conventions, so its programs link against these.

   Each routine is assembled into an object of its own (the build defines
   the HELPER_* macro of the one it wants), as in the compiler's static
   library: a program links only the routines it calls.

   Conventions:
     __allmul __alldiv __allrem __aulldiv __aullrem
         two 64-bit operands on the stack (the left one first, low word at
         the lower address), result in edx:eax, the routine pops the 16
         bytes of operands
     __alldvrm __aulldvrm
         as __alldiv, quotient in edx:eax and remainder in ecx:ebx
     __allshl __allshr __aullshr
         the value in edx:eax, the count in cl, result in edx:eax
     __ftol __ftol2 __ftol2_sse
         the value on the x87 stack, popped; the integer (truncated toward
         zero, whatever the rounding mode) in edx:eax
     __chkstk __alloca_probe
         the size in eax; touches every page of the new area from the top
         down, so that a guard-page stack grows in order, and returns with
         esp lowered by that size
   All keep ebx, esi, edi and ebp (but for the remainder in ebx). */
        .intel_syntax noprefix
        .text

/* A global function symbol: typed as a function in the object's symbol
   table, as the compiler's own are, since that is what a reader of the
   library (the decompiler's matcher) takes for a procedure. */
        .macro  function name
        .globl  \name
        .def    \name
        .scl    2
        .type   32
        .endef
\name:
        .endm

/* Operands of the 64-bit routines, addressed from a frame pointer. */
#define LEFT_LO  dword ptr [ebp+8]
#define LEFT_HI  dword ptr [ebp+12]
#define RIGHT_LO dword ptr [ebp+16]
#define RIGHT_HI dword ptr [ebp+20]

/* Unsigned LEFT / RIGHT: quotient in edx:eax, remainder in ecx:ebx.
   Uses esi and edi.

   A divisor of 32 bits takes two divisions, the high word first. A wider
   one leaves a quotient of 32 bits at most: both operands are shifted
   right until the divisor fits 32 bits, and the division of what is left
   gives the quotient or one more than it; the product with the divisor
   tells which. */
        .macro  udivmod
        mov     ecx, RIGHT_HI
        test    ecx, ecx
        jnz     2f
        mov     ecx, RIGHT_LO
        mov     eax, LEFT_HI
        xor     edx, edx
        div     ecx
        mov     esi, eax
        mov     eax, LEFT_LO
        div     ecx
        mov     ebx, edx
        xor     ecx, ecx
        mov     edx, esi
        jmp     5f
2:
        mov     ebx, RIGHT_LO
        mov     edx, LEFT_HI
        mov     eax, LEFT_LO
3:
        shr     ecx, 1
        rcr     ebx, 1
        shr     edx, 1
        rcr     eax, 1
        test    ecx, ecx
        jnz     3b
        div     ebx
        mov     esi, eax
        /* the product of the estimate and the divisor, against LEFT; a
           product past 64 bits is too big as well */
        mul     RIGHT_HI
        jc      4f
        mov     edi, eax
        mov     eax, esi
        mul     RIGHT_LO
        add     edx, edi
        jc      4f
        cmp     edx, LEFT_HI
        ja      4f
        jb      6f
        cmp     eax, LEFT_LO
        jbe     6f
4:
        dec     esi
        mov     eax, esi
        mul     RIGHT_HI
        mov     edi, eax
        mov     eax, esi
        mul     RIGHT_LO
        add     edx, edi
6:
        mov     ebx, LEFT_LO
        mov     ecx, LEFT_HI
        sub     ebx, eax
        sbb     ecx, edx
        mov     eax, esi
        xor     edx, edx
5:
        .endm

/* Signed division by the unsigned one on the magnitudes: the quotient is
   negative when the signs differ, the remainder takes the dividend's sign.
   The operands are the routine's own, so they are replaced in place.
   Quotient in edx:eax, remainder in ecx:ebx; uses esi and edi. */
        .macro  sdivmod
        xor     eax, eax
        mov     edx, LEFT_HI
        test    edx, edx
        jns     7f
        mov     ecx, LEFT_LO
        neg     edx
        neg     ecx
        sbb     edx, 0
        mov     LEFT_LO, ecx
        mov     LEFT_HI, edx
        mov     eax, 3
7:
        mov     edx, RIGHT_HI
        test    edx, edx
        jns     8f
        mov     ecx, RIGHT_LO
        neg     edx
        neg     ecx
        sbb     edx, 0
        mov     RIGHT_LO, ecx
        mov     RIGHT_HI, edx
        xor     eax, 1
8:
        push    eax
        udivmod
        pop     edi
        test    edi, 1
        jz      9f
        neg     edx
        neg     eax
        sbb     edx, 0
9:
        test    edi, 2
        jz      10f
        neg     ecx
        neg     ebx
        sbb     ecx, 0
10:
        .endm

        .macro  enter64 name
        function \name
        push    ebp
        mov     ebp, esp
        push    ebx
        push    esi
        push    edi
        .endm

        .macro  leave64
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret     16
        .endm

#ifdef HELPER_aulldiv
        enter64 __aulldiv
        udivmod
        leave64
#endif

#ifdef HELPER_aullrem
        enter64 __aullrem
        udivmod
        mov     eax, ebx
        mov     edx, ecx
        leave64
#endif

#ifdef HELPER_alldiv
        enter64 __alldiv
        sdivmod
        leave64
#endif

#ifdef HELPER_allrem
        enter64 __allrem
        sdivmod
        mov     eax, ebx
        mov     edx, ecx
        leave64
#endif

/* ebx carries the remainder out, so it is not kept. */
#ifdef HELPER_aulldvrm
        function __aulldvrm
        push    ebp
        mov     ebp, esp
        push    esi
        push    edi
        udivmod
        pop     edi
        pop     esi
        pop     ebp
        ret     16
#endif

#ifdef HELPER_alldvrm
        function __alldvrm
        push    ebp
        mov     ebp, esp
        push    esi
        push    edi
        sdivmod
        pop     edi
        pop     esi
        pop     ebp
        ret     16
#endif

/* The low 64 bits of the product: the high words' product falls outside
   them, and when both high words are 0 one multiplication does. */
#ifdef HELPER_allmul
        function __allmul
        mov     eax, dword ptr [esp+8]
        mov     ecx, dword ptr [esp+16]
        or      ecx, eax
        mov     ecx, dword ptr [esp+12]
        jnz     1f
        mov     eax, dword ptr [esp+4]
        mul     ecx
        ret     16
1:
        push    ebx
        mul     ecx
        mov     ebx, eax
        mov     eax, dword ptr [esp+8]
        mul     dword ptr [esp+20]
        add     ebx, eax
        mov     eax, dword ptr [esp+8]
        mul     ecx
        add     edx, ebx
        pop     ebx
        ret     16
#endif

/* Counts of 64 and more shift every bit out. */
#ifdef HELPER_allshl
        function __allshl
        cmp     cl, 64
        jae     2f
        cmp     cl, 32
        jae     1f
        shld    edx, eax, cl
        shl     eax, cl
        ret
1:
        mov     edx, eax
        xor     eax, eax
        and     cl, 31
        shl     edx, cl
        ret
2:
        xor     eax, eax
        xor     edx, edx
        ret
#endif

#ifdef HELPER_allshr
        function __allshr
        cmp     cl, 64
        jae     2f
        cmp     cl, 32
        jae     1f
        shrd    eax, edx, cl
        sar     edx, cl
        ret
1:
        mov     eax, edx
        sar     edx, 31
        and     cl, 31
        sar     eax, cl
        ret
2:
        sar     edx, 31
        mov     eax, edx
        ret
#endif

#ifdef HELPER_aullshr
        function __aullshr
        cmp     cl, 64
        jae     2f
        cmp     cl, 32
        jae     1f
        shrd    eax, edx, cl
        shr     edx, cl
        ret
1:
        mov     eax, edx
        xor     edx, edx
        and     cl, 31
        shr     eax, cl
        ret
2:
        xor     eax, eax
        xor     edx, edx
        ret
#endif

/* fistp rounds by the control word, C truncates: the rounding field is set
   to chop for the one store and the caller's word put back. */
        .macro  ftol name
        function \name
        push    ebp
        mov     ebp, esp
        sub     esp, 12
        fnstcw  word ptr [ebp-2]
        movzx   eax, word ptr [ebp-2]
        or      eax, 0x0C00
        mov     word ptr [ebp-4], ax
        fldcw   word ptr [ebp-4]
        fistp   qword ptr [ebp-12]
        fldcw   word ptr [ebp-2]
        mov     eax, dword ptr [ebp-12]
        mov     edx, dword ptr [ebp-8]
        mov     esp, ebp
        pop     ebp
        ret
        .endm

#ifdef HELPER_ftol
        ftol    __ftol
#endif

/* The SSE entry takes its value on the x87 stack too; without a faster
   path of its own it is the same routine. */
#ifdef HELPER_ftol2
        function __ftol2_sse
        ftol    __ftol2
#endif

/* Probes from the caller's stack top down, a page at a time, then moves
   the stack top and returns through the return address copied below it.
   ecx is kept: some callers pass an argument in it. */
#ifdef HELPER_chkstk
        function __alloca_probe
        function __chkstk
        push    ecx
        lea     ecx, [esp+8]
        cmp     eax, 0x1000
        jb      2f
1:
        sub     ecx, 0x1000
        sub     eax, 0x1000
        test    dword ptr [ecx], eax
        cmp     eax, 0x1000
        jae     1b
2:
        sub     ecx, eax
        test    dword ptr [ecx], eax
        mov     eax, esp
        mov     esp, ecx
        mov     ecx, dword ptr [eax]
        mov     eax, dword ptr [eax+4]
        push    eax
        ret
#endif
