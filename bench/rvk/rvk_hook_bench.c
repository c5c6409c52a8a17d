/* Per-call cost of the C-library functions that librvk_env interposes.
 * Run it without the library, preloaded with lists that do not name it, and
 * preloaded with lists that do (rvk_bench.sh does all three).
 *
 *   rvk_hook_bench <scratch dir>
 *
 * Times are taken with the clock_gettime system call itself, so a faked
 * clock in the listed run cannot disturb the measurement. Prints one line
 * per operation: name, nanoseconds per call (median of 7 rounds). */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { ROUNDS = 7, DIR_ENTRIES = 10000 };

static double now_ns(void)
{
    struct timespec ts;
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

static const char *g_file;
static const char *g_dir;
static int g_fd;
static volatile long g_sink;

static void op_stat(long n)
{
    struct stat st;
    for (long i = 0; i < n; i++) {
        g_sink += stat(g_file, &st);
    }
}

static void op_fstat(long n)
{
    struct stat st;
    for (long i = 0; i < n; i++) {
        g_sink += fstat(g_fd, &st);
    }
}

static void op_clock_gettime(long n)
{
    struct timespec ts;
    for (long i = 0; i < n; i++) {
        g_sink += clock_gettime(CLOCK_REALTIME, &ts);
    }
}

static void op_getpid(long n)
{
    for (long i = 0; i < n; i++) {
        g_sink += getpid();
    }
}

static void op_read4k(long n)
{
    char buf[4096];
    for (long i = 0; i < n; i++) {
        lseek(g_fd, 0, SEEK_SET);
        g_sink += read(g_fd, buf, sizeof(buf));
    }
}

/* One call: one entry of a 10,000-entry directory (open and close shared). */
static void op_readdir(long n)
{
    long done = 0;
    while (done < n) {
        DIR *d = opendir(g_dir);
        struct dirent *e;
        while (done < n && (e = readdir(d)) != NULL) {
            g_sink += e->d_name[0];
            done++;
        }
        closedir(d);
    }
}

static int cmp_double(const void *a, const void *b)
{
    double x = *(const double *)a;
    double y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static void measure(const char *name, void (*op)(long))
{
    long n = 1000;
    /* Calibrate to about 50 ms per round. */
    for (;;) {
        double t0 = now_ns();
        op(n);
        double dt = now_ns() - t0;
        if (dt > 5e7 || n > (1L << 30)) {
            break;
        }
        n *= dt > 1e6 ? (long)(5e7 / dt) + 1 : 10;
    }
    double per[ROUNDS];
    for (int r = 0; r < ROUNDS; r++) {
        double t0 = now_ns();
        op(n);
        per[r] = (now_ns() - t0) / (double)n;
    }
    qsort(per, ROUNDS, sizeof(double), cmp_double);
    printf("%s %.2f\n", name, per[ROUNDS / 2]);
    fflush(stdout);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s <scratch dir>\n", argv[0]);
        return 2;
    }
    static char file[4096];
    static char dir[4096];
    snprintf(file, sizeof(file), "%s/file", argv[1]);
    snprintf(dir, sizeof(dir), "%s/entries", argv[1]);
    g_file = file;
    g_dir = dir;
    int fd = open(file, O_RDWR | O_CREAT, 0644);
    char block[4096];
    memset(block, 'x', sizeof(block));
    if (fd < 0 || pwrite(fd, block, sizeof(block), 0) != (ssize_t)sizeof(block)) {
        perror(file);
        return 1;
    }
    g_fd = fd;
    if (mkdir(dir, 0755) == 0) {
        for (int i = 0; i < DIR_ENTRIES; i++) {
            char p[4200];
            snprintf(p, sizeof(p), "%s/e%05d", dir, i);
            close(open(p, O_CREAT | O_WRONLY, 0644));
        }
    }
    measure("stat", op_stat);
    measure("fstat", op_fstat);
    measure("readdir", op_readdir);
    measure("clock_gettime", op_clock_gettime);
    measure("getpid", op_getpid);
    measure("read4k", op_read4k);
    close(fd);
    return 0;
}
