/* Parse operations of archivers and object-file tools: ar and armar,
 * strip, dwz, elfedit, ranlib, objcopy, fromelf, eu-strip, eu-elfcompress,
 * eu-unstrip, sepdebugcrcfix and debugedit. */
#include "rvk_priv.h"

#include <stdlib.h>
#include <unistd.h>

/* Turns the command lines of archive and object-file tools into inputs, outputs and in-place pairs
   on entry->info. A parser picks out the file arguments, has the trace info set up with
   rvk_init_trace_info or through a shared helper, and only then appends paths and flags. Strip,
   dwz and eu-elfcompress go through single_or_in_place, while ar classifies its arguments one by
   one with the two globals below, so there the order of calls matters. A command line that names
   no usable file usually still gives 0, with nothing recorded. */
RVK_API uint32_t g_ar_option_type;
/* Becomes 1 once the operation is known; from then on a bare argument is an operand. Its partner
   g_ar_option_type is 0 while no known operation was seen, 1 for letters that change the archive
   (d, m, q, r, s) and 2 for x. Both must be 0 when a new ar command line is read, or its key would
   be taken for an operand. */
RVK_API uint32_t g_ar_first_option_state;

/* Classes given by rvk_get_p_keyletter. AR_OPTION_VALUE means that the next argument belongs to
   this option and must be skipped with it. */
enum { AR_OPTION = 3, AR_OPTION_VALUE = 4, AR_OPERAND = 5 };

/* Options whose value is the next argument. Such a value can look like a plain file name, so each
   table feeds a predicate that keeps it from being taken for an input. */
static const char *const k_strip_opts[] = {
    "-I",
    "-O",
    "-F",
    "-R",
    "-K",
    "-N",
    "-o",
    "--input-target",
    "--output-target",
    "--target",
    "--remove-section",
    "--remove-relocations",
    "--strip-symbol",
    "--keep-symbol",
    "--output-file",
};
static const char *const k_dwz_opts[] = {
    "-l", "-L", "-m", "-M", "-o", "--multifile-name", "--output", "--low-mem-die-limit", "--max-die-limit",
};
static const char *const k_elfedit_opts[] = {"-e", "-L", "-o"};
static const char *const k_ranlib_opts[] = {"--plugin"};
/* rvk_parse_objcopy_cmd steps over the argument after any of these. The section and debuglink
   options are left out on purpose of that loop, because their values name files it has to look at. */
static const char *const k_objcopy_opts[] = {
    "-I",
    "-O",
    "-B",
    "-F",
    "-j",
    "-R",
    "-N",
    "-K",
    "-L",
    "-G",
    "-W",
    "-i",
    "--input-target",
    "--output-target",
    "--binary-architecture",
    "--target",
    "--only-section",
    "--remove-section",
    "--remove-relocations",
    "--strip-symbol",
    "--strip-unneeded-symbol",
    "--keep-symbol",
    "--localize-symbol",
    "--globalize-symbol",
    "--keep-global-symbol",
    "--weaken-symbol",
    "--keep-symbols",
    "--localize-symbols",
    "--globalize-symbols",
    "--keep-global-symbols",
    "--weaken-symbols",
};
static const char *const k_eu_strip_opts[] = {"-o", "--output", "--remove-section", "--keep-section", "-R", "-F", "-f"};
static const char *const k_eu_elfcompress_opts[] = {"-n", "-t", "-o", "--name", "--type", "--output"};

static int strip_ignore(const char *a)
{
    return RVK_IN_LIST(k_strip_opts, a);
}
static int dwz_ignore(const char *a)
{
    return RVK_IN_LIST(k_dwz_opts, a);
}
static int elfedit_ignore(const char *a)
{
    return RVK_IN_LIST(k_elfedit_opts, a);
}
static int ranlib_ignore(const char *a)
{
    return RVK_IN_LIST(k_ranlib_opts, a);
}
static int objcopy_ignore(const char *a)
{
    return RVK_IN_LIST(k_objcopy_opts, a);
}
static int eu_strip_ignore(const char *a)
{
    return RVK_IN_LIST(k_eu_strip_opts, a);
}
static int eu_elfcompress_ignore(const char *a)
{
    return RVK_IN_LIST(k_eu_elfcompress_opts, a);
}

