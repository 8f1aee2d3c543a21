/* Negations whose flags are read: a 64-bit value compared with zero the
   optimiser's way (neg of the low word, sbb of the high one) and the
   overflow of negating a byte, a word and an int at their lowest value. */
#include <stdio.h>
#include <limits.h>
static signed char neg8(signed char v) { return v == SCHAR_MIN ? v : (signed char)-v; }
static short neg16(short v) { return v == SHRT_MIN ? v : (short)-v; }
static int neg32(int v) { return v == INT_MIN ? v : -v; }
static int positive(long long v) { return 0 < v; }
static long long values[] = {0, 1, -1, 0x100000000LL, -0x100000000LL, 0x7FFFFFFFFFFFFFFFLL, -0x7FFFFFFFFFFFFFFFLL - 1};
int main(int argc, char** argv) {
    int i;
    (void)argv;
    for (i = 0; i < 7; i++) printf("%d", positive(values[i] + argc - 1));
    printf("\n%d %d %d\n", neg8((signed char)(argc - 129)), neg8((signed char)(argc + 4)), neg8(0));
    printf("%d %d\n", neg16((short)(argc - 32769)), neg16((short)(argc * 300)));
    printf("%d %d\n", neg32(INT_MIN + argc - 1), neg32(argc * 1000));
    return 0;
}
