/* Parse operation of the ld family: output, objects, libraries found along
 * the search directories, and linker scripts. */
#include "rvk_priv.h"

#include <stdlib.h>
#include <unistd.h>

/* Works out what a link command reads and which output it makes. rvk_parse_ld_cmd walks the whole
   expanded argument vector first, filling the lists of search directories, library names seen and
   inputs, and only then turns the library names into paths, so that a directory given late still
   counts. Linker scripts feed the same lists, whether named on the command line or met as a found
   library. The finished input list moves to the entry, and the globals are emptied at the end of
   the parse. */
RVK_API rvk_trace_file_t *g_rvk_ld_path;
RVK_API rvk_trace_file_t *g_rvk_ld_lib;
RVK_API rvk_trace_file_t *g_rvk_ld_input;
RVK_API char *g_rvk_ld_sysroot;

/* Options whose value is the next argument; ld_ignore makes the walk skip both, so that a value
   with a dot in it is not taken for an object. -T, -L and -l are listed too, but are tested
   earlier, where their values are used. */
static const char *const k_ld_opts[] = {
    "-o",
    "-O",
    "-a",
    "-A",
    "-b",
    "-c",
    "-e",
    "-f",
    "-F",
    "-G",
    "-h",
    "-I",
    "-l",
    "-L",
    "-m",
    "-R",
    "-T",
    "-dT",
    "-u",
    "-y",
    "-Y",
    "-z",
    "-assert",
    "-plugin",
    "--depaudit",
    "--exclude-libs",
    "--exclude-modules-for-implib",
    "--exclude-symbols",
    "--heap",
    "--image-base",
    "--major-image-version",
    "--major-os-version",
    "--major-subsystem-version",
    "--minor-image-version",
    "--minor-os-version",
    "--minor-subsystem-version",
    "--output-def",
    "--dll-search-prefix",
    "--stack",
    "--subsystem",
    "--dsbt-size",
    "--dsbt-index",
    "--bank-window",
    "-dynamic-linker",
};

/* ld replaces a leading "=" or $SYSROOT by its sysroot. Such paths are not expanded here: both
   append functions below leave them out and report success. */
static int ignored_root(const char *text)
{
    return text[0] == '=' || rvk_starts_with(text, "$SYSROOT");
}

RVK_API int rvk_append_trace_path(rvk_trace_file_t **list, const char *dir)
{
    if (list == NULL || dir == NULL) {
        return -1;
    }
    if (ignored_root(dir)) {
        return 0;
    }
    /* An unreadable directory is reported but not listed, so later searches do not try it. */
    if (access(dir, R_OK) != 0) {
        return -1;
    }
    return rvk_append_trace_file(list, dir) < 0 ? -1 : 0;
}

/* Appends at the tail and marks the node RVK_FT_LIBNAME, which tells resolve_libs that the path is
   still a bare name. A name already present gives 0 and no second node. */
RVK_API int rvk_append_trace_lib(rvk_trace_file_t **list, const char *name)
{
    if (list == NULL || name == NULL) {
        return -1;
    }
    if (ignored_root(name)) {
        return 0;
    }
    /* p is the address of a link, so an empty list and the end of a longer one are served by the
       same assignment. */
    rvk_trace_file_t **p = list;
    for (; *p != NULL; p = &(*p)->next) {
        if (strcmp((*p)->path, name) == 0) {
            return 0;
        }
    }
    *p = rvk_copy_trace_file(name);
    if (*p == NULL) {
        return -1;
    }
    (*p)->type = RVK_FT_LIBNAME;
    return 0;
}

/* A library name seen for the first time becomes a library input. */
static void add_lib(const char *name)
{
    /* The test uses g_rvk_ld_lib and not the input list, because resolve_libs replaces or drops
       names there. A name is thus queued once, and library scripts that name each other cannot
       keep the resolver running. */
    if (name == NULL || trace_file_exist(g_rvk_ld_lib, name)) {
        return;
    }
    (void)rvk_append_trace_file(&g_rvk_ld_lib, name);
    (void)rvk_append_trace_lib(&g_rvk_ld_input, name);
}

static int ld_ignore(const char *arg)
{
    return RVK_IN_LIST(k_ld_opts, arg);
}

/* The path fmt forms of a search directory and a library name when that
 * file is readable (new), else null. A path too long for any file system
 * call is reported, not silently taken for a missing library. */
static char *lib_candidate(const char *dir, const char *fmt, const char *name)
{
    char path[RVK_PATH_SIZE];
    if (sprintf_s(path, sizeof(path), fmt, dir, name) < 0) {
        rvk_alert("%s library %s in %s: path too long, not searched\n", "rvk_get_single_lib", name, dir);
        return NULL;
    }
    /* The result is a heap copy that the caller must free. */
    return access(path, R_OK) == 0 ? strdup(path) : NULL;
}

/* Tries a single directory, shared library before archive: "m" in /usr/lib gives /usr/lib/libm.so,
   else /usr/lib/libm.a. A leading colon asks for exactly that file, so ":crt.a" gives
   /usr/lib/crt.a. */
