/* Start-up, real-symbol resolution, logging and the exit path. */
#include "rvk_priv.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <gnu/lib-names.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Finds the real functions behind the hooks, keeps their addresses in globals, and runs the
   library's start and end in a process. The constructor readies the configuration, resolves the
   symbols, and sets g_rvk_ctor_done last. Hooks read the shared pointers and log through a guarded
   path to the system log. The end of the process arrives through the destructor or through the
   hooked _exit; both lead to rvk_finish, which works once per process, writes out pending state,
   and closes the libraries last. */
static const char g_rvk_env_version[] = "secRvkKit version 2.1.T2";

/* The process that owes the finishing work. rvk_finish does nothing while this is 0 or differs
   from the caller's real pid, so a forked child that still holds its parent's value does not
   finish on the parent's behalf. */
RVK_API int32_t g_rvk_pid;
/* Handles of libraries opened on first need. Null means not opened or failed to open, so a later
   lookup tries again; rvk_close_libs closes them and sets them back to null. */
RVK_API void *g_dlhandle_rvk_rt_lazy;
RVK_API void *g_dlhandle_rvk_c_lazy;
RVK_API void *g_dlhandle_rvk_bsd;
RVK_API void *g_dlhandle_rvk_sqlite3_lazy;

/* Addresses of the real functions. Null means not resolved yet or not exported by the C library in
   use, so a caller must test the pointer before calling through it. */
RVK_API rvk_time_fn g_pf_org_time;
RVK_API rvk_ftime_fn g_pf_org_ftime;
RVK_API rvk_gettimeofday_fn g_pf_org_gettimeofday;
RVK_API rvk_clock_gettime_fn g_pf_org___clock_gettime64;
RVK_API rvk_clock_gettime_fn g_pf_org_clock_gettime;
RVK_API rvk_times_fn g_pf_org_times;
RVK_API rvk_stat_fn g_pf_org_stat;
RVK_API rvk_stat64_fn g_pf_org_stat64;
RVK_API rvk_stat_fn g_pf_org_lstat;
RVK_API rvk_stat64_fn g_pf_org_lstat64;
RVK_API rvk_xstat_fn g_pf_org_xstat;
RVK_API rvk_xstat64_fn g_pf_org_xstat64;
RVK_API rvk_xstat_fn g_pf_org_lxstat;
RVK_API rvk_xstat64_fn g_pf_org_lxstat64;
RVK_API rvk_fxstat_fn g_pf_org_fxstat;
RVK_API rvk_fxstat64_fn g_pf_org_fxstat64;
RVK_API rvk_fxstatat_fn g_pf_org_fxstatat;
RVK_API rvk_fxstatat64_fn g_pf_org_fxstatat64;
RVK_API rvk_fstatat_fn g_pf_org_fstatat;
RVK_API rvk_fstatat64_fn g_pf_org_fstatat64;
RVK_API rvk_fstat_fn g_pf_org_fstat;
RVK_API rvk_fstat64_fn g_pf_org_fstat64;
RVK_API rvk_readdir_fn g_pf_org_readdir;
RVK_API rvk_closedir_fn g_pf_org_closedir;
RVK_API rvk_readdir64_fn g_pf_org_readdir64;
RVK_API rvk_readdir_r_fn g_pf_org_readdir_r;
RVK_API rvk_readdir64_r_fn g_pf_org_readdir64_r;
RVK_API rvk_nftw_fn g_pf_org_nftw;
RVK_API rvk_random_fn g_pf_org_random;
RVK_API rvk_rand_fn g_pf_org_rand;
RVK_API rvk_getpid_fn g_pf_org_getpid;
RVK_API rvk_getpid_fn g_pf_org_getppid;
RVK_API rvk_read_fn g_pf_org_read;
RVK_API rvk_read_chk_fn g_pf_org_read_chk;
RVK_API rvk_fread_fn g_pf_org_fread;
RVK_API rvk_fread_chk_fn g_pf_org_fread_chk;
RVK_API rvk_getuid_fn g_pf_org_getuid;
RVK_API rvk_getgid_fn g_pf_org_getgid;
RVK_API rvk_getuid_fn g_pf_org_geteuid;
RVK_API rvk_getgid_fn g_pf_org_getegid;
RVK_API rvk_gethostname_fn g_pf_org_gethostname;
RVK_API rvk_sysinfo_fn g_pf_org_sysinfo;
RVK_API rvk_exit_fn g_pf_org__exit;
RVK_API rvk_uname_fn g_pf_org_uname;
RVK_API rvk_arc4random_fn g_pf_org_arc4random;
RVK_API rvk_getrandom_fn g_pf_org_getrandom;
RVK_API rvk_libc_start_main_fn g_pf_org___libc_start_main;

