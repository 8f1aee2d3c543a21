/* A table of pointers one column wide beside a byte array and an int
   array, each filled by its loop: the bytes end where the pointers
   start, and the pointers' rows are of one element. Variables beside
   them would be overwritten if any came out shorter than it is. */
#include <stdio.h>
static int seen;
static int out[4];
static int fill(int k) {
    int before[4] = {0x95, k, 7, 0x13CF2979};
    unsigned char *rows[2][1];
    int zeros[5];
    unsigned char bytes[4];
    int i, j, t = 0;
    for (i = 0; i < 2; i++)
        for (j = 0; j < 1; j++) rows[i][j] = (unsigned char *)&seen;
    for (i = 0; i < 5; i++) zeros[i] = 0;
    for (i = 0; i < 4; i++) bytes[i] = 0x97;
    for (i = 0; i < 4; i++) out[i] = before[i];
    for (i = 0; i < 4; i++) t += bytes[i] + zeros[i];
    return t + (rows[1][0] == (unsigned char *)&seen);
}
int main(void) {
    printf("%d %d\n", fill(3), fill(-5));
    printf("%d %d %d %d\n", out[0], out[1], out[2], out[3]);
    return 0;
}