RVK_API char *rvk_get_single_lib(const rvk_trace_file_t *dir, const char *name)
{
    if (dir == NULL || name == NULL) {
        return NULL;
    }
    if (name[0] == ':') {
        return lib_candidate(dir->path, "%s/%s", name + 1);
    }
    char *found = lib_candidate(dir->path, "%s/lib%s.so", name);
    return found != NULL ? found : lib_candidate(dir->path, "%s/lib%s.a", name);
}

static void script_item(const char *cmd, const char *item)
{
    /* The files inside AS_NEEDED ( ... ) arrive as words of their own, so the keyword itself can
       be dropped. */
    if (strcmp(item, "AS_NEEDED") == 0) {
        return;
    }
    if (strcmp(cmd, "SEARCH_DIR") == 0) {
        (void)rvk_append_trace_path(&g_rvk_ld_path, item);
        return;
    }
    if (rvk_starts_with(item, "-l") && item[2] != '\0') {
        add_lib(item + 2);
        return;
    }
    if (rvk_check_input_valid(item) == 1) {
        (void)rvk_append_trace_file(&g_rvk_ld_input, item);
        return;
    }
    /* An absolute path that failed the input check cannot be found by searching directories
       either. */
    if (item[0] == '/') {
        return;
    }
    /* A relative name is queued in the colon form, so that the search adds neither "lib" nor a
       suffix. "libc.so.6" has 9 characters and becomes ":libc.so.6" in 11 bytes with its
       terminator. */
    size_t size = strlen(item) + 2;
    char *name = malloc(size);
    if (name != NULL && sprintf_s(name, size, ":%s", item) >= 0) {
        add_lib(name);
    }
    free(name);
}

/* Reads INPUT, GROUP and SEARCH_DIR commands whose parentheses open and close on the same line;
   other lines are passed over. */
RVK_API void rvk_parse_script_file(const char *path)
{
    char *content = rvk_get_file_content(path);
    if (content == NULL) {
        return;
    }
    char *save = NULL;
    for (char *line = strtok_r(content, "\n", &save); line != NULL; line = strtok_r(NULL, "\n", &save)) {
        while (*line == ' ' || *line == '\t') {
            line++;
        }
        if (*line == '\0' || *line == '*' || rvk_starts_with(line, "/*")) {
            continue;
        }
        const char *cmd = NULL;
        if (rvk_starts_with(line, "INPUT")) {
            cmd = "INPUT";
        } else if (rvk_starts_with(line, "GROUP")) {
            cmd = "GROUP";
        } else if (rvk_starts_with(line, "SEARCH_DIR")) {
            cmd = "SEARCH_DIR";
        }
        char *open = strchr(line, '(');
        /* The first closing parenthesis ends the list. In "GROUP ( a.so AS_NEEDED ( b.so ) )" it
           is the one after b.so, and as "(" is also a separator, the words are a.so, AS_NEEDED and
           b.so. */
        char *close = strchr(line, ')');
        if (cmd == NULL || open == NULL || close == NULL || close < open) {
            continue;
        }
        *close = '\0';
        /* The inner split needs its own save pointer, because the split into lines is still in
           progress. */
        char *isave = NULL;
        for (char *item = strtok_r(open + 1, "( \t,", &isave); item != NULL; item = strtok_r(NULL, "( \t,", &isave)) {
            script_item(cmd, item);
        }
    }
    free(content);
}

/* The order of the tests matters: options whose values are used come before ld_ignore, which would
   skip them, and plain file names come last. */
RVK_API void rvk_get_ld_input_file(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a == NULL) {
            continue;
        }
        const char *next = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(a, "-MD") == 0 && next != NULL && rvk_input_file_type(next) == RVK_FT_DEPEND) {
            i++;
        } else if (strcmp(a, "-T") == 0) {
            if (next != NULL) {
                rvk_parse_script_file(next);
                i++;
            }
        } else if (strcmp(a, "-L") == 0) {
            if (next != NULL) {
                (void)rvk_append_trace_path(&g_rvk_ld_path, next);
                i++;
            }
        } else if (strcmp(a, "-l") == 0) {
            if (next != NULL) {
                add_lib(next);
                i++;
            }
        } else if (rvk_starts_with(a, "--script=") && a[9] != '\0') {
            rvk_parse_script_file(a + 9);
        } else if (rvk_starts_with(a, "-L") && a[2] != '\0') {
            (void)rvk_append_trace_path(&g_rvk_ld_path, a + 2);
        } else if (rvk_starts_with(a, "--library-path=") && a[15] != '\0') {
            (void)rvk_append_trace_path(&g_rvk_ld_path, a + 15);
        } else if (rvk_starts_with(a, "-l") && a[2] != '\0') {
            add_lib(a + 2);
        } else if (rvk_starts_with(a, "--library=") && a[10] != '\0') {
            add_lib(a + 10);
        } else if (ld_ignore(a)) {
            i++;
        } else if (strchr(a, '.') != NULL && !rvk_starts_with(a, "/tmp/") && rvk_check_input_valid(a) == 1) {
            /* A failed append ends the walk, but what was collected so far is kept. */
            if (rvk_append_trace_file(&g_rvk_ld_input, a) < 0) {
                break;
            }
        }
    }
}

