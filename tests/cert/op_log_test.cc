// Operation log of tamrix-cert: set-up, line format, sanitising, limits,
// rotation, the user's own log folder and the origin of the user.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <string>
#include <vector>

#include "cert_test_util.h"
#include "op_log.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

namespace {

using cert_test::MakeFile;
using cert_test::Stdout;
using probe_test::ModeOf;

// The trailing slash matters: kLog is made by plain concatenation, and the test of a non-root user
// puts a home folder in front of the same absolute path.
const std::string kFolder = "/var/log/tamrix-probe/";
const std::string kLog = kFolder + "tamrix-cert-operation.log";

// Log folder and rotation folder are the same here, so backups appear beside the live file as kLog
// + ".1" and so on. A failed ASSERT leaves only this helper, and the calling test runs on.
void SetUpOperationLog(uint32_t keep = 1)
{
    ASSERT_EQ(SetOperationLogParam(CERT_LOG_INFO, "tamrix-cert-operation.log", kFolder.c_str(), kFolder.c_str(), keep),
              0);
}

// The text after "[INFO] [time] [who] " of each line.
std::vector<std::string> Messages(const std::string& path = kLog)
{
    std::vector<std::string> out;
    for (const std::string& line : sandbox::ReadLines(path)) {
        // In "[INFO] [2024-03-07 09:05:01] [op@localhost] [tamrix-cert] Start" the first "] [" is
        // at 5, so the second search starts at 8 and finds 27. The user part then starts at 30,
        // and the next "] " ends it. Brackets inside the message are not reached. A line without a
        // second "] [" is kept whole, which makes the comparison fail visibly.
        const size_t at = line.find("] [", line.find("] [") + 3);
        out.push_back(at == std::string::npos ? line : line.substr(line.find("] ", at + 3) + 2));
    }
    return out;
}

TEST(CertOperationLog, RefusesToWriteBeforeSetUp)
{
    int rc = 0;
    EXPECT_EQ(Stdout([&] { rc = WriteOperationLog(CERT_LOG_INFO, "u", "o", "x"); }),
              "OperationLog is not initialized.");
    EXPECT_EQ(rc, CERT_LOG_NOT_READY);
    // The run log has a state and an error code of its own; this test relies on neither log being
    // set up when it starts.
    EXPECT_EQ(WriteRunLog(CERT_LOG_INFO, "m", "f", 1, "x"), CERT_LOG_RUN_NOT_READY);
}

TEST(CertOperationLog, ParameterChecks)
{
    const std::string longName(257, 'n');
    // Each row spoils one argument of a set that is otherwise accepted, so the expected text shows
    // which check refused it. A bad level and a null name are refused without any text.
    const struct {
        uint32_t level;
        const char* name;
        const char* folder;
        const char* rotate;
        uint32_t keep;
        const char* message;
    } refused[] = {
        {4, "a.log", "/l/", "/l/", 1, ""},
        {1, nullptr, "/l/", "/l/", 1, ""},
        {1, "", "/l/", "/l/", 1, "file name invalid\nlog name check failed\n"},
        {1, longName.c_str(), "/l/", "/l/", 1, "file name invalid\nlog name check failed\n"},
        {1, "a/b", "/l/", "/l/", 1, "file name contain invalid char\nlog name check failed\n"},
        {1, "a..b", "/l/", "/l/", 1, "file path contain ..\nlog name check failed\n"},
        {1, "a.log", "/l l/", "/l/", 1, "file path contain invalid char\nlog path check failed\n"},
        {1, "a.log", "/l/../", "/l/", 1, "file path contain ..\nlog path check failed\n"},
        {1, "a.log", "/l/", "", 1, "file path length invalid\nlog rotate path check failed\n"},
        {1, "a.log", "/l/", "/l/", 0, "keep count invalid\n"},
        {1, "a.log", "/l/", "/l/", 21, "keep count invalid\n"},
    };
    for (const auto& c : refused) {
        int rc = 0;
        EXPECT_EQ(Stdout([&] { rc = SetOperationLogParam(c.level, c.name, c.folder, c.rotate, c.keep); }), c.message)
            << (c.name ? c.name : "null");
        EXPECT_EQ(rc, 1);
        // A refused call must not leave a half-filled record that counts as set up.
        EXPECT_FALSE(OperationLogRecord().initialized);
    }
    // A keep count of 20 is accepted here, while 21 is refused in the table above.
    EXPECT_EQ(SetRunLogParam(CERT_LOG_DEBUG, "run.log", "/l/", "/r/", 20), 0);
    EXPECT_TRUE(RunLogRecord().initialized);
}

TEST(CertOperationLog, WritesOneSanitisedLinePerEventInMode0600)
{
    SetUpOperationLog();
    // Each byte outside the kept set becomes one X, so the text keeps its length: '<', '>', '|'
    // and the tab give one each, and the two bytes of the UTF-8 letter give two, hence "eXX".
    EXPECT_EQ(WriteOperationLog(CERT_LOG_INFO, "alice", "10.0.0.1", "a<b>c|d\te\xc3\xa9 ~=@[](),.!'/:_-"), 0);
    // A message filtered out by its level still returns 0, so only the line count below shows that
    // it was dropped.
    EXPECT_EQ(WriteOperationLog(CERT_LOG_WARN, "alice", "x", "above the level"), 0);
    const std::vector<std::string> lines = sandbox::ReadLines(kLog);
    ASSERT_EQ(lines.size(), 1u);
    // [INFO] [YYYY-MM-DD hh:mm:ss] [alice@10.0.0.1] message
    EXPECT_EQ(lines[0].substr(0, 8), "[INFO] [");
    // 8 is the length of "[INFO] [" and 19 that of the time stamp, whose value changes from run to
    // run and is therefore checked by length only.
    EXPECT_EQ(lines[0].size(), 8 + 19 + std::strlen("] [alice@10.0.0.1] aXbXcXdXeXX ~=@[](),.!'/:_-"));
    EXPECT_EQ(lines[0].substr(8 + 19), "] [alice@10.0.0.1] aXbXcXdXeXX ~=@[](),.!'/:_-");
    EXPECT_EQ(ModeOf(kLog), 0600);
    // The test never makes this folder; the first write does, with access for the owner alone.
    EXPECT_EQ(ModeOf("/var/log/tamrix-probe"), 0700);
}

TEST(CertOperationLog, LineLengthLimit)
{
    SetUpOperationLog();
    const OperationLogParam& record = OperationLogRecord();
    // With the newline this makes 4095 bytes, the longest line accepted; the next one has 4096 and
    // is refused.
    std::string fits(4094, 'a');
    fits += '\n';
    EXPECT_EQ(WriteLogLine(fits.data(), fits.size(), &record), 0);
    std::string tooLong(4095, 'b');
    tooLong += '\n';
    int rc = 0;
    EXPECT_EQ(Stdout([&] { rc = WriteLogLine(tooLong.data(), tooLong.size(), &record); }), "log message error!\n");
    EXPECT_EQ(rc, CERT_LOG_BAD_MESSAGE);
    // The refused line must leave no part of itself in the file.
    EXPECT_EQ(sandbox::ReadFile(kLog), fits);
    // A message too long for a line is refused the same way.
    EXPECT_EQ(Stdout([&] { rc = WriteOperationLog(CERT_LOG_INFO, "u", "o", "%s", std::string(5000, 'c').c_str()); }),
              "log message error!\n");
}

TEST(CertOperationLog, RotatesIntoReadOnlyNumberedFiles)
{
    SetUpOperationLog(1);
    // This first write creates the folder and the live file, which the truncate and the old backup
    // below need.
    std::string line = "new line\n";
    ASSERT_EQ(WriteLogLine(line.data(), line.size(), &OperationLogRecord()), 0);
    // Grow the live file to one byte below the limit; an old .1 is in the way.
    ASSERT_EQ(truncate(kLog.c_str(), CERT_LOG_FILE_MAX - 5), 0);
    MakeFile(kLog + ".1", 10, 0400);
    // These 7 bytes on top of CERT_LOG_FILE_MAX - 5 would pass the limit by 2, so the line has to
    // land in a fresh file.
    line = "rotate\n";
    ASSERT_EQ(WriteLogLine(line.data(), line.size(), &OperationLogRecord()), 0);
    EXPECT_EQ(sandbox::ReadFile(kLog), "rotate\n");
    struct stat st {};
    ASSERT_EQ(stat((kLog + ".1").c_str(), &st), 0);
    // The size tells the backups apart: the old .1 had 10 bytes, so this one is the former live
    // file.
    EXPECT_EQ(st.st_size, CERT_LOG_FILE_MAX - 5);
    EXPECT_EQ(ModeOf(kLog + ".1"), 0400);
    // ModeOf gives -1 for a missing file: with a keep count of 1 the old .1 is dropped, not moved
    // to .2.
    EXPECT_EQ(ModeOf(kLog + ".2"), -1);
}

TEST(CertOperationLog, RotationShiftsUpToTheKeepCount)
{
    SetUpOperationLog(3);
    // Set-up alone does not create the folder, so it is made here to hold the backups placed
    // before the first write.
    ASSERT_EQ(mkdir(kFolder.c_str(), 0700), 0);
    // Each backup holds its own number, so its content shows where it went: "1" ends up in .2, "2"
    // in .3, and "3" falls away.
    for (int i = 1; i <= 3; ++i) {
        sandbox::WriteFile(kLog + "." + std::to_string(i), std::to_string(i), 0400);
    }
    MakeFile(kLog, CERT_LOG_FILE_MAX, 0600);
    std::string line = "x\n";
    ASSERT_EQ(WriteLogLine(line.data(), line.size(), &OperationLogRecord()), 0);
    EXPECT_EQ(sandbox::ReadFile(kLog + ".2"), "1");
    EXPECT_EQ(sandbox::ReadFile(kLog + ".3"), "2");
    EXPECT_EQ(ModeOf(kLog + ".4"), -1);
    // The live file had mode 0600; becoming a backup makes it read-only.
    EXPECT_EQ(ModeOf(kLog + ".1"), 0400);
}

TEST(CertOperationLog, RefusesLinkedOrOpenLogFiles)
{
    SetUpOperationLog();
    ASSERT_EQ(mkdir(kFolder.c_str(), 0700), 0);
    // The target is an ordinary file with mode 0600, so the link itself is what gets refused.
    MakeFile("/var/log/elsewhere", 0, 0600);
    ASSERT_EQ(symlink("/var/log/elsewhere", kLog.c_str()), 0);
    int rc = 0;
    EXPECT_EQ(Stdout([&] { rc = WriteOperationLog(CERT_LOG_INFO, "u", "o", "x"); }), "log check error!\n");
    EXPECT_EQ(rc, CERT_LOG_CHECK_FAILED);
    EXPECT_EQ(sandbox::ReadFile("/var/log/elsewhere"), "");

    ASSERT_EQ(unlink(kLog.c_str()), 0);
    // Mode 0602 lets others write, which is enough for a refusal even though the file is empty and
    // no link.
    MakeFile(kLog, 0, 0602);
    EXPECT_EQ(WriteOperationLog(CERT_LOG_INFO, "u", "o", "x"), CERT_LOG_CHECK_FAILED);
    // A log folder others may write is refused before anything is written.
    ASSERT_EQ(unlink(kLog.c_str()), 0);
    ASSERT_EQ(chmod(kFolder.c_str(), 0777), 0);
    EXPECT_EQ(Stdout([&] { rc = WriteOperationLog(CERT_LOG_INFO, "u", "o", "x"); }),
              "Please check the write permission!\nlog check error!\n");
    EXPECT_EQ(ModeOf(kLog), -1);
}

TEST(CertOperationLog, NonRootUsersLogBelowTheirHome)
{
    ASSERT_TRUE(sandbox::MountTmpfs("/home"));
    ASSERT_EQ(mkdir("/home/op", 0700), 0);
    ASSERT_EQ(chown("/home/op", 4242, 4242), 0);
    // The log line and its location both depend on this entry: it gives user 4242 the name and the
    // home folder expected below.
    probe_test::InstallUser(4242, 4242, "/home/op");
    SetUpOperationLog();
    // The set-up was done before the switch of user, with the system-wide folder; the home folder
    // is put in front of it when the line is written.
    const int status = sandbox::RunAs(4242, 4242, [] {
        char* argv[] = {const_cast<char*>("tamrix-cert"), const_cast<char*>("-h"), const_cast<char*>("extra"), nullptr};
        return LogCommandLine(3, argv, CERT_CMD_START);
    });
    EXPECT_EQ(status, 0);
    const std::string log = "/home/op" + kLog;
    const std::vector<std::string> lines = sandbox::ReadLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] [op@localhost] [tamrix-cert -h] Start"), std::string::npos) << lines[0];
    EXPECT_EQ(ModeOf(log), 0600);
    EXPECT_EQ(ModeOf("/home/op/var/log/tamrix-probe"), 0700);
    EXPECT_EQ(ModeOf("/home/op/var"), 0700);
    // Nothing may appear at the system-wide path.
    EXPECT_EQ(ModeOf(kLog), -1);
}