/* Entry points of the sqlite library, filled by rvk_dlsym_sqlite3. They form a complete set only
   when that function has left trace_mode at 1. */
RVK_API int (*g_rvk_sqlite3_open)(const char *, sqlite3 **);
RVK_API int (*g_rvk_sqlite3_close)(sqlite3 *);
RVK_API int (*g_rvk_sqlite3_exec)(sqlite3 *, const char *, int (*)(void *, int, char **, char **), void *, char **);
RVK_API int (*g_rvk_sqlite3_get_table)(sqlite3 *, const char *, char ***, int *, int *, char **);
RVK_API void (*g_rvk_sqlite3_free_table)(char **);
RVK_API int (*g_rvk_sqlite3_busy_handler)(sqlite3 *, int (*)(void *, int), void *);
RVK_API int64_t (*g_rvk_sqlite3_last_insert_rowid)(sqlite3 *);
RVK_API int (*g_rvk_sqlite3_open_v2)(const char *, sqlite3 **, int, const char *);
RVK_API int (*g_rvk_sqlite3_prepare_v2)(sqlite3 *, const char *, int, sqlite3_stmt **, const char **);
RVK_API int (*g_rvk_sqlite3_bind_int64)(sqlite3_stmt *, int, int64_t);
RVK_API int (*g_rvk_sqlite3_bind_text)(sqlite3_stmt *, int, const char *, int, void (*)(void *));
RVK_API int (*g_rvk_sqlite3_bind_null)(sqlite3_stmt *, int);
RVK_API int (*g_rvk_sqlite3_step)(sqlite3_stmt *);
RVK_API int64_t (*g_rvk_sqlite3_column_int64)(sqlite3_stmt *, int);
RVK_API int (*g_rvk_sqlite3_reset)(sqlite3_stmt *);
RVK_API int (*g_rvk_sqlite3_finalize)(sqlite3_stmt *);
RVK_API void (*g_rvk_sqlite3_free)(void *);

/* The value of the C library's __libc_stack_end, read by rvk_init unless something has set it
   earlier; null when the symbol is absent. */
void *g_rvk_stack_end;
/* Becomes 1 as the last step of rvk_init. clock_gettime reads it to decide whether it may ask the
   dynamic linker for its real function. */
int g_rvk_ctor_done;
/* Turns 1 when the finishing work is claimed and is never cleared here. */
static int g_rvk_finished;

/* ---- logging ----------------------------------------------------------- */

const char *rvk_prog(void)
{
    /* The configured name wins over the one the C library derived from argv[0]. The result is
       never a null pointer, because the last resort is the text "NULL", so callers can pass it
       straight to strcmp or to "%s". */
    const char *name = g_rvk_cfg->prog[0].name;
    if (name[0] != '\0') {
        return name;
    }
    name = program_invocation_short_name;
    return name != NULL && name[0] != '\0' ? name : "NULL";
}

/* Set while this thread writes the system log. The C library may call a
 * hooked function from inside syslog (an allocator that reads the clock, a
 * signal handler); a message from there would wait forever on syslog's own
 * lock, so it is dropped. Initial-exec: no call into the dynamic linker. */
