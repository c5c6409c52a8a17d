/* Random and process-id hooks: rand, random, arc4random, getrandom,
 * getpid, getppid and reads of the random devices. Listed programs get
 * values seeded from the fake time and their name; replayed programs hand
 * their values to the random record. */
#include "rvk_priv.h"

#include <stdlib.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Marks g_random_seed as not yet seeded; the two byte-source seeds use 0 for this. */
#define RVK_UNSEEDED 98101112u

/* Shared by rand, random and arc4random, so a call to one of them advances the sequence the other
   two continue. */
RVK_API uint32_t g_random_seed = RVK_UNSEEDED;
/* The device reads and getrandom have seeds of their own, so their draws do not shift each other's
   sequence or that of rand. */
static uint32_t g_dev_random_seed;
static uint32_t g_getrandom_seed;

/* The index is the device number that is_open_randmom_file returns. Slot 0 stays empty because 0
   means no match, and the search ends at the first empty slot after it. */
RVK_API char g_rvk_random_file[16][RVK_NAME_SIZE] = {
    [1] = "/dev/random",
    [2] = "/dev/urandom",
};

/* Adds the first character to the sum of each character times its index. For "ls" that is 108 + 0
   * 108 + 1 * 115 = 223. The position counts, so names with the same letters in another order
   usually differ. Null and empty names give 0. */
uint32_t rvk_name_hash(const char *name)
{
    if (name == NULL || name[0] == '\0') {
        return 0;
    }
    /* The explicit signed type gives the same result on platforms where plain char is unsigned. */
    int64_t h = (signed char)name[0];
    for (int32_t i = 0; name[i] != '\0'; i++) {
        h += (int32_t)(i * (int32_t)(signed char)name[i]);
    }
    return (uint32_t)h;
}

/* The sum wraps modulo 2^32. With a fake time of 1000 and the program name "ls" the seed is 1000 +
   223 = 1223, so the same time and name repeat the same values. The configuration must be loaded
   before this is called. */
uint32_t rvk_seed_base(void)
{
    return (uint32_t)g_rvk_cfg->fake_time + rvk_name_hash(rvk_prog());
}

/* Seeds on first use, then lets rand_r advance the seed in place. The unseeded argument has to be
   the value the variable started with. Should the sequence reach that value again, it restarts
   from the base seed. */
static int next_seeded(uint32_t *seed, uint32_t unseeded)
{
    if (*seed == unseeded) {
        *seed = rvk_seed_base();
    }
    return rand_r(seed);
}

static int __attribute__((noinline)) rand_slow(void)
{
    rvk_cfg_ready();
    RVK_ENTER("rand");
    rvk_rand_fn real = RVK_REAL(g_pf_org_rand, "rand");
    /* The real value is drawn before the mode is known: the replay branch starts from it and an
       unlisted program returns it. It is 0 when the function can not be resolved. */
    int value = real != NULL ? real() : 0;
    if (is_in_rvk_process_list(RVK_BIT_REPLAY)) {
        /* Replay is tested before seeding, so it wins when both bits are set. The record gets the
           address of value, and whatever it holds afterwards is returned. */
        rvk_random_record_repaly(&value, sizeof(value), RVK_RS_RAND);
        return value;
    }
    if (is_in_rvk_process_list(RVK_BIT_RANDOM)) {
        value = next_seeded(&g_random_seed, RVK_UNSEEDED);
        rvk_log(LOG_INFO, "%s %s get rvk_rand\n", rvk_prog(), "rand");
        rvk_get_stack_info("rand");
    }
    return value;
}

/* The direct call needs a loaded pointer and a process the random hooks do not apply to; otherwise
   the slow function does the lookup and the choice. The other wrappers below work the same way. */
RVK_API int rand(void)
{
    rvk_rand_fn fast = RVK_LOAD(g_pf_org_rand);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_RANDOM))) {
        return fast();
    }
    return rand_slow();
}

static long __attribute__((noinline)) random_slow(void)
{
    rvk_cfg_ready();
    RVK_ENTER("random");
    rvk_random_fn real = RVK_REAL(g_pf_org_random, "random");
    long value = real != NULL ? real() : 0;
    if (is_in_rvk_process_list(RVK_BIT_REPLAY)) {
        rvk_random_record_repaly(&value, sizeof(value), RVK_RS_RANDOM);
        return value;
    }
    if (is_in_rvk_process_list(RVK_BIT_RANDOM)) {
        /* Draws from the same seed as rand; the int result is widened to long. */
        value = next_seeded(&g_random_seed, RVK_UNSEEDED);
        rvk_log(LOG_INFO, "%s %s get rvk_random\n", rvk_prog(), "random");
        rvk_get_stack_info("random");
    }
    return value;
}

