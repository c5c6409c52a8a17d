/* Input and output file recording: the trace info of one command, its list
 * operations, the input rows written at start and the output rows and
 * relations written at exit. */
#include "rvk_priv.h"

#include <stdlib.h>
#include <unistd.h>

/* Records the files a command reads and writes as database rows, plus relations between them. At
   the start rvk_init_trace_info gives the command entry an empty info, paths are appended to its
   lists, the init functions add types, checksums and ids, and the insert functions write rows for
   files without an id. At exit rvk_parse_trace_info hashes the outputs, writes their rows, looks
   up ids and links outputs to inputs. The nodes carry the state between these steps: an empty
   checksum means not hashed, an id above 0 means a row exists. Rows come before relations, which
   need both ids. */
static const char *const k_sys_dirs[] = {
    "/lib/",  "/usr/lib/",  "/lib64/", "/usr/lib64/", "/lib/x86_64-linux-gnu/", "/usr/local/lib", "/usr/local/lib64",
    "/lib32", "/usr/lib32", "/libx32", "/usr/libx32",
};

/* ---- lists ---------------------------------------------------------------- */

RVK_API rvk_trace_file_t *rvk_copy_trace_file(const char *path)
{
    if (path == NULL) {
        return NULL;
    }
    /* calloc leaves the id at 0, the checksum empty and next NULL, which the later steps read as
       no row, not hashed and end of list. */
    rvk_trace_file_t *node = calloc(1, sizeof(*node));
    if (node == NULL) {
        return NULL;
    }
    node->path = strdup(path);
    if (node->path == NULL) {
        free(node);
        return NULL;
    }
    return node;
}

/* Paths are compared as text, so "a.c" and "./a.c" are two different files here. */
RVK_API int trace_file_exist(const rvk_trace_file_t *list, const char *path)
{
    if (path == NULL) {
        return 0;
    }
    for (; list != NULL; list = list->next) {
        if (strcmp(list->path, path) == 0) {
            return 1;
        }
    }
    return 0;
}

/* Returns 0 when the path was added, 1 when it was already listed and -1 for a NULL argument or a
   failed allocation. A caller that cares only about failure tests for a result below 0, as
   rvk_init_trace_info does. */
RVK_API int rvk_append_trace_file(rvk_trace_file_t **list, const char *path)
{
    if (list == NULL || path == NULL) {
        return -1;
    }
    /* p points at the link to fill, not at a node: the list head for an empty list, else the next
       field of the last node. Appending at the end keeps the order of the calls, which matters
       because the first output and the first related file have roles of their own later. */
    rvk_trace_file_t **p = list;
    for (; *p != NULL; p = &(*p)->next) {
        if (strcmp((*p)->path, path) == 0) {
            return 1;
        }
    }
    *p = rvk_copy_trace_file(path);
    return *p != NULL ? 0 : -1;
}

/* Pairs are told apart by the input name alone. A second pair with the same input gives 1 and its
   output name is not stored, while a pair without an input is added without any duplicate test. */
RVK_API int rvk_append_trace_paired_file(const char *in, const char *out, rvk_trace_paired_file_t **list)
{
    if (list == NULL) {
        return -1;
    }
    rvk_trace_paired_file_t **p = list;
    for (; *p != NULL; p = &(*p)->next) {
        if (in != NULL && (*p)->in_name != NULL && strcmp((*p)->in_name, in) == 0) {
            return 1;
        }
    }
    rvk_trace_paired_file_t *pair = calloc(1, sizeof(*pair));
    if (pair == NULL) {
        return -1;
    }
    /* Either name may be absent and then stays NULL in the pair. The pair is linked into the list
       only after both copies succeeded, so a failure has to release the first copy here. */
    if ((in != NULL && (pair->in_name = strdup(in)) == NULL) ||
        (out != NULL && (pair->out_path = strdup(out)) == NULL)) {
        free(pair->in_name);
        free(pair);
        return -1;
    }
    *p = pair;
    return 0;
}

RVK_API void rvk_free_trace_file(rvk_trace_file_t *list)
{
    while (list != NULL) {
        /* The link is read before the node is freed, since the node may not be touched afterwards. */
        rvk_trace_file_t *next = list->next;
        free(list->path);
        free(list);
        list = next;
    }
}

RVK_API void rvk_free_trace_paired_file(rvk_trace_paired_file_t *list)
{
    while (list != NULL) {
        rvk_trace_paired_file_t *next = list->next;
        free(list->in_name);
        free(list->out_path);
        free(list);
        list = next;
    }
}