static __thread int t_rvk_in_log __attribute__((tls_model("initial-exec")));

static void log_v(int priority, const char *fmt, va_list ap)
{
    if (t_rvk_in_log) {
        return;
    }
    /* Hooks log after the real call, and writing to the system log can change errno. Restoring it
       lets the program see the errno its own call left. */
    int saved = errno;
    t_rvk_in_log = 1;
    vsyslog(priority, fmt, ap);
    t_rvk_in_log = 0;
    errno = saved;
}

void rvk_log_write(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    /* The facility and the level occupy separate bits of a syslog priority, so OR combines them. */
    log_v(LOG_LOCAL6 | level, fmt, ap);
    va_end(ap);
}

void rvk_alert(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_v(LOG_LOCAL6 | LOG_ALERT, fmt, ap);
    va_end(ap);
}

RVK_API void rvk_get_stack_info(const char *func)
{
    if (g_rvk_cfg->log_mode != RVK_LOG_BACKTRACE) {
        return;
    }
    /* The array is allocated because 1024 pointers take 8192 bytes on a 64-bit system, a lot to
       put on the stack of a hooked program. Deeper stacks are cut at 1024 frames. */
    enum { FRAMES = 1024 };
    void **frames = malloc(FRAMES * sizeof(void *));
    if (frames == NULL) {
        return;
    }
    int n = backtrace(frames, FRAMES);
    char **symbols = backtrace_symbols(frames, n);
    if (symbols != NULL) {
        for (int i = 0; i < n; i++) {
            rvk_log(LOG_INFO, "%s %s backtrace %s\n", rvk_prog(), func, symbols[i]);
        }
        /* backtrace_symbols puts the strings and their array in one block, so this single free
           releases them all. */
        free(symbols);
    }
    free(frames);
}

/* ---- real-symbol resolution -------------------------------------------- */

void *rvk_next(const char *name)
{
    /* RTLD_NEXT searches the objects loaded after this one. An ordinary lookup could find the hook
       of the same name, and calling that as the real function would recurse without end. */
    return dlsym(RTLD_NEXT, name);
}

/* The loader's message goes to the system log, never to the program's own
 * standard output: as an alert when the symbol is one the library can not
 * do without. */
static void report_dlerror(const char *func, const char *msg, int alert)
{
    if (alert) {
        rvk_alert("%s dlsym error: %s.\n", func, msg);
    } else {
        rvk_log(LOG_WARNING, "%s dlsym error: %s.\n", func, msg);
    }
}

/* Looks a name up in a library opened on first need (its handle kept in
 * *handle); null when either fails. */
static void *fallback_sym(void **handle, const char *soname, const char *name, const char *func, int alert)
{
    /* A failed open stores null again, so nothing remembers the failure and the next call retries.
       Callers must be ready for null, whether the library or the name is missing. */
    void *h = RVK_LOAD(*handle);
    if (h == NULL) {
        h = dlopen(soname, RTLD_LAZY);
        RVK_STORE(*handle, h);
    }
    if (h == NULL) {
        return NULL;
    }
    void *p = dlsym(h, name);
    const char *msg = dlerror();
    if (msg != NULL) {
        report_dlerror(func, msg, alert);
    }
    return p;
}

RVK_API void *rvk_dlsym_clock_gettime(void)
{
    (void)dlerror();
    void *p = dlsym(RTLD_NEXT, "clock_gettime");
    const char *err = dlerror();
    /* Older C libraries keep clock_gettime in librt, which the program may not have loaded, so a
       failed lookup goes on to open it. The outcome is stored even when it is null. */
    if (p == NULL && err != NULL) {
        report_dlerror("rvk_dlsym_clock_gettime", err, 0);
        p = fallback_sym(&g_dlhandle_rvk_rt_lazy, "librt.so.1", "clock_gettime", "rvk_dlsym_clock_gettime", 0);
    }
    RVK_STORE(g_pf_org_clock_gettime, (rvk_clock_gettime_fn)p);
    return p;
}

