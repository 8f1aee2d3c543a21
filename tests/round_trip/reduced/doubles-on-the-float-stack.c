/* Doubles kept on the x87 stack: exchanges, the register forms of the
   arithmetic, every comparison (a setcc of one too), conversions to int
   and to long long, a double returned and passed on, a float argument
   beside an int. Each compare stays in its own function, as the compilers
   of the runtime's era leave them. */
#include <stdio.h>
#define NOINLINE __declspec(noinline)
static double horner(double x) { return ((2.0 * x - 3.0) * x + 0.5) * x - 1.0; }
static float scale(float x, int k) { return x * (float)k - 0.5f; }
static NOINLINE int classify(double a, double b) {
    int r = 0;
    if (a < b) r |= 1;
    if (a <= b) r |= 2;
    if (a == b) r |= 4;
    if (a != b) r |= 8;
    if (a >= b) r |= 16;
    if (a > b) r |= 32;
    return r;
}
static NOINLINE double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
int main(int argc, char **argv) {
    double v[4] = {1.0, -2.5, 3.25, 0.0};
    double acc = 0.0;
    int i, j;
    (void)argv;
    for (i = 0; i < 4; i++)
        for (j = 0; j < 4; j++) printf("%d ", classify(v[i], v[j] + (argc - 1)));
    for (i = -3; i <= 3; i++) acc += clampd(horner(i * 0.5), -2.0, 2.0);
    printf("\n%.4f %.3f %d %lld %d\n", acc, scale((float)v[2], argc + 1), (int)(acc * 10), (long long)(acc * 1e9),
           acc > 1.0);
    return 0;
}
