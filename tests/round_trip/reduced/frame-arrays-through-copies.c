/* Frame arrays the debug build reaches through copies: a counter copied
   into a register that holds other values elsewhere, a row's address
   kept in a frame slot for the two words of its 64-bit element, and an
   initialised array copied in by a memcpy whose result the code keeps.
   Each array has neighbours that would be overwritten if it came out
   shorter than it is. */
#include <stdio.h>
static int g[4] = {1, 2, 3, 4};
static int pointers(int n) {
    int before = n;
    int *a[7];
    int **third = &a[3];
    int i, t = 0;
    for (i = 0; i <= 6; i += 1) a[i] = &g[1];
    *third = &g[n & 3];
    for (i = 0; i <= 6; i += 1) t += *a[i] * (i + 1);
    return t + before;
}
static int rows(int n) {
    int before = n;
    long long l[7][1];
    int i, j, t = 0;
    for (i = 0; i <= 6; i += 1)
        for (j = 0; j <= 0; j += 1) l[i][j] = -1LL;
    l[n][0] = n;
    for (i = 0; i <= 6; i += 1) t += (int)l[i][0] + (int)(l[i][0] >> 32);
    return t + before;
}
static unsigned char copied(int n) {
    int before = n;
    int d[40] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
    unsigned char flag = 1;
    if (n > 10) flag = (unsigned char)(d[n] > 20);
    d[n] += 5;
    return (unsigned char)(flag + d[n] + d[39] + before);
}
int main(void) {
    printf("%d %d\n", pointers(1), pointers(6));
    printf("%d %d\n", rows(3), rows(5));
    printf("%d %d\n", copied(4), copied(30));
    return 0;
}