static void *dlsym_with_libc(const char *name, const char *func, int alert)
{
    (void)dlerror();
    void *p = dlsym(RTLD_NEXT, name);
    const char *err = dlerror();
    /* dlsym can return null without an error, so dlerror, cleared beforehand, tells the two cases
       apart. A reported error ends the search with null; only a null without an error goes on to
       the C library opened by name. */
    if (err != NULL) {
        report_dlerror(func, err, alert);
        return NULL;
    }
    if (p != NULL) {
        return p;
    }
    return fallback_sym(&g_dlhandle_rvk_c_lazy, LIBC_SO, name, func, alert);
}

void *rvk_libc_sym(const char *name, const char *func)
{
    (void)dlerror();
    /* Skips the RTLD_NEXT search and asks the C library by handle, so a definition in another
       preloaded library is not picked. A missing name is reported as an alert. */
    return fallback_sym(&g_dlhandle_rvk_c_lazy, LIBC_SO, name, func, 1);
}

RVK_API void *rvk_dlsym_uname(void)
{
    void *p = dlsym_with_libc("uname", "rvk_dlsym_uname", 0);
    RVK_STORE(g_pf_org_uname, (rvk_uname_fn)p);
    return p;
}

RVK_API void *rvk_dlsym_exit(void)
{
    /* A failure here is an alert, while the same failure for uname is only a warning. */
    void *p = dlsym_with_libc("_exit", "rvk_dlsym_exit", 1);
    RVK_STORE(g_pf_org__exit, (rvk_exit_fn)p);
    return p;
}

RVK_API void *rvk_dlsym_arc4random(void)
{
    void *p = dlsym(RTLD_NEXT, "arc4random");
    /* Before it was part of the C library, arc4random came from libbsd, so that is tried second.
       rvk_resolve_org_symbols does not go through this function, so start-up does not open libbsd
       for it. */
    if (p == NULL) {
        p = fallback_sym(&g_dlhandle_rvk_bsd, "libbsd.so.0", "arc4random", "rvk_dlsym_arc4random", 0);
    }
    RVK_STORE(g_pf_org_arc4random, (rvk_arc4random_fn)p);
    return p;
}

/* The cast takes the type of the pointer itself, so a row needs only the variable and the symbol
   name. A missing symbol stores null and is not logged. */
#define RESOLVE(ptr, name) RVK_STORE(ptr, (__typeof__(ptr))dlsym(RTLD_NEXT, name))

