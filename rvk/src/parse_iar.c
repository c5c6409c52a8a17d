/* Parse operations of the IAR compiler and archiver, whose command lines
 * may come from a command file given with "-f". */
#include "rvk_priv.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

/* Records which files an IAR compile or archive command reads and writes. Both entry points go
   through parse_iar, which hands the walk function of that tool either the program's own arguments
   or the words of an expanded command file. Expansion joins the arguments before "-f" with the
   data of the command file, stores the text in the database and parks it in g_iarbuild_cmd_log.
   That text must then be split, walked and freed in this order, because the split vector points
   into it. */
RVK_API char *g_iarbuild_cmd_log;

enum { IAR_TEXT_SIZE = 131072, IAR_WORD_MAX = 255 };

/* A match makes the compiler walk pass over the following argument too, so adding or removing an
   entry changes which arguments are tested as file names. */
static const char *const k_iccarm_opts[] = {
    "-D",
    "-lCN",
    "-lB",
    "--no_cse",
    "--no_unroll",
    "--no_inline",
    "--no_code_motion",
    "--no_tbaa",
    "--no_clustering",
    "--no_scheduling",
    "--debug",
    "--endian=little",
    "--cpu=Cortex-M7",
    "-e",
    "--fpu=VFPv5_d16",
    "-I",
    "-Ol",
    "--source_encoding",
};

RVK_API void free_g_iarbuild_cmd_log(void)
{
    free(g_iarbuild_cmd_log);
    g_iarbuild_cmd_log = NULL;
}

/* Grows *text by grow bytes, not to a given size. On failure *text and *size keep their old
   values, so the caller still owns a valid buffer to free. realloc may move the block, so older
   pointers into the text are stale after a success. */
RVK_API int iarbuild_str_realloc(char **text, size_t *size, size_t grow)
{
    if (text == NULL || size == NULL || grow > SIZE_MAX - *size) {
        return -1;
    }
    char *grown = realloc(*text, *size + grow);
    if (grown == NULL) {
        return -1;
    }
    memset(grown + *size, 0, grow);
    *text = grown;
    *size += grow;
    return 0;
}

/* The data of a command file are its bytes from offset 3 to the byte before
 * the last: the length, or -1 for a file shorter than 4 bytes. */
RVK_API long get_validdata_length_from_tmpfile(const char *path)
{
    struct stat st;
    if (path == NULL || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4) {
        return -1;
    }
    /* A file of 10 bytes gives 6: offsets 3 to 8 count, offsets 0 to 2 and 9 do not. Exactly 4
       bytes gives 0, an empty but valid result. */
    return (long)st.st_size - 4;
}

/* Appends the command file's data to *text, which must be a heap string in a buffer of *size
   bytes. It leaves out the same 3 leading bytes and 1 trailing byte as
   get_validdata_length_from_tmpfile, but counts with strlen, so a NUL byte in the file ends the
   data early. */
RVK_API int read_validdata_from_tmpfile(const char *path, char **text, size_t *size)
{
    char real[PATH_MAX];
    if (path == NULL || text == NULL || *text == NULL || realpath(path, real) == NULL) {
        return -1;
    }
    char *content = rvk_get_file_content(real);
    if (content == NULL) {
        return -1;
    }
    size_t total = strlen(content);
    if (total < 4) {
        free(content);
        return -1;
    }
    size_t len = total - 4;
    size_t used = strlen(*text);
    /* The 256 spare bytes do more than hold the terminator: rvk_get_iarbuild_output_file later
       inserts a slash and an object name, at most 255 bytes, into the same buffer and cannot grow
       it. */
    if (iarbuild_str_realloc(text, size, len + 256) != 0) {
        free(content);
        return -1;
    }
    /* *text is read again because the call above may have moved the buffer; used is an offset and
       stays valid. */
    memcpy(*text + used, content + 3, len);
    (*text)[used + len] = '\0';
    free(content);
    return 0;
}

/* Makes the output word of an IAR compile name the object of its source
 * when it names a directory. 0 when the text is usable, -1 when not. */
