/* Call-free small copies and fills for memcpy_sOptAsm and memset_sOptAsm. */
#include <string.h>
#include "internal.h"

#define FT __attribute__((fallthrough))
/* Case i + 1 copies byte i and falls through to the next lower one: n = 3 copies bytes 2, 1 and 0. */
#define B(i)         \
    case i + 1:      \
        d[i] = s[i]; \
        FT;
#define B8(i) B(i + 7) B(i + 6) B(i + 5) B(i + 4) B(i + 3) B(i + 2) B(i + 1) B(i)

/* Straight-line byte copy of 0..64 bytes: one jump, no loop test. */
static void copy_bytes(unsigned char *d, const unsigned char *s, size_t n)
{
    switch (n) {
        B8(56) B8(48) B8(40) B8(32) B8(24) B8(16) B8(8) B8(0) default : break;
    }
}

#undef B
/* B8 expands B where it is used, so after this redefinition the same B8 produces fills. */
#define B(i)      \
    case i + 1:   \
        d[i] = v; \
        FT;

static void fill_bytes(unsigned char *d, unsigned char v, size_t n)
{
    /* There are cases up to 32 only; a larger n would reach default and write nothing, so callers
       must stay within that. */
    switch (n) {
        B8(24) B8(16) B8(8) B8(0) default : break;
    }
}

static int aligned8(const void *p)
{
    return ((uintptr_t)p & 7u) == 0;
}

void sec_copy_small(void *dest, const void *src, size_t count)
{
    unsigned char *d = dest;
    const unsigned char *s = src;
    /* The byte path handles at most 64 bytes. With both pointers aligned, 15 bytes go as 8, 4, 2
       and 1. */
    if (!aligned8(d) || !aligned8(s)) {
        copy_bytes(d, s, count);
        return;
    }
    for (; count >= 8; count -= 8, d += 8, s += 8)
        memcpy(d, s, 8);
    if (count >= 4) {
        memcpy(d, s, 4);
        d += 4, s += 4, count -= 4;
    }
    if (count >= 2) {
        memcpy(d, s, 2);
        d += 2, s += 2, count -= 2;
    }
    if (count)
        *d = *s;
}

void sec_fill_small(void *dest, int c, size_t count)
{
    unsigned char *d = dest;
    unsigned char v = (unsigned char)c;
    /* The word below can only be all zeros or all ones, so other values are filled bytewise. */
    if (!aligned8(d) || (v != 0 && v != 0xFF)) {
        fill_bytes(d, v, count);
        return;
    }
    uint64_t w = v ? ~(uint64_t)0 : 0;
    for (; count >= 8; count -= 8, d += 8)
        memcpy(d, &w, 8);
    if (count >= 4) {
        memcpy(d, &w, 4);
        d += 4, count -= 4;
    }
    if (count >= 2) {
        memcpy(d, &w, 2);
        d += 2, count -= 2;
    }
    if (count)
        *d = v;
}
