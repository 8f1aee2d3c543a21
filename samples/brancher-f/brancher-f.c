/* Calls with arguments and results, and a bool result. The loop condition is
   false from the start (greater(1, 2) is 0), so the body never runs; the
   three functions still exist on their own.

   They come before main: the decompiler stops decoding at the end of main,
   so functions placed after it would stay out of the listing. */
#include <stdbool.h>

int greater(int a, int b)
{
    if (a > b)
        return 1;
    return 0;
}

bool positive(int x)
{
    return x > 0;
}

int add(int a, int b)
{
    return a + b;
}

int main(int argc, char *argv[])
{
    int c = 0;

    while (greater(1, 2)) {
        c = c + 1;
        if (positive(2))
            add(3, 4);
    }
    return 0;
}
