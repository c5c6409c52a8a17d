/* Command recording at start, forward and backward tools, and the trace
 * finish at exit. */
#include "rvk_priv.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Follows one command from its start to the end of the process. rvk_trace_command stamps the time,
   writes the command row, publishes the row id in the environment and lets the tool's parser
   collect file info. rvk_trace_fini later runs the backward tools, stores the run time, hands the
   info on for recording, frees it and closes the database. Between the two, g_rvk_trace_cmd
   carries the entry and g_rvk_arg_bak the saved arguments. The database has to be open before the
   start, because without a tool row the command is dropped. */
RVK_API rvk_arg_bak_t *g_rvk_arg_bak;

enum { MAX_TOOL_WORDS = 5 };

int rvk_real_gettimeofday(struct timeval *tv)
{
    rvk_gettimeofday_fn f = RVK_REAL(g_pf_org_gettimeofday, "gettimeofday");
    if (f == NULL || tv == NULL) {
        return -1;
    }
    return f(tv, NULL);
}

/* Seconds and microseconds are subtracted apart, and a negative microsecond part corrects the
   seconds. From 10 s 900000 us to 12 s 100000 us gives 2000 + (-800000 / 1000) = 1200 ms. */
int64_t rvk_ms_between(const struct timeval *a, const struct timeval *b)
{
    return ((int64_t)b->tv_sec - (int64_t)a->tv_sec) * 1000 + ((int64_t)b->tv_usec - (int64_t)a->tv_usec) / 1000;
}

/* Adds to the field, so many short statements sum up over the process. The field may be null,
   which happens when no entry is being traced. */
void rvk_account_ms(int64_t *field, const struct timeval *since)
{
    if (field == NULL || g_rvk_cfg->log_mode != RVK_LOG_BUILDTIME) {
        return;
    }
    struct timeval now;
    if (rvk_real_gettimeofday(&now) == 0) {
        *field += rvk_ms_between(since, &now);
    }
}

RVK_API void rvk_init_trace_time(rvk_trace_time_t *t)
{
    if (t == NULL) {
        return;
    }
    /* Cleared before the clock is read, so a failed read leaves zeros and not values from earlier
       use. */
    memset(t, 0, sizeof(*t));
    struct timeval now;
    if (rvk_real_gettimeofday(&now) == 0) {
        t->start = now;
        t->prog_start = now;
    }
}

RVK_API char *rvk_get_cmd_log(int argc, char **argv)
{
    if (argv == NULL || argc <= 0) {
        return NULL;
    }
    /* One byte for the terminator and one per argument for a space. For "cc" and "-c" this gives 1
       + 3 + 3 = 7, while "cc -c" needs 6, so the text always fits. The caller frees it. */
    size_t len = 1;
    for (int i = 0; i < argc && argv[i] != NULL; i++) {
        len += strlen(argv[i]) + 1;
    }
    char *text = malloc(len);
    if (text == NULL) {
        return NULL;
    }
    size_t o = 0;
    for (int i = 0; i < argc && argv[i] != NULL; i++) {
        size_t n = strlen(argv[i]);
        if (i > 0) {
            text[o++] = ' ';
        }
        memcpy(text + o, argv[i], n);
        o += n;
    }
    text[o] = '\0';
    return text;
}

RVK_API int rvk_db_insert_tool(const char *prog)
{
    if (prog == NULL) {
        return -1;
    }
    char path[RVK_PATH_SIZE];
    if (rvk_get_absolute_path(prog, strlen(prog), path, sizeof(path)) != 0) {
        return -1;
    }
    return insert_process_file(path);
}

/* Gives -1 for unusable arguments, 0 when the row could not be written, and otherwise the new row
   id. */
