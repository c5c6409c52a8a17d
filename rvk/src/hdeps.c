/* Header dependencies of a compile. With RVK_TRACE_HDEPS set to "m" or
 * "mm", the compiler proper ("cc1", "cc1plus") is run a second time, before
 * its own main, with -M or -MM and -MF; the make rule it writes names the
 * source and the headers it read, which are recorded as head_file_table rows
 * and source_head_table relations from the source.
 *
 * The second run gets an argument vector (no shell) and an environment
 * without this library; its scratch files live in a private folder made by
 * mkdtemp below TMPDIR (or /tmp), never under predictable names in the
 * build's own folder, and the folder is removed afterwards. */
#include "rvk_priv.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

enum { HDEPS_OFF = 0, HDEPS_ALL = 1, HDEPS_USER = 2 };

static int hdeps_mode(void)
{
    const char *v = rvk_getenv("RVK_TRACE_HDEPS");
    if (v == NULL) {
        return HDEPS_OFF;
    }
    if (strcmp(v, "m") == 0) {
        return HDEPS_ALL;
    }
    return strcmp(v, "mm") == 0 ? HDEPS_USER : HDEPS_OFF;
}

RVK_API int rvk_parse_cc1_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    (void)entry;
    if (argv == NULL) {
        return 0;
    }
    const char *out = rvk_get_gcc_output_name(argc, argv);
    if (out == NULL || strcmp(out, "/dev/null") == 0) {
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        if (argv[i] != NULL && strcmp(argv[i], "-fpreprocessed") == 0) {
            return 0;
        }
    }
    rvk_trace_hfile(argc, argv);
    return 0;
}

/* ---- the make rule ------------------------------------------------------ */

/* Reads the words of a make rule: the text read, and where decoded words
 * are written (a buffer as long as the text, which is enough: a word never
 * grows when decoded, and each is followed by a separator in the text). */
typedef struct {
    const char *in;
    char *out;
} rule_cursor_t;

/* The next word of the rule, decoded: "\ " and "\<tab>" after an odd run of
 * backslashes are a blank of the name (half the run of backslashes kept),
 * "\#" is "#", "$$" is "$". Blanks and backslash-newline continuations
 * separate words; an unescaped newline or the end of the text ends the
 * rule. Gives the word, or null at the end of the rule. */
static char *next_word(rule_cursor_t *c)
{
    const char *p = c->in;
    for (;;) {
        if (*p == ' ' || *p == '\t' || *p == '\r') {
            p++;
        } else if (p[0] == '\\' && p[1] == '\n') {
            p += 2;
        } else if (p[0] == '\\' && p[1] == '\r' && p[2] == '\n') {
            p += 3;
        } else {
            break;
        }
    }
    if (*p == '\0' || *p == '\n') {
        c->in = p;
        return NULL;
    }
    char *word = c->out;
    char *w = word;
    for (;;) {
        if (*p == '\\') {
            size_t run = strspn(p, "\\");
            char after = p[run];
            if (after == ' ' || after == '\t') {
                memcpy(w, p, run / 2);
                w += run / 2;
                p += run;
                if (run % 2 == 0) {
                    break;
                }
                *w++ = *p++;
                continue;
            }
            if (after == '\n' || (after == '\r' && p[run + 1] == '\n')) {
                /* The last backslash continues the line. */
                memcpy(w, p, run - 1);
                w += run - 1;
                p += run - 1;
                break;
            }
            if (after == '#' && run == 1) {
                *w++ = '#';
                p += 2;
                continue;
            }
            memcpy(w, p, run);
            w += run;
            p += run;
            continue;
        }
        if (p[0] == '$' && p[1] == '$') {
            *w++ = '$';
            p += 2;
            continue;
        }
        if (*p == '\0' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
            break;
        }
        *w++ = *p++;
    }
    *w++ = '\0';
    c->in = p;
    c->out = w;
    return word;
}

