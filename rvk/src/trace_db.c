/* The trace database: connection, statements and row operations.
 *
 * Every value goes into a statement as a bound parameter; only table names
 * are placed into statement text, and only from the fixed set below. Many
 * build processes write at once, each through its own connection: a busy
 * handler waits for the lock, and batches run in immediate transactions
 * that are retried as a whole when the database stays busy. */
#include "rvk_priv.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

/* Runs SQL on the trace database through SQLite function pointers. The row functions build an
   array of bound values and pass it to rvk_db_exec_bound or rvk_db_query_int, which share prepare
   and step. These leave their last result code in g_last_rc, and rvk_db_batch reads it after a
   failure to choose between a retry and giving up. rvk_trace_open_db has to succeed first: without
   a connection, statements return -1 and queries return 0. In build-time logging the time spent is
   added to the current trace entry. */
enum {
    SQLITE_OK = 0,
    SQLITE_BUSY = 5,
    SQLITE_LOCKED = 6,
    SQLITE_ROW = 100,
    SQLITE_DONE = 101,
    SQLITE_OPEN_READWRITE = 0x2,
};
/* Tells SQLite to copy bound text at once, so callers may bind local buffers that are gone or
   changed by the time the statement ends. */
#define SQLITE_TRANSIENT ((void (*)(void *)) - 1)

/* Indexed by rvk_table_t, so the order here has to follow that enum; a swapped pair would send
   rows to the wrong table. */
static const char *const k_tables[RVK_T_COUNT] = {
    "path_file_table",     "tool_file_table",     "build_command_table", "source_file_table",
    "head_file_table",     "target_file_table",   "build_time_table",    "target_target_table",
    "target_source_table", "source_source_table", "source_head_table",
};

/* Inside a batch, a busy statement ends the batch so that it can be
 * retried whole; outside, the statement itself is retried. */
static int g_in_batch;
/* Overwritten by each prepare, step and fixed statement, so it has to be read before the next
   database call. */
static int g_last_rc;

/* With 5 ms between tries, 100000 step retries are about 500 seconds of sleep, on top of the time
   spent inside the busy handler. */
enum { MAX_STEP_RETRIES = 100000, MAX_BATCH_RETRIES = 50 };

RVK_API const char *rvk_table_name(rvk_table_t table)
{
    /* The cast turns a negative value into a very large one, so a single comparison rejects both
       ends of the range. */
    return (unsigned)table < RVK_T_COUNT ? k_tables[table] : NULL;
}

static sqlite3 *db(void)
{
    return (sqlite3 *)g_rvk_cfg->db;
}

static int64_t *time_field(int query)
{
    if (g_rvk_trace_cmd == NULL) {
        return NULL;
    }
    return query ? &g_rvk_trace_cmd->trace_time.query_ms : &g_rvk_trace_cmd->trace_time.exec_ms;
}

/* A nonzero return tells SQLite to try the lock again, so this handler never gives up. SQLite can
   still report busy without calling it, where waiting would cause a deadlock, and that is why
   prepare and step have their own retries. */
static int busy_handler(void *arg, int count)
{
    (void)arg;
    (void)count;
    usleep(5000);
    return 1;
}

