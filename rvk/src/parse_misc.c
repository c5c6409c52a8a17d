/* Parse operations of file copies, patch, the kernel's boot-image builder
 * and in-place tools, and two perl scripts. */
#include "rvk_priv.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

/* Works out which files are read, written or changed in place by cp and install, patch, some
   kernel build tools, pesign and two perl scripts. A parser checks its command line, often against
   the file system, and fills the trace info of the entry. Copies, the image builder and sign-file
   use the input and output lists, while patch, pesign and the walk of ./debian record pairs of
   paths. A command outside the supported forms gives 0 with nothing recorded, the same result as a
   recorded one. rvk_parse_perl_cmd chooses between the two script parsers by their exact
   arguments. */
enum { KIND_MISSING = 4, KIND_DIR = 1, KIND_FILE = 2, KIND_OTHER = 8 };

/* stat follows symbolic links, so a link to a regular file counts as a file. Only ENOENT means
   missing; another failure, such as denied access, gives KIND_OTHER, which is neither file nor
   directory to the callers. */
static int file_kind(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        return errno == ENOENT ? KIND_MISSING : KIND_OTHER;
    }
    if (S_ISDIR(st.st_mode)) {
        return KIND_DIR;
    }
    return S_ISREG(st.st_mode) ? KIND_FILE : KIND_OTHER;
}

/* A library or object: no "." in the base name, or an extension .so, .a or
 * .o, or ".so." inside. */
static int is_lib_or_object(const char *path)
{
    /* Only the base name counts, so a dot in a directory name has no effect. "vmlinux" and
       "libz.so.1.2" qualify, "main.c" does not. */
    const char *base = rvk_basename(path);
    const char *dot = strrchr(base, '.');
    if (dot == NULL) {
        return 1;
    }
    return strcmp(dot, ".so") == 0 || strcmp(dot, ".a") == 0 || strcmp(dot, ".o") == 0 || strstr(base, ".so.") != NULL;
}

RVK_API int rvk_prase_cp_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    const char *operands[3] = {NULL, NULL, NULL};
    int count = 0;
    int has_suffix = 0;
    int strip = 0;
    /* With install, -s strips the file; with cp the same letter makes symbolic links, so it may
       count only for install. */
    int is_install = strcmp(rvk_basename(argv[0]), "install") == 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-') {
            /* count goes on past the array, so that a command with three or more operands is still
               told from one with exactly two. */
            if (count < 3) {
                operands[count] = a;
            }
            count++;
            continue;
        }
        /* A backup suffix rules the command out further down. */
        if (a[1] == 'S' && a[2] == '\0') {
            has_suffix = 1;
            if (i + 1 < argc) {
                i++;
            }
            continue;
        }
        /* These options take the next argument as their value; without the skip, "-m 755 a b"
           would count three operands. */
        if ((a[1] == 'g' || a[1] == 'm' || a[1] == 'o' || a[1] == 't') && a[2] == '\0') {
            if (i + 1 < argc) {
                i++;
            }
            continue;
        }
        if (rvk_starts_with(a, "--suffix=")) {
            has_suffix = 1;
        } else if (strcmp(a, "--strip") == 0 || (is_install && strcmp(a, "-s") == 0)) {
            strip = 1;
        }
    }
    if (has_suffix || count != 2) {
        return 0;
    }
    const char *src = operands[0];
    const char *dst = operands[1];
    /* Stripping changes the content, so the target is an output even when it keeps the name of the
       source, and the library or object test below does not apply. */
    if (strip) {
        if (file_kind(src) != KIND_FILE || rvk_init_trace_info(NULL, entry) != 0) {
            return 0;
        }
        char *out = NULL;
        if (file_kind(dst) == KIND_DIR) {
            /* Room for the worst case, where src is all base name, plus a slash and the
               terminator. "install -s out/app /usr/bin" records /usr/bin/app. */
            size_t size = strlen(dst) + strlen(src) + 2;
            out = malloc(size);
            if (out != NULL &&
                sprintf_s(out, size, rvk_ends_with(dst, "/") ? "%s%s" : "%s/%s", dst, rvk_basename(src)) < 0) {
                free(out);
                out = NULL;
            }
        } else {
            out = strdup(dst);
        }
        if (out != NULL) {
            (void)rvk_append_trace_file(&entry->info->outputs, out);
            free(out);
        }
        (void)rvk_append_trace_file(&entry->info->inputs, src);
        return 0;
    }
    /* A plain copy counts only when it gives a library or object a new name: libz.so.1.2 to
       libz.so is recorded, a/libz.so to b/libz.so is not. */
    if (strcmp(rvk_basename(src), rvk_basename(dst)) == 0 || !is_lib_or_object(src) || file_kind(src) != KIND_FILE ||
        file_kind(dst) == KIND_DIR) {
        return 0;
    }
    if (rvk_init_trace_info(dst, entry) == 0) {
        (void)rvk_append_trace_file(&entry->info->inputs, src);
    }
    return 0;
}