/* The value of an option given as "opt value", "long value" or
 * "long=value"; null when absent. */
static const char *opt_value(int argc, char **argv, const char *opt, const char *long_opt)
{
    /* The length serves the "long=value" form. With "--output=a.o" it is 8, so a[8] is '=' and the
       value starts at a + 9. Testing a[ll] also keeps "--output-file=x" from matching "--output". */
    size_t ll = long_opt != NULL ? strlen(long_opt) : 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a == NULL) {
            continue;
        }
        if ((opt != NULL && strcmp(a, opt) == 0) || (long_opt != NULL && strcmp(a, long_opt) == 0)) {
            /* The first match decides: an option standing last has no value, and the search ends
               with null instead of trying later forms. The result points into argv, so it must not
               be freed. */
            return i + 1 < argc ? argv[i + 1] : NULL;
        }
        /* An empty value, as in "--output=", does not count as a match and the search goes on. */
        if (long_opt != NULL && strncmp(a, long_opt, ll) == 0 && a[ll] == '=' && a[ll + 1] != '\0') {
            return a + ll + 1;
        }
    }
    return NULL;
}

/* The ignore predicate is handed to rvk_parse_cmdline together with the in-place mark, so tools
   that rewrite their inputs differ only in their option table. */
static int in_place_parse(int argc, char **argv, rvk_cmd_entry_t *entry, int (*ignore)(const char *))
{
    rvk_cmdline_desc_t desc = {.in_place = 1, .ignore_param_value = ignore, .entry = entry};
    return rvk_parse_cmdline(argc, argv, &desc);
}

/* The shape of strip and its kin: with an output option, one pair from the
 * last plain input to that output; without, every plain input in place.
 * Gives 1 when the output form was taken. */
static int single_or_in_place(int argc, char **argv, rvk_cmd_entry_t *entry, const char *opt, const char *long_opt,
                              int (*ignore)(const char *))
{
    const char *out = opt_value(argc, argv, opt, long_opt);
    if (out != NULL) {
        /* The predicate matters here too: in "strip -R .comment -o out in" the section name must
           not be mistaken for the input. */
        const char *in = rvk_get_cmdline_single_input(argc, argv, ignore);
        (void)rvk_parse_single_in2out_cmd(in, out, entry);
        /* Reported even if the pair could not be recorded, since the value tells which form was
           used and not whether it succeeded. The dwz parser relies on this to skip its multifile
           step. */
        return 1;
    }
    (void)in_place_parse(argc, argv, entry, ignore);
    return 0;
}

/* ---- ar ---------------------------------------------------------------------- */

static int key_letters(const char *s)
{
    /* The whole word is read, so modifiers such as c or v are passed over and the last known
       operation letter decides. For "rcs", r sets type 1, c changes nothing and s sets type 1
       again. */
    for (; *s != '\0'; s++) {
        if (strchr("dmqrs", *s) != NULL) {
            g_ar_option_type = 1;
            g_ar_first_option_state = 1;
        } else if (*s == 'x') {
            g_ar_option_type = 2;
            g_ar_first_option_state = 1;
        }
    }
    /* Tests the global and not only this word, so a later dash word made of modifiers alone still
       counts as an option once the operation is known. */
    return g_ar_option_type != 0 ? AR_OPTION : AR_OPERAND;
}

/* Classifies one argument and updates the globals on the way, so it has to be called once per
   argument, from left to right. */
