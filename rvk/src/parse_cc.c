/* Parse operations of compilers and assemblers: the gcc driver family,
 * armcc, armasm, armlink, as and nasm. */
#include "rvk_priv.h"

#include <stdlib.h>
#include <unistd.h>

/* Reads the command lines of compilers, assemblers and the ARM linker and records which input
   files led to which outputs in an rvk_cmd_entry_t. The drivers gcc and armcc share parse_compile,
   steered by a small table of functions, while as, nasm and armlink have their own parsers. An
   output named with "-o" comes from the command line; without one, the names are derived from the
   inputs after the parse has collected them. Where a command line is expanded first, the parse
   works on the expanded vector, which is released at the end. The option tables list the switches
   that take a value, so that the value is not mistaken for an input file. */
static const char *const k_gcc_opts[] = {
    "-o",
    "-A",
    "-B",
    "-I",
    "-D",
    "-z",
    "-x",
    "-T",
    "-u",
    "-U",
    "-V",
    "-l",
    "-G",
    "-arch",
    "-aux-info",
    "-idirafter",
    "-include",
    "-imacros",
    "-iprefix",
    "-iwithprefix",
    "-iwithprefixbefore",
    "-isystem",
    "-iquote",
    "-imultilib",
    "-isysroot",
    "-Xpreprocessor",
    "-Xassembler",
    "-Xclang",
    "-Xlinker",
    "-auxbase",
    "-auxbase-strip",
    "-dumpbase",
    "--param",
    "-MT",
    "-MQ",
    "-MD",
    "-MF",
    "-soname",
    "-Xlinker",
    "--version-script",
};

static const char *const k_armcc_opts[] = {"-o", "-via", "--cpu", "--output", "--feedback"};
static const char *const k_as_opts[] = {"-o", "--debug-prefix-map", "--defsym", "-I", "--MD"};
static const char *const k_nasm_opts[] = {
    "-@",  "-o",  "-O",  "-D",  "-d", "-f", "-F", "-i", "-I", "-l", "-MG",
    "-MF", "-MD", "-MT", "-MQ", "-P", "-p", "-U", "-u", "-X", "-Z",
};

RVK_API int rvk_gcc_out_arg(const char *arg)
{
    /* Matches only the separate form, where the name is the next argument. The glued form belongs
       to rvk_gcc_out_ext_arg. */
    return arg != NULL && strcmp(arg, "-o") == 0;
}

RVK_API const char *rvk_gcc_out_ext_arg(const char *arg)
{
    /* For "-omain.o" this gives "main.o"; for a bare "-o" it gives null, so the two forms do not
       overlap. The result points into arg and must not be freed. */
    if (arg != NULL && rvk_starts_with(arg, "-o") && arg[2] != '\0') {
        return arg + 2;
    }
    return NULL;
}

RVK_API int rvk_gcc_ignore_param_value(const char *arg)
{
    /* Answers whether arg is an option whose value is the next argument. In "-include config.h",
       this is what keeps config.h from being taken for a compiled file. */
    return RVK_IN_LIST(k_gcc_opts, arg);
}

RVK_API int rvk_armcc_ignore_param_value(const char *arg)
{
    return RVK_IN_LIST(k_armcc_opts, arg);
}

static int as_ignore_param_value(const char *arg)
{
    return RVK_IN_LIST(k_as_opts, arg);
}

RVK_API int rvk_nasm_ignore_param_value(const char *arg)
{
    return RVK_IN_LIST(k_nasm_opts, arg);
}

RVK_API int rvk_gcc_check_input_valid(const char *name)
{
    if (name == NULL) {
        return 0;
    }
    /* Only the last suffix counts: "main.o" is refused here, while "main.o.c" goes on to the
       general test. */
    const char *dot = strrchr(name, '.');
    /* Object files are the linker's inputs, recorded by the linker. */
    if (dot != NULL && (strcmp(dot, ".o") == 0 || strcmp(dot, ".obj") == 0 || strcmp(dot, ".os") == 0)) {
        return 0;
    }
    /* Comparing with 1 turns the other answers of the general test into a plain 0. */
    return rvk_check_input_valid(name) == 1;
}

RVK_API int rvk_gcc_output_name_valid(const char *name)
{
    /* Three answers: -1 for no name, 0 for standard output or the null device, 1 for a name worth
       recording. Compare with 1, since -1 also counts as true. */
    if (name == NULL) {
        return -1;
    }
    if (strcmp(name, "-") == 0 || strcmp(name, "/dev/null") == 0) {
        return 0;
    }
    return 1;
}

