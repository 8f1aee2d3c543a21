/* A table of doubles the caller initialises word by word and an own
   callee indexes through a pointer: the words are one array. */
#include <stdio.h>
static double poly_eval(const double *k, int n, double x) {
    double r = k[n - 1];
    while (--n > 0) r = r * x + k[n - 1];
    return r;
}
int main(int argc, char **argv) {
    double k[3] = {1.0, -0.5, 0.25};
    int c;
    (void)argv;
    for (c = 0; c < 4; c++) printf("%.4f\n", poly_eval(k, 3, (c - 2) * 0.5 * argc));
    return 0;
}
