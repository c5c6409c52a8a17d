/*
 * librvk_env: the reproducible-build interposer and build trace.
 *
 * The library is preloaded into every process of a build (LD_PRELOAD). It is
 * configured only by RVK_ environment variables, answers time, file-status,
 * directory, random, process-id, identity, host-name and system-information
 * queries with configured values for the programs its lists name, and records
 * every build command with its inputs and outputs into an sqlite database.
 *
 * This header describes the records and operations the library exports. Build
 * tools never include it; tests and tools that inspect a running library do.
 */
#ifndef RVK_ENV_H
#define RVK_ENV_H

#include <dirent.h>
#include <ftw.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Configuration and program lists                                          */
/* ------------------------------------------------------------------------ */

/* List bits: a program named in a list variable gets the list's bit. */
enum {
    RVK_BIT_WHITELIST = 0x1,       /* RVK_WHITELIST */
    RVK_BIT_TIME = 0x2,            /* RVK_TIMELIST */
    RVK_BIT_CGT = 0x4,             /* RVK_CGTLIST */
    RVK_BIT_FILE_TIME = 0x8,       /* RVK_FILE_TIME_LIST */
    RVK_BIT_GTD = 0x10,            /* RVK_GTDLIST */
    RVK_BIT_PRO_TIMES = 0x20,      /* RVK_PRO_TIMES_LIST */
    RVK_BIT_DIR = 0x40,            /* RVK_DIRLIST */
    RVK_BIT_NFTW = 0x80,           /* RVK_NFTWLIST */
    RVK_BIT_RANDOM = 0x100,        /* RVK_RANDOMLIST */
    RVK_BIT_NAME = 0x200,          /* RVK_NAMELIST */
    RVK_BIT_INO = 0x400,           /* RVK_INOLIST */
    RVK_BIT_UID = 0x800,           /* RVK_UIDLIST */
    RVK_BIT_DEVID = 0x1000,        /* RVK_DEVIDLIST */
    RVK_BIT_SYSINFO = 0x2000,      /* RVK_SYSINFOLIST */
    RVK_BIT_TRACE_WHITE = 0x4000,  /* RVK_TRACE_WHITELIST */
    RVK_BIT_DIRONCE = 0x8000,      /* RVK_DIRONCELIST */
    RVK_BIT_TRACE_BUILD = 0x10000, /* RVK_TRACE_BUILDLIST */
    RVK_BIT_TRACE_MAP = 0x20000,   /* RVK_TRACE_MAP */
    RVK_BIT_DIRSIZE = 0x40000,     /* RVK_DIRSIZELIST */
    RVK_BIT_REPLAY = 0x80000,      /* RVK_REPLAYLIST */
    RVK_BIT_FILESIZE = 0x200000    /* RVK_FILESIZELIST */
};

enum { RVK_LOG_OFF = 0, RVK_LOG_YES = 1, RVK_LOG_BACKTRACE = 2, RVK_LOG_BUILDTIME = 3 };

#define RVK_DEFAULT_TIME 1646016134
#define RVK_PROG_ENTRIES 256
#define RVK_NAME_SIZE 256
#define RVK_PATH_SIZE 4096
#define RVK_HOSTNAME_SIZE 64
#define RVK_TMAP_ENTRIES 32

typedef struct rvk_prog_entry {
    uint32_t mask;
    char name[RVK_NAME_SIZE];
} rvk_prog_entry_t;

/* The process-wide configuration, built once from the environment. Entry 0
 * of prog is the current program (its name only in per-program mode);
 * entries 1..255 are the program table of table mode, ended by an empty
 * name. */
typedef struct rvk_cfg {
    int32_t per_program;
    uint32_t given_bits;
    uint32_t log_mode;
    uint32_t trace_mode;
    int32_t fake_time;
    uint32_t dev_id;
    uint32_t rdev_id;
    uint16_t inode;
    uint32_t uid;
    uint32_t gid;
    int64_t clock_base;
    int64_t clock_step;
    int64_t utime;
    int64_t stime;
    int64_t cutime;
    int64_t cstime;
    char hostname[RVK_HOSTNAME_SIZE];
    char db_path[RVK_PATH_SIZE];
    char random_path[RVK_PATH_SIZE];
    void *db;
    rvk_prog_entry_t prog[RVK_PROG_ENTRIES];
} rvk_cfg_t;