/* Releases the lists but not the info block itself, which rvk_init_trace_info frees on its own
   when it replaces one. */
RVK_API void rvk_free_trace_info(rvk_trace_info_t *info)
{
    if (info == NULL) {
        return;
    }
    rvk_free_trace_file(info->inputs);
    rvk_free_trace_paired_file(info->paired);
    rvk_free_trace_file(info->related);
    rvk_free_trace_file(info->outputs);
    /* With the heads cleared, a second call finds empty lists instead of freed nodes. */
    info->inputs = info->related = info->outputs = NULL;
    info->paired = NULL;
}

/* out may be NULL, which leaves the output list empty. The entry's old info is released only once
   the new one is complete, so after a result of -1 the entry still holds what it had before. */
RVK_API int rvk_init_trace_info(const char *out, rvk_cmd_entry_t *entry)
{
    if (entry == NULL) {
        return -1;
    }
    rvk_trace_info_t *info = calloc(1, sizeof(*info));
    if (info == NULL) {
        return -1;
    }
    if (out != NULL && rvk_append_trace_file(&info->outputs, out) < 0) {
        free(info);
        return -1;
    }
    if (entry->info != NULL) {
        rvk_free_trace_info(entry->info);
        free(entry->info);
    }
    entry->info = info;
    return 0;
}

/* The path is compared as written, without resolving it, so a relative path that leads into one of
   these directories gives 0. */
RVK_API int rvk_is_sys_file(const char *path)
{
    if (path == NULL) {
        return 0;
    }
    for (size_t i = 0; i < RVK_COUNT(k_sys_dirs); i++) {
        if (rvk_starts_with(path, k_sys_dirs[i])) {
            return 1;
        }
    }
    return 0;
}

/* Uses the same source test as insert_input_row, so an id is searched for in the table the row was
   written to. */
static rvk_table_t table_of(uint32_t type)
{
    return rvk_is_source_file(type) ? RVK_T_SOURCE_FILE : RVK_T_TARGET_FILE;
}

/* Folds a failed lookup below 0 into 0, which leaves a stored id with two meanings only: above 0
   is a row, 0 is none. */
static int positive(int id)
{
    return id > 0 ? id : 0;
}

/* ---- ids ------------------------------------------------------------------- */

RVK_API int rvk_get_input_id_by_name(rvk_trace_file_t *node)
{
    /* Only the name and the table are matched, so this works before the file has been hashed. */
    node->id = positive(rvk_get_obj_id_by_filename(node->path, table_of(node->type)));
    return node->id;
}

/* The checksum and the type must be set before the call: the first is part of the search and the
   second selects the table. */
RVK_API int rvk_get_input_id(rvk_trace_file_t *node, int pwd_id)
{
    node->id = positive(rvk_get_obj_id_by_checksum(node->path, node->checksum, pwd_id, table_of(node->type)));
    return node->id;
}

RVK_API int rvk_get_paired_input_id(rvk_trace_paired_file_t *pair, int pwd_id)
{
    pair->in_id =
        positive(rvk_get_obj_id_by_checksum(pair->in_name, pair->in_checksum, pwd_id, table_of(pair->in_type)));
    return pair->in_id;
}

/* Counts the files that write_input_rows will write: hashed, but without an id. The two tests must
   stay the same, because the count is handed to rvk_db_rows ahead of the rows. Of three files, one
   unreadable and one with a known id, the result is 1. */
RVK_API int rvk_get_input_insert_num(const rvk_trace_file_t *list)
{
    int n = 0;
    for (; list != NULL; list = list->next) {
        if (list->checksum[0] != '\0' && list->id <= 0) {
            n++;
        }
    }
    return n;
}

/* Fills in ids for rows that were written after the first lookup. The result counts every listed
   file that has an id, old or new, so 0 means that there is nothing to relate an output to. */
RVK_API int rvk_update_input_id(int pwd_id, rvk_trace_file_t *list)
{
    int with_id = 0;
    for (; list != NULL; list = list->next) {
        if (list->checksum[0] != '\0' && list->id <= 0) {
            rvk_get_input_id(list, pwd_id);
        }
        with_id += list->id > 0;
    }
    return with_id;
}

/* ---- start: inputs --------------------------------------------------------- */

