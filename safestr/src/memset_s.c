/*
 * Fills memory once size, pointer and count pass one test; other calls go to memset_error for
 * their code. The two Opt variants send fills of up to 32 bytes to sec_fill_small.
 */
#include <string.h>
#include "internal.h"

static int memset_error(void *dest, size_t destMax, int c)
{
    /* A destMax of 0 is refused here too, as 0 - 1 wraps to the largest size_t. */
    if (!sec_size_ok(destMax))
        return ERANGE;
    if (dest == NULL)
        return EINVAL;
    /* Only count > destMax is left here: the whole destination is filled with c, and an error is
       still returned. */
    memset(dest, c, destMax);
    return SEC_ERANGE_CLEARED;
}

int memset_s(void *dest, size_t destMax, int c, size_t count)
{
    if (SEC_LIKELY(destMax <= SEC_MAX_BYTE_COUNT && dest != NULL && count <= destMax)) {
        memset(dest, c, count);
        return 0;
    }
    return memset_error(dest, destMax, c);
}

static void fill_opt(void *dest, int c, size_t count)
{
    if (count > 32)
        memset(dest, c, count);
    else
        sec_fill_small(dest, c, count);
}

int memset_sOptAsm(void *dest, size_t destMax, int c, size_t count)
{
    if (SEC_LIKELY(destMax <= SEC_MAX_BYTE_COUNT && dest != NULL && count <= destMax)) {
        fill_opt(dest, c, count);
        return 0;
    }
    return memset_error(dest, destMax, c);
}

int memset_sOptTc(void *dest, size_t destMax, int c, size_t count)
{
    if (SEC_LIKELY(dest != NULL && count <= destMax)) {
        fill_opt(dest, c, count);
        return 0;
    }
    return memset_error(dest, destMax, c);
}