/* Alias table of RVK_TRACE_MAP: alias i pairs with tool i; the first empty
 * alias ends the table. */
typedef struct rvk_tmap {
    char alias[RVK_TMAP_ENTRIES][RVK_NAME_SIZE];
    char tool[RVK_TMAP_ENTRIES][RVK_NAME_SIZE];
} rvk_tmap_t;

extern rvk_cfg_t rvk_prog_cfg;
extern rvk_cfg_t *g_rvk_cfg;
extern rvk_tmap_t g_rvk_tmap;

/* Builds the configuration from the environment (run by the constructor). */
void get_rvk_cfg(void);
/* Per-program set-up; 0 without effect when there is no environment or no
 * short program name, 1 after reading the lists and the fake values. */
int rvk_get_prog_env_cfg(void);
/* Reads one list variable; a null name means table mode. */
void init_rvk_process_list(const char *name, const char *var, uint32_t bit);
/* Adds a name to the program table: its index (1..255), 256 when the table
 * is full, -1 for a null name or a failed copy. */
int insert_rvk_blacklist(const char *name, uint32_t bit);
/* Copies program_invocation_short_name into buf: 1, or 0 when it is
 * missing, empty or does not fit. */
int rvk_get_prog_name(char *buf, size_t size);
/* Mask of the current program in the program table, 0 when absent. */
uint32_t rvk_get_program_mask(void);
/* 1 when the current program is in the list of the given bit. */
int is_in_rvk_process_list(uint32_t bit);
/* The name without a GNU cross prefix (a pointer into the same text). */
const char *rvk_convert_gnu_cmd(const char *name);
/* Handles one RVK_TRACE_MAP token; returns the name it is matched under. */
const char *rvk_init_trace_map(char **token);
/* The tool an alias stands for, or null. */
const char *rvk_get_trace_map(const char *name);
rvk_tmap_t *rvk_get_tmap_cfg(void);
void rvk_parse_tar_command(int argc, char **argv);
void rvk_parse_hostname_command(int argc, char **argv);

/* ------------------------------------------------------------------------ */
/* Start-up, real symbols and exit                                          */
/* ------------------------------------------------------------------------ */

extern int32_t g_rvk_pid;
extern void *g_dlhandle_rvk_rt_lazy;
extern void *g_dlhandle_rvk_c_lazy;
extern void *g_dlhandle_rvk_bsd;
extern void *g_dlhandle_rvk_sqlite3_lazy;

void rvk_init(void);
void rvk_fini(void);
void rvk_resolve_org_symbols(void);
void *rvk_dlsym_clock_gettime(void);
void *rvk_dlsym_uname(void);
void *rvk_dlsym_exit(void);
void *rvk_dlsym_arc4random(void);
/* Loads the sqlite3 functions; sets the trace mode to 1 only when all were
 * found. */
void rvk_dlsym_sqlite3(void);
void rvk_close_libs(void);
int rvk_libc_getpid(void);
int rvk_libc_getppid(void);
/* Logs the call stack in log mode "backtrace". */
void rvk_get_stack_info(const char *func);

/* ------------------------------------------------------------------------ */
/* File-status, directory and random hooks                                  */
/* ------------------------------------------------------------------------ */

void rvk_stat(struct stat *st, size_t st_size, char *func, size_t func_size);
void rvk_stat64(struct stat64 *st, size_t st_size, char *func, size_t func_size);

typedef struct rvk_dir_ent {
    struct rvk_dir_ent *next;
    uint32_t gone;
    struct dirent64 ent; /* copied by its record length */
} rvk_dir_ent_t;

typedef struct rvk_dir_state {
    int32_t fd;
    char path[RVK_PATH_SIZE];
    rvk_dir_ent_t *cursor;
    rvk_dir_ent_t *list;
    struct rvk_dir_state *next;
} rvk_dir_state_t;

