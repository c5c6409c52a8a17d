/* Tools described by a template file (RVK_TRACE_TEMPLATE). A section headed
 * "[program]" lists the options that introduce the program's output and
 * input files, in short form (the file is the next argument) and long form
 * ("option=file"), and the arguments never taken for inputs:
 *
 *     # comment
 *     [mytool]
 *     output_short_args=-o
 *     output_long_args=--out
 *     input_short_args=-i
 *     input_long_args=--in --config
 *     ignore_args=NULL
 *
 * A process whose program has a section and no entry of the tool table is
 * traced by the "template" entry, whose parse applies these lists. */
#include "rvk_priv.h"

#include <stdlib.h>
#include <unistd.h>

/* Loads one program's section of the template file into a single process-wide record, then uses it
   to sort a command line into output and input files. rvk_is_template_cmd finds the file and has
   rvk_read_template_conf scan for the section head; the same open stream then passes to
   rvk_get_template_cmd_array, which reads on from there. rvk_parse_template_cmd later tests each
   argument against the record, so loading has to come first. With an empty record no option
   matches, and every argument that rvk_check_input_valid accepts counts as an input. */
RVK_API rvk_template_conf_t g_rvk_template_conf;

/* The position of a key is the index of its list in the record, so this order must agree with the
   RVK_TPL_ constants passed to tpl(). */
static const char *const k_keys[RVK_TPL_LIST_COUNT] = {
    "parent_process", "output_short_args", "output_long_args", "input_short_args", "input_long_args", "ignore_args",
};

/* Gives 0 for a readable file, 1 when the variable is set but the file cannot be read, and -1 when
   it is unset, empty or too long for buf. */
RVK_API int rvk_get_templatefile(char *buf, size_t size)
{
    const char *path = rvk_getenv("RVK_TRACE_TEMPLATE");
    if (buf == NULL || path == NULL || path[0] == '\0' || strcpy_s(buf, size, path) != 0) {
        return -1;
    }
    return access(buf, R_OK) == 0 ? 0 : 1;
}

/* One line of the file, cleaned (trailing blanks, then one line feed, then
 * leading blanks removed); null at the end of the file. Lines are read
 * whole, whatever their length. */
static char *read_line(FILE *f, char **buf, size_t *cap)
{
    ssize_t n = getline(buf, cap, f);
    if (n < 0) {
        return NULL;
    }
    /* The result points into *buf, so the next call overwrites it; callers free buf, never the
       line. */
    return rvk_strstrip(*buf, (size_t)n + 1);
}

/* The length test also drops "[]" and a bare "a="; the shortest section head that gets through is
   "[x]", three characters. */
static int ignored_line(const char *line)
{
    return strlen(line) <= 2 || line[0] == '#';
}

/* The program name of a section head "[name]", or null for another line. */
static char *section_name(char *line)
{
    size_t len = strlen(line);
    if (len < 2 || line[0] != '[' || line[len - 1] != ']') {
        return NULL;
    }
    /* Cuts the bracket off in the caller's buffer, so the line can't be tested as a head a second
       time. */
    line[len - 1] = '\0';
    return line + 1;
}

/* The '=' must follow the key directly, so a longer key that merely starts with this one does not
   match. The line stays unchanged; the caller frees the returned copy. */
RVK_API char *rvk_get_args_conf(const char *line, const char *key)
{
    if (line == NULL || key == NULL) {
        return NULL;
    }
    size_t klen = strlen(key);
    if (strncmp(line, key, klen) != 0 || line[klen] != '=') {
        return NULL;
    }
    char *value = strdup(line + klen + 1);
    if (value == NULL) {
        return NULL;
    }
    rvk_del_extra_space_char(value);
    char *text = rvk_strstrip(value, strlen(value) + 1);
    /* Stripping may move the start forward, but free() needs the address strdup gave, so the text
       is shifted back to the front. */
    memmove(value, text, strlen(text) + 1);
    return value;
}

/* The words of a cleaned value as a new vector; null (the list stays
 * absent) for an empty value, "NULL", "null", or a shortage of memory. */
