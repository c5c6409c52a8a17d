// The operation log: line format, origin and user, and the abnormal flag.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include "Common/error_info.h"
#include "Common/operation_log.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

using probe_test::OPERATION_LOG;

namespace {

// Each test starts with a cleared log directory and a standard input that is no terminal, so the
// expected origin does not depend on where the tests are run.
class OperationLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe_test::ClearLogDirectory();
        const int null = open("/dev/null", O_RDONLY);
        ASSERT_GE(null, 0);
        ASSERT_EQ(dup2(null, STDIN_FILENO), STDIN_FILENO);
        close(null);
    }
};

// The record is a local, so it is finished and destroyed by the time this returns; callers can
// check the log file and the flag straight away.
void Record(const std::string& text)
{
    Common::OperationLog record;
    record.Stream() << text;
}

TEST_F(OperationLogTest, StartRecordWithoutTerminal)
{
    Record("[tamrix-probe -v]Executing");
    const std::vector<std::string> lines = sandbox::ReadLines(OPERATION_LOG);
    ASSERT_EQ(lines.size(), 1u);
    // regex_match has to cover the whole line, so extra text before or after the record fails too.
    // The caller's text supplies only the part from [tamrix-probe -v] on.
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(\[INFO\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[0@localhost\]\[tamrix-probe -v\]Executing)")))
        << lines[0];
    EXPECT_EQ(probe_test::ModeOf(OPERATION_LOG), 0600);
    EXPECT_FALSE(OperationLogAbnormal);
    EXPECT_TRUE(probe_test::RunLogLines().empty()) << "the operation log wrote a run-log line";
}

TEST_F(OperationLogTest, UserIsTheRealUserId)
{
    ASSERT_EQ(mkdir("/var/log/tamrix-probe", 0777), 0);
    // The user is read from the prefix the stream already holds after construction, so the result
    // does not depend on whether user 4242 can write the log.
    const int status = sandbox::RunAs(4242, 4242, [] {
        Common::OperationLog record;
        return record.Stream().str().find("[4242@localhost]") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(OperationLogTest, FailureSetsFlagAndLaterRecordsAreDropped)
{
    ASSERT_EQ(mkdir("/var/log/tamrix-probe", 0700), 0);
    sandbox::WriteFile(OPERATION_LOG, "", 0600);
    ASSERT_EQ(chown(OPERATION_LOG, 4242, 4242), 0);
    Record("refused");
    EXPECT_TRUE(OperationLogAbnormal);
    // The refusal of the command that follows says why.
    EXPECT_EQ(GetWarningSet(), std::set<std::string>{std::string("The operation log ") + OPERATION_LOG +
                                                     " was not written: it belongs to neither root nor the user "
                                                     "running the program."});
    // With the ownership put right, only the flag set by the first failure can still keep the next
    // record out of the file.
    ASSERT_EQ(chown(OPERATION_LOG, 0, 0), 0); // the cause goes away
    Record("dropped");
    EXPECT_EQ(sandbox::ReadFile(OPERATION_LOG), "");
}

TEST_F(OperationLogTest, OverLongLineSetsFlag)
{
    // The prefix counts towards the length: [INFO] has 6 bytes, the time 21 and [0@localhost] 13,
    // so 4096 letters make at least 4136 bytes, hence 41 and two digits in the warning.
    Record(std::string(4096, 'a'));
    EXPECT_TRUE(OperationLogAbnormal);
    // -1 rather than a mode: the refused record does not even create the file.
    EXPECT_EQ(probe_test::ModeOf(OPERATION_LOG), -1);
    const std::set<std::string> warnings = GetWarningSet();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(std::regex_match(*warnings.begin(), std::regex(std::string("The operation log ") + OPERATION_LOG +
                                                               " was not written: the record has 41\\d\\d bytes, "
                                                               "4096 or more\\.")))
        << *warnings.begin();
}

// A child with a pseudo-terminal on standard input and the given login
// records in /run/utmp reports the origin it computes.
std::string OriginOnTerminal(const std::vector<std::pair<std::string, std::string>>& records, bool matchTerminal)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return "no pty";
    }
    const std::string slave = ptsname(master);
    // Login records name the line without /dev/, so /dev/pts/3 becomes pts/3.
    const std::string line = slave.substr(5); // "pts/N"
    {
        // Truncating drops the records of an earlier call.
        const int fd = open("/run/utmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (const auto& r : records) {
            struct utmp entry {};
            entry.ut_type = USER_PROCESS;
            const std::string recordLine = matchTerminal && r.first == "*" ? line : r.first;
            strncpy(entry.ut_line, recordLine.c_str(), sizeof(entry.ut_line));
            strncpy(entry.ut_host, r.second.c_str(), sizeof(entry.ut_host));
            (void)!write(fd, &entry, sizeof(entry));
        }
        close(fd);
    }
    sandbox::TempDir out;
    const std::string result = out / "origin";
    // The changed standard input and the flag stay in the child. The parent keeps the master open
    // until the child has ended, as closing it would hang up the terminal.
    const int status = sandbox::RunAs(0, 0, [&] {
        const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
            return 1;
        }
        OperationLogAbnormal = true; // compute the prefix only
        Common::OperationLog record;
        const std::string prefix = record.Stream().str();
        const size_t at = prefix.find("[0@");
        // Skips the three characters of [0@ and drops the closing bracket: in a 40-byte prefix
        // with the match at 27, 40 - 27 - 4 = 9 characters remain, localhost. Without a match the
        // whole prefix is handed back, so the failed comparison shows it.
        sandbox::WriteFile(result, at == std::string::npos ? prefix : prefix.substr(at + 3, prefix.size() - at - 4));
        return 0;
    });
    close(master);
    // Neither this text nor "no pty" equals an expected origin, so a failed setup fails the test.
    return status == 0 ? sandbox::ReadFile(result) : "child failed";
}

TEST_F(OperationLogTest, OriginComesFromTheTerminalsLoginRecord)
{
    ASSERT_TRUE(sandbox::MountTmpfs("/run"));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string device = ptsname(master);
    close(master);

    EXPECT_EQ(OriginOnTerminal({{"tty1", ""}, {"*", "192.168.1.20"}}, true), "192.168.1.20");
    // A host that is a name, or the loopback address below, counts as local; only the numeric
    // remote address above is reported.
    EXPECT_EQ(OriginOnTerminal({{"*", "build-host.example"}}, true), "localhost");
    EXPECT_EQ(OriginOnTerminal({{"*", "::1"}}, true), "localhost");
    // With no record for the terminal the origin is its device path. Its number varies, so only
    // the start is compared.
    EXPECT_EQ(OriginOnTerminal({{"pts/999", "10.0.0.1"}}, true).rfind("/dev/pts/", 0), 0u);
    std::vector<std::pair<std::string, std::string>> many(1100, {"tty9", "10.0.0.1"});
    many.push_back({"*", "10.0.0.2"}); // beyond the first 1024 records
    EXPECT_EQ(OriginOnTerminal(many, true).rfind("/dev/pts/", 0), 0u);
}

} // namespace
