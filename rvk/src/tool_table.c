/* Tool entries: the tools the trace knows, the template and default
 * entries, and the programs that are never traced. */
#include "rvk_priv.h"

/* Looks program names up in fixed tables to decide how a process is handled. A hit in the tool
   table returns a pointer to the entry itself, so ids, times and file info written to it later
   stay in that shared slot until the trace finish reads them. An entry pairs a name with a parse
   callback; rvk_trace_command records the command line first and calls the callback only when it
   is not null. The white list is separate and answers with a string instead of an entry. */
#define TOOL(n, p)                \
    {                             \
        .name = (n), .parse = (p) \
    }

/* TOOL sets two fields and C zero-fills the others, so a fresh entry has command_id 0, no info and
   no_record 0, the values rvk_trace_fini reads as nothing to store. The number of rows must equal
   RVK_TOOL_COUNT: with fewer, the last slots would have a null name, which the strcmp in the
   lookup cannot take. */
RVK_API rvk_cmd_entry_t g_trace_compile_group[RVK_TOOL_COUNT] = {
    TOOL("gcc", rvk_parse_gcc_cmd),
    TOOL("cc1", rvk_parse_cc1_cmd),
    TOOL("as", rvk_parse_as_cmd),
    TOOL("ld", rvk_parse_ld_cmd),
    TOOL("lld", rvk_parse_ld_cmd),
    TOOL("ld.lld", rvk_parse_ld_cmd),
    TOOL("collect2", NULL),
    TOOL("g++", rvk_parse_gcc_cmd),
    TOOL("cc1plus", rvk_parse_cc1_cmd),
    TOOL("cc", rvk_parse_gcc_cmd),
    TOOL("c++", rvk_parse_gcc_cmd),
    TOOL("cpp", rvk_parse_gcc_cmd),
    TOOL("xcc", rvk_parse_gcc_cmd),
    TOOL("xgcc", rvk_parse_gcc_cmd),
    TOOL("xg++", rvk_parse_gcc_cmd),
    TOOL("gfortran", rvk_parse_gcc_cmd),
    TOOL("f77", rvk_parse_gcc_cmd),
    TOOL("f95", rvk_parse_gcc_cmd),
    TOOL("ar", rvk_parse_ar_cmd),
    TOOL("strip", rvk_parse_strip_cmd),
    TOOL("elfedit", rvk_parse_elfedit_cmd),
    TOOL("ld.gold", rvk_parse_ld_cmd),
    TOOL("ld.bfd", rvk_parse_ld_cmd),
    TOOL("ranlib", rvk_parse_ranlib_cmd),
    TOOL("objcopy", rvk_parse_objcopy_cmd),
    TOOL("dwz", rvk_parse_dwz_cmd),
    TOOL("patch", rvk_parse_patch_cmd),
    TOOL("build", rvk_parse_build_cmd),
    TOOL("sortextable", rvk_parse_sortextable_cmd),
    TOOL("pesign", rvk_parse_pesign_cmd),
    TOOL("recordmcount", rvk_parse_recordmcount_cmd),
    TOOL("perl", rvk_parse_perl_cmd),
    TOOL("armar", rvk_parse_armar_cmd),
    TOOL("armcc", rvk_parse_armcc_cmd),
    TOOL("armasm", rvk_parse_armasm_cmd),
    TOOL("armlink", rvk_parse_armlink_cmd),
    TOOL("ocamlfind", NULL),
    TOOL("ocamlc", NULL),
    TOOL("ocamlc.byte", NULL),
    TOOL("ocamlc.opt", NULL),
    TOOL("ocamlcp", NULL),
    TOOL("ocamlcp.byte", NULL),
    TOOL("ocamlcp.opt", NULL),
    TOOL("ocamlmklib", NULL),
    TOOL("ocamlmklib.byte", NULL),
    TOOL("ocamlmklib.opt", NULL),
    TOOL("ocamlmktop", NULL),
    TOOL("ocamlmktop.byte", NULL),
    TOOL("ocamlmktop.opt", NULL),
    TOOL("ocamldep", NULL),
    TOOL("ocamllex", NULL),
    TOOL("ocamlopt", NULL),
    TOOL("ocamlopt.opt", NULL),
    TOOL("fromelf", rvk_parse_fromelf_cmd),
    TOOL("sepdebugcrcfix", rvk_parse_sepdebugcrcfix_cmd),
    TOOL("debugedit", rvk_parse_debugedit_cmd),
    TOOL("iarbuild", NULL),
    TOOL("iccarm", rvk_parse_iccarm_cmd),
    TOOL("iarchive", rvk_parse_iarchive_cmd),
    TOOL("clang++", rvk_parse_gcc_cmd),
    TOOL("clang.real", rvk_parse_gcc_cmd),
    TOOL("clang", rvk_parse_gcc_cmd),
    TOOL("tkvc", rvk_parse_gcc_cmd),
    TOOL("eu-strip", rvk_parse_eu_strip_cmd),
    TOOL("eu-elfcompress", rvk_parse_eu_elfcompress_cmd),
    TOOL("eu-unstrip", rvk_parse_eu_unstrip_cmd),
    TOOL("nasm", rvk_parse_nasm_cmd),
    TOOL("cp", rvk_prase_cp_cmd),
    TOOL("mv", rvk_prase_cp_cmd),
    TOOL("ln", rvk_prase_cp_cmd),
    TOOL("install", rvk_prase_cp_cmd),
    TOOL("ccache", NULL),
    /* Today's names of the kernel build's in-place rewriters: objtool
     * rewrites objects after the compiler, and sortextable became
     * scripts/sorttable. */
    TOOL("objtool", rvk_parse_objtool_cmd),
    TOOL("sorttable", rvk_parse_sortextable_cmd),
};

