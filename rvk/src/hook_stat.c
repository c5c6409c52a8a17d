/* File-status hooks: the sixteen status entry points of the C library. Each
 * calls the real function and rewrites a successful record as the program's
 * lists ask. */
#include "rvk_priv.h"

#include <sys/stat.h>

/* 1 when some field group may be rewritten or logging is on; lets the
 * common case (an unlisted program) return the real record untouched
 * without formatting anything. */
static int stat_wanted(void)
{
    /* With logging on, even an unlisted program's record goes to the rewriter, because the
       rewriter also logs a line for each group that it leaves real. The record itself still
       changes only for the groups whose list matches. */
    if (!g_rvk_quiet) {
        return 1;
    }
    /* One mask answers for five groups at once. A single set bit is enough, since the rewriter
       checks each group again by itself: with only RVK_BIT_INO set this test succeeds, and the
       owner, device and size branches then keep the real values. */
    uint32_t mask = rvk_cur_mask();
    if (mask & (RVK_BIT_UID | RVK_BIT_INO | RVK_BIT_DEVID | RVK_BIT_DIRSIZE | RVK_BIT_FILESIZE)) {
        return 1;
    }
    /* The time group is not part of the mask test above, so it has to be asked for separately.
       Without this line a program listed for fake times alone would get its real timestamps
       whenever logging is off. */
    return is_in_rvk_process_list(RVK_BIT_FILE_TIME);
}

/* Generates one rewriter per record type, as struct stat and struct stat64 are distinct C types
   with the same field names. The groups are decided independently, so a program may get a fake
   owner and a real inode. Inodes come from a counter in the shared configuration that moves on by
   one per rewritten inode and wraps at 16 bits: 65535 is followed by 0. The two size branches
   exclude each other through st_mode, so a symbolic link or a device keeps its real size. The
   stack report runs once per record, and only after a change. */
