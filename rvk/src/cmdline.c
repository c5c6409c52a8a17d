/* Command-line parser framework: the descriptor-driven parse, small parse
 * shapes, and the expansion of response files into argument vectors. */
#include "rvk_priv.h"

#include <stdlib.h>
#include <unistd.h>

/* ---- argument vectors ------------------------------------------------------ */

RVK_API void rvk_free_str_list(char **argv)
{
    /* Frees the strings but not the vector itself, which callers free separately. Each slot is
       nulled as it goes, so a second call on the same vector stops at once. */
    if (argv == NULL) {
        return;
    }
    for (size_t i = 0; argv[i] != NULL; i++) {
        free(argv[i]);
        argv[i] = NULL;
    }
}

/* Deep copy of count entries. The extra zeroed slot ends the list, and it also lets the failure
   path free a half-filled copy, because the failed slot is still null. Null entries become "" so
   that they don't end the list early. */
RVK_API char **rvk_copy_str_list(char **argv, int count)
{
    if (argv == NULL || count < 0) {
        return NULL;
    }
    char **copy = calloc((size_t)count + 1, sizeof(char *));
    if (copy == NULL) {
        return NULL;
    }
    for (int i = 0; i < count; i++) {
        copy[i] = strdup(argv[i] != NULL ? argv[i] : "");
        if (copy[i] == NULL) {
            rvk_free_str_list(copy);
            free(copy);
            return NULL;
        }
    }
    return copy;
}

/* Shallow copy into a larger vector: the strings are shared and the old vector stays with the
   caller to free. The result is null-terminated only when used is less than slots. */
RVK_API char **rvk_realloc_argv(int used, char **argv, int slots)
{
    if (slots <= 0 || used < 0 || used > slots) {
        return NULL;
    }
    char **vec = calloc((size_t)slots, sizeof(char *));
    if (vec == NULL) {
        return NULL;
    }
    for (int i = 0; i < used; i++) {
        vec[i] = argv[i];
    }
    return vec;
}

/* Builds a new vector from copies of the first *keep strings of argv and then all of argv2; both
   inputs still belong to the caller. *keep becomes the new length only on success. The size check
   reserves a slot for the final null, which the cleanup also relies on. */
RVK_API char **rvk_append_file_argv(int slots, char **argv, int *keep, int count2, char **argv2)
{
    if (keep == NULL || *keep < 0 || count2 < 0 || slots < *keep + count2 + 1) {
        return NULL;
    }
    char **vec = calloc((size_t)slots, sizeof(char *));
    if (vec == NULL) {
        return NULL;
    }
    int n = 0;
    for (int i = 0; i < *keep; i++) {
        if ((vec[n++] = strdup(argv[i])) == NULL) {
            rvk_free_str_list(vec);
            free(vec);
            return NULL;
        }
    }
    for (int i = 0; i < count2; i++) {
        if ((vec[n++] = strdup(argv2[i])) == NULL) {
            rvk_free_str_list(vec);
            free(vec);
            return NULL;
        }
    }
    *keep = n;
    return vec;
}

/* Splits text in place. The returned words point into text, so the caller must keep text alive
   while using them and free only the vector. With no words the result is null and *count is left
   untouched. */
RVK_API char **rvk_buildargv(char *text, int *count)
{
    if (text == NULL || count == NULL) {
        return NULL;
    }
    /* Normalise: tabs and line ends become blanks, backslashes go (the
     * character after one stays as it is). */
    char *w = text;
    /* The write position never passes the read position, so one buffer serves both. */
    for (char *r = text; *r != '\0'; r++) {
        if (*r == '\\') {
            r++;
            if (*r == '\0') {
                break;
            }
            *w++ = *r;
            continue;
        }
        *w++ = (*r == '\t' || *r == '\n' || *r == '\r') ? ' ' : *r;
    }
    *w = '\0';

    int slots = 8;
    int n = 0;
    char **vec = calloc((size_t)slots, sizeof(char *));
    if (vec == NULL) {
        return NULL;
    }
    char *p = text;
    for (;;) {
        while (*p == ' ') {
            p++;
        }
        if (*p == '\0') {
            break;
        }
        char *word;
        char *end;
        /* A quote counts only at the start of a word: -o 'a b' c gives three words, -o, a b and c.
           An unclosed quote takes the rest of the text. */
        if (*p == '\'' || *p == '"') {
            char quote = *p++;
            word = p;
            end = strchr(p, quote);
        } else {
            word = p;
            end = strchr(p, ' ');
        }
        /* Keeps one slot free for the terminator: with 8 slots, the vector doubles to 16 before
           the eighth word is stored. */
        if (n + 1 >= slots) {
            char **grown = rvk_realloc_argv(n, vec, slots * 2);
            free(vec);
            if (grown == NULL) {
                return NULL;
            }
            vec = grown;
            slots *= 2;
        }
        vec[n++] = word;
        if (end == NULL) {
            break;
        }
        *end = '\0';
        p = end + 1;
    }
    if (n == 0) {
        free(vec);
        return NULL;
    }
    vec[n] = NULL;
    *count = n;
    return vec;
}

