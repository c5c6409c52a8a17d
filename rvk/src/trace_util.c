/* Process classification, helper programs, file types and checksums, and
 * the small text and memory helpers of the build trace. */
#include "rvk_priv.h"

#include <ctype.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

/* Supplies the tracing code with its view of the system: what kind of process this is, which type
   and checksum a file has, and how to run another program. Types that a file name does not settle,
   and checksums, come from the external programs file and sha256sum, started through spawn_helper
   with LD_PRELOAD emptied and their output read back through a descriptor. Process questions are
   answered from /proc by walking from a process to its parents. The rest edits strings, chiefly to
   take this library out of LD_PRELOAD. */
const char *const g_rvk_shell_names[9] = {"sh", "fish", "ash", "bash", "dash", "csh", "ksh", "tcsh", "zsh"};
/* The length 8 here, 9 for the shells and 6 for the build drivers are repeated as plain numbers in
   the calls of rvk_match_namelist. A longer list needs those calls changed as well. */
const char *const g_rvk_make_names[8] = {"make", "cmake", "gmake", "qmake", "dmake", "pmake", "emake", "remake"};
static const char *const k_build_drivers[6] = {"gdb", "ccache", "bazel", "ninja", "perl", "configure"};

/* ---- text helpers ------------------------------------------------------- */

const char *rvk_basename(const char *path)
{
    /* A path that ends in a slash gives an empty name. The result points into path, which must not
       be NULL. */
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

/* A NULL text matches nothing, but prefix must be a real string. */
int rvk_starts_with(const char *text, const char *prefix)
{
    return text != NULL && strncmp(text, prefix, strlen(prefix)) == 0;
}

int rvk_ends_with(const char *text, const char *suffix)
{
    if (text == NULL) {
        return 0;
    }
    size_t a = strlen(text);
    size_t b = strlen(suffix);
    /* The length test comes first, because text + a - b would lie before the text when the suffix
       is longer. */
    return a >= b && strcmp(text + a - b, suffix) == 0;
}

/* Compares whole names, so "make" does not match "cmake". NULL entries in the list are passed
   over. */
RVK_API int rvk_match_namelist(int count, const char *const *names, const char *text)
{
    if (names == NULL || text == NULL) {
        return 0;
    }
    for (int i = 0; i < count; i++) {
        if (names[i] != NULL && strcmp(names[i], text) == 0) {
            return 1;
        }
    }
    return 0;
}

RVK_API void *rvk_malloc_and_init(long size)
{
    /* A negative size would turn into a huge one in the cast to size_t. */
    if (size <= 0) {
        return NULL;
    }
    void *p = malloc((size_t)size);
    if (p == NULL) {
        return NULL;
    }
    int err = memset_s(p, (size_t)size, 0, (size_t)size);
    if (err != 0) {
        rvk_log(LOG_INFO, "memset_s failed, err = %d, function %s line %d\n", err, "rvk_malloc_and_init", __LINE__);
        free(p);
        return NULL;
    }
    return p;
}

RVK_API char *rvk_copy_string(const char *text)
{
    return text != NULL ? strdup(text) : NULL;
}

/* Joins a and b in a new string that the caller frees. It also serves to put something in front,
   as safe_operand does with "./". */
RVK_API char *rvk_append_filename_suffix(const char *a, const char *b)
{
    if (a == NULL || b == NULL) {
        return NULL;
    }
    size_t la = strlen(a);
    size_t lb = strlen(b);
    char *out = malloc(la + lb + 1);
    if (out == NULL) {
        return NULL;
    }
    memcpy(out, a, la);
    /* One byte more than the length of b, which brings its closing NUL along. */
    memcpy(out + la, b, lb + 1);
    return out;
}

/* Works on the base name, so the directory is dropped: "src/a.tar.gz" with ".o" gives "a.tar.o". A
   name without a dot gives NULL. The caller frees the result. */
RVK_API char *rvk_change_filename_suffix(const char *path, const char *suffix)
{
    if (path == NULL || suffix == NULL) {
        return NULL;
    }
    const char *base = rvk_basename(path);
    const char *dot = strrchr(base, '.');
    if (dot == NULL) {
        return NULL;
    }
    size_t stem = (size_t)(dot - base);
    size_t ls = strlen(suffix);
    char *out = malloc(stem + ls + 1);
    if (out == NULL) {
        return NULL;
    }
    int err = memcpy_s(out, stem + ls + 1, base, stem);
    if (err == 0) {
        err = memcpy_s(out + stem, ls + 1, suffix, ls + 1);
    }
    if (err != 0) {
        rvk_log(LOG_INFO, "memcpy_s failed, err = %d, function %s line %d\n", err, "rvk_change_filename_suffix",
                __LINE__);
        free(out);
        return NULL;
    }
    return out;
}

/* Cuts trailing spaces, then one newline, and skips leading spaces. The result may point past the
   start of text, so it is not the pointer to free. If no NUL is found within len, the terminator
   is written at text[len], which must belong to the buffer. */
RVK_API char *rvk_strstrip(char *text, size_t len)
{
    if (text == NULL) {
        return NULL;
    }
    size_t n = strnlen(text, len);
    while (n > 0 && text[n - 1] == ' ') {
        n--;
    }
    if (n > 0 && text[n - 1] == '\n') {
        n--;
    }
    text[n] = '\0';
    while (*text == ' ') {
        text++;
    }
    return text;
}

/* Turns each run of white space into one space, in place: "a \t b" becomes "a b". A run at the
   start or end also leaves one space. The write position never passes the read position, so no
   second buffer is needed. */
RVK_API void rvk_del_extra_space_char(char *text)
{
    if (text == NULL) {
        return;
    }
    char *out = text;
    int in_space = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (isspace((unsigned char)*p)) {
            if (!in_space) {
                *out++ = ' ';
            }
            in_space = 1;
        } else {
            *out++ = *p;
            in_space = 0;
        }
    }
    *out = '\0';
}

