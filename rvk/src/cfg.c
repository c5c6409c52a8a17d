/* Configuration record, program lists and the membership test. */
#include "rvk_priv.h"

#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

/* Builds the process-wide configuration from RVK_ environment variables and answers which
   behaviours apply to the current program. The first user runs get_rvk_cfg once, which reads the
   log and trace modes, then the program lists, then the configured values, since the list bits
   decide which values are read. With a known program name the bits gather in entry 0 of the
   record; without one, the listed names fill a table that is searched on each question.
   rvk_cfg_changed then condenses the result into a few global flags and has to run again after an
   edit of the mask, as the tar and hostname handlers do. */
RVK_API rvk_cfg_t rvk_prog_cfg = {
    .fake_time = RVK_DEFAULT_TIME,
    .dev_id = 801,
    .rdev_id = 2049,
    .inode = 1,
    .hostname = "RVK_LINUX",
};
RVK_API rvk_cfg_t *g_rvk_cfg = &rvk_prog_cfg;
RVK_API rvk_tmap_t g_rvk_tmap;

/* 0 before the first use, 1 while one caller builds the configuration, 2 once it is complete. */
int g_rvk_cfg_state;
int g_rvk_quiet = 1;
int g_rvk_is_make;
/* RVK_PT_ bits: a set bit means that the current program needs no changed answers for that group
   of calls. It stays 0 in table mode and while logging is on. */
uint32_t g_rvk_passthru;

static const char *const k_gnu_tools[] = {
    "gcc",    "g++",     "ar", "ld",  "ld.gold", "ld.bfd", "strip",    "objcopy",
    "ranlib", "elfedit", "cc", "c++", "cpp",     "as",     "gfortran",
};

/* The compare-and-exchange lets exactly one caller move the state from 0 to 1 and build. The
   others return at once instead of waiting, which matters because rvk_cfg_changed itself calls
   is_in_rvk_process_list while the state is still 1. State 2 is stored last, with release order,
   so a reader that acquires it sees the finished values. */
