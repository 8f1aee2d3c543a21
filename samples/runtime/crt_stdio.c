/* printf and scanf with the conversions real console programs use:
   d i u o x X c s p n %, the flags - 0 + blank #, widths and precisions
   (also given as *), the sizes hh h l ll L j z t and Microsoft's I, I32 and
   I64, and e E f F g G for doubles on the printf side. Included by the
   flavour's runtime module (it uses writeText from there).

   The code keeps to what the compiler expands inline: a 64-bit value is
   taken apart by shifts of constant counts and divided by the base in
   16-bit pieces, so the runtime never calls the 64-bit helper routines it
   provides to programs; a program that does not use them does not link
   them. */

/* Output is gathered and written out when the buffer is full and at the end
   of the call; sprintf's goes to its target instead. */
typedef struct {
    char buffer[256];
    int used;
    int total;
    char *target;
} Sink;

static void sinkFlush(Sink *s)
{
    if (s->used)
        writeText(s->buffer, (DWORD)s->used);
    s->used = 0;
}

static void sinkPut(Sink *s, char c)
{
    if (s->target) {
        s->target[s->total++] = c;
        return;
    }
    if (s->used == (int)sizeof s->buffer)
        sinkFlush(s);
    s->buffer[s->used++] = c;
    ++s->total;
}

static void sinkRepeat(Sink *s, char c, int n)
{
    while (n-- > 0)
        sinkPut(s, c);
}

typedef struct {
    int left, zero, plus, blank, alt;
    int width;
    int precision; /* -1: none given */
} Conversion;

/* A converted field: prefix (sign, 0x) and body, padded to the width. Zero
   padding goes between them, and only where the conversion allows it. */
static void putField(Sink *s, const Conversion *sp, const char *prefix, const char *body, int bodyLength, int zeroPad)
{
    int prefixLength = (int)textLength(prefix);
    int pad = sp->width - prefixLength - bodyLength;
    int i;
    if (!sp->left && !(sp->zero && zeroPad))
        sinkRepeat(s, ' ', pad);
    for (i = 0; i < prefixLength; ++i)
        sinkPut(s, prefix[i]);
    if (!sp->left && sp->zero && zeroPad)
        sinkRepeat(s, '0', pad);
    for (i = 0; i < bodyLength; ++i)
        sinkPut(s, body[i]);
    if (sp->left)
        sinkRepeat(s, ' ', pad);
}

/* hi:lo /= base; returns the remainder. The base is at most 16, so each
   step's dividend fits 32 bits. */
static unsigned divideSmall(unsigned *hi, unsigned *lo, unsigned base)
{
    unsigned part[4], r = 0;
    int i;
    part[0] = *hi >> 16;
    part[1] = *hi & 0xFFFF;
    part[2] = *lo >> 16;
    part[3] = *lo & 0xFFFF;
    for (i = 0; i < 4; ++i) {
        unsigned current = r << 16 | part[i];
        part[i] = current / base;
        r = current % base;
    }
    *hi = part[0] << 16 | part[1];
    *lo = part[2] << 16 | part[3];
    return r;
}

static void putInteger(Sink *s, const Conversion *sp, unsigned hi, unsigned lo, int negative, unsigned base, int upper)
{
    const char *digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24], body[600];
    char prefix[3] = {0, 0, 0};
    int n = 0, length = 0, zeros, wasZero = (hi | lo) == 0;
    int precision = sp->precision > 512 ? 512 : sp->precision;
    while (hi | lo)
        digits[n++] = digitSet[divideSmall(&hi, &lo, base)];
    zeros = precision - n;
    if (base == 8 && sp->alt && zeros <= 0 && !wasZero)
        zeros = 1;
    if (base == 8 && sp->alt && wasZero && precision == 0)
        zeros = 1;
    if (precision < 0 && wasZero)
        zeros = 1; /* the single 0 of a zero value */
    while (zeros-- > 0)
        body[length++] = '0';
    while (n)
        body[length++] = digits[--n];
    if (negative)
        prefix[0] = '-';
    else if (sp->plus && base == 10)
        prefix[0] = '+';
    else if (sp->blank && base == 10)
        prefix[0] = ' ';
    else if (base == 16 && sp->alt && !wasZero) {
        prefix[0] = '0';
        prefix[1] = upper ? 'X' : 'x';
    }
    putField(s, sp, prefix, body, length, precision < 0);
}

