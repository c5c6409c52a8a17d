#include "Common/log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/error_info.h"
#include "Common/immortal.h"
#include "Common/log_rotator.h"
#include "Common/log_writer.h"
#include "Common/security_check.h"
#include "Common/stop_grace.h"
#include "oplog/oplog.h"
#include "safestr.h"

namespace {

const char* const LOG_FILE_NAME = "tamrix-probe.log";
constexpr int LOG_DIRECTORY_DEPTH = 10;
constexpr size_t PASSWD_BUFFER_SIZE = 1024;
// How often a record that waits for its log's lock asks for it again.
constexpr std::chrono::milliseconds LOCK_RETRY{10};

std::mutex& RunLogMutex()
{
    static Common::Immortal<std::mutex> mutex;
    return mutex.Get();
}

// Records made on a thread that already holds RunLogMutex (the rotation's
// check of the programs it runs) wait in the writer's list and are appended,
// without another rotation, before that thread lets the mutex go.
thread_local std::vector<std::string>* deferredLines = nullptr;

class DeferredScope {
public:
    explicit DeferredScope(std::vector<std::string>& lines) { deferredLines = &lines; }
    ~DeferredScope() { deferredLines = nullptr; }
    DeferredScope(const DeferredScope&) = delete;
    DeferredScope& operator=(const DeferredScope&) = delete;
};

std::string BaseName(const std::string& file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

void WriteRunLog(int level, std::string line)
{
    static Common::Immortal<std::string> pathHolder(GetRunLogPath());
    const std::string& path = pathHolder.Get();
    if (path.empty()) {
        return;
    }
    static Common::Immortal<LogRotator> rotator(path, LOG_BACKUPS);
    if (level < Common::MinLogLevel) {
        return;
    }
    if (deferredLines != nullptr) {
        deferredLines->push_back(std::move(line));
        return;
    }

    std::lock_guard<std::mutex> lock(RunLogMutex());
    static Common::LogLockWait lockWait; // guarded by RunLogMutex
    std::vector<std::string> deferred;
    {
        DeferredScope scope(deferred);
        // A log that grew to its limit by other means (copied in, written
        // by a writer that did not rotate) is rotated before it takes more.
        (void)rotator.Get().RotateIfOversized();
        if (Common::AppendLogLine(path, std::move(line), lockWait) == Common::LogWriteResult::Written) {
            (void)rotator.Get().CheckAndRotate();
        }
    }
    for (std::string& pending : deferred) {
        (void)Common::AppendLogLine(path, std::move(pending), lockWait);
    }
}

// Takes the shared lock of a log's descriptor, waiting as lockWait says.
// False when it was not granted: the record is then written without it.
bool LockLogShared(int fd, Common::LogLockWait& lockWait)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point giveUp = Clock::now() + (lockWait.overdue ? Clock::duration::zero() : Common::STOP_GRACE);
    for (;;) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
            lockWait.overdue = false;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (Clock::now() >= giveUp) {
            lockWait.overdue = true;
            return false;
        }
        std::this_thread::sleep_for(LOCK_RETRY);
    }
}

// Cuts what a record left of itself, `written` bytes from `start`, off the
// file of fd again, unless something was appended after it meanwhile (a
// record of another process, once room came back): that one is kept.
void CutOff(int fd, off_t start, size_t written)
{
    struct stat st {};
    if (start >= 0 && fstat(fd, &st) == 0 && st.st_size == start + static_cast<off_t>(written)) {
        (void)ftruncate(fd, start);
    }
}

// Appends `line` whole to the file of fd (opened with O_APPEND), or none of
// it: what a write that ran out of room (a full file system, the file-size
// limit) left of it is cut off again, so that the next record starts on a
// line of its own. 0, or the error that ended the write.
int AppendWhole(int fd, const std::string& line)
{
    size_t done = 0;
    off_t start = -1;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n > 0) {
            if (done == 0) {
                // Where the first piece went, which O_APPEND chose.
                start = lseek(fd, 0, SEEK_CUR) - n;
            }
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        const int error = n < 0 ? errno : EIO;
        if (done > 0) {
            CutOff(fd, start, done);
        }
        return error;
    }
    return 0;
}

} // namespace