RVK_API int rvk_get_p_keyletter(const char *arg)
{
    if (arg == NULL) {
        return AR_OPTION;
    }
    if (arg[0] == '-') {
        /* These two must be tested before the general "--" rule below, which would class them as
           plain options and leave their values to be read as operands. */
        if (strcmp(arg, "--plugin") == 0 || strcmp(arg, "--target") == 0) {
            return AR_OPTION_VALUE;
        }
        /* -X32_64 has a single dash but is not a bundle of key letters, so it is kept away from
           key_letters. */
        if (strcmp(arg, "-X32_64") == 0 || rvk_starts_with(arg, "--")) {
            return AR_OPTION;
        }
        return key_letters(arg + 1);
    }
    /* Only the first bare argument can be the key. In "ar rcs lib.a a.o", "rcs" is the key, and
       lib.a and a.o arrive here with the state at 1. */
    if (g_ar_first_option_state == 1) {
        return AR_OPERAND;
    }
    /* Set before the letters are read, so a key without a known operation, such as "t", still uses
       up the one key position. */
    g_ar_first_option_state = 1;
    return key_letters(arg);
}

/* 1 when rvk_get_p_keyletter reads arg's letters as key letters. */
static int is_key_argument(const char *arg)
{
    /* Reads the state without changing it, so the answer holds only until rvk_get_p_keyletter has
       been called for the same argument. */
    if (arg == NULL) {
        return 0;
    }
    if (arg[0] == '-') {
        return arg[1] != '-' && strcmp(arg, "-X32_64") != 0;
    }
    return g_ar_first_option_state == 0;
}

/* The operands that stand before the archive in the key's letters: the
 * position member of the modifiers a, b and i (ar mPi main.o lib.a ...),
 * then the instance count of N (ar xN 2 lib.a ...). */
static int leading_operands(const char *key)
{
    /* The modifiers a, b and i share one position member, so they add 1 together and not 1 each.
       "mPi" gives 1, "xN" gives 1 and "rcs" gives 0. */
    int position = strpbrk(key, "abi") != NULL;
    int count = strchr(key, 'N') != NULL;
    return position + count;
}

/* Gives a null-terminated array with the archive first and its members after it. The caller frees
   the array but not the strings, which still belong to argv. */
RVK_API char **rvk_get_ar_files(int argc, char **argv)
{
    if (argv == NULL || argc < 1) {
        return NULL;
    }
    /* argv[0] is never stored, so at most argc - 1 slots are filled and the zeroed last one ends
       the list. */
    char **files = calloc((size_t)argc, sizeof(char *));
    if (files == NULL) {
        return NULL;
    }
    int n = 0;
    int skip = 0;
    for (int i = 1; i < argc; i++) {
        /* Has to come before rvk_get_p_keyletter, which sets the state that is_key_argument tests;
           afterwards a bare key would no longer be recognised and its leading operands would not
           be counted. */
        if (is_key_argument(argv[i])) {
            skip += leading_operands(argv[i][0] == '-' ? argv[i] + 1 : argv[i]);
        }
        int cls = rvk_get_p_keyletter(argv[i]);
        if (cls == AR_OPTION_VALUE) {
            i++;
        } else if (cls == AR_OPERAND && g_ar_first_option_state == 1) {
            /* Drops the operands that precede the archive. For "ar mPi main.o lib.a x.o" skip is
               1, so main.o is passed over and files becomes lib.a, x.o. */
            if (skip > 0) {
                skip--;
            } else {
                files[n++] = argv[i];
            }
        }
    }
    /* Operations that neither change nor extract, such as "ar t lib.a", leave the type at 0 and
       give null, so the caller records nothing. */
    if (n == 0 || g_ar_option_type == 0) {
        free(files);
        return NULL;
    }
    return files;
}

/* Expects the list and the globals left by rvk_get_ar_files for the same command line. files[0] is
   the archive, and the type decides whether the members are read or written. */