#define RVK_STAT_REWRITE(NAME, TYPE)                                                               \
    RVK_API void NAME(TYPE *st, size_t rec_size, char *func, size_t func_size)                     \
    {                                                                                              \
        (void)rec_size;                                                                            \
        (void)func_size;                                                                           \
        rvk_cfg_t *cfg = g_rvk_cfg;                                                                \
        const char *prog = rvk_prog();                                                             \
        int changed = 0;                                                                           \
        if (is_in_rvk_process_list(RVK_BIT_FILE_TIME)) {                                           \
            st->st_atim.tv_sec = st->st_mtim.tv_sec = st->st_ctim.tv_sec = (time_t)cfg->fake_time; \
            st->st_atim.tv_nsec = st->st_mtim.tv_nsec = st->st_ctim.tv_nsec = 0;                   \
            rvk_log(LOG_INFO, "%s %s get rvk_timestamp\n", prog, func);                            \
            changed = 1;                                                                           \
        } else {                                                                                   \
            rvk_log(LOG_INFO, "%s %s get real timestamp\n", prog, func);                           \
        }                                                                                          \
        if (is_in_rvk_process_list(RVK_BIT_UID)) {                                                 \
            st->st_uid = cfg->uid;                                                                 \
            st->st_gid = cfg->gid;                                                                 \
            rvk_log(LOG_INFO, "%s %s get rvk_uid and rvk_gid\n", prog, func);                      \
            changed = 1;                                                                           \
        } else {                                                                                   \
            rvk_log(LOG_INFO, "%s %s get real uid and real gid\n", prog, func);                    \
        }                                                                                          \
        if (is_in_rvk_process_list(RVK_BIT_INO)) {                                                 \
            st->st_ino = cfg->inode;                                                               \
            cfg->inode = (uint16_t)(cfg->inode + 1);                                               \
            rvk_log(LOG_INFO, "%s %s get rvk_inode\n", prog, func);                                \
            changed = 1;                                                                           \
        } else {                                                                                   \
            rvk_log(LOG_INFO, "%s %s get real inode\n", prog, func);                               \
        }                                                                                          \
        if (is_in_rvk_process_list(RVK_BIT_DEVID)) {                                               \
            st->st_dev = cfg->dev_id;                                                              \
            st->st_rdev = cfg->rdev_id;                                                            \
            rvk_log(LOG_INFO, "%s %s get rvk device ID\n", prog, func);                            \
            changed = 1;                                                                           \
        } else {                                                                                   \
            rvk_log(LOG_INFO, "%s %s get real device ID\n", prog, func);                           \
        }                                                                                          \
        if (is_in_rvk_process_list(RVK_BIT_DIRSIZE) && S_ISDIR(st->st_mode)) {                     \
            st->st_size = 0;                                                                       \
            rvk_log(LOG_INFO, "%s %s get rvk dir size\n", prog, func);                             \
            changed = 1;                                                                           \
        } else {                                                                                   \
            rvk_log(LOG_INFO, "%s %s get real dir size\n", prog, func);                            \
        }                                                                                          \
        if (is_in_rvk_process_list(RVK_BIT_FILESIZE) && S_ISREG(st->st_mode)) {                    \
            st->st_size = 0;                                                                       \
            rvk_log(LOG_INFO, "%s %s get rvk file size\n", prog, func);                            \
            changed = 1;                                                                           \
        } else {                                                                                   \
            rvk_log(LOG_INFO, "%s %s get real file size\n", prog, func);                           \
        }                                                                                          \
        if (changed) {                                                                             \
            rvk_get_stack_info(#NAME);                                                             \
        }                                                                                          \
    }

/* Both expansions draw on the one inode counter in g_rvk_cfg: if a stat call is given inode 100, a
   stat64 call right after it is given 101. The function name also becomes the text that is passed
   to the stack report. */
RVK_STAT_REWRITE(rvk_stat, struct stat)
RVK_STAT_REWRITE(rvk_stat64, struct stat64)

/* Formats the entry point's name and rewrites the record; -1 when the name
 * can not be formatted. */
#define RVK_STAT_FINISH(REWRITE, FUNC, ST)                               \
    do {                                                                 \
        if (result == 0 && stat_wanted()) {                              \
            char name_buf[1024];                                         \
            if (sprintf_s(name_buf, sizeof(name_buf), "%s", FUNC) < 0) { \
                return -1;                                               \
            }                                                            \
            REWRITE((ST), sizeof(*(ST)), name_buf, sizeof(name_buf));    \
        }                                                                \
    } while (0)

#define RVK_NO_REAL() (errno = ENOSYS, -1)

static int __attribute__((noinline)) __xstat_slow(int ver, const char *path, struct stat *st)
{
    /* This has to come before the list checks and the rewriter below, since the rewriter
       dereferences g_rvk_cfg directly to fetch the replacement values. */
    rvk_cfg_ready();
    RVK_ENTER("__xstat");
    rvk_xstat_fn real = RVK_REAL(g_pf_org_xstat, "__xstat");
    /* A real function that can not be found is reported as a failed call: the comma expression
       sets errno to ENOSYS and yields -1. The -1 also keeps the rewriter away from st, which has
       not been filled in. */
    int result = real != NULL ? real(ver, path, st) : RVK_NO_REAL();
    /* The macro reads the local variable named result and can return from the enclosing function,
       so it fits only where that variable exists and the return type is int. After a failed call
       it does nothing, which leaves the errno of the real function in place for the caller. */
    RVK_STAT_FINISH(rvk_stat, "__xstat", st);
    return result;
}

RVK_API int __xstat(int ver, const char *path, struct stat *st)
{
    rvk_xstat_fn fast = RVK_LOAD(g_pf_org_xstat);
    /* The fast path needs both a resolved pointer and the consent of rvk_passthru. It skips
       logging and rewriting altogether, so a program whose records must change has to be refused
       here. A null pointer also leads to the slow path, where RVK_REAL obtains the function. */
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(ver, path, st);
    }
    return __xstat_slow(ver, path, st);
}

/* Kept out of line so that the 1024-byte name buffer declared inside RVK_STAT_FINISH takes up
   stack in this function only. Inlined into the entry point, it could enlarge the frame of every
   pass-through call too. */
static int __attribute__((noinline)) __xstat64_slow(int ver, const char *path, struct stat64 *st)
{
    rvk_cfg_ready();
    RVK_ENTER("__xstat64");
    rvk_xstat64_fn real = RVK_REAL(g_pf_org_xstat64, "__xstat64");
    int result = real != NULL ? real(ver, path, st) : RVK_NO_REAL();
    /* The rewriter has to match the type of st. The two records may be laid out differently on
       some platforms, so the plain rvk_stat would then store the fake values at the wrong offsets. */
    RVK_STAT_FINISH(rvk_stat64, "__xstat64", st);
    return result;
}

RVK_API int __xstat64(int ver, const char *path, struct stat64 *st)
{
    rvk_xstat64_fn fast = RVK_LOAD(g_pf_org_xstat64);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(ver, path, st);
    }
    return __xstat64_slow(ver, path, st);
}

