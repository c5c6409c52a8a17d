/* Preloaded into tamrix-cert by the end-to-end tests: holds one call of the
 * program on a file, so that a test can act at that moment (start another
 * run, kill this one). Set in the program's environment:
 *
 *   HOLD_CALL   fchmod, write, fsync (on a descriptor), rename (old name)
 *               or mkdir
 *   HOLD_PATH   text the file's path must contain
 *   HOLD_MARK   file created once the call is held
 *   HOLD_MS     how long the call is held, in milliseconds, before it is made
 *   HOLD_UNTIL  (optional) a file whose creation ends the hold sooner
 *
 * Only the first matching call is held; every call is then passed on to the
 * next definition (the C library's). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int held;

static int Matches(const char *call, const char *path)
{
    const char *wanted = getenv("HOLD_CALL");
    const char *part = getenv("HOLD_PATH");
    return !held && wanted != NULL && part != NULL && path != NULL && strcmp(wanted, call) == 0 &&
           strstr(path, part) != NULL;
}

static int DescriptorMatches(const char *call, int fd)
{
    char link[64];
    char path[4096];
    if (held || getenv("HOLD_CALL") == NULL || strcmp(getenv("HOLD_CALL"), call) != 0) {
        return 0;
    }
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof(path) - 1);
    if (n <= 0) {
        return 0;
    }
    path[n] = '\0';
    return Matches(call, path);
}

static void Hold(void)
{
    held = 1;
    const char *mark = getenv("HOLD_MARK");
    if (mark != NULL) {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
        }
    }
    const char *ms = getenv("HOLD_MS");
    const char *until = getenv("HOLD_UNTIL");
    const struct timespec slice = {0, 10 * 1000000L};
    for (long left = ms != NULL ? atol(ms) : 0; left > 0; left -= 10) {
        struct stat st;
        if (until != NULL && stat(until, &st) == 0) {
            return;
        }
        nanosleep(&slice, NULL);
    }
}

static void *Next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

int fchmod(int fd, mode_t mode)
{
    if (DescriptorMatches("fchmod", fd)) {
        Hold();
    }
    return ((int (*)(int, mode_t))Next("fchmod"))(fd, mode);
}

ssize_t write(int fd, const void *data, size_t length)
{
    if (DescriptorMatches("write", fd)) {
        Hold();
    }
    return ((ssize_t(*)(int, const void *, size_t))Next("write"))(fd, data, length);
}

int fsync(int fd)
{
    if (DescriptorMatches("fsync", fd)) {
        Hold();
    }
    return ((int (*)(int))Next("fsync"))(fd);
}

int rename(const char *from, const char *to)
{
    if (Matches("rename", from)) {
        Hold();
    }
    return ((int (*)(const char *, const char *))Next("rename"))(from, to);
}

int mkdir(const char *path, mode_t mode)
{
    if (Matches("mkdir", path)) {
        Hold();
    }
    return ((int (*)(const char *, mode_t))Next("mkdir"))(path, mode);
}
