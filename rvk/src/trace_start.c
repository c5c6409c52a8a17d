/* The interposed program start: decides whether and as which tool the
 * process is traced, records the command and starts the program. */
#include "rvk_priv.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

/* Takes over the start of a program through __libc_start_main, records the command if it is to be
   traced and then hands control to the C library's own start function. rvk_skip_trace sorts out
   processes that are left alone, and rvk_identify_tool matches the program's short name against
   the known tools, trying it without prefix, without version and through a configured mapping. The
   chosen entry is kept in g_rvk_trace_cmd, which the recording at exit reads too. The
   configuration must be ready before any of these decisions. */
static const char *const k_eu_names[] = {"eu-strip", "eu-elfcompress", "eu-unstrip"};

/* Runs ahead of rvk_skip_trace, so these two commands are looked at even in a process that is then
   not traced. */
RVK_API void modify_build_tool_cfg(int argc, char **argv)
{
    const char *name = program_invocation_short_name;
    if (name == NULL) {
        return;
    }
    if (strcmp(name, "tar") == 0) {
        rvk_parse_tar_command(argc, argv);
    } else if (strcmp(name, "hostname") == 0) {
        rvk_parse_hostname_command(argc, argv);
    }
}

/* Returns 1 when the process should simply run. The cheap tests come first, and the process list
   is asked last. */
RVK_API int rvk_skip_trace(int argc, char **argv)
{
    const char *name = program_invocation_short_name;
    if (g_rvk_cfg->trace_mode == 0) {
        return 1;
    }
    /* A shell started as "sh -c command" is passed over. argc > 2 makes sure that a command text
       follows the option. */
    if (name != NULL && strcmp(name, "sh") == 0 && argc > 2 && argv != NULL && argv[1] != NULL &&
        strcmp(argv[1], "-c") == 0) {
        return 1;
    }
    if (rvk_get_trace_white_cmd(name) != NULL) {
        return 1;
    }
    return is_in_rvk_process_list(RVK_BIT_TRACE_WHITE);
}

/* Strips a target prefix: "x86_64-linux-gnu-gcc" gives "gcc". The result points into name and
   lives only as long as it does. The names in k_eu_names contain a dash themselves and are kept
   whole, also behind a prefix. */
RVK_API char *rvk_get_cmd_after_dash(char *name)
{
    if (name == NULL) {
        return NULL;
    }
    if (RVK_IN_LIST(k_eu_names, name)) {
        return name;
    }
    char *last = strrchr(name, '-');
    if (last == NULL) {
        return name;
    }
    char *first = strchr(name, '-');
    if (first == last) {
        return last + 1;
    }
    /* The text after the second-to-last dash. */
    char *prev = NULL;
    for (char *p = name; p < last; p++) {
        if (*p == '-') {
            prev = p;
        }
    }
    /* For "x86_64-linux-gnu-eu-strip" the last dash alone would give "strip". The text after the
       dash before it is "eu-strip", which is in the list and is returned. */
    if (prev != NULL && RVK_IN_LIST(k_eu_names, prev + 1)) {
        return prev + 1;
    }
    return last + 1;
}

/* Handles names with a version at the end: "x86_64-linux-gnu-gcc-12" is cut at the last dash and
   then stripped of its prefix, giving "gcc". The result is a new string for the caller to free, or
   NULL for a name without a dash. */
RVK_API char *rvk_convert_gnu_cmd_endswith_digit(const char *name)
{
    if (name == NULL) {
        return NULL;
    }
    char *copy = strdup(name);
    if (copy == NULL) {
        return NULL;
    }
    char *last = strrchr(copy, '-');
    if (last == NULL) {
        free(copy);
        return NULL;
    }
    *last = '\0';
    char *tool = strdup(rvk_get_cmd_after_dash(copy));
    free(copy);
    return tool;
}

RVK_API rvk_cmd_entry_t *rvk_identify_tool(void)
{
    const char *short_name = program_invocation_short_name;
    if (short_name == NULL || short_name[0] == '\0') {
        return NULL;
    }
    /* A writable copy is used because rvk_get_cmd_after_dash takes and returns a plain char
       pointer. tool points into this buffer. A name too long for it gives no tool. */
    char buf[RVK_NAME_SIZE];
    if (strcpy_s(buf, sizeof(buf), short_name) != 0) {
        return NULL;
    }
    const char *tool = rvk_get_cmd_after_dash(buf);
    rvk_cmd_entry_t *entry = get_compile_parse_cmd(tool);
    if (entry != NULL) {
        return entry;
    }
    /* "gcc-12" became "12" above and matched nothing, so the name is tried again without its last
       part. */
    char *plain = rvk_convert_gnu_cmd_endswith_digit(short_name);
    if (plain != NULL) {
        entry = get_compile_parse_cmd(plain);
        free(plain);
        if (entry != NULL) {
            return entry;
        }
    }
    const char *mapped = rvk_get_trace_map(tool);
    return mapped != NULL ? get_compile_parse_cmd(mapped) : NULL;
}

