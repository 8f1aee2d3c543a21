/* A row's address the debug build computes in steps from the frame
   pointer (i*16 - i*2 + ebp - 320: rows of seven shorts), and an array
   filled by a loop counting down from above its exit test. Neighbours of
   both would be overwritten if the arrays came out shorter than they are. */
#include <stdio.h>
static int rows(int k) {
    int before = k;
    short l[4][7];
    int i, j, t = 0;
    for (i = 0; i <= 3; i += 1)
        for (j = 0; j <= 6; j += 1) l[i][j] = (short)(i * k + j);
    for (i = 0; i <= 3; i += 1) t += l[i][6 - i] * (i + 1);
    return t + before;
}
static int down(int k) {
    int before = k;
    int a[27];
    int i, t = 0;
    for (i = 26; i > 17; i -= 1) a[i] = i * k;
    for (i = 26; i > 17; i -= 1) t += a[i];
    return t + before;
}
int main(void) {
    printf("%d %d\n", rows(3), rows(-5));
    printf("%d %d\n", down(2), down(7));
    return 0;
}
