/* A table of operations the optimiser inlines whole: the divisor's test
   steps a register copy of a value the sum reads afterwards (inc esi; je),
   so the step must not land on the value itself. Also a switch of names
   and string building. */
#include <stdio.h>
#include <string.h>

typedef int (*binop)(int, int);
static int add(int a, int b) { return a + b; }
static int sub(int a, int b) { return a - b; }
static int mul(int a, int b) { return a * b; }
static int divi(int a, int b) { return b ? a / b : 0; }
static binop ops[4] = {add, sub, mul, divi};

static double average(const int *v, int n) {
    double s = 0.0;
    int i;
    for (i = 0; i < n; i++) s += v[i];
    return n ? s / n : 0.0;
}

static const char *name_of(int k) {
    switch (k) {
        case 0: return "zero";
        case 1: return "one";
        case 2: return "two";
        case 3: return "three";
        case 4: return "four";
        case 5: return "five";
        case 6: return "six";
        default: return "many";
    }
}

int main(int argc, char **argv) {
    int v[8];
    int i, acc = 1;
    char buf[64];
    for (i = 0; i < 8; i++) v[i] = (i * 37 + argc) % 11;
    for (i = 0; i < 8; i++) acc = ops[i & 3](acc, v[i] + 1);
    printf("acc=%d avg=%.3f\n", acc, average(v, 8));
    strcpy(buf, name_of(argc));
    strcat(buf, "-");
    strcat(buf, name_of(v[3] % 8));
    printf("%s %u\n", buf, (unsigned)strlen(buf));
    return acc & 0x7F;
}
