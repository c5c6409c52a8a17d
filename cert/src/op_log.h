// Operation log and run log of tamrix-cert.
//
// One line per event, sanitised, appended to a file below a fixed log folder
// (below the effective user's home folder for a non-root user) and rotated by
// size into read-only numbered files. tamrix-cert configures only the
// operation log; the run log exists for completeness of the writer. Runs of
// the program that write one log at the same time take turns through a lock
// on its live file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oplog/oplog.h"

constexpr size_t CERT_LOG_TEXT_SIZE = 4096;
// Lines this long or longer, their line end included, are refused.
constexpr size_t CERT_LOG_LINE_MAX = oplog::LINE_LIMIT;
// A file that would grow beyond this many bytes is rotated first.
constexpr long long CERT_LOG_FILE_MAX = 10485759;

// Levels: a record configured with level L writes lines of levels 0..L.
enum CertLogLevel : uint32_t {
    CERT_LOG_ERROR = 0,
    CERT_LOG_INFO = 1,
    CERT_LOG_WARN = 2,
    CERT_LOG_DEBUG = 3,
};

// Result codes of the writer.
enum CertLogResult : int {
    CERT_LOG_OK = 0,
    CERT_LOG_BAD_USER = 1,      // WriteOperationLog: user or origin text failed
    CERT_LOG_BAD_PARAM = 2,     // CheckLogParam / CheckLogPath refused
    CERT_LOG_NOT_READY = 3,     // WriteOperationLog: no set-up or formatting failed
    CERT_LOG_RUN_NOT_READY = 4, // WriteRunLog: the same
    CERT_LOG_BAD_MESSAGE = 5,   // null line, or 4096 bytes or longer
    CERT_LOG_WRITE_FAILED = 6,
    CERT_LOG_CLOSE_FAILED = 7,
    CERT_LOG_CREATE_FAILED = 8, // building a folder or a name failed
    CERT_LOG_CHECK_FAILED = 9,  // a path check failed
    CERT_LOG_OPEN_FAILED = -1,  // open, status or rotation failed
};

struct OperationLogParam {
    char fileName[CERT_LOG_TEXT_SIZE];
    char logPath[CERT_LOG_TEXT_SIZE];    // folder of the live file, ends in "/"
    char rotatePath[CERT_LOG_TEXT_SIZE]; // folder of the numbered files, ends in "/"
    uint32_t keepCount;                  // 1..20 numbered files
    uint32_t level;                      // highest level written, 0..3
    bool initialized;
};

// The two process-wide records.
OperationLogParam &OperationLogRecord();
OperationLogParam &RunLogRecord();

// Configure a record: 0, or 1 when CheckLogParam refuses or a copy fails
// (the record is then left uninitialised).
int SetOperationLogParam(uint32_t level, const char *fileName, const char *logPath, const char *rotatePath,
                         uint32_t keepCount);
int SetRunLogParam(uint32_t level, const char *fileName, const char *logPath, const char *rotatePath,
                   uint32_t keepCount);

// 0, or 2 after printing why (null arguments and a level above 3 are silent).
int CheckLogParam(uint32_t level, const char *fileName, const char *logPath, const char *rotatePath,
                  uint32_t keepCount);
// 0, or 2 for a null path, a length of 0 or above 1024, a character other
// than ASCII letters, digits and "-./_", or "..".
int CheckLogPath(const char *path, size_t length);

// Local time "YYYY-MM-DD hh:mm:ss" into buffer; 0, or 3 on failure.
int GetLogTime(char *buffer, size_t size);
// Home folder of the effective user; 0, or 8 on failure.
int GetHomeDir(char *buffer, size_t size);
// 0 for a missing file or a regular file passing CheckFilePath; else 9.
int CheckLogFile(const char *path);
// 0 when `path` exists, else creates every missing folder along it (0700;
// one that another process makes meanwhile counts as made); 8 on failure.
int MakeDirs(const char *path);

// "<folder><file name>.<n>" of the rotation folder (created when missing);
// 0, 8 (name or folder), 9 (folder or existing file refused by the checks).
int GetRotateFileName(char *out, size_t size, uint32_t n, const OperationLogParam &record);
// Shifts <name>.n and above up by one, deleting the one at the keep count;
// 0 or -1.
int RotateLogFiles(uint32_t n, const OperationLogParam &record);
// Appends `length` bytes to the record's live file, rotating it first when it
// would exceed CERT_LOG_FILE_MAX (a file of any size is rotated, never read);
// a CertLogResult. The live file is locked (file_lock.h) from taking its size
// to the end of the write, so concurrent runs rotate it once and lose no
// record; a short write is cut off again, so the file holds whole lines only.
int AppendLogFile(const char *line, size_t length, const OperationLogParam &record);
// Replaces every character but the last that is not a letter, digit or one
// of " !'(),-./:=@[]_~" with 'X' (in place, oplog::FilterText as the probe's
// logs), appends the line and prints the writer's message on failure; a
// CertLogResult.
int WriteLogLine(char *line, size_t length, const OperationLogParam *record);

// "[LEVEL] [time] [user@origin] message\n" into the operation log. A null
// user means the real user's login name; a null origin means the login
// record's remote host, the terminal, or "localhost".
int WriteOperationLog(uint32_t level, const char *user, const char *origin, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// "[LEVEL] [time] [module file:line] message\n" into the run log.
int WriteRunLog(uint32_t level, const char *module, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// Status words of LogCommandLine.
constexpr int CERT_CMD_START = 1;
constexpr int CERT_CMD_FAILED = -1;
// Writes "[<command text>] Start|Success|Failed" at level INFO. The command
// text is "tamrix-cert" plus the three operands of a verification, or plus
// the option of an update or help run; 3 for a null or too long argument.
int LogCommandLine(int argc, char *const argv[], int status);
