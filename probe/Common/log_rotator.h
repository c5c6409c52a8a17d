// Size-based rotation of the probe's logs into numbered gzip backups.
//
// After every complete write a log's writer calls its rotator's
// CheckAndRotate under the writer's mutex, and before every write
// RotateIfOversized, so that a log that grew to its limit by other means is
// rotated before it takes more. A log above its limit is copied to
// "<base>.1" ("/bin/cp"), emptied, compressed ("/bin/gzip") and made
// read-only; older backups move up one number ("/bin/mv"), the oldest falls
// away. Between processes an exclusive, non-blocking flock on the log
// decides who rotates; the others skip. The log itself is never read.
//
// A file takes its name only when it is whole: the copy and the compressed
// backup are written under a name ending in ".part" and renamed when done,
// the backup after it was made read-only. A rotation ended part-way (the
// process ended by a signal, its programs with it) leaves at most such a
// part, which the next check removes (or names, when gzip had finished it),
// and the plain "<base>.1", which the next rotation compresses as the
// newest backup.
#pragma once

#include <atomic>
#include <string>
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
    // holds the log's lock (it rotates); 2 on failure.
    int CheckAndRotate();
    // The same before a write, for a log at or above its limit; a log below
    // it costs one stat.
    int RotateIfOversized();

    // stat of `path`: its result, with the size stored on success.
    int GetFileSize(int& size) const;
    // "<base>.<n>.gz"; the base is `backupPath` on card types 0..2 when it is
    // set, otherwise `path`.
    std::string GetBackupName(int n) const;
    // The three steps of a rotation; each returns 0 or 2.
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
    void TidyParts() const;
    int CompressFirstCopy(const std::string& firstCopy);
    int RecoverLeftoverCopy();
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
