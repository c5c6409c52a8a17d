/* System information, identity and host-name hooks: sysinfo, getuid,
 * geteuid, getgid, getegid, gethostname and uname. */
#include "rvk_priv.h"

#include <stdlib.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#define RVK_DEFAULT_TOTALRAM 7986060ul
/* Exactly half of the default total (2 * 3993030 = 7986060), so the two defaults stay consistent
   with each other when both are used. */
#define RVK_DEFAULT_FREERAM 3993030ul
/* The limit is inclusive: 3972841472 is accepted as given, while 3972841473 is replaced by the
   default of the field. */
#define RVK_MAX_RAM 3972841472ul

/* The first value of the generator on a fresh seed: the same in every call
 * and every run of one program with one fake time. */
static unsigned long seeded_value(void)
{
    /* rand_r advances only this local copy of the seed, so no state is carried between calls.
       Fields that fall back to this value within one sysinfo call therefore all start from the
       same number. */
    uint32_t seed = rvk_seed_base();
    return (unsigned long)rand_r(&seed);
}

RVK_API void rvk_sysinfo_uptime(struct sysinfo *info, const char *var)
{
    const char *v = rvk_getenv(var);
    if (v == NULL) {
        /* The remainder lies between 0 and 1295999 seconds, just under 15 days. A generator value
           of 2000000 gives an uptime of 704000. */
        info->uptime = (long)(seeded_value() % 1296000ul);
    } else {
        long n = atol(v);
        if (n < 0) {
            /* A negative value is cut to its low 32 bits and then made positive, so -5 becomes 5.
               The negation is done in 64 bits because the positive counterpart of -2147483648 does
               not fit in an int32_t. */
            int32_t low = (int32_t)n;
            n = low < 0 ? -(int64_t)low : low;
        }
        info->uptime = n;
    }
    rvk_log(LOG_INFO, "RVK: %s get the rvk info->uptime %ld \n", rvk_prog(), info->uptime);
}

RVK_API void rvk_sysinfo_loads(struct sysinfo *info, const char *var)
{
    const char *v = rvk_getenv(var);
    if (v == NULL || v[0] == '\0') {
        return;
    }
    int i = 0;
    const char *p = v;
    /* Takes at most three numbers separated by spaces. With "10 20" the first two loads are
       replaced and the third keeps its earlier value; a fourth number is ignored. */
    while (*p != '\0' && i < 3) {
        while (*p == ' ') {
            p++;
        }
        /* Trailing spaces end here. Without this check they would produce an empty word, which
           atol reads as a load of 0. */
        if (*p == '\0') {
            break;
        }
        char num[256];
        size_t n = 0;
        while (*p != '\0' && *p != ' ') {
            /* Characters past the 255th are dropped but still skipped, so an overlong word can not
               overrun the buffer or be split into two numbers. */
            if (n < sizeof(num) - 1) {
                num[n++] = *p;
            }
            p++;
        }
        num[n] = '\0';
        long value = atol(num);
        /* Parsing stops at a negative number, and the loads stored before it stay: "5 -1 7"
           changes only the first. */
        if (value < 0) {
            rvk_log(LOG_INFO, "atol(loads_tmp[i]) <0, error \n");
            return;
        }
        info->loads[i++] = (unsigned long)value;
    }
    rvk_log(LOG_INFO, "RVK: %s get the rvk info->loads %lu %lu %lu\n", rvk_prog(), info->loads[0], info->loads[1],
            info->loads[2]);
}

RVK_API void rvk_sysinfo_totalram(struct sysinfo *info, const char *var)
{
    const char *v = rvk_getenv(var);
    if (v == NULL || v[0] == '\0') {
        return;
    }
    long n = atol(v);
    /* Negative numbers are sorted out first, as the cast in the next test would turn them into
       huge values. A setting of 4000000000 exceeds the limit and yields 7986060. */
    if (n < 0) {
        rvk_log(LOG_INFO, "getenv for RVK_SYSINFO_TOTALRAM failed, use default value.\n");
        info->totalram = RVK_DEFAULT_TOTALRAM;
    } else if (n == 0 || (unsigned long)n > RVK_MAX_RAM) {
        info->totalram = RVK_DEFAULT_TOTALRAM;
    } else {
        info->totalram = (unsigned long)n;
    }
    rvk_log(LOG_INFO, "RVK: %s get the rvk info->totalram %lu \n", rvk_prog(), info->totalram);
}

RVK_API void rvk_sysinfo_freeram(struct sysinfo *info, const char *var)
{
    const char *v = rvk_getenv(var);
    if (v != NULL && v[0] != '\0') {
        long n = atol(v);
        if (n < 0) {
            rvk_log(LOG_INFO, "getenv for RVK_SYSINFO_FREERAM failed, use default value.\n");
            info->freeram = RVK_DEFAULT_FREERAM;
        } else if (n == 0 || (unsigned long)n > RVK_MAX_RAM) {
            info->freeram = RVK_DEFAULT_FREERAM;
        } else {
            info->freeram = (unsigned long)n;
        }
    } else {
        unsigned long s = seeded_value();
        /* Keeps the derived amount below the total, which is why totalram has to be settled before
           this function runs. With a total of 7986060, a value of 9000000 becomes 1013940. */
        if (s >= info->totalram) {
            /* No C library reports a total of 0; keep 0 free then. */
            s = info->totalram != 0 ? s % info->totalram : 0;
        }
        info->freeram = s;
    }
    rvk_log(LOG_INFO, "RVK: %s get the rvk info->freeram %lu \n", rvk_prog(), info->freeram);
}

