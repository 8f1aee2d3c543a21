/* A table of bytes whose first bytes are written and read as one word at
   the table's own address, and bytes read one by one through an index. */
#include <stdio.h>
static unsigned char table[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
static int sum(int n) {
    int i, t = 0;
    for (i = 0; i < n; i++) t += table[i] * (i + 1);
    return t;
}
int main(void) {
    printf("%d\n", sum(24));
    *(unsigned short*)table = 0x1234;
    printf("%d %u\n", sum(24), *(unsigned short*)table);
    *(unsigned int*)table ^= 0x01010101u;
    printf("%d %u\n", sum(24), *(unsigned int*)table);
    return 0;
}