/* A double as a string of significant digits d[0] d[1] ... with d[0] of
   place value 10^exponent. Seventeen digits tell every double apart; the
   places after them print as 0. */
#define SIGNIFICANT 17
typedef struct {
    char d[SIGNIFICANT + 1];
    int exponent;
} Digits;

static void toDigits(double x, Digits *out)
{
    int i, e = 0;
    if (x != 0) {
        while (x >= 1e16) {
            x /= 1e16;
            e += 16;
        }
        while (x >= 10) {
            x /= 10;
            ++e;
        }
        while (x < 1e-16) {
            x *= 1e16;
            e -= 16;
        }
        while (x < 1) {
            x *= 10;
            --e;
        }
    }
    for (i = 0; i <= SIGNIFICANT; ++i) {
        int digit = (int)x;
        if (digit < 0)
            digit = 0;
        if (digit > 9)
            digit = 9;
        out->d[i] = (char)digit;
        x = (x - digit) * 10;
    }
    out->d[SIGNIFICANT] = 0;
    out->exponent = e;
}

static int digitAt(const Digits *g, int k)
{
    return k >= 0 && k < SIGNIFICANT ? g->d[k] : 0;
}

/* Keeps n significant digits, rounding to nearest and a tie to even, as
   the value is exact in binary (2.5 prints as 2 to no places); a carry out
   of the first digit makes it 1 and raises the exponent. */
static void roundDigits(Digits *g, int n)
{
    int i, tie;
    if (n < 0) {
        for (i = 0; i < SIGNIFICANT; ++i)
            g->d[i] = 0;
        return;
    }
    if (n >= SIGNIFICANT)
        return;
    tie = g->d[n] == 5;
    for (i = n + 1; i < SIGNIFICANT && tie; ++i)
        tie = g->d[i] == 0;
    if (g->d[n] > 5 || (g->d[n] == 5 && !(tie && (n == 0 || g->d[n - 1] % 2 == 0)))) {
        for (i = n - 1; i >= 0 && g->d[i] == 9; --i)
            g->d[i] = 0;
        if (i >= 0) {
            ++g->d[i];
        } else {
            /* 99.96 to 3 digits: 100.0, one place more, its last 0 */
            g->d[0] = 1;
            ++g->exponent;
        }
    }
    for (i = n; i < SIGNIFICANT; ++i)
        g->d[i] = 0;
}

/* The fixed form of rounded digits: integer places, point, precision
   places. Returns the length written into body. */
static int fixedText(const Digits *g, int precision, int alt, char *body)
{
    int length = 0, place;
    int top = g->exponent > 0 ? g->exponent : 0;
    for (place = top; place >= 0; --place)
        body[length++] = (char)('0' + digitAt(g, g->exponent - place));
    if (precision > 0 || alt)
        body[length++] = '.';
    for (place = -1; place >= -precision; --place)
        body[length++] = (char)('0' + digitAt(g, g->exponent - place));
    return length;
}

static int exponentText(const Digits *g, int precision, int alt, char letter, char *body)
{
    int length = 0, i, e = g->exponent;
    char digits[4];
    int n = 0;
    body[length++] = (char)('0' + g->d[0]);
    if (precision > 0 || alt)
        body[length++] = '.';
    for (i = 1; i <= precision; ++i)
        body[length++] = (char)('0' + digitAt(g, i));
    body[length++] = letter;
    body[length++] = e < 0 ? '-' : '+';
    if (e < 0)
        e = -e;
    do {
        digits[n++] = (char)('0' + e % 10);
        e /= 10;
    } while (e);
    if (n < 2)
        digits[n++] = '0';
    while (n)
        body[length++] = digits[--n];
    return length;
}

/* %g drops the fraction's trailing zeros (and a bare point) unless # is
   given; in the exponent form they sit before the 'e'. */
