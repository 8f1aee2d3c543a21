/* 64-bit mixing (multiplications the debug build does in halves: mul edx
   multiplies by the register its high half replaces), rotations, a bit
   count, 64-bit remainders and quotients. */
#include <stdio.h>
static unsigned long long mix(unsigned long long x) {
    x ^= x >> 33; x *= 0xff51afd7ed558ccdULL; x ^= x >> 33; x *= 0xc4ceb9fe1a85ec53ULL; x ^= x >> 33;
    return x;
}
static int popcount(unsigned v) { int c = 0; while (v) { v &= v - 1; c++; } return c; }
static unsigned rotl(unsigned v, int k) { return (v << k) | (v >> (32 - k)); }
int main(int argc, char **argv) {
    unsigned long long h = (unsigned long long)argc;
    unsigned acc = 0x9E3779B9u;
    int i;
    (void)argv;
    for (i = 0; i < 10; i++) {
        h = mix(h + (unsigned long long)i);
        acc = rotl(acc ^ (unsigned)h, (i % 31) + 1) + (unsigned)(h >> 32);
        printf("%08x %d %lld\n", acc, popcount(acc), (long long)(h % 1000003ULL) - 500000);
    }
    printf("%llu %d\n", h / 7ULL, (int)((long long)h % 13));
    return 0;
}