RVK_API const char *rvk_get_gcc_output_name(int argc, char **argv)
{
    const char *out = NULL;
    /* The loop does not stop at a match, so the last "-o" wins: "-o a -o b" gives "b". The bound i
       + 1 < argc ignores a trailing "-o" without a value. The result belongs to argv. */
    for (int i = 1; i + 1 < argc; i++) {
        if (argv[i] != NULL && strcmp(argv[i], "-o") == 0) {
            out = argv[i + 1];
        }
    }
    return out;
}

RVK_API int get_gcc_parse_mode(int argc, char **argv)
{
    /* Gives 0 when an output is named, 1 for objects, 2 for assembly text and 3 for preprocessing
       or for none of these switches. An argument starting with "-o" decides at once; otherwise the
       order is -E, then -c, then -S, wherever they stand. So "-c a.c" gives 1, and "-c a.c -o a.o"
       gives 0. */
    int e = 0;
    int c = 0;
    int s = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a == NULL) {
            continue;
        }
        if (rvk_starts_with(a, "-o")) {
            return 0;
        }
        e |= strcmp(a, "-E") == 0;
        c |= strcmp(a, "-c") == 0;
        s |= strcmp(a, "-S") == 0;
    }
    if (e) {
        return 3;
    }
    if (c) {
        return 1;
    }
    if (s) {
        return 2;
    }
    return 3;
}

RVK_API void rvk_parse_gcc_multi_output_file(int mode, rvk_trace_info_t *info)
{
    if (info == NULL) {
        return;
    }
    /* Derives the output of each pair from its input and stops at the first pair without an input
       name. In mode 1 a source such as "a.c" gets the suffix ".o", otherwise ".s". A header gets
       ".gch" added in either mode, since compiling one makes a precompiled header. Object files
       are left with a null out_path, so readers of the list must accept null. */
    for (rvk_trace_paired_file_t *p = info->paired; p != NULL && p->in_name != NULL; p = p->next) {
        free(p->out_path);
        p->out_path = NULL;
        uint32_t type = rvk_input_file_type(p->in_name);
        p->in_type = type;
        if (type == RVK_FT_OBJECT) {
            continue;
        }
        if (type == RVK_FT_HEADER) {
            p->out_path = rvk_append_filename_suffix(p->in_name, ".gch");
            continue;
        }
        p->out_path = rvk_change_filename_suffix(p->in_name, mode == 1 ? ".o" : ".s");
    }
}

/* How a gcc-style driver is read: its value options, its glued output form
 * (may be absent) and its input test (absent: the default test). */
typedef struct {
    int (*ignore)(const char *);
    const char *(*out_ext)(const char *);
    int (*input_valid)(const char *);
} compile_style_t;

/* The compile parse of a gcc-style driver over the expanded vector; gives
 * the compile mode. */
static int parse_compile(int argc, char **argv, rvk_cmd_entry_t *entry, const compile_style_t *style)
{
    int mode = get_gcc_parse_mode(argc, argv);
    /* Mode 0 takes the output name from the command line. Modes 1 and 2 have none, so the parse
       collects inputs in place and the names are filled in afterwards. Mode 3 records no files
       here. */
    if (mode == 0) {
        rvk_cmdline_desc_t desc = {
            .out_arg = rvk_gcc_out_arg,
            .out_ext_arg = style->out_ext,
            .ignore_param_value = style->ignore,
            .check_input_valid = style->input_valid,
            .entry = entry,
        };
        rvk_parse_cmdline(argc, argv, &desc);
        /* The parse may leave no info, so it is tested before the flags are touched. */
        if (entry->info != NULL) {
            entry->info->flags |= RVK_TI_REUSE_FIRST;
        }
    } else if (mode == 1 || mode == 2) {
        rvk_cmdline_desc_t desc = {
            .in_place = 1,
            .ignore_param_value = style->ignore,
            .check_input_valid = style->input_valid,
            .entry = entry,
        };
        rvk_parse_cmdline(argc, argv, &desc);
        /* Must follow the parse, because it fills in the pairs the parse left in entry->info. */
        rvk_parse_gcc_multi_output_file(mode, entry->info);
    }
    return mode;
}

