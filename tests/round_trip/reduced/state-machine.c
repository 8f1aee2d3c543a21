/* Hand-written: a state machine over a constant text. The optimiser turns
   the loop into an index counting from -28 up to zero, leaves out the
   switch's bound check (it knows the state's range), and adds a 64-bit
   product with add/adc across other instructions. */
#include <stdio.h>

enum state { IDLE, NUM, WORD, PUNCT };

static unsigned int rotl(unsigned int x, int k) { return (x << k) | (x >> (32 - k)); }

static int classify(int c) {
    if (c >= '0' && c <= '9') return NUM;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return WORD;
    if (c == ' ' || c == 0) return IDLE;
    return PUNCT;
}

int main(void) {
    const char *text = "abc 123, x9! hello 42 world.";
    int counts[4] = {0, 0, 0, 0};
    enum state s = IDLE;
    unsigned int h = 0x9E3779B9u;
    long long big = 1;
    int i;
    for (i = 0; text[i]; i++) {
        int k = classify((unsigned char)text[i]);
        if (k != (int)s) {
            counts[k]++;
            switch (s) {
                case IDLE: h ^= 1; break;
                case NUM: h = rotl(h, 5); break;
                case WORD: h += (unsigned int)i * 2654435761u; break;
                case PUNCT: h ^= h >> 7; break;
            }
            s = (enum state)k;
        }
        big = big * 3 + (text[i] & 0x1F);
        big ^= big >> 13;
    }
    printf("%d %d %d %d %08X %lld %d\n", counts[0], counts[1], counts[2], counts[3], h, big, (int)(big % 1000));
    return 0;
}