/* ---- patch ---------------------------------------------------------------------- */

/* The file name of a "--- " or "+++ " header line, after strip count
 * slashes are removed; null when there is none. An unquoted name runs to
 * the tab before the time stamp (diff and git write one after a name with
 * blanks), else to the end of the line, so blanks inside it stay, as patch
 * reads them. */
static char *patch_header_name(const char *line, int strip)
{
    /* Both header prefixes are 4 characters long. */
    const char *p = line + 4;
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    const char *start;
    size_t len;
    if (*p == '"') {
        start = ++p;
        while (*p != '\0' && *p != '"' && *p != '\n' && *p != '\r') {
            p++;
        }
        if (*p != '"') {
            return NULL;
        }
        len = (size_t)(p - start);
    } else {
        start = p;
        while (*p != '\0' && *p != '\t' && *p != '\r' && *p != '\n') {
            p++;
        }
        while (p > start && p[-1] == ' ') {
            p--;
        }
        len = (size_t)(p - start);
    }
    /* /dev/null stands for the absent side of a created or deleted file. The test must precede the
       strip loop, which with strip 1 would turn it into "dev/null". */
    if (len == 0 || strncmp(start, "/dev/null", 9) == 0) {
        return NULL;
    }
    /* For "a/src/main.c" and strip 1, len goes from 12 to 10 and start moves to "src/main.c".
       memchr is bounded by len, so slashes after the name are not counted. Too few slashes give
       null. */
    for (int n = 0; n < strip; n++) {
        const char *slash = memchr(start, '/', len);
        if (slash == NULL) {
            return NULL;
        }
        len -= (size_t)(slash + 1 - start);
        start = slash + 1;
    }
    if (len == 0) {
        return NULL;
    }
    /* A heap copy for the caller to free, since start points into the line. */
    return strndup(start, len);
}

static int patch_strip_count(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "-p") == 0 || strcmp(a, "--strip") == 0) {
            return i + 1 < argc ? atoi(argv[i + 1]) : 0;
        }
        if (rvk_starts_with(a, "--strip=")) {
            return atoi(a + 8);
        }
        /* In a cluster of short options the number follows the p: "-Np1" gives 1. Long options are
           kept out because a p in their names would match. */
        if (a[0] == '-' && a[1] != '-') {
            const char *pch = strchr(a, 'p');
            if (pch != NULL) {
                return atoi(pch + 1);
            }
        }
    }
    return 0;
}

