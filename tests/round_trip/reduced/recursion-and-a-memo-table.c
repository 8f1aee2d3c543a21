/* Recursion: a memo table indexed by a parameter its guard tests
   (if (n < 2) return n; ... memo[n]: the guard bounds nothing the access
   sees), Ackermann, gcd, towers of Hanoi counting through a pointer. */
#include <stdio.h>
static unsigned memo[40];
static unsigned fib(int n) { if (n < 2) return (unsigned)n; if (memo[n]) return memo[n]; return memo[n] = fib(n - 1) + fib(n - 2); }
static int ack(int m, int n) { if (m == 0) return n + 1; if (n == 0) return ack(m - 1, 1); return ack(m - 1, ack(m, n - 1)); }
static int gcd(int a, int b) { return b ? gcd(b, a % b) : a; }
static void hanoi(int n, int from, int to, int via, int *moves) { if (!n) return; hanoi(n - 1, from, via, to, moves); (*moves)++; hanoi(n - 1, via, to, from, moves); }
int main(int argc, char **argv) {
    int moves = 0;
    (void)argv;
    hanoi(6 + argc, 1, 3, 2, &moves);
    printf("%u %d %d %d\n", fib(30 + argc), ack(2, 3 + argc), gcd(1071 * argc, 462), moves);
    return 0;
}
