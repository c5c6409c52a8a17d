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
    if (!sec_size_ok(destMax))
        return ERANGE;
    if (dest == NULL)
        return EINVAL;
    if (src == NULL) {
        dest[0] = '\0';
        return SEC_EINVAL_CLEARED;
    }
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

int strcpy_s(char *dest, size_t destMax, const char *src)
{
    if (SEC_LIKELY(sec_size_ok(destMax) && dest != NULL && src != NULL && dest != src)) {
        size_t n = strnlen(src, destMax) + 1;
        if (SEC_LIKELY(n <= destMax)) {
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
    }
    return strcpy_error(dest, destMax, src);
}

int strncpy_error(char *dest, size_t destMax, const char *src, size_t count)
{
    if (!sec_size_ok(destMax))
        return ERANGE;
    if (dest == NULL)
        return EINVAL;
    if (src == NULL) {
        dest[0] = '\0';
        return SEC_EINVAL_CLEARED;
    }
    if (count > SEC_MAX_BYTE_COUNT) {
        dest[0] = '\0';
        return SEC_ERANGE_CLEARED;
    }
    if (count == 0) {
        dest[0] = '\0';
        return 0;
    }
    if (strnlen(src, count) < destMax)
        return 0;
    dest[0] = '\0';
    return SEC_ERANGE_CLEARED;
}

int strncpy_s(char *dest, size_t destMax, const char *src, size_t count)
{
    if (SEC_LIKELY(sec_size_ok(destMax) && dest != NULL && src != NULL && count - 1 < SEC_MAX_BYTE_COUNT)) {
        size_t n;
        if (count < destMax) {
            n = strnlen(src, count);
        } else {
            n = strnlen(src, destMax);
            if (n == destMax) {
                dest[0] = '\0';
                return SEC_ERANGE_CLEARED;
            }
        }
        if (dest == src) {
            dest[n] = '\0';
            return 0;
        }
        if (str_copy_overlaps(dest, src, n)) {
            dest[0] = '\0';
            return SEC_EOVERLAP_CLEARED;
        }
        __wrap_memcpy(dest, src, n);
        dest[n] = '\0';
        return 0;
    }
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