RVK_API int rvk_parse_patch_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    const char *given = NULL;
    for (int i = 1; i < argc && given == NULL; i++) {
        if (strcmp(argv[i], "-i") == 0 || strcmp(argv[i], "--input") == 0) {
            given = i + 1 < argc ? argv[i + 1] : NULL;
        } else if (rvk_starts_with(argv[i], "--input=")) {
            given = argv[i] + 8;
        }
    }
    char stdin_path[RVK_PATH_SIZE];
    const char *patch_file = given;
    if (given != NULL) {
        if (access(given, R_OK) != 0) {
            return 0;
        }
    } else {
        /* Without an input option the patch comes on standard input, and this link names the file
           behind it. readlink does not terminate its result, hence the spare byte. A pipe or
           terminal leads to no regular file and is passed over. */
        ssize_t n = readlink("/proc/self/fd/0", stdin_path, sizeof(stdin_path) - 1);
        if (n <= 0) {
            return 0;
        }
        stdin_path[n] = '\0';
        if (rvk_starts_with(stdin_path, "/dev/") || access(stdin_path, R_OK) != 0 ||
            file_kind(stdin_path) != KIND_FILE) {
            return 0;
        }
        patch_file = stdin_path;
    }
    int strip = patch_strip_count(argc, argv);
    /* Reading through the path leaves the read position of descriptor 0 where patch expects it. */
    char *content = rvk_get_file_content(patch_file);
    if (content == NULL) {
        return 0;
    }
    rvk_trace_paired_file_t *pairs = NULL;
    int headers = 0;
    char *found = NULL;
    char *save = NULL;
    for (char *line = strtok_r(content, "\n", &save); line != NULL; line = strtok_r(NULL, "\n", &save)) {
        int minus = rvk_starts_with(line, "--- ");
        int plus = rvk_starts_with(line, "+++ ");
        if (!minus && !plus) {
            continue;
        }
        /* The old name is preferred, and the new one serves only when the old gave none. For a
           created file with strip 1, "--- /dev/null" gives null and "+++ b/new.c" then gives
           new.c. A deleted file keeps its old name. */
        if (minus || found == NULL) {
            char *name = patch_header_name(line, strip);
            if (minus) {
                free(found);
                found = name;
            } else {
                found = name;
            }
        }
        /* Two headers make one file. Name and counter are reset together, or the name would carry
           over into the next file. */
        if (++headers == 2) {
            if (found != NULL) {
                (void)rvk_append_trace_paired_file(NULL, found, &pairs);
            }
            free(found);
            found = NULL;
            headers = 0;
        }
    }
    /* Releases the name from a header that had no partner; it is null after a complete pair. */
    free(found);
    free(content);
    if (pairs == NULL) {
        return 0;
    }
    /* Set up only now, so that a patch without usable headers leaves no trace info. Until it
       succeeds, the pairs belong to this function and must be freed here. */
    if (rvk_init_trace_info(NULL, entry) != 0) {
        rvk_free_trace_paired_file(pairs);
        return 0;
    }
    rvk_trace_info_t *info = entry->info;
    info->paired = pairs;
    if (rvk_append_trace_file(&info->related, patch_file) == 0) {
        info->related->type = RVK_FT_PATCH;
    }
    info->flags |= RVK_TI_PAIR_SOURCE;
    return 0;
}

/* ---- kernel tools ------------------------------------------------------------------ */

RVK_API int rvk_parse_build_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    /* The tail of the path is compared because "build" alone is too common a program name. */
    if (argv == NULL || entry == NULL || argc < 2 || !rvk_ends_with(argv[0], "arch/x86/boot/tools/build")) {
        return 0;
    }
    /* The last argument is the output. In "build setup.bin vmlinux.bin zoffset.h bzImage" that is
       bzImage, and the loop below takes the three before it as inputs if they are readable. */
    if (rvk_init_trace_info(argv[argc - 1], entry) != 0) {
        return 0;
    }
    for (int i = 1; i < argc - 1; i++) {
        if (access(argv[i], R_OK) == 0) {
            (void)rvk_append_trace_file(&entry->info->inputs, argv[i]);
        }
    }
    return 0;
}

/* recordmcount edits the object files it is given, so it goes to the shared parser for paired
   files. */
RVK_API int rvk_parse_recordmcount_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    return rvk_parse_simple_paired_cmd(argc, argv, entry);
}

/* The exception table is sorted inside the given file, so this too goes to the shared parser. */
RVK_API int rvk_parse_sortextable_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    return rvk_parse_simple_paired_cmd(argc, argv, entry);
}

/* objtool's options carry their values glued ("--hacks=jump_label"): every
 * other argument is an object it may rewrite. */
RVK_API int rvk_parse_objtool_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    return rvk_parse_simple_paired_cmd(argc, argv, entry);
}

RVK_API int rvk_parse_pesign_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    const char *in = rvk_get_cmdline_filename(argc, argv, "-i", "--in=");
    const char *out = rvk_get_cmdline_filename(argc, argv, "-o", "--out=");
    /* The trace info is set up by the last test, so a command that lacks either file gets none. */
    if (in == NULL || out == NULL || entry == NULL || rvk_init_trace_info(NULL, entry) != 0) {
        return 0;
    }
    (void)rvk_append_trace_paired_file(in, out, &entry->info->paired);
    return 0;
}

/* ---- perl scripts ------------------------------------------------------------------- */

