// Rotation of the logs into numbered gzip backups, with the real /bin/cp,
// /bin/gzip and /bin/mv, and the external program runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/log_rotator.h"
#include "Common/operation_log.h"
#include "Common/stop_grace.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "timing.hpp"

using probe_test::Gunzipped;
using probe_test::MakeFileOfSize;
using probe_test::ModeOf;
using probe_test::WriteGzipped;

namespace {

const std::string LOG = "/var/log/tamrix-probe/t.log";
const std::string HOME_BACKUP = "/home/log/tamrix-probe/t.log";

class Rotation : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe_test::ClearLogDirectory();
        ASSERT_EQ(mkdir("/var/log/tamrix-probe", 0700), 0);
        ASSERT_TRUE(sandbox::MountTmpfs("/home"));
    }
    void TearDown() override { CurrentCardType = 40; }
};

TEST_F(Rotation, SmallCardTypesRotateAbove1MiBIntoTheHomeTree)
{
    CurrentCardType = 0;
    LogRotator rotator(LOG, 10);
    EXPECT_EQ(rotator.maxSize, 1048576);
    EXPECT_EQ(rotator.backupPath, HOME_BACKUP);
    EXPECT_EQ(rotator.backupDir, "/home/log/tamrix-probe");

    MakeFileOfSize(LOG, 1048576);
    EXPECT_EQ(rotator.CheckAndRotate(), 0);
    EXPECT_EQ(ModeOf(HOME_BACKUP + ".1.gz"), -1) << "a log of exactly the limit was rotated";

    MakeFileOfSize(LOG, 1048577);
    EXPECT_EQ(rotator.CheckAndRotate(), 0);
    EXPECT_EQ(ModeOf("/home/log/tamrix-probe"), 0700);
    EXPECT_EQ(ModeOf(HOME_BACKUP + ".1.gz"), 0400);
    EXPECT_EQ(Gunzipped(HOME_BACKUP + ".1.gz").size(), 1048577u);
    EXPECT_EQ(ModeOf(LOG), 0600);
    EXPECT_EQ(sandbox::ReadFile(LOG).size(), 0u);
    EXPECT_EQ(ModeOf(HOME_BACKUP + ".1"), -1);
}

TEST_F(Rotation, OtherCardTypesRotateAbove10MiBBesideTheLog)
{
    CurrentCardType = 7;
    LogRotator rotator(LOG, 10);
    EXPECT_EQ(rotator.maxSize, 10485760);
    EXPECT_EQ(rotator.backupPath, "");
    MakeFileOfSize(LOG, 10485760);
    EXPECT_EQ(rotator.CheckAndRotate(), 0);
    EXPECT_EQ(ModeOf(LOG + ".1.gz"), -1);
    MakeFileOfSize(LOG, 10485761);
    EXPECT_EQ(rotator.CheckAndRotate(), 0);
    EXPECT_EQ(ModeOf(LOG + ".1.gz"), 0400);
}

TEST_F(Rotation, FullSetDropsTheOldestAndShiftsTheRest)
{
    CurrentCardType = 7;
    LogRotator rotator(LOG, 10);
    for (int n = 1; n <= 10; ++n) {
        WriteGzipped(rotator.GetBackupName(n), "backup" + std::to_string(n));
    }
    sandbox::WriteFile(LOG, "current", 0600);
    ASSERT_EQ(rotator.ShiftBackups(), 0);
    ASSERT_EQ(rotator.BackupCurrent(), 0);
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(1)), "current");
    for (int n = 2; n <= 10; ++n) {
        EXPECT_EQ(Gunzipped(rotator.GetBackupName(n)), "backup" + std::to_string(n - 1));
    }
    EXPECT_EQ(ModeOf(LOG + ".11.gz"), -1);
    EXPECT_EQ(sandbox::ReadFile(LOG), "");
}

TEST_F(Rotation, BackupsAfterAGapAreLeftAlone)
{
    CurrentCardType = 7;
    LogRotator rotator(LOG, 10);
    for (int n : {1, 2, 4}) {
        WriteGzipped(rotator.GetBackupName(n), "backup" + std::to_string(n));
    }
    sandbox::WriteFile(LOG, "current", 0600);
    ASSERT_EQ(rotator.ShiftBackups(), 0);
    ASSERT_EQ(rotator.BackupCurrent(), 0);
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(1)), "current");
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(2)), "backup1");
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(3)), "backup2");
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(4)), "backup4");
    EXPECT_EQ(ModeOf(LOG + ".5.gz"), -1);
}