static int trimZeros(char *body, int length)
{
    int point = -1, end = length, i, cut;
    for (i = 0; i < length; ++i) {
        if (body[i] == '.')
            point = i;
        if (body[i] == 'e' || body[i] == 'E') {
            end = i;
            break;
        }
    }
    if (point < 0)
        return length;
    cut = end;
    while (cut > point + 1 && body[cut - 1] == '0')
        --cut;
    if (cut == point + 1)
        --cut;
    for (i = end; i < length; ++i)
        body[cut + i - end] = body[i];
    return cut + length - end;
}

static void putDouble(Sink *s, const Conversion *sp, double x, char conversion)
{
    union {
        double value;
        unsigned half[2];
    } bits;
    char body[700];
    char prefix[2] = {0, 0};
    int length, upper = conversion >= 'A' && conversion <= 'Z';
    int precision = sp->precision < 0 ? 6 : sp->precision > 300 ? 300 : sp->precision;
    char kind = (char)(conversion | 0x20);
    Digits g;
    bits.value = x;
    if (bits.half[1] >> 31) {
        prefix[0] = '-';
        x = -x;
    } else if (sp->plus) {
        prefix[0] = '+';
    } else if (sp->blank) {
        prefix[0] = ' ';
    }
    if ((bits.half[1] >> 20 & 0x7FF) == 0x7FF) {
        const char *name = (bits.half[1] & 0xFFFFF) | bits.half[0] ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        putField(s, sp, prefix, name, 3, 0);
        return;
    }
    toDigits(x, &g);
    if (kind == 'f') {
        roundDigits(&g, g.exponent + 1 + precision);
        length = fixedText(&g, precision, sp->alt, body);
    } else if (kind == 'e') {
        roundDigits(&g, precision + 1);
        length = exponentText(&g, precision, sp->alt, upper ? 'E' : 'e', body);
    } else {
        int p = precision == 0 ? 1 : precision;
        roundDigits(&g, p);
        if (x == 0)
            g.exponent = 0;
        if (g.exponent < p && g.exponent >= -4)
            length = fixedText(&g, p - 1 - g.exponent, sp->alt, body);
        else
            length = exponentText(&g, p - 1, sp->alt, upper ? 'E' : 'e', body);
        if (!sp->alt)
            length = trimZeros(body, length);
    }
    putField(s, sp, prefix, body, length, 1);
}

static int isDigit(int c)
{
    return c >= '0' && c <= '9';
}

/* The size of an integer argument, from the length modifier. */
enum { SIZE_INT, SIZE_CHAR, SIZE_SHORT, SIZE_LONG_LONG };

static const char *readSize(const char *f, int *size)
{
    *size = SIZE_INT;
    if (f[0] == 'h') {
        *size = f[1] == 'h' ? SIZE_CHAR : SIZE_SHORT;
        return f + (f[1] == 'h' ? 2 : 1);
    }
    if (f[0] == 'l') {
        if (f[1] == 'l') {
            *size = SIZE_LONG_LONG;
            return f + 2;
        }
        return f + 1;
    }
    if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
        *size = SIZE_LONG_LONG;
        return f + 3;
    }
    if (f[0] == 'I' && f[1] == '3' && f[2] == '2')
        return f + 3;
    if (f[0] == 'j') {
        *size = SIZE_LONG_LONG;
        return f + 1;
    }
    if (f[0] == 'I' || f[0] == 'L' || f[0] == 'z' || f[0] == 't')
        return f + 1;
    return f;
}

