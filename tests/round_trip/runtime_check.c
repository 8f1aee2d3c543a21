/* The sample runtime against the host's C library: printf's conversions and
   the compiler's 64-bit helper routines. Built for the 32-bit Windows target
   with the sample runtime and run under pe-run, and built natively; the two
   outputs must be the same. Lines whose right text the two libraries spell
   differently (%p, %I64d) print the Windows spelling on both. The sample
   runtime prints a double's first 17 significant digits and zeros after
   them, so the values here have no more. */
#include <stdio.h>

#ifdef _WIN32
#define I64 "I64"
#else
#define I64 "ll"
#endif

/* volatile: the optimised build must divide at run time, through the
   helpers, not fold the results. */
static volatile long long signedValues[] = {
    0, 1, -1, 7, -7, 10, 1000000007, -1000000007, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x100000000LL, -0x100000000LL,
    0x123456789ABCDEFLL, -0x123456789ABCDEFLL, 0x7FFFFFFFFFFFFFFFLL, -0x7FFFFFFFFFFFFFFFLL - 1, 0xFFFFFFFFFLL,
    3000000000LL, 0x8000000000000001LL,
};
static volatile unsigned long long unsignedValues[] = {
    0, 1, 3, 10, 0xFFFFFFFFULL, 0x100000000ULL, 0x100000001ULL, 0xFFFFFFFFFFFFFFFFULL, 0x8000000000000000ULL,
    0x123456789ABCDEF0ULL, 0xFEDCBA9876543210ULL, 0x00000001FFFFFFFFULL, 0xFFFFFFFF00000000ULL, 12345678901234ULL,
};
static volatile int shifts[] = {0, 1, 31, 32, 33, 63};

#define COUNT(a) (int)(sizeof(a) / sizeof((a)[0]))

static unsigned long long mix(unsigned long long h, unsigned long long v)
{
    return (h ^ v) * 0x100000001B3ULL;
}

/* A frame of more than a page: the compiler probes it through __chkstk. */
static int bigFrame(int n)
{
    volatile char buffer[20000];
    int i, sum = 0;
    for (i = 0; i < 20000; ++i)
        buffer[i] = 0;
    for (i = 0; i < n; ++i)
        buffer[i * 7 % 20000] = (char)i;
    for (i = 0; i < 20000; i += 997)
        sum += buffer[i];
    return sum;
}

#ifdef _WIN32
/* clang expands 64-bit shifts, multiplication and float conversion inline
   where the Microsoft compilers call helpers; these call the helpers by
   their conventions, to compare with the inline results. */
static unsigned long long callPair(int which, unsigned long long a, unsigned long long b)
{
    unsigned long long r;
    unsigned operands[4] = {(unsigned)a, (unsigned)(a >> 32), (unsigned)b, (unsigned)(b >> 32)};
#define PUSH_PAIR "pushl 12(%1)\n pushl 8(%1)\n pushl 4(%1)\n pushl (%1)\n"
    if (which == 0)
        __asm__ volatile(PUSH_PAIR "call __allmul" : "=&A"(r) : "r"(operands) : "ecx", "memory", "cc");
    else if (which == 1)
        __asm__ volatile(PUSH_PAIR "call __aulldvrm\n movl %%ebx, (%1)\n movl %%ecx, 4(%1)"
                         : "=&A"(r) : "S"(operands) : "ebx", "ecx", "memory", "cc");
    else
        __asm__ volatile(PUSH_PAIR "call __alldvrm\n movl %%ebx, (%1)\n movl %%ecx, 4(%1)"
                         : "=&A"(r) : "S"(operands) : "ebx", "ecx", "memory", "cc");
    /* the remainder of the dvrm forms, folded in */
    return which == 0 ? r : r ^ (((unsigned long long)operands[1] << 32 | operands[0]) * 3);
}

static unsigned long long callShift(int which, unsigned long long v, int n)
{
    if (which == 0)
        __asm__ volatile("call __allshl" : "+A"(v), "+c"(n) : : "cc");
    else if (which == 1)
        __asm__ volatile("call __allshr" : "+A"(v), "+c"(n) : : "cc");
    else
        __asm__ volatile("call __aullshr" : "+A"(v), "+c"(n) : : "cc");
    return v;
}

static long long callFtol(int which, double x)
{
    long long r;
    if (which == 0)
        __asm__ volatile("fldl %1\n call __ftol" : "=A"(r) : "m"(x) : "ecx", "memory", "cc");
    else if (which == 1)
        __asm__ volatile("fldl %1\n call __ftol2" : "=A"(r) : "m"(x) : "ecx", "memory", "cc");
    else
        __asm__ volatile("fldl %1\n call __ftol2_sse" : "=A"(r) : "m"(x) : "ecx", "memory", "cc");
    return r;
}