// A move of the shift killed (SIGKILL) before or after its rename: the shift
// stops there, and nothing is moved onto a backup that is still there. The
// next shift goes on from the names as they stand: every round keeps a
// backup of its own, in order.
TEST_F(Rotation, AKilledMoveStopsTheShiftAndTheNextGoesOnFromTheNamesAsTheyStand)
{
    CurrentCardType = 7;
    struct Case {
        const char* name;
        const char* kill;        // what the move of the third backup does, once
        std::vector<int> rounds; // the backups that hold rounds 3, 2 and 1 after it
    };
    const Case cases[] = {{"before its rename", "kill -KILL $$", {1, 2, 3}},
                          {"after its rename", "\"$here/real\" \"$@\"; kill -KILL $$", {1, 2, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const probe_test::StandIn mv("/bin/mv", "case \"$1\" in *.3.gz) if mkdir \"$here/killed\" 2>/dev/null; then " +
                                                    std::string(c.kill) + "; fi ;; esac");
        ASSERT_TRUE(sandbox::BindMount(mv.File(), "/bin/mv"));
        LogRotator rotator(LOG, 10);
        for (int n = 1; n <= 4; ++n) {
            (void)unlink(rotator.GetBackupName(n).c_str());
        }
        for (int n = 1; n <= 3; ++n) {
            WriteGzipped(rotator.GetBackupName(n), "round" + std::to_string(4 - n));
        }
        EXPECT_EQ(rotator.ShiftBackups(), 2);
        EXPECT_EQ(mv.Calls().size(), 1u);
        for (int n = 1; n <= 4; ++n) {
            const auto at = std::find(c.rounds.begin(), c.rounds.end(), n);
            const std::string held = at == c.rounds.end() ? "" : "round" + std::to_string(3 - (at - c.rounds.begin()));
            EXPECT_EQ(Gunzipped(rotator.GetBackupName(n)), held) << n;
        }

        EXPECT_EQ(rotator.ShiftBackups(), 0);
        EXPECT_EQ(ModeOf(rotator.GetBackupName(1)), -1);
        for (int n = 2; n <= 4; ++n) {
            EXPECT_EQ(Gunzipped(rotator.GetBackupName(n)), "round" + std::to_string(5 - n)) << n;
        }
        EXPECT_EQ(ModeOf(rotator.GetBackupName(5)), -1);
        ASSERT_EQ(umount("/bin/mv"), 0);
    }
}

// The oldest backup cannot fall away (a folder holds its name): the shift
// stops before moving anything onto it.
TEST_F(Rotation, NothingIsMovedOntoABackupThatIsStillThere)
{
    CurrentCardType = 7;
    LogRotator rotator(LOG, 3);
    WriteGzipped(rotator.GetBackupName(1), "round2");
    WriteGzipped(rotator.GetBackupName(2), "round1");
    ASSERT_EQ(mkdir(rotator.GetBackupName(3).c_str(), 0700), 0);
    sandbox::WriteFile(rotator.GetBackupName(3) + "/inside", "kept", 0600);
    EXPECT_EQ(rotator.ShiftBackups(), 2);
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(1)), "round2");
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(2)), "round1");
    EXPECT_EQ(sandbox::ReadFile(rotator.GetBackupName(3) + "/inside"), "kept");
    EXPECT_EQ(ModeOf(rotator.GetBackupName(3) + "/" + LOG.substr(LOG.rfind('/') + 1) + ".2.gz"), -1);
}