RVK_API long random(void)
{
    rvk_random_fn fast = RVK_LOAD(g_pf_org_random);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_RANDOM))) {
        return fast();
    }
    return random_slow();
}

/* Unlike rand, it tries the real function only for unlisted programs. Where the C library has no
   arc4random, an unlisted program also gets a seeded value, so the call still returns a number. */
static uint32_t __attribute__((noinline)) arc4random_slow(void)
{
    rvk_cfg_ready();
    RVK_ENTER("arc4random");
    if (!is_in_rvk_process_list(RVK_BIT_RANDOM)) {
        rvk_arc4random_fn real = RVK_LOAD(g_pf_org_arc4random);
        if (real == NULL) {
            real = (rvk_arc4random_fn)rvk_dlsym_arc4random();
        }
        if (real != NULL) {
            return real();
        }
        rvk_log(LOG_INFO, "process %s does not get g_pf_org_arc4random %s line %d !!!\n", rvk_prog(), "arc4random",
                __LINE__);
    } else {
        rvk_log(LOG_INFO, "%s %s get rvk_arc4random\n", rvk_prog(), "arc4random");
    }
    uint32_t value = (uint32_t)next_seeded(&g_random_seed, RVK_UNSEEDED);
    rvk_get_stack_info("arc4random");
    return value;
}

RVK_API uint32_t arc4random(void)
{
    rvk_arc4random_fn fast = RVK_LOAD(g_pf_org_arc4random);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_RANDOM))) {
        return fast();
    }
    return arc4random_slow();
}

/* Folds the name hash into the middle half of the range, 8192 to 24576, for a non-negative hash.
   For "ls", 223 is below 8192 and becomes 8415. A hash of 30000 is above 24576 and becomes 21808.
   A hash of 40000 is first reduced to 7232 and then raised to 15424. */
RVK_API int32_t rvk_getpid(const char *func)
{
    const int32_t range = 32768;
    int32_t h = (int32_t)rvk_name_hash(rvk_prog());
    if (h > range) {
        h %= range;
    }
    if (h > range * 3 / 4) {
        h -= range / 4;
    } else if (h < range / 4) {
        h += range / 4;
    }
    rvk_log(LOG_INFO, "%s %s get rvk_pid\n", rvk_prog(), func);
    return h;
}

static pid_t __attribute__((noinline)) getpid_slow(void)
{
    rvk_cfg_ready();
    RVK_ENTER("getpid");
    if (is_in_rvk_process_list(RVK_BIT_RANDOM)) {
        pid_t pid = rvk_getpid("getpid");
        rvk_get_stack_info("getpid");
        return pid;
    }
    /* The pointer is only loaded here, not looked up; when it is missing the kernel is asked
       directly. */
    rvk_getpid_fn real = RVK_LOAD(g_pf_org_getpid);
    if (RVK_LIKELY(real != NULL)) {
        rvk_log(LOG_INFO, "%s %s get real getpid\n", rvk_prog(), "getpid");
        return real();
    }
    rvk_log(LOG_INFO, "%s does not get g_pf_org_getpid %s fail !!!!! Return syscall getpid\n", rvk_prog(), "getpid");
    return (pid_t)syscall(SYS_getpid);
}

RVK_API pid_t getpid(void)
{
    rvk_getpid_fn fast = RVK_LOAD(g_pf_org_getpid);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_RANDOM))) {
        return fast();
    }
    return getpid_slow();
}

static pid_t __attribute__((noinline)) getppid_slow(void)
{
    rvk_cfg_ready();
    RVK_ENTER("getppid");
    if (is_in_rvk_process_list(RVK_BIT_RANDOM)) {
        /* Uses the same hash as getpid, so a listed program sees one number for itself and its
           parent. */
        pid_t pid = rvk_getpid("getppid");
        rvk_get_stack_info("getppid");
        return pid;
    }
    rvk_getpid_fn real = RVK_REAL(g_pf_org_getppid, "getppid");
    if (real != NULL) {
        rvk_log(LOG_INFO, "%s %s get real getppid\n", rvk_prog(), "getppid");
        return real();
    }
    rvk_log(LOG_INFO, "%s does not get g_pf_org_getppid %s fail !!!!!\n", rvk_prog(), "getppid");
    return 0;
}

RVK_API pid_t getppid(void)
{
    rvk_getpid_fn fast = RVK_LOAD(g_pf_org_getppid);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_RANDOM))) {
        return fast();
    }
    return getppid_slow();
}

/* Returns the table index of the random device behind fd, or 0. The kernel's link names the file
   that was actually opened, so a device reached through a symbolic link is recognised too. */
