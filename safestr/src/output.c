/* Formatted output: one table-driven engine, compiled for narrow and wide
 * characters from output_tmpl.h. */
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include "internal.h"

enum { ST_NORMAL, ST_PERCENT, ST_FLAG, ST_WIDTH, ST_DOT, ST_PRECISION, ST_SIZE, ST_TYPE, ST_INVALID };

enum { FL_LEFT = 1, FL_SIGN = 2, FL_SPACE = 4, FL_ALT = 8, FL_ZERO = 16 };

enum {
    SZ_H = 1,
    SZ_HH = 2,
    SZ_L = 4,
    SZ_LL = 8,
    SZ_LD = 16, /* L or q */
    SZ_I64 = 32,
    SZ_T = 64,
    SZ_Z = 128,
    SZ_J = 256,
    SZ_W = 512
};

#define SEC_BUFFER_SIZE 512
#define SEC_MAX_WIDTH_DIGITS 21474836 /* a digit appended above this overflows */
#define SEC_MAX_WIDTH_ARG 214748360
#define SEC_MAX_DOUBLE_PRECISION 214748011
#define SEC_MAX_LDOUBLE_PRECISION 214743388
#define SEC_DOUBLE_SCRATCH 351
#define SEC_LDOUBLE_SCRATCH 4974

/* Character classes of the format: 0 other, 1 '%', 2 '.', 3 '*', 4 '0',
 * 5 '1'-'9', 6 flag, 7 length modifier, 8 conversion. */
static const unsigned char g_class[256] = {
    ['%'] = 1, ['.'] = 2, ['*'] = 3, ['0'] = 4, ['1'] = 5, ['2'] = 5, ['3'] = 5, ['4'] = 5, ['5'] = 5,
    ['6'] = 5, ['7'] = 5, ['8'] = 5, ['9'] = 5, [' '] = 6, ['#'] = 6, ['+'] = 6, ['-'] = 6, ['I'] = 7,
    ['L'] = 7, ['N'] = 7, ['Z'] = 7, ['h'] = 7, ['j'] = 7, ['l'] = 7, ['q'] = 7, ['t'] = 7, ['w'] = 7,
    ['z'] = 7, ['C'] = 8, ['E'] = 8, ['F'] = 8, ['G'] = 8, ['S'] = 8, ['X'] = 8, ['c'] = 8, ['d'] = 8,
    ['e'] = 8, ['f'] = 8, ['g'] = 8, ['i'] = 8, ['o'] = 8, ['p'] = 8, ['s'] = 8, ['u'] = 8, ['x'] = 8,
};

/* Next state by character class (row) and current state (column). */
static const unsigned char g_next[9][8] = {
    {0, 8, 8, 8, 8, 8, 8, 0}, {1, 0, 8, 8, 8, 8, 8, 1}, {0, 4, 4, 4, 8, 8, 8, 0},
    {0, 3, 3, 8, 5, 8, 8, 0}, {0, 2, 2, 3, 5, 5, 8, 0}, {0, 3, 3, 3, 5, 5, 8, 0},
    {0, 2, 2, 2, 8, 8, 8, 0}, {0, 6, 6, 6, 6, 6, 6, 0}, {0, 7, 7, 7, 7, 7, 7, 0},
};

static const char g_digitsLower[] = "0123456789abcdefx";
static const char g_digitsUpper[] = "0123456789ABCDEFX";

typedef struct {
    int flags;
    int width;
    int precision; /* -1 when absent */
    int widthStar;
    int precStar;
    int size;
    int prefixLen;
    char prefix[2];
} SecFormatAttr;

static void attr_reset(SecFormatAttr *a)
{
    memset(a, 0, sizeof *a);
    a->precision = -1;
}

static int flag_bit(int ch)
{
    switch (ch) {
    case '-':
        return FL_LEFT;
    case '+':
        return FL_SIGN;
    case ' ':
        return FL_SPACE;
    case '#':
        return FL_ALT;
    default:
        return FL_ZERO;
    }
}

/* Appends a width or precision digit; 0 when the value would overflow. */
static int append_digit(int *value, int digit)
{
    if (*value > SEC_MAX_WIDTH_DIGITS)
        return 0;
    *value = *value * 10 + digit;
    return 1;
}

/* Reads an integer argument of the directive's size; returns its magnitude
 * and marks negative values of signed conversions. */
static uint64_t read_integer(va_list *ap, int size, int isSigned, int *negative)
{
    int64_t s;
    uint64_t u;
    int x = 0;
    int wide = 1;
    if (!(size & (SZ_LL | SZ_LD | SZ_I64 | SZ_L)))
        wide = !(size & (SZ_HH | SZ_H)) && (size & (SZ_T | SZ_Z | SZ_J));
    if (wide) {
        u = va_arg(*ap, uint64_t);
        s = (int64_t)u;
    } else {
        x = va_arg(*ap, int);
        if (size & SZ_HH) {
            s = (signed char)x;
            u = (unsigned char)x;
        } else if (size & SZ_H) {
            s = (short)x;
            u = (unsigned short)x;
        } else {
            s = x;
            u = (unsigned int)x;
        }
    }
    *negative = 0;
    if (!isSigned)
        return u;
    if (s < 0) {
        *negative = 1;
        return 0 - (uint64_t)s;
    }
    return (uint64_t)s;
}

