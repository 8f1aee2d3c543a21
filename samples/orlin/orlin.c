/* A compound condition: a || b on one variable. */
#include <stdio.h>

int main(int argc, char *argv[])
{
    int n;
    scanf("%d", &n);
    if (n == 1 || n == 2)
        return 1;
    return 0;
}