/* Returns the content as a new NUL-terminated string, or NULL for an empty file or anything but a
   regular one. */
RVK_API char *rvk_get_file_content(const char *path)
{
    if (path == NULL) {
        return NULL;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        rvk_log(LOG_INFO, "open patch file failed, function %s line %d\n", "rvk_get_file_content", __LINE__);
        return NULL;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return NULL;
    }
    /* The size is only a hint (file sizes may be faked): read to the end. */
    size_t cap = st.st_size > 0 ? (size_t)st.st_size + 1 : 4096;
    size_t len = 0;
    /* The extra byte is for the NUL. With a size of 100, cap is 101, so after 100 bytes there is
       still room for the read that returns 0, and the buffer need not grow. */
    char *data = malloc(cap + 1);
    if (data == NULL) {
        close(fd);
        return NULL;
    }
    for (;;) {
        if (len == cap) {
            /* realloc keeps the old block when it fails, so what was read so far stays valid and
               is returned. */
            char *grown = realloc(data, cap * 2 + 1);
            if (grown == NULL) {
                break;
            }
            data = grown;
            cap *= 2;
        }
        ssize_t n = read(fd, data + len, cap - len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            rvk_log(LOG_INFO, "read patch file failed, function %s line %d\n", "rvk_get_file_content", __LINE__);
            break;
        }
        if (n == 0) {
            break;
        }
        len += (size_t)n;
    }
    close(fd);
    if (len == 0) {
        /* Nothing was read, because the file is empty or the first read failed. */
        free(data);
        return NULL;
    }
    data[len] = '\0';
    return data;
}

/* Reads up to count bytes: at offset `at` (pread), or from the current
 * position when `at` is negative. Gives the number read. */
