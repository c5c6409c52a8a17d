#include <string.h>
#include "internal.h"

void *__wrap_memcpy(void *dest, const void *src, size_t count)
{
    return memcpy(dest, src, count);
}

int sec_mem_check(void *dest, size_t destMax, const void *src, size_t count)
{
    if (!sec_size_ok(destMax))
        return ERANGE;
    if (dest == NULL)
        return EINVAL;
    if (src == NULL) {
        memset(dest, 0, destMax);
        return SEC_EINVAL_CLEARED;
    }
    if (count > destMax) {
        memset(dest, 0, destMax);
        return SEC_ERANGE_CLEARED;
    }
    return -1;
}

__attribute__((noinline, cold)) int memcpy_error(void *dest, size_t destMax, const void *src, size_t count)
{
    int rc = sec_mem_check(dest, destMax, src, count);
    if (rc >= 0)
        return rc;
    if (count > 0 && dest != src && sec_ranges_overlap(dest, src, count)) {
        memset(dest, 0, destMax);
        return SEC_EOVERLAP_CLEARED;
    }
    return 0;
}

/* The copy is allowed when count is in 1..destMax, both pointers are set and
 * the ranges are apart.  With x = dest - src (mod 2^64), the ranges
 * [dest, dest + count) and [src, src + count) are apart exactly when
 * count <= x <= -count, i.e. x - count <= -2 * count; x == 0 (the same
 * address) fails, and memcpy_error then accepts it as a no-op.  The test is
 * kept to a handful of instructions: it is all the successful call pays. */
static inline int apart_ok(void *dest, size_t destMax, const void *src, size_t count)
{
    uintptr_t x = (uintptr_t)dest - (uintptr_t)src;
    return count - 1 < destMax && dest != NULL && src != NULL && x - count <= (uintptr_t)0 - 2 * count;
}

static inline int copy_ok(void *dest, size_t destMax, const void *src, size_t count)
{
    return count - 1 < destMax && destMax <= SEC_MAX_BYTE_COUNT && dest != NULL && src != NULL &&
           (uintptr_t)dest - (uintptr_t)src - count <= (uintptr_t)0 - 2 * count;
}

int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (SEC_LIKELY(copy_ok(dest, destMax, src, count))) {
        __wrap_memcpy(dest, src, count);
        return 0;
    }
    return memcpy_error(dest, destMax, src, count);
}

/* The copy of the fast variants: no call for 64 bytes or less. */
static inline int copy_opt(void *dest, const void *src, size_t count)
{
    if (count > 64)
        __wrap_memcpy(dest, src, count);
    else
        sec_copy_small(dest, src, count);
    return 0;
}

int memcpy_sOptAsm(void *dest, size_t destMax, const void *src, size_t count)
{
    if (SEC_LIKELY(copy_ok(dest, destMax, src, count)))
        return copy_opt(dest, src, count);
    return memcpy_error(dest, destMax, src, count);
}

int memcpy_sOptTc(void *dest, size_t destMax, const void *src, size_t count)
{
    if (SEC_LIKELY(apart_ok(dest, destMax, src, count)))
        return copy_opt(dest, src, count);
    return memcpy_error(dest, destMax, src, count);
}