namespace Common {

std::string FormatLogTime(const std::tm& local)
{
    return "[" + oplog::FormatTime(local) + "]";
}

CommonLog::CommonLog(const std::string& file, const std::string& function, int line, int levelValue) : level(levelValue)
{
    WritePrefix(file, function, line);
}

CommonLog::CommonLog(int levelValue) : level(levelValue) {}

CommonLog::~CommonLog()
{
    if (level == LEVEL_OPERATION) {
        return;
    }
    try {
        WriteRunLog(level, stream.str());
    } catch (...) {
        // A record never reports anything to its writer.
    }
}

void CommonLog::WritePrefix(const std::string& file, const std::string& function, int line)
{
    if (level < MinLogLevel || level > LEVEL_FATAL) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) {
        stream.fill('0');
        stream << GetLogLevelNames()[level] << FormatLogTime(local);
    }
    stream << "[" << BaseName(file) << " " << function << ":" << line << "] ";
}

void CommonLog::FilterCharacters(std::string& text)
{
    oplog::FilterText(&text[0], text.size());
}

bool EnsureLogDirectory(const std::string& path, const std::string& outcome)
{
    if (CreateLogDirectory(path, LOG_DIRECTORY_DEPTH)) {
        return true;
    }
    AddWarning("Failed to create log directory for file `" + path + "', " + outcome + ".");
    return false;
}

LogWriteResult AppendLogLine(const std::string& path, std::string line, LogLockWait& lockWait, std::string* refusal)
{
    if (!EnsureLogDirectory(path)) {
        return LogWriteResult::NoDirectory;
    }
    const auto refused = [refusal](const std::string& why, LogWriteResult result) {
        if (refusal != nullptr) {
            *refusal = why;
        }
        return result;
    };
    if (PathExists(path) && !CheckFileSecurity(path, 0, false, false)) {
        return refused(FileSecurityProblem(path, 0, false), LogWriteResult::FileRefused);
    }
    if (line.size() >= oplog::LINE_LIMIT) {
        return refused("the record has " + std::to_string(line.size()) + " bytes, " +
                           std::to_string(oplog::LINE_LIMIT) + " or more",
                       LogWriteResult::TooLong);
    }
    CommonLog::FilterCharacters(line);
    line.push_back('\n');

    std::string reason;
    const int fd = SafeOpenQuiet(path, O_WRONLY | O_CREAT | O_APPEND, 0600, reason);
    if (fd < 0) {
        return refused(reason, LogWriteResult::WriteFailed);
    }
    // A rotation in another process holds the exclusive lock from before the
    // copy until the log is emptied; wait for it so no line falls in between.
    // The record is undone, if need be, under the same lock.
    (void)LockLogShared(fd, lockWait);
    const int error = AppendWhole(fd, line);
    if (close(fd) != 0 && error == 0) {
        return refused(strerror(errno), LogWriteResult::WriteFailed);
    }
    if (error != 0) {
        return refused(strerror(error), LogWriteResult::WriteFailed);
    }
    return LogWriteResult::Written;
}

} // namespace Common

const std::vector<std::string>& GetLogLevelNames()
{
    static Common::Immortal<std::vector<std::string>> names(
        std::vector<std::string>{"[DEBUG]", "[INFO]", "[WARN]", "[ERROR]", "[FATAL]"});
    return names.Get();
}

std::string GetRunLogPath()
{
    const uid_t euid = geteuid();
    const std::string suffix = std::string(oplog::LOG_FOLDER) + LOG_FILE_NAME;
    if (euid == 0) {
        return suffix;
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[PASSWD_BUFFER_SIZE] = {0};
    std::string result;
    if (getpwuid_r(euid, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr && found->pw_dir != nullptr) {
        result = std::string(found->pw_dir) + suffix;
    }
    if (memset_s(buffer, sizeof(buffer), 0, sizeof(buffer)) != 0) {
        return "";
    }
    return result;
}

bool CreateLogDirectory(const std::string& path, int depth)
{
    return MakeParentDirectories(path, depth);
}
