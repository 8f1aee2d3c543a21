/* Signed tests of a byte's or a word's result (test dx, dx; setg): the
   top bit of the narrow value is its sign. */
#include <stdio.h>
static int words, bytes, both;
static void tests(int a) {
    words = (short)(a - 5882) > 0;
    bytes = (signed char)(a + 100) < 0;
    both += (short)(a * 3) >= 0;
}
int main(int argc, char **argv) {
    int i;
    (void)argv;
    for (i = 0; i < 6; i++) {
        tests(argc * 12000 * i - 7);
        printf("%d %d %d\n", words, bytes, both);
    }
    return 0;
}