RVK_API int is_open_randmom_file(int fd)
{
    char link[64];
    char target[RVK_NAME_SIZE];
    if (sprintf_s(link, sizeof(link), "/proc/self/fd/%d", fd) < 0) {
        rvk_log(LOG_INFO, "sprintf_s failed, err = %d, function %s line %d\n", -1, "is_open_randmom_file", __LINE__);
        return 0;
    }
    /* One byte is held back for the terminator, which readlink does not write. */
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n <= 0) {
        return 0;
    }
    target[n] = '\0';
    for (int i = 1; i < 16 && g_rvk_random_file[i][0] != '\0'; i++) {
        if (strcmp(target, g_rvk_random_file[i]) == 0) {
            return i;
        }
    }
    return 0;
}

RVK_API void record_message(const unsigned char *bytes, size_t len)
{
    /* The length limit keeps len * 2 + 1 from overflowing. */
    if (bytes == NULL || len == 0 || len > (SIZE_MAX - 1) / 2) {
        return;
    }
    size_t size = len * 2 + 1;
    char *text = malloc(size);
    if (text == NULL) {
        return;
    }
    for (size_t i = 0; i < len; i++) {
        /* Each byte becomes two digits, so 0x0a 0xff gives "0aff". Each call writes a terminator
           that the next one overwrites; for the last byte exactly three bytes remain. If memory or
           formatting fails, only the log line is lost. */
        if (sprintf_s(text + i * 2, size - i * 2, "%02x", bytes[i]) < 0) {
            free(text);
            return;
        }
    }
    text[len * 2] = '\0';
    rvk_log(LOG_INFO, "%s get random: %s\n", rvk_prog(), text);
    free(text);
}

/* Runs after a read has succeeded and may replace the bytes in buf. It returns n unchanged on each
   path, so the caller's count stays that of the real read. */
RVK_API ssize_t rvk_read(int fd, void *buf, ssize_t n, const char *func)
{
    uint32_t mask = rvk_cur_mask();
    /* Leaves early for ordinary reads, before the descriptor lookup, which costs a system call. */
    if (RVK_LIKELY(g_rvk_quiet && !(mask & (RVK_BIT_RANDOM | RVK_BIT_REPLAY)))) {
        return n;
    }
    if (g_rvk_is_make) {
        rvk_log(LOG_INFO, "%s %s get real read info\n", rvk_prog(), func);
        return n;
    }
    int replay = is_in_rvk_process_list(RVK_BIT_REPLAY);
    int seeded = is_in_rvk_process_list(RVK_BIT_RANDOM);
    if (!replay && !seeded) {
        return n;
    }
    int dev = is_open_randmom_file(fd);
    rvk_log(LOG_INFO, "%s %s is read random file: %s \n", rvk_prog(), func, dev != 0 ? g_rvk_random_file[dev] : "no");
    if (dev == 0 || n <= 0) {
        return n;
    }
    if (replay) {
        /* The two devices are recorded as separate streams. */
        rvk_random_record_repaly(buf, (size_t)n, dev == 1 ? RVK_RS_DEV_RANDOM : RVK_RS_DEV_URANDOM);
        return n;
    }
    unsigned char *p = buf;
    /* One draw per byte makes the bytes independent of how reads are split: two reads of 4 give
       the same 8 bytes as one read of 8. Both devices share this seed. */
    for (ssize_t i = 0; i < n; i++) {
        p[i] = (unsigned char)(next_seeded(&g_dev_random_seed, 0) & 0xff);
    }
    if (g_rvk_cfg->log_mode != RVK_LOG_OFF) {
        record_message(p, (size_t)n);
    }
    rvk_get_stack_info(func);
    return n;
}

static ssize_t __attribute__((noinline)) read_slow(int fd, void *buf, size_t count)
{
    rvk_cfg_ready();
    RVK_ENTER("read");
    rvk_read_fn real = RVK_LOAD(g_pf_org_read);
    /* With per-program configuration a missing pointer is not looked up here, and the read goes
       straight to the system call. */
    if (real == NULL && !g_rvk_cfg->per_program) {
        real = RVK_REAL(g_pf_org_read, "read");
    }
    ssize_t r = real != NULL ? real(fd, buf, count) : (ssize_t)syscall(SYS_read, fd, buf, count);
    /* A failed read returns at once, before the hook's own work can change errno. */
    if (r < 0) {
        return r;
    }
    return rvk_read(fd, buf, r, "read");
}

RVK_API ssize_t read(int fd, void *buf, size_t count)
{
    rvk_read_fn fast = RVK_LOAD(g_pf_org_read);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_RANDOM))) {
        return fast(fd, buf, count);
    }
    return read_slow(fd, buf, count);
}

static ssize_t __attribute__((noinline)) __read_chk_slow(int fd, void *buf, size_t count, size_t buflen)
{
    rvk_cfg_ready();
    RVK_ENTER("__read_chk");
    rvk_read_chk_fn real = RVK_REAL(g_pf_org_read_chk, "__read_chk");
    if (real == NULL) {
        return 0;
    }
    /* The buffer size is passed on so that the real function still makes its bounds check. */
    ssize_t r = real(fd, buf, count, buflen);
    if (r < 0) {
        return r;
    }
    return rvk_read(fd, buf, r, "__read_chk");
}

