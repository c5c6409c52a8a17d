/* An allocator that reads the clock on every allocation, as allocators with
 * decay timers do. Preloaded after librvk_env, it makes the C library call
 * the hooked clock_gettime from inside its own functions, the system log's
 * included. */
#include <stddef.h>
#include <time.h>

extern void *__libc_malloc(size_t size);

void *malloc(size_t size)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return __libc_malloc(size);
}