RVK_API rvk_trace_file_t *rvk_get_hdep_input(const char *rule, char **source)
{
    if (rule == NULL || source == NULL) {
        return NULL;
    }
    *source = NULL;
    char *words = malloc(strlen(rule) + 1);
    if (words == NULL) {
        return NULL;
    }
    rule_cursor_t c = {rule, words};
    /* The targets, up to the word that ends with the rule's colon. */
    for (;;) {
        char *target = next_word(&c);
        if (target == NULL || strcmp(target, "-:") == 0) {
            free(words);
            return NULL;
        }
        size_t len = strlen(target);
        if (target[len - 1] == ':') {
            break;
        }
    }
    char *src = next_word(&c);
    if (src == NULL) {
        free(words);
        return NULL;
    }
    rvk_trace_file_t *headers = NULL;
    for (char *word = next_word(&c); word != NULL; word = next_word(&c)) {
        if (rvk_append_trace_file(&headers, word) < 0) {
            rvk_alert("%s header list of %s cut short: out of memory\n", "rvk_get_hdep_input", src);
            break;
        }
    }
    /* The source moves to the start of the buffer, which the caller frees. */
    memmove(words, src, strlen(src) + 1);
    *source = words;
    return headers;
}

/* ---- recording ---------------------------------------------------------- */

RVK_API int rvk_prepare_head_file(int pwd_id, rvk_trace_file_t *list)
{
    int count = 0;
    for (rvk_trace_file_t *n = list; n != NULL; n = n->next) {
        /* System headers are read by nearly every compile: one that has a
         * row is found by name, without a checksum. */
        if (rvk_starts_with(n->path, "/usr/")) {
            int id = rvk_get_obj_id_by_filename(n->path, RVK_T_HEAD_FILE);
            if (id > 0) {
                n->id = id;
                continue;
            }
        }
        if (rvk_get_sha256sum(n->path, n->checksum, sizeof(n->checksum)) != 0) {
            n->checksum[0] = '\0';
            continue;
        }
        if (!rvk_starts_with(n->path, "/usr/")) {
            int id = rvk_get_obj_id_by_checksum(n->path, n->checksum, pwd_id, RVK_T_HEAD_FILE);
            n->id = id > 0 ? id : 0;
        }
        count += n->id <= 0;
    }
    return count;
}

typedef struct {
    int id; /* the working directory's, or the source's */
    rvk_trace_file_t *list;
} head_rows_t;

static int write_head_rows(void *ctx)
{
    const head_rows_t *h = ctx;
    for (const rvk_trace_file_t *n = h->list; n != NULL; n = n->next) {
        if (n->checksum[0] != '\0' && n->id <= 0) {
            RVK_BATCH_ROW(rvk_insert_head_file_sqlite(h->id, n->path, n->checksum));
        }
    }
    return 0;
}

RVK_API void rvk_insert_head_file(int pwd_id, rvk_trace_file_t *list)
{
    head_rows_t h = {pwd_id, list};
    rvk_db_rows(rvk_get_input_insert_num(list), write_head_rows, &h);
}

RVK_API int rvk_update_head_id(int pwd_id, rvk_trace_file_t *list)
{
    int with_id = 0;
    for (rvk_trace_file_t *n = list; n != NULL; n = n->next) {
        if (n->checksum[0] != '\0' && n->id <= 0) {
            int id = rvk_get_obj_id_by_checksum(n->path, n->checksum, pwd_id, RVK_T_HEAD_FILE);
            n->id = id > 0 ? id : 0;
        }
        with_id += n->id > 0;
    }
    return with_id;
}

static int write_source_head_rows(void *ctx)
{
    const head_rows_t *h = ctx;
    for (const rvk_trace_file_t *n = h->list; n != NULL; n = n->next) {
        if (n->id > 0) {
            RVK_BATCH_ROW(rvk_insert_source_head(h->id, n->id));
        }
    }
    return 0;
}

RVK_API void rvk_insert_head_depend_table(int source_id, rvk_trace_file_t *list)
{
    int count = 0;
    for (const rvk_trace_file_t *n = list; n != NULL; n = n->next) {
        count += n->id > 0;
    }
    head_rows_t h = {source_id, list};
    rvk_db_rows(count, write_source_head_rows, &h);
}

/* The source's row in source_file_table (written as only read when there
 * is none yet); 0 when it has no checksum or no row. */