RVK_API int rvk_parse_sign_file_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL || rvk_init_trace_info(NULL, entry) != 0) {
        return 0;
    }
    const char *last = NULL;
    /* Coming from rvk_parse_perl_cmd, argument 1 is the script itself, which is thus an input if
       readable. Words that name no readable file, such as a hash algorithm, drop out. */
    for (int i = 1; i < argc; i++) {
        if (access(argv[i], R_OK) == 0) {
            (void)rvk_append_trace_file(&entry->info->inputs, argv[i]);
            last = argv[i];
        }
    }
    /* The last readable argument counts as the signed file: with "sha256 key.pem cert.x509
       mod.ko", mod.ko is both input and output. */
    if (last != NULL) {
        (void)rvk_append_trace_file(&entry->info->outputs, last);
    }
    return 0;
}

/* ---- dh_strip_nondeterminism ------------------------------------------ */

/* The trace info that the walk below fills (a process parses once, before
 * its main, on one thread). */
static rvk_trace_info_t *g_dh_info;

/* 1 for the kinds of file that dh_strip_nondeterminism normalises, as the
 * file program describes them. The name goes to it as an argument after
 * "--" (no shell), so blanks, quotes, colons and dashes stay part of it. */
static int dh_normalised_kind(const char *path)
{
    char helper[64];
    if (rvk_helper_path("file", helper, sizeof(helper)) == NULL) {
        return 0;
    }
    /* -b keeps the file's name out of the answer; otherwise a path containing "archive" would
       match by itself. */
    char *argv[] = {helper, "-b", "--", (char *)path, NULL};
    char out[4097];
    if (rvk_get_cmd_callback_from_tmpfile(argv, out, 4096) < 0) {
        return 0;
    }
    /* out has one byte more than the limit passed above, so strstr finds an end even when the
       answer fills the buffer. */
    out[4096] = '\0';
    return strstr(out, "archive") != NULL || strstr(out, "GNU message catalog") != NULL ||
           strstr(out, "EPUB document") != NULL;
}

/* nftw passes no argument of the caller's, so the target comes from g_dh_info, which must be set
   before the walk. A nonzero result would end the walk, hence 0 for files passed over as well. */
static int dh_visit(const char *path, const struct stat *st, int type, struct FTW *ftw)
{
    (void)ftw;
    /* The costly test comes last, as it runs a program for the file. FTW_F also covers devices and
       pipes, hence S_ISREG. */
    if (type == FTW_F && S_ISREG(st->st_mode) && rvk_check_input_valid(path) == 1 && dh_normalised_kind(path)) {
        (void)rvk_append_trace_paired_file(path, path, &g_dh_info->paired);
    }
    return 0;
}

RVK_API int rvk_parse_dh_strip_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    (void)argc;
    (void)argv;
    if (entry == NULL || file_kind("./debian") != KIND_DIR || rvk_init_trace_info(NULL, entry) != 0) {
        return 0;
    }
    /* Every regular file below ./debian that the tool will normalise is
     * recorded in place. */
    g_dh_info = entry->info;
    /* With FTW_PHYS symbolic links are not followed, so the walk stays below ./debian. 16 limits
       the directories held open at once. After an early end the pairs found so far are kept. */
    if (nftw("./debian", dh_visit, 16, FTW_PHYS) != 0) {
        rvk_alert("%s walk of ./debian ended early: its file list is cut short\n", "rvk_parse_dh_strip_cmd");
    }
    g_dh_info = NULL;
    entry->info->flags |= RVK_TI_IN_PLACE;
    return 0;
}

RVK_API int rvk_parse_perl_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || argc < 2) {
        return 0;
    }
    /* argv is passed on unshifted, so the parser sees the script as argument 1. */
    if (strcmp(argv[1], "./scripts/sign-file") == 0) {
        return rvk_parse_sign_file_cmd(argc, argv, entry);
    }
    /* This is the command line that results when a script starting with "#!/usr/bin/perl -w" is
       run without arguments; one more argument fails the argc test and nothing is recorded. */
    if (argc == 3 && strcmp(argv[1], "-w") == 0 && strcmp(argv[2], "/usr/bin/dh_strip_nondeterminism") == 0) {
        return rvk_parse_dh_strip_cmd(argc, argv, entry);
    }
    return 0;
}