/* Kept outside the table, so a program that happens to be called "template" is not matched by
   name; callers get it through get_trace_template_cmd. */
RVK_API rvk_cmd_entry_t g_trace_template_cmd = TOOL("template", rvk_parse_template_cmd);
RVK_API rvk_cmd_entry_t g_trace_build_default = TOOL("default", NULL);
/* The entry of the command being traced, or null. The database code adds its query times to it and
   takes the owner id of new targets from it. */
RVK_API rvk_cmd_entry_t *g_rvk_trace_cmd;

/* Order does not matter to the linear search, but the count must equal RVK_WHITE_COUNT, as a null
   slot would reach strcmp. */
RVK_API const char *const g_trace_white_group[RVK_WHITE_COUNT] = {
    "arch",    "awk",    "basename",  "cat",    "cmp",        "comm",     "cut",    "date",         "diff", "dirname",
    "dot",     "echo",   "elfdeps",   "env",    "expand",     "expr",     "fgrep",  "file",         "find", "gawk",
    "getconf", "gdb",    "grep",      "head",   "hostname",   "iconv",    "id",     "install-info", "ls",   "m4",
    "mawk",    "md5sum", "mkdir",     "mktemp", "pkg-config", "printenv", "printf", "ps",           "pwd",  "readlink",
    "recho",   "sed",    "sha256sum", "sleep",  "sort",       "sqlite3",  "stat",   "tail",         "tee",  "test",
    "time",    "tput",   "tr",        "true",   "tty",        "umount",   "uniq",   "vi",           "vim",  "wc",
    "which",   "xargs",  "xgettext",  "zecho",  "touch",
};

/* The whole name must match, case included: "gcc" is found, "/usr/bin/gcc" and "gcc-12" are not,
   so a caller has to strip the directory first. */
RVK_API rvk_cmd_entry_t *get_compile_parse_cmd(const char *name)
{
    if (name == NULL || name[0] == '\0') {
        return NULL;
    }
    for (int i = 0; i < RVK_TOOL_COUNT; i++) {
        if (strcmp(g_trace_compile_group[i].name, name) == 0) {
            return &g_trace_compile_group[i];
        }
    }
    return NULL;
}

RVK_API rvk_cmd_entry_t *get_trace_template_cmd(void)
{
    return &g_trace_template_cmd;
}

RVK_API rvk_cmd_entry_t *get_trace_build_default(void)
{
    return &g_trace_build_default;
}

/* The result points to the table's constant string, not to the argument, so it stays valid and
   must not be freed. */
RVK_API const char *rvk_get_trace_white_cmd(const char *name)
{
    if (name == NULL || name[0] == '\0') {
        return NULL;
    }
    for (int i = 0; i < RVK_WHITE_COUNT; i++) {
        if (strcmp(g_trace_white_group[i], name) == 0) {
            return g_trace_white_group[i];
        }
    }
    return NULL;
}
