#include <string.h>
#include "internal.h"

void *__wrap_memcpy(void *dest, const void *src, size_t count)
{
    return memcpy(dest, src, count);
}

int memcpy_error(void *dest, size_t destMax, const void *src, size_t count)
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
    if (count > 0 && dest != src && sec_ranges_overlap(dest, src, count)) {
        memset(dest, 0, destMax);
        return SEC_EOVERLAP_CLEARED;
    }
    return 0;
}

/* The copy is allowed when the checks below all hold; the distance test also
 * rejects dest == src, which memcpy_error then accepts as a no-op. */
static inline int apart_ok(void *dest, size_t destMax, const void *src, size_t count)
{
    uintptr_t d = (uintptr_t)dest, s = (uintptr_t)src;
    uintptr_t gap = d > s ? d - s : s - d;
    return count <= destMax && dest != NULL && src != NULL && count > 0 && gap >= count;
}

static inline int copy_ok(void *dest, size_t destMax, const void *src, size_t count)
{
    return apart_ok(dest, destMax, src, count) && destMax <= SEC_MAX_BYTE_COUNT;
}

int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (SEC_LIKELY(copy_ok(dest, destMax, src, count))) {
        __wrap_memcpy(dest, src, count);
        return 0;
    }
    return memcpy_error(dest, destMax, src, count);
}

int memcpy_sOptAsm(void *dest, size_t destMax, const void *src, size_t count)
{
    if (SEC_LIKELY(copy_ok(dest, destMax, src, count))) {
        if (count > 64)
            __wrap_memcpy(dest, src, count);
        else
            sec_copy_small(dest, src, count);
        return 0;
    }
    return memcpy_error(dest, destMax, src, count);
}

int memcpy_sOptTc(void *dest, size_t destMax, const void *src, size_t count)
{
    if (SEC_LIKELY(apart_ok(dest, destMax, src, count))) {
        if (count > 64)
            __wrap_memcpy(dest, src, count);
        else
            sec_copy_small(dest, src, count);
        return 0;
    }
    return memcpy_error(dest, destMax, src, count);
}