RVK_API int rvk_db_insert_command(int tool_id, int pwd_id, const char *text)
{
    if (tool_id < 1 || pwd_id < 1 || text == NULL) {
        return -1;
    }
    rvk_time_fn real_time = RVK_REAL(g_pf_org_time, "time");
    time_t now = real_time != NULL ? real_time(NULL) : (time_t)g_rvk_cfg->fake_time;
    char when[256] = "";
    struct tm tm;
    if (localtime_r(&now, &tm) == NULL || strftime(when, sizeof(when), "%F %T", &tm) == 0) {
        /* strftime leaves the buffer undefined when it returns 0, so it is emptied before being
           bound as text. */
        when[0] = '\0';
    }
    long parent = 0;
    /* The id that rvk_set_parentid published in an ancestor process. Text that is not a number
       gives 0 from strtol, and a negative number is turned into 0, which stands for no parent. */
    const char *env = rvk_getenv("RVK_PCOMMAND_ID");
    if (env != NULL && env[0] != '\0') {
        parent = strtol(env, NULL, 10);
        if (parent < 0) {
            parent = 0;
        }
    }
    rvk_bind_t b[] = {RVK_BIND_TEXT(when), RVK_BIND_TEXT(text), RVK_BIND_INT(tool_id), RVK_BIND_INT(pwd_id),
                      RVK_BIND_INT(parent)};
    /* The final -1 holds the place of the run time until rvk_update_build_command_runtime fills it
       in at exit. */
    if (rvk_db_exec_bound("INSERT INTO build_command_table VALUES (NULL, ?1, ?2, ?3, ?4, ?5, -1)", b, 5) != 0) {
        return 0;
    }
    /* SQLite keeps the last row id per connection, so inserts by other build processes cannot
       change it. An id beyond the int range is reported as 0. */
    int64_t id = g_rvk_sqlite3_last_insert_rowid((sqlite3 *)g_rvk_cfg->db);
    return id > 0 && id <= INT32_MAX ? (int)id : 0;
}

RVK_API int rvk_parse_build_command(int argc, char **argv, int pwd_id)
{
    if (argv == NULL || argv[0] == NULL) {
        return -1;
    }
    int tool = rvk_db_insert_tool(argv[0]);
    if (tool < 1) {
        return -1;
    }
    char *text = rvk_get_cmd_log(argc, argv);
    if (text == NULL) {
        return 0;
    }
    int id = rvk_db_insert_command(tool, pwd_id, text);
    free(text);
    return id > 0 ? id : 0;
}

/* Child processes inherit the variable and store it as their parent id, which is how the command
   tree is linked. */
RVK_API void rvk_set_parentid(int id)
{
    char text[32];
    if (sprintf_s(text, sizeof(text), "%d", id) < 0) {
        text[0] = '0';
        text[1] = '\0';
    }
    (void)rvk_setenv("RVK_PCOMMAND_ID", text);
}

/* Records the command line without start times or a parser. Unlike rvk_trace_command, it leaves
   RVK_PCOMMAND_ID as it was when no row is written, so children then keep the outer parent. */
RVK_API int rvk_parse_cmd_default(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (argv == NULL || entry == NULL || g_rvk_cfg->db == NULL) {
        return -1;
    }
    int pwd = rvk_db_get_pwd_id();
    entry->pwd_id = pwd > 0 ? (uint32_t)pwd : 0;
    int id = rvk_parse_build_command(argc, argv, pwd);
    if (id > 0) {
        entry->command_id = (uint32_t)id;
        rvk_set_parentid(id);
    }
    return id;
}

/* Autoconf's configure scripts name their probe files conftest. Only the start of the base name
   counts: "/tmp/conftest.o" matches, "my_conftest.o" does not. */
static int is_test_name(const char *path)
{
    if (path == NULL) {
        return 0;
    }
    const char *base = rvk_basename(path);
    return rvk_starts_with(base, "conftest") || rvk_starts_with(base, "libconftest");
}

/* Looks at the first output in the list and at the paired output, not at later outputs. */
RVK_API int rvk_outfile_is_test(const rvk_trace_info_t *info)
{
    if (info == NULL || info->outputs == NULL) {
        return 0;
    }
    if (is_test_name(info->outputs->path)) {
        return 1;
    }
    if (info->paired != NULL && is_test_name(info->paired->out_path)) {
        return 1;
    }
    return 0;
}

RVK_API void rvk_trace_command(int argc, char **argv, rvk_cmd_entry_t *entry)
{
    if (entry == NULL) {
        return;
    }
    rvk_init_trace_time(&entry->trace_time);
    int pwd = rvk_db_get_pwd_id();
    entry->pwd_id = pwd > 0 ? (uint32_t)pwd : 0;
    int id = rvk_parse_build_command(argc, argv, pwd);
    /* Only -1 stops here, when there is no program name or no tool row. With 0 the command row is
       missing but parsing goes on, and children see parent 0. */
    if (id < 0) {
        return;
    }
    rvk_set_parentid(id);
    entry->command_id = (uint32_t)id;
    if (entry->parse == NULL) {
        return;
    }
    (void)entry->parse(argc, argv, entry);
    /* The command row of a configure probe stays, but its inputs are not inserted here, and
       no_record makes rvk_trace_fini skip the backward tools and the timing row. */
    if (rvk_outfile_is_test(entry->info)) {
        entry->no_record = 1;
        return;
    }
    rvk_trace_info_t *info = entry->info;
    if (info != NULL) {
        info->pwd_id = entry->pwd_id;
        rvk_init_trace_input(info);
        rvk_init_trace_paired_input(info);
        rvk_insert_input_file(info);
        rvk_insert_paired_in_file(info);
    }
}

