// Run log of tamrix-probe.
//
// A record is a Common::CommonLog made with the caller's file, function, line
// and level; the message is streamed into Stream() and the record writes
// itself as one line of the run log when it is destroyed:
//
//     TLOG_ERROR << "Call zvcl_init failed, ret = " << ret;
//
// Lines look like "[ERROR][2024-03-07 09:05:01][chip.cpp Init:88] message".
// Nothing about the run log ever reaches the caller or standard output: a
// record that cannot be written is dropped silently (a log directory that
// cannot be created leaves a text in the warning set, see
// Common/error_info.h), and one that runs out of room (a full file system,
// the file-size limit) leaves nothing of itself behind. A log found at or
// over its rotation size is rotated before the record is written, so a log
// grown by other means heals.
#pragma once

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace Common {

// Record levels. Level 5 marks a record that never reaches the run log (the
// base part of an operation-log record).
enum LogLevel : int {
    LEVEL_DEBUG = 0,
    LEVEL_INFO = 1,
    LEVEL_WARN = 2,
    LEVEL_ERROR = 3,
    LEVEL_FATAL = 4,
    LEVEL_OPERATION = 5,
};

// Records below this level are never written.
constexpr int MinLogLevel = LEVEL_INFO;

class CommonLog {
public:
    // Starts a run-log record. For levels MinLogLevel..4 the prefix (level
    // name, local time, "[<base name of file> <function>:<line>] ") is
    // written into the stream at once.
    CommonLog(const std::string& file, const std::string& function, int line, int level);
    // Starts a record without location or prefix (level 5 for the base part
    // of an operation-log record).
    explicit CommonLog(int level);
    // Writes the record to the run log; never throws.
    virtual ~CommonLog();

    CommonLog(const CommonLog&) = delete;
    CommonLog& operator=(const CommonLog&) = delete;

    std::ostringstream& Stream() { return stream; }

    // Replaces, in place, every byte outside ASCII letters, digits and
    // ". _ [ ] : - / ~ ' ( ) = , ! @" and blank by 'X' (oplog::FilterText,
    // which tamrix-cert's log uses too).
    static void FilterCharacters(std::string& text);

protected:
    void WritePrefix(const std::string& file, const std::string& function, int line);

    std::ostringstream stream;
    int level;
};

// "[YYYY-MM-DD hh:mm:ss]" of the given local time, as both logs write it.
std::string FormatLogTime(const std::tm& local);

} // namespace Common

// The process-wide level-name table "[DEBUG]" .. "[FATAL]" (levels 0..4).
const std::vector<std::string>& GetLogLevelNames();

// "/var/log/tamrix-probe/tamrix-probe.log" for effective user 0, otherwise
// the effective user's home directory (password database) followed by that
// path; the empty string when the user's entry cannot be read.
std::string GetRunLogPath();

// Makes sure the directory holding `path` exists, creating at most depth-1
// missing directories with mode 0700. Returns false when depth runs out or a
// mkdir fails; true when the directory exists (whatever its kind).
bool CreateLogDirectory(const std::string& path, int depth);

#define TLOG(level) ::Common::CommonLog(__FILE__, __func__, __LINE__, (level)).Stream()
// For a record that names an operation other than the enclosing function.
#define TLOG_NAMED(level, function) ::Common::CommonLog(__FILE__, (function), __LINE__, (level)).Stream()
#define TLOG_DEBUG TLOG(::Common::LEVEL_DEBUG)
#define TLOG_INFO TLOG(::Common::LEVEL_INFO)
#define TLOG_WARN TLOG(::Common::LEVEL_WARN)
#define TLOG_ERROR TLOG(::Common::LEVEL_ERROR)
#define TLOG_FATAL TLOG(::Common::LEVEL_FATAL)
