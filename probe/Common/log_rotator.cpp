#include "Common/log_rotator.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/log_writer.h"
#include "Common/result_code.h"
#include "Common/security_check.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "Common/program_runner.h"
#include "oplog/oplog.h"

std::atomic<int> CurrentCardType{HardwareManager::CARD_TYPE_UNKNOWN};

namespace {

constexpr size_t RESOLVED_PATH_SIZE = 4096;
constexpr size_t PROGRAM_SIZE_LIMIT_MIB = 10;
constexpr size_t OUTPUT_CHUNK = 255;
constexpr size_t MAX_OUTPUT_CHUNKS = 4097;
// cp, gzip and mv of one log take well under a second.
constexpr unsigned int PROGRAM_TIMEOUT_SECONDS = 60;
// What a file of the rotation is called while it is written.
const char* const PART_SUFFIX = ".part";
const char* const GZIP_SUFFIX = ".gz";
constexpr mode_t BACKUP_MODE = 0400;

// The 480 cards (card types 0..2).
bool IsSmallLogCardType()
{
    return Is480CardType(CurrentCardType.load());
}

bool Resolve(const std::string& path, std::string& resolved)
{
    char buffer[RESOLVED_PATH_SIZE] = {0};
    if (realpath(path.c_str(), buffer) == nullptr) {
        return false;
    }
    resolved = buffer;
    return true;
}

// The check every file met during a rotation gets: no size bound, silent,
// group write allowed.
bool QuietCheck(const std::string& path)
{
    return CheckFileSecurity(path, 0, false, false);
}

int CloseAndFail(int fd)
{
    close(fd);
    return RESULT_GENERAL_FAILURE;
}

// Removes a part that a step left behind; always a failure.
int DropPart(const std::string& part)
{
    (void)remove(part.c_str());
    return RESULT_GENERAL_FAILURE;
}

// A whole compressed part becomes the backup: read-only first, then named.
int FinishBackup(const std::string& part, const std::string& backup)
{
    return chmod(part.c_str(), BACKUP_MODE) == 0 && rename(part.c_str(), backup.c_str()) == 0 ? RESULT_OK
                                                                                              : RESULT_GENERAL_FAILURE;
}

} // namespace

LogRotator::LogRotator(const std::string& pathValue, int maxBackupsValue)
    : path(pathValue), maxBackups(maxBackupsValue), maxSize(LOG_SIZE_LARGE)
{
    if (!IsSmallLogCardType()) {
        return;
    }
    maxSize = LOG_SIZE_SMALL;
    const size_t var = pathValue.rfind("var");
    if (var == std::string::npos) {
        return;
    }
    backupPath = pathValue;
    backupPath.replace(var, 3, "home");
    const size_t slash = backupPath.rfind('/');
    if (slash != std::string::npos) {
        backupDir = backupPath.substr(0, slash);
    }
}

int LogRotator::GetFileSize(int& size) const
{
    struct stat st {};
    const int result = stat(path.c_str(), &st);
    if (result == 0) {
        size = st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
    }
    return result;
}

std::string LogRotator::BackupBase() const
{
    // A log path without "var" has no backup tree: its backups stay beside it.
    return IsSmallLogCardType() && !backupPath.empty() ? backupPath : path;
}

std::string LogRotator::GetBackupName(int n) const
{
    return BackupBase() + "." + std::to_string(n) + ".gz";
}

int LogRotator::CheckAndRotate()
{
    return Rotate(false);
}

int LogRotator::RotateIfOversized()
{
    int size = 0;
    if (GetFileSize(size) != 0 || size < maxSize) {
        return RESULT_OK;
    }
    return Rotate(true);
}

