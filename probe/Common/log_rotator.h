// Size-based rotation of the probe's logs into numbered gzip backups.
//
// After every complete write a log's writer calls its rotator's
// CheckAndRotate under the writer's mutex, and before every write
// RotateIfOversized, so that a log that grew to its limit by other means is
// rotated before it takes more. A log above its limit is copied to
// "<base>.1" ("/bin/cp"), emptied, compressed ("/bin/gzip -c", whose output
// this process writes into the backup) and made read-only; older backups
// move up one number ("/bin/mv"), the oldest falls away. Between processes
// an exclusive, non-blocking flock on the log decides who rotates; the
// others skip. The log itself is never read.
//
// A file takes its name only when it is whole: the copy and the compressed
// backup are written under a name ending in ".part" and renamed when done,
// the backup once it is on disk and read-only, and only then is the copy
// removed. A rotation ended at any moment (the process killed, its programs
// with it or not) leaves the copy or the backup of every record, and at most
// a part that a rotation holding the lock wrote, which the next check
// removes; the plain "<base>.1" becomes the newest backup at the next
// rotation. (A compressed part without its copy, which earlier versions'
// gzip left, is named at the next check.)
//
// The rotation touches only files that it made: a part is removed, named or
// made read-only, and a backup moved up or removed, only when it is a
// regular file of the program's user with one link (looked at with lstat,
// made read-only through a descriptor that follows no link), and the backup
// folder of the 480 cards is checked before anything in it is. Anything else
// at a part's or a backup's name is left as it is, and a rotation that is
// due is refused, as it is for a first copy that fails its check. Nothing is
// moved onto a backup that is still there, and a move that fails stops the
// shift, so no round of the log is overwritten.
//
// A rotation refused, or failed at any step (a program that did not succeed,
// could not be started, or was given up at a stop signal that the thread
// holds, see Common::ProgramsYieldToHeldSignals; a file that could not be
// made, named, emptied or examined), is said where the user looks, with the
// step and its reason: "The log <path> was not rotated: <why>." among the
// warnings and once in the run log. The rotator then tries no more in this
// process (every later call fails at once); the next process tries again.
#pragma once

#include <atomic>
#include <string>
#include <sys/stat.h>
#include <vector>

// Type of the machine's first card: 40 (unknown) at start, set by the
// command-line parser from HardwareManager::GetFirstCardType (1 while it
// asks, and when it finds no card). The 480 cards (card types 0..2,
// Is480CardType) rotate at 1 MiB into a tree whose last "var" is replaced by
// "home"; every other type at 10 MiB beside the log.
extern std::atomic<int> CurrentCardType;

constexpr int LOG_SIZE_SMALL = 1048576;
constexpr int LOG_SIZE_LARGE = 10485760;

// Rotated copies each run log keeps beside the current file.
inline constexpr int LOG_BACKUPS = 10;

class LogRotator {
public:
    LogRotator(const std::string& path, int maxBackups);

    // 0 when nothing needed doing, the rotation succeeded or another process
    // holds the log's lock (it rotates); 2 on failure, and at once after an
    // earlier failure of this rotator.
    int CheckAndRotate();
    // The same before a write, for a log at or above its limit; a log below
    // it costs one stat.
    int RotateIfOversized();

    // stat of `path`: its result, with the size stored on success.
    int GetFileSize(int& size) const;
    // "<base>.<n>.gz"; the base is `backupPath` on card types 0..2 when it is
    // set, otherwise `path`.
    std::string GetBackupName(int n) const;
    // The three steps of a rotation; each returns 0, or 2 with the reason
    // noted for the refusal.
    int PrepareBackupDirectory();
    int ShiftBackups();
    int BackupCurrent();

    std::string path;
    int maxBackups;
    int maxSize;
    std::string backupPath;
    std::string backupDir;

private:
    int Rotate(bool atLimit);
    std::string BackupBase() const;
    void TidyParts();
    // True when the backup folder of the 480 cards is missing or passes its
    // check; otherwise notes why in `refusal`.
    bool BackupFolderSound();
    // The first copy passes its check and is a regular file with one link
    // (its lstat in `st`); otherwise notes why in `refusal`.
    bool FirstCopySound(const std::string& firstCopy, struct stat& st);
    int CompressFirstCopy(const std::string& firstCopy);
    int RecoverLeftoverCopy();
    // Notes `why` the rotation in hand fails, unless a reason is noted
    // already; always a failure.
    int Failure(const std::string& why);
    // Says the refusal noted and ends this rotator's attempts; always a
    // failure.
    int Refuse();

    // Why the rotation in hand is refused: a file at one of its names that
    // is not one it made, or the step that failed and its reason. Empty
    // otherwise.
    std::string refusal;
    // A rotation of this log failed in this process.
    bool failed = false;
};

struct ProgramResult {
    int status;         // wait status; 1 when the program failed its check, -1 when no child was made
    std::string output; // standard output and error, without the last character
};

// Runs `program` (after realpath and CheckFileSecurity with a 10 MiB bound,
// group write refused; the resolved file is the one run, with `program` as
// its argv[0]) with the given arguments through Common::RunProgram,
// capturing what it writes; a program still running after 60 seconds is
// killed with its process group (a non-zero status).
ProgramResult RunExternalProgram(const std::string& program, const std::vector<std::string>& args);
ProgramResult RunExternalProgram(const std::string& program, const std::string& arg1);
ProgramResult RunExternalProgram(const std::string& program, const std::string& arg1, const std::string& arg2);
ProgramResult RunExternalProgram(const std::string& program, const std::string& arg1, const std::string& arg2,
                                 const std::string& arg3, const std::string& arg4);
