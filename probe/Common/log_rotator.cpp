#include "Common/log_rotator.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/error_info.h"
#include "Common/log.h"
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
// gzip's output is taken into the backup in reads of this size.
constexpr size_t COMPRESSED_CHUNK = 65536;
// What a file of the rotation is called while it is written.
const char* const PART_SUFFIX = ".part";
const char* const GZIP_SUFFIX = ".gz";
constexpr mode_t PART_MODE = 0600;
constexpr mode_t BACKUP_MODE = 0400;
// The end of a gzip file: the CRC and the size of what it holds (modulo 2^32),
// each four bytes, least significant first.
constexpr size_t GZIP_SIZE_FIELD = 4;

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

// " (<the system's text for error>)"; empty for 0.
std::string Because(int error)
{
    return error == 0 ? "" : " (" + std::string(strerror(error)) + ")";
}

// Runs `program` with `args` within the rotation's time limit, once the
// file it stands for passes the check a program gets (10 MiB at most, group
// write refused; a refusal is logged). Its output goes to `consume` in reads
// of `readSize` at most, its standard error with it when
// `joinStandardError`. Empty when the program was run (`run` says how it
// ended); otherwise why it was not, in words ("/bin/gzip is refused: ...").
std::string RunCheckedProgram(const std::string& program, const std::vector<std::string>& args, bool joinStandardError,
                              size_t readSize, const Common::OutputConsumer& consume, Common::ProgramRun& run)
{
    std::string resolved;
    if (!Resolve(program, resolved)) {
        return program + " cannot be found" + Because(errno);
    }
    if (!CheckFileSecurity(resolved, PROGRAM_SIZE_LIMIT_MIB, true, true)) {
        return program + " is refused: " + FileSecurityProblem(resolved, PROGRAM_SIZE_LIMIT_MIB, true);
    }
    Common::ProgramOptions options;
    options.joinStandardError = joinStandardError;
    options.timeoutSeconds = PROGRAM_TIMEOUT_SECONDS;
    options.readSize = readSize;
    // The file checked is the file run; the program still sees the name it
    // was called by (a multi-call program chooses its applet by it).
    options.programName = program;
    run = Common::RunProgram(resolved, args, options, consume);
    return "";
}

// Why a run of `program` did not succeed, in words ("/bin/cp ended with
// exit status 1"); empty when it ended with status 0.
std::string RunFailure(const std::string& program, const Common::ProgramRun& run)
{
    // A stop held while a record is written gives the program up: the
    // record, and the stop, do not wait for it.
    if (run.stopped) {
        return program + " was given up at a stop signal";
    }
    if (!run.started) {
        return program + " could not be started" + (run.error == 0 ? "" : ": " + std::string(strerror(run.error)));
    }
    if (run.timedOut) {
        return program + " did not finish within " + std::to_string(PROGRAM_TIMEOUT_SECONDS) + " s";
    }
    if (WIFSIGNALED(run.status)) {
        return program + " was killed by signal " + std::to_string(WTERMSIG(run.status));
    }
    // Started, but its status was never had (someone else reaped it).
    if (!WIFEXITED(run.status)) {
        return program + " could not be waited for";
    }
    if (WEXITSTATUS(run.status) != 0) {
        return program + " ended with exit status " + std::to_string(WEXITSTATUS(run.status));
    }
    return "";
}

// Runs `program` as RunCheckedProgram does, its output read and dropped:
// why it was not run or did not succeed, in words; empty when it ended with
// status 0.
std::string RunToSuccess(const std::string& program, const std::vector<std::string>& args)
{
    Common::ProgramRun run;
    const std::string refused = RunCheckedProgram(
        program, args, true, OUTPUT_CHUNK, [](const char*, size_t) { return true; }, run);
    return refused.empty() ? RunFailure(program, run) : refused;
}

int CloseAndFail(int fd)
{
    close(fd);
    return RESULT_GENERAL_FAILURE;
}