static size_t read_full(int fd, char *buf, size_t count, off_t at)
{
    size_t got = 0;
    while (got < count) {
        /* Both calls may return less than was asked for, so each round continues behind what has
           arrived. pread takes its own offset and leaves the position of the descriptor alone. */
        ssize_t n = at >= 0 ? pread(fd, buf + got, count - got, at + (off_t)got) : read(fd, buf + got, count - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        /* End of file and an error both end the loop, and the caller sees only a smaller number. */
        if (n <= 0) {
            break;
        }
        got += (size_t)n;
    }
    return got;
}

/* ---- helper programs ---------------------------------------------------- */

const char *rvk_helper_path(const char *name, char *buf, size_t size)
{
    static const char *const dirs[] = {"/usr/bin", "/bin", "/usr/local/bin"};
    for (size_t i = 0; i < sizeof(dirs) / sizeof(dirs[0]); i++) {
        if (sprintf_s(buf, size, "%s/%s", dirs[i], name) < 0) {
            return NULL;
        }
        if (access(buf, X_OK) == 0) {
            return buf;
        }
    }
    return NULL;
}

/* The current environment with LD_PRELOAD set to the empty string. */
static char **helper_env(void)
{
    size_t n = 0;
    for (char **e = environ; e != NULL && *e != NULL; e++) {
        n++;
    }
    /* Two slots more than the environment has entries: one for the added LD_PRELOAD line, one for
       the closing NULL. */
    char **env = malloc((n + 2) * sizeof(char *));
    if (env == NULL) {
        return NULL;
    }
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        /* Every old LD_PRELOAD line is left out, so the one added below is the only one. The
           strings are shared with environ, and only the array itself is freed later. */
        if (!rvk_starts_with(environ[i], "LD_PRELOAD=")) {
            env[k++] = environ[i];
        }
    }
    env[k++] = "LD_PRELOAD=";
    env[k] = NULL;
    return env;
}

/* Gives the exit status of the child, or -1 if it was ended by a signal or could not be waited
   for. An interrupted wait is repeated. */
static int wait_child(pid_t pid)
{
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        rvk_log(LOG_INFO, "waitpid error ...\n");
        return -1;
    }
}

/* Starts a helper with standard input and error on /dev/null and standard
 * output on out_fd (or /dev/null for -1); 0 and its pid, or -1. */
static int spawn_helper(char *const argv[], int out_fd, int search_path, pid_t *pid)
{
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) {
        return -1;
    }
    /* Each step runs only if the ones before it succeeded. After a failure env stays NULL, nothing
       is started, and the file actions are still destroyed. */
    int ok = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0) == 0;
    if (out_fd >= 0) {
        /* The copy on descriptor 1 does not inherit the close-on-exec flag, so the helper keeps it
           while the original closes at the exec. */
        ok = ok && posix_spawn_file_actions_adddup2(&fa, out_fd, 1) == 0;
    } else {
        ok = ok && posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0) == 0;
    }
    ok = ok && posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0) == 0;
    char **env = ok ? helper_env() : NULL;
    int rc = -1;
    if (env != NULL) {
        /* With search_path set the program is looked for along PATH, otherwise argv[0] must be the
           path itself. */
        rc = search_path ? posix_spawnp(pid, argv[0], &fa, NULL, argv, env)
                         : posix_spawn(pid, argv[0], &fa, NULL, argv, env);
        free(env);
    }
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? 0 : -1;
}

/* Waits for the end of the helper and returns its exit status. -1 covers both a failed start and
   an end by a signal. */
int rvk_run_helper(char *const argv[], int out_fd, int search_path)
{
    pid_t pid;
    if (spawn_helper(argv, out_fd, search_path, &pid) != 0) {
        return -1;
    }
    return wait_child(pid);
}

/* A name that begins with a dash is handed over as "./name", so neither an
 * option nor the standard-input name "-" can be made of it. */
static char *safe_operand(const char *path)
{
    /* The caller frees the result in both cases. */
    if (path[0] == '-') {
        return rvk_append_filename_suffix("./", path);
    }
    return strdup(path);
}

RVK_API int rvk_get_cmd_callback_from_tmpfile(char *const argv[], char *buf, size_t count)
{
    /* The output file is never reopened by name: it is unlinked at once and
     * read back through the descriptor the helper wrote to. */
    int fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        char name[] = "/tmp/rvk_tmpfile.XXXXXX";
        fd = mkostemp(name, O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        unlink(name);
    }
    /* Only a result below 0 is a failure here. A helper that ends with a status other than 0 still
       has its output read. */
    if (rvk_run_helper(argv, fd, 0) < 0) {
        close(fd);
        return -1;
    }
    /* Reads from offset 0 explicitly, because the helper shares the file position and left it at
       the end of its output. */
    size_t got = read_full(fd, buf, count, 0);
    close(fd);
    /* Output shorter than count is padded with zeros and gives 0. If count bytes were read, the
       buffer holds no added NUL and the result is 1. */
    if (got < count) {
        memset(buf + got, 0, count - got);
        return 0;
    }
    return 1;
}