static void prepare_inputs(rvk_trace_file_t *list, int pwd_id)
{
    for (rvk_trace_file_t *n = list; n != NULL; n = n->next) {
        /* The type has to be settled first, because every lookup below picks its table by it. */
        if (n->type == RVK_FT_UNKNOWN) {
            n->type = rvk_input_file_type(n->path);
        }
        /* A system file found by name skips the hashing. Its empty checksum keeps it out of the
           inserts, while its id still lets outputs be related to it. One that is not found is
           hashed like any other file. */
        if (rvk_is_sys_file(n->path) && rvk_get_input_id_by_name(n) > 0) {
            continue;
        }
        if (rvk_get_sha256sum(n->path, n->checksum, sizeof(n->checksum)) != 0) {
            /* An empty checksum excludes the file from counting, inserting and later lookups, so
               one unreadable input does not stop the rest. */
            n->checksum[0] = '\0';
            continue;
        }
        /* Only files of the target table are looked up now. A source keeps id 0 and goes on to the
           insert, and rvk_update_input_id finds its id at exit. */
        if (!rvk_is_source_file(n->type)) {
            n->id = positive(rvk_get_obj_id_by_checksum(n->path, n->checksum, pwd_id, RVK_T_TARGET_FILE));
        }
    }
}

RVK_API void rvk_init_trace_input(rvk_trace_info_t *info)
{
    prepare_inputs(info->inputs, (int)info->pwd_id);
    prepare_inputs(info->related, (int)info->pwd_id);
}

RVK_API void rvk_init_trace_paired_input(rvk_trace_info_t *info)
{
    for (rvk_trace_paired_file_t *p = info->paired; p != NULL; p = p->next) {
        if (p->in_name == NULL) {
            continue;
        }
        if (p->in_type == RVK_FT_UNKNOWN) {
            p->in_type = rvk_input_file_type(p->in_name);
        }
        if (rvk_get_sha256sum(p->in_name, p->in_checksum, sizeof(p->in_checksum)) != 0) {
            p->in_checksum[0] = '\0';
            continue;
        }
        /* Sources are looked up here as well, unlike in prepare_inputs, so a paired input that is
           already known is not inserted again. */
        rvk_get_paired_input_id(p, (int)info->pwd_id);
    }
}

/* Writes one input row: a source into source_file_table, anything else
 * into target_file_table, both as only read (command 0). */
static int insert_input_row(int pwd_id, const char *path, uint32_t type, const char *checksum)
{
    if (rvk_is_source_file(type)) {
        return rvk_insert_source_file(0, pwd_id, path, checksum);
    }
    return rvk_insert_target_file(0, pwd_id, path, checksum);
}

static int write_input_rows(void *ctx)
{
    rvk_trace_info_t *info = ctx;
    rvk_trace_file_t *lists[] = {info->inputs, info->related};
    for (int l = 0; l < 2; l++) {
        for (rvk_trace_file_t *n = lists[l]; n != NULL; n = n->next) {
            if (n->checksum[0] != '\0' && n->id <= 0) {
                RVK_BATCH_ROW(insert_input_row((int)info->pwd_id, n->path, n->type, n->checksum));
            }
        }
    }
    return 0;
}

/* Has to follow rvk_init_trace_input: before it the checksums are empty and the count would be 0. */
RVK_API void rvk_insert_input_file(rvk_trace_info_t *info)
{
    int count = rvk_get_input_insert_num(info->inputs) + rvk_get_input_insert_num(info->related);
    rvk_db_rows(count, write_input_rows, info);
}

static int write_paired_in_rows(void *ctx)
{
    rvk_trace_info_t *info = ctx;
    for (rvk_trace_paired_file_t *p = info->paired; p != NULL; p = p->next) {
        if (p->in_name != NULL && p->in_checksum[0] != '\0' && p->in_id <= 0) {
            RVK_BATCH_ROW(insert_input_row((int)info->pwd_id, p->in_name, p->in_type, p->in_checksum));
        }
    }
    return 0;
}

RVK_API void rvk_insert_paired_in_file(rvk_trace_info_t *info)
{
    int count = 0;
    for (rvk_trace_paired_file_t *p = info->paired; p != NULL; p = p->next) {
        /* The same test as in write_paired_in_rows, adding 1 or 0 for each pair. */
        count += p->in_name != NULL && p->in_checksum[0] != '\0' && p->in_id <= 0;
    }
    rvk_db_rows(count, write_paired_in_rows, info);
}

/* ---- exit: outputs and relations ------------------------------------------- */