RVK_API void rvk_resolve_org_symbols(void)
{
    /* Both the stat and the __xstat families are looked up, because C libraries differ in which
       they export, and null entries are therefore normal. Those misses leave a loader error
       pending; the dlerror call at the end drops it so that the program does not find it in a
       later dlerror of its own. */
    RESOLVE(g_pf_org_time, "time");
    RESOLVE(g_pf_org_ftime, "ftime");
    RESOLVE(g_pf_org_gettimeofday, "gettimeofday");
    RESOLVE(g_pf_org___clock_gettime64, "__clock_gettime64");
    /* Goes through its own function to gain the librt fallback, which RESOLVE does not have. */
    rvk_dlsym_clock_gettime();
    RESOLVE(g_pf_org_times, "times");
    RESOLVE(g_pf_org_stat, "stat");
    RESOLVE(g_pf_org_stat64, "stat64");
    RESOLVE(g_pf_org_lstat, "lstat");
    RESOLVE(g_pf_org_lstat64, "lstat64");
    RESOLVE(g_pf_org_xstat, "__xstat");
    RESOLVE(g_pf_org_xstat64, "__xstat64");
    RESOLVE(g_pf_org_lxstat, "__lxstat");
    RESOLVE(g_pf_org_lxstat64, "__lxstat64");
    RESOLVE(g_pf_org_fxstat, "__fxstat");
    RESOLVE(g_pf_org_fxstat64, "__fxstat64");
    RESOLVE(g_pf_org_fxstatat, "__fxstatat");
    RESOLVE(g_pf_org_fxstatat64, "__fxstatat64");
    RESOLVE(g_pf_org_fstatat, "fstatat");
    RESOLVE(g_pf_org_fstatat64, "fstatat64");
    RESOLVE(g_pf_org_fstat, "fstat");
    RESOLVE(g_pf_org_fstat64, "fstat64");
    RESOLVE(g_pf_org_readdir, "readdir");
    RESOLVE(g_pf_org_closedir, "closedir");
    RESOLVE(g_pf_org_readdir64, "readdir64");
    RESOLVE(g_pf_org_readdir_r, "readdir_r");
    RESOLVE(g_pf_org_readdir64_r, "readdir64_r");
    RESOLVE(g_pf_org_nftw, "nftw");
    RESOLVE(g_pf_org_random, "random");
    RESOLVE(g_pf_org_rand, "rand");
    RESOLVE(g_pf_org_getpid, "getpid");
    RESOLVE(g_pf_org_getppid, "getppid");
    RESOLVE(g_pf_org_read, "read");
    RESOLVE(g_pf_org_read_chk, "__read_chk");
    RESOLVE(g_pf_org_fread, "fread");
    RESOLVE(g_pf_org_fread_chk, "__fread_chk");
    RESOLVE(g_pf_org_getuid, "getuid");
    RESOLVE(g_pf_org_getgid, "getgid");
    RESOLVE(g_pf_org_geteuid, "geteuid");
    RESOLVE(g_pf_org_getegid, "getegid");
    RESOLVE(g_pf_org_gethostname, "gethostname");
    RESOLVE(g_pf_org_sysinfo, "sysinfo");
    rvk_dlsym_exit();
    rvk_dlsym_uname();
    RESOLVE(g_pf_org_arc4random, "arc4random");
    rvk_resolve_env_symbols();
    (void)dlerror();
}

RVK_API void rvk_dlsym_sqlite3(void)
{
    /* Tracing stays off until the full set of symbols is found. An early return leaves it off, so
       code that checks trace_mode does not meet a half-filled set of pointers. */
    g_rvk_cfg->trace_mode = 0;
    void *h = g_dlhandle_rvk_sqlite3_lazy;
    if (h == NULL) {
        /* sqlite binds to the C library directly, so the library's own file
         * status and clock answers (faked sizes, inode numbers, times) never
         * reach the database engine. A sanitizer's runtime refuses deep
         * binding (sqlite would allocate around it), so a sanitized build
         * binds sqlite the ordinary way. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        h = dlopen("libsqlite3.so.0", RTLD_LAZY | RTLD_LOCAL);
#else
        h = dlopen("libsqlite3.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND);
#endif
        g_dlhandle_rvk_sqlite3_lazy = h;
    }
    if (h == NULL) {
        rvk_log(LOG_WARNING, "%s dlopen libsqlite3.so.0 failed: %s\n", "rvk_dlsym_sqlite3", dlerror());
        return;
    }
    /* Pairs each pointer variable with its symbol. The loop takes its length from the table, so
       one more sqlite function needs only a variable and a row. */
    struct {
        void **slot;
        const char *name;
    } names[] = {
        {(void **)&g_rvk_sqlite3_open, "sqlite3_open"},
        {(void **)&g_rvk_sqlite3_close, "sqlite3_close"},
        {(void **)&g_rvk_sqlite3_exec, "sqlite3_exec"},
        {(void **)&g_rvk_sqlite3_get_table, "sqlite3_get_table"},
        {(void **)&g_rvk_sqlite3_free_table, "sqlite3_free_table"},
        {(void **)&g_rvk_sqlite3_busy_handler, "sqlite3_busy_handler"},
        {(void **)&g_rvk_sqlite3_last_insert_rowid, "sqlite3_last_insert_rowid"},
        {(void **)&g_rvk_sqlite3_open_v2, "sqlite3_open_v2"},
        {(void **)&g_rvk_sqlite3_prepare_v2, "sqlite3_prepare_v2"},
        {(void **)&g_rvk_sqlite3_bind_int64, "sqlite3_bind_int64"},
        {(void **)&g_rvk_sqlite3_bind_text, "sqlite3_bind_text"},
        {(void **)&g_rvk_sqlite3_bind_null, "sqlite3_bind_null"},
        {(void **)&g_rvk_sqlite3_step, "sqlite3_step"},
        {(void **)&g_rvk_sqlite3_column_int64, "sqlite3_column_int64"},
        {(void **)&g_rvk_sqlite3_reset, "sqlite3_reset"},
        {(void **)&g_rvk_sqlite3_finalize, "sqlite3_finalize"},
        {(void **)&g_rvk_sqlite3_free, "sqlite3_free"},
    };
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
        *names[i].slot = dlsym(h, names[i].name);
        /* The first missing name stops the loop. The rows after it keep their old values, and the
           library stays open for a later attempt. */
        if (*names[i].slot == NULL) {
            rvk_log(LOG_WARNING, "%s dlsym %s failed\n", "rvk_dlsym_sqlite3", names[i].name);
            return;
        }
    }
    g_rvk_cfg->trace_mode = 1;
}