static int __attribute__((noinline)) __lxstat_slow(int ver, const char *path, struct stat *st)
{
    rvk_cfg_ready();
    RVK_ENTER("__lxstat");
    rvk_xstat_fn real = RVK_REAL(g_pf_org_lxstat, "__lxstat");
    int result = real != NULL ? real(ver, path, st) : RVK_NO_REAL();
    /* The record describes a symbolic link itself, not its target. Its st_mode is then neither a
       directory nor a regular file, so both size branches leave st_size at the length of the link
       text, while times, owner, inode and device can still be replaced. */
    RVK_STAT_FINISH(rvk_stat, "__lxstat", st);
    return result;
}

RVK_API int __lxstat(int ver, const char *path, struct stat *st)
{
    /* The signature is that of __xstat, hence the shared pointer type, but the variable must be
       the lxstat one. Loading g_pf_org_xstat here would compile without a warning and make the
       call follow links. */
    rvk_xstat_fn fast = RVK_LOAD(g_pf_org_lxstat);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(ver, path, st);
    }
    return __lxstat_slow(ver, path, st);
}

static int __attribute__((noinline)) __lxstat64_slow(int ver, const char *path, struct stat64 *st)
{
    rvk_cfg_ready();
    RVK_ENTER("__lxstat64");
    rvk_xstat64_fn real = RVK_REAL(g_pf_org_lxstat64, "__lxstat64");
    int result = real != NULL ? real(ver, path, st) : RVK_NO_REAL();
    /* The name passed here is copied into a writable buffer because the rewriter takes a plain
       char pointer. It appears in each log line of the rewriter, so it should stay the name of the
       entry point that the program called. */
    RVK_STAT_FINISH(rvk_stat64, "__lxstat64", st);
    return result;
}

RVK_API int __lxstat64(int ver, const char *path, struct stat64 *st)
{
    rvk_xstat64_fn fast = RVK_LOAD(g_pf_org_lxstat64);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(ver, path, st);
    }
    return __lxstat64_slow(ver, path, st);
}

static int __attribute__((noinline)) __fxstat_slow(int ver, int fd, struct stat *st)
{
    rvk_cfg_ready();
    RVK_ENTER("__fxstat");
    rvk_fxstat_fn real = RVK_REAL(g_pf_org_fxstat, "__fxstat");
    int result = real != NULL ? real(ver, fd, st) : RVK_NO_REAL();
    /* A descriptor may also refer to a pipe, a socket or a terminal, and those keep their st_size.
       A regular file of 4096 bytes is reported with size 0 if the program is on the file-size
       list, although its contents can still be read in full. */
    RVK_STAT_FINISH(rvk_stat, "__fxstat", st);
    return result;
}

RVK_API int __fxstat(int ver, int fd, struct stat *st)
{
    rvk_fxstat_fn fast = RVK_LOAD(g_pf_org_fxstat);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(ver, fd, st);
    }
    /* Exactly one of the two paths makes the real call. The slow path repeats nothing that was
       done here, so the arguments are handed on unchanged and the record is filled in once. */
    return __fxstat_slow(ver, fd, st);
}

static int __attribute__((noinline)) __fxstat64_slow(int ver, int fd, struct stat64 *st)
{
    rvk_cfg_ready();
    RVK_ENTER("__fxstat64");
    rvk_fxstat64_fn real = RVK_REAL(g_pf_org_fxstat64, "__fxstat64");
    int result = real != NULL ? real(ver, fd, st) : RVK_NO_REAL();
    /* A listed program draws a new inode for each query, even on the same descriptor: the first
       call may give 7 and the next 8. The number follows the order of the calls and not the
       identity of the file. */
    RVK_STAT_FINISH(rvk_stat64, "__fxstat64", st);
    return result;
}

RVK_API int __fxstat64(int ver, int fd, struct stat64 *st)
{
    rvk_fxstat64_fn fast = RVK_LOAD(g_pf_org_fxstat64);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(ver, fd, st);
    }
    return __fxstat64_slow(ver, fd, st);
}

static int __attribute__((noinline)) __fxstatat_slow(int ver, int dirfd, const char *path, struct stat *st, int flags)
{
    rvk_cfg_ready();
    RVK_ENTER("__fxstatat");
    rvk_fxstatat_fn real = RVK_REAL(g_pf_org_fxstatat, "__fxstatat");
    /* The flags go through unchanged and decide what the record describes. With
       AT_SYMLINK_NOFOLLOW it is the link itself, whose size is kept; without it, it is the target,
       whose size may be set to 0. */
    int result = real != NULL ? real(ver, dirfd, path, st, flags) : RVK_NO_REAL();
    RVK_STAT_FINISH(rvk_stat, "__fxstatat", st);
    return result;
}