/* ---- forward and backward tools -------------------------------------------- */

RVK_API void rvk_forward_cmd_with_execve(int argc, char **argv, const char *tool, int command_id)
{
    if (tool == NULL || argv == NULL || argc < 0) {
        return;
    }
    char id[32];
    if (sprintf_s(id, sizeof(id), "%d", command_id) < 0) {
        id[0] = '0';
        id[1] = '\0';
    }
    /* Room for the tool, the id, the arguments and the closing null that calloc provides. With
       argc 2 and id 17 the five slots are tool, "17", argv[0], argv[1], null. */
    char **vec = calloc((size_t)argc + 3, sizeof(char *));
    if (vec == NULL) {
        return;
    }
    vec[0] = (char *)tool;
    vec[1] = id;
    for (int i = 0; i < argc; i++) {
        vec[i + 2] = argv[i];
    }
    pid_t pid = fork();
    if (pid == 0) {
        /* The preload setting has to be restored before execve, since environ is handed to the
           tool. execve returns only on failure; the child then exits with 127, the shell's code
           for a command not found, and never runs on into the caller's code. */
        rvk_recover_ldpreload();
        execve(tool, vec, environ);
        rvk_real_exit(127);
    }
    free(vec);
    if (pid < 0) {
        return;
    }
    int status;
    pid_t r;
    /* A signal can interrupt the wait, so it is repeated on EINTR. The parent blocks until the
       tool has ended, and the tool's exit status is not used. */
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid) {
        rvk_log(LOG_INFO, "waitpid error ...\n");
    }
}

static void run_tools(const char *var, int argc, char **argv, int command_id)
{
    char words[MAX_TOOL_WORDS][RVK_PATH_SIZE];
    char *vec[MAX_TOOL_WORDS];
    /* Every word starts empty, so slots that the split does not fill end the loop below. At most
       five tools run, one after another in list order. */
    for (int i = 0; i < MAX_TOOL_WORDS; i++) {
        words[i][0] = '\0';
        vec[i] = words[i];
    }
    if (rvk_split_env_2_list(vec, var, MAX_TOOL_WORDS, RVK_PATH_SIZE) != 0) {
        return;
    }
    for (int i = 0; i < MAX_TOOL_WORDS && words[i][0] != '\0'; i++) {
        rvk_forward_cmd_with_execve(argc, argv, words[i], command_id);
    }
}

RVK_API void rvk_forward_build_command(int argc, char **argv, int command_id)
{
    if (!is_in_rvk_process_list(RVK_BIT_TRACE_BUILD)) {
        return;
    }
    run_tools("RVK_TRACE_TOOLNAME", argc, argv, command_id);
}

/* Needs no check of the process list: rvk_trace_fini calls it only with saved arguments, and
   rvk_copyargv_if_backcall_enable has tested the list before saving them. */
RVK_API void rvk_backward_build_command(int argc, char **argv, int command_id)
{
    run_tools("RVK_TRACE_BACKWARD_TOOLNAME", argc, argv, command_id);
}

/* The copy has to last until exit, when rvk_trace_fini uses and frees it. Null means that there is
   nothing to run at exit or that memory ran out. */
RVK_API rvk_arg_bak_t *rvk_copyargv_if_backcall_enable(int argc, char **argv, int command_id)
{
    if (!is_in_rvk_process_list(RVK_BIT_TRACE_BUILD) || rvk_getenv("RVK_TRACE_BACKWARD_TOOLNAME") == NULL) {
        return NULL;
    }
    rvk_arg_bak_t *bak = calloc(1, sizeof(*bak));
    if (bak == NULL) {
        return NULL;
    }
    bak->argv = rvk_copy_str_list(argv, argc);
    if (bak->argv == NULL) {
        free(bak);
        return NULL;
    }
    bak->argc = argc;
    bak->command_id = command_id;
    return bak;
}

/* ---- finish ---------------------------------------------------------------- */

RVK_API int rvk_update_build_command_runtime(int64_t runtime_ms, int command_id)
{
    rvk_bind_t b[] = {RVK_BIND_INT((int32_t)runtime_ms), RVK_BIND_INT(command_id)};
    return rvk_db_exec_bound("UPDATE build_command_table SET runtime = ?1 WHERE id = ?2", b, 2);
}

