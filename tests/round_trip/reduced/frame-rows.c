/* Rows of a frame array addressed from esp in a frame aligned for a 64-bit
   local: the element's address is built in two steps (lea eax, [esp +
   eax*4]; add eax, N, or shl eax, 4; add eax, esp; add eax, N). */
#include <stdio.h>

static unsigned int mix(unsigned int h, unsigned int v) { return (h ^ v) * 16777619u; }

int main(void) {
    unsigned long long wide = 0x123456789ULL;
    int grid[5][1];
    int table[3][4];
    long long pairs[2][2];
    unsigned int h = 2166136261u;
    int i, j;
    for (i = 0; i < 5; i++)
        for (j = 0; j < 1; j++) grid[i][j] = i * 7 + j;
    for (i = 0; i < 3; i++)
        for (j = 0; j < 4; j++) table[i][j] = i * 10 + j;
    for (i = 0; i < 2; i++)
        for (j = 0; j < 2; j++) pairs[i][j] = (long long)wide * (i + 1) + j;
    for (i = 0; i < 5; i++) h = mix(h, (unsigned int)grid[i][0]);
    for (i = 0; i < 3; i++)
        for (j = 0; j < 4; j++) h = mix(h, (unsigned int)table[i][j]);
    for (i = 0; i < 2; i++)
        for (j = 0; j < 2; j++) h = mix(h, (unsigned int)(pairs[i][j] >> 3));
    printf("%08X %u\n", h, (unsigned int)(wide >> 32));
    return 0;
}
