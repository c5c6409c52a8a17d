#include <string.h>
#include "internal.h"

#define CHAR_T char
#define STR_NLEN strnlen
#define SIZE_OK sec_size_ok
#define LIMIT SEC_MAX_BYTE_COUNT
#define FN(name) str_##name
#include "string_tmpl.h"

int strcpy_error(char *dest, size_t destMax, const char *src)
{
    int rc = str_check_args(dest, destMax, src);
    if (rc >= 0)
        return rc;
    if (strnlen(src, destMax) < destMax)
        return 0;
    dest[0] = '\0';
    return SEC_ERANGE_CLEARED;
}

/* Inline copy of up to 32 bytes, by words when both ends are 8-byte aligned. */
static inline void copy_short(char *d, const char *s, size_t n)
{
    if ((((uintptr_t)d | (uintptr_t)s) & 7u) == 0) {
        for (; n >= 8; n -= 8, d += 8, s += 8)
            memcpy(d, s, 8);
    }
    while (n--)
        *d++ = *s++;
}

/* Copies n characters, terminator included, once the checks have passed. */
static int copy_checked(char *dest, const char *src, size_t n)
{
    if (SEC_UNLIKELY(sec_ranges_overlap(dest, src, n))) {
        dest[0] = '\0';
        return SEC_EOVERLAP_CLEARED;
    }
    if (n <= 32)
        copy_short(dest, src, n);
    else
        __wrap_memcpy(dest, src, n);
    return 0;
}

#if defined(__SSE2__)
#include <emmintrin.h>

#define SEC_PAGE 4096u
#define SEC_HEAD 64

static inline unsigned zero_mask(__m128i v)
{
    return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
}

/* Offset of the terminator among the first 64 bytes of s, or -1.  The block
 * is read with vector loads that may pass the terminator but never enter a
 * page the string does not reach: near a page end the rest of the page is
 * examined through its aligned block before a load crosses into the next.
 * Bytes past the terminator may belong to another (or a freed) object, so
 * neither AddressSanitizer nor ThreadSanitizer watches these loads. */
__attribute__((no_sanitize("address", "thread"))) static int find_terminator_head(const char *s)
{
    if (((uintptr_t)s & (SEC_PAGE - 1)) <= SEC_PAGE - SEC_HEAD) {
        __m128i a = _mm_loadu_si128((const __m128i *)s);
        __m128i b = _mm_loadu_si128((const __m128i *)(s + 16));
        __m128i c = _mm_loadu_si128((const __m128i *)(s + 32));
        __m128i e = _mm_loadu_si128((const __m128i *)(s + 48));
        uint64_t z = (uint64_t)zero_mask(a) | (uint64_t)zero_mask(b) << 16 | (uint64_t)zero_mask(c) << 32 |
                     (uint64_t)zero_mask(e) << 48;
        return z ? __builtin_ctzll(z) : -1;
    }
    for (int i = 0; i < SEC_HEAD; i += 16) {
        const char *p = s + i;
        if (((uintptr_t)p & (SEC_PAGE - 1)) > SEC_PAGE - 16) {
            const char *blk = (const char *)((uintptr_t)p & ~(uintptr_t)15);
            unsigned z = zero_mask(_mm_load_si128((const __m128i *)blk)) >> (p - blk);
            if (z != 0)
                return i + __builtin_ctz(z);
        }
        unsigned z = zero_mask(_mm_loadu_si128((const __m128i *)p));
        if (z != 0)
            return i + __builtin_ctz(z);
    }
    return -1;
}

/* Copies n (1..64) bytes with 16-byte moves that stay within the n bytes. */
static inline void copy_head(char *d, const char *s, size_t n)
{
    if (n < 16) {
        copy_short(d, s, n);
        return;
    }
    for (size_t j = 0; j + 16 < n; j += 16)
        _mm_storeu_si128((__m128i *)(d + j), _mm_loadu_si128((const __m128i *)(s + j)));
    _mm_storeu_si128((__m128i *)(d + n - 16), _mm_loadu_si128((const __m128i *)(s + n - 16)));
}
#endif

/* A short source is found and copied in one look at its first 64 bytes; a
 * longer one is measured by the C library and then copied.  Nothing is
 * written before the source is known to fit. */
int strcpy_s(char *dest, size_t destMax, const char *src)
{
    if (SEC_LIKELY(sec_size_ok(destMax) && dest != NULL && src != NULL && dest != src)) {
#if defined(__SSE2__)
        int k = find_terminator_head(src);
        if (SEC_LIKELY(k >= 0)) {
            size_t n = (size_t)k + 1;
            if (SEC_LIKELY(n <= destMax)) {
                if (SEC_UNLIKELY(sec_ranges_overlap(dest, src, n))) {
                    dest[0] = '\0';
                    return SEC_EOVERLAP_CLEARED;
                }
                copy_head(dest, src, n);
                return 0;
            }
        } else if (destMax > SEC_HEAD) {
            size_t n = SEC_HEAD + strnlen(src + SEC_HEAD, destMax - SEC_HEAD) + 1;
            if (n <= destMax)
                return copy_checked(dest, src, n);
        }
#else
        size_t n = strnlen(src, destMax) + 1;
        if (SEC_LIKELY(n <= destMax))
            return copy_checked(dest, src, n);
#endif
    }
    return strcpy_error(dest, destMax, src);
}

int strncpy_error(char *dest, size_t destMax, const char *src, size_t count)
{
    int rc = str_ncopy_check(dest, destMax, src, count);
    if (rc >= 0)
        return rc;
    if (strnlen(src, count) < destMax)
        return 0;
    dest[0] = '\0';
    return SEC_ERANGE_CLEARED;
}

int strncpy_s(char *dest, size_t destMax, const char *src, size_t count)
{
    if (SEC_LIKELY(sec_size_ok(destMax) && dest != NULL && src != NULL && count - 1 < SEC_MAX_BYTE_COUNT))
        return str_ncopy(dest, destMax, src, count);
    return strncpy_error(dest, destMax, src, count);
}

int strcat_s(char *dest, size_t destMax, const char *src)
{
    return str_cat(dest, destMax, src, 0, 0);
}

int strncat_s(char *dest, size_t destMax, const char *src, size_t count)
{
    return str_cat(dest, destMax, src, count, 1);
}

char *strtok_s(char *strToken, const char *strDelimit, char **context)
{
    return str_tok(strToken, strDelimit, context);
}

char *gets_s(char *buffer, size_t size)
{
    if (!sec_size_ok(size) || buffer == NULL)
        return NULL;
    if (fgets(buffer, (int)size, stdin) == NULL)
        return NULL;
    size_t len = strlen(buffer);
    while (len > 0 && (buffer[len - 1] == '\n' || buffer[len - 1] == '\r'))
        buffer[--len] = '\0';
    return buffer;
}
