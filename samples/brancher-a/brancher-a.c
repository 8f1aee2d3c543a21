/* Floating-point constants and conversions: float and double locals, a
   double global, double to int and to float, and the upper half of a
   double's bits read as an int. */
#include <stdio.h>

double g = 1.1;

int main(int argc, char *argv[])
{
    float f = 2.3f;
    double d = 1.2;
    int i = (int)g;
    float f2 = 2.3f;
    float f3 = f2;
    int high = *((int *)&d + 1);
    float fd = (float)d;

    if (f > d)
        printf("aa");
    return 0;
}