TEST(CertOperationLog, CommandLineText)
{
    SetUpOperationLog();
    const std::string path(1023, 'p');
    const std::string tooLong(1024, 'p');
    // Only a call with exactly four arguments, program name included, is logged in full, even if
    // it starts with "-u". Otherwise a known option is logged without what follows it, and an
    // unknown word such as "foo" is left out. An argument of 1023 characters passes and one of
    // 1024 is refused.
    const struct {
        std::vector<const char*> args;
        int status;
        std::string message; // empty: refused with 3
    } cases[] = {
        {{"tamrix-cert"}, CERT_CMD_START, "[tamrix-cert] Start"},
        {{"tamrix-cert", "foo"}, 0, "[tamrix-cert] Success"},
        {{"tamrix-cert", "-h", "extra"}, CERT_CMD_FAILED, "[tamrix-cert -h] Failed"},
        {{"tamrix-cert", "--help"}, 0, "[tamrix-cert --help] Success"},
        {{"tamrix-cert", "-u", "/a/b.crl"}, 0, "[tamrix-cert -u] Success"},
        {{"tamrix-cert", "--update", "/a/b.crl", "x", "y"}, 0, "[tamrix-cert --update] Success"},
        {{"tamrix-cert", "s.p7", "f<1>", "c.crl"}, 0, "[tamrix-cert s.p7 fX1X c.crl] Success"},
        {{"tamrix-cert", "-u", "b", "c"}, 0, "[tamrix-cert -u b c] Success"},
        {{"tamrix-cert", path.c_str(), "f", "c"}, 0, "[tamrix-cert " + path + " f c] Success"},
        {{"tamrix-cert", tooLong.c_str(), "f", "c"}, 0, ""},
        {{"tamrix-cert", "f", nullptr}, 0, ""},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // No closing null is added, so the count alone bounds the array; in the last row the null
        // is itself a counted argument and must be refused.
        std::vector<char*> argv;
        for (const char* a : c.args) {
            argv.push_back(const_cast<char*>(a));
        }
        int rc = 0;
        const std::string out =
            Stdout([&] { rc = LogCommandLine(static_cast<int>(argv.size()), argv.data(), c.status); });
        if (c.message.empty()) {
            EXPECT_EQ(out, "Illegal parameters!\n");
            EXPECT_EQ(rc, CERT_LOG_NOT_READY);
            continue;
        }
        EXPECT_EQ(rc, 0) << out;
        expected.push_back(c.message);
    }
    // Comparing the whole file in order also proves that the refused rows wrote no line.
    EXPECT_EQ(Messages(), expected);
}

