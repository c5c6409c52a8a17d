/* Files as the build trace sees them: input tests, file types (by
 * extension, else by the file program), SHA-256 checksums, absolute tool
 * paths and whole-file reads. */
#include "rvk_priv.h"

#include <ctype.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

/* Returns a malloc'd, NUL-terminated copy that the caller must free. NULL stands for a null path,
   a file that can't be opened, anything but a regular file, and also an empty file, so a caller
   can't tell "empty" from "failed". The length isn't handed back. */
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
    /* cap counts data bytes, and the block always has one more for the terminator. For a 10-byte
       file cap is 11: the first read gets 10 bytes, the second asks for 1 and meets the end, so
       the buffer needn't grow. */
    char *data = malloc(cap + 1);
    if (data == NULL) {
        close(fd);
        return NULL;
    }
    for (;;) {
        if (len == cap) {
            /* The result goes to a separate pointer because a failed realloc leaves the old block
               allocated, and data must still reach the return or the free below. */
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
        free(data);
        return NULL;
    }
    data[len] = '\0';
    return data;
}

/* Reads until count bytes are in, the input ends or an error occurs; a short count stands for both
   of the latter. A non-negative at uses pread and leaves the descriptor's offset alone, a negative
   one reads on from that offset. No terminator is added. */
size_t rvk_read_full(int fd, char *buf, size_t count, off_t at)
{
    size_t got = 0;
    while (got < count) {
        ssize_t n = at >= 0 ? pread(fd, buf + got, count - got, at + (off_t)got) : read(fd, buf + got, count - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += (size_t)n;
    }
    return got;
}

/* A name that begins with a dash is handed over as "./name", so neither an
 * option nor the standard-input name "-" can be made of it. */
static char *safe_operand(const char *path)
{
    if (path[0] == '-') {
        return rvk_append_filename_suffix("./", path);
    }
    /* Duplicated rather than returned as is, because the callers free the operand whichever branch
       made it. */
    return strdup(path);
}

/* Gives 1 for text, 2 for a shared library or archive, and 0 for any other type as well as for
   every failure to find out. */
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
    /* The prefix tests below need the MIME type at the very start of the output: -i asks for it
       and -b drops the file name in front. -L makes a symbolic link count as its target. */
    char *argv[] = {helper, "-b", "-L", "-i", "--", operand, NULL};
    char out[4097];
    int r = rvk_get_cmd_callback_from_tmpfile(argv, out, 4096);
    free(operand);
    if (r != 0) {
        return 0;
    }
    /* out is one byte larger than the size passed to the call, so this index is in bounds even
       when the output fills it. */
    out[4096] = '\0';
    if (rvk_starts_with(out, "text")) {
        return 1;
    }
    if (rvk_starts_with(out, "application/x-sharedlib") || rvk_starts_with(out, "application/x-archive")) {
        return 2;
    }
    return 0;
}

static int is_hex64(const char *s)
{
    /* A short string stops the loop at its NUL, so s[64] is read only after 64 hex digits.
       Checking that byte rejects a longer run of digits. */
    for (int i = 0; i < 64; i++) {
        if (!isxdigit((unsigned char)s[i])) {
            return 0;
        }
    }
    return s[64] == ' ' || s[64] == '\0' || s[64] == '\n';
}

/* On success buf holds 64 lowercase digits, with a terminator only if size is above 64; a caller
   passing exactly 64 bytes must not treat it as a string. On failure buf is left untouched. */
