/* A structure returned through the caller's buffer, filled by a copy of
   the callee's own: the caller's buffer holds all of it, so that the
   flag beside it keeps its value. */
#include <stdio.h>
#include <string.h>
struct wide { long long a; int b[6]; short c[4]; };
static struct wide make(int k) {
    struct wide w;
    int i;
    memset(&w, 0, sizeof w);
    w.a = k * 3;
    for (i = 0; i < 6; i++) w.b[i] = k + i;
    return w;
}
int main(int argc, char **argv) {
    int flag = argc > 5;
    int i, t = 0;
    (void)argv;
    make(4);
    for (i = 0; i < 3; i++) t += make(i).b[5];
    printf("%d %d\n", flag, t);
    return 0;
}
