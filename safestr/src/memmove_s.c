#include <string.h>
#include "internal.h"

int memmove_s(void *dest, size_t destMax, const void *src, size_t count)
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
    if (dest != src && count > 0)
        memmove(dest, src, count);
    return 0;
}
