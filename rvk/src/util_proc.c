/* Processes seen through /proc: parent ids, names and command lines, and
 * the classification of a process's ancestors (build driver, configure run,
 * test suite). */
#include "rvk_priv.h"

#include <fcntl.h>
#include <unistd.h>

static const char *const k_shell_names[] = {"sh", "fish", "ash", "bash", "dash", "csh", "ksh", "tcsh", "zsh"};
static const char *const k_make_names[] = {"make", "cmake", "gmake", "qmake", "dmake", "pmake", "emake", "remake"};
/* Consulted only for the direct parent; the ancestor walk below has its own comparisons for perl
   and configure. */
static const char *const k_build_drivers[] = {"gdb", "ccache", "bazel", "ninja", "perl", "configure"};

/* Returns the number of bytes read, without a terminator: callers pass one byte less than their
   buffer and write the NUL at that index themselves. */
RVK_API ssize_t rvk_get_proc_info(unsigned pid, const char *item, char *buf, size_t size)
{
    char path[RVK_PATH_SIZE];
    if (buf == NULL || size == 0 || sprintf_s(path, sizeof(path), "/proc/%u/%s", pid, item) < 0) {
        return -1;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    size_t got = rvk_read_full(fd, buf, size, -1);
    close(fd);
    return (ssize_t)got;
}

RVK_API char *rvk_get_proc_exec(unsigned pid, char *buf, size_t size)
{
    char path[64];
    if (buf == NULL || size == 0 || sprintf_s(path, sizeof(path), "/proc/%u/exe", pid) < 0) {
        return NULL;
    }
    /* readlink adds no terminator and cuts a long target silently, hence the byte held back. */
    ssize_t n = readlink(path, buf, size - 1);
    if (n < 0) {
        return NULL;
    }
    buf[n] = '\0';
    return buf;
}

/* Gives 0 if the stat file can't be opened and -1 if it can't be read or parsed; a caller walking
   upwards has to stop on both. */
RVK_API int rvk_get_ppid_by_proc(unsigned pid)
{
    char path[64];
    if (sprintf_s(path, sizeof(path), "/proc/%u/stat", pid) < 0) {
        return -1;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[1024];
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0) {
        return -1;
    }
    text[n] = '\0';
    /* The command name may hold blanks and parentheses: the fields after it
     * begin after its last ')'. */
    const char *close_paren = strrchr(text, ')');
    if (close_paren == NULL) {
        return -1;
    }
    char state;
    int ppid;
    /* For "42 (a) b) S 7" the scan starts after the second ')' and yields state S and parent 7. */
    if (sscanf(close_paren + 1, " %c %d", &state, &ppid) != 2) {
        return -1;
    }
    return ppid;
}

RVK_API int rvk_process_is_make(const char *name)
{
    return RVK_IN_LIST(k_make_names, name);
}

static int read_comm(unsigned pid, char *buf, size_t size)
{
    ssize_t n = rvk_get_proc_info(pid, "comm", buf, size - 1);
    if (n < 0) {
        return -1;
    }
    buf[n] = '\0';
    char *s = rvk_strstrip(buf, size);
    /* The stripped text may start inside buf, so it is shifted to the front with its NUL; the
       ranges can overlap, which rules out memcpy. */
    memmove(buf, s, strlen(s) + 1);
    return 0;
}

RVK_API int rvk_is_valid_parent(void)
{
    unsigned ppid = (unsigned)rvk_libc_getppid();
    char comm[RVK_PATH_SIZE];
    /* The kernel cuts this name to 15 characters, so one of that length may have lost its ending:
       "build-all-libs.sh" shows as "build-all-libs.". Such names go on to the executable test. */
    if (read_comm(ppid, comm, sizeof(comm)) == 0 && strlen(comm) <= 14) {
        if (rvk_ends_with(comm, ".sh") || rvk_ends_with(comm, ".py") || rvk_starts_with(comm, "rpm-tmp.") ||
            rvk_starts_with(comm, "python") || rvk_process_is_make(comm) || RVK_IN_LIST(k_shell_names, comm) ||
            RVK_IN_LIST(k_build_drivers, comm)) {
            return 1;
        }
    }
    char exe[RVK_PATH_SIZE];
    /* A script started through its "#!" line carries the script's name, but its exe link still
       points to the shell. */
    if (rvk_get_proc_exec(ppid, exe, sizeof(exe)) != NULL && RVK_IN_LIST(k_shell_names, rvk_basename(exe))) {
        return 1;
    }
    return 0;
}

/* The second word of a process's command line, or "". */
static void second_word(unsigned pid, char *buf, size_t size)
{
    char cmdline[RVK_PATH_SIZE];
    ssize_t n = rvk_get_proc_info(pid, "cmdline", cmdline, sizeof(cmdline) - 1);
    buf[0] = '\0';
    if (n <= 0) {
        return;
    }
    cmdline[n] = '\0';
    size_t first = strlen(cmdline);
    /* Arguments are separated by NULs. "make", "test" gives n = 10 and first = 4, so the word
       starts at offset 5; "make" alone gives n = 5 and leaves buf empty. */
    if ((ssize_t)first + 1 >= n) {
        return;
    }
    (void)strncpy_s(buf, size, cmdline + first + 1, size - 1);
}

/* Starts with pid itself and climbs until a process matches, giving 1, or the walk ends, giving 0.
   An unreadable process also ends it with 0. */
RVK_API int rvk_is_configure_or_test_process(int pid)
{
    /* Processes can exit and ids be reused during the walk, so the bound makes sure it ends. */
    for (int guard = 0; guard < 4096; guard++) {
        if (pid <= 1) {
            return 0;
        }
        char comm[RVK_PATH_SIZE];
        if (read_comm((unsigned)pid, comm, sizeof(comm)) != 0) {
            return 0;
        }
        if (strcmp(comm, "sshd") == 0 || strcmp(comm, "configure") == 0) {
            return 0;
        }
        char word[RVK_PATH_SIZE];
        if (rvk_process_is_make(comm)) {
            second_word((unsigned)pid, word, sizeof(word));
            if (rvk_starts_with(word, "test") || rvk_starts_with(word, "check")) {
                return 1;
            }
        } else if (RVK_IN_LIST(k_shell_names, comm) || strcmp(comm, "perl") == 0) {
            /* The interpreter's own name says nothing about the script: for "sh ./configure" the
               second word is "./configure", and its base name matches. */
            second_word((unsigned)pid, word, sizeof(word));
            const char *base = rvk_basename(word);
            if (rvk_starts_with(base, "config.") || strcmp(base, "configure") == 0 ||
                strcmp(base, "dh_auto_configure") == 0) {
                return 1;
            }
        }
        int parent = rvk_get_ppid_by_proc((unsigned)pid);
        if (parent <= 0 || parent == pid) {
            return 0;
        }
        pid = parent;
    }
    return 0;
}