static char **split_words(char *value, uint32_t *count)
{
    *count = 0;
    if (value[0] == '\0' || strcmp(value, "NULL") == 0 || strcmp(value, "null") == 0) {
        return NULL;
    }
    /* Spaces plus one is an upper bound on the words: "--in --config" has one space, so n is 2 and
       three slots are allocated, the last staying null as the end mark. */
    size_t n = 1;
    for (const char *p = value; *p != '\0'; p++) {
        n += *p == ' ';
    }
    char **words = calloc(n + 1, sizeof(char *));
    if (words == NULL) {
        return NULL;
    }
    uint32_t k = 0;
    char *save = NULL;
    for (char *w = strtok_r(value, " ", &save); w != NULL; w = strtok_r(NULL, " ", &save)) {
        if ((words[k] = strdup(w)) == NULL) {
            /* calloc left null after the last stored word, so the partial vector is already
               terminated and can be released like a full one. */
            rvk_free_str_list(words);
            free(words);
            return NULL;
        }
        k++;
    }
    *count = k;
    return words;
}

RVK_API int rvk_get_args_array(const char *line, rvk_template_conf_t *conf)
{
    if (line == NULL || conf == NULL) {
        return -1;
    }
    for (int k = 0; k < RVK_TPL_LIST_COUNT; k++) {
        rvk_template_list_t *list = &conf->lists[k];
        /* The first line that fills a list wins. A value of "NULL" leaves words null, so a later
           line with the same key can still fill it. */
        if (list->words != NULL) {
            continue;
        }
        char *value = rvk_get_args_conf(line, k_keys[k]);
        if (value != NULL) {
            list->words = split_words(value, &list->count);
            free(value);
        }
    }
    return 0;
}

/* Expects f to stand just after the section head and the lists to be empty, since filled lists are
   not replaced. Reading ends at the next head or at the end of the file. */
RVK_API int rvk_get_template_cmd_array(FILE *f, rvk_template_conf_t *conf, const char *name)
{
    if (f == NULL || conf == NULL || name == NULL) {
        return -1;
    }
    free(conf->name);
    conf->name = strdup(name);
    char *buf = NULL;
    size_t cap = 0;
    for (char *line = read_line(f, &buf, &cap); line != NULL; line = read_line(f, &buf, &cap)) {
        if (ignored_line(line)) {
            continue;
        }
        if (section_name(line) != NULL) {
            break;
        }
        (void)rvk_get_args_array(line, conf);
    }
    free(buf);
    return 0;
}

/* Gives 0 when the section was loaded, -2 when the file has no such section, and -1 for null
   arguments or a file that cannot be opened. */
RVK_API int rvk_read_template_conf(const char *path, const char *name)
{
    if (path == NULL || name == NULL) {
        return -1;
    }
    FILE *f = fopen(path, "re");
    if (f == NULL) {
        return -1;
    }
    int result = -2;
    char *buf = NULL;
    size_t cap = 0;
    for (char *line = read_line(f, &buf, &cap); line != NULL; line = read_line(f, &buf, &cap)) {
        if (ignored_line(line)) {
            continue;
        }
        const char *section = section_name(line);
        if (section != NULL && strcmp(section, name) == 0) {
            /* The old record is dropped only once a match is found, so a failed search leaves it
               as it was. It must go before loading, or its filled lists would block the new ones. */
            rvk_free_template_cfg();
            result = rvk_get_template_cmd_array(f, &g_rvk_template_conf, name);
            break;
        }
    }
    free(buf);
    fclose(f);
    return result;
}

/* 0 means yes and -1 means no; a yes also leaves the program's section loaded in
   g_rvk_template_conf. */
RVK_API int rvk_is_template_cmd(const char *name)
{
    char path[RVK_PATH_SIZE];
    if (name == NULL || name[0] == '\0' || rvk_get_templatefile(path, sizeof(path)) != 0) {
        return -1;
    }
    return rvk_read_template_conf(path, name) == 0 ? 0 : -1;
}

/* Matches whole words only and answers 1 or -1, so callers must compare with 1 rather than test
   for non-zero. */
RVK_API int rvk_is_in_short_args_arr(const char *arg, char *const *list, uint32_t count)
{
    if (arg == NULL || list == NULL) {
        return -1;
    }
    for (uint32_t i = 0; i < count; i++) {
        if (strcmp(arg, list[i]) == 0) {
            return 1;
        }
    }
    return -1;
}

RVK_API int rvk_is_in_long_args_arr(const char *arg, char *const *list, uint32_t count, const char **value)
{
    if (arg == NULL || list == NULL) {
        return -1;
    }
    for (uint32_t i = 0; i < count; i++) {
        size_t len = strlen(list[i]);
        /* For "--out=a.o" and the entry "--out", len is 5, arg[5] is '=' and the value is "a.o";
           "--output=a.o" fails because arg[5] is 'p'. */
        if (strncmp(arg, list[i], len) == 0 && arg[len] == '=') {
            if (value != NULL) {
                *value = arg + len + 1;
            }
            return 2;
        }
    }
    return -1;
}