RVK_API int __fxstatat(int ver, int dirfd, const char *path, struct stat *st, int flags)
{
    rvk_fxstatat_fn fast = RVK_LOAD(g_pf_org_fxstatat);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        /* A relative path is resolved against dirfd by the real function, so neither value is
           examined or altered here. */
        return fast(ver, dirfd, path, st, flags);
    }
    return __fxstatat_slow(ver, dirfd, path, st, flags);
}

static int __attribute__((noinline))
__fxstatat64_slow(int ver, int dirfd, const char *path, struct stat64 *st, int flags)
{
    rvk_cfg_ready();
    RVK_ENTER("__fxstatat64");
    /* The pointer variable, the symbol text and the function type belong together. The compiler
       can not check the text against the type, so a mismatch would show up only when the function
       is called with the wrong arguments. */
    rvk_fxstatat64_fn real = RVK_REAL(g_pf_org_fxstatat64, "__fxstatat64");
    int result = real != NULL ? real(ver, dirfd, path, st, flags) : RVK_NO_REAL();
    RVK_STAT_FINISH(rvk_stat64, "__fxstatat64", st);
    return result;
}

RVK_API int __fxstatat64(int ver, int dirfd, const char *path, struct stat64 *st, int flags)
{
    rvk_fxstatat64_fn fast = RVK_LOAD(g_pf_org_fxstatat64);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(ver, dirfd, path, st, flags);
    }
    return __fxstatat64_slow(ver, dirfd, path, st, flags);
}

static int __attribute__((noinline)) stat_slow(const char *path, struct stat *st)
{
    rvk_cfg_ready();
    RVK_ENTER("stat");
    rvk_stat_fn real = RVK_REAL(g_pf_org_stat, "stat");
    /* Declared ahead of the branches because both of them set it and RVK_STAT_FINISH reads it by
       this name. */
    int result;
    if (real != NULL) {
        result = real(path, st);
    } else {
        /* Some C libraries offer stat to programs only by way of __xstat, so that function serves
           as a substitute. It is called through the stored pointer and not through the hook above,
           which could rewrite the record a first time and use up an extra inode number. */
        rvk_xstat_fn x = RVK_REAL(g_pf_org_xstat, "__xstat");
        result = x != NULL ? x(1, path, st) : RVK_NO_REAL();
    }
    /* The log shows the name stat even when __xstat did the work, so the lines match what the
       program called. */
    RVK_STAT_FINISH(rvk_stat, "stat", st);
    return result;
}

RVK_API int stat(const char *path, struct stat *st)
{
    rvk_stat_fn fast = RVK_LOAD(g_pf_org_stat);
    /* While g_pf_org_stat is null, calls keep going to the slow path, which is the only place
       where the __xstat substitute is tried. */
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(path, st);
    }
    return stat_slow(path, st);
}

static int __attribute__((noinline)) lstat_slow(const char *path, struct stat *st)
{
    rvk_cfg_ready();
    RVK_ENTER("lstat");
    rvk_stat_fn real = RVK_REAL(g_pf_org_lstat, "lstat");
    int result = real != NULL ? real(path, st) : RVK_NO_REAL();
    /* For a link to a directory, stat sees a directory and may report size 0, while this call sees
       the link and keeps its size. */
    RVK_STAT_FINISH(rvk_stat, "lstat", st);
    return result;
}

RVK_API int lstat(const char *path, struct stat *st)
{
    rvk_stat_fn fast = RVK_LOAD(g_pf_org_lstat);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(path, st);
    }
    return lstat_slow(path, st);
}

static int __attribute__((noinline)) stat64_slow(const char *path, struct stat64 *st)
{
    rvk_cfg_ready();
    RVK_ENTER("stat64");
    rvk_stat64_fn real = RVK_REAL(g_pf_org_stat64, "stat64");
    int result;
    if (real != NULL) {
        result = real(path, st);
    } else {
        /* The substitute must be the 64-bit variant, since it writes straight into the caller's
           struct stat64. The leading 1 is the version argument that __xstat64 takes and stat64
           does not have. */
        rvk_xstat64_fn x = RVK_REAL(g_pf_org_xstat64, "__xstat64");
        result = x != NULL ? x(1, path, st) : RVK_NO_REAL();
    }
    RVK_STAT_FINISH(rvk_stat64, "stat64", st);
    return result;
}

