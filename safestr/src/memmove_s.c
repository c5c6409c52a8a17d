#include <string.h>
#include "internal.h"

int memmove_s(void *dest, size_t destMax, const void *src, size_t count)
{
    int rc = sec_mem_check(dest, destMax, src, count);
    if (rc >= 0)
        return rc;
    if (dest != src && count > 0)
        memmove(dest, src, count);
    return 0;
}
