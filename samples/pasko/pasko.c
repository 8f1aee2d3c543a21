/* A switch with a nested two-way branch. */
#include <stdio.h>

int main(int argc, char *argv[])
{
    int a, b;

    scanf("%d, %d", &a, &b);
    switch (a) {
    case 1:
        return 0;
    case 2:
        if (a > b)
            return 1;
        return 0;
    default:
        return 1;
    }
}