RVK_API int rvk_append_map_arg(int argc, char **argv, int *new_argc, char ***new_argv, rvk_cmd_entry_t *entry)
{
    if (entry == NULL || entry->map_dir == NULL || new_argc == NULL || new_argv == NULL || argc < 0) {
        return -1;
    }
    /* The 32 extra bytes cover "-Map=", the slash, a number of up to 11 characters, ".map" and the
       closing NUL, 22 in all. With the directory "/tmp/m" and command 7 the option is
       "-Map=/tmp/m/7.map". */
    size_t size = strlen(entry->map_dir) + 32;
    char *option = malloc(size);
    if (option == NULL) {
        return -1;
    }
    if (sprintf_s(option, size, "-Map=%s/%d.map", entry->map_dir, (int)entry->command_id) < 0) {
        free(option);
        return -1;
    }
    /* Two slots beyond argc: one for the option, one for the NULL that ends the vector. The old
       strings are shared, not copied. */
    char **vec = calloc((size_t)argc + 2, sizeof(char *));
    if (vec == NULL) {
        free(option);
        return -1;
    }
    for (int i = 0; i < argc; i++) {
        vec[i] = argv[i];
    }
    vec[argc] = option;
    vec[argc + 1] = NULL;
    /* Both live until the process ends: the program owns them now. */
    *new_argc = argc + 1;
    *new_argv = vec;
    return 0;
}

RVK_API int __libc_start_main(rvk_main_fn main_fn, int argc, char **argv, void (*init)(void), void (*fini)(void),
                              void (*rtld_fini)(void), void *stack_end)
{
    /* errno is put back before each call of the real start function, so the program does not see
       values left by the tracing. */
    int saved = errno;
    rvk_libc_start_main_fn real = (rvk_libc_start_main_fn)dlsym(RTLD_NEXT, "__libc_start_main");
    g_pf_org___libc_start_main = real;
    if (real == NULL) {
        /* Without the real function the program cannot run. The message goes straight to
           descriptor 2, and the exit status is 127. */
        static const char msg[] = "librvk_env: the C library's program start can not be found\n";
        (void)!write(2, msg, sizeof(msg) - 1);
        rvk_real_exit(127);
    }
    if (stack_end != NULL) {
        g_rvk_stack_end = stack_end;
    }
    rvk_cfg_ready();
    modify_build_tool_cfg(argc, argv);
    g_rvk_pid = rvk_libc_getpid();
    if (rvk_skip_trace(argc, argv)) {
        errno = saved;
        return real(main_fn, argc, argv, init, fini, rtld_fini, stack_end);
    }

    rvk_cmd_entry_t *entry = rvk_identify_tool();
    if (entry == NULL && rvk_is_template_cmd(program_invocation_short_name) == 0) {
        entry = get_trace_template_cmd();
    }
    if (entry != NULL) {
        /* Under a configure or test run even a known tool is handled by the default entry. */
        if (rvk_is_configure_or_test_process(rvk_libc_getppid())) {
            entry = get_trace_build_default();
        }
    } else if (rvk_is_valid_parent() == 1) {
        entry = get_trace_build_default();
    }
    g_rvk_trace_cmd = entry;

    if (entry != NULL && rvk_trace_open_db() == 0) {
        rvk_trace_command(argc, argv, entry);
    }
    int command_id = entry != NULL ? (int)entry->command_id : 0;
    /* Processes without an entry are forwarded too, with command id 0. Only entries marked
       no_record are held back. */
    if (entry == NULL || !entry->no_record) {
        rvk_forward_build_command(argc, argv, command_id);
        g_rvk_arg_bak = rvk_copyargv_if_backcall_enable(argc, argv, command_id);
    }
    if (entry != NULL) {
        struct timeval now;
        if (rvk_real_gettimeofday(&now) == 0) {
            entry->trace_time.prog_start = now;
        }
    }
    if (entry != NULL && entry->map_dir != NULL && entry->map_file == NULL) {
        int n_argc;
        char **n_argv;
        /* The new count and vector are set only on success. On failure the program starts with its
           original arguments. */
        if (rvk_append_map_arg(argc, argv, &n_argc, &n_argv, entry) == 0) {
            errno = saved;
            return real(main_fn, n_argc, n_argv, init, fini, rtld_fini, stack_end);
        }
    }
    errno = saved;
    return real(main_fn, argc, argv, init, fini, rtld_fini, stack_end);
}
