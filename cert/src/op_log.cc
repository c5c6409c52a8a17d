// Operation log and run log of tamrix-cert.
#include "op_log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "file_check.h"
#include "file_lock.h"
#include "oplog/oplog.h"
#include "safestr.h"

namespace {

// Formats records, cleans them and appends them to a size-limited log file that is rotated into
// numbered, read-only files. SetOperationLogParam or SetRunLogParam must fill its record first;
// WriteOperationLog and WriteRunLog then build a line and pass it through WriteLogLine to
// AppendLogFile. That function prepares the folder, locks the live file, rotates it when the line
// would not fit, and writes. The two static parameter records are the state shared between calls,
// while the lock on the live file keeps separate runs apart.
constexpr size_t kMessageSize = 10240;
// A formatted line may exceed the writer's limit; WriteLogLine refuses it.
constexpr size_t kLineSize = kMessageSize + 1024;
constexpr size_t kNameSize = 256;
constexpr size_t kPwBufferSize = 10240;
constexpr uint32_t kMaxKeepCount = 20;
// Compared with the size of the folder entry itself, not with the sum of the files in it.
constexpr uint32_t kLogFolderLimitMiB = 10;
// Opens of the live file in a row that may each find it rotated away.
constexpr int kLiveOpenAttempts = 8;

const char *LevelName(uint32_t level)
{
    static const char *const names[] = {"ERROR", "INFO", "WARN", "DEBUG"};
    // The table is indexed by level, so its order must follow the level constants, with
    // CERT_LOG_DEBUG as the last one.
    return level <= CERT_LOG_DEBUG ? names[level] : "UNKNOWN";
}

// Without "/", a file name can not lead out of its folder. CheckLogPath allows the slash
// separately.
bool IsNameChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool PathExists(const char *path)
{
    struct stat st {};
    // lstat counts a dangling link as present, so a number taken by one is not mistaken for a free
    // one.
    return lstat(path, &st) == 0;
}

// mkdir with mode 0700; a folder that another run made first counts as made
// (its owner and mode are checked with the rest of the path).
bool MakeDir(const char *path)
{
    if (mkdir(path, 0700) == 0) {
        return true;
    }
    struct stat st {};
    // errno is tested before stat can overwrite it. stat follows links, so a link to a folder
    // passes here and is left to the path check.
    return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of a record's files, created and checked: the home folder
// (non-root effective user only) followed by `folder`.
int PrepareFolder(char *out, size_t size, const char *folder)
{
    char home[CERT_LOG_TEXT_SIZE] = {0};
    // For root `home` stays empty, so `folder` is used as an absolute path.
    if (geteuid() != 0 && GetHomeDir(home, sizeof(home)) != 0) {
        return CERT_LOG_CREATE_FAILED;
    }
    // No separator is inserted, so `folder` must begin with "/" to stay apart from the home
    // folder.
    if (sprintf_s(out, size, "%s%s", home, folder) < 0 || MakeDirs(out) != 0) {
        return CERT_LOG_CREATE_FAILED;
    }
    // This must come after MakeDirs, since the check refuses a path that does not exist.
    if (!CheckFilePath(out, std::strlen(out), kLogFolderLimitMiB, true)) {
        return CERT_LOG_CHECK_FAILED;
    }
    return CERT_LOG_OK;
}

// Folder created and checked, then "<folder><file name>" checked.
int PrepareLogFile(char *file, size_t size, const OperationLogParam &record)
{
    char folder[CERT_LOG_TEXT_SIZE] = {0};
    const int rc = PrepareFolder(folder, sizeof(folder), record.logPath);
    if (rc != CERT_LOG_OK) {
        return rc;
    }
    // The folder text must end with "/": "/x/" and "a.log" give "/x/a.log", while "/x" would give
    // "/xa.log".
    if (sprintf_s(file, size, "%s%s", folder, record.fileName) < 0) {
        return CERT_LOG_CREATE_FAILED;
    }
    return CheckLogFile(file);
}

// Opens the live file for appending (created 0600), takes its lock and then
// its size: the runs of the program append, and rotate, one at a time. A
// rotation in another run may rename the file between the open and the
// lock; the file is then opened again. The descriptor holding the lock, or
// -1 (also when `length` more bytes would overflow the size).
int OpenLockedLive(const char *file, size_t length, long long *size)
{
    for (int attempt = 0; attempt < kLiveOpenAttempts; ++attempt) {
        // Without the size bound: a log that grew past it is rotated, never read.
        const int fd = OpenCheckedAnySize(file, O_APPEND | O_RDWR | O_CREAT, 0600);
        if (fd < 0) {
            return -1;
        }
        if (!LockExclusive(fd, file)) {
            close(fd);
            return -1;
        }
        struct stat opened {};
        struct stat named {};
        // Refusing here keeps the sum of size and length in AppendLogFile from overflowing.
        if (fstat(fd, &opened) != 0 ||
            opened.st_size > static_cast<long long>(INT64_MAX - static_cast<long long>(length))) {
            close(fd);
            return -1;
        }
        // The lock belongs to the opened file, not to its name. Device and inode show whether the
        // name still leads to that file; if not, the line would land in a rotated file.
        if (lstat(file, &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            *size = opened.st_size;
            // The caller must close this descriptor, which also gives the lock back.
            return fd;
        }
        close(fd);
    }
    return -1;
}

// Makes a rotated file read-only through its own descriptor.
int SealRotated(const char *name)
{
    // Opening first means that the mode is changed on a vetted regular file, never through a link.
    const int fd = OpenCheckedAnySize(name, O_RDONLY, -1);
    if (fd < 0) {
        return -1;
    }
    const int rc = fchmod(fd, 0400);
    close(fd);
    return rc == 0 ? 0 : -1;
}

// Moves the locked live file `fd` (at `file`) to the first numbered file,
// read-only, after the numbered files moved up. 0 or -1.
int RotateLive(int fd, const char *file, const OperationLogParam &record)
{
    char first[CERT_LOG_TEXT_SIZE] = {0};
    // The order matters: rename replaces an existing target, so number 1 must have moved up before
    // the live file takes its name. The mode is then changed through `fd`, which still refers to
    // the file under its new name and still holds its lock.
    if (RotateLogFiles(1, record) != 0 || GetRotateFileName(first, sizeof(first), 1, record) != 0 ||
        rename(file, first) != 0 || fchmod(fd, 0400) != 0) {
        return -1;
    }
    return 0;
}

const char *WriterMessage(int result)
{
    switch (result) {
        case CERT_LOG_BAD_MESSAGE:
            return "log message error!";
        case CERT_LOG_WRITE_FAILED:
            return "log write error!";
        case CERT_LOG_CLOSE_FAILED:
            return "log close error!";
        case CERT_LOG_CREATE_FAILED:
            return "log creat error!";
        case CERT_LOG_CHECK_FAILED:
            return "log check error!";
        case CERT_LOG_OPEN_FAILED:
            return "log open error!";
        default:
            return "unknown error!";
    }
}

int SetParam(OperationLogParam &record, uint32_t level, const char *fileName, const char *logPath,
             const char *rotatePath, uint32_t keepCount)
{
    // Checked before the record is wiped, so bad arguments leave an earlier setting in force.
    if (CheckLogParam(level, fileName, logPath, rotatePath, keepCount) != 0) {
        return 1;
    }
    (void)memset_s(&record, sizeof(record), 0, sizeof(record));
    record.initialized = false;
    if (strcpy_s(record.fileName, sizeof(record.fileName), fileName) != 0 ||
        strcpy_s(record.logPath, sizeof(record.logPath), logPath) != 0 ||
        strcpy_s(record.rotatePath, sizeof(record.rotatePath), rotatePath) != 0) {
        return 1;
    }
    record.keepCount = keepCount;
    record.level = level;
    // Set last: after a failed copy the record stays uninitialized and the writers refuse to use
    // it.
    record.initialized = true;
    return 0;
}

// The login name of the real user.
int RealUserName(char *out, size_t size)
{
    // The real user is named here, while the home folder comes from the effective one, so a run
    // under another effective user still records who started it. The entry lies in static storage
    // that a later lookup may overwrite, so the name is copied out.
    const struct passwd *pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_name == nullptr) {
        return CERT_LOG_BAD_USER;
    }
    if (strcpy_s(out, size, pw->pw_name) != 0) {
        std::printf("copy uid user failed\n");
        return CERT_LOG_BAD_USER;
    }
    return CERT_LOG_OK;
}

// Where the user is logged in from: the IPv4 host of the terminal's login
// record, the terminal itself when it has no record, else "localhost".
void LoginOrigin(char *out, size_t size)
{
    // The default is stored first, so the branches that return early leave a usable origin behind.
    if (strcpy_s(out, size, "localhost") != 0) {
        return;
    }
    const oplog::Origin origin = oplog::LookUpOrigin();
    switch (origin.kind) {
        case oplog::Origin::NO_NAME:
            std::printf("tty is NULL\n");
            return;
        case oplog::Origin::SHORT_NAME:
            std::printf("invalid tty\n");
            return;
        case oplog::Origin::HOST:
        case oplog::Origin::NO_RECORD:
            if (strcpy_s(out, size, origin.text.c_str()) != 0) {
                (void)strcpy_s(out, size, "localhost");
            }
            return;
        default:
            return;
    }
}

} // namespace

OperationLogParam &OperationLogRecord()
{
    // Static storage starts zeroed, so `initialized` is false until SetParam succeeds. The
    // reference lets SetParam change the one record that the writer reads.
    static OperationLogParam record{};
    return record;
}

OperationLogParam &RunLogRecord()
{
    static OperationLogParam record{};
    return record;
}

int SetOperationLogParam(uint32_t level, const char *fileName, const char *logPath, const char *rotatePath,
                         uint32_t keepCount)
{
    return SetParam(OperationLogRecord(), level, fileName, logPath, rotatePath, keepCount);
}

int SetRunLogParam(uint32_t level, const char *fileName, const char *logPath, const char *rotatePath,
                   uint32_t keepCount)
{
    return SetParam(RunLogRecord(), level, fileName, logPath, rotatePath, keepCount);
}

int CheckLogPath(const char *path, size_t length)
{
    // The strnlen comparison refuses a NUL within `length`, so the later strstr covers the same
    // characters as the loop.
    if (path == nullptr || length == 0 || length > CERT_PATH_MAX_CHECKED || strnlen(path, length) != length) {
        std::printf("file path length invalid");
        return CERT_LOG_BAD_PARAM;
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (!IsNameChar(c) && c != '/') {
            std::printf("file path contain invalid char");
            return CERT_LOG_BAD_PARAM;
        }
    }
    if (std::strstr(path, "..") != nullptr) {
        std::printf("file path contain ..");
        return CERT_LOG_BAD_PARAM;
    }
    return CERT_LOG_OK;
}

int CheckLogParam(uint32_t level, const char *fileName, const char *logPath, const char *rotatePath, uint32_t keepCount)
{
    if (level > CERT_LOG_DEBUG || fileName == nullptr || logPath == nullptr || rotatePath == nullptr) {
        return CERT_LOG_BAD_PARAM;
    }
    // Looking one character past the limit tells a full name from a long one: 256 characters give
    // 256 and pass, 300 give 257 and are refused.
    const size_t nameLength = strnlen(fileName, kNameSize + 1);
    const char *nameProblem = nullptr;
    if (nameLength == 0 || nameLength > kNameSize) {
        nameProblem = "file name invalid";
    } else {
        for (size_t i = 0; i < nameLength && nameProblem == nullptr; ++i) {
            if (!IsNameChar(static_cast<unsigned char>(fileName[i]))) {
                nameProblem = "file name contain invalid char";
            }
        }
        if (nameProblem == nullptr && std::strstr(fileName, "..") != nullptr) {
            nameProblem = "file path contain ..";
        }
    }
    if (nameProblem != nullptr) {
        std::printf("%s\nlog name check failed\n", nameProblem);
        return CERT_LOG_BAD_PARAM;
    }
    if (CheckLogPath(logPath, strnlen(logPath, CERT_LOG_TEXT_SIZE)) != 0) {
        // The messages of CheckLogPath have no line end, so this text begins with one.
        std::printf("\nlog path check failed\n");
        return CERT_LOG_BAD_PARAM;
    }
    if (CheckLogPath(rotatePath, strnlen(rotatePath, CERT_LOG_TEXT_SIZE)) != 0) {
        std::printf("\nlog rotate path check failed\n");
        return CERT_LOG_BAD_PARAM;
    }
    // At least one file must be kept, because RotateLive always moves the live file to number 1.
    if (keepCount < 1 || keepCount > kMaxKeepCount) {
        std::printf("keep count invalid\n");
        return CERT_LOG_BAD_PARAM;
    }
    return CERT_LOG_OK;
}

int GetLogTime(char *buffer, size_t size)
{
    const time_t now = time(nullptr);
    struct tm local {};
    if (buffer == nullptr || now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        return CERT_LOG_NOT_READY;
    }
    const std::string text = oplog::FormatTime(local);
    // An empty text counts as a failure, so no record is written without its time.
    if (text.empty() || strcpy_s(buffer, size, text.c_str()) != 0) {
        return CERT_LOG_NOT_READY;
    }
    return CERT_LOG_OK;
}

int GetHomeDir(char *buffer, size_t size)
{
    if (buffer == nullptr) {
        return CERT_LOG_CREATE_FAILED;
    }
    struct passwd entry {};
    struct passwd *result = nullptr;
    char work[kPwBufferSize];
    int rc = CERT_LOG_CREATE_FAILED;
    // getpwuid_r also returns 0 when there is no entry and then leaves `result` null, so both are
    // tested. The strings of the entry lie in `work`, so the folder is copied before that buffer
    // is wiped.
    if (getpwuid_r(geteuid(), &entry, work, sizeof(work), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && strcpy_s(buffer, size, result->pw_dir) == 0) {
        rc = CERT_LOG_OK;
    }
    (void)memset_s(work, sizeof(work), 0, sizeof(work));
    (void)memset_s(&entry, sizeof(entry), 0, sizeof(entry));
    return rc;
}

int CheckLogFile(const char *path)
{
    if (path == nullptr) {
        return CERT_LOG_CHECK_FAILED;
    }
    struct stat st {};
    if (lstat(path, &st) != 0) {
        // A missing file is acceptable: the live file is created by the later open, and a rotated
        // number may still be free.
        return CERT_LOG_OK;
    }
    if (!S_ISREG(st.st_mode)) {
        return CERT_LOG_CHECK_FAILED;
    }
    // The limit of 0 lets an oversized log pass, so that it can still be rotated.
    if (!CheckFilePath(path, std::strlen(path), 0, false)) {
        // A rotation in another run may have moved the file away between
        // the two looks: it is then missing, which is fine (the open that
        // follows creates the file or vets what stands there by then).
        return lstat(path, &st) != 0 && errno == ENOENT ? CERT_LOG_OK : CERT_LOG_CHECK_FAILED;
    }
    return CERT_LOG_OK;
}

int MakeDirs(const char *path)
{
    if (path == nullptr || path[0] == '\0') {
        return CERT_LOG_CREATE_FAILED;
    }
    struct stat st {};
    if (stat(path, &st) == 0) {
        return CERT_LOG_OK;
    }
    char partial[CERT_LOG_TEXT_SIZE] = {0};
    if (strcpy_s(partial, sizeof(partial), path) != 0) {
        return CERT_LOG_CREATE_FAILED;
    }
    // Create each prefix ending before a "/", then the whole path.
    const size_t length = std::strlen(partial);
    // Starting at 1 skips the leading slash. "/a/b/" is tried as "/a", "/a/b" and finally "/a/b/",
    // which exists by then.
    for (size_t i = 1; i <= length; ++i) {
        if (i < length && partial[i] != '/') {
            continue;
        }
        // The character is put back after each step, so the next prefix contains the whole path so
        // far. At the end it is the closing NUL itself.
        const char kept = partial[i];
        partial[i] = '\0';
        if (stat(partial, &st) != 0 && !MakeDir(partial)) {
            return CERT_LOG_CREATE_FAILED;
        }
        partial[i] = kept;
    }
    return CERT_LOG_OK;
}

int GetRotateFileName(char *out, size_t size, uint32_t n, const OperationLogParam &record)
{
    char folder[CERT_LOG_TEXT_SIZE] = {0};
    const int rc = PrepareFolder(folder, sizeof(folder), record.rotatePath);
    if (rc != CERT_LOG_OK) {
        return rc;
    }
    // With folder "/x/", file name "a.log" and n = 2 this gives "/x/a.log.2".
    if (sprintf_s(out, size, "%s%s.%u", folder, record.fileName, n) < 0) {
        return CERT_LOG_CREATE_FAILED;
    }
    // Something other than a regular file under this name gives an error, which stops the
    // rotation.
    return CheckLogFile(out);
}

int RotateLogFiles(uint32_t n, const OperationLogParam &record)
{
    oplog::BackupSteps steps;
    // These functions give ShiftBackups its access to the file system. They hold `record` by
    // reference, so it must outlive the call.
    steps.name = [&record](unsigned number, std::string *name) {
        char text[CERT_LOG_TEXT_SIZE] = {0};
        if (GetRotateFileName(text, sizeof(text), number, record) != 0) {
            return false;
        }
        *name = text;
        return true;
    };
    steps.exists = [](const std::string &name) { return PathExists(name.c_str()); };
    steps.drop = [](const std::string &name) { return unlink(name.c_str()) == 0; };
    steps.moveUp = [&record](unsigned number, const std::string &name) {
        // File "a.log.1" becomes "a.log.2" and is sealed under the new name. When sealing fails
        // the file has already moved, but the step still reports failure.
        char next[CERT_LOG_TEXT_SIZE] = {0};
        return GetRotateFileName(next, sizeof(next), number + 1, record) == 0 && rename(name.c_str(), next) == 0 &&
               SealRotated(next) == 0;
    };
    return oplog::ShiftBackups(n, record.keepCount, steps) ? 0 : -1;
}

int AppendLogFile(const char *line, size_t length, const OperationLogParam &record)
{
    if (line == nullptr) {
        return CERT_LOG_BAD_MESSAGE;
    }
    char file[CERT_LOG_TEXT_SIZE] = {0};
    int rc = PrepareLogFile(file, sizeof(file), record);
    if (rc != 0) {
        return rc;
    }
    long long size = 0;
    int fd = OpenLockedLive(file, length, &size);
    if (fd < 0) {
        return CERT_LOG_OPEN_FAILED;
    }
    // The size is taken with the lock held, so only one run rotates a full
    // log, and the records of the others go to the new file.
    if (size + static_cast<long long>(length) > CERT_LOG_FILE_MAX) {
        // Reached only when the line would pass the limit; a file that it fills exactly to
        // CERT_LOG_FILE_MAX is not rotated.
        const int rotated = RotateLive(fd, file, record);
        // Closing gives up the lock on the rotated file. Runs waiting for it then see that the
        // name has changed and open the live file again.
        close(fd);
        // The second open also refreshes `size`, which the cut after a short write depends on.
        fd = rotated == 0 ? OpenLockedLive(file, length, &size) : -1;
        if (fd < 0) {
            return CERT_LOG_OPEN_FAILED;
        }
    }
    // A line is written whole or not at all: what a short write (a full file
    // system) left of it is cut off again, so the next line starts on a line
    // of its own. The lock keeps other records from landing behind it.
    const ssize_t written = write(fd, line, length);
    rc = CERT_LOG_OK;
    if (written != static_cast<ssize_t>(length)) {
        // `size` is where this line began, since the file was measured under the lock. With size
        // 1000 and length 80, a write of 30 bytes leaves 1030, and the cut restores 1000. A result
        // of -1 wrote nothing, so there is nothing to cut.
        if (written > 0) {
            (void)ftruncate(fd, static_cast<off_t>(size));
        }
        rc = CERT_LOG_WRITE_FAILED;
    }
    // The lock goes with this close whatever happened before. A close error is reported only when
    // the write succeeded, so the first failure wins.
    if (close(fd) != 0 && rc == CERT_LOG_OK) {
        rc = CERT_LOG_CLOSE_FAILED;
    }
    return rc;
}

int WriteLogLine(char *line, size_t length, const OperationLogParam *record)
{
    if (line == nullptr || record == nullptr) {
        return CERT_LOG_BAD_MESSAGE;
    }
    // A line that is too long is refused whole, not shortened.
    if (length >= CERT_LOG_LINE_MAX) {
        std::printf("%s\n", WriterMessage(CERT_LOG_BAD_MESSAGE));
        return CERT_LOG_BAD_MESSAGE;
    }
    // The line end stays as it is.
    if (length > 1) {
        // The text is filtered in place, so the caller's buffer changes. For a line of 9
        // characters the first 8 are filtered and the final line end is left alone.
        oplog::FilterText(line, length - 1);
    }
    // The length is counted again after the filter, so a NUL in the line ends what is written.
    const int rc = AppendLogFile(line, strnlen(line, length), *record);
    if (rc != 0) {
        std::printf("%s\n", WriterMessage(rc));
    }
    return rc;
}

int WriteOperationLog(uint32_t level, const char *user, const char *origin, const char *format, ...)
{
    const OperationLogParam &record = OperationLogRecord();
    if (!record.initialized) {
        std::printf("OperationLog is not initialized.");
        return CERT_LOG_NOT_READY;
    }
    // Higher numbers mean more detail: a record set to 1 keeps levels 0 and 1 and drops 2 and 3. A
    // dropped message counts as success.
    if (level > record.level) {
        return CERT_LOG_OK;
    }
    char message[kMessageSize] = {0};
    va_list args;
    va_start(args, format);
    // A message that does not fit, longer than 10239 characters, gives a negative result and the
    // record is given up, not cut.
    const int formatted = format == nullptr ? -1 : vsprintf_s(message, sizeof(message), format, args);
    va_end(args);
    if (formatted < 0) {
        std::printf("make log info failed\n");
        return CERT_LOG_NOT_READY;
    }
    char who[kNameSize] = {0};
    // A user name that is missing or too long costs the whole record, while an origin that is too
    // long is only replaced by "localhost".
    if (user != nullptr) {
        if (strcpy_s(who, sizeof(who), user) != 0) {
            std::printf("copy uid user failed\n");
            return CERT_LOG_BAD_USER;
        }
    } else if (RealUserName(who, sizeof(who)) != 0) {
        return CERT_LOG_BAD_USER;
    }
    char from[kNameSize] = {0};
    if (origin == nullptr) {
        LoginOrigin(from, sizeof(from));
    } else if (strcpy_s(from, sizeof(from), origin) != 0) {
        (void)strcpy_s(from, sizeof(from), "localhost");
    }
    char when[64] = {0};
    if (GetLogTime(when, sizeof(when)) != 0) {
        return CERT_LOG_NOT_READY;
    }
    // The buffer holds the longest case: a message of 10239, two names of 255, a time of 63, a
    // level name of 7 and 11 fixed characters make 10830, below 11264.
    char line[kLineSize] = {0};
    const int length =
        sprintf_s(line, sizeof(line), "[%s] [%s] [%s@%s] %s\n", LevelName(level), when, who, from, message);
    if (length < 0) {
        return CERT_LOG_NOT_READY;
    }
    return WriteLogLine(line, static_cast<size_t>(length), &record);
}

int WriteRunLog(uint32_t level, const char *module, const char *file, int line, const char *format, ...)
{
    if (module == nullptr || file == nullptr || format == nullptr) {
        return CERT_LOG_RUN_NOT_READY;
    }
    const OperationLogParam &record = RunLogRecord();
    if (!record.initialized) {
        std::printf("RunLog is not initialized.\n");
        return CERT_LOG_RUN_NOT_READY;
    }
    if (level > record.level) {
        return CERT_LOG_OK;
    }
    char message[kMessageSize] = {0};
    va_list args;
    va_start(args, format);
    const int formatted = vsprintf_s(message, sizeof(message), format, args);
    va_end(args);
    char when[64] = {0};
    // The formatting result is tested only here, so that va_end runs on every path after va_start.
    if (formatted < 0 || GetLogTime(when, sizeof(when)) != 0) {
        return CERT_LOG_RUN_NOT_READY;
    }
    char text[kLineSize] = {0};
    const int length =
        sprintf_s(text, sizeof(text), "[%s] [%s] [%s %s:%d] %s\n", LevelName(level), when, module, file, line, message);
    // `module` and `file` have no length limit of their own, so very long ones make the record
    // fail here.
    if (length < 0) {
        return CERT_LOG_RUN_NOT_READY;
    }
    return WriteLogLine(text, static_cast<size_t>(length), &record);
}

int LogCommandLine(int argc, char *const argv[], int status)
{
    char text[kMessageSize] = "tamrix-cert";
    // Every argument is checked, including those that are not logged, because a null one would
    // break the string calls below.
    for (int i = 0; i < argc; ++i) {
        if (argv == nullptr || argv[i] == nullptr) {
            std::printf("Illegal parameters!\n");
            return CERT_LOG_NOT_READY;
        }
    }
    if (argc == 4) {
        for (int i = 1; i <= 3; ++i) {
            // With each argument below 1024 characters, the text needs at most 11 + 3 * 1024 =
            // 3083 characters and fits its buffer.
            if (std::strlen(argv[i]) >= CERT_PATH_MAX_CHECKED) {
                std::printf("Illegal parameters!\n");
                return CERT_LOG_NOT_READY;
            }
        }
        if (sprintf_s(text, sizeof(text), "%s %s %s %s", "tamrix-cert", argv[1], argv[2], argv[3]) < 0) {
            return CERT_LOG_NOT_READY;
        }
    } else if (argc >= 2) {
        // With any other count only a known option is recorded: "-u file" is logged as
        // "tamrix-cert -u", and an unknown option leaves just the program name.
        const char *option = argv[1];
        if ((std::strcmp(option, "-u") == 0 || std::strcmp(option, "--update") == 0 || std::strcmp(option, "-h") == 0 ||
             std::strcmp(option, "--help") == 0) &&
            (strcat_s(text, sizeof(text), " ") != 0 || strcat_s(text, sizeof(text), option) != 0)) {
            return CERT_LOG_NOT_READY;
        }
    }
    // Any status other than the two constants reads as "Success"; main passes 0 for it.
    const char *word = status == CERT_CMD_START ? "Start" : (status == CERT_CMD_FAILED ? "Failed" : "Success");
    // The command text goes in as an argument, not as the format, so a "%" typed by the user stays
    // plain text. An update starts with "[tamrix-cert -u] Start".
    return WriteOperationLog(CERT_LOG_INFO, nullptr, nullptr, "[%s] %s", text, word);
}