RVK_API int stat64(const char *path, struct stat64 *st)
{
    rvk_stat64_fn fast = RVK_LOAD(g_pf_org_stat64);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(path, st);
    }
    return stat64_slow(path, st);
}

static int __attribute__((noinline)) lstat64_slow(const char *path, struct stat64 *st)
{
    rvk_cfg_ready();
    RVK_ENTER("lstat64");
    rvk_stat64_fn real = RVK_REAL(g_pf_org_lstat64, "lstat64");
    int result = real != NULL ? real(path, st) : RVK_NO_REAL();
    /* The rewrite happens in the caller's own record after the real call has filled it, so fields
       outside the rewritten groups, such as st_mode and st_nlink, keep their real values. */
    RVK_STAT_FINISH(rvk_stat64, "lstat64", st);
    return result;
}

RVK_API int lstat64(const char *path, struct stat64 *st)
{
    rvk_stat64_fn fast = RVK_LOAD(g_pf_org_lstat64);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(path, st);
    }
    return lstat64_slow(path, st);
}

static int __attribute__((noinline)) fstatat_slow(int dirfd, const char *path, struct stat *st, int flags)
{
    rvk_cfg_ready();
    RVK_ENTER("fstatat");
    rvk_fstatat_fn real = RVK_REAL(g_pf_org_fstatat, "fstatat");
    /* The argument order differs from __fxstatat, which has a version in front. The two therefore
       need separate pointer types and can not stand in for each other directly. */
    int result = real != NULL ? real(dirfd, path, st, flags) : RVK_NO_REAL();
    RVK_STAT_FINISH(rvk_stat, "fstatat", st);
    return result;
}

RVK_API int fstatat(int dirfd, const char *path, struct stat *st, int flags)
{
    rvk_fstatat_fn fast = RVK_LOAD(g_pf_org_fstatat);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(dirfd, path, st, flags);
    }
    return fstatat_slow(dirfd, path, st, flags);
}

static int __attribute__((noinline)) fstatat64_slow(int dirfd, const char *path, struct stat64 *st, int flags)
{
    rvk_cfg_ready();
    RVK_ENTER("fstatat64");
    rvk_fstatat64_fn real = RVK_REAL(g_pf_org_fstatat64, "fstatat64");
    int result = real != NULL ? real(dirfd, path, st, flags) : RVK_NO_REAL();
    /* A program on both size lists gets 0 for directories and for regular files, because st_mode
       picks the branch. On the directory list alone, a regular file keeps its size. */
    RVK_STAT_FINISH(rvk_stat64, "fstatat64", st);
    return result;
}

RVK_API int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags)
{
    rvk_fstatat64_fn fast = RVK_LOAD(g_pf_org_fstatat64);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(dirfd, path, st, flags);
    }
    return fstatat64_slow(dirfd, path, st, flags);
}

static int __attribute__((noinline)) fstat_slow(int fd, struct stat *st)
{
    rvk_cfg_ready();
    RVK_ENTER("fstat");
    rvk_fstat_fn real = RVK_REAL(g_pf_org_fstat, "fstat");
    int result = real != NULL ? real(fd, st) : RVK_NO_REAL();
    /* Time fields are replaced as a set: access, modification and change time all get the same
       second, with the nanoseconds cleared, so comparing them within one record shows no
       difference. */
    RVK_STAT_FINISH(rvk_stat, "fstat", st);
    return result;
}

RVK_API int fstat(int fd, struct stat *st)
{
    rvk_fstat_fn fast = RVK_LOAD(g_pf_org_fstat);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(fd, st);
    }
    return fstat_slow(fd, st);
}

static int __attribute__((noinline)) fstat64_slow(int fd, struct stat64 *st)
{
    rvk_cfg_ready();
    RVK_ENTER("fstat64");
    rvk_fstat64_fn real = RVK_REAL(g_pf_org_fstat64, "fstat64");
    int result = real != NULL ? real(fd, st) : RVK_NO_REAL();
    RVK_STAT_FINISH(rvk_stat64, "fstat64", st);
    return result;
}

RVK_API int fstat64(int fd, struct stat64 *st)
{
    rvk_fstat64_fn fast = RVK_LOAD(g_pf_org_fstat64);
    /* Every entry point asks with the same RVK_PT_STAT class, whichever record type or lookup
       style it uses. A new stat hook needs the same class to follow the same decision. */
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_STAT))) {
        return fast(fd, st);
    }
    return fstat64_slow(fd, st);
}