/* Returns 1 for text, 2 for a shared library or archive, and 0 for other types and failures alike. */
RVK_API int rvk_get_file_type(const char *path)
{
    if (path == NULL) {
        return 0;
    }
    char helper[64];
    if (rvk_helper_path("file", helper, sizeof(helper)) == NULL) {
        return 0;
    }
    char *operand = safe_operand(path);
    if (operand == NULL) {
        return 0;
    }
    char *argv[] = {helper, "-b", "-L", "-i", "--", operand, NULL};
    char out[4097];
    int r = rvk_get_cmd_callback_from_tmpfile(argv, out, 4096);
    free(operand);
    /* Both a failure and an answer that fills the buffer are treated as unknown. */
    if (r != 0) {
        return 0;
    }
    out[4096] = '\0';
    if (rvk_starts_with(out, "text")) {
        return 1;
    }
    if (rvk_starts_with(out, "application/x-sharedlib") || rvk_starts_with(out, "application/x-archive")) {
        return 2;
    }
    return 0;
}

/* Adds the time since the given moment to the field, but only in the build time log mode.
   Otherwise the field is not touched. */
void rvk_account_ms(int64_t *field, const struct timeval *since)
{
    if (field == NULL || g_rvk_cfg->log_mode != RVK_LOG_BUILDTIME) {
        return;
    }
    struct timeval now;
    if (rvk_real_gettimeofday(&now) == 0) {
        *field += rvk_ms_between(since, &now);
    }
}

static int is_hex64(const char *s)
{
    for (int i = 0; i < 64; i++) {
        if (!isxdigit((unsigned char)s[i])) {
            return 0;
        }
    }
    /* The 64 digits must be followed by a blank or the end, so a longer run of digits is refused.
       The caller makes sure that the string has at least 64 characters. */
    return s[64] == ' ' || s[64] == '\0' || s[64] == '\n';
}

/* Writes 64 lower-case hex digits and returns 0, or returns -1 and leaves buf as it was. The
   closing NUL is added only when size is above 64, so a buffer of exactly 64 bytes is not a C
   string. */
