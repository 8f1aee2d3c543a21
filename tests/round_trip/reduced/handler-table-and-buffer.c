/* A table of handlers in the data (the words are the procedures'
   addresses: the rebuild must hold its own procedures there) and a text
   buffer on the stack the library writes into past its first word. */
#include <stdio.h>
#include <string.h>
typedef int (*binop)(int, int);
static int add(int a, int b) { return a + b; }
static int sub(int a, int b) { return a - b; }
static int mul(int a, int b) { return a * b; }
static binop ops[3] = {add, sub, mul};
static const char *names[3] = {"add", "sub", "mul"};
int main(int argc, char **argv) {
    char buf[48];
    int i, acc = argc + 2;
    (void)argv;
    for (i = 0; i < 7; i++) acc = ops[i % 3](acc, i + 1);
    strcpy(buf, names[acc & 1]);
    sprintf(buf + 3, "-then-%s", names[argc % 3]);
    printf("%d %s %u\n", acc, buf, (unsigned)strlen(buf));
    return 0;
}