typedef struct rvk_file_node {
    char *fpath;
    struct stat *sb;
    int32_t typeflag;
    struct FTW *ftwbuf;
    struct rvk_file_node *next;
} rvk_file_node_t;

extern rvk_file_node_t *g_file_list;

rvk_dir_state_t *rvk_init_dir(int fd);
rvk_dir_state_t *rvk_get_cur_dir(int fd);
rvk_dir_ent_t *rvk_get_next_ent(rvk_dir_state_t *state);
int rvk_go_real_dir(rvk_dir_state_t *state, rvk_dir_ent_t **out);
rvk_dir_ent_t *rvk_remove_deleted_ent(rvk_dir_state_t *state);
rvk_dir_ent_t *rvk_concat_list(rvk_dir_ent_t *list, rvk_dir_ent_t *tail);
void rvk_remove_ent(rvk_dir_ent_t **list, rvk_dir_ent_t *ent);
void rvk_remove_dir(rvk_dir_state_t *state);
void rvk_free_ent(rvk_dir_ent_t *list);
int rvk_file_is_exist(const char *dir, const char *name, unsigned char type);
int rvk_get_fd_name(int fd, char *buf, size_t size);
int rvk_get_dir_path(char *buf, int fd);
int input_file_to_list(const char *fpath, const struct stat *sb, int typeflag, struct FTW *ftwbuf);
int output_file_from_list(int (*fn)(const char *, const struct stat *, int, struct FTW *));
int file_node_process_fpath(rvk_file_node_t *node, const char *fpath);
int file_node_process_ftwbuf(rvk_file_node_t *node, const struct FTW *ftwbuf);
void free_file_node(rvk_file_node_t *node);

extern uint32_t g_random_seed;
extern char g_rvk_random_file[16][RVK_NAME_SIZE];

struct sysinfo;
int rvk_sysinfo(struct sysinfo *info, int result, const char *func);
void rvk_sysinfo_uptime(struct sysinfo *info, const char *var);
void rvk_sysinfo_loads(struct sysinfo *info, const char *var);
void rvk_sysinfo_totalram(struct sysinfo *info, const char *var);
void rvk_sysinfo_freeram(struct sysinfo *info, const char *var);
void rvk_sysinfo_procs(struct sysinfo *info, const char *var);
void rvk_sysinfo_f(struct sysinfo *info, const char *var);

int32_t rvk_getpid(const char *func);
ssize_t rvk_read(int fd, void *buf, ssize_t n, const char *func);
int is_open_randmom_file(int fd);
void record_message(const unsigned char *bytes, size_t len);

/* Random record and replay: five streams of values, recorded into or
 * replayed from one file per program name. */
enum { RVK_RS_RAND = 0, RVK_RS_RANDOM, RVK_RS_GETRANDOM, RVK_RS_DEV_RANDOM, RVK_RS_DEV_URANDOM, RVK_RS_COUNT };

typedef struct rvk_random_value {
    uint32_t len;
    unsigned char *bytes;
    struct rvk_random_value *next;
} rvk_random_value_t;

typedef struct rvk_random_map {
    uint32_t count;
    rvk_random_value_t *head;
    rvk_random_value_t *cursor;
} rvk_random_map_t;

typedef struct rvk_random_conf {
    int32_t mode; /* 1 replay, 0 record */
    rvk_random_map_t map[RVK_RS_COUNT];
} rvk_random_conf_t;

extern rvk_random_conf_t *g_random_conf;

void init_rvk_random_conf(void);
void rvk_random_record_repaly(void *buf, size_t len, int stream);
void write_rvk_random_conf(void);
/* Reads the five streams from an open descriptor (whole-file reader). */
int load_random_conf(int fd, rvk_random_conf_t *conf);
int write_random_conf(int fd, const rvk_random_conf_t *conf);
void free_random_conf(rvk_random_conf_t *conf);
void free_random_map_info(rvk_random_map_t *map);
void rvk_free_random_map(rvk_random_value_t *list);

