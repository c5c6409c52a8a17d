/* Small text and memory helpers of the build trace: names, suffixes,
 * blanks, and the words of a list variable. */
#include "rvk_priv.h"

#include <ctype.h>
#include <stdlib.h>

/* The result points into path, so it lives only as long as path does. A path ending in a slash
   gives an empty string; path must not be null. */
const char *rvk_basename(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

int rvk_starts_with(const char *text, const char *prefix)
{
    return text != NULL && strncmp(text, prefix, strlen(prefix)) == 0;
}

/* An empty suffix matches every non-null text. The length test must come first, or text + a - b
   would point before the start of a shorter text. */
int rvk_ends_with(const char *text, const char *suffix)
{
    if (text == NULL) {
        return 0;
    }
    size_t a = strlen(text);
    size_t b = strlen(suffix);
    return a >= b && strcmp(text + a - b, suffix) == 0;
}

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
    /* Tested while still signed: a negative size cast to size_t would become a huge request. */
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
    /* Takes lb + 1 bytes so that the terminator of b also ends the joined string. */
    memcpy(out + la, b, lb + 1);
    return out;
}

/* Returns a new string for the caller to free, without the directory. The last dot goes too, so
   suffix brings its own: "/a/b.tar.gz" with ".o" gives "b.tar.o". */
RVK_API char *rvk_change_filename_suffix(const char *path, const char *suffix)
{
    if (path == NULL || suffix == NULL) {
        return NULL;
    }
    const char *base = rvk_basename(path);
    /* Searching only the base name keeps a dot in a directory, as in "/a.d/b", from being taken
       for the suffix. */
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

/* Trims in place and returns a pointer that may lie inside text, so an allocated buffer must be
   freed through the original pointer. When no terminator occurs within len bytes, text[len] is
   written and must exist. */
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

/* Works in place because out never overtakes p. Leading and trailing runs shrink to one space
   rather than vanish: " a\t\n b " becomes " a b ". */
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

/* Returns 0 once at least one word is stored, else 1. Each of the limit entries of vec must point
   to size bytes. */
RVK_API int rvk_split_env_2_list(char **vec, const char *name, int limit, size_t size)
{
    const char *value = rvk_getenv(name);
    if (vec == NULL || value == NULL || value[0] == '\0' || limit <= 0) {
        return 1;
    }
    int taken = 0;
    const char *p = value;
    while (*p != '\0' && taken < limit) {
        const char *end = strchr(p, ' ');
        size_t len = end != NULL ? (size_t)(end - p) : strlen(p);
        /* Consecutive spaces give empty words, which use no slot. */
        if (len > 0) {
            if (strncpy_s(vec[taken], size, p, len) == 0) {
                /* Advances only on success, so the slot of a word that did not fit goes to the
                   next one. */
                taken++;
            } else {
                rvk_alert("%s %s: a word of %zu characters is left out\n", "rvk_split_env_2_list", name, len);
            }
        }
        if (end == NULL) {
            p += len;
            break;
        }
        p = end + 1;
    }
    /* Skips trailing spaces, so "a b  " with limit 2 raises no alert while "a b c" does. */
    p += strspn(p, " ");
    if (taken == limit && *p != '\0') {
        rvk_alert("%s %s: only the first %d words are used\n", "rvk_split_env_2_list", name, limit);
    }
    return taken > 0 ? 0 : 1;
}