static int formatInto(Sink *sink, const char *format, __builtin_va_list args)
{
    Sink s = *sink;
    for (; *format; ++format) {
        Conversion sp = {0, 0, 0, 0, 0, 0, -1};
        int size;
        if (*format != '%') {
            sinkPut(&s, *format);
            continue;
        }
        for (;;) {
            char c = *++format;
            if (c == '-')
                sp.left = 1;
            else if (c == '0')
                sp.zero = 1;
            else if (c == '+')
                sp.plus = 1;
            else if (c == ' ')
                sp.blank = 1;
            else if (c == '#')
                sp.alt = 1;
            else
                break;
        }
        if (*format == '*') {
            sp.width = __builtin_va_arg(args, int);
            if (sp.width < 0) {
                sp.left = 1;
                sp.width = -sp.width;
            }
            ++format;
        } else {
            while (isDigit(*format))
                sp.width = sp.width * 10 + (*format++ - '0');
        }
        if (*format == '.') {
            ++format;
            sp.precision = 0;
            if (*format == '*') {
                sp.precision = __builtin_va_arg(args, int);
                ++format;
            } else {
                while (isDigit(*format))
                    sp.precision = sp.precision * 10 + (*format++ - '0');
            }
        }
        format = readSize(format, &size);
        switch (*format) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': {
            int isSigned = *format == 'd' || *format == 'i';
            unsigned base = *format == 'o' ? 8 : *format == 'x' || *format == 'X' ? 16 : 10;
            unsigned hi, lo;
            int negative = 0;
            if (size == SIZE_LONG_LONG) {
                unsigned long long v = __builtin_va_arg(args, unsigned long long);
                if (isSigned && (long long)v < 0) {
                    negative = 1;
                    v = 0 - v;
                }
                hi = (unsigned)(v >> 32);
                lo = (unsigned)v;
            } else {
                unsigned v = __builtin_va_arg(args, unsigned);
                if (size == SIZE_CHAR)
                    v = isSigned ? (unsigned)(signed char)v : (unsigned char)v;
                else if (size == SIZE_SHORT)
                    v = isSigned ? (unsigned)(short)v : (unsigned short)v;
                if (isSigned && (int)v < 0) {
                    negative = 1;
                    v = 0 - v;
                }
                hi = 0;
                lo = v;
            }
            putInteger(&s, &sp, hi, lo, negative, base, *format == 'X');
            break;
        }
        case 'p': {
            /* eight upper-case hex digits, as the Microsoft runtime prints
               a pointer */
            Conversion pointer = sp;
            pointer.precision = 8;
            putInteger(&s, &pointer, 0, (unsigned)__builtin_va_arg(args, void *), 0, 16, 1);
            break;
        }
        case 'c': {
            char c = (char)__builtin_va_arg(args, int);
            putField(&s, &sp, "", &c, 1, 0);
            break;
        }
        case 's': {
            const char *text = __builtin_va_arg(args, const char *);
            int length = 0;
            if (text == 0)
                text = "(null)";
            while (text[length] && (sp.precision < 0 || length < sp.precision))
                ++length;
            putField(&s, &sp, "", text, length, 0);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            putDouble(&s, &sp, __builtin_va_arg(args, double), *format);
            break;
        case 'n':
            *__builtin_va_arg(args, int *) = s.total;
            break;
        case '%':
            sinkPut(&s, '%');
            break;
        default:
            /* an unknown conversion prints as written */
            sinkPut(&s, '%');
            if (*format == 0)
                --format;
            else
                sinkPut(&s, *format);
            break;
        }
    }
    *sink = s;
    return s.total;
}

int __cdecl vprintf(const char *format, __builtin_va_list args)
{
    Sink s;
    s.used = 0;
    s.total = 0;
    s.target = 0;
    formatInto(&s, format, args);
    sinkFlush(&s);
    return s.total;
}

int __cdecl vsprintf(char *out, const char *format, __builtin_va_list args)
{
    Sink s;
    s.used = 0;
    s.total = 0;
    s.target = out;
    formatInto(&s, format, args);
    out[s.total] = 0;
    return s.total;
}

int __cdecl sprintf(char *out, const char *format, ...)
{
    int n;
    __builtin_va_list args;
    __builtin_va_start(args, format);
    n = vsprintf(out, format, args);
    __builtin_va_end(args);
    return n;
}

int __cdecl printf(const char *format, ...)
{
    int n;
    __builtin_va_list args;
    __builtin_va_start(args, format);
    n = vprintf(format, args);
    __builtin_va_end(args);
    return n;
}

int __cdecl puts(const char *text)
{
    writeText(text, textLength(text));
    writeText("\n", 1);
    return 0;
}

int __cdecl putchar(int c)
{
    char ch = (char)c;
    writeText(&ch, 1);
    return (unsigned char)c;
}

/* scanf: integers (d i u o x X, any size), c, s, %, the assignment-
   suppressing *, widths, white space and literal characters; one character
   of look-ahead is kept between calls. */
static int lookahead = -2;