/* ------------------------------------------------------------------------ */
/* Build trace                                                              */
/* ------------------------------------------------------------------------ */

/* File types. */
enum {
    RVK_FT_UNKNOWN = 0,
    RVK_FT_C = 1,
    RVK_FT_FORTRAN = 2,
    RVK_FT_HEADER = 3,
    RVK_FT_PREPROCESSED = 4,
    RVK_FT_ASM = 5,
    RVK_FT_OBJECT = 6,
    RVK_FT_LIBRARY = 7,
    RVK_FT_PCH = 8,
    RVK_FT_LDSCRIPT = 9,
    RVK_FT_DEPEND = 10,
    RVK_FT_RESERVED = 11,
    RVK_FT_PATCH = 12,
    RVK_FT_TKV = 13,
    RVK_FT_TEXT = 14,
    RVK_FT_LIBNAME = 15,
    RVK_FT_OTHER = 16
};

/* Trace-info flags. */
enum { RVK_TI_IN_PLACE = 0x1, RVK_TI_PAIR_SOURCE = 0x2, RVK_TI_REUSE_FIRST = 0x4, RVK_TI_MULTIFILE = 0x10 };

#define RVK_CHECKSUM_SIZE 65

typedef struct rvk_trace_file {
    char *path;
    uint32_t type;
    int32_t id;
    char checksum[RVK_CHECKSUM_SIZE];
    struct rvk_trace_file *next;
} rvk_trace_file_t;

typedef struct rvk_trace_paired_file {
    char *in_name;
    char *out_path;
    int32_t unchanged;
    uint32_t in_type;
    int32_t in_id;
    int32_t out_id;
    char in_checksum[RVK_CHECKSUM_SIZE];
    char out_checksum[RVK_CHECKSUM_SIZE];
    struct rvk_trace_paired_file *next;
} rvk_trace_paired_file_t;

typedef struct rvk_trace_info {
    uint32_t pwd_id;
    uint32_t command_id;
    uint32_t flags;
    rvk_trace_file_t *inputs;
    rvk_trace_paired_file_t *paired;
    rvk_trace_file_t *related;
    rvk_trace_file_t *outputs;
} rvk_trace_info_t;

typedef struct rvk_trace_time {
    struct timeval start;
    struct timeval prog_start;
    int64_t runtime_ms;
    int64_t total_ms;
    int64_t sha256_ms;
    int64_t exec_ms;
    int64_t query_ms;
} rvk_trace_time_t;

struct rvk_cmd_entry;
typedef int (*rvk_parse_fn)(int argc, char **argv, struct rvk_cmd_entry *entry);

typedef struct rvk_cmd_entry {
    const char *name;
    rvk_parse_fn parse;
    uint32_t pwd_id;
    uint32_t command_id;
    uint32_t no_record;
    const char *map_dir;
    const char *map_file;
    rvk_trace_info_t *info;
    rvk_trace_time_t trace_time;
} rvk_cmd_entry_t;

#define RVK_TOOL_COUNT 74
#define RVK_WHITE_COUNT 65

extern rvk_cmd_entry_t g_trace_compile_group[RVK_TOOL_COUNT];
extern rvk_cmd_entry_t g_trace_template_cmd;
extern rvk_cmd_entry_t g_trace_build_default;
extern const char *const g_trace_white_group[RVK_WHITE_COUNT];
extern rvk_cmd_entry_t *g_rvk_trace_cmd;

rvk_cmd_entry_t *get_compile_parse_cmd(const char *name);
rvk_cmd_entry_t *get_trace_template_cmd(void);
rvk_cmd_entry_t *get_trace_build_default(void);
const char *rvk_get_trace_white_cmd(const char *name);

/* Trace start. */
void modify_build_tool_cfg(int argc, char **argv);
int rvk_skip_trace(int argc, char **argv);
rvk_cmd_entry_t *rvk_identify_tool(void);
char *rvk_get_cmd_after_dash(char *name);
char *rvk_convert_gnu_cmd_endswith_digit(const char *name);
int rvk_append_map_arg(int argc, char **argv, int *new_argc, char ***new_argv, rvk_cmd_entry_t *entry);
int rvk_trace_open_db(void);