/* Resolves the library names of the inputs along the search directories;
 * a library that is a linker script is read as well (its own libraries are
 * appended and resolved in turn); names found nowhere are dropped. */
static void resolve_libs(void)
{
    /* p addresses the link that leads to the node, so a dropped node is unlinked without tracking
       its predecessor, and p then already refers to the following one. */
    rvk_trace_file_t **p = &g_rvk_ld_input;
    while (*p != NULL) {
        rvk_trace_file_t *node = *p;
        if (node->type != RVK_FT_LIBNAME) {
            p = &node->next;
            continue;
        }
        char *found = NULL;
        for (const rvk_trace_file_t *dir = g_rvk_ld_path; dir != NULL && found == NULL; dir = dir->next) {
            found = rvk_get_single_lib(dir, node->path);
        }
        /* A library whose file is already an input is dropped too, as when two names lead to the
           same path. */
        if (found == NULL || trace_file_exist(g_rvk_ld_input, found)) {
            *p = node->next;
            free(node->path);
            free(node);
            free(found);
            continue;
        }
        free(node->path);
        /* The node takes over found, so it must not be freed here: "m" becomes, say,
           /usr/lib/libm.so. */
        node->path = found;
        node->type = RVK_FT_UNKNOWN;
        /* Names from the script go to the tail, which this loop has yet to reach. Directories it
           adds help only names resolved after this point. */
        if (rvk_get_file_type(found) == 1) {
            rvk_parse_script_file(found);
        }
        p = &node->next;
    }
}

/* Builds a separate list that the caller must free and leaves the globals alone. Only the glued
   form "-Ldir" is read. */
RVK_API rvk_trace_file_t *rvk_get_gcc_lib_path(int argc, char **argv)
{
    rvk_trace_file_t *list = NULL;
    for (int i = 1; i < argc; i++) {
        if (argv[i] != NULL && rvk_starts_with(argv[i], "-L") && argv[i][2] != '\0') {
            (void)rvk_append_trace_path(&list, argv[i] + 2);
        }
    }
    return list;
}

/* Nulls the pointers so that the next parse starts with empty lists. An input list given to an
   entry must be detached from g_rvk_ld_input first, or it would be freed here. */
static void free_ld_state(void)
{
    rvk_free_trace_file(g_rvk_ld_path);
    rvk_free_trace_file(g_rvk_ld_lib);
    rvk_free_trace_file(g_rvk_ld_input);
    free(g_rvk_ld_sysroot);
    g_rvk_ld_path = g_rvk_ld_lib = g_rvk_ld_input = NULL;
    g_rvk_ld_sysroot = NULL;
}

RVK_API int rvk_parse_ld_cmd(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL) {
        return -1;
    }
    /* The expanded vector may differ in length from argv, so loops over vec use n_argc and loops
       over argv use argc. */
    int n_argc = argc;
    char **vec = rvk_expand_and_record(argc, argv, &n_argc, entry);

    const char *map_path = rvk_getenv("RVK_LD_MAP_PATH");
    if (map_path != NULL && rvk_check_dir_exist(map_path) == 0) {
        entry->map_dir = map_path;
        /* The map file stays borrowed from the arguments the program
         * receives. */
        for (int i = 1; i < argc; i++) {
            if (argv[i] == NULL || !rvk_starts_with(argv[i], "-Map")) {
                continue;
            }
            /* Reads both "-Map file" and "-Map=file", where 5 is the length of "-Map=". The last
               one given wins. */
            if (strcmp(argv[i], "-Map") == 0) {
                entry->map_file = i + 1 < argc ? argv[i + 1] : NULL;
            } else {
                entry->map_file = argv[i] + 5;
            }
        }
    }
    for (int i = 1; i < n_argc; i++) {
        if (vec[i] != NULL && rvk_starts_with(vec[i], "--sysroot=")) {
            g_rvk_ld_sysroot = strdup(vec[i] + 10);
            break;
        }
    }
    /* The loop runs to the end, so the last output option counts. out points into vec, which must
       therefore live until the trace info is set up. */
    const char *out = NULL;
    for (int i = 1; i < n_argc; i++) {
        if (vec[i] == NULL) {
            continue;
        }
        if (strcmp(vec[i], "-o") == 0 && i + 1 < n_argc) {
            out = vec[i + 1];
        } else if (rvk_starts_with(vec[i], "--output=")) {
            out = vec[i] + 9;
        }
    }
    /* Without an accepted output name no files are recorded, yet the result is still 0. */
    if (rvk_gcc_output_name_valid(out) == 1 && rvk_init_trace_info(out, entry) == 0) {
        rvk_get_ld_input_file(n_argc, vec);
        resolve_libs();
        /* Ownership moves to the entry; clearing the global keeps free_ld_state from releasing the
           list. */
        entry->info->inputs = g_rvk_ld_input;
        g_rvk_ld_input = NULL;
    }
    free_ld_state();
    rvk_free_expanded(vec, argv);
    return 0;
}
