/* What pe-run is checked on beyond the samples: the command line, the
   thread block at fs, a direct ExitProcess, and the ways a run goes wrong
   (a fault, a division by zero, an endless loop, an import pe-run does not
   provide). argv[1] picks the case. */
#include <stdio.h>
#include <windows.h>

unsigned long __readfsdword(unsigned long offset);
/* From missing.dll, an import library of the test's own. */
__declspec(dllimport) int __stdcall NotProvided(int);

volatile int zero;
int *volatile nowhere;

int main(int argc, char *argv[])
{
    int i;
    if (argc < 2)
        return 100;
    switch (argv[1][0]) {
    case 'a':
        printf("%d", argc);
        for (i = 1; i < argc; i++)
            printf(" [%s]", argv[i]);
        printf("\n");
        return argc;
    case 'f':
        /* The TIB's self pointer, its stack bounds around our own frame,
           and a PEB whose image base is ours. */
        {
            unsigned long tib = __readfsdword(0x18);
            unsigned long top = __readfsdword(4), bottom = __readfsdword(8);
            unsigned long frame = (unsigned long)&tib;
            unsigned long peb = __readfsdword(0x30);
            printf("self %d stack %d peb %d\n", tib != 0 && *(unsigned long *)tib == __readfsdword(0),
                   bottom < frame && frame < top, peb != 0 && *(unsigned long *)(peb + 8) == 0x400000);
        }
        return 0;
    case 'x':
        printf("before\n");
        ExitProcess(42);
        printf("after\n");
        return 1;
    case 'n':
        *nowhere = 1;
        return 2;
    case 'd':
        return 10 / zero;
    case 'l':
        for (;;)
            ++zero;
    case 'u':
        return NotProvided(1);
    case 'h': {
        /* The heap: blocks are distinct and hold what was written. */
        HANDLE heap = HeapCreate(0, 4096, 0);
        char *p = HeapAlloc(heap, 0, 100), *q = HeapAlloc(heap, 0, 100);
        p[99] = 7;
        q[0] = 9;
        printf("%d %d %d\n", p != q, p[99], q[0]);
        return 0;
    }
    }
    return 101;
}