// On the 480 cards a read-only /home holds no backup folder: the warning
// says what that costs (the backups, not the log's records), the rotation
// is refused with its step, and the log keeps every record.
TEST_F(Rotation, ABackupFolderThatCannotBeMadeCostsTheBackupsOnly)
{
    CurrentCardType = 0;
    ASSERT_EQ(mount(nullptr, "/home", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    LogRotator rotator(LOG, 10);
    MakeFileOfSize(LOG, 1048577);
    EXPECT_NE(rotator.CheckAndRotate(), 0);
    EXPECT_EQ(GetWarningSet(), (std::set<std::string>{"Failed to create log directory for file `" + HOME_BACKUP +
                                                          "', so the backups cannot be made there; the log " + LOG +
                                                          " keeps its records.",
                                                      "The log " + LOG +
                                                          " was not rotated: its backup folder /home/log/tamrix-probe "
                                                          "cannot be made."}));
    EXPECT_EQ(sandbox::ReadFile(LOG).size(), 1048577u);
    EXPECT_EQ(ModeOf(HOME_BACKUP + ".1.gz"), -1);
}

TEST_F(Rotation, LogPathWithoutVarKeepsBackupsBesideIt)
{
    CurrentCardType = 0;
    sandbox::TempDir temp; // no "var" in its path
    ASSERT_EQ(std::string(temp.Path()).find("var"), std::string::npos);
    const std::string log = temp / "t.log";
    LogRotator rotator(log, 10);
    EXPECT_EQ(rotator.backupPath, "");
    MakeFileOfSize(log, 1048577);
    EXPECT_EQ(rotator.CheckAndRotate(), 0);
    EXPECT_EQ(ModeOf(log + ".1.gz"), 0400);
}

TEST_F(Rotation, LeftoverUncompressedCopyIsKeptAsABackup)
{
    CurrentCardType = 7;
    LogRotator rotator(LOG, 10);
    WriteGzipped(rotator.GetBackupName(1), "older");
    sandbox::WriteFile(LOG + ".1", "leftover", 0600); // an earlier rotation stopped after its copy
    MakeFileOfSize(LOG, 10485761);
    ASSERT_EQ(rotator.CheckAndRotate(), 0);
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(1)).size(), 10485761u);
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(2)), "leftover");
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(3)), "older");
    EXPECT_EQ(ModeOf(LOG + ".1"), -1);
    EXPECT_EQ(ModeOf(rotator.GetBackupName(2)), 0400);
}

// What a rotation ended part-way left under its part names is removed at the
// next check and never becomes a backup; its whole copy does, at the next
// rotation. A log exactly at its limit is rotated before a write, not after.
TEST_F(Rotation, PartsOfARotationEndedPartWayAreRemovedAndItsCopyKept)
{
    CurrentCardType = 7;
    LogRotator rotator(LOG, 10);
    sandbox::WriteFile(LOG + ".1.gz.part", "half a backup", 0600);
    sandbox::WriteFile(LOG + ".1.part", "half a copy", 0600);
    sandbox::WriteFile(LOG + ".1", "whole copy", 0600);
    MakeFileOfSize(LOG, 100);
    ASSERT_EQ(rotator.CheckAndRotate(), 0);
    EXPECT_EQ(ModeOf(LOG + ".1.gz.part"), -1);
    EXPECT_EQ(ModeOf(LOG + ".1.part"), -1);
    EXPECT_EQ(ModeOf(LOG + ".1"), 0600);

    MakeFileOfSize(LOG, 10485760);
    ASSERT_EQ(rotator.CheckAndRotate(), 0);
    EXPECT_EQ(ModeOf(rotator.GetBackupName(1)), -1);
    ASSERT_EQ(rotator.RotateIfOversized(), 0);
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(1)).size(), 10485760u);
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(2)), "whole copy");
    EXPECT_EQ(ModeOf(rotator.GetBackupName(1)), 0400);
    EXPECT_EQ(ModeOf(rotator.GetBackupName(2)), 0400);
    EXPECT_EQ(ModeOf(LOG + ".1"), -1);
    EXPECT_EQ(ModeOf(LOG + ".1.gz.part"), -1);
}

// gzip had finished its part, and removed the copy, when the rotation was
// ended: the part is whole and becomes the newest backup at the next check.
TEST_F(Rotation, ACompressedPartWithoutItsCopyBecomesTheBackup)
{
    CurrentCardType = 7;
    LogRotator rotator(LOG, 10);
    WriteGzipped(LOG + ".1.gz", "finished");
    ASSERT_EQ(rename((LOG + ".1.gz").c_str(), (LOG + ".1.gz.part").c_str()), 0);
    MakeFileOfSize(LOG, 100);
    ASSERT_EQ(rotator.CheckAndRotate(), 0);
    EXPECT_EQ(Gunzipped(rotator.GetBackupName(1)), "finished");
    EXPECT_EQ(ModeOf(rotator.GetBackupName(1)), 0400);
    EXPECT_EQ(ModeOf(LOG + ".1.gz.part"), -1);
}

