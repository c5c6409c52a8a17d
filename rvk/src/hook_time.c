/* Time hooks: time, clock_gettime, __clock_gettime64, gettimeofday, ftime
 * and times. Each calls the real function first, so the real clock is
 * still read, and replaces the answer only for listed programs. */
#include "rvk_priv.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timeb.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

/* Stands in for the C library's clock functions and gives listed programs a fixed time from
   g_rvk_cfg. The hooks for time, clock_gettime and gettimeofday first try a short path that goes
   straight to the real function, and take the slow path when the pointer is unresolved or
   rvk_passthru refuses. The slow paths consult the program lists, then either overwrite the
   caller's buffer or hand back the real answer. clock_gettime also has to work before the
   constructor has run, so it has a system call to fall back on. times differs from the others: its
   fake result moves forward with each faked call. */
static time_t __attribute__((noinline)) time_slow(time_t *tloc)
{
    rvk_cfg_ready();
    RVK_ENTER("time");
    rvk_time_fn real = RVK_REAL(g_pf_org_time, "time");
    time_t result = -1;
    if (real != NULL) {
        result = real(tloc);
    } else {
        rvk_log(LOG_INFO, "%s %s does not get timestamp !!!\n", rvk_prog(), "time");
    }
    if (is_in_rvk_process_list(RVK_BIT_TIME)) {
        /* The fake value is both stored and returned, so the two ways of reading time() agree. It
           overwrites what the real call put in *tloc, which is why the real call comes first. */
        time_t fake = (time_t)g_rvk_cfg->fake_time;
        if (RVK_GIVEN(tloc)) {
            *tloc = fake;
        }
        rvk_log(LOG_INFO, "%s %s get rvk_timestamp\n", rvk_prog(), "time");
        rvk_get_stack_info("time");
        return fake;
    }
    rvk_log(LOG_INFO, "%s %s get real timestamp\n", rvk_prog(), "time");
    return result;
}

RVK_API time_t time(time_t *tloc)
{
    rvk_time_fn fast = RVK_LOAD(g_pf_org_time);
    /* A null pointer means the symbol is not resolved yet, so the slow path must run even when
       pass-through is allowed. This path reads no program list and logs nothing. */
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_TIME))) {
        return fast(tloc);
    }
    return time_slow(tloc);
}

/* The clock rule: with RVK_CGTLIST given, only its programs are faked;
 * without it, every program outside the whitelist is faked except on the
 * monotonic clock, which only "python" gets faked. */
static int cgt_fakes(clockid_t id, int monotonic_rule, const char *func)
{
    /* Gives 1 to fake, 0 for the real time with the caller logging it, and -1 for the real time
       already logged here. Callers must not treat -1 as true. Example: with no list given, "make"
       asking for CLOCK_MONOTONIC gets -1 when monotonic_rule is set, but goes on to the whitelist
       test when it is 0. */
    if (g_rvk_cfg->given_bits & RVK_BIT_CGT) {
        return is_in_rvk_process_list(RVK_BIT_CGT);
    }
    if (monotonic_rule && id == CLOCK_MONOTONIC && strcmp(rvk_prog(), "python") != 0) {
        rvk_log(LOG_INFO, "%s %s get real timestamp line %d\n", rvk_prog(), func, __LINE__);
        return -1;
    }
    return !is_in_rvk_process_list(RVK_BIT_WHITELIST);
}

static int __attribute__((noinline)) clock_gettime_slow(clockid_t id, struct timespec *ts)
{
    rvk_clock_gettime_fn real = RVK_LOAD(g_pf_org_clock_gettime);
    if (real == NULL) {
        /* The dynamic linker is asked only after the constructor is done and with per_program set.
           The lookup stores the pointer, so later calls find it; it can still give null, which
           becomes -1 below. */
        if (g_rvk_ctor_done && g_rvk_cfg->per_program) {
            real = (rvk_clock_gettime_fn)rvk_dlsym_clock_gettime();
        } else {
            /* Before the constructor: the real clock, through the system
             * call, without faking. */
            if (!RVK_GIVEN(ts)) {
                return -1;
            }
            int r = (int)syscall(SYS_clock_gettime, id, ts);
            rvk_log(LOG_INFO, "%s %s get real timestamp \n", rvk_prog(), "clock_gettime");
            return r;
        }
    }
    RVK_ENTER("clock_gettime");
    int result = real != NULL ? real(id, ts) : -1;
    int fake = cgt_fakes(id, 1, "clock_gettime");
    /* Negative means cgt_fakes has logged the real answer already, so return without a second
       message. */
    if (fake < 0) {
        return result;
    }
    /* With no buffer there is nothing to fake, and the real call's result is returned instead.
       When the time is faked the answer is 0, whatever the real call returned. */
    if (fake && RVK_GIVEN(ts)) {
        ts->tv_sec = (time_t)g_rvk_cfg->fake_time;
        ts->tv_nsec = 0;
        rvk_log(LOG_INFO, "%s %s get rvk_timestamp\n", rvk_prog(), "clock_gettime");
        rvk_get_stack_info("clock_gettime");
        return 0;
    }
    rvk_log(LOG_INFO, "%s %s get real timestamp\n", rvk_prog(), "clock_gettime");
    return result;
}

RVK_API int clock_gettime(clockid_t id, struct timespec *ts)
{
    rvk_clock_gettime_fn real = RVK_LOAD(g_pf_org_clock_gettime);
    if (RVK_LIKELY(real != NULL && rvk_passthru(RVK_PT_CGT))) {
        return real(id, ts);
    }
    return clock_gettime_slow(id, ts);
}