static int helperMismatches(const double *doubles, int doubleCount)
{
    int bad = 0, i, j, k;
    for (i = 0; i < COUNT(unsignedValues); ++i)
        for (j = 0; j < COUNT(unsignedValues); ++j) {
            unsigned long long a = unsignedValues[i], b = unsignedValues[j];
            long long sa = (long long)a, sb = (long long)b;
            bad += callPair(0, a, b) != a * b;
            if (b != 0)
                bad += callPair(1, a, b) != (a / b ^ (a % b) * 3);
            if (sb != 0 && !(sb == -1 && sa == -0x7FFFFFFFFFFFFFFFLL - 1))
                bad += callPair(2, a, b) != (unsigned long long)(sa / sb ^ (sa % sb) * 3);
        }
    for (i = 0; i < COUNT(unsignedValues); ++i)
        for (j = 0; j < COUNT(shifts); ++j) {
            unsigned long long v = unsignedValues[i];
            int n = shifts[j];
            bad += callShift(0, v, n) != v << n;
            bad += callShift(1, v, n) != (unsigned long long)((long long)v >> n);
            bad += callShift(2, v, n) != v >> n;
        }
    for (i = 0; i < doubleCount; ++i)
        for (k = 0; k < 3; ++k)
            if (doubles[i] < 9e12 && doubles[i] > -9e12)
                bad += callFtol(k, doubles[i] * 1e6) != (long long)(doubles[i] * 1e6);
    return bad;
}
#else
static int helperMismatches(const double *doubles, int doubleCount)
{
    (void)doubles;
    (void)doubleCount;
    return 0;
}
#endif

int main(void)
{
    int i, j;
    unsigned long long h = 0;
    double doubles[] = {0.0, -0.0, 1.0, -1.5, 0.1, 2.5, 3.14159265358979, 123456.789, 1e-5, 9.9999996,
                        0.000123456, 1e21, -6.02214076e13, 0.125, 0.5, 1.0 / 3.0, 999.9995, 5e-324};

    printf("[%d] [%5d] [%-5d|] [%05d] [%+d] [% d] [%.3d] [%8.3d] [%-8.3d|] [%.0d] [%x] [%X] [%#x] [%#o] [%o]\n",
           -42, 42, 42, -42, 42, 42, 7, -7, 7, 0, 0xBEEF, 0xBEEF, 255, 8, 0);
    printf("[%u] [%lu] [%ld] [%lX] [%hd] [%hu] [%hhd] [%hhx] [%08lX] [%*d] [%-*d|] [%.*d]\n", 4000000000u,
           4000000000ul, -2000000000l, 0xDEADBEEFul, 70000, 70000, 300, 300, 0x1Aul, 6, 9, 6, 9, 4, 9);
    printf("[%" I64 "d] [%" I64 "u] [%" I64 "x] [%" I64 "X] [%lld] [%llx] [%20lld] [%-20lld|] [%020lld]\n",
           -1234567890123456789LL, 18446744073709551615ULL, 0x123456789ABCDEFULL, 0xFEDCBA987654321ULL,
           -9223372036854775807LL - 1, 0xFFFFFFFFFFFFFFFFULL, 12345678901234LL, -5LL, -5LL);
    printf("[%c] [%3c] [%-3c|] [%s] [%8s] [%-8s|] [%.2s] [%%] [%5%]\n", 'A', 'B', 'C', "text", "right", "left",
           "cut");
#ifdef _WIN32
    printf("[%p] [%8p] [%-10p|]\n", (void *)0x12AB, (void *)0xABCDEF, (void *)0);
#else
    printf("[000012AB] [00ABCDEF] [00000000  |]\n");
#endif
    for (i = 0; i < COUNT(doubles); ++i)
        printf("[%f] [%.2f] [%10.3f] [%-10.1f|] [%+.0f] [%#.0f] [%e] [%.3E] [%g] [%G] [%.3g] [%#g] [%010.2f]\n",
               doubles[i], doubles[i], doubles[i], doubles[i], doubles[i], doubles[i], doubles[i], doubles[i],
               doubles[i], doubles[i], doubles[i], doubles[i], doubles[i]);

    for (i = 0; i < COUNT(signedValues); ++i)
        for (j = 0; j < COUNT(signedValues); ++j) {
            long long a = signedValues[i], b = signedValues[j];
            h = mix(h, (unsigned long long)(a * b));
            /* the quotient of the least value by -1 does not fit */
            if (b == 0 || (b == -1 && a == -0x7FFFFFFFFFFFFFFFLL - 1))
                continue;
            h = mix(h, (unsigned long long)(a / b));
            h = mix(h, (unsigned long long)(a % b));
        }
    printf("signed: %016" I64 "X\n", h);
    for (i = 0; i < COUNT(unsignedValues); ++i)
        for (j = 0; j < COUNT(unsignedValues); ++j) {
            unsigned long long a = unsignedValues[i], b = unsignedValues[j];
            h = mix(h, a * b);
            if (b == 0)
                continue;
            h = mix(h, a / b);
            h = mix(h, a % b);
        }
    printf("unsigned: %016" I64 "X\n", h);
    for (i = 0; i < COUNT(signedValues); ++i)
        for (j = 0; j < COUNT(shifts); ++j) {
            h = mix(h, (unsigned long long)signedValues[i] << shifts[j]);
            h = mix(h, (unsigned long long)(signedValues[i] >> shifts[j]));
            h = mix(h, (unsigned long long)signedValues[i] >> shifts[j]);
        }
    printf("shifts: %016" I64 "X\n", h);
    for (i = 0; i < COUNT(doubles); ++i)
        if (doubles[i] < 9e12 && doubles[i] > -9e12)
            h = mix(h, (unsigned long long)(long long)(doubles[i] * 1e6));
    printf("conversions: %016" I64 "X\n", h);
    printf("big frame: %d\n", bigFrame(5000));
    printf("helper calls that differ from the inline arithmetic: %d\n", helperMismatches(doubles, COUNT(doubles)));
    return 0;
}