void rvk_cfg_first_use(void)
{
    int expected = 0;
    if (__atomic_compare_exchange_n(&g_rvk_cfg_state, &expected, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        get_rvk_cfg();
        rvk_cfg_changed();
        __atomic_store_n(&g_rvk_cfg_state, 2, __ATOMIC_RELEASE);
    }
    /* State 1: another caller is building it right now; the values read
     * meanwhile are the ones built so far. */
}

void rvk_cfg_changed(void)
{
    const rvk_cfg_t *cfg = g_rvk_cfg;
    g_rvk_quiet = cfg->log_mode == RVK_LOG_OFF;
    g_rvk_is_make = rvk_process_is_make(program_invocation_short_name);
    /* The bits are collected in a local and stored once at the end, so another thread never sees a
       half-built set. */
    uint32_t pt = 0;
    if (cfg->per_program && g_rvk_quiet) {
        uint32_t mask = cfg->prog[0].mask;
        uint32_t given = cfg->given_bits;
        int whitelisted = (mask & RVK_BIT_WHITELIST) != 0;
        if (!is_in_rvk_process_list(RVK_BIT_TIME)) {
            pt |= RVK_PT_TIME;
        }
        /* A given RVK_CGTLIST decides alone; otherwise the whitelist does. With only
           RVK_WHITELIST="tar" set, tar gets the bit and gcc does not. */
        if ((given & RVK_BIT_CGT) ? !(mask & RVK_BIT_CGT) : whitelisted) {
            pt |= RVK_PT_CGT;
        }
        if (!(mask & RVK_BIT_GTD)) {
            pt |= RVK_PT_GTD;
        }
        /* One file-status answer carries times, owner, inode, device and size, so this bit is set
           only if none of those is to be changed. */
        if (!is_in_rvk_process_list(RVK_BIT_FILE_TIME) &&
            !(mask & (RVK_BIT_UID | RVK_BIT_INO | RVK_BIT_DEVID | RVK_BIT_DIRSIZE | RVK_BIT_FILESIZE))) {
            pt |= RVK_PT_STAT;
        }
        if (!(mask & RVK_BIT_DIR)) {
            pt |= RVK_PT_DIR;
        }
        if (!(mask & (RVK_BIT_RANDOM | RVK_BIT_REPLAY))) {
            pt |= RVK_PT_RANDOM;
        }
        if (!(mask & RVK_BIT_UID)) {
            pt |= RVK_PT_UID;
        }
        if (!(mask & RVK_BIT_NAME)) {
            pt |= RVK_PT_NAME;
        }
    }
    __atomic_store_n(&g_rvk_passthru, pt, __ATOMIC_RELAXED);
}

/* Only the part after the last dash is compared: "aarch64-linux-gnu-gcc" gives "gcc", while
   "x86_64-linux-gnu-gcc-12" ends in "12", which is no known tool, and comes back whole. "eu-strip"
   is exempt because it would otherwise be taken for "strip". */
RVK_API const char *rvk_convert_gnu_cmd(const char *name)
{
    if (name == NULL || strcmp(name, "eu-strip") == 0) {
        return name;
    }
    const char *dash = strrchr(name, '-');
    if (dash == NULL) {
        return name;
    }
    for (size_t i = 0; i < RVK_COUNT(k_gnu_tools); i++) {
        if (strcmp(dash + 1, k_gnu_tools[i]) == 0) {
            return dash + 1;
        }
    }
    return name;
}

RVK_API int rvk_get_prog_name(char *buf, size_t size)
{
    const char *name = program_invocation_short_name;
    if (name == NULL || name[0] == '\0') {
        return 0;
    }
    /* A name too long for buf counts as no name, and get_rvk_cfg then falls back to table mode. */
    int err = strcpy_s(buf, size, name);
    if (err != 0) {
        rvk_log(LOG_INFO, "strcpy_s failed, err = %d, function %s line %d\n", err, "rvk_get_prog_name", __LINE__);
        return 0;
    }
    return 1;
}

RVK_API uint32_t rvk_get_program_mask(void)
{
    const char *name = program_invocation_short_name;
    if (name == NULL || name[0] == '\0') {
        return 0;
    }
    const char *plain = rvk_convert_gnu_cmd(name);
    for (int i = 1; i < RVK_PROG_ENTRIES; i++) {
        const rvk_prog_entry_t *e = &g_rvk_cfg->prog[i];
        if (e->name[0] == '\0') {
            break;
        }
        /* Either the full name or the one without its cross prefix matches, and the first matching
           entry wins: the masks of separate entries for "gcc" and a prefixed gcc are not merged. */
        if (strcmp(e->name, name) == 0 || strcmp(e->name, plain) == 0) {
            return e->mask;
        }
    }
    return 0;
}

RVK_API int is_in_rvk_process_list(uint32_t bit)
{
    rvk_cfg_ready();
    const rvk_cfg_t *cfg = g_rvk_cfg;
    uint32_t mask = rvk_cur_mask();
    /* The two time questions have a default that the others lack: without their own list, a
       program is in unless it is whitelisted. With RVK_TIMELIST unset and RVK_WHITELIST="tar", gcc
       gets 1 and tar gets 0 for the time bit. */
    switch (bit) {
    case RVK_BIT_TIME:
        if (cfg->given_bits & RVK_BIT_TIME) {
            return (mask & RVK_BIT_TIME) != 0;
        }
        /* zip gets the configured time even when it is whitelisted. */
        return !(mask & RVK_BIT_WHITELIST) || strcmp(cfg->prog[0].name, "zip") == 0;
    case RVK_BIT_FILE_TIME:
        if (cfg->given_bits & RVK_BIT_FILE_TIME) {
            return (mask & RVK_BIT_FILE_TIME) != 0;
        }
        return !(mask & RVK_BIT_WHITELIST);
    default:
        return (mask & bit) != 0;
    }
}

/* A name that appears in several lists keeps one entry whose mask collects their bits. The first
   empty name ends the table, so entries have to stay contiguous. */
RVK_API int insert_rvk_blacklist(const char *name, uint32_t bit)
{
    if (name == NULL) {
        return -1;
    }
    for (int i = 1; i < RVK_PROG_ENTRIES; i++) {
        rvk_prog_entry_t *e = &g_rvk_cfg->prog[i];
        if (e->name[0] == '\0') {
            /* The count of 255 cuts a longer name short and leaves room for the terminator. */
            int err = strncpy_s(e->name, sizeof(e->name), name, sizeof(e->name) - 1);
            if (err != 0) {
                rvk_log(LOG_INFO, "strcpy_s failed, err = %d, function %s line %d\n", err, "insert_rvk_blacklist",
                        __LINE__);
                return -1;
            }
            e->mask |= bit;
            return i;
        }
        if (strcmp(e->name, name) == 0) {
            e->mask |= bit;
            return i;
        }
    }
    rvk_log(LOG_INFO, "RVK: blacklist config has reach the max entry %d !!!\n", RVK_PROG_ENTRIES - 1);
    return RVK_PROG_ENTRIES;
}

/* For "mycc:gcc" the table gets alias "mycc" with tool "gcc", and "mycc" is returned for matching.
   A token without a colon, with an alias of 256 or more characters, or that finds the table full
   comes back unchanged and stores nothing. A repeated alias replaces the tool in its old slot. */
RVK_API const char *rvk_init_trace_map(char **token)
{
    char *text = *token;
    char *colon = strchr(text, ':');
    if (colon == NULL) {
        return text;
    }
    size_t alias_len = (size_t)(colon - text);
    const char *tool = colon + 1;
    if (alias_len >= RVK_NAME_SIZE) {
        return text;
    }
    char alias[RVK_NAME_SIZE];
    memcpy(alias, text, alias_len);
    alias[alias_len] = '\0';

    rvk_tmap_t *map = &g_rvk_tmap;
    for (int i = 0; i < RVK_TMAP_ENTRIES; i++) {
        int empty = map->alias[i][0] == '\0';
        if (!empty && strcmp(map->alias[i], alias) != 0) {
            continue;
        }
        /* The tool is copied before the alias because a non-empty alias is what makes a slot count
           as used; a failed tool copy thus leaves a new slot empty. */
        int err = strcpy_s(map->tool[i], RVK_NAME_SIZE, tool);
        if (err == 0 && empty) {
            err = strcpy_s(map->alias[i], RVK_NAME_SIZE, alias);
        }
        if (err != 0) {
            rvk_log(LOG_INFO, "strcpy_s failed, err = %d, function %s line %d\n", err, "rvk_init_trace_map", __LINE__);
            map->alias[i][0] = empty ? '\0' : map->alias[i][0];
            return text;
        }
        return map->alias[i];
    }
    return text;
}

RVK_API const char *rvk_get_trace_map(const char *name)
{
    rvk_cfg_ready();
    if (name == NULL) {
        return NULL;
    }
    /* In per-program mode the aliases serve only a program that RVK_TRACE_MAP itself names. */
    if (g_rvk_cfg->per_program && !(g_rvk_cfg->prog[0].mask & RVK_BIT_TRACE_MAP)) {
        return NULL;
    }
    for (int i = 0; i < RVK_TMAP_ENTRIES && g_rvk_tmap.alias[i][0] != '\0'; i++) {
        if (strcmp(g_rvk_tmap.alias[i], name) == 0) {
            return g_rvk_tmap.tool[i];
        }
    }
    return NULL;
}

RVK_API rvk_tmap_t *rvk_get_tmap_cfg(void)
{
    return &g_rvk_tmap;
}

/* Reads one list. Tokens are split in a private copy, so the environment
 * reads the same afterwards. */
RVK_API void init_rvk_process_list(const char *name, const char *var, uint32_t bit)
{
    rvk_cfg_t *cfg = g_rvk_cfg;
    const char *value = rvk_getenv(var);
    if (value == NULL || value[0] == '\0') {
        /* With no whitelist either, the three time lists count as given. Programs are then judged
           by their own bits alone, so a list that is unset selects nobody instead of everybody. */
        if (bit == RVK_BIT_WHITELIST) {
            cfg->given_bits |= RVK_BIT_TIME | RVK_BIT_CGT | RVK_BIT_FILE_TIME;
        }
        return;
    }
    cfg->given_bits |= bit;
    char *copy = strdup(value);
    if (copy == NULL) {
        return;
    }
    const char *plain = name != NULL ? rvk_convert_gnu_cmd(name) : NULL;
    char *p = copy;
    while (*p != '\0') {
        while (*p == ' ') {
            p++;
        }
        if (*p == '\0') {
            break;
        }
        char *token = p;
        while (*p != '\0' && *p != ' ') {
            p++;
        }
        /* Ends the token and steps past the blank; at the end of the text p stays on the
           terminator, which stops the outer loop. */
        if (*p == ' ') {
            *p++ = '\0';
        }
        const char *match = token;
        if (bit == RVK_BIT_TRACE_MAP) {
            match = rvk_init_trace_map(&token);
        }
        if (name != NULL) {
            /* Reading stops at the first match, so for RVK_TRACE_MAP="a:gcc b:ld" program a stores
               its own alias but never b's. */
            if (strcmp(match, name) == 0 || strcmp(match, plain) == 0) {
                cfg->prog[0].mask |= bit;
                break;
            }
        } else if (insert_rvk_blacklist(match, bit) == RVK_PROG_ENTRIES) {
            break;
        }
    }
    free(copy);
}

static void read_lists(const char *name)
{
    static const struct {
        const char *var;
        uint32_t bit;
    } lists[] = {
        {"RVK_GTDLIST", RVK_BIT_GTD},
        {"RVK_PRO_TIMES_LIST", RVK_BIT_PRO_TIMES},
        {"RVK_DIRLIST", RVK_BIT_DIR},
        {"RVK_NFTWLIST", RVK_BIT_NFTW},
        {"RVK_RANDOMLIST", RVK_BIT_RANDOM},
        {"RVK_UIDLIST", RVK_BIT_UID},
        {"RVK_INOLIST", RVK_BIT_INO},
        {"RVK_DEVIDLIST", RVK_BIT_DEVID},
        {"RVK_NAMELIST", RVK_BIT_NAME},
        {"RVK_SYSINFOLIST", RVK_BIT_SYSINFO},
        {"RVK_TRACE_WHITELIST", RVK_BIT_TRACE_WHITE},
        {"RVK_DIRONCELIST", RVK_BIT_DIRONCE},
        {"RVK_TRACE_BUILDLIST", RVK_BIT_TRACE_BUILD},
        {"RVK_TRACE_MAP", RVK_BIT_TRACE_MAP},
        {"RVK_DIRSIZELIST", RVK_BIT_DIRSIZE},
        {"RVK_FILESIZELIST", RVK_BIT_FILESIZE},
        {"RVK_REPLAYLIST", RVK_BIT_REPLAY},
    };
    const uint32_t time_bits = RVK_BIT_TIME | RVK_BIT_CGT | RVK_BIT_FILE_TIME;
    init_rvk_process_list(name, "RVK_TIMELIST", RVK_BIT_TIME);
    init_rvk_process_list(name, "RVK_CGTLIST", RVK_BIT_CGT);
    init_rvk_process_list(name, "RVK_FILE_TIME_LIST", RVK_BIT_FILE_TIME);
    /* The whitelist only supplies defaults for the time lists, so it is skipped when all three
       were given. It has to follow them, because this test depends on the bits they set. */
    if ((g_rvk_cfg->given_bits & time_bits) != time_bits) {
        init_rvk_process_list(name, "RVK_WHITELIST", RVK_BIT_WHITELIST);
    }
    for (size_t i = 0; i < sizeof(lists) / sizeof(lists[0]); i++) {
        init_rvk_process_list(name, lists[i].var, lists[i].bit);
    }
}

static void init_rvk_time(void)
{
    const char *value = rvk_getenv("RVK_TIME");
    if (value == NULL || value[0] == '\0') {
        return;
    }
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    if (strptime(value, "%Y-%m-%d,%H:%M:%S", &tm) == NULL) {
        /* A failed strptime may already have filled some fields, so the second format starts from
           a cleared structure. */
        memset(&tm, 0, sizeof(tm));
        if (strptime(value, "%Y-%m-%d %H:%M:%S", &tm) == NULL) {
            rvk_log(LOG_WARNING, "It can not get building ENV var, use default RVK_TIME value\n");
            g_rvk_cfg->fake_time = RVK_DEFAULT_TIME;
            return;
        }
    }
    /* The text is taken as local standard time, without daylight saving, so the result depends on
       the time zone of the process. */
    tm.tm_isdst = 0;
    time_t t = mktime(&tm);
    /* The fake time is kept in 32 bits: a later (or much earlier) date would
     * wrap into a wrong but plausible time, so it is refused. */
    if (t > (time_t)INT32_MAX || t < (time_t)INT32_MIN) {
        rvk_log(LOG_ERR, "RVK_TIME %s is beyond the 32-bit time range, use default RVK_TIME value\n", value);
        g_rvk_cfg->fake_time = RVK_DEFAULT_TIME;
        return;
    }
    g_rvk_cfg->fake_time = (int32_t)t;
}

static void init_rvk_times(void)
{
    rvk_cfg_t *cfg = g_rvk_cfg;
    const char *value = rvk_getenv("RVK_TIMES");
    if (value == NULL || value[0] == '\0') {
        cfg->clock_base = cfg->clock_step = 0;
        cfg->utime = cfg->stime = cfg->cutime = cfg->cstime = 0;
        return;
    }
    /* Missing trailing numbers stay 0: "100,5" gives clock_base 100, clock_step 5 and four zeros. */
    long v[6] = {0, 0, 0, 0, 0, 0};
    int ret = sscanf_s(value, "%ld,%ld,%ld,%ld,%ld,%ld", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    if (ret == -1) {
        rvk_log(LOG_INFO, "sscanf_s failed, iRet = %d, function %s line %d\n", ret, "init_rvk_times", __LINE__);
        return;
    }
    cfg->clock_base = v[0];
    cfg->clock_step = v[1];
    cfg->utime = v[2];
    cfg->stime = v[3];
    cfg->cutime = v[4];
    cfg->cstime = v[5];
}

static void init_rvk_hostname(void)
{
    const char *value = rvk_getenv("RVK_HOSTNAME");
    const char *name = "RVK_LINUX";
    if (value != NULL && value[0] != '\0') {
        /* 63 characters still fit with the terminator; from 64 on the default name is used. */
        if (strlen(value) >= RVK_HOSTNAME_SIZE) {
            rvk_log(LOG_ALERT, "RVK ALERT: the length of RVK_HOSTNAME more than 64 char, use default hostname\n");
        } else {
            name = value;
        }
    }
    int err = strcpy_s(g_rvk_cfg->hostname, sizeof(g_rvk_cfg->hostname), name);
    if (err != 0) {
        rvk_log(LOG_INFO, "strcpy_s failed, err = %d, function %s line %d\n", err, "init_rvk_hostname", __LINE__);
    }
}

/* Non-negative decimal value of a variable, or the default. */
static uint32_t env_uint(const char *var, uint32_t def)
{
    const char *value = rvk_getenv(var);
    if (value == NULL || value[0] == '\0') {
        return def;
    }
    /* atoi gives 0 for text that does not begin with a number, so the default covers only unset,
       empty or negative values. */
    int v = atoi(value);
    if (v < 0) {
        rvk_log(LOG_INFO, "getenv for %s failed, use default value.\n", var);
        return def;
    }
    return (uint32_t)v;
}

/* Table mode has no mask for the current program, so it reads every group of values. Per-program
   mode reads only the groups whose bit is set, and the rest keep their initial values; RVK_TIME is
   read in both. */
static void read_fake_values(int table_mode)
{
    rvk_cfg_t *cfg = g_rvk_cfg;
    uint32_t mask = cfg->prog[0].mask;
    init_rvk_time();
    if (table_mode || (mask & RVK_BIT_NAME)) {
        init_rvk_hostname();
    }
    if (table_mode || (mask & RVK_BIT_PRO_TIMES)) {
        init_rvk_times();
    }
    if (table_mode || (mask & RVK_BIT_UID)) {
        cfg->uid = env_uint("RVK_UID", 0);
        cfg->gid = env_uint("RVK_GID", 0);
    }
    if (table_mode || (mask & RVK_BIT_INO)) {
        /* Only the low 16 bits are kept: 65537 becomes 1. */
        cfg->inode = (uint16_t)env_uint("RVK_INODE", 1);
    }
    if (table_mode || (mask & RVK_BIT_DEVID)) {
        cfg->dev_id = env_uint("RVK_DEV_ID", 801);
        cfg->rdev_id = env_uint("RVK_R_DEV_ID", 2049);
    }
}

/* Entry 0 must already hold the program name, because the lists are matched against it and the
   values depend on the resulting mask. */
RVK_API int rvk_get_prog_env_cfg(void)
{
    const char *name = program_invocation_short_name;
    if (environ == NULL || name == NULL || name[0] == '\0') {
        return 0;
    }
    g_rvk_cfg->per_program = 1;
    read_lists(g_rvk_cfg->prog[0].name);
    read_fake_values(0);
    return 1;
}

void rvk_env_path(const char *var, char dst[RVK_PATH_SIZE])
{
    const char *value = rvk_getenv(var);
    /* An unset, empty or over-long value (more than 4094 characters) leaves dst as it was. */
    if (value == NULL || value[0] == '\0' || strlen(value) > RVK_PATH_SIZE - 2) {
        return;
    }
    (void)strcpy_s(dst, RVK_PATH_SIZE, value);
}

RVK_API void get_rvk_cfg(void)
{
    rvk_cfg_t *cfg = g_rvk_cfg;
    if (environ == NULL) {
        return;
    }
    const char *log = rvk_getenv("RVK_LOG");
    if (log != NULL) {
        if (strcmp(log, "yes") == 0) {
            cfg->log_mode = RVK_LOG_YES;
        } else if (strcmp(log, "backtrace") == 0) {
            cfg->log_mode = RVK_LOG_BACKTRACE;
        } else if (strcmp(log, "buildtime") == 0) {
            cfg->log_mode = RVK_LOG_BUILDTIME;
        }
    }
    /* Set here already, not only in rvk_cfg_changed, so that the flag is right while the steps
       below read the environment and may log. */
    g_rvk_quiet = cfg->log_mode == RVK_LOG_OFF;
    if (cfg->log_mode != RVK_LOG_OFF) {
        openlog("rvk_env", LOG_PID | LOG_CONS, LOG_LOCAL6);
    }
    const char *trace = rvk_getenv("RVK_TRACE_ENABLE");
    if (trace != NULL) {
        cfg->trace_mode = strcmp(trace, "yes") == 0 ? 1 : 0;
    }

    char name[RVK_NAME_SIZE];
    if (rvk_get_prog_name(name, sizeof(name))) {
        if (strcpy_s(cfg->prog[0].name, sizeof(cfg->prog[0].name), name) != 0) {
            return;
        }
        /* The lists only add bits, so a rebuild has to start from an empty mask. */
        cfg->prog[0].mask = 0;
        rvk_get_prog_env_cfg();
        rvk_env_path("RVK_RANDOM_RECORD_OUTPUT", cfg->random_path);
    } else {
        read_lists(NULL);
        read_fake_values(1);
    }
}

/* An extracting tar must restore the archive's own times and owners. */
RVK_API void rvk_parse_tar_command(int argc, char **argv)
{
    if (argc < 2 || argv == NULL || argv[1] == NULL) {
        return;
    }
    /* The old style without a dash, as in "xzf", is accepted only as the first argument. Later
       words need a dash, so the archive name in "tar cf x.tar" does not count as extraction. */
    int extract = argv[1][0] != '-' && strchr(argv[1], 'x') != NULL;
    for (int i = 1; i < argc && !extract && argv[i] != NULL; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--extract") == 0 || strcmp(a, "--get") == 0) {
            extract = 1;
        } else if (a[0] == '-' && a[1] != '-' && strchr(a, 'x') != NULL) {
            extract = 1;
        }
    }
    if (extract) {
        g_rvk_cfg->prog[0].mask = 0;
        rvk_cfg_changed();
    }
}

/* hostname prints the fake name only when asked to print a name. */
RVK_API void rvk_parse_hostname_command(int argc, char **argv)
{
    /* A bare "hostname" leaves here with its mask untouched. */
    if (argc < 2 || argv == NULL) {
        return;
    }
    rvk_prog_entry_t *e = &g_rvk_cfg->prog[0];
    e->mask &= RVK_BIT_NAME;
    /* The flags are rebuilt while the name bit is still as configured, so RVK_PT_NAME stays clear
       for a listed program. The option loop below then changes only the mask. */
    rvk_cfg_changed();
    if (!(e->mask & RVK_BIT_NAME)) {
        return;
    }
    e->mask &= ~(uint32_t)RVK_BIT_NAME;
    for (int i = 1; i < argc && argv[i] != NULL; i++) {
        const char *a = argv[i];
        size_t len = strlen(a);
        if (a[0] != '-' || len == 0) {
            continue;
        }
        /* The last letter of each option decides, and later options override earlier ones: "-s -i"
           ends with the bit clear, "-i -s" with it set. */
        switch (a[len - 1]) {
        case 's':
        case 'A':
        case 'f':
            e->mask |= RVK_BIT_NAME;
            break;
        case 'F':
            /* The argument after this option is its value, so it is skipped and not read as an
               option. */
            i++;
            break;
        case 'a':
        case 'i':
        case 'I':
            e->mask &= ~(uint32_t)RVK_BIT_NAME;
            break;
        default:
            break;
        }
    }
}