RVK_API int rvk_insert_single_input_depend(int out_id, uint32_t in_type, int in_id)
{
    /* An id of 0 stands for no row, so a relation with it would point at nothing. */
    if (out_id <= 0 || in_id <= 0) {
        return -1;
    }
    if (rvk_is_source_file(in_type)) {
        return rvk_insert_target_source(out_id, in_id);
    }
    return rvk_insert_target_target(out_id, in_id);
}

/* The relation rows of one file and each listed file that has a row:
 * target to input (sources told apart by type), or source to source. */
typedef struct {
    /* The id of a target when source is 0, and of a source when it is 1. */
    int out_id;
    const rvk_trace_file_t *list;
    int source;
} depend_ctx_t;

static int write_depends(void *ctx)
{
    const depend_ctx_t *d = ctx;
    for (const rvk_trace_file_t *n = d->list; n != NULL; n = n->next) {
        if (n->id > 0) {
            RVK_BATCH_ROW(d->source ? rvk_insert_source_source(d->out_id, n->id)
                                    : rvk_insert_single_input_depend(d->out_id, n->type, n->id));
        }
    }
    return 0;
}

/* Files without an id are left out of the count just as write_depends leaves them out of the rows.
   The context lives on this stack frame and is valid only until the function returns. */
static void insert_depends(int out_id, const rvk_trace_file_t *list, int source)
{
    int count = 0;
    for (const rvk_trace_file_t *n = list; n != NULL; n = n->next) {
        count += n->id > 0;
    }
    depend_ctx_t d = {out_id, list, source};
    rvk_db_rows(count, write_depends, &d);
}

/* The result is 0 whatever happened to the rows, so it tells a caller nothing about success. */
RVK_API int rvk_insert_input_depend_table(int out_id, const rvk_trace_file_t *list)
{
    insert_depends(out_id, list, 0);
    return 0;
}

RVK_API int rvk_insert_source_depend_table(int source_id, const rvk_trace_file_t *list)
{
    insert_depends(source_id, list, 1);
    return 0;
}

/* Counting, writing and the id lookup share this test so that they agree on the pairs. The
   unchanged flag must be final before it is used, which rvk_insert_paired_out_file takes care of
   while it counts. */
static int pair_wants_out_row(const rvk_trace_paired_file_t *p)
{
    return p->out_path != NULL && p->out_checksum[0] != '\0' && !p->unchanged;
}

static int write_paired_out_rows(void *ctx)
{
    rvk_trace_info_t *info = ctx;
    for (rvk_trace_paired_file_t *p = info->paired; p != NULL; p = p->next) {
        if (!pair_wants_out_row(p)) {
            continue;
        }
        /* One flag decides for all pairs of the command whether their outputs are sources or
           targets. rvk_update_paired_id makes the same choice for its lookup. */
        if (info->flags & RVK_TI_PAIR_SOURCE) {
            RVK_BATCH_ROW(
                rvk_insert_source_file((int)info->command_id, (int)info->pwd_id, p->out_path, p->out_checksum));
        } else {
            RVK_BATCH_ROW(
                rvk_insert_target_file((int)info->command_id, (int)info->pwd_id, p->out_path, p->out_checksum));
        }
    }
    return 0;
}

RVK_API void rvk_insert_paired_out_file(rvk_trace_info_t *info)
{
    int count = 0;
    for (rvk_trace_paired_file_t *p = info->paired; p != NULL; p = p->next) {
        if (p->out_checksum[0] == '\0') {
            continue;
        }
        /* An in-place edit that left the content as it was gets no output row, hence no out_id and
           no relations. Without an input checksum there is nothing to compare, and the output
           counts as changed. */
        if ((info->flags & RVK_TI_IN_PLACE) && p->in_checksum[0] != '\0' &&
            strcmp(p->in_checksum, p->out_checksum) == 0) {
            p->unchanged = 1;
        }
        count += pair_wants_out_row(p);
    }
    rvk_db_rows(count, write_paired_out_rows, info);
}

/* Runs after the output rows are written, since it searches for them by path and checksum. */
RVK_API void rvk_update_paired_id(rvk_trace_info_t *info)
{
    rvk_table_t out_table = (info->flags & RVK_TI_PAIR_SOURCE) ? RVK_T_SOURCE_FILE : RVK_T_TARGET_FILE;
    for (rvk_trace_paired_file_t *p = info->paired; p != NULL; p = p->next) {
        if (!pair_wants_out_row(p)) {
            continue;
        }
        p->out_id = positive(rvk_get_obj_id_by_checksum(p->out_path, p->out_checksum, (int)info->pwd_id, out_table));
        /* The input had no id at the start, but its row may have been inserted since then. It is
           searched for again only when the output has a row, as the relation needs both. */
        if (p->out_id > 0 && p->in_checksum[0] != '\0' && p->in_id <= 0 && p->in_name != NULL) {
            rvk_get_paired_input_id(p, (int)info->pwd_id);
        }
    }
}