RVK_API void rvk_sysinfo_procs(struct sysinfo *info, const char *var)
{
    const char *v = rvk_getenv(var);
    if (v != NULL && v[0] != '\0') {
        long n = atol(v);
        /* The field has 16 bits, so only the low part of a larger number remains: 70000 is stored
           as 4464. */
        info->procs = (unsigned short)(n >= 0 ? (unsigned long)n : seeded_value());
        return;
    }
    info->procs = (unsigned short)seeded_value();
    rvk_log(LOG_INFO, "RVK: %s get the rvk info->procs %d \n", rvk_prog(), info->procs);
}

RVK_API void rvk_sysinfo_f(struct sysinfo *info, const char *var)
{
    (void)info;
    (void)rvk_getenv(var);
}

/* One optional field: 0 when unset or set, -1 when negative. */
static int optional_field(unsigned long *field, const char *var, const char *name)
{
    const char *v = rvk_getenv(var);
    if (v == NULL || v[0] == '\0') {
        return 0;
    }
    long n = atol(v);
    if (n < 0) {
        return -1;
    }
    *field = (unsigned long)n;
    rvk_log(LOG_INFO, "RVK: %s get the rvk %s %lu \n", rvk_prog(), name, *field);
    return 0;
}

RVK_API int rvk_sysinfo(struct sysinfo *info, int result, const char *func)
{
    (void)func;
    rvk_log(LOG_INFO, "process %s enter function %s line %d\n", rvk_prog(), "rvk_sysinfo", __LINE__);
    if (!is_in_rvk_process_list(RVK_BIT_SYSINFO) || !RVK_GIVEN(info)) {
        rvk_log(LOG_INFO, "%s %s get real sysinfo\n", rvk_prog(), "sysinfo");
        return result;
    }
    rvk_sysinfo_uptime(info, "RVK_SYSINFO_UPTIME");
    rvk_sysinfo_loads(info, "RVK_SYSINFO_LOADS");
    rvk_sysinfo_totalram(info, "RVK_SYSINFO_TOTALRAM");
    rvk_sysinfo_freeram(info, "RVK_SYSINFO_FREERAM");
    unsigned long tmp;
    /* The chain stops at the first negative setting and the whole call returns -1. Fields handled
       before that point keep their new values. */
    if (optional_field(&info->sharedram, "RVK_SYSINFO_SHAREDRAM", "info->sharedram") != 0 ||
        optional_field(&info->bufferram, "RVK_SYSINFO_BUFFERRAM", "info->bufferram") != 0 ||
        optional_field(&info->totalswap, "RVK_SYSINFO_TOTALSWAP", "info->totalswap") != 0 ||
        optional_field(&info->freeswap, "RVK_SYSINFO_FREESWAP", "info->freeswap") != 0) {
        return -1;
    }
    rvk_sysinfo_procs(info, "RVK_SYSINFO_PROCS");
    if (optional_field(&info->totalhigh, "RVK_SYSINFO_TOTALHIGH", "info->totalhigh") != 0 ||
        optional_field(&info->freehigh, "RVK_SYSINFO_FREEHIGH", "info->freehigh") != 0) {
        return -1;
    }
    /* mem_unit is narrower than the unsigned long that the helper writes, so it goes through a
       temporary. Loading the current value first means that an unset variable writes the same
       number back. */
    tmp = info->mem_unit;
    if (optional_field(&tmp, "RVK_SYSINFO_MEM_UNIT", "info->mem_unit") != 0) {
        return -1;
    }
    info->mem_unit = (unsigned int)tmp;
    rvk_sysinfo_f(info, "RVK_SYSINFO_F");
    rvk_get_stack_info("rvk_sysinfo");
    return result;
}

RVK_API int sysinfo(struct sysinfo *info)
{
    rvk_cfg_ready();
    RVK_ENTER("sysinfo");
    rvk_sysinfo_fn real = RVK_REAL(g_pf_org_sysinfo, "sysinfo");
    if (real == NULL) {
        return -1;
    }
    int result = real(info);
    /* The result of the real call is passed along so that it can be returned unchanged when
       nothing is rewritten. */
    return rvk_sysinfo(info, result, "sysinfo");
}

/* One identity query. A program of the uid list sees the configured ids as
 * its real and its effective ids alike, so that it never looks set-uid and
 * tools that ask for the effective user (whoami, id) see the same one. */
typedef unsigned int (*rvk_id_fn)(void);