static int source_id(const char *source, int pwd_id)
{
    char sum[RVK_CHECKSUM_SIZE];
    if (rvk_get_sha256sum(source, sum, sizeof(sum)) != 0) {
        return 0;
    }
    sum[RVK_CHECKSUM_SIZE - 1] = '\0';
    int id = rvk_get_obj_id_by_checksum(source, sum, pwd_id, RVK_T_SOURCE_FILE);
    if (id <= 0) {
        (void)rvk_insert_source_file(0, pwd_id, source, sum);
        id = rvk_get_obj_id_by_checksum(source, sum, pwd_id, RVK_T_SOURCE_FILE);
    }
    return id > 0 ? id : 0;
}

static void record_rule(const char *rule)
{
    char *source = NULL;
    rvk_trace_file_t *headers = rvk_get_hdep_input(rule, &source);
    if (headers == NULL) {
        free(source);
        return;
    }
    int pwd = rvk_db_get_pwd_id();
    int src = pwd > 0 ? source_id(source, pwd) : 0;
    if (src > 0) {
        if (rvk_prepare_head_file(pwd, headers) > 0) {
            rvk_insert_head_file(pwd, headers);
        }
        if (rvk_update_head_id(pwd, headers) > 0) {
            rvk_insert_head_depend_table(src, headers);
        }
    }
    rvk_free_trace_file(headers);
    free(source);
}

/* ---- the second run ----------------------------------------------------- */

/* The folder for scratch files: TMPDIR when it names an absolute
 * directory, else /tmp. */
static const char *scratch_parent(void)
{
    const char *dir = rvk_getenv("TMPDIR");
    struct stat st;
    if (dir != NULL && dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
        return dir;
    }
    return "/tmp";
}

/* The compiler's own vector with every "-o" value replaced by the scratch
 * assembler file, followed by the listing options; null when memory is
 * short. */
static char **second_run_argv(int argc, char **argv, int mode, char *s_name, char *d_name)
{
    char **vec = calloc((size_t)argc + 4, sizeof(char *));
    if (vec == NULL) {
        return NULL;
    }
    for (int i = 0; i < argc; i++) {
        vec[i] = i > 0 && strcmp(argv[i - 1], "-o") == 0 ? s_name : argv[i];
    }
    vec[argc] = mode == HDEPS_ALL ? "-M" : "-MM";
    vec[argc + 1] = "-MF";
    vec[argc + 2] = d_name;
    return vec;
}

RVK_API void rvk_trace_hfile(int argc, char **argv)
{
    if (argv == NULL || argc < 1 || argv[0] == NULL) {
        return;
    }
    for (int i = 1; i < argc; i++) {
        if (argv[i] == NULL) {
            return;
        }
        /* The source comes from standard input: there is nothing to read
         * a second time. */
        if (strcmp(argv[i], "-") == 0 && strcmp(argv[i - 1], "-o") != 0) {
            return;
        }
    }
    int mode = hdeps_mode();
    if (mode == HDEPS_OFF) {
        return;
    }
    char dir[PATH_MAX];
    if (sprintf_s(dir, sizeof(dir), "%s/rvk_hdeps.XXXXXX", scratch_parent()) < 0 || mkdtemp(dir) == NULL) {
        rvk_log(LOG_INFO, "%s no scratch folder for the header list\n", "rvk_trace_hfile");
        return;
    }
    int pid = rvk_libc_getpid();
    char s_name[PATH_MAX];
    char d_name[PATH_MAX];
    if (sprintf_s(s_name, sizeof(s_name), "%s/rvk_trace%d.s", dir, pid) < 0 ||
        sprintf_s(d_name, sizeof(d_name), "%s/rvk_trace%d.d", dir, pid) < 0) {
        (void)rmdir(dir);
        return;
    }
    char **vec = second_run_argv(argc, argv, mode, s_name, d_name);
    if (vec != NULL) {
        /* Its diagnostics are the compiler's own, shown once by the real
         * run: the second run's standard streams are /dev/null. */
        if (rvk_run_helper(vec, -1, 0) < 0) {
            rvk_log(LOG_INFO, "%s second run of %s failed\n", "rvk_trace_hfile", argv[0]);
        }
        free(vec);
        (void)unlink(s_name);
        char *rule = rvk_get_file_content(d_name);
        if (rule != NULL) {
            record_rule(rule);
            free(rule);
        }
        (void)unlink(d_name);
    }
    (void)rmdir(dir);
}