/* Builds the digits of an integer conversion at the end of buf; sets the
 * prefix.  Returns the start of the text; *len receives its length. */
static char *format_integer(SecFormatAttr *a, int conv, va_list *ap, char *buf, int *len)
{
    char *end = buf + SEC_BUFFER_SIZE, *p = end;
    const char *digits = conv == 'X' ? g_digitsUpper : g_digitsLower;
    int negative = 0;
    uint64_t v;
    if (conv == 'p') {
        const void *ptr = va_arg(*ap, const void *);
        if (ptr == NULL) {
            a->flags &= ~FL_ZERO;
            memcpy(buf, "(nil)", 5);
            *len = 5;
            return buf;
        }
        v = (uintptr_t)ptr;
        a->precision = 0;
        a->flags |= FL_ALT;
    } else {
        v = read_integer(ap, a->size, conv == 'd' || conv == 'i', &negative);
    }
    if (conv == 'o') {
        for (; v; v >>= 3)
            *--p = (char)('0' + (v & 7));
    } else if (conv == 'x' || conv == 'X' || conv == 'p') {
        if (v && (a->flags & FL_ALT)) {
            a->prefix[0] = '0';
            a->prefix[1] = digits[16];
            a->prefixLen = 2;
        }
        for (; v; v >>= 4)
            *--p = digits[v & 15];
    } else if (v <= UINT32_MAX) {
        for (uint32_t w = (uint32_t)v; w; w /= 10)
            *--p = (char)('0' + w % 10);
    } else {
        for (; v; v /= 10)
            *--p = (char)('0' + v % 10);
    }
    int prec = a->precision;
    if (prec >= 0) {
        if (conv != 'p')
            a->flags &= ~FL_ZERO;
        if (prec > SEC_BUFFER_SIZE)
            prec = SEC_BUFFER_SIZE;
    } else {
        prec = 1;
    }
    while (end - p < prec)
        *--p = '0';
    if (conv == 'o' && (a->flags & FL_ALT) && (p == end || *p != '0'))
        *--p = '0';
    if (conv == 'd' || conv == 'i') {
        if (negative)
            a->prefix[0] = '-';
        else if (a->flags & FL_SIGN)
            a->prefix[0] = '+';
        else if (a->flags & FL_SPACE)
            a->prefix[0] = ' ';
        a->prefixLen = a->prefix[0] ? 1 : 0;
    }
    *len = (int)(end - p);
    return p;
}

/* Writes v in decimal at p; returns the end. */
static char *put_decimal(char *p, size_t v)
{
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        *p++ = tmp[--n];
    return p;
}

/* Formats one floating conversion with the C library.  The directive handed
 * to it is built from the parsed fields, never copied from the caller's
 * format.  The argument is always taken from the list, so a conversion that
 * cannot be formatted never shifts the arguments of later ones; it returns -1
 * and the call fails.  A heap scratch block is returned in *heap for the
 * caller to free. */
static int format_float(const SecFormatAttr *a, int conv, va_list *ap, char *local, char **heap, char **text)
{
    int isLong = (a->size & SZ_LD) != 0;
    long double ld = 0;
    double d = 0;
    if (isLong)
        ld = va_arg(*ap, long double);
    else
        d = va_arg(*ap, double);
    size_t prec = a->precision < 0 ? 6 : (size_t)a->precision;
    if (prec > (isLong ? SEC_MAX_LDOUBLE_PRECISION : SEC_MAX_DOUBLE_PRECISION))
        return -1;
    /* The text is its width when that is longer than the digits, which always
     * fit in this room; the width needs one byte more for the terminator. */
    size_t size = prec + (isLong ? SEC_LDOUBLE_SCRATCH : SEC_DOUBLE_SCRATCH);
    if ((size_t)a->width + 1 > size)
        size = (size_t)a->width + 1;
    char *scratch = local;
    if (size > SEC_BUFFER_SIZE) {
        scratch = malloc(size);
        if (scratch == NULL)
            return -1;
        *heap = scratch;
    }
    char directive[32];
    char *p = directive;
    *p++ = '%';
    static const char flagChars[] = "-+ #0";
    for (int i = 0; i < 5; ++i)
        if (a->flags & (1 << i))
            *p++ = flagChars[i];
    if (a->width > 0)
        p = put_decimal(p, (size_t)a->width);
    *p++ = '.';
    p = put_decimal(p, prec);
    if (isLong)
        *p++ = 'L';
    *p++ = (char)conv;
    *p = '\0';
    int n = isLong ? snprintf(scratch, size, directive, ld) : snprintf(scratch, size, directive, d);
    if (n < 0 || (size_t)n >= size)
        return -1;
    *text = scratch;
    return n;
}

#define CHAR_T char
#define WIDE_ENGINE 0
#define FN(name) name
#include "output_tmpl.h"
#undef CHAR_T
#undef WIDE_ENGINE
#undef FN

#define CHAR_T wchar_t
#define WIDE_ENGINE 1
#define FN(name) name##W
#include "output_tmpl.h"
#undef CHAR_T
#undef WIDE_ENGINE
#undef FN
