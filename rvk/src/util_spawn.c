/* Helper programs run by the build trace: started without a shell, with
 * this library out of their environment, their output captured through a
 * pipe or an unnamed temporary file; and the LD_PRELOAD list without this
 * library. */
#include "rvk_priv.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const char *rvk_helper_path(const char *name, char *buf, size_t size)
{
    static const char *const dirs[] = {"/usr/bin", "/bin", "/usr/local/bin"};
    for (size_t i = 0; i < RVK_COUNT(dirs); i++) {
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
    char **env = malloc((n + 2) * sizeof(char *));
    if (env == NULL) {
        return NULL;
    }
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        if (!rvk_starts_with(environ[i], "LD_PRELOAD=")) {
            env[k++] = environ[i];
        }
    }
    env[k++] = "LD_PRELOAD=";
    env[k] = NULL;
    return env;
}

int rvk_wait_child(pid_t pid)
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

int rvk_spawn_helper(char *const argv[], int out_fd, int search_path, pid_t *pid)
{
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) {
        return -1;
    }
    int ok = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0) == 0;
    if (out_fd >= 0) {
        ok = ok && posix_spawn_file_actions_adddup2(&fa, out_fd, 1) == 0;
    } else {
        ok = ok && posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0) == 0;
    }
    ok = ok && posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0) == 0;
    char **env = ok ? helper_env() : NULL;
    int rc = -1;
    if (env != NULL) {
        rc = search_path ? posix_spawnp(pid, argv[0], &fa, NULL, argv, env)
                         : posix_spawn(pid, argv[0], &fa, NULL, argv, env);
        free(env);
    }
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? 0 : -1;
}

int rvk_run_helper(char *const argv[], int out_fd, int search_path)
{
    pid_t pid;
    if (rvk_spawn_helper(argv, out_fd, search_path, &pid) != 0) {
        return -1;
    }
    return rvk_wait_child(pid);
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
    if (rvk_run_helper(argv, fd, 0) < 0) {
        close(fd);
        return -1;
    }
    size_t got = rvk_read_full(fd, buf, count, 0);
    close(fd);
    if (got < count) {
        memset(buf + got, 0, count - got);
        return 0;
    }
    return 1;
}

RVK_API void rvk_run_detached(char *const argv[])
{
    pid_t child = fork();
    if (child < 0) {
        return;
    }
    if (child == 0) {
        g_rvk_trace_cmd = NULL;
        g_rvk_cfg->per_program = 1;
        g_rvk_cfg->prog[0].mask = 0;
        rvk_cfg_changed();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            (void)rvk_run_helper(argv, -1, 1);
        }
        rvk_real_exit(0);
    }
    int status;
    if (waitpid(child, &status, WNOHANG) != child) {
        rvk_log(LOG_INFO, "waitpid error ...\n");
    }
}

RVK_API void rvk_trace_cmd_default(const char *file, size_t len, const char *tool)
{
    if (file == NULL || len == 0 || tool == NULL) {
        return;
    }
    char *argv[] = {(char *)tool, (char *)file, NULL};
    rvk_run_detached(argv);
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
    memcpy(name, entry, len);
    name[len] = '\0';
    const char *base = rvk_basename(name);
    if (strcmp(base, "librvk_env.so") == 0 || strcmp(base, "rvk_env.so") == 0) {
        return 1;
    }
    Dl_info info;
    struct stat a;
    struct stat b;
    if (dladdr((void *)rvk_strip_ldpreload, &info) != 0 && info.dli_fname != NULL && stat(info.dli_fname, &a) == 0 &&
        stat(name, &b) == 0) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    return 0;
}

static int is_preload_sep(char c)
{
    return c == ' ' || c == ':' || c == '\t' || c == '\n';
}

RVK_API char *rvk_strip_ldpreload(const char *value)
{
    if (value == NULL) {
        return NULL;
    }
    size_t len = strlen(value);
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
        if (tlen == 0) {
            memcpy(out + o, sep_start, (size_t)(tok - sep_start));
            o += (size_t)(tok - sep_start);
            break;
        }
        if (is_own_entry(tok, tlen)) {
            removed = 1;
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
    const char *value = rvk_getenv("LD_PRELOAD");
    if (value == NULL || value[0] == '\0') {
        return;
    }
    char *stripped = rvk_strip_ldpreload(value);
    if (stripped == NULL) {
        return;
    }
    size_t n = strspn(stripped, " :\t\n");
    if (stripped[n] == '\0') {
        (void)rvk_unsetenv("LD_PRELOAD");
    } else {
        (void)rvk_setenv("LD_PRELOAD", stripped + n);
    }
    free(stripped);
}