// Holds an exclusive flock on `path` in a child process until destroyed.
class ForeignLock {
public:
    ForeignLock(const std::string& path, int operation)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(release[1]);
            const int fd = open(path.c_str(), O_RDONLY);
            char c = flock(fd, operation) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        char c = 'n';
        (void)!read(ready[0], &c, 1);
        locked = c == 'y';
        close(ready[0]);
        close(ready[1]);
    }
    ~ForeignLock()
    {
        close(release[1]);
        if (pid > 0) {
            waitpid(pid, nullptr, 0);
        }
        close(release[0]);
    }
    bool locked = false;

private:
    pid_t pid = -1;
    int release[2] = {-1, -1};
};

TEST_F(Rotation, LockHeldByAnotherProcessSkipsTheRotation)
{
    CurrentCardType = 7;
    LogRotator rotator(LOG, 10);
    MakeFileOfSize(LOG, 10485761);
    ForeignLock lock(LOG, LOCK_EX);
    ASSERT_TRUE(lock.locked);
    EXPECT_EQ(rotator.CheckAndRotate(), 0);
    EXPECT_EQ(ModeOf(LOG + ".1.gz"), -1);
}

TEST_F(Rotation, OperationLogStaysUsableWhileAnotherProcessRotates)
{
    MakeFileOfSize(probe_test::OPERATION_LOG, 10485761);
    {
        // Another probe appending at this moment: this record is written, its
        // rotation skipped, and the log stays usable.
        ForeignLock lock(probe_test::OPERATION_LOG, LOCK_SH);
        ASSERT_TRUE(lock.locked);
        Common::OperationLog record;
        record.Stream() << "[tamrix-probe -v]Executing";
    }
    EXPECT_FALSE(OperationLogAbnormal);
    const std::string content = sandbox::ReadFile(probe_test::OPERATION_LOG);
    EXPECT_NE(content.find("[tamrix-probe -v]Executing\n"), std::string::npos);
    EXPECT_EQ(ModeOf(std::string(probe_test::OPERATION_LOG) + ".1.gz"), -1);
}

// Another process rotating the run log: it holds the rotation lock for
// 300 ms, between its copy and the emptying of the log, where a line
// appended would be lost. Returns once the lock is taken; `record` writes a
// record meanwhile, and the process is waited for.
void WhileAnotherProcessRotates(const std::function<void()>& record)
{
    int locked[2];
    ASSERT_EQ(pipe(locked), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(probe_test::RUN_LOG, O_RDONLY);
        flock(fd, LOCK_EX);
        (void)!write(locked[1], "l", 1);
        usleep(300000);
        (void)!truncate(probe_test::RUN_LOG, 0); // what the rotation does last
        _exit(0);
    }
    char c;
    EXPECT_EQ(read(locked[0], &c, 1), 1);
    record();
    waitpid(pid, nullptr, 0);
    close(locked[0]);
    close(locked[1]);
}

TEST_F(Rotation, WriterWaitsForARotationInAnotherProcess)
{
    sandbox::WriteFile(probe_test::RUN_LOG, "", 0600);
    WhileAnotherProcessRotates([] { TLOG_INFO << "kept"; });
    EXPECT_TRUE(probe_test::RunLogHas("] kept"));
}

TEST_F(Rotation, ALockHeldForGoodCostsOneWait)
{
    using Clock = std::chrono::steady_clock;
    sandbox::WriteFile(probe_test::RUN_LOG, "", 0600);
    {
        // Another process takes the lock and keeps it: the first record waits
        // for it as long as a stop's grace and is written without it; the
        // next one does not wait again.
        ForeignLock lock(probe_test::RUN_LOG, LOCK_EX);
        ASSERT_TRUE(lock.locked);
        Clock::time_point start = Clock::now();
        TLOG_INFO << "first";
        const Clock::duration first = Clock::now() - start;
        start = Clock::now();
        TLOG_INFO << "second";
        const Clock::duration second = Clock::now() - start;
        EXPECT_GE(first, Common::STOP_GRACE);
        if (sandbox::kTimingChecks) {
            EXPECT_LT(first, Common::STOP_GRACE + std::chrono::seconds(2));
            EXPECT_LT(second, std::chrono::seconds(1));
        }
        EXPECT_TRUE(probe_test::RunLogHas("] first"));
        EXPECT_TRUE(probe_test::RunLogHas("] second"));
    }
    // A record that finds the lock free again: a rotation in another process
    // is waited for as before, and the next record lands after it.
    TLOG_INFO << "free";
    WhileAnotherProcessRotates([] { TLOG_INFO << "kept"; });
    EXPECT_TRUE(probe_test::RunLogHas("] kept"));
}

