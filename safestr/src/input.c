/* Formatted input: one scan engine, compiled for narrow and wide characters
 * from input_tmpl.h. */
#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>
#include "scan_source.h"

#define SEC_WIDTH_END (-2)          /* the field's width is used up */
#define SEC_MAX_SCAN_WIDTH 21474836 /* a digit appended above this overflows */
#define SEC_FLOAT_LOCAL 350
#define SEC_FLOAT_MAX_BYTES 214748360u

enum { DEST_UNDECIDED, DEST_NARROW, DEST_WIDE };

typedef struct {
    int numWidth; /* -1 char, 0 short, 1 int, 2 long, 3 long long */
    int is64;
    int suppress;
    int width;
    int widthGiven;
    int conv;        /* lower-cased; 'i' may turn into 'o' or 'x' */
    int convWritten; /* lower-cased as written */
    int convRaw;     /* as written */
    int destWidth;
} SecScanSpec;

/* ---- integers ---- */

typedef struct {
    uint64_t value;
    int negative;
    int overflow;
} SecNumber;

static void add_decimal(SecNumber *n, int d)
{
    if (n->overflow)
        return;
    if (n->value > 0x1999999999999999ULL) {
        n->overflow = 1;
        return;
    }
    n->value *= 10;
    if (n->value == 0xFFFFFFFFFFFFFFFAULL && d > 5) {
        n->overflow = 1;
        return;
    }
    n->value += (unsigned)d;
}

static void add_octal(SecNumber *n, int d)
{
    if (n->overflow)
        return;
    if (n->value >> 61) {
        n->overflow = 1;
        return;
    }
    n->value = n->value << 3 | (unsigned)d;
}

static void add_hex(SecNumber *n, int d)
{
    if (n->overflow)
        return;
    if (n->value >> 60) {
        n->overflow = 1;
        return;
    }
    n->value = n->value << 4 | (unsigned)d;
}

/* Digit routines by base: decimal, octal, hexadecimal. */
static void (*const SecNumberHandlers[3])(SecNumber *, int) = {add_decimal, add_octal, add_hex};

/* Value of c as a digit of base, or -1. */
static int digit_value(int c, int base)
{
    int d;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    else
        return -1;
    return d < base ? d : -1;
}

/* Applies sign and range rules and stores the value with the directive's width.
 * Only 64-bit destinations saturate; narrower ones take the value truncated. */
static void store_number(void *dest, const SecScanSpec *sp, const SecNumber *n)
{
    const uint64_t top = 1ULL << 63;
    int isSigned = sp->convWritten == 'd' || sp->convWritten == 'i';
    uint64_t v;
    if (sp->is64 || sp->numWidth >= 2) {
        if (isSigned) {
            if (!n->negative)
                v = n->overflow || n->value >= top ? (uint64_t)INT64_MAX : n->value;
            else
                v = n->overflow || n->value > top ? top : 0 - n->value;
        } else {
            v = n->overflow ? UINT64_MAX : (n->negative ? 0 - n->value : n->value);
        }
        memcpy(dest, &v, 8);
        return;
    }
    if (isSigned) {
        if (!n->negative)
            v = n->overflow || n->value >= top ? UINT64_MAX : n->value;
        else
            v = n->overflow || n->value > top ? 0 : 0 - n->value;
    } else if (sp->numWidth == 1 && n->negative) {
        v = n->overflow || n->value > (1ULL << 32) ? UINT64_MAX : 0 - n->value;
    } else {
        v = n->overflow ? UINT64_MAX : (n->negative ? 0 - n->value : n->value);
    }
    if (sp->numWidth == 1) {
        uint32_t x = (uint32_t)v;
        memcpy(dest, &x, 4);
    } else if (sp->numWidth == 0) {
        uint16_t x = (uint16_t)v;
        memcpy(dest, &x, 2);
    } else {
        *(unsigned char *)dest = (unsigned char)v;
    }
}

/* %n: the count of characters consumed, in the directive's integer width. */
static void store_count(void *dest, const SecScanSpec *sp, int count)
{
    SecNumber n = {(uint64_t)(int64_t)count, 0, 0};
    SecScanSpec s = *sp;
    s.convWritten = 'u';
    store_number(dest, &s, &n);
}

/* ---- floating point ---- */

static int store_float(void *dest, const SecScanSpec *sp, const char *text)
{
    char *end;
    if (sp->numWidth >= 3) {
        long double v = strtold(text, &end);
        if (end == text)
            return 0;
        memcpy(dest, &v, sizeof v);
    } else if (sp->numWidth == 2) {
        double v = strtod(text, &end);
        if (end == text)
            return 0;
        memcpy(dest, &v, sizeof v);
    } else {
        /* Converted directly to float: no double rounding through double. */
        float v = strtof(text, &end);
        if (end == text)
            return 0;
        memcpy(dest, &v, sizeof v);
    }
    return 1;
}

/* ---- scan sets ---- */

static void set_add(unsigned char *set, unsigned long c, unsigned long bits)
{
    if (c < bits)
        set[c >> 3] |= (unsigned char)(1u << (c & 7));
}

static int set_has(const unsigned char *set, unsigned long c, unsigned long bits)
{
    return c < bits && (set[c >> 3] >> (c & 7)) & 1;
}

/* ---- text destinations ---- */

/* Terminates a text destination of the given width after n characters; n 0
 * empties it. */
static void put_terminator(void *dest, size_t n, int destWidth)
{
    if (destWidth == DEST_WIDE)
        ((wchar_t *)dest)[n] = L'\0';
    else
        ((char *)dest)[n] = '\0';
}

#define CHAR_T char
#define UCHAR_T unsigned char
#define WIDE_ENGINE 0
#define FN(name) name
#define READ_CHAR SecReadChar
#define UNREAD_CHAR SecUnreadChar
#include "input_tmpl.h"
#undef CHAR_T
#undef UCHAR_T
#undef WIDE_ENGINE
#undef FN
#undef READ_CHAR
#undef UNREAD_CHAR

#define CHAR_T wchar_t
#define UCHAR_T uint32_t
#define WIDE_ENGINE 1
#define FN(name) name##W
#define READ_CHAR SecReadCharW
#define UNREAD_CHAR SecUnreadCharW
#include "input_tmpl.h"
