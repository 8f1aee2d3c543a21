/* Csmith seed 99, cut down and rewritten: a frame array the compiler
   zeroes with rep stosd before setting its first elements, and a short
   read from inside an int-sized element of an array copied in whole. */
#include <stdio.h>
static int g;
static int f(int k) {
    short t[4][6][3] = {{{0x4BB4, 0x6A56, -4}, {-1, -1, 0x0EB4}, {0x4BB4, 0x6A56, -4},
                         {-1, -1, 0x0EB4}, {0x4BB4, 0x6A56, -4}, {-1, -1, 0x0EB4}}};
    int a[32] = {2, 2, 2, 2};
    int i, s = 0;
    for (i = 0; i < k; i++) g ^= t[0][5][0] + t[0][3][2];
    for (i = 0; i < 32; i++) s += a[i] * (i + 1);
    return s + t[0][1][1];
}
int main(int argc, char **argv) {
    (void)argv;
    printf("%d %d\n", f(argc + 2), g);
    return 0;
}
