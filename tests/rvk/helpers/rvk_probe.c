/* A small program that asks the C library one question per command and
 * prints the answer, so tests can run it under the preloaded library with
 * different names (through symbolic links) and settings.
 *
 *   rvk_probe <command> [arguments]...   (several commands may follow, "--"
 *                                         separated)
 */
#define _GNU_SOURCE
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <inttypes.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <sys/timeb.h>
#include <sys/times.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Filled by the constructor of libprobe_early when linked in. */
#ifdef RVK_PROBE_EARLY
extern const char *probe_early_report(void);
#else
/* Keeps the "early" command usable in a build without the early library; it then prints "early
   none". */
static const char *probe_early_report(void)
{
    return "none";
}
#endif

static void hex(const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        printf("%02x", p[i]);
    }
    printf("\n");
}

/* A failed call is a result like another: it is printed with its errno and 0 is returned, so the
   program's status stays 0. errno must still be that of the status call, so nothing that changes
   it may run in between. */
static int print_stat(const char *label, int r, const struct stat *st)
{
    if (r != 0) {
        printf("%s -1 errno=%d\n", label, errno);
        return 0;
    }
    /* Nanoseconds are printed without padding: a whole second ends in ".0" here, but in
       ".000000000" in the clock command. */
    printf("%s ino=%ju dev=%ju rdev=%ju uid=%u gid=%u size=%jd atime=%jd.%ld mtime=%jd.%ld ctime=%jd.%ld\n", label,
           (uintmax_t)st->st_ino, (uintmax_t)st->st_dev, (uintmax_t)st->st_rdev, st->st_uid, st->st_gid,
           (intmax_t)st->st_size, (intmax_t)st->st_atim.tv_sec, st->st_atim.tv_nsec, (intmax_t)st->st_mtim.tv_sec,
           st->st_mtim.tv_nsec, (intmax_t)st->st_ctim.tv_sec, st->st_ctim.tv_nsec);
    return 0;
}

static int walk_cb(const char *path, const struct stat *sb, int type, struct FTW *f)
{
    (void)sb;
    (void)type;
    (void)f;
    printf("nftw %s\n", path);
    return 1; /* asks to stop: the ordered walk still delivers everything */
}

/* Volatile, so that the compiler keeps each addition in the endless loop of alarm-exit. */
static volatile long g_spin;

static void exit_handler(int sig)
{
    (void)sig;
    _exit(0);
}

/* Runs one command: argv[0] is its name and argv[argc] is NULL, as main arranges. The caller must
   supply the arguments a command needs, as only the readdir commands and write look at argc.
   Returns 0, or 1 when a directory to list can't be opened, or 2 for an unknown command. */