RVK_API int rvk_fill_ar_trace_info(char **files, rvk_trace_info_t *info)
{
    if (files == NULL || files[0] == NULL || info == NULL) {
        return 0;
    }
    const char *archive = files[0];
    if (g_ar_option_type == 1) {
        (void)rvk_append_trace_file(&info->outputs, archive);
        /* An archive that can already be read is an input as well as the output, since its old
           members may be kept. A new archive is an output only and gets no in-place flag. */
        if (access(archive, R_OK) == 0) {
            (void)rvk_append_trace_file(&info->inputs, archive);
            info->flags |= RVK_TI_IN_PLACE;
        }
        for (int i = 1; files[i] != NULL; i++) {
            /* Member names need not be files on disk, for example with d, so only those that pass
               the check become inputs. */
            if (rvk_check_input_valid(files[i]) == 1) {
                (void)rvk_append_trace_file(&info->inputs, files[i]);
            }
        }
        return 0;
    }
    /* Extraction turns the direction round: the archive is read and the named members are written.
       With no members named, only the archive is recorded. */
    if (g_ar_option_type == 2) {
        if (access(archive, R_OK) == 0) {
            (void)rvk_append_trace_file(&info->inputs, archive);
        }
        for (int i = 1; files[i] != NULL; i++) {
            (void)rvk_append_trace_file(&info->outputs, files[i]);
        }
        return 0;
    }
    return (int)g_ar_option_type;
}

RVK_API int rvk_parse_ar_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    int n_argc = argc;
    /* The strings in files point into vec, so the expanded vector has to stay alive until the
       trace info has been filled in. */
    char **vec = rvk_expand_and_record(argc, argv, &n_argc, entry);
    char **files = rvk_get_ar_files(n_argc, vec);
    if (files != NULL && rvk_init_trace_info(NULL, entry) == 0) {
        (void)rvk_fill_ar_trace_info(files, entry->info);
    }
    free(files);
    rvk_free_expanded(vec, argv);
    return 0;
}

RVK_API int rvk_parse_armar_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    /* armar is read with the same key letters and operand order as ar. */
    return rvk_parse_ar_cmd(argc, argv, entry);
}

/* ---- strip, dwz, elfedit, ranlib ------------------------------------------------ */

RVK_API int rvk_parse_strip_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    (void)single_or_in_place(argc, argv, entry, "-o", "--output-file", strip_ignore);
    return 0;
}

RVK_API int rvk_parse_dwz_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    /* With an output option the pair is the whole record, and the multifile step is skipped. */
    if (single_or_in_place(argc, argv, entry, "-o", "--output", dwz_ignore)) {
        return 0;
    }
    const char *multi = opt_value(argc, argv, "-m", "--multifile");
    /* The in-place parse may have left no trace info, so it is checked before the common file is
       added as a further output. */
    if (entry->info != NULL && multi != NULL) {
        (void)rvk_append_trace_file(&entry->info->outputs, multi);
        entry->info->flags |= RVK_TI_MULTIFILE;
    }
    return 0;
}

RVK_API int rvk_parse_elfedit_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    return in_place_parse(argc, argv, entry, elfedit_ignore);
}

RVK_API int rvk_parse_ranlib_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    return in_place_parse(argc, argv, entry, ranlib_ignore);
}

/* ---- objcopy, fromelf -------------------------------------------------------- */

static void add_readable_input(rvk_trace_info_t *info, const char *path)
{
    if (path != NULL && access(path, R_OK) == 0) {
        (void)rvk_append_trace_file(&info->inputs, path);
    }
}

