#include "Common/operation_log.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <utmp.h>

#include "Common/immortal.h"
#include "Common/log_rotator.h"
#include "Common/log_writer.h"

std::atomic<bool> OperationLogAbnormal {false};

namespace {

const char* const OPERATION_LOG_SUFFIX = "/var/log/tamrix-probe/tamrix-probe-operation.log";
constexpr int LOG_BACKUPS = 10;
constexpr size_t MIN_TTY_NAME = 6;
constexpr size_t MAX_TTY_NAME = 4096;
constexpr int MAX_LOGIN_RECORDS = 1024;
constexpr size_t DEV_PREFIX_LENGTH = 5;  // "/dev/"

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
    if (Common::AppendLogLine(path, line) != Common::LogWriteResult::Written ||
        rotator.Get().CheckAndRotate() != 0) {
        OperationLogAbnormal = true;
    }
}

}  // namespace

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
    if (isatty(STDIN_FILENO) == 0) {
        return;
    }
    char name[MAX_TTY_NAME + 1] = {0};
    if (ttyname_r(STDIN_FILENO, name, sizeof(name)) != 0) {
        return;
    }
    const size_t length = strnlen(name, sizeof(name));
    if (length < MIN_TTY_NAME || length > MAX_TTY_NAME) {
        return;
    }
    const char* line = name + DEV_PREFIX_LENGTH;

    setutent();
    for (int count = 0; count < MAX_LOGIN_RECORDS; ++count) {
        const struct utmp* record = getutent();
        if (record == nullptr) {
            break;
        }
        if (strncmp(record->ut_line, line, sizeof(record->ut_line)) != 0 ||
            strnlen(line, sizeof(record->ut_line) + 1) > sizeof(record->ut_line)) {
            continue;
        }
        const std::string host(record->ut_host, strnlen(record->ut_host, sizeof(record->ut_host)));
        endutent();
        struct in_addr address {};
        if (inet_aton(host.c_str(), &address) != 0) {
            origin = host;
        }
        return;
    }
    endutent();
    origin = name;
}

void OperationLog::GetUser()
{
    user = std::to_string(static_cast<unsigned int>(getuid()));
}

void OperationLog::WritePrefix()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (localtime_r(&now, &local) == nullptr) {
        OperationLogAbnormal = true;
        return;
    }
    stream.fill('0');
    stream << GetLogLevelNames()[LEVEL_INFO] << FormatLogTime(local) << "[" << user << "@"
           << (origin.empty() ? "localhost" : origin) << "]";
}

}  // namespace Common

std::string GetOperationLogPath()
{
    if (geteuid() == 0) {
        return OPERATION_LOG_SUFFIX;
    }
    const struct passwd* entry = getpwuid(geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr) {
        return OPERATION_LOG_SUFFIX;
    }
    return std::string(entry->pw_dir) + OPERATION_LOG_SUFFIX;
}