RVK_API int rvk_parse_gcc_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    static const compile_style_t gcc = {rvk_gcc_ignore_param_value, rvk_gcc_out_ext_arg, rvk_gcc_check_input_valid};
    /* n_argc starts at the original count and is replaced by that of the expanded vector. From
       here on vec and n_argc belong together; mixing vec with argc could miss arguments or read
       past the end. */
    int n_argc = argc;
    char **vec = rvk_expand_and_record(argc, argv, &n_argc, entry);
    (void)parse_compile(n_argc, vec, entry, &gcc);
    /* Takes both vectors so that it can tell the expanded one from the caller's. It must come
       after the last use of vec. */
    rvk_free_expanded(vec, argv);
    return 0;
}

/* The value of "--output_dir", glued or as the next argument. */
static const char *armcc_output_dir(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (argv[i] == NULL) {
            continue;
        }
        if (strcmp(argv[i], "--output_dir") == 0) {
            /* The first "--output_dir" decides, and one standing last without a value gives null.
               The result points into argv. */
            return i + 1 < argc ? argv[i + 1] : NULL;
        }
        if (rvk_starts_with(argv[i], "--output_dir=")) {
            return argv[i] + strlen("--output_dir=");
        }
    }
    return NULL;
}

RVK_API int rvk_parse_armcc_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    /* armcc has no glued "-o" form here and uses the default input test, hence the two nulls. */
    static const compile_style_t armcc = {rvk_armcc_ignore_param_value, NULL, NULL};
    int n_argc = argc;
    char **vec = rvk_expand_and_record(argc, argv, &n_argc, entry);
    int mode = parse_compile(n_argc, vec, entry, &armcc);
    /* The directory matters only where output names were derived. With "-o", the name on the
       command line already is the path. */
    const char *dir = mode == 1 || mode == 2 ? armcc_output_dir(n_argc, vec) : NULL;
    if (dir != NULL && entry->info != NULL) {
        for (rvk_trace_paired_file_t *p = entry->info->paired; p != NULL; p = p->next) {
            if (p->out_path == NULL) {
                continue;
            }
            /* Two extra bytes hold the slash and the closing zero: "obj" and "a.o" need 3 + 3 + 2
               = 8 for "obj/a.o". */
            size_t size = strlen(dir) + strlen(p->out_path) + 2;
            char *joined = malloc(size);
            if (joined != NULL && sprintf_s(joined, size, "%s/%s", dir, p->out_path) >= 0) {
                /* The old path is released only once the joined one is complete. If memory or
                   formatting fails, the pair keeps its name without the directory. */
                free(p->out_path);
                p->out_path = joined;
            } else {
                free(joined);
            }
        }
    }
    rvk_free_expanded(vec, argv);
    return 0;
}

RVK_API int rvk_parse_armasm_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    (void)argc;
    (void)argv;
    (void)entry;
    return 0;
}

RVK_API int rvk_get_armlink_input_file(int argc, char **argv, rvk_trace_info_t *info)
{
    if (info == NULL) {
        return -1;
    }
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a == NULL) {
            continue;
        }
        /* The option and its value are both skipped, so in "-o image.axf main.o" only main.o can
           become an input. */
        if (rvk_armcc_ignore_param_value(a)) {
            i++;
            continue;
        }
        /* A name needs a dot to count as an input, which sorts out bare words before the general
           test. */
        if (strchr(a, '.') != NULL && rvk_check_input_valid(a) == 1) {
            (void)rvk_append_trace_file(&info->inputs, a);
        }
    }
    return 0;
}

RVK_API int rvk_parse_armlink_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    const char *out = rvk_get_cmdline_filename(argc, argv, "-o", "--output=");
    /* Without a recordable output there is nothing to attach inputs to, and that is not an error,
       so the answer is 0. The order matters too: rvk_init_trace_info must succeed before
       entry->info is used below. */
    if (rvk_gcc_output_name_valid(out) != 1 || rvk_init_trace_info(out, entry) != 0) {
        return 0;
    }
    const char *feedback = rvk_get_cmdline_filename(argc, argv, NULL, "--feedback=");
    /* The feedback file is written by the linker as well, so it is recorded as a further output
       next to the image. */
    if (rvk_gcc_output_name_valid(feedback) == 1) {
        (void)rvk_append_trace_file(&entry->info->outputs, feedback);
    }
    return rvk_get_armlink_input_file(argc, argv, entry->info);
}

