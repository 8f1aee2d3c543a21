/* Csmith seed 156, cut down and rewritten: a 64-bit division by the
   compiler's helper whose quotient the procedure returns whole. The call
   was moved into the return, whose high word then read edx from before
   the call; then the helper's operands read edx, which its high word
   changes. */
#include <stdio.h>
static unsigned long long quotient(unsigned long long a, unsigned long long b) { return a / b; }
static long long signed_quotient(long long a, long long b) { return a / b; }
int main(int argc, char **argv) {
    unsigned long long q = quotient(0x6CCB2F24E03750DDull, (unsigned long long)argc + 2);
    long long s = signed_quotient(-0x123456789ABCll, argc + 4);
    (void)argv;
    printf("%08X%08X %d\n", (unsigned)(q >> 32), (unsigned)q, (int)(s >> 8));
    return 0;
}