/* Relations of every pair's output: to its own input (with_own), or to
 * the first related input, the patch file that every patched file depends
 * on (otherwise). */
static int write_pair_depends(rvk_trace_info_t *info, int with_own)
{
    const rvk_trace_file_t *rel = info->related;
    if (!with_own && (rel == NULL || rel->id <= 0)) {
        return 0;
    }
    for (rvk_trace_paired_file_t *p = info->paired; p != NULL; p = p->next) {
        /* With with_own set, each pair uses its own input as the origin. Otherwise the first
           related file serves all pairs: two patched files with ids 5 and 6 and a patch with id 3
           give 5 to 3 and 6 to 3. */
        int from = with_own ? p->in_id : rel->id;
        uint32_t type = with_own ? p->in_type : rel->type;
        if (p->out_id <= 0 || from <= 0) {
            continue;
        }
        if (info->flags & RVK_TI_PAIR_SOURCE) {
            RVK_BATCH_ROW(rvk_insert_source_source(p->out_id, from));
        } else {
            RVK_BATCH_ROW(rvk_insert_single_input_depend(p->out_id, type, from));
        }
    }
    return 0;
}

RVK_API void rvk_insert_depend_2_paired_out(rvk_trace_info_t *info)
{
    (void)write_pair_depends(info, 0);
}

static int write_paired_depends(void *ctx)
{
    rvk_trace_info_t *info = ctx;
    /* Relations to the own inputs come first, and the related file is linked only if that pass
       succeeded. */
    if (write_pair_depends(info, 1) != 0) {
        return -1;
    }
    return write_pair_depends(info, 0);
}

RVK_API void rvk_insert_paired_depend(rvk_trace_info_t *info)
{
    int count = 0;
    int rel = info->related != NULL && info->related->id > 0;
    for (rvk_trace_paired_file_t *p = info->paired; p != NULL; p = p->next) {
        if (p->out_id > 0) {
            /* An output can have two relations, one to its own input and one to the related file.
               Three outputs with ids, two of them with known inputs, and a related file with an id
               give 2 + 3 = 5. */
            count += (p->in_id > 0) + rel;
        }
    }
    rvk_db_rows(count, write_paired_depends, info);
}

/* The multifile relations: from the first output to every pair's input. */
static int write_multifile_depends(void *ctx)
{
    rvk_trace_info_t *info = ctx;
    /* Relies on the check in rvk_insert_depend_2_paired_in that a first output exists and has an
       id. */
    int out_id = info->outputs->id;
    for (rvk_trace_paired_file_t *p = info->paired; p != NULL; p = p->next) {
        if (p->in_id > 0) {
            RVK_BATCH_ROW(rvk_insert_target_target(out_id, p->in_id));
        }
    }
    return 0;
}

RVK_API void rvk_insert_depend_2_paired_in(rvk_trace_info_t *info)
{
    if (info->outputs == NULL || info->outputs->id <= 0) {
        return;
    }
    int count = 0;
    for (rvk_trace_paired_file_t *p = info->paired; p != NULL; p = p->next) {
        count += p->in_id > 0;
    }
    rvk_db_rows(count, write_multifile_depends, info);
}

RVK_API void rvk_insert_depend_2_paired(rvk_trace_info_t *info)
{
    rvk_insert_depend_2_paired_in(info);
}

/* Runs RVK_TRACE_OUTPUT_TOOLNAME on the first output. */
static void run_output_tool(const rvk_trace_info_t *info)
{
    const char *value = rvk_getenv("RVK_TRACE_OUTPUT_TOOLNAME");
    if (value == NULL || value[0] == '\0' || strlen(value) > RVK_PATH_SIZE || info->outputs == NULL) {
        return;
    }
    char *copy = strdup(value);
    if (copy == NULL) {
        return;
    }
    size_t words = 0;
    for (const char *p = copy; *p != '\0'; p++) {
        words += *p == ' ';
    }
    /* The words number at most one more than the spaces, and the output path and the closing NULL
       need two further slots. For "tool -x" that is one space and four slots: tool, -x, path,
       NULL. */
    char **argv = calloc(words + 3, sizeof(char *));
    if (argv != NULL) {
        size_t n = 0;
        for (char *save = NULL, *w = strtok_r(copy, " ", &save); w != NULL; w = strtok_r(NULL, " ", &save)) {
            argv[n++] = w;
        }
        /* A value made of spaces only gives no words, and nothing is run. */
        if (n > 0) {
            argv[n++] = info->outputs->path;
            argv[n] = NULL;
            (void)rvk_run_helper(argv, -1, 1);
        }
        free(argv);
    }
    /* The words in argv point into this copy, so it is freed only after the helper has ended. */
    free(copy);
}