std::string Folder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Why a file of these properties (lstat or fstat) is not one that the
// rotation makes, in words ("a symbolic link"); empty when it is one: a
// regular file of the program's user with one link.
std::string ForeignKind(const struct stat& st)
{
    if (S_ISLNK(st.st_mode)) {
        return "a symbolic link";
    }
    if (S_ISDIR(st.st_mode)) {
        return "a directory";
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    if (st.st_uid != geteuid()) {
        return "a file of another user";
    }
    if (st.st_nlink != 1) {
        return "a file with " + std::to_string(st.st_nlink) + " links";
    }
    return "";
}

// What is at one of the rotation's names (a part's, a backup's).
enum class Found {
    ABSENT,
    OWN,     // a regular file of the program's user with one link
    FOREIGN, // anything else: never touched
};

// Looks at `name` without following it; for a foreign one, says why in
// `problem` ("<name> is a symbolic link, ...").
Found LookAtName(const std::string& name, struct stat& st, std::string& problem)
{
    if (lstat(name.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return Found::ABSENT;
        }
        problem = name + " cannot be examined (" + strerror(errno) + ")";
        return Found::FOREIGN;
    }
    const std::string kind = ForeignKind(st);
    if (kind.empty()) {
        return Found::OWN;
    }
    problem = name + " is " + kind + ", not a file that the rotation made (left as it is)";
    return Found::FOREIGN;
}

// Frees one of the rotation's names of the file that a rotation made there.
// False, with the reason in `problem`, when something else holds the name:
// it stays.
bool RemoveOwnFile(const std::string& name, std::string& problem)
{
    struct stat st {};
    switch (LookAtName(name, st, problem)) {
        case Found::ABSENT:
            return true;
        case Found::OWN:
            if (unlink(name.c_str()) == 0 || errno == ENOENT) {
                return true;
            }
            problem = name + " cannot be removed" + Because(errno);
            return false;
        default:
            return false;
    }
}

// Removes what a rotation left at a part's name after its step failed, which
// says why; anything else at the name stays.
void DropOwnPart(const std::string& part)
{
    std::string problem;
    (void)RemoveOwnFile(part, problem);
}

// Whether the descriptor's file is the one `before` described (same device
// and inode) and one that the rotation makes.
bool SameOwnFile(int fd, const struct stat& before)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_dev == before.st_dev && st.st_ino == before.st_ino && ForeignKind(st).empty();
}

