#include "Common/operation_log.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

#include "Common/error_info.h"
#include "Common/immortal.h"
#include "Common/log_rotator.h"
#include "Common/log_writer.h"
#include "Common/stop_grace.h"
#include "oplog/oplog.h"

std::atomic<bool> OperationLogAbnormal{false};

namespace {

const char* const OPERATION_LOG_NAME = "tamrix-probe-operation.log";

std::mutex& OperationLogMutex()
{
    static Common::Immortal<std::mutex> mutex;
    return mutex.Get();
}

void WriteOperationLog(const std::string& line)
{
    if (OperationLogAbnormal) {
        return;
    }
    static Common::Immortal<std::string> pathHolder(GetOperationLogPath());
    const std::string& path = pathHolder.Get();
    static Common::Immortal<LogRotator> rotator(path, LOG_BACKUPS);

    std::lock_guard<std::mutex> lock(OperationLogMutex());
    static Common::LogLockWait lockWait; // guarded by OperationLogMutex
    // A log that grew to its limit by other means is rotated first: the
    // write below decides whether the log is usable.
    (void)rotator.Get().RotateIfOversized();
    std::string refusal;
    const Common::LogWriteResult written = Common::AppendLogLine(path, line, lockWait, &refusal);
    if (!refusal.empty()) {
        // Said where the user looks: the refusal of the command that follows
        // names it ("... was not written: No space left on device.").
        const bool ended = refusal.back() == '.' || refusal.back() == '!';
        AddWarning("The operation log " + path + " was not written: " + refusal + (ended ? "" : "."));
    }
    if (written == Common::LogWriteResult::Written && lockWait.overdue) {
        // Such a record may fall between the copy and the emptying of a
        // rotation in hand, and be lost: the run log says when it may have.
        TLOG_WARN << "Another process held the lock of the operation log for more than "
                  << std::chrono::seconds(Common::STOP_GRACE).count() << " s: the record was written without it.";
    }
    if (written != Common::LogWriteResult::Written || rotator.Get().CheckAndRotate() != 0) {
        OperationLogAbnormal = true;
    }
}

} // namespace

namespace Common {

OperationLog::OperationLog() : CommonLog(LEVEL_OPERATION)
{
    GetOrigin();
    GetUser();
    WritePrefix();
}

OperationLog::~OperationLog()
{
    try {
        WriteOperationLog(stream.str());
    } catch (...) {
        OperationLogAbnormal = true;
    }
}

void OperationLog::GetOrigin()
{
    const oplog::Origin found = oplog::LookUpOrigin();
    if (found.kind == oplog::Origin::HOST || found.kind == oplog::Origin::NO_RECORD) {
        origin = found.text;
    }
}

void OperationLog::GetUser()
{
    user = std::to_string(static_cast<unsigned int>(getuid()));
}

void OperationLog::WritePrefix()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        OperationLogAbnormal = true;
        return;
    }
    stream.fill('0');
    stream << GetLogLevelNames()[LEVEL_INFO] << FormatLogTime(local) << "[" << user << "@"
           << (origin.empty() ? "localhost" : origin) << "]";
}

} // namespace Common

std::string GetOperationLogPath()
{
    const std::string suffix = std::string(oplog::LOG_FOLDER) + OPERATION_LOG_NAME;
    if (geteuid() == 0) {
        return suffix;
    }
    const struct passwd* entry = getpwuid(geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr) {
        return suffix;
    }
    return std::string(entry->pw_dir) + suffix;
}