static int peekChar(void)
{
    if (lookahead == -2) {
        unsigned char c;
        DWORD got = 0;
        if (stdIn == 0)
            stdIn = GetStdHandle(STD_INPUT_HANDLE);
        lookahead = ReadFile(stdIn, &c, 1, &got, 0) && got == 1 ? c : -1;
    }
    return lookahead;
}

static void takeChar(void)
{
    lookahead = -2;
}

static int isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static int digitValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

/* Reads an integer of the given base (0: as written, with 0x or 0 in
   front) from at most width characters; returns the number of digits. */
static int scanInteger(int base, int width, unsigned long long *value)
{
    int negative = 0, digits = 0;
    unsigned long long v = 0;
    if (width <= 0)
        width = 0x7FFFFFFF;
    if (peekChar() == '-' || peekChar() == '+') {
        negative = peekChar() == '-';
        takeChar();
        --width;
    }
    if ((base == 0 || base == 16) && width > 0 && peekChar() == '0') {
        takeChar();
        --width;
        digits = 1;
        if (width > 0 && (peekChar() == 'x' || peekChar() == 'X')) {
            takeChar();
            --width;
            base = 16;
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0)
        base = 10;
    while (width > 0 && digitValue(peekChar()) < base) {
        v = v * base + digitValue(peekChar());
        ++digits;
        takeChar();
        --width;
    }
    *value = negative ? 0 - v : v;
    return digits;
}

int __cdecl scanf(const char *format, ...)
{
    int assigned = 0, failed = 0;
    __builtin_va_list args;
    __builtin_va_start(args, format);
    for (; *format && !failed; ++format) {
        int suppress = 0, width = 0, size;
        if (isBlank(*format)) {
            while (isBlank(peekChar()))
                takeChar();
            continue;
        }
        if (*format != '%' || format[1] == '%') {
            if (*format == '%') {
                ++format;
                while (isBlank(peekChar()))
                    takeChar();
            }
            if (peekChar() != (unsigned char)*format)
                break;
            takeChar();
            continue;
        }
        ++format;
        if (*format == '*') {
            suppress = 1;
            ++format;
        }
        while (isDigit(*format))
            width = width * 10 + (*format++ - '0');
        format = readSize(format, &size);
        switch (*format) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': {
            unsigned long long value;
            int base = *format == 'i' ? 0 : *format == 'o' ? 8 : *format == 'x' || *format == 'X' ? 16 : 10;
            while (isBlank(peekChar()))
                takeChar();
            if (scanInteger(base, width, &value) == 0) {
                failed = 1;
                break;
            }
            if (suppress)
                break;
            if (size == SIZE_LONG_LONG)
                *__builtin_va_arg(args, unsigned long long *) = value;
            else if (size == SIZE_SHORT)
                *__builtin_va_arg(args, unsigned short *) = (unsigned short)value;
            else if (size == SIZE_CHAR)
                *__builtin_va_arg(args, unsigned char *) = (unsigned char)value;
            else
                *__builtin_va_arg(args, unsigned *) = (unsigned)value;
            ++assigned;
            break;
        }
        case 'c': {
            char *out = suppress ? 0 : __builtin_va_arg(args, char *);
            int n = width ? width : 1;
            for (; n > 0; --n) {
                if (peekChar() < 0) {
                    failed = 1;
                    break;
                }
                if (out)
                    *out++ = (char)peekChar();
                takeChar();
            }
            if (!failed && out)
                ++assigned;
            break;
        }
        case 's': {
            char *out = suppress ? 0 : __builtin_va_arg(args, char *);
            int n = width ? width : 0x7FFFFFFF, got = 0;
            while (isBlank(peekChar()))
                takeChar();
            for (; n > 0 && peekChar() >= 0 && !isBlank(peekChar()); --n, ++got) {
                if (out)
                    *out++ = (char)peekChar();
                takeChar();
            }
            if (got == 0) {
                failed = 1;
                break;
            }
            if (out) {
                *out = 0;
                ++assigned;
            }
            break;
        }
        default:
            failed = 1;
            break;
        }
    }
    __builtin_va_end(args);
    return assigned == 0 && peekChar() == -1 ? -1 : assigned;
}