/* Trace database. Table names come only from this fixed set. */
typedef enum {
    RVK_T_PATH_FILE = 0,
    RVK_T_TOOL_FILE,
    RVK_T_BUILD_COMMAND,
    RVK_T_SOURCE_FILE,
    RVK_T_HEAD_FILE,
    RVK_T_TARGET_FILE,
    RVK_T_BUILD_TIME,
    RVK_T_TARGET_TARGET,
    RVK_T_TARGET_SOURCE,
    RVK_T_SOURCE_SOURCE,
    RVK_T_SOURCE_HEAD,
    RVK_T_COUNT
} rvk_table_t;

const char *rvk_table_name(rvk_table_t table);
void init_rvk_sqlite3_cfg(void);
int rvk_open_sqlite(void);
int rvk_sqlite3_exec(const char *sql);
int rvk_get_data_id(const char *sql);
int rvk_get_obj_id_by_filename(const char *name, rvk_table_t table);
int rvk_get_obj_id_by_checksum(const char *name, const char *checksum, int pwd_id, rvk_table_t table);
int rvk_get_target_obj_id(int id, const char *checksum);
int rvk_get_build_time_id(int command_id);
int rvk_db_get_pwd_id(void);
int rvk_insert_path_file(const char *dir);
int rvk_insert_source_file(int command_id, int pwd_id, const char *name, const char *checksum);
int rvk_insert_head_file_sqlite(int pwd_id, const char *name, const char *checksum);
int rvk_insert_target_file(int command_id, int pwd_id, const char *name, const char *checksum);
int rvk_update_target_file(int target_id, int command_id);
int rvk_insert_target_target(int a, int b);
int rvk_insert_target_source(int a, int b);
int rvk_insert_source_source(int a, int b);
int rvk_insert_source_head(int a, int b);
int insert_process_file(const char *path);

/* Command recording and finish. */
typedef struct rvk_arg_bak {
    char **argv;
    int argc;
    int command_id;
} rvk_arg_bak_t;

extern rvk_arg_bak_t *g_rvk_arg_bak;

