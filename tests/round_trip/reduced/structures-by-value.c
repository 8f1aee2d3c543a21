/* Structures passed by value: a large one the caller copies into its
   argument slots with rep movs and the callee indexes through its
   address; a small one with a char inside the int the caller pushes whole;
   a union array whose narrow member is read at the element's stride. */
#include <stdio.h>
struct S { int a[14]; };
struct T { short x; char c; int y; };
union U { int f0; signed char f1; int f2[5]; };
static struct S gs;
static union U gu[4] = {{-1}, {0x1234}, {0x80}, {7}};
static int sum(struct S s, int x) {
    int i, t = x;
    for (i = 0; i < 14; i++) t += s.a[i] * (i + 1);
    return t;
}
static int copied(struct S s) {
    struct S local = s;
    local.a[3] += 5;
    return local.a[3] - local.a[13];
}
static int tf(int k, struct T t) { return k + t.x + t.c + t.y; }
int main(void) {
    struct S s;
    struct T t;
    int i;
    for (i = 0; i < 14; i++) s.a[i] = i * 3 + 1;
    gs = s;
    gs.a[2] = 7;
    t.x = 5; t.c = 'a'; t.y = 100;
    printf("%d\n", sum(s, 2));
    printf("%d\n", sum(gs, 3));
    printf("%d\n", copied(gs));
    printf("%d\n", tf(4, t));
    for (i = 0; i < 4; i++) printf("%d %d\n", gu[i].f0, gu[i].f1);
    return 0;
}
