/*
 * Moves bytes between ranges that may overlap; a call that fails the combined test is classified
 * by sec_mem_check.
 */
#include <string.h>
#include "internal.h"

int memmove_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (SEC_LIKELY(count - 1 < destMax && destMax <= SEC_MAX_BYTE_COUNT && dest != NULL && src != NULL)) {
        if (dest != src)
            memmove(dest, src, count);
        return 0;
    }
    int rc = sec_mem_check(dest, destMax, src, count);
    return rc >= 0 ? rc : 0; /* count 0: nothing to move */
}