RVK_API int rvk_get_iarbuild_output_file(char *text, size_t size)
{
    if (text == NULL) {
        return -1;
    }
    char source[IAR_WORD_MAX + 1] = "";
    char *out_word_end = NULL; /* the closing quote of the output word */
    int want_out = 0;
    int out_done = 0;
    for (char *p = text; *p != '\0';) {
        while (*p == ' ') {
            p++;
        }
        /* Only words in double quotes are examined. An unquoted word is skipped up to the next
           blank, so an unquoted -o has no effect here. */
        if (*p != '"') {
            char *blank = strchr(p, ' ');
            if (blank == NULL) {
                break;
            }
            p = blank;
            continue;
        }
        char *start = p + 1;
        char *close = strchr(start, '"');
        if (close == NULL) {
            break;
        }
        size_t len = (size_t)(close - start);
        /* word and source hold 256 bytes each, so this limit keeps the copies below within bounds. */
        if (len > IAR_WORD_MAX) {
            rvk_alert("%s a word of %zu characters: the command's files are not recorded\n",
                      "rvk_get_iarbuild_output_file", len);
            return -1;
        }
        char word[IAR_WORD_MAX + 1];
        memcpy(word, start, len);
        word[len] = '\0';
        if (want_out) {
            want_out = 0;
            out_done = 1;
            /* An output that already names an object needs no change, and then the source is not
               needed either. */
            if (rvk_ends_with(word, ".o")) {
                return 0;
            }
            out_word_end = close;
        } else if (!out_done && strcmp(word, "-o") == 0) {
            want_out = 1;
        } else if (source[0] == '\0' && rvk_input_file_type(word) == RVK_FT_C) {
            const char *slash = strrchr(word, '/');
            if (slash == NULL) {
                return -1;
            }
            (void)strcpy_s(source, sizeof(source), slash + 1);
        }
        /* The output and the source may come in either order; the scan ends once both are known. */
        if (out_word_end != NULL && source[0] != '\0') {
            break;
        }
        p = close + 1;
    }
    if (out_word_end == NULL || source[0] == '\0') {
        return -1;
    }
    size_t slen = strlen(source);
    /* Only the last letter changes: "main.c" becomes "main.o". */
    source[slen - 1] = 'o';
    size_t used = strlen(text);
    if (used + slen + 2 > size) {
        return -1;
    }
    size_t at = (size_t)(out_word_end - text);
    /* Opens a gap of slen + 1 bytes before the closing quote; the count used - at + 1 moves the
       terminator too. With "main.o" (slen 6), the word "out" grows by 7 bytes to "out/main.o". */
    memmove(text + at + slen + 1, text + at, used - at + 1);
    text[at] = '/';
    memcpy(text + at + 1, source, slen);
    return 0;
}

/* Returns the id from the database, 0 when there is no usable command file, or -1 for a null
   entry. After an insert g_iarbuild_cmd_log owns the text; the earlier exits free it here. */
RVK_API int rvk_parse_iarbuild_command(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (entry == NULL) {
        return -1;
    }
    if (argv == NULL || argv[0] == NULL) {
        return 0;
    }
    int pwd = rvk_db_get_pwd_id();
    entry->pwd_id = pwd > 0 ? (uint32_t)pwd : 0;
    int tool = rvk_db_insert_tool(argv[0]);
    int fpos = -1;
    for (int i = 0; i < argc; i++) {
        if (argv[i] != NULL && strcmp(argv[i], "-f") == 0) {
            fpos = i;
            break;
        }
    }
    if (fpos < 0 || fpos + 1 >= argc) {
        return 0;
    }
    size_t size = IAR_TEXT_SIZE;
    char *text = calloc(1, size);
    if (text == NULL) {
        return 0;
    }
    /* The blank after each argument also separates the last one from the first word of the command
       file. */
    for (int i = 0; i < fpos; i++) {
        if (strcat_s(text, size, argv[i]) != 0 || strcat_s(text, size, " ") != 0) {
            rvk_alert("%s command longer than %zu characters: its files are not recorded\n",
                      "rvk_parse_iarbuild_command", size - 1);
            free(text);
            return 0;
        }
    }
    if (read_validdata_from_tmpfile(argv[fpos + 1], &text, &size) != 0) {
        free(text);
        return 0;
    }
    /* An archive command keeps its output word as given; a compile must first have its output
       resolved to an object. */
    if (strcmp(rvk_basename(argv[0]), "iarchive") != 0 && rvk_get_iarbuild_output_file(text, size) != 0) {
        free(text);
        return 0;
    }
    /* Must come before rvk_iarbuild_nargv, which cuts the text into words in place. */
    int id = rvk_db_insert_command(tool, pwd, text);
    free_g_iarbuild_cmd_log();
    g_iarbuild_cmd_log = text;
    return id;
}

RVK_API int rvk_parse_param_f_default(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL || g_rvk_cfg->db == NULL) {
        return -1;
    }
    int id = rvk_parse_iarbuild_command(argc, argv, entry);
    if (id > 0) {
        entry->command_id = (uint32_t)id;
    }
    rvk_set_parentid(id);
    return id;
}

/* Splits the parked text in place and returns a vector that the caller frees. Its strings belong
   to the text and die with free_g_iarbuild_cmd_log. A second call on the same text would see only
   the first word, since the blank after it is now a terminator. */
