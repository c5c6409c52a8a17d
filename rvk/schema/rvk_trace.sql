-- Schema of the build-trace database that librvk_env writes into.
--
-- The library creates no tables: make the database before the build with
--     sqlite3 build-trace.db < rvk/schema/rvk_trace.sql
-- and point RVK_TRACE_OUTPUT at it. The library only reads ids and inserts
-- or updates rows; it addresses some columns by position, so the column
-- order below is part of the format.

PRAGMA journal_mode = WAL;

-- Working directories of commands.
CREATE TABLE IF NOT EXISTS path_file_table (
    id       INTEGER PRIMARY KEY,
    filename TEXT NOT NULL UNIQUE
);

-- Tool executables with their SHA-256 (empty when it could not be taken).
CREATE TABLE IF NOT EXISTS tool_file_table (
    id       INTEGER PRIMARY KEY,
    filename TEXT NOT NULL UNIQUE,
    checksum TEXT NOT NULL
);

-- One row per traced process; runtime in milliseconds, -1 until it ends.
CREATE TABLE IF NOT EXISTS build_command_table (
    id           INTEGER PRIMARY KEY,
    start_time   TEXT,
    command      TEXT,
    tool_id      INTEGER,
    path_file_id INTEGER,
    parent_id    INTEGER,
    runtime      INTEGER
);
CREATE INDEX IF NOT EXISTS build_command_parent ON build_command_table (parent_id);

-- Source-type files (C family, headers, assembler, scripts, patches...);
-- command_id is the command that wrote the file, 0 for a file only read.
CREATE TABLE IF NOT EXISTS source_file_table (
    id           INTEGER PRIMARY KEY,
    filename     TEXT NOT NULL,
    path_file_id INTEGER,
    checksum     TEXT NOT NULL,
    command_id   INTEGER,
    UNIQUE (filename, path_file_id, checksum, command_id)
);
CREATE INDEX IF NOT EXISTS source_file_lookup ON source_file_table (checksum, filename);

-- Header files found by the dependency trace.
CREATE TABLE IF NOT EXISTS head_file_table (
    id           INTEGER PRIMARY KEY,
    filename     TEXT NOT NULL,
    path_file_id INTEGER,
    checksum     TEXT NOT NULL,
    UNIQUE (filename, path_file_id, checksum)
);

-- Every other file; command_id as above, process_command_id the command
-- of the process that stored the row.
CREATE TABLE IF NOT EXISTS target_file_table (
    id                 INTEGER PRIMARY KEY,
    filename           TEXT NOT NULL,
    path_file_id       INTEGER,
    checksum           TEXT NOT NULL CHECK (length(checksum) = 64),
    command_id         INTEGER,
    process_command_id INTEGER,
    UNIQUE (filename, path_file_id, checksum, command_id)
);
CREATE INDEX IF NOT EXISTS target_file_lookup ON target_file_table (checksum, filename);
CREATE INDEX IF NOT EXISTS target_file_name ON target_file_table (filename);

-- Where the time of a command went (written in log mode "buildtime"), all
-- in milliseconds.
CREATE TABLE IF NOT EXISTS build_time_table (
    id         INTEGER PRIMARY KEY,
    build_id   INTEGER UNIQUE,
    runtime_ms INTEGER,
    total_ms   INTEGER,
    sha256_ms  INTEGER,
    exec_ms    INTEGER,
    query_ms   INTEGER
);

-- Relations: a target or source (first id) made from another (second id).
CREATE TABLE IF NOT EXISTS target_target_table (
    id        INTEGER PRIMARY KEY,
    target_id INTEGER,
    from_id   INTEGER,
    UNIQUE (target_id, from_id)
);
CREATE TABLE IF NOT EXISTS target_source_table (
    id        INTEGER PRIMARY KEY,
    target_id INTEGER,
    source_id INTEGER,
    UNIQUE (target_id, source_id)
);
CREATE TABLE IF NOT EXISTS source_source_table (
    id        INTEGER PRIMARY KEY,
    source_id INTEGER,
    from_id   INTEGER,
    UNIQUE (source_id, from_id)
);
CREATE TABLE IF NOT EXISTS source_head_table (
    id        INTEGER PRIMARY KEY,
    source_id INTEGER,
    head_id   INTEGER,
    UNIQUE (source_id, head_id)
);
