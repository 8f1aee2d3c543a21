/* Hand-written: a sorted list of structures in a static pool. The pool is
   indexed by the counter times the structure's size in words, computed in
   a register from the counter the code bounds: the bound is the counter's,
   not the register's, and the pool once shrank to 32 words. */
#include <stdio.h>

struct node { int key; unsigned short weight; struct node *next; };
static struct node pool[32];
static int used;
static struct node *head;

static struct node *alloc_node(int key, unsigned short w) {
    struct node *n;
    if (used >= 32) return 0;
    n = &pool[used++];
    n->key = key;
    n->weight = w;
    n->next = 0;
    return n;
}

static void insert_sorted(int key, unsigned short w) {
    struct node *n = alloc_node(key, w), **p = &head;
    if (!n) return;
    while (*p && (*p)->key < key) p = &(*p)->next;
    n->next = *p;
    *p = n;
}

static unsigned long long total(void) {
    unsigned long long t = 0;
    struct node *n;
    for (n = head; n; n = n->next) t = t * 31 + (unsigned long long)n->key * n->weight;
    return t;
}

int main(void) {
    int i;
    unsigned char c = 200;
    for (i = 0; i < 20; i++) {
        insert_sorted((i * 7919) % 101, (unsigned short)(i * 1000 + 7));
        c = (unsigned char)(c + 37);
    }
    printf("%llu %u %d\n", total(), c, head ? head->key : -1);
    return 0;
}