RVK_API void rvk_close_libs(void)
{
    void **handles[] = {&g_dlhandle_rvk_rt_lazy, &g_dlhandle_rvk_c_lazy, &g_dlhandle_rvk_bsd,
                        &g_dlhandle_rvk_sqlite3_lazy};
    /* Clearing the handle after closing makes a second call harmless and lets a later lookup open
       the library again. */
    for (size_t i = 0; i < sizeof(handles) / sizeof(handles[0]); i++) {
        if (*handles[i] != NULL) {
            dlclose(*handles[i]);
            *handles[i] = NULL;
        }
    }
    /* Pointers into the closed libraries must not be called again. */
    g_pf_org_arc4random = NULL;
    g_rvk_sqlite3_open = NULL;
    g_rvk_sqlite3_open_v2 = NULL;
}

RVK_API int rvk_libc_getpid(void)
{
    /* Calls the real getpid rather than the hook, whose answer may be replaced. The system call
       gives the same number when the pointer is not resolved yet. */
    rvk_getpid_fn f = RVK_LOAD(g_pf_org_getpid);
    if (f != NULL) {
        return f();
    }
    return (int)syscall(SYS_getpid);
}

RVK_API int rvk_libc_getppid(void)
{
    rvk_getpid_fn f = RVK_REAL(g_pf_org_getppid, "getppid");
    /* 0 stands for "unknown" when the real function can not be found. */
    return f != NULL ? f() : 0;
}

/* ---- constructor, destructor, exit ------------------------------------- */

__attribute__((constructor)) RVK_API void rvk_init(void)
{
    /* Must come first, because the steps below read g_rvk_cfg, and so do the log lines through
       rvk_prog. */
    rvk_cfg_ready();
    if (g_rvk_cfg->log_mode != RVK_LOG_OFF) {
        rvk_log(LOG_INFO, "########## start progress %s %s ##########\n",
                g_rvk_cfg->prog[0].name[0] ? g_rvk_cfg->prog[0].name : "NULL", g_rvk_env_version);
    }
    rvk_resolve_org_symbols();
    if (g_rvk_cfg->per_program && g_rvk_cfg->log_mode != RVK_LOG_OFF) {
        rvk_log(LOG_INFO, " progress %s mask 0x%x\n", g_rvk_cfg->prog[0].name, g_rvk_cfg->prog[0].mask);
    }
    if (g_rvk_stack_end == NULL) {
        /* dlsym gives the address of the variable, not its content, so the result is dereferenced
           once. The symbol is data with no hook in front of it, so the default search order will
           do. */
        void **end = dlsym(RTLD_DEFAULT, "__libc_stack_end");
        g_rvk_stack_end = end != NULL ? *end : NULL;
    }
    if (is_in_rvk_process_list(RVK_BIT_REPLAY)) {
        init_rvk_random_conf();
    }
    /* Set last, so code that sees 1 can count on the symbol resolution above having been done. */
    g_rvk_ctor_done = 1;
}

