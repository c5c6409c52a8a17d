/* The environment of the process the library is loaded into.
 *
 * A program may define getenv, setenv and unsetenv itself and export them:
 * bash does, for its shell variables. The library's own calls would then
 * bind to the program's copies (the program comes first in the lookup
 * order), and bash's setenv called before its main only makes a shell
 * variable, which main then overwrites from the environment it was given.
 * So the library never calls those names: it reads `environ` itself, and
 * changes it with the C library's own functions, looked up in the C
 * library by handle. */
#include "rvk_priv.h"

#include <stdlib.h>
#include <unistd.h>

typedef int (*rvk_setenv_fn)(const char *, const char *, int);
typedef int (*rvk_unsetenv_fn)(const char *);

static rvk_setenv_fn g_libc_setenv;
static rvk_unsetenv_fn g_libc_unsetenv;

const char *rvk_getenv(const char *name)
{
    if (name == NULL || name[0] == '\0') {
        return NULL;
    }
    size_t len = strlen(name);
    for (char **e = environ; e != NULL && *e != NULL; e++) {
        if (strncmp(*e, name, len) == 0 && (*e)[len] == '=') {
            return *e + len + 1;
        }
    }
    return NULL;
}

void rvk_resolve_env_symbols(void)
{
    if (RVK_LOAD(g_libc_setenv) == NULL) {
        RVK_STORE(g_libc_setenv, (rvk_setenv_fn)rvk_libc_sym("setenv", "rvk_setenv"));
    }
    if (RVK_LOAD(g_libc_unsetenv) == NULL) {
        RVK_STORE(g_libc_unsetenv, (rvk_unsetenv_fn)rvk_libc_sym("unsetenv", "rvk_unsetenv"));
    }
}

int rvk_setenv(const char *name, const char *value)
{
    rvk_setenv_fn f = RVK_LOAD(g_libc_setenv);
    if (f == NULL) {
        rvk_resolve_env_symbols();
        f = RVK_LOAD(g_libc_setenv);
    }
    if (f == NULL) {
        rvk_alert("%s %s: the C library's setenv can not be found, %s is left as it is\n", "rvk_setenv", rvk_prog(),
                  name);
        return -1;
    }
    return f(name, value, 1);
}

int rvk_unsetenv(const char *name)
{
    rvk_unsetenv_fn f = RVK_LOAD(g_libc_unsetenv);
    if (f == NULL) {
        rvk_resolve_env_symbols();
        f = RVK_LOAD(g_libc_unsetenv);
    }
    if (f == NULL) {
        rvk_alert("%s %s: the C library's unsetenv can not be found, %s is left as it is\n", "rvk_unsetenv", rvk_prog(),
                  name);
        return -1;
    }
    return f(name);
}
