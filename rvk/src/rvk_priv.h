/* Internal declarations shared by the sources of librvk_env. */
#ifndef RVK_PRIV_H
#define RVK_PRIV_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <syslog.h>

#include "rvk_env.h"
#include "safestr.h"

/* Everything the library exports carries this mark; the version script
 * decides the final list. */
#define RVK_API __attribute__((visibility("default")))
#define RVK_LIKELY(x) __builtin_expect(!!(x), 1)
#define RVK_UNLIKELY(x) __builtin_expect(!!(x), 0)

/* The C library declares some pointer arguments non-null; callers pass
 * null anyway. RVK_GIVEN hides the declaration from the optimiser so the
 * test stays. */
static inline int rvk_given(const void *p)
{
    __asm__("" : "+r"(p));
    return p != (const void *)0;
}
#define RVK_GIVEN(p) rvk_given((const void *)(p))

/* The number of elements of an array (never of a pointer). */
#define RVK_COUNT(a) (sizeof(a) / sizeof((a)[0]))
/* 1 when text is one of the names of a fixed list (an array). */
#define RVK_IN_LIST(list, text) rvk_match_namelist((int)RVK_COUNT(list), (list), (text))

/* Relaxed atomics for pointers resolved lazily from several threads. */
#define RVK_LOAD(p) __atomic_load_n(&(p), __ATOMIC_RELAXED)
#define RVK_STORE(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELAXED)

/* ---- configuration built on first use ---------------------------------- */

/* 0 not built, 1 being built, 2 built. Hooks that run before the
 * constructor (other libraries' constructors) build the configuration
 * themselves, so they never see the zero record. */
extern int g_rvk_cfg_state;
void rvk_cfg_first_use(void);

static inline void rvk_cfg_ready(void)
{
    if (RVK_UNLIKELY(__atomic_load_n(&g_rvk_cfg_state, __ATOMIC_ACQUIRE) != 2)) {
        rvk_cfg_first_use();
    }
}

static inline int rvk_cfg_built(void)
{
    return __atomic_load_n(&g_rvk_cfg_state, __ATOMIC_ACQUIRE) == 2;
}

/* The current mask as the membership test sees it. */
static inline uint32_t rvk_cur_mask(void)
{
    return g_rvk_cfg->per_program ? g_rvk_cfg->prog[0].mask : rvk_get_program_mask();
}

/* Set once the library's constructor has run. */
extern int g_rvk_ctor_done;

/* Called whenever the current mask or the log mode changes. */
void rvk_cfg_changed(void);

/* Copies a path variable's value into dst when it is set and fits. */
void rvk_env_path(const char *var, char dst[RVK_PATH_SIZE]);

/* Fast-path flags derived from the configuration (see rvk_cfg_changed). */
extern int g_rvk_quiet;   /* log mode is off */
extern int g_rvk_is_make; /* the program is of the make family */

/* Hook families that, for this program, answer exactly as the C library
 * does and log nothing: their hooks call the real function and return. Set
 * only in per-program mode, where the answer is known at start. */
enum {
    RVK_PT_TIME = 0x1,
    RVK_PT_CGT = 0x2,
    RVK_PT_GTD = 0x4,
    RVK_PT_STAT = 0x8,
    RVK_PT_DIR = 0x10,
    RVK_PT_RANDOM = 0x20,
    RVK_PT_UID = 0x40,
    RVK_PT_NAME = 0x80,
};
extern uint32_t g_rvk_passthru;

static inline int rvk_passthru(uint32_t family)
{
    return (__atomic_load_n(&g_rvk_passthru, __ATOMIC_RELAXED) & family) != 0;
}

/* ---- logging ----------------------------------------------------------- */

/* Writes one message to the system log (facility local6) when a log mode
 * is set. The macro tests the mode before the arguments are evaluated. */