void LogRotator::TidyParts() const
{
    const std::string firstCopy = BackupBase() + ".1";
    const std::string copyPart = firstCopy + PART_SUFFIX;
    if (PathExists(copyPart)) {
        (void)remove(copyPart.c_str());
    }
    // gzip removes its input only once its output is whole and closed: a
    // compressed part beside its copy was cut off, one without it is whole
    // and takes its name now (or stays for a later check, never dropped).
    const std::string backup = firstCopy + GZIP_SUFFIX;
    const std::string part = backup + PART_SUFFIX;
    if (!PathExists(part)) {
        return;
    }
    if (PathExists(firstCopy)) {
        (void)remove(part.c_str());
    } else if (!PathExists(backup)) {
        (void)FinishBackup(part, backup);
    }
}

int LogRotator::Rotate(bool atLimit)
{
    std::string resolved;
    if (!Resolve(path, resolved)) {
        return RESULT_GENERAL_FAILURE;
    }
    // Only locked, never read: whatever its size.
    std::string refusal;
    const int fd = SafeOpenQuiet(resolved, O_RDONLY, -1, refusal, true);
    if (fd < 0) {
        return RESULT_GENERAL_FAILURE;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another process is rotating or writing this log; it is not ours to
        // rotate now, and the next record tries again.
        const bool contended = errno == EWOULDBLOCK;
        close(fd);
        return contended ? RESULT_OK : RESULT_GENERAL_FAILURE;
    }
    // A rotation of this log that was ended part-way left its parts here.
    TidyParts();
    int size = 0;
    if (GetFileSize(size) != 0 || size < maxSize || (size == maxSize && !atLimit)) {
        if (flock(fd, LOCK_UN) != 0) {
            return CloseAndFail(fd);
        }
        return close(fd) == 0 ? RESULT_OK : RESULT_GENERAL_FAILURE;
    }
    if (PrepareBackupDirectory() != RESULT_OK || RecoverLeftoverCopy() != RESULT_OK || ShiftBackups() != RESULT_OK ||
        BackupCurrent() != RESULT_OK) {
        return CloseAndFail(fd);
    }
    (void)flock(fd, LOCK_UN);
    return close(fd) == 0 ? RESULT_OK : RESULT_GENERAL_FAILURE;
}

int LogRotator::PrepareBackupDirectory()
{
    if (!IsSmallLogCardType() || backupPath.empty()) {
        return RESULT_OK;
    }
    if (!Common::EnsureLogDirectory(backupPath)) {
        return RESULT_GENERAL_FAILURE;
    }
    if (!PathExists(backupDir)) {
        return RESULT_OK;
    }
    return QuietCheck(backupDir) ? RESULT_OK : RESULT_GENERAL_FAILURE;
}

int LogRotator::ShiftBackups()
{
    if (maxBackups < 1) {
        return RESULT_OK;
    }
    oplog::BackupSteps steps;
    steps.name = [this](unsigned n, std::string* name) {
        *name = GetBackupName(static_cast<int>(n));
        return true;
    };
    steps.exists = [](const std::string& name) { return PathExists(name); };
    // The oldest backup falls away whether or not it can be removed.
    steps.drop = [](const std::string& name) {
        (void)remove(name.c_str());
        return true;
    };
    // The move's own result is not examined: a backup left behind is met by
    // the next steps.
    steps.moveUp = [this](unsigned n, const std::string& name) {
        const std::string target = GetBackupName(static_cast<int>(n) + 1);
        if (!PathExists(name) || (PathExists(target) && !QuietCheck(target))) {
            return false;
        }
        (void)RunExternalProgram("/bin/mv", name, target);
        return true;
    };
    return oplog::ShiftBackups(1, static_cast<unsigned>(maxBackups), steps) ? RESULT_OK : RESULT_GENERAL_FAILURE;
}