RVK_API int rvk_insert_trace_time(int command_id, rvk_trace_time_t *t)
{
    if (t == NULL) {
        return -1;
    }
    struct timeval now;
    if (rvk_real_gettimeofday(&now) == 0) {
        t->total_ms = rvk_ms_between(&t->start, &now);
    }
    int id = rvk_get_build_time_id(command_id);
    /* Binding the existing id makes the statement replace that command's row. A null id makes
       SQLite assign a new one. */
    rvk_bind_t b[] = {id > 0 ? RVK_BIND_INT(id) : RVK_BIND_TEXT(NULL),
                      RVK_BIND_INT(command_id),
                      RVK_BIND_INT(t->runtime_ms),
                      RVK_BIND_INT(t->total_ms),
                      RVK_BIND_INT(t->sha256_ms),
                      RVK_BIND_INT(t->exec_ms),
                      RVK_BIND_INT(t->query_ms)};
    return rvk_db_exec_bound("INSERT OR REPLACE INTO build_time_table VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", b, 7);
}

RVK_API int rvk_copy_file(const char *dst, const char *src)
{
    if (dst == NULL || src == NULL) {
        return -1;
    }
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return -1;
    }
    int out = open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return -1;
    }
    char buf[4096];
    int result = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            result = n < 0 ? -1 : 0;
            break;
        }
        ssize_t off = 0;
        /* write may take only part of the buffer. If 1000 of 4096 bytes are written, the next call
           starts at offset 1000 with 3096 left. */
        while (off < n) {
            ssize_t w = write(out, buf + off, (size_t)(n - off));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                result = -1;
                break;
            }
            off += w;
        }
        if (result != 0) {
            break;
        }
    }
    close(in);
    /* Some file systems report a failed write only at close, so its result counts too. On any
       failure after dst was opened, dst is removed and no partial copy remains. */
    if (close(out) != 0) {
        result = -1;
    }
    if (result != 0) {
        unlink(dst);
    }
    return result;
}

RVK_API void rvk_copy_map_file(const char *map_file, const char *map_dir, int command_id)
{
    if (map_file == NULL || map_dir == NULL) {
        return;
    }
    /* The 32 extra bytes cover the slash, up to 11 characters for an int, ".map" and the
       terminator, 17 in all. Command 42 gives map_dir/42.map. */
    size_t size = strlen(map_dir) + 32;
    char *dst = malloc(size);
    if (dst == NULL) {
        return;
    }
    if (sprintf_s(dst, size, "%s/%d.map", map_dir, command_id) >= 0) {
        /* Map text may still sit in this process's stdio buffers, and the copy reads the file
           through its own descriptor, so the buffers are written out first. */
        fflush(NULL);
        (void)rvk_copy_file(dst, map_file);
    }
    free(dst);
}

RVK_API void rvk_trace_fini(void)
{
    rvk_cmd_entry_t *entry = g_rvk_trace_cmd;
    if (entry != NULL && entry->map_dir != NULL) {
        if (entry->map_file != NULL) {
            rvk_copy_map_file(entry->map_file, entry->map_dir, (int)entry->command_id);
        } else {
            fflush(NULL);
        }
    }
    if ((entry == NULL || !entry->no_record) && g_rvk_arg_bak != NULL) {
        rvk_arg_bak_t *bak = g_rvk_arg_bak;
        /* Cleared before the tools run, so a second call of this function can neither run them
           again nor free the copy twice. */
        g_rvk_arg_bak = NULL;
        rvk_backward_build_command(bak->argc, bak->argv, bak->command_id);
        rvk_free_str_list(bak->argv);
        free(bak->argv);
        free(bak);
    }
    if (entry == NULL) {
        return;
    }
    struct timeval now;
    /* A command_id of 0 means that there is no command row to update. The time is taken after the
       backward tools, so their run is included. */
    if (entry->command_id != 0 && g_rvk_cfg->db != NULL && rvk_real_gettimeofday(&now) == 0) {
        entry->trace_time.runtime_ms = rvk_ms_between(&entry->trace_time.prog_start, &now);
        (void)rvk_update_build_command_runtime(entry->trace_time.runtime_ms, (int)entry->command_id);
    }
    rvk_trace_info_t *info = entry->info;
    if (info != NULL) {
        info->command_id = entry->command_id;
        if (g_rvk_cfg->db != NULL) {
            rvk_parse_trace_info(info);
            /* Comes after rvk_parse_trace_info so that the hashing and database time spent there
               is part of the row. */
            if (g_rvk_cfg->log_mode == RVK_LOG_BUILDTIME && !entry->no_record) {
                (void)rvk_insert_trace_time((int)entry->command_id, &entry->trace_time);
            }
        }
        rvk_free_trace_info(info);
        free(info);
        entry->info = NULL;
    }
    rvk_free_template_cfg();
    /* Closed last, because the run time, the file records and the timing row above all need the
       connection. */
    rvk_db_close();
}