RVK_API int rvk_get_sha256sum(const char *path, char *buf, size_t size)
{
    if (path == NULL || buf == NULL || size < 64 || path[0] == '\0') {
        return -1;
    }
    if (access(path, F_OK) != 0) {
        return -1;
    }
    struct timeval start;
    /* start is filled in only when timed is set, so the accounting at the end has to test timed
       first. */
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
    if (rvk_spawn_helper(argv, fds[1], 0, &pid) == 0) {
        /* Our copy of the write end must go before reading, or read would never report the end of
           the output. The -1 keeps the cleanup below from closing the descriptor twice. */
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
            /* Output that doesn't fit is dropped, but reading goes on so the helper can't block on
               a full pipe. With got at 150 and 100 bytes read, 9 are kept. The digest comes first,
               so a long file name can't push it out. */
            if (take > sizeof(out) - 1 - got) {
                take = sizeof(out) - 1 - got;
            }
            memcpy(out + got, chunk, take);
            got += take;
        }
        out[got] = '\0';
        /* Waiting comes after the pipe is drained; the other order could hang on a helper still
           trying to write. */
        int status = rvk_wait_child(pid);
        /* An escaped name makes the line begin with a backslash. */
        const char *sum = out[0] == '\\' ? out + 1 : out;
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
    /* Still open here only if the helper wasn't started. */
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

/* Gives 1 for an existing regular file, 0 for other names and -1 for NULL. The first character is
   tested before the file system, so a real file called "-x.c" still gives 0. */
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

/* Success is 0 here, unlike rvk_check_input_valid, where a valid input gives 1. */
RVK_API int rvk_check_dir_exist(const char *path)
{
    struct stat st;
    if (path == NULL || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return -1;
    }
    return 0;
}

/* Extensions are compared with their dot and case, so ".Cpp" matches nothing here. The numbers are
   returned unchanged and must agree with the RVK_FT_ values that rvk_is_source_file tests. */
static const struct {
    const char *ext;
    uint32_t type;
} k_ext_table[] = {
    {".c", 1},    {".C", 1},   {".cc", 1},  {".CC", 1},  {".cp", 1},  {".CP", 1},   {".rc", 1},  {".cpp", 1},
    {".CPP", 1},  {".cxx", 1}, {".CXX", 1}, {".x", 1},   {".c++", 1}, {".C++", 1},  {".m", 1},   {".mm", 1},
    {".M", 1},    {".c++", 1}, {".F", 2},   {".fpp", 2}, {".F03", 2}, {".F08", 2},  {".FPP", 2}, {".FTN", 2},
    {".F95", 2},  {".f", 2},   {".for", 2}, {".FOR", 2}, {".ftn", 2}, {".f90", 2},  {".F90", 2}, {".f95", 2},
    {".f03", 2},  {".f08", 2}, {".i", 4},   {".ii", 4},  {".mi", 4},  {".mii", 4},  {".s", 5},   {".S", 5},
    {".sx", 5},   {".asm", 5}, {".o", 6},   {".obj", 6}, {".os", 6},  {".h", 3},    {".H", 3},   {".hh", 3},
    {".HH", 3},   {".hp", 3},  {".HP", 3},  {".hpp", 3}, {".HPP", 3}, {".hxx", 3},  {".HXX", 3}, {".h++", 3},
    {".H++", 3},  {".tcc", 3}, {".TCC", 3}, {".inc", 3}, {".imp", 3}, {".impl", 3}, {".tpp", 3}, {".inl", 3},
    {".ixx", 3},  {".ipp", 3}, {".gch", 8}, {".so", 7},  {".a", 7},   {".ld", 9},   {".d", 10},  {".dd", 10},
    {".tkv", 13},
};

RVK_API uint32_t rvk_input_file_type(const char *path)
{
    if (path == NULL) {
        return RVK_FT_OTHER;
    }
    /* Only the text after the last dot counts: "a.tar.c" gives ".c" and type 1 without touching
       the file, while "libx.so.1" gives ".1", isn't in the table and costs a run of the file
       program. A name with no dot never starts it. */
    const char *dot = strrchr(path, '.');
    if (dot == NULL) {
        return RVK_FT_OTHER;
    }
    for (size_t i = 0; i < RVK_COUNT(k_ext_table); i++) {
        if (strcmp(dot, k_ext_table[i].ext) == 0) {
            return k_ext_table[i].type;
        }
    }
    return rvk_get_file_type(path) == 1 ? RVK_FT_TEXT : RVK_FT_OTHER;
}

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

/* len is only checked for zero; name itself must be NUL-terminated. A name with a slash is taken
   relative to the current directory, a bare one is searched in PATH. A result too long for buf
   gives -1. */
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
    const char *path = rvk_getenv("PATH");
    if (path == NULL) {
        return -1;
    }
    const char *p = path;
    for (;;) {
        const char *end = strchr(p, ':');
        size_t dlen = end != NULL ? (size_t)(end - p) : strlen(p);
        char cand[PATH_MAX];
        int n;
        /* An empty PATH element means the current directory: in "/bin::/usr/bin" the middle one
           has dlen 0 and "cc" becomes "./cc". */
        if (dlen == 0) {
            n = sprintf_s(cand, sizeof(cand), "./%s", name);
        } else {
            n = sprintf_s(cand, sizeof(cand), "%.*s/%s", (int)dlen, p, name);
        }
        if (n > 0 && access(cand, R_OK) == 0) {
            /* An absolute candidate is returned without resolving links, so the tool keeps the
               name it was found by; a relative one needs realpath to become absolute. */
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