static void write_output_rows(rvk_trace_info_t *info)
{
    /* An output without a checksum (not written, or unreadable) is skipped;
     * the outputs after it are still recorded. */
    for (rvk_trace_file_t *o = info->outputs; o != NULL; o = o->next) {
        /* An output may already have an id from the reuse step in rvk_parse_trace_info, and a
           second row for it is avoided here. */
        if (o->checksum[0] == '\0' || o->id > 0) {
            continue;
        }
        if (rvk_insert_target_file((int)info->command_id, (int)info->pwd_id, o->path, o->checksum) == 0) {
            o->id = positive(rvk_get_obj_id_by_checksum(o->path, o->checksum, (int)info->pwd_id, RVK_T_TARGET_FILE));
        }
    }
}

/* Does the whole exit recording in a fixed order: hash all outputs, write the paired rows and
   relations, then the plain outputs and their relations. Commands marked no_record are left out. */
RVK_API void rvk_parse_trace_info(rvk_trace_info_t *info)
{
    if (info == NULL || (g_rvk_trace_cmd != NULL && g_rvk_trace_cmd->no_record)) {
        return;
    }
    int any = 0;
    for (rvk_trace_file_t *o = info->outputs; o != NULL; o = o->next) {
        if (o->path != NULL && access(o->path, R_OK) == 0 &&
            rvk_get_sha256sum(o->path, o->checksum, sizeof(o->checksum)) == 0) {
            any = 1;
        } else {
            /* Clears whatever a failed attempt left behind, so that the later steps see the output
               as not hashed. */
            o->checksum[0] = '\0';
        }
    }
    for (rvk_trace_paired_file_t *p = info->paired; p != NULL; p = p->next) {
        if (p->out_path != NULL && access(p->out_path, R_OK) == 0 &&
            rvk_get_sha256sum(p->out_path, p->out_checksum, sizeof(p->out_checksum)) == 0) {
            any = 1;
        } else {
            p->out_checksum[0] = '\0';
        }
    }
    /* If no output could be read, nothing is recorded, not even relations. */
    if (!any) {
        return;
    }
    /* Comes after the hashing, so the recorded checksums describe the files as they were before
       this tool ran. */
    run_output_tool(info);

    if (info->paired != NULL) {
        rvk_insert_paired_out_file(info);
        /* The ids of outputs and related files must be known before rvk_insert_paired_depend,
           which passes over a pair whose ids are 0. */
        rvk_update_paired_id(info);
        (void)rvk_update_input_id((int)info->pwd_id, info->related);
        rvk_insert_paired_depend(info);
    }
    rvk_trace_file_t *first = info->outputs;
    /* If a row with this path and checksum exists, it is assigned to the current command. The id
       stored in the node then makes write_output_rows pass over it. */
    if ((info->flags & RVK_TI_REUSE_FIRST) && first != NULL && first->checksum[0] != '\0') {
        int id = rvk_get_obj_id_by_checksum(first->path, first->checksum, (int)info->pwd_id, RVK_T_TARGET_FILE);
        if (id > 0) {
            (void)rvk_update_target_file(id, (int)info->command_id);
            first->id = id;
        }
    }
    /* When the pairs are sources the work ends here, and no target rows are written for the output
       list. */
    if (info->flags & RVK_TI_PAIR_SOURCE) {
        return;
    }
    write_output_rows(info);
    /* Each output that has a row is related to each input that has one. Two outputs and three
       inputs, all with ids, give six relations. */
    if (rvk_update_input_id((int)info->pwd_id, info->inputs) > 0) {
        for (rvk_trace_file_t *o = info->outputs; o != NULL; o = o->next) {
            if (o->id > 0) {
                rvk_insert_input_depend_table(o->id, info->inputs);
            }
        }
    }
    /* Needs the id of the first output, which is known only after write_output_rows or the reuse
       step. */
    if (info->flags & RVK_TI_MULTIFILE) {
        rvk_insert_depend_2_paired(info);
    }
}
