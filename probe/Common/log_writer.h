// Internal: the steps shared by the run log, the operation log and their
// rotation.
#pragma once

#include <string>

namespace Common {

// One log writer's wait for its file's lock, kept from record to record
// under the writer's mutex. A rotation in another process holds the lock
// exclusively from before it copies the log until it has emptied it, which
// takes a moment; a record waits for it STOP_GRACE at most and is then
// written without it (lost only when it falls between that copy and the
// emptying, where a record given up would be lost for certain). Once a wait
// has run out, the writer's records take the lock only when it is free at
// once, until they find it so again: a lock held for good costs one grace,
// not one per record.
struct LogLockWait {
    bool overdue = false; // the last wait ran out
};

enum class LogWriteResult {
    Written,
    NoDirectory, // the directory chain could not be made (a warning was added)
    FileRefused, // an existing log failed its security check
    TooLong,     // 4096 bytes or more before the newline
    WriteFailed, // open refused, or the write or the close failed
};

// Makes sure the directory chain of `path` exists (at most nine missing
// levels are created). On failure adds the warning "Failed to create log
// directory for file `<path>', <outcome>." and returns false; the outcome
// says what the failure costs, for a log's own folder "logs will be lost".
bool EnsureLogDirectory(const std::string& path, const std::string& outcome = "logs will be lost");

// Creates the directory, checks an existing file, filters `line`, and appends
// it with its newline under a shared flock (so that a rotation in another
// process never copies the log while this line is half in), waited for as
// `lockWait` says. The line goes in whole or not at all: what a write that
// ran out of room (a full file system, the file-size limit) left of it is
// cut off again under that lock. Prints nothing: why a line was not written
// (the file's problem, the open's refusal, the system's error such as "No
// space left on device" or "File too large") goes to `refusal` when given,
// but for NoDirectory, which adds its own warning.
LogWriteResult AppendLogLine(const std::string& path, std::string line, LogLockWait& lockWait,
                             std::string* refusal = nullptr);

} // namespace Common
