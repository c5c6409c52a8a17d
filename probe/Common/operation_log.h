// Operation log of tamrix-probe: who ran which command line, from where, and
// how it ended. Any failure to write it sets OperationLogAbnormal, after which
// nothing more is written and the command-line framework runs no command.
//
//     { Common::OperationLog record; record.Stream() << text << "Executing"; }
//
// Lines look like "[INFO][2024-03-07 09:05:01][0@localhost][tamrix-probe -v]Executing".
#pragma once

#include <atomic>
#include <sstream>
#include <string>

#include "Common/log.h"

// Set by every failed operation-log write; never cleared.
extern std::atomic<bool> OperationLogAbnormal;

namespace Common {

class OperationLog : public CommonLog {
public:
    // Computes origin and user and writes the prefix into the stream.
    OperationLog();
    // Writes the record to the operation log or sets OperationLogAbnormal.
    ~OperationLog() override;

    std::ostringstream& Stream() { return stream; }

protected:
    // The remote IPv4 host of the terminal's login record, else the terminal
    // path when it has no record among the first 1024, else empty
    // (oplog::LookUpOrigin, shared with tamrix-cert).
    void GetOrigin();
    // The real user id in decimal.
    void GetUser();
    void WritePrefix();

    std::ostringstream stream;
    std::string origin;
    std::string user;
};

} // namespace Common

// "/var/log/tamrix-probe/tamrix-probe-operation.log" for effective user 0 or a
// user without a password entry, else below the user's home directory.
std::string GetOperationLogPath();