static unsigned int __attribute__((noinline)) identity_slow(const char *fn, int group, rvk_id_fn *slot)
{
    rvk_cfg_ready();
    RVK_ENTER(fn);
    /* The list is checked before the real function is looked up, so a listed program gets its
       configured id without any real call. */
    if (is_in_rvk_process_list(RVK_BIT_UID)) {
        rvk_log(LOG_INFO, "%s %s get %s\n", rvk_prog(), fn, group ? "rvk_gid" : "rvk_uid");
        rvk_get_stack_info(fn);
        return group ? (unsigned int)g_rvk_cfg->gid : (unsigned int)g_rvk_cfg->uid;
    }
    rvk_id_fn real = RVK_REAL(*slot, fn);
    if (real == NULL) {
        rvk_log(LOG_INFO, "%s %s get g_pf_org_%s fail !!!\n", rvk_prog(), fn, fn);
        return 0;
    }
    return real();
}

static inline unsigned int identity(const char *fn, int group, rvk_id_fn *slot)
{
    /* The slot is passed by address so that this one helper can serve four functions and the slow
       path can work on the same pointer variable. */
    rvk_id_fn fast = RVK_LOAD(*slot);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_UID))) {
        return fast();
    }
    return identity_slow(fn, group, slot);
}

RVK_API uid_t getuid(void)
{
    return identity("getuid", 0, &g_pf_org_getuid);
}

RVK_API uid_t geteuid(void)
{
    return identity("geteuid", 0, &g_pf_org_geteuid);
}

RVK_API gid_t getgid(void)
{
    return identity("getgid", 1, &g_pf_org_getgid);
}

RVK_API gid_t getegid(void)
{
    return identity("getegid", 1, &g_pf_org_getegid);
}

static int __attribute__((noinline)) gethostname_slow(char *name, size_t len)
{
    rvk_cfg_ready();
    RVK_ENTER("gethostname");
    rvk_gethostname_fn real = RVK_REAL(g_pf_org_gethostname, "gethostname");
    int result = real != NULL ? real(name, len) : -1;
    /* The real call comes first, and its failure is returned as it is; the name is replaced only
       after a success. */
    if (result != 0 || !is_in_rvk_process_list(RVK_BIT_NAME)) {
        return result;
    }
    const char *fake = g_rvk_cfg->hostname;
    if (len < strlen(fake)) {
        rvk_log(LOG_ALERT, "%s RVK_ERR:!!!Fatal Error,current hostname (%s) space is limited (%zu),stop building\n",
                "gethostname", name, len);
    }
    /* The copy also needs room for the terminating zero. For a configured name of 8 characters, a
       len of 8 passes the length test above but fails here with -1, and 9 is the smallest that
       works. */
    int err = strcpy_s(name, len, fake);
    if (err != 0) {
        rvk_log(LOG_INFO, "strcpy_s failed, err = %d, function %s line %d\n", err, "gethostname", __LINE__);
        rvk_log(LOG_INFO, "%s %s get real hostname\n", rvk_prog(), "gethostname");
        return -1;
    }
    rvk_log(LOG_INFO, "%s %s get rvk_hostname\n", rvk_prog(), "gethostname");
    rvk_get_stack_info("gethostname");
    return 0;
}

RVK_API int gethostname(char *name, size_t len)
{
    rvk_gethostname_fn fast = RVK_LOAD(g_pf_org_gethostname);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_NAME))) {
        return fast(name, len);
    }
    return gethostname_slow(name, len);
}

RVK_API int uname(struct utsname *buf)
{
    if (!RVK_GIVEN(buf)) {
        return -1;
    }
    rvk_cfg_ready();
    RVK_ENTER("uname");
    rvk_uname_fn real = RVK_LOAD(g_pf_org_uname);
    if (real == NULL) {
        real = (rvk_uname_fn)rvk_dlsym_uname();
    }
    int result = real != NULL ? real(buf) : -1;
    /* A failed real call ends here with its own result, before the record is touched. */
    if (real != NULL && result != 0) {
        return result;
    }
    if (!is_in_rvk_process_list(RVK_BIT_NAME)) {
        rvk_log(LOG_INFO, "%s %s get real hostname\n", rvk_prog(), "uname");
        return result;
    }
    const char *fake = g_rvk_cfg->hostname;
    /* The strict comparison leaves a byte for the terminating zero: in the 65-byte field of Linux
       a name of 64 characters fits. Only nodename is replaced, so the system name, release and
       machine stay real. */
    if (strlen(fake) < sizeof(buf->nodename)) {
        int err = strcpy_s(buf->nodename, sizeof(buf->nodename), fake);
        if (err != 0) {
            rvk_log(LOG_INFO, "strcpy_s failed, err = %d, function %s line %d\n", err, "uname", __LINE__);
            return -1;
        }
        rvk_log(LOG_INFO, "%s %s get rvk_hostname\n", rvk_prog(), "uname");
        rvk_get_stack_info("uname");
    } else {
        /* A name that is too long is not truncated. The field keeps its previous content, and the
           function goes on to return 0. */
        rvk_log(LOG_ALERT, "%s RVK_ERR:!!!Fatal Error,current hostname (%s) space is limited (%zu),stop building \n",
                "uname", buf->nodename, (size_t)64);
    }
    return 0;
}