RVK_API char **rvk_iarbuild_nargv(int *count)
{
    if (count == NULL || g_iarbuild_cmd_log == NULL) {
        return NULL;
    }
    char *text = g_iarbuild_cmd_log;
    int blanks = 0;
    for (const char *p = text; *p != '\0'; p++) {
        blanks += *p == ' ';
    }
    /* One slot per blank, plus one that stays null. The count handed back is that of blanks, not
       words: "a  b " has 3 blanks but 2 words, so slot 2 is null and the walk functions have to
       skip null entries. */
    char **vec = calloc((size_t)blanks + 1, sizeof(char *));
    if (vec == NULL) {
        return NULL;
    }
    int n = 0;
    char *p = text;
    while (*p != '\0' && n < blanks) {
        while (*p == ' ') {
            p++;
        }
        if (*p == '\0') {
            break;
        }
        char *end = strchr(p, ' ');
        if (end != NULL) {
            *end = '\0';
        }
        char *word = *p == '"' ? p + 1 : p;
        size_t len = strlen(word);
        if (len > 0 && word[len - 1] == '"') {
            word[len - 1] = '\0';
        }
        vec[n++] = word;
        if (end == NULL) {
            break;
        }
        p = end + 1;
    }
    *count = blanks;
    return vec;
}

RVK_API int rvk_get_iccarm_input_file_and_output(int argc, char **argv, rvk_trace_info_t *info)
{
    if (info == NULL || argv == NULL) {
        return -1;
    }
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a == NULL) {
            continue;
        }
        if (RVK_IN_LIST(k_iccarm_opts, a)) {
            i++;
            continue;
        }
        const char *dot = strrchr(a, '.');
        if (dot == NULL) {
            continue;
        }
        /* An object counts as output by its name alone, as it may not exist yet; other names must
           pass the input check. */
        if (strcmp(dot, ".o") == 0) {
            (void)rvk_append_trace_file(&info->outputs, a);
        } else if (rvk_check_input_valid(a) == 1) {
            (void)rvk_append_trace_file(&info->inputs, a);
        }
    }
    return 0;
}

RVK_API int rvk_get_iarchive_output_file(int argc, char **argv, rvk_trace_info_t *info)
{
    if (info == NULL || argv == NULL) {
        return -1;
    }
    /* Runs from the last argument to the first, so files are appended in the reverse of
       command-line order. */
    for (int i = argc - 1; i >= 1; i--) {
        const char *a = argv[i];
        if (a == NULL) {
            continue;
        }
        if (strcmp(a, "-o") == 0) {
            if (i + 1 < argc && argv[i + 1] != NULL) {
                (void)rvk_append_trace_file(&info->outputs, argv[i + 1]);
                /* An archive that can already be read is an input as well, since the command may
                   update it rather than create it. */
                if (access(argv[i + 1], R_OK) == 0) {
                    (void)rvk_append_trace_file(&info->inputs, argv[i + 1]);
                }
            }
        } else if (strlen(a) > 2 && rvk_check_input_valid(a) == 1 && rvk_input_file_type(a) == RVK_FT_OBJECT) {
            (void)rvk_append_trace_file(&info->inputs, a);
        }
    }
    return 0;
}

/* Common frame of the two IAR tools: the trace info, the expanded command
 * of a "-f" command file, and the walk over the right vector. */
static int parse_iar(int argc, char **argv, rvk_cmd_entry_t *entry, int (*walk)(int, char **, rvk_trace_info_t *))
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    if (rvk_init_trace_info(NULL, entry) != 0) {
        return 0;
    }
    int with_file = 0;
    for (int i = 0; i < argc && !with_file; i++) {
        with_file = argv[i] != NULL && strcmp(argv[i], "-f") == 0;
    }
    if (!with_file) {
        return walk(argc, argv, entry->info);
    }
    /* A command file that cannot be expanded gives -1, whereas a failed setup of the trace info
       gives 0. */
    if (rvk_parse_param_f_default(argc, argv, entry) <= 0) {
        free_g_iarbuild_cmd_log();
        return -1;
    }
    int count = 0;
    char **vec = rvk_iarbuild_nargv(&count);
    /* vec points into g_iarbuild_cmd_log, so the text may be released only after the walk. */
    if (vec != NULL) {
        walk(count, vec, entry->info);
        free(vec);
    }
    free_g_iarbuild_cmd_log();
    return 0;
}

RVK_API int rvk_parse_iccarm_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    return parse_iar(argc, argv, entry, rvk_get_iccarm_input_file_and_output);
}

RVK_API int rvk_parse_iarchive_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    return parse_iar(argc, argv, entry, rvk_get_iarchive_output_file);
}