// A login record for `line` (without "/dev/") with `host`.
void AddLoginRecord(const std::string& file, const std::string& line, const std::string& host)
{
    // Zeroing the record and copying at most size - 1 bytes keeps every text field
    // null-terminated.
    struct utmp record {};
    record.ut_type = USER_PROCESS;
    record.ut_pid = 1;
    std::strncpy(record.ut_line, line.c_str(), sizeof(record.ut_line) - 1);
    std::strncpy(record.ut_user, "op", sizeof(record.ut_user) - 1);
    std::strncpy(record.ut_host, host.c_str(), sizeof(record.ut_host) - 1);
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, &record, sizeof(record)), static_cast<ssize_t>(sizeof(record)));
    close(fd);
}

// Writes one line with the origin looked up for a terminal on standard
// input; returns that origin.
std::string OriginOnTerminal(const std::string& host, bool withRecord)
{
    int master = -1;
    int slave = -1;
    char name[256] = {0};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        return "openpty failed";
    }
    // Starting from an empty file leaves at most the one record added below to be found.
    sandbox::WriteFile("/run/utmp", "", 0644);
    if (withRecord) {
        // Login records name the terminal without "/dev/", so "/dev/pts/3" becomes "pts/3".
        AddLoginRecord("/run/utmp", std::string(name).substr(5), host);
    }
    (void)unlink(kLog.c_str());
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, STDIN_FILENO);
        // The null origin asks for the lookup, which starts from the terminal just placed on
        // standard input.
        _exit(WriteOperationLog(CERT_LOG_INFO, "op", nullptr, "m"));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The master stays open until the child has ended, since closing it earlier would hang up the
    // child's terminal.
    close(master);
    close(slave);
    const std::vector<std::string> lines = sandbox::ReadLines(kLog);
    if (lines.size() != 1) {
        return "no line";
    }
    const size_t at = lines[0].find("[op@");
    // Skipping the 4 characters of "[op@" and stopping before ']' leaves the origin. Without a
    // record the terminal's path follows after '|', because the caller cannot know which one was
    // assigned.
    return lines[0].substr(at + 4, lines[0].find(']', at) - at - 4) + (withRecord ? "" : "|" + std::string(name));
}

TEST(CertOperationLog, OriginOfTheUser)
{
    SetUpOperationLog();
    // Standard input is not a terminal under the test runner.
    ASSERT_EQ(WriteOperationLog(CERT_LOG_INFO, "op", nullptr, "m"), 0);
    EXPECT_NE(sandbox::ReadFile(kLog).find("[op@localhost] m"), std::string::npos);

    // A fresh file system over /run keeps the test's login records away from the real ones.
    ASSERT_TRUE(sandbox::MountTmpfs("/run"));
    EXPECT_EQ(OriginOnTerminal("192.0.2.7", true), "192.0.2.7");
    // An empty host and a host name that is no numeric address both count as local.
    EXPECT_EQ(OriginOnTerminal("", true), "localhost");
    EXPECT_EQ(OriginOnTerminal("host.example", true), "localhost");
    // No record: the terminal's own path.
    const std::string noRecord = OriginOnTerminal("", false);
    const size_t bar = noRecord.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(noRecord.substr(0, bar), noRecord.substr(bar + 1));
}

} // namespace