RVK_API int __clock_gettime64(clockid_t id, struct timespec *ts)
{
    rvk_cfg_ready();
    RVK_ENTER("__clock_gettime64");
    rvk_clock_gettime_fn real = RVK_REAL(g_pf_org___clock_gettime64, "__clock_gettime64");
    int result = real != NULL ? real(id, ts) : -1;
    /* The monotonic rule is off here, so cgt_fakes gives only 0 or 1, and CLOCK_MONOTONIC is
       treated like the other clocks. */
    if (RVK_GIVEN(ts) && cgt_fakes(id, 0, "__clock_gettime64") > 0) {
        ts->tv_sec = (time_t)g_rvk_cfg->fake_time;
        ts->tv_nsec = 0;
        rvk_log(LOG_INFO, "%s %s get rvk_timestamp\n", rvk_prog(), "__clock_gettime64");
        rvk_get_stack_info("__clock_gettime64");
        return 0;
    }
    rvk_log(LOG_INFO, "%s %s get real timestamp\n", rvk_prog(), "__clock_gettime64");
    return result;
}

/* The layout written through gettimeofday's untyped tz argument: two 32-bit integers, as in the
   system's struct timezone. */
struct rvk_timezone {
    int32_t minuteswest;
    int32_t dsttime;
};

static int __attribute__((noinline)) gettimeofday_slow(struct timeval *tv, void *tz)
{
    rvk_cfg_ready();
    RVK_ENTER("gettimeofday");
    rvk_gettimeofday_fn real = RVK_REAL(g_pf_org_gettimeofday, "gettimeofday");
    int result = -1;
    if (real != NULL) {
        result = real(tv, tz);
    } else {
        rvk_log(LOG_INFO, "%s %s get does not get timestamp !!!\n", rvk_prog(), "gettimeofday");
    }
    if (is_in_rvk_process_list(RVK_BIT_GTD)) {
        /* tv and tz are tested separately because a caller may pass either one alone. A faked time
           zone is zero minutes west with no daylight saving. */
        if (RVK_GIVEN(tv)) {
            tv->tv_sec = (time_t)g_rvk_cfg->fake_time;
            tv->tv_usec = 0;
        }
        if (RVK_GIVEN(tz)) {
            struct rvk_timezone *z = tz;
            z->minuteswest = 0;
            z->dsttime = 0;
        }
        rvk_log(LOG_INFO, "%s %s get rvk_timestamp\n", rvk_prog(), "gettimeofday");
        rvk_get_stack_info("gettimeofday");
        return 0;
    }
    rvk_log(LOG_INFO, "%s %s get real timestamp\n", rvk_prog(), "gettimeofday");
    return result;
}

RVK_API int gettimeofday(struct timeval *tv, void *tz)
{
    rvk_gettimeofday_fn fast = RVK_LOAD(g_pf_org_gettimeofday);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_GTD))) {
        return fast(tv, tz);
    }
    return gettimeofday_slow(tv, tz);
}

RVK_API int ftime(struct timeb *tb)
{
    rvk_cfg_ready();
    RVK_ENTER("ftime");
    /* The decision is made by program name before the real function is looked up, so a faked ftime
       never reads the real clock. */
    if (strcmp(rvk_prog(), "label_bin") == 0) {
        if (RVK_GIVEN(tb)) {
            tb->time = (time_t)g_rvk_cfg->fake_time;
            tb->millitm = 0;
            tb->timezone = 0;
            tb->dstflag = 0;
        }
        rvk_log(LOG_INFO, "%s %s get rvk_timestamp\n", rvk_prog(), "ftime");
        rvk_get_stack_info("ftime");
        return 0;
    }
    rvk_ftime_fn real = RVK_REAL(g_pf_org_ftime, "ftime");
    if (real != NULL) {
        real(tb);
        rvk_log(LOG_INFO, "%s %s get real timestamp\n", rvk_prog(), "ftime");
    } else {
        rvk_log(LOG_INFO, "%s %s does not get timestamp !!!\n", rvk_prog(), "ftime");
    }
    return 0;
}

RVK_API clock_t times(struct tms *buf)
{
    rvk_cfg_ready();
    RVK_ENTER("times");
    rvk_times_fn real = RVK_REAL(g_pf_org_times, "times");
    clock_t result = 0;
    if (real != NULL) {
        result = real(buf);
        /* The real counters are logged before the block below can overwrite them, so the log keeps
           the true values of a faked call. */
        if (RVK_GIVEN(buf)) {
            rvk_log(LOG_INFO, "%s %s get %ld utime %ld stime %ld cutime %ld cstime %ld \n", rvk_prog(), "times",
                    (long)result, (long)buf->tms_utime, (long)buf->tms_stime, (long)buf->tms_cutime,
                    (long)buf->tms_cstime);
        }
    }
    if (is_in_rvk_process_list(RVK_BIT_PRO_TIMES)) {
        rvk_cfg_t *cfg = g_rvk_cfg;
        if (RVK_GIVEN(buf)) {
            buf->tms_utime = (clock_t)cfg->utime;
            buf->tms_stime = (clock_t)cfg->stime;
            buf->tms_cutime = (clock_t)cfg->cutime;
            buf->tms_cstime = (clock_t)cfg->cstime;
        }
        /* Returns the current base and then advances it, so a program measuring elapsed ticks sees
           steady progress. With clock_base 1000 and clock_step 10, successive calls return 1000,
           1010 and 1020, while the four fields of buf stay the same. */
        clock_t fake = (clock_t)cfg->clock_base;
        cfg->clock_base += cfg->clock_step;
        rvk_log(LOG_INFO, "%s %s get rvk_times\n", rvk_prog(), "times");
        rvk_get_stack_info("times");
        return fake;
    }
    rvk_log(LOG_INFO, "%s %s get real times\n", rvk_prog(), "times");
    return result;
}