static int is_busy(int rc)
{
    /* Extended result codes keep the primary code in the low byte: 517 & 0xff is 5, which is
       SQLITE_BUSY. */
    rc &= 0xff;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

/* Prepares sql and binds the values; null on failure. */
static sqlite3_stmt *prepare(const char *sql, const rvk_bind_t *binds, int n)
{
    sqlite3 *h = db();
    if (h == NULL || g_rvk_sqlite3_prepare_v2 == NULL || sql == NULL) {
        return NULL;
    }
    sqlite3_stmt *st = NULL;
    int rc;
    int tries = 0;
    /* With a null tail pointer only the first statement in sql is compiled and the rest is
       ignored. Text with several statements has to go through exec_fixed. */
    while (is_busy(rc = g_rvk_sqlite3_prepare_v2(h, sql, -1, &st, NULL)) && !g_in_batch && tries++ < MAX_STEP_RETRIES) {
        usleep(5000);
    }
    g_last_rc = rc;
    /* SQLite reports success with a null statement when the text is empty or only a comment, so
       both are checked. */
    if (rc != SQLITE_OK || st == NULL) {
        return NULL;
    }
    /* Parameters count from 1, so binds[0] fills ?1. A null text becomes SQL NULL, which
       rvk_insert_trace_time relies on to get a new id. */
    for (int i = 0; i < n; i++) {
        if (binds[i].is_text) {
            rc = binds[i].s != NULL ? g_rvk_sqlite3_bind_text(st, i + 1, binds[i].s, -1, SQLITE_TRANSIENT)
                                    : g_rvk_sqlite3_bind_null(st, i + 1);
        } else {
            rc = g_rvk_sqlite3_bind_int64(st, i + 1, binds[i].i);
        }
        if (rc != SQLITE_OK) {
            g_last_rc = rc;
            /* A statement that is not finalized would leak and keep the connection from closing. */
            g_rvk_sqlite3_finalize(st);
            return NULL;
        }
    }
    return st;
}

static int step(sqlite3_stmt *st)
{
    int rc;
    int tries = 0;
    for (;;) {
        rc = g_rvk_sqlite3_step(st);
        if (!is_busy(rc) || g_in_batch || tries++ >= MAX_STEP_RETRIES) {
            break;
        }
        /* The statement goes back to its start before the next try. Its bound values survive a
           reset, so they need not be bound again. */
        g_rvk_sqlite3_reset(st);
        usleep(5000);
    }
    g_last_rc = rc;
    return rc;
}

/* Rows are stepped over and dropped. Only SQLITE_DONE counts as success, so a statement that fails
   after some rows still returns -1. */
int rvk_db_exec_bound(const char *sql, const rvk_bind_t *binds, int n)
{
    struct timeval start;
    /* start is filled only when timed becomes true, and it is read only in that case. */
    int timed = g_rvk_cfg->log_mode == RVK_LOG_BUILDTIME && rvk_real_gettimeofday(&start) == 0;
    sqlite3_stmt *st = prepare(sql, binds, n);
    if (st == NULL) {
        return -1;
    }
    int rc;
    while ((rc = step(st)) == SQLITE_ROW) {
    }
    g_rvk_sqlite3_finalize(st);
    if (timed) {
        rvk_account_ms(time_field(0), &start);
    }
    return rc == SQLITE_DONE ? 0 : -1;
}

/* Returns the first column of the first row. No row, a failure and a stored 0 all give 0, which
   callers treat as not found, as ids assigned by SQLite normally start at 1. */
int64_t rvk_db_query_int(const char *sql, const rvk_bind_t *binds, int n)
{
    struct timeval start;
    int timed = g_rvk_cfg->log_mode == RVK_LOG_BUILDTIME && rvk_real_gettimeofday(&start) == 0;
    sqlite3_stmt *st = prepare(sql, binds, n);
    if (st == NULL) {
        return 0;
    }
    int64_t v = 0;
    if (step(st) == SQLITE_ROW) {
        v = g_rvk_sqlite3_column_int64(st, 0);
    }
    g_rvk_sqlite3_finalize(st);
    if (timed) {
        rvk_account_ms(time_field(1), &start);
    }
    return v;
}

/* Fixed statements without values (transactions, pragmas). */
static int exec_fixed(const char *sql)
{
    if (db() == NULL || g_rvk_sqlite3_exec == NULL) {
        return -1;
    }
    int rc = g_rvk_sqlite3_exec(db(), sql, NULL, NULL, NULL);
    g_last_rc = rc;
    return rc == SQLITE_OK ? 0 : -1;
}

/* fn can be called up to 50 times, each time after a rollback, so it has to be repeatable and keep
   no lasting effect outside the database. It returns 0 to commit and anything else to roll back. */
int rvk_db_batch(int (*fn)(void *ctx), void *ctx)
{
    if (db() == NULL) {
        return -1;
    }
    for (int attempt = 0; attempt < MAX_BATCH_RETRIES; attempt++) {
        /* IMMEDIATE takes the write lock at once, so a conflict with another writer shows up here,
           before fn has done any work. */
        if (exec_fixed("BEGIN IMMEDIATE;") != 0) {
            if (is_busy(g_last_rc)) {
                usleep(5000);
                continue;
            }
            return -1;
        }
        g_in_batch = 1;
        int r = fn(ctx);
        g_in_batch = 0;
        /* A COMMIT that fails as busy is treated like a busy fn: the batch is rolled back and run
           again. */
        if (r == 0 && exec_fixed("COMMIT;") == 0) {
            return 0;
        }
        /* Saved before the ROLLBACK, which overwrites g_last_rc with its own result. */
        int busy = is_busy(g_last_rc);
        (void)exec_fixed("ROLLBACK;");
        if (!busy) {
            return -1;
        }
        usleep(5000);
    }
    return -1;
}

RVK_API int rvk_sqlite3_exec(const char *sql)
{
    if (sql == NULL) {
        return -1;
    }
    return rvk_db_exec_bound(sql, NULL, 0);
}

RVK_API int rvk_get_data_id(const char *sql)
{
    return (int)rvk_db_query_int(sql, NULL, 0);
}

/* SQL cannot take a table name as a bound parameter, so it is formatted in. fmt needs exactly one
   %s, and an unknown table gives -1 before any text is built. */
static int build_sql(char *buf, size_t size, const char *fmt, rvk_table_t table)
{
    const char *name = rvk_table_name(table);
    if (name == NULL) {
        return -1;
    }
    return sprintf_s(buf, size, fmt, name) < 0 ? -1 : 0;
}

/* ---- connection --------------------------------------------------------- */

RVK_API void init_rvk_sqlite3_cfg(void)
{
    /* Comes first because rvk_open_sqlite refuses to run while the open functions are null. */
    rvk_dlsym_sqlite3();
    rvk_env_path("RVK_TRACE_OUTPUT", g_rvk_cfg->db_path);
}

RVK_API int rvk_open_sqlite(void)
{
    rvk_cfg_t *cfg = g_rvk_cfg;
    if (cfg->db_path[0] == '\0') {
        return -1;
    }
    if (g_rvk_sqlite3_open_v2 == NULL || g_rvk_sqlite3_open == NULL) {
        rvk_alert("%s g_rvk_sqlite3_open is null\n", "rvk_open_sqlite");
        return -1;
    }
    /* The database and its schema are made before the build: a wrong path
     * must not silently become a new empty database. */
    sqlite3 *h = NULL;
    int rc = g_rvk_sqlite3_open_v2(cfg->db_path, &h, SQLITE_OPEN_READWRITE, NULL);
    if (rc != SQLITE_OK) {
        rvk_alert("%s sqlite3_open %s failed.\n", "rvk_open_sqlite", cfg->db_path);
        if (h != NULL) {
            /* SQLite can hand back a handle even when opening fails, and it has to be closed to
               free its memory. */
            g_rvk_sqlite3_close(h);
        }
        cfg->db = NULL;
        return -1;
    }
    g_rvk_sqlite3_busy_handler(h, busy_handler, NULL);
    /* Set before the probe, because prepare takes the connection from the configuration and not as
       an argument. */
    cfg->db = h;
    /* Compiling the statement is the whole test: it fails when the table is missing. It is never
       stepped, so no row is read. */
    sqlite3_stmt *probe = prepare("SELECT id FROM build_command_table LIMIT 0", NULL, 0);
    if (probe == NULL) {
        rvk_alert("%s %s is not a trace database.\n", "rvk_open_sqlite", cfg->db_path);
        g_rvk_sqlite3_close(h);
        cfg->db = NULL;
        return -1;
    }
    g_rvk_sqlite3_finalize(probe);
    (void)exec_fixed("PRAGMA synchronous = OFF; PRAGMA cache_size = 5000; PRAGMA temp_store = MEMORY;");
    return 0;
}

RVK_API int rvk_trace_open_db(void)
{
    init_rvk_sqlite3_cfg();
    /* Tested after the setup, so the library functions and the path are filled in even when
       tracing is off. */
    if (g_rvk_cfg->trace_mode == 0) {
        return -1;
    }
    return rvk_open_sqlite();
}

void rvk_db_close(void)
{
    if (g_rvk_cfg->db != NULL && g_rvk_sqlite3_close != NULL) {
        g_rvk_sqlite3_close(db());
    }
    /* With the pointer null, a second close does nothing and later statements fail in prepare
       instead of using a closed handle. */
    g_rvk_cfg->db = NULL;
}

/* ---- queries -------------------------------------------------------------- */

RVK_API int rvk_get_obj_id_by_filename(const char *name, rvk_table_t table)
{
    char sql[256];
    if (name == NULL || build_sql(sql, sizeof(sql), "SELECT id FROM %s WHERE filename = ?1 LIMIT 1", table) != 0) {
        return 0;
    }
    rvk_bind_t b[] = {RVK_BIND_TEXT(name)};
    return (int)rvk_db_query_int(sql, b, 1);
}

/* An absolute name stands alone, while a relative one also needs the directory id: "main.c" under
   directories 3 and 4 are different files. With several matches the highest id wins. Null
   arguments give -1, no match gives 0. */
RVK_API int rvk_get_obj_id_by_checksum(const char *name, const char *checksum, int pwd_id, rvk_table_t table)
{
    if (name == NULL || checksum == NULL) {
        return -1;
    }
    char sql[256];
    if (name[0] == '/') {
        if (build_sql(sql, sizeof(sql),
                      "SELECT id FROM %s WHERE checksum = ?1 AND filename = ?2 ORDER BY id DESC LIMIT 1", table) != 0) {
            return 0;
        }
        rvk_bind_t b[] = {RVK_BIND_TEXT(checksum), RVK_BIND_TEXT(name)};
        return (int)rvk_db_query_int(sql, b, 2);
    }
    if (build_sql(sql, sizeof(sql),
                  "SELECT id FROM %s WHERE checksum = ?1 AND filename = ?2 AND path_file_id = ?3 "
                  "ORDER BY id DESC LIMIT 1",
                  table) != 0) {
        return 0;
    }
    rvk_bind_t b[] = {RVK_BIND_TEXT(checksum), RVK_BIND_TEXT(name), RVK_BIND_INT(pwd_id)};
    return (int)rvk_db_query_int(sql, b, 3);
}

/* Finds the newest other target with the same content; the id <> ?2 test keeps a target from
   matching itself. */
RVK_API int rvk_get_target_obj_id(int id, const char *checksum)
{
    if (checksum == NULL) {
        return 0;
    }
    rvk_bind_t b[] = {RVK_BIND_TEXT(checksum), RVK_BIND_INT(id)};
    return (int)rvk_db_query_int(
        "SELECT id FROM target_file_table WHERE checksum = ?1 AND id <> ?2 ORDER BY id DESC LIMIT 1", b, 2);
}

RVK_API int rvk_get_build_time_id(int command_id)
{
    rvk_bind_t b[] = {RVK_BIND_INT(command_id)};
    return (int)rvk_db_query_int("SELECT id FROM build_time_table WHERE build_id = ?1 LIMIT 1", b, 1);
}

/* OR IGNORE reports success even when no row was added, so the caller has to query for the id
   afterwards. */
RVK_API int rvk_insert_path_file(const char *dir)
{
    if (dir == NULL) {
        return -1;
    }
    rvk_bind_t b[] = {RVK_BIND_TEXT(dir)};
    return rvk_db_exec_bound("INSERT OR IGNORE INTO path_file_table VALUES (NULL, ?1)", b, 1);
}

RVK_API int rvk_db_get_pwd_id(void)
{
    char cwd[RVK_PATH_SIZE];
    if (getcwd(cwd, sizeof(cwd)) == NULL) {
        return -1;
    }
    int id = rvk_get_obj_id_by_filename(cwd, RVK_T_PATH_FILE);
    if (id > 0) {
        return id;
    }
    if (rvk_insert_path_file(cwd) != 0) {
        return -1;
    }
    /* Queried again, not taken from the last insert, since another process may have added the same
       directory after the first lookup. */
    id = rvk_get_obj_id_by_filename(cwd, RVK_T_PATH_FILE);
    return id > 0 ? id : -1;
}

/* ---- inserts and updates -------------------------------------------------- */

RVK_API int rvk_insert_source_file(int command_id, int pwd_id, const char *name, const char *checksum)
{
    if (name == NULL || checksum == NULL) {
        return -1;
    }
    rvk_bind_t b[] = {RVK_BIND_TEXT(name), RVK_BIND_INT(pwd_id), RVK_BIND_TEXT(checksum), RVK_BIND_INT(command_id)};
    return rvk_db_exec_bound("INSERT OR IGNORE INTO source_file_table VALUES (NULL, ?1, ?2, ?3, ?4)", b, 4);
}

RVK_API int rvk_insert_head_file_sqlite(int pwd_id, const char *name, const char *checksum)
{
    if (name == NULL || checksum == NULL) {
        return -1;
    }
    rvk_bind_t b[] = {RVK_BIND_TEXT(name), RVK_BIND_INT(pwd_id), RVK_BIND_TEXT(checksum)};
    return rvk_db_exec_bound("INSERT OR IGNORE INTO head_file_table VALUES (NULL, ?1, ?2, ?3)", b, 3);
}

RVK_API int rvk_insert_target_file(int command_id, int pwd_id, const char *name, const char *checksum)
{
    /* An empty checksum is refused here, while the source and head inserts accept one. */
    if (name == NULL || checksum == NULL || checksum[0] == '\0') {
        return -1;
    }
    /* Stored next to command_id: the passed id and the command traced in this process can differ.
       It is 0 when nothing is traced. */
    int64_t owner = g_rvk_trace_cmd != NULL ? g_rvk_trace_cmd->command_id : 0;
    rvk_bind_t b[] = {RVK_BIND_TEXT(name), RVK_BIND_INT(pwd_id), RVK_BIND_TEXT(checksum), RVK_BIND_INT(command_id),
                      RVK_BIND_INT(owner)};
    return rvk_db_exec_bound("INSERT OR IGNORE INTO target_file_table VALUES (NULL, ?1, ?2, ?3, ?4, ?5)", b, 5);
}

RVK_API int rvk_update_target_file(int target_id, int command_id)
{
    rvk_bind_t b[] = {RVK_BIND_INT(command_id), RVK_BIND_INT(target_id)};
    return rvk_db_exec_bound("UPDATE target_file_table SET command_id = ?1 WHERE id = ?2", b, 2);
}

static int insert_relation(rvk_table_t table, int a, int b)
{
    char sql[128];
    if (build_sql(sql, sizeof(sql), "INSERT OR IGNORE INTO %s VALUES (NULL, ?1, ?2)", table) != 0) {
        return -1;
    }
    rvk_bind_t v[] = {RVK_BIND_INT(a), RVK_BIND_INT(b)};
    return rvk_db_exec_bound(sql, v, 2);
}

/* A link from a file to itself is skipped and counted as success. Target-to-source and
   source-to-head links have no such test, because their ids come from different tables and equal
   numbers mean nothing. */
RVK_API int rvk_insert_target_target(int a, int b)
{
    return a == b ? 0 : insert_relation(RVK_T_TARGET_TARGET, a, b);
}

RVK_API int rvk_insert_target_source(int a, int b)
{
    return insert_relation(RVK_T_TARGET_SOURCE, a, b);
}

RVK_API int rvk_insert_source_source(int a, int b)
{
    return a == b ? 0 : insert_relation(RVK_T_SOURCE_SOURCE, a, b);
}

RVK_API int rvk_insert_source_head(int a, int b)
{
    return insert_relation(RVK_T_SOURCE_HEAD, a, b);
}

RVK_API int insert_process_file(const char *path)
{
    if (path == NULL) {
        return -1;
    }
    int id = rvk_get_obj_id_by_filename(path, RVK_T_TOOL_FILE);
    /* A path already in the table returns here, so a known tool costs one query and no hashing. */
    if (id > 0) {
        return id;
    }
    char sum[RVK_CHECKSUM_SIZE] = "";
    if (rvk_get_sha256sum(path, sum, sizeof(sum)) != 0) {
        /* A tool that cannot be hashed is still recorded, with an empty checksum, because the
           command row needs its id. */
        sum[0] = '\0';
    }
    rvk_bind_t b[] = {RVK_BIND_TEXT(path), RVK_BIND_TEXT(sum)};
    if (rvk_db_exec_bound("INSERT OR IGNORE INTO tool_file_table VALUES (NULL, ?1, ?2)", b, 2) != 0) {
        return -1;
    }
    id = rvk_get_obj_id_by_filename(path, RVK_T_TOOL_FILE);
    return id > 0 ? id : -1;
}

void rvk_db_rows(int count, int (*fn)(void *ctx), void *ctx)
{
    if (count <= 0) {
        return;
    }
    /* Several rows share one transaction and are retried together. A single row runs without one
       and relies on the retries in step. The result of fn is dropped either way. */
    if (count > 1) {
        (void)rvk_db_batch(fn, ctx);
    } else {
        (void)fn(ctx);
    }
}

/* Speaks only of the latest database call, so it has to be asked straight after the failure. */
int rvk_db_last_busy(void)
{
    return is_busy(g_last_rc);
}