RVK_API int rvk_parse_objcopy_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL || argc < 2) {
        return -1;
    }
    const char *out = argv[argc - 1];
    /* An option or an "@" response file in last place leaves no output to name, so nothing is
       recorded. */
    if (out == NULL || out[0] == '-' || out[0] == '@') {
        return 0;
    }
    /* Taken before the path is given to rvk_init_trace_info, so the flag set at the end reflects
       the state at the start of parsing. */
    int existed = access(out, F_OK) == 0;
    if (rvk_init_trace_info(out, entry) != 0) {
        return 0;
    }
    rvk_trace_info_t *info = entry->info;
    /* The loop covers the last argument too. For "objcopy a.o" the single file is thus both output
       and input, and an existing destination is also listed as an input. */
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a == NULL) {
            continue;
        }
        if (objcopy_ignore(a)) {
            i++;
        } else if (strcmp(a, "--add-gnu-debuglink") == 0) {
            if (i + 1 < argc) {
                add_readable_input(info, argv[++i]);
            }
        } else if (rvk_starts_with(a, "--add-gnu-debuglink=")) {
            add_readable_input(info, a + strlen("--add-gnu-debuglink="));
        } else if (strcmp(a, "--add-section") == 0 || strcmp(a, "--dump-section") == 0 ||
                   strcmp(a, "--update-section") == 0) {
            /* Two spellings are accepted. "--add-section .note=n.bin" holds name and file in one
               argument, so one is consumed; "--add-section .note n.bin" uses two, so the file is
               at i + 2 and both are skipped. */
            const char *next = i + 1 < argc ? argv[i + 1] : NULL;
            const char *eq = next != NULL ? strchr(next, '=') : NULL;
            if (eq != NULL) {
                add_readable_input(info, eq + 1);
                i++;
            } else {
                add_readable_input(info, i + 2 < argc ? argv[i + 2] : NULL);
                i += 2;
            }
        } else if (a[0] != '-' && a[0] != '@') {
            add_readable_input(info, a);
        }
    }
    if (existed) {
        info->flags |= RVK_TI_IN_PLACE;
    }
    return 0;
}

RVK_API int rvk_parse_fromelf_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    const char *out = NULL;
    /* Stops one short of the end, so that argv[i + 1] exists when an option matches. */
    for (int i = 1; i < argc - 1; i++) {
        if (strcmp(argv[i], "-o") == 0 || strcmp(argv[i], "--output") == 0) {
            out = argv[i + 1];
            break;
        }
        if (rvk_starts_with(argv[i], "--output=")) {
            out = argv[i] + 9;
            break;
        }
    }
    if (out == NULL) {
        return 0;
    }
    const char *in = NULL;
    for (int i = 1; i < argc && in == NULL; i++) {
        const char *a = argv[i];
        if (strcmp(a, "-o") == 0) {
            i++;
            continue;
        }
        if (a[0] == '-') {
            continue;
        }
        /* An input may name members inside an archive, as in "lib.a(x.o)". The part before the
           parenthesis is tested for access on a copy, while in keeps the full argument. */
        char *cut = strdup(a);
        if (cut == NULL) {
            continue;
        }
        char *paren = strchr(cut, '(');
        if (paren != NULL) {
            *paren = '\0';
        }
        if (access(cut, R_OK) == 0) {
            in = a;
        }
        free(cut);
    }
    if (in == NULL) {
        return 0;
    }
    /* An output containing a slash is treated as a place to write into: the target path is built
       from it and the input. Without a slash it is used as the output file itself. */
    if (strchr(out, '/') != NULL) {
        char *joined = rvk_append_filename_suffix(out, in);
        if (joined != NULL && rvk_init_trace_info(NULL, entry) == 0) {
            (void)rvk_append_trace_paired_file(in, joined, &entry->info->paired);
        }
        free(joined);
        return 0;
    }
    return rvk_parse_single_in2out_cmd(in, out, entry);
}

/* ---- elfutils ------------------------------------------------------------------ */

RVK_API int rvk_parse_eu_strip_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    const char *out = opt_value(argc, argv, "-o", "--output");
    const char *debug = NULL;
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "-f") == 0) {
            debug = argv[i + 1];
            break;
        }
    }
    /* With neither an output nor a debug file, eu-strip rewrites its inputs, so the common
       in-place parse applies. */
    if (out == NULL && debug == NULL) {
        return in_place_parse(argc, argv, entry, eu_strip_ignore);
    }
    if (rvk_init_trace_info(NULL, entry) != 0) {
        return 0;
    }
    const char *in = NULL;
    for (int i = 1; i < argc && in == NULL; i++) {
        if (eu_strip_ignore(argv[i])) {
            i++;
            continue;
        }
        if (argv[i][0] != '-' && access(argv[i], R_OK) == 0) {
            in = argv[i];
        }
    }
    if (in == NULL) {
        return 0;
    }
    rvk_trace_info_t *info = entry->info;
    if (out != NULL) {
        (void)rvk_append_trace_paired_file(in, out, &info->paired);
        /* Compared as text, so the flag is set only when both arguments are spelled the same. */
        if (strcmp(in, out) == 0) {
            info->flags |= RVK_TI_IN_PLACE;
        }
    }
    /* With a separate debug file the input is both read and rewritten: debug is an output, and in
       is an input and, unless it is the same path, an output as well. */
    if (debug != NULL) {
        (void)rvk_append_trace_file(&info->outputs, debug);
        (void)rvk_append_trace_file(&info->inputs, in);
        if (strcmp(in, debug) != 0) {
            (void)rvk_append_trace_file(&info->outputs, in);
        }
        info->flags |= RVK_TI_IN_PLACE;
    }
    return 0;
}

