/* A class with data members and methods: one object on the stack, one made
   with new and destroyed with delete, a method that calls another. */
extern "C" {
#include <stdio.h>
}

class Counter {
public:
    int count;
    int step;
    void init(int s) { count = 0; step = s; }
    void bump() { count += step; }
    int twice() { bump(); bump(); return count; }
};

/* The samples' runtime has no heap of its own for C++: a small pool. */
static char pool[64];
static unsigned used, freed;
void *operator new(unsigned int n) { void *p = pool + used; used += (n + 7) & ~7u; return p; }
void operator delete(void *) { freed++; }
void operator delete(void *, unsigned int n) { freed += n; }

int main(int argc, char *argv[])
{
    Counter a;
    a.init(2);
    a.bump();
    Counter *b = new Counter;
    b->init(3);
    int r = b->twice() + a.twice();
    delete b;
    printf("%d\n", r);
    return 0;
}