/* Returns argv itself when nothing was expanded or memory ran out at the start or while copying an
   argument; otherwise a new vector whose strings and array the caller owns. Callers tell the two
   apart by comparing pointers. *new_argc starts as argc so that it fits argv on every early
   return. */
RVK_API char **rvk_expand_argv(int argc, char **argv, int *new_argc)
{
    if (new_argc != NULL) {
        *new_argc = argc;
    }
    if (argv == NULL || new_argc == NULL) {
        return argv;
    }
    int found = 0;
    for (int i = 1; i < argc && !found; i++) {
        found = argv[i] != NULL && (argv[i][0] == '@' || rvk_starts_with(argv[i], "--via="));
    }
    if (!found) {
        return argv;
    }
    int slots = argc + 1;
    char **vec = calloc((size_t)slots, sizeof(char *));
    if (vec == NULL) {
        return argv;
    }
    int pos = 0;
    int expanded = 0;
    for (int i = 0; i < argc; i++) {
        char *copy = strdup(argv[i] != NULL ? argv[i] : "");
        if (copy == NULL) {
            rvk_free_str_list(vec);
            free(vec);
            return argv;
        }
        if (rvk_starts_with(copy, "--via=")) {
            /* "--via=file" reads as "@file". */
            size_t len = strlen(copy + 6);
            /* The ranges overlap, hence memmove; len + 1 carries the terminator along.
               "--via=f.txt" becomes "@f.txt". */
            copy[0] = '@';
            memmove(copy + 1, copy + 6, len + 1);
        }
        if (copy[0] != '@') {
            vec[pos++] = copy;
            continue;
        }
        char *content = rvk_get_file_content(copy + 1);
        free(copy);
        int words = 0;
        char **file_argv = content != NULL ? rvk_buildargv(content, &words) : NULL;
        if (file_argv == NULL) {
            free(content);
            continue;
        }
        /* Leaves room for the arguments still to come. For cc @f x with two words in f, slots goes
           from 4 to 7, pos from 1 to 3, x lands at 3 and the null at 4. Words from a file are not
           themselves expanded. */
        int new_slots = words + slots + 1;
        int keep = pos;
        char **grown = rvk_append_file_argv(new_slots, vec, &keep, words, file_argv);
        /* The words point into content, so content may go only now that they have been copied. */
        free(file_argv);
        free(content);
        /* The old vec and pos are still valid here, because only the local keep was passed. */
        if (grown == NULL) {
            continue;
        }
        rvk_free_str_list(vec);
        free(vec);
        vec = grown;
        slots = new_slots;
        pos = keep;
        expanded = 1;
    }
    if (!expanded) {
        rvk_free_str_list(vec);
        free(vec);
        return argv;
    }
    vec[pos] = NULL;
    *new_argc = pos;
    return vec;
}

char **rvk_expand_and_record(int argc, char **argv, int *n_argc, rvk_cmd_entry_t *entry)
{
    char **vec = rvk_expand_argv(argc, argv, n_argc);
    /* A different pointer means a new vector was built, and only then is the expanded command
       parsed. */
    if (vec != argv) {
        (void)rvk_parse_cmd_default(*n_argc, vec, entry);
    }
    return vec;
}

void rvk_free_expanded(char **vec, char **argv)
{
    if (vec != argv) {
        rvk_free_str_list(vec);
        free(vec);
    }
}

/* ---- parser ---------------------------------------------------------------- */

RVK_API const char *rvk_get_cmdline_out(int argc, char **argv, rvk_cmdline_desc_t *desc)
{
    /* The last output option wins. out_arg marks options whose value is the next argument, which
       is skipped over; out_ext_arg extracts a value from the argument itself. */
    const char *out = NULL;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a == NULL || a[0] != '-') {
            continue;
        }
        if (desc->out_arg != NULL && desc->out_arg(a) == 1) {
            if (i + 1 < argc) {
                out = argv[++i];
            }
            continue;
        }
        if (desc->out_ext_arg != NULL) {
            const char *v = desc->out_ext_arg(a);
            if (v != NULL) {
                out = v;
            }
        }
    }
    return out;
}