int LogRotator::CompressFirstCopy(const std::string& firstCopy)
{
    if (PathExists(firstCopy) && !QuietCheck(firstCopy)) {
        return RESULT_GENERAL_FAILURE;
    }
    // gzip writes the part and removes the copy once the part is whole; the
    // part becomes the backup once it is read-only. A newest backup in the
    // way is not overwritten: the copy stays for a later rotation.
    const std::string backup = firstCopy + GZIP_SUFFIX;
    const std::string part = backup + PART_SUFFIX;
    if (PathExists(backup)) {
        return RESULT_GENERAL_FAILURE;
    }
    const std::string suffix = std::string(GZIP_SUFFIX) + PART_SUFFIX;
    if (RunExternalProgram("/bin/gzip", std::vector<std::string>{"-S", suffix, firstCopy}).status != 0) {
        return PathExists(firstCopy) ? DropPart(part) : RESULT_GENERAL_FAILURE;
    }
    return FinishBackup(part, backup);
}

int LogRotator::RecoverLeftoverCopy()
{
    // An earlier rotation that stopped after its copy left "<base>.1"
    // uncompressed. Keep it as the newest backup instead of copying the log
    // over it.
    const std::string firstCopy = BackupBase() + ".1";
    if (!PathExists(firstCopy)) {
        return RESULT_OK;
    }
    if (!QuietCheck(firstCopy) || ShiftBackups() != RESULT_OK) {
        return RESULT_GENERAL_FAILURE;
    }
    return CompressFirstCopy(firstCopy);
}

int LogRotator::BackupCurrent()
{
    const std::string firstCopy = BackupBase() + ".1";
    const std::string part = firstCopy + PART_SUFFIX;
    if (!PathExists(path)) {
        return RESULT_GENERAL_FAILURE;
    }
    if (PathExists(firstCopy) && !QuietCheck(firstCopy)) {
        return RESULT_GENERAL_FAILURE;
    }
    if (RunExternalProgram("/bin/cp", "-f", "-p", path, part).status != 0 ||
        rename(part.c_str(), firstCopy.c_str()) != 0) {
        return DropPart(part);
    }
    std::string resolved;
    if (!Resolve(path, resolved)) {
        return RESULT_GENERAL_FAILURE;
    }
    std::string refusal;
    const int fd = SafeOpenQuiet(resolved, O_WRONLY | O_TRUNC, -1, refusal);
    if (fd < 0 || close(fd) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    return CompressFirstCopy(firstCopy);
}

ProgramResult RunExternalProgram(const std::string& program, const std::vector<std::string>& args)
{
    std::string resolved;
    if (!Resolve(program, resolved) || !CheckFileSecurity(resolved, PROGRAM_SIZE_LIMIT_MIB, true, true)) {
        return {1, ""};
    }
    ProgramResult result{0, ""};
    size_t chunks = 0;
    // Output past the kept chunks is read and dropped, so that a chatty
    // child never blocks on a full pipe while we wait for it.
    const auto keep = [&result, &chunks](const char* chunk, size_t n) {
        if (chunks < MAX_OUTPUT_CHUNKS) {
            const void* zero = memchr(chunk, 0, n);
            result.output.append(chunk,
                                 zero == nullptr ? n : static_cast<size_t>(static_cast<const char*>(zero) - chunk));
            ++chunks;
        }
        return true;
    };
    Common::ProgramOptions options;
    options.joinStandardError = true;
    options.timeoutSeconds = PROGRAM_TIMEOUT_SECONDS;
    options.readSize = OUTPUT_CHUNK;
    // The file checked is the file run; the program still sees the name it
    // was called by (a multi-call program chooses its applet by it).
    options.programName = program;
    const Common::ProgramRun run = Common::RunProgram(resolved, args, options, keep);
    if (!result.output.empty()) {
        result.output.pop_back();
    }
    result.status = run.started ? run.status : -1;
    return result;
}

ProgramResult RunExternalProgram(const std::string& program, const std::string& arg1)
{
    return RunExternalProgram(program, std::vector<std::string>{arg1});
}

ProgramResult RunExternalProgram(const std::string& program, const std::string& arg1, const std::string& arg2)
{
    return RunExternalProgram(program, std::vector<std::string>{arg1, arg2});
}

ProgramResult RunExternalProgram(const std::string& program, const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4)
{
    return RunExternalProgram(program, std::vector<std::string>{arg1, arg2, arg3, arg4});
}