RVK_API int rvk_get_sha256sum(const char *path, char *buf, size_t size)
{
    if (path == NULL || buf == NULL || size < 64 || path[0] == '\0') {
        return -1;
    }
    if (access(path, F_OK) != 0) {
        return -1;
    }
    struct timeval start;
    /* start is filled only if the second test runs and succeeds, so it may be used later only when
       timed is set. */
    int timed = g_rvk_cfg->log_mode == RVK_LOG_BUILDTIME && rvk_real_gettimeofday(&start) == 0;
    char helper[64];
    if (rvk_helper_path("sha256sum", helper, sizeof(helper)) == NULL) {
        return -1;
    }
    char *operand = safe_operand(path);
    if (operand == NULL) {
        return -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        free(operand);
        return -1;
    }
    char *argv[] = {helper, "--", operand, NULL};
    char out[160];
    size_t got = 0;
    /* The helper runs while we read: a pipe keeps the descriptor and needs
     * no file name. */
    int result = -1;
    pid_t pid;
    if (spawn_helper(argv, fds[1], 0, &pid) == 0) {
        /* Our copy of the write end must go before the loop, since read reports the end only when
           no writer is left. The -1 keeps the cleanup below from closing it twice. */
        close(fds[1]);
        fds[1] = -1;
        for (;;) {
            char chunk[256];
            ssize_t n = read(fds[0], chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            size_t take = (size_t)n;
            /* At most 159 bytes are kept, but reading goes on to the end. A helper with a long
               file name can then finish writing. */
            if (take > sizeof(out) - 1 - got) {
                take = sizeof(out) - 1 - got;
            }
            memcpy(out + got, chunk, take);
            got += take;
        }
        out[got] = '\0';
        int status = wait_child(pid);
        /* An escaped name makes the line begin with a backslash. */
        const char *sum = out[0] == '\\' ? out + 1 : out;
        /* The exit status counts as well, so a line that looks right is not accepted from a failed
           helper. */
        if (status == 0 && strlen(sum) >= 64 && is_hex64(sum)) {
            for (int i = 0; i < 64; i++) {
                buf[i] = (char)tolower((unsigned char)sum[i]);
            }
            if (size > 64) {
                buf[64] = '\0';
            }
            result = 0;
        }
    }
    if (fds[1] >= 0) {
        close(fds[1]);
    }
    close(fds[0]);
    free(operand);
    if (timed && g_rvk_trace_cmd != NULL) {
        rvk_account_ms(&g_rvk_trace_cmd->trace_time.sha256_ms, &start);
    }
    return result;
}

/* ---- files -------------------------------------------------------------- */

RVK_API int rvk_check_input_valid(const char *path)
{
    if (path == NULL) {
        return -1;
    }
    if (path[0] == '-' || path[0] == '#' || path[0] == '@') {
        return 0;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        return 0;
    }
    return (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ? 1 : 0;
}

/* Returns 0 when the directory exists and -1 when it does not, the reverse of the usual truth
   value. */
RVK_API int rvk_check_dir_exist(const char *path)
{
    struct stat st;
    if (path == NULL || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return -1;
    }
    return 0;
}

/* Extensions are matched with their dot and with regard to case, so ".s" and ".S" need entries of
   their own. The array length is written out and must equal the number of entries: spare slots
   would hold a NULL ext, which rvk_input_file_type would pass to strcmp. */
static const struct {
    const char *ext;
    uint32_t type;
} k_ext_table[73] = {
    {".c", 1},    {".C", 1},    {".cc", 1},   {".CC", 1},   {".cp", 1},   {".CP", 1},    {".rc", 1},
    {".cpp", 1},  {".CPP", 1},  {".cxx", 1},  {".CXX", 1},  {".x", 1},    {".c++", 1},   {".C++", 1},
    {".m", 1},    {".mm", 1},   {".M", 1},    {".c++", 1},  {".F", 2},    {".fpp", 2},   {".F03", 2},
    {".F08", 2},  {".FPP", 2},  {".FTN", 2},  {".F95", 2},  {".f", 2},    {".for", 2},   {".FOR", 2},
    {".ftn", 2},  {".f90", 2},  {".F90", 2},  {".f95", 2},  {".f03", 2},  {".f08", 2},   {".i", 4},
    {".ii", 4},   {".mi", 4},   {".mii", 4},  {".s", 5},    {".S", 5},    {".sx", 5},    {".asm", 5},
    {".o", 6},    {".obj", 6},  {".os", 6},   {".h", 3},    {".H", 3},    {".hh", 3},    {".HH", 3},
    {".hp", 3},   {".HP", 3},   {".hpp", 3},  {".HPP", 3},  {".hxx", 3},  {".HXX", 3},   {".h++", 3},
    {".H++", 3},  {".tcc", 3},  {".TCC", 3},  {".inc", 3},  {".imp", 3},  {".impl", 3},  {".tpp", 3},
    {".inl", 3},  {".ixx", 3},  {".ipp", 3},  {".gch", 8},  {".so", 7},   {".a", 7},     {".ld", 9},
    {".d", 10},   {".dd", 10},  {".tkv", 13},
};

/* The last dot of the whole path counts, and a path without one is RVK_FT_OTHER at once. An
   extension missing from the table leads to a look at the content: "libx.so.1" is searched for as
   ".1", is not found, and the file program decides between text and other. */
RVK_API uint32_t rvk_input_file_type(const char *path)
{
    if (path == NULL) {
        return RVK_FT_OTHER;
    }
    const char *dot = strrchr(path, '.');
    if (dot == NULL) {
        return RVK_FT_OTHER;
    }
    for (size_t i = 0; i < sizeof(k_ext_table) / sizeof(k_ext_table[0]); i++) {
        if (strcmp(dot, k_ext_table[i].ext) == 0) {
            return k_ext_table[i].type;
        }
    }
    return rvk_get_file_type(path) == 1 ? RVK_FT_TEXT : RVK_FT_OTHER;
}

/* Decides between the source and the target table for both inserts and lookups. Moving a type from
   one group to the other therefore changes where its rows are written and searched for. */
RVK_API int rvk_is_source_file(uint32_t type)
{
    switch (type) {
    case RVK_FT_C:
    case RVK_FT_FORTRAN:
    case RVK_FT_HEADER:
    case RVK_FT_ASM:
    case RVK_FT_LDSCRIPT:
    case RVK_FT_RESERVED:
    case RVK_FT_PATCH:
    case RVK_FT_TKV:
    case RVK_FT_TEXT:
        return 1;
    default:
        return 0;
    }
}

/* A name that begins with a slash is copied unchanged, one with a slash further in is resolved
   from the current directory, and a bare name is searched for along PATH. len is only tested for
   0, so name must end with a NUL. */
RVK_API int rvk_get_absolute_path(const char *name, size_t len, char *buf, size_t size)
{
    if (name == NULL || buf == NULL || size == 0 || len == 0) {
        return -1;
    }
    if (name[0] == '/') {
        return strcpy_s(buf, size, name) == 0 ? 0 : -1;
    }
    char resolved[PATH_MAX];
    if (strchr(name, '/') != NULL) {
        if (realpath(name, resolved) == NULL) {
            return -1;
        }
        return strcpy_s(buf, size, resolved) == 0 ? 0 : -1;
    }
    const char *path = getenv("PATH");
    if (path == NULL) {
        return -1;
    }
    const char *p = path;
    for (;;) {
        const char *end = strchr(p, ':');
        size_t dlen = end != NULL ? (size_t)(end - p) : strlen(p);
        char cand[PATH_MAX];
        int n;
        /* An empty element of PATH means the current directory. With PATH "/usr/bin::/bin" and the
           name "cc" the candidates are /usr/bin/cc, ./cc and /bin/cc. */
        if (dlen == 0) {
            n = sprintf_s(cand, sizeof(cand), "./%s", name);
        } else {
            n = sprintf_s(cand, sizeof(cand), "%.*s/%s", (int)dlen, p, name);
        }
        /* The first readable candidate ends the search. If it came from a relative element it is
           resolved first, and a failure there is final. */
        if (n > 0 && access(cand, R_OK) == 0) {
            if (cand[0] == '/') {
                return strcpy_s(buf, size, cand) == 0 ? 0 : -1;
            }
            if (realpath(cand, resolved) == NULL) {
                return -1;
            }
            return strcpy_s(buf, size, resolved) == 0 ? 0 : -1;
        }
        if (end == NULL) {
            break;
        }
        p = end + 1;
    }
    return -1;
}

/* ---- processes ------------------------------------------------------------ */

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
    size_t got = read_full(fd, buf, size, -1);
    close(fd);
    return (ssize_t)got;
}

RVK_API char *rvk_get_proc_exec(unsigned pid, char *buf, size_t size)
{
    char path[64];
    if (buf == NULL || size == 0 || sprintf_s(path, sizeof(path), "/proc/%u/exe", pid) < 0) {
        return NULL;
    }
    /* readlink does not terminate its result, so one byte is held back for the NUL. */
    ssize_t n = readlink(path, buf, size - 1);
    if (n < 0) {
        return NULL;
    }
    buf[n] = '\0';
    return buf;
}

/* A process whose stat file cannot be opened gives 0 and other failures give -1. Callers must
   treat both as no parent. */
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
    /* The text behind the parenthesis begins with the state letter and the parent id. From "12 (a)
       b) S 7" this reads S and 7. */
    if (sscanf(close_paren + 1, " %c %d", &state, &ppid) != 2) {
        return -1;
    }
    return ppid;
}

