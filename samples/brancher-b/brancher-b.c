/* Nested loops with a variable and a constant bound over arithmetic, shift,
   remainder, comparison and bit operations. */
#include <stdio.h>

int main(int argc, char *argv[])
{
    long n, a, b, i, j;

    scanf("%ld", &n);
    printf("executing %ld iterations\n", n);
    scanf("%ld", &a);
    scanf("%ld", &b);
    for (i = 1; i <= n; i++) {
        for (j = 1; j <= 40; j++) {
            a = a + b + j;
            b = a >> 1;
            a = b % 10;
            a = (b == j);
            b = a | j;
            a = (b == 0);
            b = a + j;
            a = (b > j);
        }
    }
    printf("a=%d\n", a);
    return 0;
}
