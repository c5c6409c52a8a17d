/* Helpers shared by the library's source files; none of them is exported. */
#ifndef SAFESTR_INTERNAL_H
#define SAFESTR_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include "safestr.h"

#define SEC_HIDDEN __attribute__((visibility("hidden")))
#define SEC_LIKELY(x) __builtin_expect(!!(x), 1)
#define SEC_UNLIKELY(x) __builtin_expect(!!(x), 0)

static inline int sec_size_ok(size_t destMax)
{
    return destMax - 1 < SEC_MAX_BYTE_COUNT;
}

static inline int sec_wsize_ok(size_t destMax)
{
    return destMax - 1 < SEC_MAX_WIDE_COUNT;
}

/* True when [a, a + n) and [b, b + n) share a byte; n > 0. */
static inline int sec_ranges_overlap(const void *a, const void *b, size_t n)
{
    uintptr_t x = (uintptr_t)a, y = (uintptr_t)b;
    return x > y ? x - y < n : y - x < n;
}

/* The checks memory copies and moves share, in order: destMax (34), dest (22),
 * src (150), count (162); the reset codes zero destMax bytes.  Returns -1
 * when all pass. */
SEC_HIDDEN int sec_mem_check(void *dest, size_t destMax, const void *src, size_t count);

/* Classifies a memory copy that did not take the fast path. */
SEC_HIDDEN int memcpy_error(void *dest, size_t destMax, const void *src, size_t count);

/* Unrolled small copies and fills used by the *OptAsm variants. */
SEC_HIDDEN void sec_copy_small(void *dest, const void *src, size_t count);
SEC_HIDDEN void sec_fill_small(void *dest, int c, size_t count);

#endif