static int run(int argc, char **argv)
{
    const char *cmd = argv[0];
    if (strcmp(cmd, "time") == 0) {
        time_t t2 = 0;
        /* The time comes back twice, as the result and through the pointer; both are printed, so a
           fake that misses one of them shows. */
        time_t t1 = time(&t2);
        printf("time %jd %jd\n", (intmax_t)t1, (intmax_t)t2);
    } else if (strcmp(cmd, "clock") == 0) {
        struct timespec ts = {0, 0};
        int r = clock_gettime(atoi(argv[1]), &ts);
        printf("clock %d %jd.%09ld\n", r, (intmax_t)ts.tv_sec, ts.tv_nsec);
    } else if (strcmp(cmd, "gettimeofday") == 0) {
        struct timeval tv = {0, 0};
        /* Starts from values other than zero, so the output tells whether the call filled the time
           zone in. */
        struct timezone tz = {123, 4};
        int r = gettimeofday(&tv, &tz);
        printf("gettimeofday %d %jd.%06ld tz=%d,%d\n", r, (intmax_t)tv.tv_sec, (long)tv.tv_usec, tz.tz_minuteswest,
               tz.tz_dsttime);
        /* Callers do pass a null record; the declaration says they must not. */
        int (*volatile gtod)(struct timeval *, void *) = gettimeofday;
        /* Called through a volatile pointer, the function is unknown to the compiler, which then
           can't reason from the declaration's ban on null. */
        r = gtod(NULL, NULL);
        printf("gettimeofday-null %d\n", r);
    } else if (strcmp(cmd, "ftime") == 0) {
        struct timeb tb;
        /* Any field that the call leaves alone shows up as a repeated 0x11 pattern instead of a
           chance value. */
        memset(&tb, 0x11, sizeof(tb));
        int r = ftime(&tb);
        printf("ftime %d %jd %u %d %d\n", r, (intmax_t)tb.time, tb.millitm, tb.timezone, tb.dstflag);
    } else if (strcmp(cmd, "times") == 0) {
        for (int i = 0; i < 3; i++) {
            struct tms t;
            memset(&t, 0, sizeof(t));
            /* The third round passes NULL: only the returned count can change, and the cleared
               record prints as four zeros. */
            clock_t c = times(i == 2 ? NULL : &t);
            printf("times %ld %ld %ld %ld %ld\n", (long)c, (long)t.tms_utime, (long)t.tms_stime, (long)t.tms_cutime,
                   (long)t.tms_cstime);
        }
    } else if (strcmp(cmd, "stat") == 0 || strcmp(cmd, "lstat") == 0) {
        struct stat st;
        memset(&st, 0xab, sizeof(st));
        /* The first letter tells the two commands apart: 's' for stat, 'l' for lstat. */
        int r = cmd[0] == 's' ? stat(argv[1], &st) : lstat(argv[1], &st);
        print_stat(cmd, r, &st);
    } else if (strcmp(cmd, "fstat") == 0) {
        int fd = open(argv[1], O_RDONLY);
        struct stat st;
        print_stat("fstat", fstat(fd, &st), &st);
        close(fd);
    } else if (strcmp(cmd, "readdir") == 0 || strcmp(cmd, "readdir_r") == 0) {
        DIR *d = opendir(argv[1]);
        if (d == NULL) {
            printf("opendir failed\n");
            return 1;
        }
        /* "create NAME AFTER" and "remove NAME AFTER" change the directory
         * after AFTER entries were read. */
        int nth = 0;
        for (;;) {
            struct dirent *e;
            struct dirent buf;
            /* The character at index 7 is '_' in "readdir_r" and the terminator in "readdir". */
            if (cmd[7] == '_') {
                memset(&buf, 0x5a, sizeof(buf));
                /* An impossible pointer that isn't null: the end is seen only if the call itself
                   stores NULL in it. */
                struct dirent *res = (struct dirent *)1;
                int r = readdir_r(d, &buf, &res);
                e = res;
                if (e == NULL) {
                    unsigned char *b = (unsigned char *)&buf;
                    int kept = 1;
                    for (size_t i = 0; i < sizeof(buf); i++) {
                        /* One changed byte turns this to 0 for good, so buffer-kept=1 means that
                           the end of the listing left the caller's record untouched. */
                        kept &= b[i] == 0x5a;
                    }
                    printf("end r=%d buffer-kept=%d\n", r, kept);
                    break;
                }
            } else {
                e = readdir(d);
                if (e == NULL) {
                    printf("end\n");
                    break;
                }
            }
            printf("entry %s\n", e->d_name);
            nth++;
            /* Changes come in threes from argv[2] on. With "create z 3 remove c 3", argc is 8, so
               i takes 2 and 5 and both changes happen right after the third entry. */
            for (int i = 2; i + 2 < argc; i += 3) {
                if (atoi(argv[i + 2]) != nth) {
                    continue;
                }
                char path[4096];
                snprintf(path, sizeof(path), "%s/%s", argv[1], argv[i + 1]);
                if (strcmp(argv[i], "create") == 0) {
                    close(open(path, O_CREAT | O_WRONLY, 0644));
                } else {
                    unlink(path);
                }
            }
        }
        closedir(d);
    } else if (strcmp(cmd, "chdir-steps") == 0) {
        /* Enters a directory deeper than a path can name: step by step. */
        int ok = chdir(argv[1]) == 0;
        /* The first failing step clears ok and ends the loop, so "ok" means that all the steps
           were made. */
        for (int i = 0; ok && i < atoi(argv[3]); i++) {
            ok = chdir(argv[2]) == 0;
        }
        printf("chdir %s\n", ok ? "ok" : "failed");
    } else if (strcmp(cmd, "readdir-twice") == 0) {
        DIR *d = opendir(argv[1]);
        struct dirent *e;
        /* Reads the stream to its end first; the file is created after that, so the second loop
           shows what the same stream still delivers. */
        while ((e = readdir(d)) != NULL) {
        }
        char path[4096];
        snprintf(path, sizeof(path), "%s/%s", argv[1], argv[2]);
        close(open(path, O_CREAT | O_WRONLY, 0644));
        while ((e = readdir(d)) != NULL) {
            printf("later %s\n", e->d_name);
        }
        printf("end\n");
        closedir(d);
    } else if (strcmp(cmd, "nftw") == 0) {
        /* At most 8 directories are held open at once, and FTW_PHYS reports symbolic links instead
           of following them. */
        int r = nftw(argv[1], walk_cb, 8, FTW_PHYS);
        printf("nftw-result %d\n", r);
    } else if (strcmp(cmd, "rand") == 0) {
        for (int i = 0; i < atoi(argv[1]); i++) {
            printf("rand %d\n", rand());
        }
    } else if (strcmp(cmd, "random") == 0) {
        for (int i = 0; i < atoi(argv[1]); i++) {
            printf("random %ld\n", random());
        }
    } else if (strcmp(cmd, "arc4random") == 0) {
        for (int i = 0; i < atoi(argv[1]); i++) {
            printf("arc4random %u\n", arc4random());
        }
    } else if (strcmp(cmd, "getrandom") == 0) {
        unsigned char b[256];
        /* The count must not exceed the 256 bytes of the buffer; the other random-byte commands
           have the same limit. */
        size_t n = (size_t)atoi(argv[1]);
        ssize_t r = getrandom(b, n, 0);
        printf("getrandom %zd ", r);
        hex(b, n);
    } else if (strcmp(cmd, "urandom") == 0 || strcmp(cmd, "devrandom") == 0) {
        unsigned char b[256];
        size_t n = (size_t)atoi(argv[1]);
        int fd = open(cmd[0] == 'u' ? "/dev/urandom" : "/dev/random", O_RDONLY);
        ssize_t r = read(fd, b, n);
        close(fd);
        printf("%s %zd ", cmd, r);
        hex(b, n);
    } else if (strcmp(cmd, "fread-random") == 0) {
        unsigned char b[256];
        size_t n = (size_t)atoi(argv[1]);
        FILE *f = fopen("/dev/random", "r");
        /* Without buffering, the stream doesn't fetch a whole block ahead of the n bytes asked
           for. */
        setvbuf(f, NULL, _IONBF, 0);
        size_t r = fread(b, 1, n, f);
        fclose(f);
        printf("fread-random %zu ", r);
        hex(b, n);
    } else if (strcmp(cmd, "read-bad") == 0) {
        char b[4];
        /* Cleared first, so the number printed comes from this read; descriptor -1 is never open,
           which gives EBADF. */
        errno = 0;
        ssize_t r = read(-1, b, sizeof(b));
        printf("read-bad %zd errno=%d\n", r, errno);
    } else if (strcmp(cmd, "pid") == 0) {
        printf("pid %d ppid %d\n", (int)getpid(), (int)getppid());
    } else if (strcmp(cmd, "uid") == 0) {
        printf("uid %u gid %u\n", (unsigned)getuid(), (unsigned)getgid());
    } else if (strcmp(cmd, "ids") == 0) {
        printf("ids uid=%u euid=%u gid=%u egid=%u\n", (unsigned)getuid(), (unsigned)geteuid(), (unsigned)getgid(),
               (unsigned)getegid());
    } else if (strcmp(cmd, "hostname") == 0) {
        char b[256];
        memset(b, 'x', sizeof(b));
        size_t len = (size_t)atoi(argv[1]);
        int r = gethostname(b, len);
        /* After a failure the buffer may hold no terminator, so it is printed only if it is an
           empty string, and as "?" otherwise. */
        printf("hostname %d [%s]\n", r, r == 0 || b[0] == '\0' ? b : "?");
    } else if (strcmp(cmd, "uname") == 0) {
        struct utsname u;
        int r = uname(&u);
        printf("uname %d %s %s %s\n", r, u.sysname, u.nodename, u.machine);
    } else if (strcmp(cmd, "sysinfo") == 0) {
        struct sysinfo s;
        memset(&s, 0, sizeof(s));
        int r = sysinfo(&s);
        printf("sysinfo %d uptime=%ld loads=%lu,%lu,%lu totalram=%lu freeram=%lu sharedram=%lu procs=%u mem_unit=%u\n",
               r, s.uptime, s.loads[0], s.loads[1], s.loads[2], s.totalram, s.freeram, s.sharedram, s.procs,
               s.mem_unit);
    } else if (strcmp(cmd, "early") == 0) {
        printf("early %s\n", probe_early_report());
    } else if (strcmp(cmd, "exit") == 0 || strcmp(cmd, "_exit") == 0 || strcmp(cmd, "_Exit") == 0) {
        /* _exit and _Exit drop what stdio still holds, so the output of earlier commands has to
           leave now. */
        fflush(stdout);
        if (cmd[0] == 'e') {
            exit(0);
        }
        if (cmd[1] == 'e') {
            _exit(0);
        }
        _Exit(0);
    } else if (strcmp(cmd, "fork-exit") == 0) {
        /* A forked child that ends with _exit without running a program. */
        fflush(stdout);
        pid_t pid = fork();
        /* The child draws one random value before it ends, a value that the parent itself never
           asked for. */
        if (pid == 0) {
            (void)rand();
            _exit(0);
        }
        waitpid(pid, NULL, 0);
    } else if (strcmp(cmd, "signal-exit") == 0) {
        /* _exit from a signal handler. */
        fflush(stdout);
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = exit_handler;
        sigaction(SIGUSR1, &sa, NULL);
        /* The signal is handled before raise returns, so the program ends inside the handler and
           no later command runs. */
        raise(SIGUSR1);
    } else if (strcmp(cmd, "alarm-exit") == 0) {
        /* _exit from a timer's signal handler that interrupts a loop of
         * logged hook calls. */
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = exit_handler;
        sigaction(SIGALRM, &sa, NULL);
        /* One shot, with no interval, after 1000 to 5200 microseconds depending on the process id:
           an id with remainder 3 waits 1000 + 3 * 700 = 3100. Runs are thus interrupted at
           different points of the loop. */
        struct itimerval it = {{0, 0}, {0, 1000 + (getpid() % 7) * 700}};
        setitimer(ITIMER_REAL, &it, NULL);
        for (;;) {
            g_spin += time(NULL);
        }
    } else if (strcmp(cmd, "write") == 0) {
        /* Writes a file, e.g. as the output of a traced command. */
        FILE *f = fopen(argv[1], "w");
        fputs(argc > 2 ? argv[2] : "data\n", f);
        fclose(f);
    } else {
        fprintf(stderr, "unknown command %s\n", cmd);
        return 2;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 1) {
        /* Started without arguments (as hostname is): print the host name. */
        char *host_argv[] = {"hostname", "64", NULL};
        return run(2, host_argv);
    }
    /* Named as a tool whose own arguments matter (tar, hostname), the probe
     * takes its commands after "--probe". */
    int start = 1;
    for (int i = 1; i < argc; i++) {
        /* Everything up to and including "--probe" is skipped by the probe but stays in the
           program's arguments; without it the commands start at argv[1]. */
        if (strcmp(argv[i], "--probe") == 0) {
            start = i + 1;
            break;
        }
    }
    int rc = 0;
    while (start < argc) {
        int end = start;
        while (end < argc && strcmp(argv[end], "--") != 0) {
            end++;
        }
        char *saved = argv[end];
        /* argv[end] is either a "--" or the closing NULL of argv. Putting NULL there ends the
           command's own list, as for a real argv, and the old value is restored afterwards. */
        argv[end] = NULL;
        /* Later commands still run after a failure, and the statuses are merged bit by bit: 1 and
           2 give 3. */
        rc |= run(end - start, argv + start);
        argv[end] = saved;
        start = end + 1;
    }
    fflush(stdout);
    return rc;
}
