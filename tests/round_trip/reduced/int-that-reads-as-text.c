/* Csmith seed 94, cut down and rewritten: the address of an int global
   whose bytes happen to be printable ("ABC") was printed as a string
   literal, so the store through the pointer went to a copy of the text
   and the global kept its value. */
#include <stdio.h>
static unsigned g = 0x00434241;
static unsigned h = 0x7E7E7E7E;
static void set(unsigned *p, unsigned v) { *p = v; }
static unsigned *pick(int k) { return k ? &g : &h; }
int main(int argc, char **argv) {
    (void)argv;
    set(&g, 5);
    *pick(argc - 1) += 1;
    set(pick(argc), 7);
    printf("%X %X\n", g, h);
    return 0;
}