void rvk_trace_command(int argc, char **argv, rvk_cmd_entry_t *entry);
void rvk_init_trace_time(rvk_trace_time_t *t);
int rvk_parse_build_command(int argc, char **argv, int pwd_id);
int rvk_db_insert_tool(const char *prog);
char *rvk_get_cmd_log(int argc, char **argv);
int rvk_db_insert_command(int tool_id, int pwd_id, const char *text);
void rvk_set_parentid(int id);
int rvk_parse_cmd_default(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_outfile_is_test(const rvk_trace_info_t *info);
void rvk_forward_build_command(int argc, char **argv, int command_id);
void rvk_backward_build_command(int argc, char **argv, int command_id);
rvk_arg_bak_t *rvk_copyargv_if_backcall_enable(int argc, char **argv, int command_id);
void rvk_forward_cmd_with_execve(int argc, char **argv, const char *tool, int command_id);
int rvk_update_build_command_runtime(int64_t runtime_ms, int command_id);
int rvk_insert_trace_time(int command_id, rvk_trace_time_t *t);
void rvk_trace_fini(void);
void rvk_copy_map_file(const char *map_file, const char *map_dir, int command_id);
int rvk_copy_file(const char *dst, const char *src);

/* Input and output file recording. */
int rvk_init_trace_info(const char *out, rvk_cmd_entry_t *entry);
void rvk_free_trace_info(rvk_trace_info_t *info);
rvk_trace_file_t *rvk_copy_trace_file(const char *path);
int trace_file_exist(const rvk_trace_file_t *list, const char *path);
int rvk_append_trace_file(rvk_trace_file_t **list, const char *path);
int rvk_append_trace_paired_file(const char *in, const char *out, rvk_trace_paired_file_t **list);
void rvk_free_trace_file(rvk_trace_file_t *list);
void rvk_free_trace_paired_file(rvk_trace_paired_file_t *list);
int rvk_is_sys_file(const char *path);
void rvk_init_trace_input(rvk_trace_info_t *info);
void rvk_init_trace_paired_input(rvk_trace_info_t *info);
void rvk_insert_input_file(rvk_trace_info_t *info);
void rvk_insert_paired_in_file(rvk_trace_info_t *info);
int rvk_get_input_id_by_name(rvk_trace_file_t *node);
int rvk_get_input_id(rvk_trace_file_t *node, int pwd_id);
int rvk_get_paired_input_id(rvk_trace_paired_file_t *pair, int pwd_id);
int rvk_get_input_insert_num(const rvk_trace_file_t *list);
int rvk_update_input_id(int pwd_id, rvk_trace_file_t *list);
int rvk_insert_single_input_depend(int out_id, uint32_t in_type, int in_id);
int rvk_insert_input_depend_table(int out_id, const rvk_trace_file_t *list);
int rvk_insert_source_depend_table(int source_id, const rvk_trace_file_t *list);
void rvk_parse_trace_info(rvk_trace_info_t *info);
void rvk_insert_paired_out_file(rvk_trace_info_t *info);
void rvk_update_paired_id(rvk_trace_info_t *info);
void rvk_insert_paired_depend(rvk_trace_info_t *info);
void rvk_insert_depend_2_paired(rvk_trace_info_t *info);
void rvk_insert_depend_2_paired_out(rvk_trace_info_t *info);
void rvk_insert_depend_2_paired_in(rvk_trace_info_t *info);

/* Command-line parser framework. */
typedef struct rvk_cmdline_desc {
    uint32_t in_place;
    int (*out_arg)(const char *arg);
    const char *(*out_ext_arg)(const char *arg);
    int (*ignore_param_value)(const char *arg);
    int (*check_input_valid)(const char *arg);
    rvk_cmd_entry_t *entry;
} rvk_cmdline_desc_t;

int rvk_parse_cmdline(int argc, char **argv, rvk_cmdline_desc_t *desc);
const char *rvk_get_cmdline_out(int argc, char **argv, rvk_cmdline_desc_t *desc);
void rvk_get_cmdline_input(int argc, char **argv, rvk_cmdline_desc_t *desc);
const char *rvk_get_cmdline_filename(int argc, char **argv, const char *opt, const char *long_opt);
const char *rvk_get_cmdline_single_input(int argc, char **argv, int (*ignore)(const char *));
int rvk_parse_single_in2out_cmd(const char *in, const char *out, rvk_cmd_entry_t *entry);
int rvk_parse_simple_paired_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_match_namelist(int count, const char *const *names, const char *text);
char **rvk_expand_argv(int argc, char **argv, int *new_argc);
char **rvk_buildargv(char *text, int *count);
char **rvk_append_file_argv(int slots, char **argv, int *keep, int count2, char **argv2);
char **rvk_realloc_argv(int used, char **argv, int slots);
char **rvk_copy_str_list(char **argv, int count);
void rvk_free_str_list(char **argv);

/* Parse operations. */
int rvk_parse_gcc_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_cc1_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_as_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_ld_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_armcc_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_armasm_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_armlink_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_nasm_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_iccarm_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_iarchive_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_ar_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_armar_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_strip_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_dwz_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_elfedit_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_ranlib_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_objcopy_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_fromelf_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_eu_strip_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_eu_elfcompress_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_eu_unstrip_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_sepdebugcrcfix_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_debugedit_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_prase_cp_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_patch_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_build_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_recordmcount_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_sortextable_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_objtool_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_pesign_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_perl_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_sign_file_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_dh_strip_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_template_cmd(int argc, char **argv, rvk_cmd_entry_t *entry);

/* Compiler, linker and archiver helpers. */
int get_gcc_parse_mode(int argc, char **argv);
int rvk_gcc_out_arg(const char *arg);
const char *rvk_gcc_out_ext_arg(const char *arg);
int rvk_gcc_ignore_param_value(const char *arg);
int rvk_armcc_ignore_param_value(const char *arg);
int rvk_nasm_ignore_param_value(const char *arg);
int rvk_gcc_check_input_valid(const char *name);
int rvk_gcc_output_name_valid(const char *name);
const char *rvk_get_gcc_output_name(int argc, char **argv);
void rvk_parse_gcc_multi_output_file(int mode, rvk_trace_info_t *info);
char *rvk_get_single_lib(const rvk_trace_file_t *dir, const char *name);
int rvk_append_trace_path(rvk_trace_file_t **list, const char *dir);
int rvk_append_trace_lib(rvk_trace_file_t **list, const char *name);
void rvk_get_ld_input_file(int argc, char **argv);
void rvk_parse_script_file(const char *path);
rvk_trace_file_t *rvk_get_gcc_lib_path(int argc, char **argv);

extern rvk_trace_file_t *g_rvk_ld_path;
extern rvk_trace_file_t *g_rvk_ld_lib;
extern rvk_trace_file_t *g_rvk_ld_input;
extern char *g_rvk_ld_sysroot;
extern char *g_iarbuild_cmd_log;
extern uint32_t g_ar_option_type;
extern uint32_t g_ar_first_option_state;

int rvk_get_p_keyletter(const char *arg);
char **rvk_get_ar_files(int argc, char **argv);
int rvk_fill_ar_trace_info(char **files, rvk_trace_info_t *info);

int rvk_get_armlink_input_file(int argc, char **argv, rvk_trace_info_t *info);
int rvk_get_iccarm_input_file_and_output(int argc, char **argv, rvk_trace_info_t *info);
int rvk_get_iarbuild_output_file(char *text, size_t size);
int rvk_get_iarchive_output_file(int argc, char **argv, rvk_trace_info_t *info);
int rvk_parse_param_f_default(int argc, char **argv, rvk_cmd_entry_t *entry);
int rvk_parse_iarbuild_command(int argc, char **argv, rvk_cmd_entry_t *entry);
char **rvk_iarbuild_nargv(int *count);
void free_g_iarbuild_cmd_log(void);
int iarbuild_str_realloc(char **text, size_t *size, size_t grow);
long get_validdata_length_from_tmpfile(const char *path);
int read_validdata_from_tmpfile(const char *path, char **text, size_t *size);

/* Header dependencies of a compile (RVK_TRACE_HDEPS "m" or "mm"). */
/* Runs the compiler of argv a second time with -M or -MM into a private
 * scratch folder and records the headers it lists. */
void rvk_trace_hfile(int argc, char **argv);
/* Reads one make rule "targets: source headers...": gives the list of the
 * headers (new, without duplicates; free with rvk_free_trace_file) or null,
 * and in *source the source's name (new, free it) or null. */
rvk_trace_file_t *rvk_get_hdep_input(const char *rule, char **source);
/* Checksums and known ids of the headers; the number that need a row. */
int rvk_prepare_head_file(int pwd_id, rvk_trace_file_t *list);
/* A head_file_table row for each header with a checksum and no id. */
void rvk_insert_head_file(int pwd_id, rvk_trace_file_t *list);
/* Ids by checksum and name for headers with a checksum and no id; gives the
 * number of headers with an id. */
int rvk_update_head_id(int pwd_id, rvk_trace_file_t *list);
/* A source_head_table row from the source to each header with an id. */
void rvk_insert_head_depend_table(int source_id, rvk_trace_file_t *list);

/* Template-described tools (RVK_TRACE_TEMPLATE). The six lists of a
 * section, in the order of their keys. */
enum {
    RVK_TPL_PARENT = 0,   /* "parent_process" */
    RVK_TPL_OUTPUT_SHORT, /* "output_short_args" */
    RVK_TPL_OUTPUT_LONG,  /* "output_long_args" */
    RVK_TPL_INPUT_SHORT,  /* "input_short_args" */
    RVK_TPL_INPUT_LONG,   /* "input_long_args" */
    RVK_TPL_IGNORE,       /* "ignore_args" */
    RVK_TPL_LIST_COUNT
};
/* Classes of an argument: no file, a plain input, a short option (the file
 * is the next argument), a long option ("option=file"). */
enum { RVK_TPL_NONE = -1, RVK_TPL_PLAIN = 0, RVK_TPL_SHORT = 1, RVK_TPL_LONG = 2 };

typedef struct rvk_template_list {
    char **words; /* null-ended copies; null when the list is absent */
    uint32_t count;
} rvk_template_list_t;

typedef struct rvk_template_conf {
    char *name;
    rvk_template_list_t lists[RVK_TPL_LIST_COUNT];
} rvk_template_conf_t;

extern rvk_template_conf_t g_rvk_template_conf;

/* Copies RVK_TRACE_TEMPLATE into buf: 0, 1 when the file is not readable,
 * -1 when the variable is unset, empty or does not fit. */
int rvk_get_templatefile(char *buf, size_t size);
/* 0 when the template file has a section for name (then loaded into
 * g_rvk_template_conf), -1 otherwise. */
int rvk_is_template_cmd(const char *name);
/* 0 when the section of name was read, -2 when there is none, -1 when the
 * file does not open. */
int rvk_read_template_conf(const char *path, const char *name);
/* Reads the lines of a section up to the next section head; 0. */
int rvk_get_template_cmd_array(FILE *f, rvk_template_conf_t *conf, const char *name);
/* Applies one key=value line: a list still absent takes its words; -1 only
 * for a null line or configuration. */
int rvk_get_args_array(const char *line, rvk_template_conf_t *conf);
/* The value of "key=value" with its white space cleaned (new, free it), or
 * null when the line is not of that key. */
char *rvk_get_args_conf(const char *line, const char *key);
/* 1 when arg is a word of the list, else -1. */
int rvk_is_in_short_args_arr(const char *arg, char *const *list, uint32_t count);
/* 2 when arg is a word of the list directly followed by "=", the text after
 * it in *value; else -1. */
int rvk_is_in_long_args_arr(const char *arg, char *const *list, uint32_t count, const char **value);
/* Apply the output or input lists to argv[pos] (argv null-ended) and give
 * the argument's class. */
int rvk_add_template_file_to_data_out(char **argv, int pos, rvk_trace_file_t **list, const rvk_template_conf_t *conf);
int rvk_add_template_file_to_data_in(char **argv, int pos, rvk_trace_file_t **list, const rvk_template_conf_t *conf);
void rvk_free_template_cfg(void);

/* Process classification and utilities. */
ssize_t rvk_get_proc_info(unsigned pid, const char *item, char *buf, size_t size);
char *rvk_get_proc_exec(unsigned pid, char *buf, size_t size);
int rvk_get_ppid_by_proc(unsigned pid);
int rvk_process_is_make(const char *name);
int rvk_is_valid_parent(void);
int rvk_is_configure_or_test_process(int pid);
int rvk_get_absolute_path(const char *name, size_t len, char *buf, size_t size);
int rvk_check_input_valid(const char *path);
int rvk_check_dir_exist(const char *path);
uint32_t rvk_input_file_type(const char *path);
int rvk_is_source_file(uint32_t type);
int rvk_get_file_type(const char *path);
int rvk_get_sha256sum(const char *path, char *buf, size_t size);
int rvk_get_cmd_callback_from_tmpfile(char *const argv[], char *buf, size_t count);
char *rvk_get_file_content(const char *path);
void rvk_recover_ldpreload(void);
char *rvk_strip_ldpreload(const char *value);
int rvk_split_env_2_list(char **vec, const char *name, int limit, size_t size);
void rvk_trace_cmd_default(const char *file, size_t len, const char *tool);
void rvk_run_detached(char *const argv[]);
void *rvk_malloc_and_init(long size);
char *rvk_copy_string(const char *text);
char *rvk_append_filename_suffix(const char *a, const char *b);
char *rvk_change_filename_suffix(const char *path, const char *suffix);
char *rvk_strstrip(char *text, size_t len);
void rvk_del_extra_space_char(char *text);

#ifdef __cplusplus
}
#endif

#endif /* RVK_ENV_H */
