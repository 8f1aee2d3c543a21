/* Globals whose bytes happen to read as text: a short array indexed and
   written through a pointer ("j;"), a pointer whose bytes are an address
   ("L\240@"), a 64-bit value read a word at a time, and rows of bytes
   mostly not characters indexed from their start. Each is data the
   program changes or reads around: as a literal it would be a copy the
   stores never reach. The 64-bit value is doubled in place (add lo, lo;
   adc hi, hi): the high word takes the low word's top bit from before. */
#include <stdio.h>
static short table[1] = {0x3B6A};
static int target = 5;
static int *pointer = &target;
static int **where = &pointer;
static unsigned long long wide = 0x355B23318932BBULL;
static const unsigned char rows[3][5] = {{0x83, 0xEA, 0x92, 0x92, 0x5C}, {0xD7, 0x83, 0xEA, 0x92, 0x92},
                                         {0x5C, 0xD7, 0x83, 0xEA, 0x11}};
static int pick(int i) { return table[i & 0]; }
static void bump(short *p, int k) { *p = (short)(*p + k); }
static void twice(unsigned long long *p) { *p += *p; }
int main(void) {
    int i, t = 0;
    bump(&table[0], 3);
    twice(&wide);
    for (i = 0; i < 3; i++) t += rows[i][4] - rows[i][1];
    printf("%d %d %d\n", pick(0), **where, *where == &target);
    printf("%u %u %d\n", (unsigned)wide, (unsigned)(wide >> 32), t);
    return 0;
}