/* The finishing work of one process. in_handler: called by _exit from a
 * signal handler, where only async-signal-safe work may be done. */
static void rvk_finish(int in_handler)
{
    int saved = errno;
    /* A direct system call, because getpid is among the hooked names and a replaced pid would
       break the comparison with g_rvk_pid. */
    int pid = (int)syscall(SYS_getpid);
    if (pid != g_rvk_pid || g_rvk_pid == 0) {
        errno = saved;
        return;
    }
    /* The exchange lets exactly one caller through. If the destructor has finished the process and
       _exit is called afterwards, the second caller reads 1 and returns; two threads exiting
       together are separated in the same way. */
    if (__atomic_exchange_n(&g_rvk_finished, 1, __ATOMIC_ACQ_REL) != 0) {
        errno = saved;
        return;
    }
    rvk_random_conf_t *conf = g_random_conf;
    /* This comes before the signal handler return, so the random configuration is written in both
       cases, with in_handler passed on to limit how. */
    if (conf != NULL && conf->mode == 0) {
        rvk_write_random_conf_safe(in_handler);
    }
    if (in_handler) {
        /* Freeing, logging and the database are not async-signal-safe: the
         * command keeps its start row, as a killed process does. */
        errno = saved;
        return;
    }
    if (conf != NULL) {
        /* The shared pointer is cleared before the memory is released, so a later reader finds
           null rather than a freed block. */
        g_random_conf = NULL;
        free_random_conf(conf);
    }
    if (g_rvk_cfg->log_mode != RVK_LOG_OFF) {
        rvk_log(LOG_INFO, "############ end progress %s %s ##########\n",
                g_rvk_cfg->prog[0].name[0] ? g_rvk_cfg->prog[0].name : "NULL", g_rvk_env_version);
    }
    /* Runs before rvk_close_libs, because the database work needs the sqlite library still loaded.
       It also comes before the log is closed, so it can still report problems. */
    rvk_trace_fini();
    if (g_rvk_cfg->log_mode != RVK_LOG_OFF) {
        closelog();
        g_rvk_cfg->log_mode = RVK_LOG_OFF;
        rvk_cfg_changed();
    }
    rvk_close_libs();
    errno = saved;
}

__attribute__((destructor)) RVK_API void rvk_fini(void)
{
    rvk_finish(0);
}

void rvk_real_exit(int status)
{
    /* Ends the process without the finishing work, unlike the _exit hook below. */
    rvk_exit_fn f = RVK_LOAD(g_pf_org__exit);
    if (f != NULL) {
        f(status);
    }
    /* exit_group ends all threads, where the plain exit call would end only one. The loop keeps
       the function from returning to a caller that does not expect it. */
    for (;;) {
        syscall(SYS_exit_group, status);
    }
}

RVK_API void _exit(int status)
{
    /* Found out once, at the start, because it decides both how much finishing is done and whether
       the dynamic linker may be used. */
    int in_handler = rvk_in_signal_handler();
    rvk_finish(in_handler);
    rvk_exit_fn f = RVK_LOAD(g_pf_org__exit);
    /* dlsym is not async-signal-safe, so inside a handler an unresolved pointer leads straight to
       the system call below. */
    if (f == NULL && !in_handler) {
        f = (rvk_exit_fn)rvk_dlsym_exit();
    }
    if (f == NULL) {
        if (!in_handler) {
            rvk_alert("%s rvk get _exit symbol fail !!!\n", "_exit");
        }
        for (;;) {
            syscall(SYS_exit_group, status);
        }
    }
    f(status);
}

RVK_API void _Exit(int status)
{
    /* Goes through the hook above so that a program leaving by _Exit gets the same finishing work. */
    _exit(status);
}
