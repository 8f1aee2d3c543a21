/* A structure passed by value to a callee that copies it with memcpy, the
   caller decompiled before the callee: the caller passes the whole copy. */
#include <stdio.h>
struct Big { int w[50]; };
static struct Big gb;
static int keep(int a, struct Big b);
__declspec(noinline) static int outer(int n) {
    struct Big b;
    int i;
    for (i = 0; i < 50; i++) b.w[i] = gb.w[i] + n * i;
    return keep(n, b) + keep(n + 1, gb);
}
__declspec(noinline) static int keep(int a, struct Big b) {
    struct Big local = b;
    int i, t = a;
    local.w[7] += a;
    for (i = 0; i < 50; i += 7) t += local.w[i];
    return t;
}
int main(void) {
    int i;
    for (i = 0; i < 50; i++) gb.w[i] = i * i - 3;
    printf("%d\n", outer(2));
    printf("%d\n", outer(-5));
    return 0;
}
