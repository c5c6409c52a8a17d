/*
 * Copies and moves wide characters by checking sizes in elements, then scaling them to bytes for
 * memcpy_s or memmove_s.
 */
#include <string.h>
#include "internal.h"

/* Shared checks of wmemcpy_s and wmemmove_s; returns -1 when the call may go
 * on to the byte function. */
static int wmem_check(wchar_t *dest, size_t destMax, size_t count)
{
    if (!sec_wsize_ok(destMax))
        return ERANGE;
    if (count > destMax) {
        if (dest == NULL)
            return EINVAL;
        /* An oversized count clears the whole destination: destMax 4 with count 6 zeroes 4
           elements and copies nothing. */
        memset(dest, 0, destMax * sizeof(wchar_t));
        return SEC_ERANGE_CLEARED;
    }
    /* A NULL dest with a fitting count also gets here. */
    return -1;
}

int wmemcpy_s(wchar_t *dest, size_t destMax, const wchar_t *src, size_t count)
{
    int rc = wmem_check(dest, destMax, count);
    if (rc >= 0)
        return rc;
    return memcpy_s(dest, destMax * sizeof(wchar_t), src, count * sizeof(wchar_t));
}

int wmemmove_s(wchar_t *dest, size_t destMax, const wchar_t *src, size_t count)
{
    int rc = wmem_check(dest, destMax, count);
    if (rc >= 0)
        return rc;
    return memmove_s(dest, destMax * sizeof(wchar_t), src, count * sizeof(wchar_t));
}