TEST_F(Rotation, RefusedProgramLeavesCopyAndRecordWithoutDeadlock)
{
    // A group-writable gzip is refused: the rotation stops after emptying the
    // log, and the refusal is logged into the run log being rotated, once.
    sandbox::TempDir temp;
    const std::string gzip = temp / "gzip";
    ASSERT_EQ(system(("cp /bin/gzip " + gzip + " && chmod 0775 " + gzip).c_str()), 0);
    ASSERT_TRUE(sandbox::BindMount(gzip, "/bin/gzip"));
    MakeFileOfSize(probe_test::RUN_LOG, 10485761);
    TLOG_INFO << "trigger";

    std::string resolvedGzip(4096, '\0');
    ASSERT_NE(realpath("/bin/gzip", &resolvedGzip[0]), nullptr);
    resolvedGzip.resize(strlen(resolvedGzip.c_str()));
    const std::string base = probe_test::RUN_LOG;
    const std::string checkRefusal = "] " + resolvedGzip + " XXPlease check the write permission!";
    const std::string notRotated = "] The log " + base + " was not rotated: the compression of " + base +
                                   ".1 failed: /bin/gzip is refused: its group or others may write it.";
    EXPECT_TRUE(probe_test::RunLogHas(checkRefusal));
    EXPECT_TRUE(probe_test::RunLogHas(notRotated));
    EXPECT_EQ(ModeOf(base + ".1"), 0600);
    EXPECT_EQ(ModeOf(base + ".1.gz"), -1);

    // The log over its limit again: this process does not try again, and
    // says nothing more.
    MakeFileOfSize(probe_test::RUN_LOG, 10485762);
    TLOG_INFO << "again";
    EXPECT_GT(sandbox::ReadFile(base).size(), 10485762u);
    const std::vector<std::string> lines = probe_test::RunLogLines();
    const auto count = [&lines](const std::string& end) {
        return std::count_if(lines.begin(), lines.end(),
                             [&end](const std::string& line) { return line.find(end) != std::string::npos; });
    };
    EXPECT_EQ(count(checkRefusal), 1);
    EXPECT_EQ(count(notRotated), 1);

    // With gzip sound again the next process (a rotator of its own) keeps
    // the leftover copy as backup 2; the log, over its limit already, is
    // rotated before its record.
    ASSERT_EQ(umount("/bin/gzip"), 0);
    LogRotator next(base, LOG_BACKUPS);
    ASSERT_EQ(next.RotateIfOversized(), 0);
    EXPECT_EQ(ModeOf(base + ".1"), -1);
    EXPECT_GT(Gunzipped(base + ".1.gz").size(), 10485762u);
    EXPECT_GE(Gunzipped(base + ".2.gz").size(), 10485761u);
}

// A program whose end cannot be had (here the kernel reaps it at once, as it
// does for a process that ignores SIGCHLD) is not taken for one that ended
// with some status: the rotation is refused and says so, the log kept whole.
TEST_F(Rotation, AProgramWhoseEndCannotBeHadIsSaidSo)
{
    CurrentCardType = 7;
    LogRotator rotator(LOG, 10);
    MakeFileOfSize(LOG, 10485761);
    ASSERT_NE(signal(SIGCHLD, SIG_IGN), SIG_ERR);
    EXPECT_EQ(rotator.CheckAndRotate(), 2);
    ASSERT_NE(signal(SIGCHLD, SIG_DFL), SIG_ERR);
    EXPECT_TRUE(probe_test::RunLogHas("] The log " + LOG + " was not rotated: the copy to " + LOG +
                                      ".1.part failed: /bin/cp could not be waited for."));
    EXPECT_EQ(sandbox::ReadFile(LOG).size(), 10485761u);
    EXPECT_EQ(ModeOf(LOG + ".1"), -1);
    EXPECT_EQ(ModeOf(LOG + ".1.part"), -1);
}

