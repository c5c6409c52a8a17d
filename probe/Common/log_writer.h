// Internal: the append step shared by the run log and the operation log.
#pragma once

#include <string>

namespace Common {

enum class LogWriteResult {
    Written,
    NoDirectory,   // the directory chain could not be made (a warning was added)
    FileRefused,   // an existing log failed its security check
    TooLong,       // 4096 bytes or more before the newline
    WriteFailed,   // open refused, short write or failed close
};

// Creates the directory, checks an existing file, filters `line`, and appends
// it with its newline in one write under a shared flock (so that a rotation
// in another process never copies the log while this line is half in).
LogWriteResult AppendLogLine(const std::string& path, std::string line);

}  // namespace Common
