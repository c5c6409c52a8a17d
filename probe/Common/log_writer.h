// Internal: the steps shared by the run log, the operation log and their
// rotation.
#pragma once

#include <string>

namespace Common {

enum class LogWriteResult {
    Written,
    NoDirectory, // the directory chain could not be made (a warning was added)
    FileRefused, // an existing log failed its security check
    TooLong,     // 4096 bytes or more before the newline
    WriteFailed, // open refused, short write or failed close
};

// Makes sure the directory chain of `path` exists (at most nine missing
// levels are created). On failure adds the warning "Failed to create log
// directory for file `<path>', logs will be lost." and returns false.
bool EnsureLogDirectory(const std::string& path);

// Creates the directory, checks an existing file, filters `line`, and appends
// it with its newline in one write under a shared flock (so that a rotation
// in another process never copies the log while this line is half in).
LogWriteResult AppendLogLine(const std::string& path, std::string line);

} // namespace Common