// Syncs the folder of `path`, so that a name given in it outlasts a crash.
bool SyncFolder(const std::string& path)
{
    const int fd = open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

// A whole compressed part that an earlier rotation left (gzip had removed
// its copy) becomes the backup: read-only first, through a descriptor that
// follows no link, then named. Only a part of the rotation's own, and never
// over a backup.
void AdoptPart(const std::string& part, const struct stat& seen, const std::string& backup)
{
    const int fd = open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const bool readOnly = SameOwnFile(fd, seen) && fchmod(fd, BACKUP_MODE) == 0;
    if (close(fd) == 0 && readOnly && !PathExists(backup)) {
        (void)rename(part.c_str(), backup.c_str());
    }
}

// Writes all of `bytes` to `fd`.
bool WriteAll(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Runs "/bin/gzip -c <copy>" and writes what it prints into `fd`, the
// descriptor of `part`: empty when gzip succeeded, every byte was written and
// the compressed data ends with the size of the copy, `copySize`; otherwise
// why not, in words.
std::string CompressInto(const std::string& copy, off_t copySize, int fd, const std::string& part)
{
    bool written = true;
    int writeError = 0;
    std::string tail; // the last bytes written, GZIP_SIZE_FIELD at most
    const auto keep = [fd, &written, &writeError, &tail](const char* bytes, size_t count) {
        errno = 0;
        written = WriteAll(fd, bytes, count);
        writeError = written ? 0 : errno;
        const size_t last = std::min(count, GZIP_SIZE_FIELD);
        tail.append(bytes + count - last, last);
        tail.erase(0, tail.size() - std::min(tail.size(), GZIP_SIZE_FIELD));
        return written;
    };
    // Its messages are not data: they stay on the program's standard error.
    Common::ProgramRun run;
    const std::string refused = RunCheckedProgram("/bin/gzip", {"-c", copy}, false, COMPRESSED_CHUNK, keep, run);
    if (!refused.empty()) {
        return refused;
    }
    // A write that failed stopped the reading, and gzip with it.
    if (!written) {
        return part + " cannot be written" + Because(writeError);
    }
    const std::string failure = RunFailure("/bin/gzip", run);
    if (!failure.empty()) {
        return failure;
    }
    uint32_t size = 0;
    for (size_t i = tail.size(); i > 0; --i) {
        size = (size << 8) | static_cast<unsigned char>(tail[i - 1]);
    }
    const bool whole = !run.outputStopped && tail.size() == GZIP_SIZE_FIELD &&
                       size == static_cast<uint32_t>(static_cast<uint64_t>(copySize) & 0xffffffffU);
    return whole ? "" : "/bin/gzip gave less than the whole copy";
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

void LogRotator::TidyParts()
{
    // Only a rotation holding the log's lock, as this check does now, writes
    // the parts: what is left of them was made by a rotation that ended.
    const std::string firstCopy = BackupBase() + ".1";
    std::string problem;
    if (!RemoveOwnFile(firstCopy + PART_SUFFIX, problem)) {
        refusal = problem;
    }
    const std::string backup = firstCopy + GZIP_SUFFIX;
    const std::string part = backup + PART_SUFFIX;
    struct stat st {};
    switch (LookAtName(part, st, problem)) {
        case Found::ABSENT:
            return;
        case Found::FOREIGN:
            refusal = problem;
            return;
        default:
            break;
    }
    // The copy is removed only once its backup has its name: a compressed
    // part beside it was cut off. One without it was finished by gzip (which
    // removed its input itself in earlier versions) and takes its name now,
    // or stays for a later check, never dropped.
    if (PathExists(firstCopy)) {
        (void)unlink(part.c_str());
    } else if (!PathExists(backup)) {
        AdoptPart(part, st, backup);
    }
}

bool LogRotator::BackupFolderSound()
{
    if (!IsSmallLogCardType() || backupPath.empty() || !PathExists(backupDir) || QuietCheck(backupDir)) {
        return true;
    }
    refusal = "its backup folder " + backupDir + " is refused: " + FileSecurityProblem(backupDir, 0, false);
    return false;
}

bool LogRotator::FirstCopySound(const std::string& firstCopy, struct stat& st)
{
    if (!QuietCheck(firstCopy)) {
        refusal = firstCopy + " is refused: " + FileSecurityProblem(firstCopy, 0, false);
        return false;
    }
    if (lstat(firstCopy.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        refusal = firstCopy + " is not a regular file with one link, as the rotation's copy is";
        return false;
    }
    return true;
}

int LogRotator::Failure(const std::string& why)
{
    if (refusal.empty()) {
        refusal = why;
    }
    return RESULT_GENERAL_FAILURE;
}

int LogRotator::Refuse()
{
    failed = true;
    // Said where the user looks: among the command's warnings, and in the
    // run log (a record of the run log's own rotation waits until the
    // rotation is over).
    const std::string text =
        "The log " + path + " was not rotated: " + (refusal.empty() ? "a step of it failed" : refusal) + ".";
    AddWarning(text);
    TLOG_ERROR << text;
    return RESULT_GENERAL_FAILURE;
}

int LogRotator::Rotate(bool atLimit)
{
    // A rotation of this log that failed is not tried again in this process,
    // which said why once; the next process tries again.
    if (failed) {
        return RESULT_GENERAL_FAILURE;
    }
    refusal.clear();
    std::string resolved;
    if (!Resolve(path, resolved)) {
        (void)Failure("its path cannot be resolved" + Because(errno));
        return Refuse();
    }
    // Only locked, never read: whatever its size.
    std::string openRefusal;
    const int fd = SafeOpenQuiet(resolved, O_RDONLY, -1, openRefusal, true);
    if (fd < 0) {
        (void)Failure("it cannot be opened (" + openRefusal + ")");
        return Refuse();
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another process is rotating or writing this log; it is not ours to
        // rotate now, and the next record tries again.
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) {
            return RESULT_OK;
        }
        (void)Failure("its lock cannot be taken" + Because(error));
        return Refuse();
    }
    // A rotation of this log that was ended part-way left its parts here; a
    // folder that fails its check is not looked into.
    if (BackupFolderSound()) {
        TidyParts();
    }
    int size = 0;
    if (GetFileSize(size) != 0 || size < maxSize || (size == maxSize && !atLimit)) {
        if (flock(fd, LOCK_UN) != 0) {
            return CloseAndFail(fd);
        }
        return close(fd) == 0 ? RESULT_OK : RESULT_GENERAL_FAILURE;
    }
    if (!refusal.empty() || PrepareBackupDirectory() != RESULT_OK || RecoverLeftoverCopy() != RESULT_OK ||
        ShiftBackups() != RESULT_OK || BackupCurrent() != RESULT_OK) {
        close(fd);
        return Refuse();
    }
    (void)flock(fd, LOCK_UN);
    return close(fd) == 0 ? RESULT_OK : RESULT_GENERAL_FAILURE;
}

int LogRotator::PrepareBackupDirectory()
{
    if (!IsSmallLogCardType() || backupPath.empty()) {
        return RESULT_OK;
    }
    // Only the backups cannot be made then: the rotation is refused, and the
    // log keeps its records.
    if (!Common::EnsureLogDirectory(backupPath,
                                    "so the backups cannot be made there; the log " + path + " keeps its records")) {
        return Failure("its backup folder " + backupDir + " cannot be made");
    }
    return BackupFolderSound() ? RESULT_OK : RESULT_GENERAL_FAILURE;
}

int LogRotator::ShiftBackups()
{
    if (maxBackups < 1) {
        return RESULT_OK;
    }
    // The shift moves and removes only backups that the rotation made: each
    // that it would touch (the names up to the first free one) is looked at
    // before anything moves, and anything else at a backup's name (a
    // folder, a link, a FIFO, another user's file) is left as it is.
    for (int n = 1; n <= maxBackups; ++n) {
        struct stat st {};
        std::string problem;
        const Found found = LookAtName(GetBackupName(n), st, problem);
        if (found == Found::ABSENT) {
            break;
        }
        if (found == Found::FOREIGN) {
            return Failure(problem);
        }
    }
    oplog::BackupSteps steps;
    steps.name = [this](unsigned n, std::string* name) {
        *name = GetBackupName(static_cast<int>(n));
        return true;
    };
    steps.exists = [](const std::string& name) { return PathExists(name); };
    // The oldest backup falls away; one that cannot be removed (or something
    // else that took its name since) stops the move onto its name.
    steps.drop = [](const std::string& name) {
        std::string problem;
        (void)RemoveOwnFile(name, problem);
        return true;
    };
    // Nothing moves onto a name that is taken, and a move that fails stops
    // the shift: every backup keeps its round, and the next rotation goes on
    // from the names as they stand (the walk up ends at the first free
    // number, so a backup left beyond a gap is never moved onto).
    steps.moveUp = [this](unsigned n, const std::string& name) {
        const std::string target = GetBackupName(static_cast<int>(n) + 1);
        const std::string move = "the move of " + name + " to " + target;
        if (PathExists(target)) {
            (void)Failure(move + " is refused: " + target + " is still there");
            return false;
        }
        const std::string failure = RunToSuccess("/bin/mv", {name, target});
        if (!failure.empty()) {
            (void)Failure(move + " failed: " + failure);
            return false;
        }
        return true;
    };
    return oplog::ShiftBackups(1, static_cast<unsigned>(maxBackups), steps) ? RESULT_OK : RESULT_GENERAL_FAILURE;
}

int LogRotator::CompressFirstCopy(const std::string& firstCopy)
{
    struct stat copy {};
    if (!FirstCopySound(firstCopy, copy)) {
        return RESULT_GENERAL_FAILURE;
    }
    // A newest backup in the way is not overwritten: the copy stays for a
    // later rotation.
    const std::string backup = firstCopy + GZIP_SUFFIX;
    const std::string part = backup + PART_SUFFIX;
    const std::string inTheWay = "the newest backup " + backup + " is still there";
    if (PathExists(backup)) {
        return Failure(inTheWay);
    }
    if (!RemoveOwnFile(part, refusal)) {
        return RESULT_GENERAL_FAILURE;
    }
    // gzip prints the compressed copy; this process writes it into a part of
    // its own, which becomes the backup once it is whole, on disk and
    // read-only. The copy is removed only after that, so that a rotation
    // ended at any moment (gzip never removes its input this way) leaves the
    // copy or the backup, and at most a part that this process wrote.
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PART_MODE);
    if (fd < 0) {
        return Failure(part + " cannot be made" + Because(errno));
    }
    // The backup keeps the copy's times, which are the log's.
    const struct timespec times[2] = {copy.st_atim, copy.st_mtim};
    std::string problem = CompressInto(firstCopy, copy.st_size, fd, part);
    if (problem.empty() && (fsync(fd) != 0 || futimens(fd, times) != 0 || fchmod(fd, BACKUP_MODE) != 0)) {
        problem = part + " cannot be finished" + Because(errno);
    }
    if (close(fd) != 0 && problem.empty()) {
        problem = part + " cannot be finished" + Because(errno);
    }
    if (problem.empty() && PathExists(backup)) {
        problem = inTheWay;
    }
    if (problem.empty() && rename(part.c_str(), backup.c_str()) != 0) {
        problem = part + " cannot be named " + backup + Because(errno);
    }
    if (!problem.empty()) {
        DropOwnPart(part);
        return Failure("the compression of " + firstCopy + " failed: " + problem);
    }
    if (!SyncFolder(backup)) {
        return Failure("the folder of " + backup + " cannot be synced" + Because(errno));
    }
    if (unlink(firstCopy.c_str()) != 0) {
        return Failure(firstCopy + " cannot be removed" + Because(errno));
    }
    return RESULT_OK;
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
    struct stat st {};
    if (!FirstCopySound(firstCopy, st) || ShiftBackups() != RESULT_OK) {
        return RESULT_GENERAL_FAILURE;
    }
    return CompressFirstCopy(firstCopy);
}

int LogRotator::BackupCurrent()
{
    const std::string firstCopy = BackupBase() + ".1";
    const std::string part = firstCopy + PART_SUFFIX;
    if (!PathExists(path)) {
        return Failure("it no longer exists");
    }
    if (PathExists(firstCopy) && !QuietCheck(firstCopy)) {
        return Failure(firstCopy + " is refused: " + FileSecurityProblem(firstCopy, 0, false));
    }
    // cp writes into whatever has the copy's part name, through a link and
    // into a folder as well: the name must be free (a part left by a
    // rotation is removed), and what cp made there must be a file of ours.
    if (!RemoveOwnFile(part, refusal)) {
        return RESULT_GENERAL_FAILURE;
    }
    std::string problem = RunToSuccess("/bin/cp", {"-f", "-p", path, part});
    struct stat st {};
    if (problem.empty() && LookAtName(part, st, problem) == Found::ABSENT) {
        problem = part + " is missing";
    }
    if (!problem.empty()) {
        problem = "the copy to " + part + " failed: " + problem;
    } else if (rename(part.c_str(), firstCopy.c_str()) != 0) {
        problem = "the copy cannot be named " + firstCopy + Because(errno);
    }
    if (!problem.empty()) {
        DropOwnPart(part);
        return Failure(problem);
    }
    std::string resolved;
    if (!Resolve(path, resolved)) {
        return Failure("its path cannot be resolved" + Because(errno));
    }
    std::string openRefusal;
    const int fd = SafeOpenQuiet(resolved, O_WRONLY | O_TRUNC, -1, openRefusal);
    if (fd < 0) {
        return Failure("it cannot be emptied (" + openRefusal + ")");
    }
    if (close(fd) != 0) {
        return Failure("it cannot be emptied" + Because(errno));
    }
    return CompressFirstCopy(firstCopy);
}

ProgramResult RunExternalProgram(const std::string& program, const std::vector<std::string>& args)
{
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
    Common::ProgramRun run;
    if (!RunCheckedProgram(program, args, true, OUTPUT_CHUNK, keep, run).empty()) {
        return {1, ""};
    }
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