void rvk_log_write(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
#define rvk_log(...)                                            \
    do {                                                        \
        if (RVK_UNLIKELY(g_rvk_cfg->log_mode != RVK_LOG_OFF)) { \
            rvk_log_write(__VA_ARGS__);                         \
        }                                                       \
    } while (0)
/* Writes one alert whatever the log mode. */
void rvk_alert(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Program name for messages: the configured name, else the short name. */
const char *rvk_prog(void);

#define RVK_ENTER(fn)                                                                                \
    do {                                                                                             \
        if (RVK_UNLIKELY(g_rvk_cfg->log_mode != 0)) {                                                \
            rvk_log(LOG_INFO, "process %s enter function %s line %d\n", rvk_prog(), (fn), __LINE__); \
        }                                                                                            \
    } while (0)

/* ---- real functions ---------------------------------------------------- */

struct timeb;
struct tms;
struct sysinfo;
struct utsname;

typedef time_t (*rvk_time_fn)(time_t *);
typedef int (*rvk_ftime_fn)(struct timeb *);
typedef int (*rvk_gettimeofday_fn)(struct timeval *, void *);
typedef int (*rvk_clock_gettime_fn)(clockid_t, struct timespec *);
typedef clock_t (*rvk_times_fn)(struct tms *);
typedef int (*rvk_stat_fn)(const char *, struct stat *);
typedef int (*rvk_stat64_fn)(const char *, struct stat64 *);
typedef int (*rvk_xstat_fn)(int, const char *, struct stat *);
typedef int (*rvk_xstat64_fn)(int, const char *, struct stat64 *);
typedef int (*rvk_fxstat_fn)(int, int, struct stat *);
typedef int (*rvk_fxstat64_fn)(int, int, struct stat64 *);
typedef int (*rvk_fxstatat_fn)(int, int, const char *, struct stat *, int);
typedef int (*rvk_fxstatat64_fn)(int, int, const char *, struct stat64 *, int);
typedef int (*rvk_fstatat_fn)(int, const char *, struct stat *, int);
typedef int (*rvk_fstatat64_fn)(int, const char *, struct stat64 *, int);
typedef int (*rvk_fstat_fn)(int, struct stat *);
typedef int (*rvk_fstat64_fn)(int, struct stat64 *);
typedef struct dirent *(*rvk_readdir_fn)(DIR *);
typedef struct dirent64 *(*rvk_readdir64_fn)(DIR *);
typedef int (*rvk_readdir_r_fn)(DIR *, struct dirent *, struct dirent **);
typedef int (*rvk_readdir64_r_fn)(DIR *, struct dirent64 *, struct dirent64 **);
typedef int (*rvk_closedir_fn)(DIR *);
typedef int (*rvk_nftw_cb)(const char *, const struct stat *, int, struct FTW *);
typedef int (*rvk_nftw_fn)(const char *, rvk_nftw_cb, int, int);
typedef long (*rvk_random_fn)(void);
typedef int (*rvk_rand_fn)(void);
typedef uint32_t (*rvk_arc4random_fn)(void);
typedef ssize_t (*rvk_getrandom_fn)(void *, size_t, unsigned int);
typedef pid_t (*rvk_getpid_fn)(void);
typedef ssize_t (*rvk_read_fn)(int, void *, size_t);
typedef ssize_t (*rvk_read_chk_fn)(int, void *, size_t, size_t);
typedef size_t (*rvk_fread_fn)(void *, size_t, size_t, FILE *);
typedef size_t (*rvk_fread_chk_fn)(void *, size_t, size_t, size_t, FILE *);
typedef uid_t (*rvk_getuid_fn)(void);
typedef gid_t (*rvk_getgid_fn)(void);
typedef int (*rvk_gethostname_fn)(char *, size_t);
typedef int (*rvk_sysinfo_fn)(struct sysinfo *);
typedef int (*rvk_uname_fn)(struct utsname *);
typedef void (*rvk_exit_fn)(int) __attribute__((noreturn));
typedef int (*rvk_main_fn)(int, char **, char **);
typedef int (*rvk_libc_start_main_fn)(rvk_main_fn, int, char **, void (*)(void), void (*)(void), void (*)(void),
                                      void *);

extern rvk_time_fn g_pf_org_time;
extern rvk_ftime_fn g_pf_org_ftime;
extern rvk_gettimeofday_fn g_pf_org_gettimeofday;
extern rvk_clock_gettime_fn g_pf_org___clock_gettime64;
extern rvk_clock_gettime_fn g_pf_org_clock_gettime;
extern rvk_times_fn g_pf_org_times;
extern rvk_stat_fn g_pf_org_stat;
extern rvk_stat64_fn g_pf_org_stat64;
extern rvk_stat_fn g_pf_org_lstat;
extern rvk_stat64_fn g_pf_org_lstat64;
extern rvk_xstat_fn g_pf_org_xstat;
extern rvk_xstat64_fn g_pf_org_xstat64;
extern rvk_xstat_fn g_pf_org_lxstat;
extern rvk_xstat64_fn g_pf_org_lxstat64;
extern rvk_fxstat_fn g_pf_org_fxstat;
extern rvk_fxstat64_fn g_pf_org_fxstat64;
extern rvk_fxstatat_fn g_pf_org_fxstatat;
extern rvk_fxstatat64_fn g_pf_org_fxstatat64;
extern rvk_fstatat_fn g_pf_org_fstatat;
extern rvk_fstatat64_fn g_pf_org_fstatat64;
extern rvk_fstat_fn g_pf_org_fstat;
extern rvk_fstat64_fn g_pf_org_fstat64;
extern rvk_readdir_fn g_pf_org_readdir;
extern rvk_closedir_fn g_pf_org_closedir;
extern rvk_readdir64_fn g_pf_org_readdir64;
extern rvk_readdir_r_fn g_pf_org_readdir_r;
extern rvk_readdir64_r_fn g_pf_org_readdir64_r;
extern rvk_nftw_fn g_pf_org_nftw;
extern rvk_random_fn g_pf_org_random;
extern rvk_rand_fn g_pf_org_rand;
extern rvk_getpid_fn g_pf_org_getpid;
extern rvk_getpid_fn g_pf_org_getppid;
extern rvk_read_fn g_pf_org_read;
extern rvk_read_chk_fn g_pf_org_read_chk;
extern rvk_fread_fn g_pf_org_fread;
extern rvk_fread_chk_fn g_pf_org_fread_chk;
extern rvk_getuid_fn g_pf_org_getuid;
extern rvk_getgid_fn g_pf_org_getgid;
extern rvk_getuid_fn g_pf_org_geteuid;
extern rvk_getgid_fn g_pf_org_getegid;
extern rvk_gethostname_fn g_pf_org_gethostname;
extern rvk_sysinfo_fn g_pf_org_sysinfo;
extern rvk_exit_fn g_pf_org__exit;
extern rvk_uname_fn g_pf_org_uname;
extern rvk_arc4random_fn g_pf_org_arc4random;
extern rvk_getrandom_fn g_pf_org_getrandom;
extern rvk_libc_start_main_fn g_pf_org___libc_start_main;

/* Next definition of a name after this library, or null. */
void *rvk_next(const char *name);
/* The C library's own definition of a name, or null (an alert names func);
 * never the program's nor another preloaded library's. */
void *rvk_libc_sym(const char *name, const char *func);

/* ---- the process environment ------------------------------------------- */

/* Every read and change of the environment goes through these, never
 * through getenv, setenv or unsetenv: a program may define those itself
 * (bash does, for its shell variables), and the library's calls would reach
 * the program's copies instead of the environment its children get (see
 * util_env.c). */
const char *rvk_getenv(const char *name);
/* Sets (overwrites) a variable with the C library's setenv; 0 or -1. */
int rvk_setenv(const char *name, const char *value);
/* Removes a variable with the C library's unsetenv; 0 or -1. */
int rvk_unsetenv(const char *name);
/* Looks up the C library's setenv and unsetenv (run by the constructor, so
 * that a forked child never enters the dynamic linker for them). */
void rvk_resolve_env_symbols(void);

/* Resolves a real pointer on first use. */
#define RVK_REAL(ptr, name)                           \
    ({                                                \
        __typeof__(ptr) rvk_p_ = RVK_LOAD(ptr);       \
        if (RVK_UNLIKELY(rvk_p_ == NULL)) {           \
            rvk_p_ = (__typeof__(ptr))rvk_next(name); \
            RVK_STORE(ptr, rvk_p_);                   \
        }                                             \
        rvk_p_;                                       \
    })

/* ---- sqlite, loaded at run time ---------------------------------------- */

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

extern int (*g_rvk_sqlite3_open)(const char *, sqlite3 **);
extern int (*g_rvk_sqlite3_close)(sqlite3 *);
extern int (*g_rvk_sqlite3_exec)(sqlite3 *, const char *, int (*)(void *, int, char **, char **), void *, char **);
extern int (*g_rvk_sqlite3_get_table)(sqlite3 *, const char *, char ***, int *, int *, char **);
extern void (*g_rvk_sqlite3_free_table)(char **);
extern int (*g_rvk_sqlite3_busy_handler)(sqlite3 *, int (*)(void *, int), void *);
extern int64_t (*g_rvk_sqlite3_last_insert_rowid)(sqlite3 *);
extern int (*g_rvk_sqlite3_open_v2)(const char *, sqlite3 **, int, const char *);
extern int (*g_rvk_sqlite3_prepare_v2)(sqlite3 *, const char *, int, sqlite3_stmt **, const char **);
extern int (*g_rvk_sqlite3_bind_int64)(sqlite3_stmt *, int, int64_t);
extern int (*g_rvk_sqlite3_bind_text)(sqlite3_stmt *, int, const char *, int, void (*)(void *));
extern int (*g_rvk_sqlite3_bind_null)(sqlite3_stmt *, int);
extern int (*g_rvk_sqlite3_step)(sqlite3_stmt *);
extern int64_t (*g_rvk_sqlite3_column_int64)(sqlite3_stmt *, int);
extern int (*g_rvk_sqlite3_reset)(sqlite3_stmt *);
extern int (*g_rvk_sqlite3_finalize)(sqlite3_stmt *);
extern void (*g_rvk_sqlite3_free)(void *);

/* ---- exit path --------------------------------------------------------- */

extern void *g_rvk_stack_end;
/* 1 when the calling thread runs inside a signal handler. Uses only
 * async-signal-safe system calls. */
int rvk_in_signal_handler(void);
/* Ends the process through the real _exit, without running rvk_fini. */
void rvk_real_exit(int status) __attribute__((noreturn));

/* ---- random ------------------------------------------------------------ */

uint32_t rvk_name_hash(const char *name);
uint32_t rvk_seed_base(void);
/* Prepares the record file name; called by init_rvk_random_conf. */
extern char g_rvk_random_record_file[RVK_PATH_SIZE];
void rvk_write_random_conf_safe(int quiet);

/* ---- trace helpers ----------------------------------------------------- */

/* One value bound to a statement parameter. */
typedef struct rvk_bind {
    int is_text;
    int64_t i;
    const char *s;
} rvk_bind_t;

#define RVK_BIND_INT(v) ((rvk_bind_t){0, (int64_t)(v), NULL})
#define RVK_BIND_TEXT(v) ((rvk_bind_t){1, 0, (v)})

/* Runs a statement with bound values; 0 or -1. */
int rvk_db_exec_bound(const char *sql, const rvk_bind_t *binds, int n);
/* First column of the first row, 0 for none or failure. */
int64_t rvk_db_query_int(const char *sql, const rvk_bind_t *binds, int n);
/* Runs a batch of writes inside one immediate transaction, retrying the
 * whole batch when the database reports it busy. fn returns 0 or -1. */
int rvk_db_batch(int (*fn)(void *ctx), void *ctx);

/* Writes count rows with fn: several in one batch (rvk_db_batch), a single
 * one alone, none for a count of 0 or less. */
void rvk_db_rows(int count, int (*fn)(void *ctx), void *ctx);

/* 1 when the last statement failed because the database was busy: a batch
 * is then retried whole. */
int rvk_db_last_busy(void);
/* In the body of a batch: a row whose statement failed because the
 * database was busy ends the body with -1, so that the batch is retried;
 * any other failed row is skipped as a lone row would be. */
#define RVK_BATCH_ROW(expr)                      \
    do {                                         \
        if ((expr) != 0 && rvk_db_last_busy()) { \
            return -1;                           \
        }                                        \
    } while (0)
void rvk_db_close(void);

/* Milliseconds between two times of day. */
int64_t rvk_ms_between(const struct timeval *a, const struct timeval *b);
/* Real time of day; 0 or -1. */
int rvk_real_gettimeofday(struct timeval *tv);

/* Runs a helper program without a shell. argv[0] must be an absolute path.
 * LD_PRELOAD is set empty in its environment; standard input and error are
 * /dev/null; its standard output goes to out_fd (or /dev/null for -1).
 * Returns the exit status, or -1 when it could not be run. */
int rvk_run_helper(char *const argv[], int out_fd, int search_path);
/* Starts a helper as rvk_run_helper does without waiting: 0 and its pid,
 * or -1. */
int rvk_spawn_helper(char *const argv[], int out_fd, int search_path, pid_t *pid);
/* Waits for a child: its exit status, -1 when it did not exit normally. */
int rvk_wait_child(pid_t pid);
/* Reads up to count bytes: at offset `at` (pread), or from the current
 * position when `at` is negative. Gives the number read. */
size_t rvk_read_full(int fd, char *buf, size_t count, off_t at);
/* Absolute path of a helper from a fixed list of system directories. */
const char *rvk_helper_path(const char *name, char *buf, size_t size);

/* Expands response files; when that changed the vector, the expanded
 * command gets its own row below the one written at start. Free the result
 * with rvk_free_expanded. */
char **rvk_expand_and_record(int argc, char **argv, int *n_argc, rvk_cmd_entry_t *entry);
void rvk_free_expanded(char **vec, char **argv);

/* Base name of a path (pointer into it). */
const char *rvk_basename(const char *path);
int rvk_starts_with(const char *text, const char *prefix);
int rvk_ends_with(const char *text, const char *suffix);

/* Log-mode "buildtime" accounting. */
void rvk_account_ms(int64_t *field, const struct timeval *since);

#endif /* RVK_PRIV_H */