RVK_API int rvk_process_is_make(const char *name)
{
    return rvk_match_namelist(8, g_rvk_make_names, name);
}

static int read_comm(unsigned pid, char *buf, size_t size)
{
    ssize_t n = rvk_get_proc_info(pid, "comm", buf, size - 1);
    if (n < 0) {
        return -1;
    }
    buf[n] = '\0';
    char *s = rvk_strstrip(buf, size);
    /* rvk_strstrip may return a pointer inside buf, so the text is moved back to its start. The
       ranges can overlap, hence memmove. */
    memmove(buf, s, strlen(s) + 1);
    return 0;
}

/* Returns 1 when the parent is a script, a shell, a make program or another build driver. */
RVK_API int rvk_is_valid_parent(void)
{
    unsigned ppid = (unsigned)rvk_libc_getppid();
    char comm[RVK_PATH_SIZE];
    /* The kernel cuts the name in comm at 15 characters. Names of that length may be incomplete,
       so only shorter ones are compared. */
    if (read_comm(ppid, comm, sizeof(comm)) == 0 && strlen(comm) <= 14) {
        if (rvk_ends_with(comm, ".sh") || rvk_ends_with(comm, ".py") || rvk_starts_with(comm, "rpm-tmp.") ||
            rvk_starts_with(comm, "python") || rvk_process_is_make(comm) ||
            rvk_match_namelist(9, g_rvk_shell_names, comm) || rvk_match_namelist(6, k_build_drivers, comm)) {
            return 1;
        }
    }
    char exe[RVK_PATH_SIZE];
    /* A script started by its own name shows that name in comm, while its executable is still the
       shell. */
    if (rvk_get_proc_exec(ppid, exe, sizeof(exe)) != NULL &&
        rvk_match_namelist(9, g_rvk_shell_names, rvk_basename(exe))) {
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
    /* The words in cmdline are separated by NUL bytes, so strlen stops at the end of the first.
       "sh", NUL, "./configure", NUL has 15 bytes: first is 2, and the second word begins at 3. */
    size_t first = strlen(cmdline);
    /* With one word only, first + 1 reaches n and the result stays empty. */
    if ((ssize_t)first + 1 >= n) {
        return;
    }
    (void)strncpy_s(buf, size, cmdline + first + 1, size - 1);
}

/* Climbs from pid through its parents until one of them settles the question. Reaching process 1,
   or a process that cannot be read, gives 0. */
RVK_API int rvk_is_configure_or_test_process(int pid)
{
    /* The bound ends the walk even if the parent links, read one at a time while processes come
       and go, should form a loop. */
    for (int guard = 0; guard < 4096; guard++) {
        if (pid <= 1) {
            return 0;
        }
        char comm[RVK_PATH_SIZE];
        if (read_comm((unsigned)pid, comm, sizeof(comm)) != 0) {
            return 0;
        }
        /* These two names end the search with 0, before the parents above them are looked at. */
        if (strcmp(comm, "sshd") == 0 || strcmp(comm, "configure") == 0) {
            return 0;
        }
        char word[RVK_PATH_SIZE];
        if (rvk_process_is_make(comm)) {
            /* For a make process the first argument decides: "make check" and "make test-all" both
               give 1. */
            second_word((unsigned)pid, word, sizeof(word));
            if (rvk_starts_with(word, "test") || rvk_starts_with(word, "check")) {
                return 1;
            }
        } else if (rvk_match_namelist(9, g_rvk_shell_names, comm) || strcmp(comm, "perl") == 0) {
            /* For a shell or perl the second word is the script. "sh ./configure" has the base
               name "configure" and gives 1, as does "sh config.status". */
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

/* ---- LD_PRELOAD ----------------------------------------------------------- */

/* 1 when a preload entry names this library: by its file name, or as the
 * very file this process loaded. */
static int is_own_entry(const char *entry, size_t len)
{
    char name[PATH_MAX];
    if (len == 0 || len >= sizeof(name)) {
        return 0;
    }
    /* The entry is a piece of a longer list without a NUL of its own, so it is copied before the
       string functions see it. */
    memcpy(name, entry, len);
    name[len] = '\0';
    const char *base = rvk_basename(name);
    if (strcmp(base, "librvk_env.so") == 0 || strcmp(base, "rvk_env.so") == 0) {
        return 1;
    }
    Dl_info info;
    struct stat a;
    struct stat b;
    /* The address of a function in this library tells dladdr which file it was loaded from. Equal
       device and inode numbers then reveal the same file under another name or through a link. */
    if (dladdr((void *)rvk_strip_ldpreload, &info) != 0 && info.dli_fname != NULL &&
        stat(info.dli_fname, &a) == 0 && stat(name, &b) == 0) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    return 0;
}

static int is_preload_sep(char c)
{
    return c == ' ' || c == ':' || c == '\t' || c == '\n';
}

/* Returns a new string without our entries, or NULL if there were none or memory ran out.
   "a.so:librvk_env.so:b.so" becomes "a.so:b.so". */
RVK_API char *rvk_strip_ldpreload(const char *value)
{
    if (value == NULL) {
        return NULL;
    }
    size_t len = strlen(value);
    /* Text is only left out or copied once, so the result is never longer than the input. */
    char *out = malloc(len + 1);
    if (out == NULL) {
        return NULL;
    }
    size_t o = 0;
    int removed = 0;
    const char *p = value;
    /* The loader splits the list at blanks and colons; an entry of ours is
     * cut out together with the separators that follow it (or, for the last
     * entry, those that precede it). Other entries keep their text. */
    while (*p != '\0') {
        const char *sep_start = p;
        while (*p != '\0' && is_preload_sep(*p)) {
            p++;
        }
        const char *tok = p;
        while (*p != '\0' && !is_preload_sep(*p)) {
            p++;
        }
        size_t tlen = (size_t)(p - tok);
        /* No entry follows, only separators at the end of the list, and these are kept as they
           are. */
        if (tlen == 0) {
            memcpy(out + o, sep_start, (size_t)(tok - sep_start));
            o += (size_t)(tok - sep_start);
            break;
        }
        if (is_own_entry(tok, tlen)) {
            removed = 1;
            /* Nothing has been copied yet, so a separator kept here would stand at the front of
               the result: "librvk_env.so b.so" becomes "b.so". */
            if (o == 0) {
                /* Leading entry: drop the separators after it as well. */
                while (*p != '\0' && is_preload_sep(*p)) {
                    p++;
                }
            }
            continue;
        }
        memcpy(out + o, sep_start, (size_t)(p - sep_start));
        o += (size_t)(p - sep_start);
    }
    out[o] = '\0';
    if (!removed) {
        free(out);
        return NULL;
    }
    return out;
}

RVK_API void rvk_recover_ldpreload(void)
{
    const char *value = getenv("LD_PRELOAD");
    if (value == NULL || value[0] == '\0') {
        return;
    }
    char *stripped = rvk_strip_ldpreload(value);
    /* NULL also means that the list does not name this library, and the variable is then left
       alone. */
    if (stripped == NULL) {
        return;
    }
    size_t n = strspn(stripped, " :\t\n");
    /* Only separators are left, so the variable is removed instead of being set to a list without
       entries. */
    if (stripped[n] == '\0') {
        unsetenv("LD_PRELOAD");
    } else {
        setenv("LD_PRELOAD", stripped + n, 1);
    }
    /* setenv makes its own copy, so the buffer can be released. */
    free(stripped);
}

/* Returns 0 when at least one word was stored and 1 otherwise. vec must hold at least limit
   buffers of size bytes each, since the words are copied into them. */
RVK_API int rvk_split_env_2_list(char **vec, const char *name, int limit, size_t size)
{
    const char *value = getenv(name);
    if (vec == NULL || value == NULL || value[0] == '\0' || limit <= 0) {
        return 1;
    }
    int taken = 0;
    const char *p = value;
    while (*p != '\0' && taken < limit) {
        const char *end = strchr(p, ' ');
        size_t len = end != NULL ? (size_t)(end - p) : strlen(p);
        /* Several spaces in a row give empty pieces, which use no slot. A word that cannot be
           copied uses none either, and the next one takes its place. */
        if (len > 0) {
            if (strncpy_s(vec[taken], size, p, len) == 0) {
                taken++;
            }
        }
        if (end == NULL) {
            break;
        }
        p = end + 1;
    }
    return taken > 0 ? 0 : 1;
}

/* Starts a program that the caller does not wait for: a child forks a grandchild, which runs the
   program, and the child leaves at once. */
RVK_API void rvk_run_detached(char *const argv[])
{
    pid_t child = fork();
    if (child < 0) {
        return;
    }
    if (child == 0) {
        /* These changes affect only the child's copy of the state and are inherited by the
           grandchild. The calling process keeps its settings. */
        g_rvk_trace_cmd = NULL;
        g_rvk_cfg->per_program = 1;
        g_rvk_cfg->prog[0].mask = 0;
        rvk_cfg_changed();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            (void)rvk_run_helper(argv, -1, 1);
        }
        /* Reached by the child directly and by the grandchild after its helper has ended, so
           neither returns into the code of the caller. */
        rvk_real_exit(0);
    }
    int status;
    if (waitpid(child, &status, WNOHANG) != child) {
        rvk_log(LOG_INFO, "waitpid error ...\n");
    }
}

/* Runs the tool, found along PATH, with the file as its only argument. len is only tested for 0,
   so file must end with a NUL. */
RVK_API void rvk_trace_cmd_default(const char *file, size_t len, const char *tool)
{
    if (file == NULL || len == 0 || tool == NULL) {
        return;
    }
    char *argv[] = {(char *)tool, (char *)file, NULL};
    rvk_run_detached(argv);
}