RVK_API ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    rvk_read_chk_fn fast = RVK_LOAD(g_pf_org_read_chk);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_RANDOM))) {
        return fast(fd, buf, count, buflen);
    }
    return __read_chk_slow(fd, buf, count, buflen);
}

/* Hooked separately because the C library fills a stream without going through the read hook. The
   device is recognised by the descriptor behind the stream. */
static size_t __attribute__((noinline)) fread_slow(void *buf, size_t size, size_t count, FILE *stream)
{
    rvk_cfg_ready();
    RVK_ENTER("fread");
    rvk_fread_fn real = RVK_REAL(g_pf_org_fread, "fread");
    if (real == NULL) {
        return 0;
    }
    size_t r = real(buf, size, count, stream);
    /* The real function counts items while rvk_read needs bytes: 3 items of 4 bytes give 12. The
       result stays in items. */
    if (r > 0 && RVK_GIVEN(stream)) {
        (void)rvk_read(fileno(stream), buf, (ssize_t)(size * r), "fread");
    }
    return r;
}

RVK_API size_t fread(void *buf, size_t size, size_t count, FILE *stream)
{
    rvk_fread_fn fast = RVK_LOAD(g_pf_org_fread);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_RANDOM))) {
        return fast(buf, size, count, stream);
    }
    return fread_slow(buf, size, count, stream);
}

static size_t __attribute__((noinline))
__fread_chk_slow(void *buf, size_t buflen, size_t size, size_t count, FILE *stream)
{
    rvk_cfg_ready();
    RVK_ENTER("__fread_chk");
    rvk_fread_chk_fn real = RVK_REAL(g_pf_org_fread_chk, "__fread_chk");
    if (real == NULL) {
        return 0;
    }
    /* Same conversion from items to bytes as in fread_slow, with the buffer size passed on for the
       real check. */
    size_t r = real(buf, buflen, size, count, stream);
    if (r > 0 && RVK_GIVEN(stream)) {
        (void)rvk_read(fileno(stream), buf, (ssize_t)(size * r), "__fread_chk");
    }
    return r;
}

RVK_API size_t __fread_chk(void *buf, size_t buflen, size_t size, size_t count, FILE *stream)
{
    rvk_fread_chk_fn fast = RVK_LOAD(g_pf_org_fread_chk);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_RANDOM))) {
        return fast(buf, buflen, size, count, stream);
    }
    return __fread_chk_slow(buf, buflen, size, count, stream);
}

static ssize_t __attribute__((noinline)) getrandom_slow(void *buf, size_t len, unsigned int flags)
{
    rvk_cfg_ready();
    /* This call goes through the hook, so a listed program logs its derived number, not its kernel
       process id. */
    pid_t pid = getpid();
    rvk_getrandom_fn real = RVK_REAL(g_pf_org_getrandom, "getrandom");
    /* The real call decides how many bytes count as delivered, and only that many are replaced
       below. Without a real function the count is 0 and the buffer is left alone. */
    ssize_t r = real != NULL ? real(buf, len, flags) : 0;
    if (r < 0) {
        return r;
    }
    rvk_log(LOG_INFO, "[pid:%d] process %s getrandom %lu return %ld\n", (int)pid, rvk_prog(), (unsigned long)len,
            (long)r);
    rvk_get_stack_info("getrandom");
    if (is_in_rvk_process_list(RVK_BIT_REPLAY)) {
        if (r > 0) {
            rvk_random_record_repaly(buf, (size_t)r, RVK_RS_GETRANDOM);
        }
    } else if (!is_in_rvk_process_list(RVK_BIT_RANDOM)) {
        rvk_log(LOG_INFO, "%s getrandom get real random info\n", rvk_prog());
        /* Returns before the logging below, so bytes from the real source are not written to the
           log for unlisted programs. */
        return r;
    } else {
        unsigned char *p = buf;
        /* The bound is r, not len, because getrandom may deliver fewer bytes than requested. */
        for (ssize_t i = 0; i < r; i++) {
            p[i] = (unsigned char)(next_seeded(&g_getrandom_seed, 0) & 0xff);
        }
    }
    if (g_rvk_cfg->log_mode != RVK_LOG_OFF) {
        record_message(buf, (size_t)r);
    }
    return r;
}

RVK_API ssize_t getrandom(void *buf, size_t len, unsigned int flags)
{
    rvk_getrandom_fn fast = RVK_LOAD(g_pf_org_getrandom);
    if (RVK_LIKELY(fast != NULL && rvk_passthru(RVK_PT_RANDOM))) {
        return fast(buf, len, flags);
    }
    return getrandom_slow(buf, len, flags);
}
