/* A two-way branch whose arms compute the result, built optimised. */
#include <stdio.h>

int main(int argc, char *argv[])
{
    int a, b;

    scanf("%d", &a);
    scanf("%d", &b);
    if (a > b)
        return a * b;
    return a + b;
}