RVK_API int rvk_parse_eu_elfcompress_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    (void)single_or_in_place(argc, argv, entry, "-o", "--output", eu_elfcompress_ignore);
    return 0;
}

RVK_API int rvk_parse_eu_unstrip_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL || argc < 3) {
        return 0;
    }
    /* The operands are taken by position: the stripped file second to last and the debug file
       last. Both must be readable, otherwise nothing is recorded. */
    const char *debug = argv[argc - 1];
    const char *stripped = argv[argc - 2];
    if (debug[0] == '-' || stripped[0] == '-' || access(debug, R_OK) != 0 || access(stripped, R_OK) != 0) {
        return 0;
    }
    if (rvk_init_trace_info(NULL, entry) != 0) {
        return 0;
    }
    rvk_trace_info_t *info = entry->info;
    const char *out = opt_value(argc, argv, "-o", "--output");
    const char *dir = opt_value(argc, argv, "-d", "--output-directory");
    if (out != NULL) {
        (void)rvk_append_trace_file(&info->outputs, out);
    }
    if (dir != NULL) {
        /* The 2 covers the slash and the terminating null. "out" and "b.so" need 3 + 4 + 2 = 9
           bytes for "out/b.so"; if dir already ends in a slash, one byte stays unused. */
        size_t size = strlen(dir) + strlen(stripped) + 2;
        char *joined = malloc(size);
        if (joined != NULL && sprintf_s(joined, size, rvk_ends_with(dir, "/") ? "%s%s" : "%s/%s", dir, stripped) >= 0) {
            (void)rvk_append_trace_file(&info->outputs, joined);
        }
        free(joined);
    }
    /* Without an output file or directory the result goes into the debug file, which is why it is
       listed as an output here and as an input below. */
    if (out == NULL && dir == NULL) {
        (void)rvk_append_trace_file(&info->outputs, debug);
        info->flags |= RVK_TI_IN_PLACE;
    }
    (void)rvk_append_trace_file(&info->inputs, stripped);
    (void)rvk_append_trace_file(&info->inputs, debug);
    return 0;
}

RVK_API int rvk_parse_sepdebugcrcfix_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL || rvk_init_trace_info(NULL, entry) != 0) {
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        /* Each accepted file is paired with itself, since it is read and then written back under
           the same name. */
        if (rvk_check_input_valid(argv[i]) == 1) {
            (void)rvk_append_trace_paired_file(argv[i], argv[i], &entry->info->paired);
        }
    }
    entry->info->flags |= RVK_TI_IN_PLACE;
    return 0;
}

RVK_API int rvk_parse_debugedit_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    /* The order of these tests matters: entry is checked before rvk_init_trace_info uses it, and
       entry->info is used below only after that call succeeded. */
    if (argv == NULL || entry == NULL || argc < 2 || rvk_init_trace_info(NULL, entry) != 0) {
        return 0;
    }
    /* The edited file is taken from the last position, so option values before it need no table. */
    const char *last = argv[argc - 1];
    if (access(last, R_OK) == 0) {
        (void)rvk_append_trace_paired_file(last, last, &entry->info->paired);
    }
    entry->info->flags |= RVK_TI_IN_PLACE;
    return 0;
}
