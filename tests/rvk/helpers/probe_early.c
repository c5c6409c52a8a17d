/* A library whose constructor runs before the preloaded library's own
 * constructor (a program's libraries are initialised first) and asks the
 * C library for the time, a file's status and the process id. */
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char g_report[256];

__attribute__((constructor)) static void probe_early_init(void)
{
    struct stat st;
    int r = stat("/", &st);
    struct timespec ts = {0, 0};
    clock_gettime(CLOCK_REALTIME, &ts);
    snprintf(g_report, sizeof(g_report), "time=%lld stat=%d mtime=%lld clock=%lld pid=%d", (long long)time(NULL), r,
             (long long)st.st_mtim.tv_sec, (long long)ts.tv_sec, (int)getpid());
}

const char *probe_early_report(void)
{
    return g_report;
}
