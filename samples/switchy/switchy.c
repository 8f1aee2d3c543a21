/* Switches the compilers lower to jump tables: dense cases, cases with
   holes and a default, a switch on a character. Each case does its own
   kind of work, so no compiler folds the switch into a table of values. */
#include <stdio.h>

int total;

void dense(int n)
{
    switch (n) {
    case 0: total += 11; break;
    case 1: total ^= 0x55; break;
    case 2: total -= 3 * n; break;
    case 3: total = total * 7 + 1; break;
    case 4: total >>= 1; break;
    case 5: total |= 0x100; break;
    }
}

void holes(int n)
{
    switch (n) {
    case 3: total += n * 2; break;
    case 4: total ^= n + 7; break;
    case 6: total -= 1; break;
    case 8: total = total * 3; break;
    case 9: total &= 0xFF0; break;
    case 11: total <<= 2; break;
    default: total = -total; break;
    }
}

void letter(char c)
{
    switch (c) {
    case 'a': total += 1; break;
    case 'b': total *= 2; break;
    case 'c': total ^= 3; break;
    case 'd': total -= 4; break;
    case 'e': total |= 5; break;
    case 'f': total &= 6; break;
    case 'g': total >>= 2; break;
    }
}

int main(int argc, char *argv[])
{
    int n;
    if (scanf("%d", &n) != 1)
        return 2;
    total = 1000;
    dense(n);
    printf("%d\n", total);
    holes(n);
    printf("%d\n", total);
    letter((char)(n + 'a'));
    printf("%d\n", total);
    return 0;
}