static const rvk_template_list_t *tpl(const rvk_template_conf_t *conf, int key)
{
    return &conf->lists[key];
}

RVK_API int rvk_add_template_file_to_data_out(char **argv, int pos, rvk_trace_file_t **list,
                                              const rvk_template_conf_t *conf)
{
    if (argv == NULL || list == NULL || conf == NULL || argv[pos] == NULL) {
        return RVK_TPL_NONE;
    }
    const rvk_template_list_t *lng = tpl(conf, RVK_TPL_OUTPUT_LONG);
    const rvk_template_list_t *shrt = tpl(conf, RVK_TPL_OUTPUT_SHORT);
    const char *value = NULL;
    if (rvk_is_in_long_args_arr(argv[pos], lng->words, lng->count, &value) == 2) {
        /* "--out=" names no file, yet still returns RVK_TPL_LONG so that the argument isn't tried
           as an input. */
        if (value[0] != '\0') {
            (void)rvk_append_trace_file(list, value);
        }
        return RVK_TPL_LONG;
    }
    if (rvk_is_in_short_args_arr(argv[pos], shrt->words, shrt->count) == 1) {
        if (argv[pos + 1] != NULL) {
            (void)rvk_append_trace_file(list, argv[pos + 1]);
        }
        return RVK_TPL_SHORT;
    }
    return RVK_TPL_NONE;
}

RVK_API int rvk_add_template_file_to_data_in(char **argv, int pos, rvk_trace_file_t **list,
                                             const rvk_template_conf_t *conf)
{
    if (argv == NULL || list == NULL || conf == NULL || argv[pos] == NULL) {
        return RVK_TPL_NONE;
    }
    const char *arg = argv[pos];
    const rvk_template_list_t *lng = tpl(conf, RVK_TPL_INPUT_LONG);
    const rvk_template_list_t *shrt = tpl(conf, RVK_TPL_INPUT_SHORT);
    const rvk_template_list_t *ign = tpl(conf, RVK_TPL_IGNORE);
    const char *value = NULL;
    /* A long option whose value is rejected falls through, and the whole argument is then tested
       against the short, ignore and plain rules. */
    if (rvk_is_in_long_args_arr(arg, lng->words, lng->count, &value) == 2 && rvk_check_input_valid(value) == 1) {
        (void)rvk_append_trace_file(list, value);
        return RVK_TPL_LONG;
    }
    if (rvk_is_in_short_args_arr(arg, shrt->words, shrt->count) == 1) {
        if (argv[pos + 1] != NULL && rvk_check_input_valid(argv[pos + 1]) == 1) {
            (void)rvk_append_trace_file(list, argv[pos + 1]);
        }
        /* Returned even if the next argument was missing or rejected, so the caller skips that
           argument and never takes it for a plain input. */
        return RVK_TPL_SHORT;
    }
    if (rvk_is_in_short_args_arr(arg, ign->words, ign->count) != 1 && rvk_check_input_valid(arg) == 1) {
        (void)rvk_append_trace_file(list, arg);
        return RVK_TPL_PLAIN;
    }
    return RVK_TPL_NONE;
}

RVK_API int rvk_parse_template_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL || rvk_init_trace_info(NULL, entry) != 0) {
        return -1;
    }
    rvk_trace_info_t *info = entry->info;
    /* For "mytool -o a.o -i b.c c.c", i visits 1, 3 and 5: a.o becomes an output, b.c and c.c
       inputs. */
    for (int i = 1; i < argc && argv[i] != NULL; i++) {
        int out = rvk_add_template_file_to_data_out(argv, i, &info->outputs, &g_rvk_template_conf);
        if (out != RVK_TPL_NONE) {
            /* Steps over the file name taken by a short option. If the option came last, i passes
               argc and the loop ends before argv[i] is read. */
            i += out == RVK_TPL_SHORT;
            continue;
        }
        int in = rvk_add_template_file_to_data_in(argv, i, &info->inputs, &g_rvk_template_conf);
        i += in == RVK_TPL_SHORT;
    }
    return 0;
}

RVK_API void rvk_free_template_cfg(void)
{
    rvk_template_conf_t *conf = &g_rvk_template_conf;
    free(conf->name);
    conf->name = NULL;
    for (int k = 0; k < RVK_TPL_LIST_COUNT; k++) {
        rvk_free_str_list(conf->lists[k].words);
        free(conf->lists[k].words);
        /* Null words mark a list as absent, which rvk_get_args_array needs in order to fill it
           again on the next load. */
        conf->lists[k].words = NULL;
        conf->lists[k].count = 0;
    }
}