/* Needs entry->info, which rvk_parse_cmdline sets up first through rvk_init_trace_info. */
RVK_API void rvk_get_cmdline_input(int argc, char **argv, rvk_cmdline_desc_t *desc)
{
    rvk_trace_info_t *info = desc->entry != NULL ? desc->entry->info : NULL;
    if (info == NULL) {
        return;
    }
    int (*valid)(const char *) = desc->check_input_valid != NULL ? desc->check_input_valid : rvk_check_input_valid;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a == NULL) {
            continue;
        }
        /* Tested before the dash check so that an option's value is skipped with it and not taken
           for an input. */
        if (desc->ignore_param_value != NULL && desc->ignore_param_value(a) == 1) {
            i++;
            continue;
        }
        if (a[0] == '-' || valid(a) != 1) {
            continue;
        }
        /* A file changed in place is its own output, so it is paired with itself. */
        if (desc->in_place) {
            (void)rvk_append_trace_paired_file(a, a, &info->paired);
            info->flags |= RVK_TI_IN_PLACE;
        } else {
            (void)rvk_append_trace_file(&info->inputs, a);
        }
    }
}

/* Returns 0 on every path, so the result doesn't show whether anything was recorded. Without
   in_place, a command with no output file, or one writing to "-" or /dev/null, records nothing. */
RVK_API int rvk_parse_cmdline(int argc, char **argv, rvk_cmdline_desc_t *desc)
{
    if (desc == NULL || desc->entry == NULL || argv == NULL) {
        return 0;
    }
    const char *out = NULL;
    if (!desc->in_place) {
        out = rvk_get_cmdline_out(argc, argv, desc);
        if (out == NULL || strcmp(out, "-") == 0 || strcmp(out, "/dev/null") == 0) {
            return 0;
        }
    }
    if (rvk_init_trace_info(out, desc->entry) != 0) {
        return 0;
    }
    rvk_get_cmdline_input(argc, argv, desc);
    return 0;
}

/* The first match wins. An exact match gives the next argument, or null if it is the last; a
   longer argument starting with long_opt gives the remainder, so "--out=" turns "--out=a.o" into
   "a.o". */
RVK_API const char *rvk_get_cmdline_filename(int argc, char **argv, const char *opt, const char *long_opt)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a == NULL) {
            continue;
        }
        if ((opt != NULL && strcmp(a, opt) == 0) || (long_opt != NULL && strcmp(a, long_opt) == 0)) {
            return i + 1 < argc ? argv[i + 1] : NULL;
        }
        if (long_opt != NULL && rvk_starts_with(a, long_opt) && strlen(a) > strlen(long_opt)) {
            return a + strlen(long_opt);
        }
    }
    return NULL;
}

RVK_API const char *rvk_get_cmdline_single_input(int argc, char **argv, int (*ignore)(const char *))
{
    const char *found = NULL;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a == NULL) {
            continue;
        }
        if (ignore != NULL && ignore(a) == 1) {
            i++;
            continue;
        }
        if (a[0] != '-' && rvk_check_input_valid(a) == 1) {
            /* No break here: the last valid input wins. */
            found = a;
        }
    }
    return found;
}

RVK_API int rvk_parse_single_in2out_cmd(const char *in, const char *out, rvk_cmd_entry_t *entry)
{
    if (in == NULL || out == NULL || entry == NULL) {
        return 0;
    }
    if (rvk_init_trace_info(NULL, entry) != 0) {
        return 0;
    }
    (void)rvk_append_trace_paired_file(in, out, &entry->info->paired);
    /* Compares spelling only, so "a" and "./a" count as two files. */
    if (strcmp(in, out) == 0) {
        entry->info->flags |= RVK_TI_IN_PLACE;
    }
    return 0;
}

RVK_API int rvk_parse_simple_paired_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL || rvk_init_trace_info(NULL, entry) != 0) {
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        /* Without an option table, any readable path that doesn't start with - or @ is taken as a
           file changed in place. */
        if (a == NULL || a[0] == '-' || a[0] == '@' || access(a, R_OK) != 0) {
            continue;
        }
        (void)rvk_append_trace_paired_file(a, a, &entry->info->paired);
    }
    entry->info->flags |= RVK_TI_IN_PLACE;
    return 0;
}