// A cp that cannot be started (no descriptor left under the process's
// limit for the pipes of its run) is named with the system's reason; the
// log keeps its records.
TEST_F(Rotation, AHelperThatCannotBeStartedSaysTheSystemsReason)
{
    CurrentCardType = 7;
    LogRotator rotator(LOG, 10);
    MakeFileOfSize(LOG, 10485761);
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // Three descriptors free below the limit: the log's, which the rotation
    // holds, and the two of cp's output pipe; the pipe of its group's guard
    // finds none. (The records that say why find one pipe's room again, as
    // the undefined-behaviour sanitizer's type check of a record needs.)
    const int lowestFree = dup(STDIN_FILENO);
    ASSERT_GE(lowestFree, 0);
    ASSERT_EQ(close(lowestFree), 0);
    const struct rlimit threeFree = {static_cast<rlim_t>(lowestFree) + 3, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &threeFree), 0);
    const int result = rotator.CheckAndRotate();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(probe_test::RunLogHas("] The log " + LOG + " was not rotated: the copy to " + LOG +
                                      ".1.part failed: /bin/cp could not be started: Too many open files."));
    EXPECT_EQ(sandbox::ReadFile(LOG).size(), 10485761u);
    EXPECT_EQ(ModeOf(LOG + ".1.part"), -1);
}

// A gzip that fails, or ends well with less than a whole compressed file:
// the copy is kept uncompressed and nothing takes the backup's name.
TEST_F(Rotation, ACompressionThatIsNotWholeKeepsTheCopy)
{
    CurrentCardType = 7;
    sandbox::TempDir temp;
    const std::string gzip = temp / "gzip";
    for (const char* script : {"#!/bin/sh\nprintf 'half a backup'\nexit 1\n", "#!/bin/sh\nprintf 'half a backup'\n"}) {
        SCOPED_TRACE(script);
        sandbox::WriteFile(gzip, script, 0755);
        ASSERT_TRUE(sandbox::BindMount(gzip, "/bin/gzip"));
        (void)unlink((LOG + ".1").c_str());
        LogRotator rotator(LOG, 10);
        MakeFileOfSize(LOG, 10485761);
        EXPECT_EQ(rotator.CheckAndRotate(), 2);
        EXPECT_EQ(sandbox::ReadFile(LOG).size(), 0u);
        EXPECT_EQ(sandbox::ReadFile(LOG + ".1").size(), 10485761u);
        EXPECT_EQ(ModeOf(LOG + ".1.gz"), -1);
        EXPECT_EQ(ModeOf(LOG + ".1.gz.part"), -1);
        ASSERT_EQ(umount("/bin/gzip"), 0);
    }
}

TEST(ExternalProgram, ChattyChildIsReadToTheEnd)
{
    const ProgramResult result =
        RunExternalProgram("/bin/sh", std::vector<std::string>{"-c", "head -c 3000000 /dev/zero | tr '\\0' a"});
    EXPECT_EQ(result.status, 0);
    EXPECT_GT(result.output.size(), 0u);
    EXPECT_LT(result.output.size(), 4097u * 255u);
}

TEST(ExternalProgram, OutputLosesItsLastCharacter)
{
    const ProgramResult result = RunExternalProgram("/bin/sh", std::vector<std::string>{"-c", "echo hi; echo err >&2"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "hi\nerr");
}

TEST(ExternalProgram, TheCheckedFileRunsUnderTheNameItWasCalledBy)
{
    // A link, as a multi-call program's applets are: the file checked and
    // run is the link's target, and the program is told the link's name.
    sandbox::TempDir temp;
    const std::string applet = temp / "applet";
    ASSERT_EQ(symlink("/bin/cat", applet.c_str()), 0);
    const ProgramResult result = RunExternalProgram(applet, "/proc/self/cmdline");
    EXPECT_EQ(result.status, 0);
    // The output is kept up to its first NUL, less its last character.
    EXPECT_EQ(result.output, applet.substr(0, applet.size() - 1));
}

TEST(ExternalProgram, FailedExecutionIsNonZeroAndRefusedProgramIsNotRun)
{
    probe_test::ClearLogDirectory();
    sandbox::TempDir temp;
    const std::string script = temp / "not-executable";
    sandbox::WriteFile(script, "#!/bin/sh\nexit 0\n", 0644);
    EXPECT_NE(RunExternalProgram(script, "x").status, 0);

    const std::string groupWritable = temp / "group-writable";
    sandbox::WriteFile(groupWritable, "#!/bin/sh\ntouch " + temp / "ran" + "\n", 0775);
    EXPECT_EQ(RunExternalProgram(groupWritable, "x").status, 1);
    EXPECT_EQ(ModeOf(temp / "ran"), -1);
    EXPECT_TRUE(probe_test::RunLogHas("] " + groupWritable + " XXPlease check the write permission!"));

    EXPECT_EQ(RunExternalProgram(temp / "missing", "x").status, 1);
}

} // namespace