RVK_API int rvk_parse_as_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    /* Under a compiler driver the driver records the object. */
    if (rvk_is_valid_parent() != 1) {
        return 0;
    }
    int n_argc = argc;
    char **vec = rvk_expand_and_record(argc, argv, &n_argc, entry);
    /* No input test and no glued output form are given here, unlike for gcc. */
    rvk_cmdline_desc_t desc = {
        .out_arg = rvk_gcc_out_arg,
        .ignore_param_value = as_ignore_param_value,
        .entry = entry,
    };
    rvk_parse_cmdline(n_argc, vec, &desc);
    rvk_free_expanded(vec, argv);
    return 0;
}

static int nasm_input_valid(const char *name)
{
    /* Both tests must pass, so a file of another type named on the command line is not recorded as
       an assembled source. */
    return rvk_check_input_valid(name) == 1 && rvk_is_source_file(rvk_input_file_type(name));
}

/* The extension nasm gives the output it names itself: none for the flat
 * binary format (its default), the format's own for a few, ".o" for the
 * object formats (elf32, elf64, macho64...). */
static const char *nasm_output_extension(int argc, char **argv)
{
    static const struct {
        const char *format;
        const char *ext;
    } k_formats[] = {
        {"bin", ""},       {"ith", ".ith"},   {"srec", ".srec"}, {"obj", ".obj"},
        {"win32", ".obj"}, {"win64", ".obj"}, {"rdf", ".rdf"},   {"dbg", ".dbg"},
    };
    /* Later "-f" options replace earlier ones, and both "-f win32" and "-fwin32" are understood.
       The separate form steps over its value so that it is not examined as an option. */
    const char *format = "bin";
    for (int i = 1; i < argc; i++) {
        if (argv[i] == NULL) {
            continue;
        }
        if (strcmp(argv[i], "-f") == 0 && i + 1 < argc && argv[i + 1] != NULL) {
            format = argv[++i];
        } else if (rvk_starts_with(argv[i], "-f") && argv[i][2] != '\0') {
            format = argv[i] + 2;
        }
    }
    for (size_t k = 0; k < RVK_COUNT(k_formats); k++) {
        /* Formats are compared whole, so "elf64" matches no row and ends at the ".o" below. The
           "bin" row gives an empty extension, which leaves the bare stem as the output name. */
        if (strcmp(format, k_formats[k].format) == 0) {
            return k_formats[k].ext;
        }
    }
    return ".o";
}

RVK_API int rvk_parse_nasm_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    int named = 0;
    /* Looks for a separate "-o" only; the first one found ends the search and selects the parse
       with a named output. */
    for (int i = 1; i < argc && !named; i++) {
        named = argv[i] != NULL && strcmp(argv[i], "-o") == 0;
    }
    if (named) {
        rvk_cmdline_desc_t desc = {
            .out_arg = rvk_gcc_out_arg,
            .ignore_param_value = rvk_nasm_ignore_param_value,
            .check_input_valid = nasm_input_valid,
            .entry = entry,
        };
        rvk_parse_cmdline(argc, argv, &desc);
        if (entry->info != NULL) {
            entry->info->flags |= RVK_TI_REUSE_FIRST;
        }
        return 0;
    }
    rvk_cmdline_desc_t desc = {
        .in_place = 1,
        .ignore_param_value = rvk_nasm_ignore_param_value,
        .check_input_valid = nasm_input_valid,
        .entry = entry,
    };
    rvk_parse_cmdline(argc, argv, &desc);
    if (entry->info == NULL) {
        return 0;
    }
    /* The format applies to the whole command, so the extension is worked out once for all pairs. */
    const char *ext = nasm_output_extension(argc, argv);
    for (rvk_trace_paired_file_t *p = entry->info->paired; p != NULL; p = p->next) {
        if (p->in_name == NULL) {
            continue;
        }
        /* Works on a copy because the input name must stay intact in its pair. If the copy fails,
           the pair keeps the output it had. */
        char *stem = strdup(p->in_name);
        if (stem == NULL) {
            continue;
        }
        char *dot = strrchr(stem, '.');
        /* Cuts the suffix only when the last dot lies in the file name. "src/boot.asm" becomes
           "src/boot", and with "-f win32" the output is "src/boot.obj". In "lib.d/boot" a slash
           follows the dot, so the directory name is left whole. */
        if (dot != NULL && strchr(dot, '/') == NULL) {
            *dot = '\0';
        }
        char *out = rvk_append_filename_suffix(stem, ext);
        free(stem);
        /* The earlier output name is replaced only when the new one exists, so a failed allocation
           does not lose it. */
        if (out != NULL) {
            free(p->out_path);
            p->out_path = out;
        }
    }
    return 0;
}
