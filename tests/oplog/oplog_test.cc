// The shared operation-log pieces on their own: the character filter, the
// time stamp, the origin without a terminal, the backup shift and the
// closed standard descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "oplog/oplog.h"

namespace {

TEST(OplogFilter, KeepsTheAllowedSetAndReplacesEveryOtherByte)
{
    std::string text = "Az09 ._[]:-/~'()=,!@%\"#\t\n<>|\xe2\x82\xac";
    oplog::FilterText(&text[0], text.size());
    EXPECT_EQ(text, "Az09 ._[]:-/~'()=,!@XXXXXXXXXXX");
    EXPECT_FALSE(oplog::IsKeptChar('\0'));
}

TEST(OplogTime, PadsEveryField)
{
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 7;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 1;
    EXPECT_EQ(oplog::FormatTime(local), "2024-03-07 09:05:01");
}

TEST(OplogOrigin, NoTerminalOnStandardInput)
{
    // The test runner's standard input is not a terminal.
    EXPECT_EQ(oplog::LookUpOrigin().kind, oplog::Origin::NO_TERMINAL);
}

// In a child that starts with the given standard descriptors closed: the
// closed ones (and only they) are reported and opened on /dev/null, where
// reading finds the end and writing fails as on the closed descriptor, and
// the next file opened takes a number above 2. The child's exit status is
// the number of the first check that failed (0 when none did).
int CheckClosedDescriptors(int closed)
{
    const pid_t child = fork();
    if (child == 0) {
        struct stat null {};
        if (stat("/dev/null", &null) != 0) {
            _exit(1);
        }
        for (int fd = 0; fd <= 2; ++fd) {
            if ((closed & (1 << fd)) != 0) {
                (void)close(fd);
            }
        }
        if (oplog::OpenClosedStandardDescriptors() != closed) {
            _exit(2);
        }
        for (int fd = 0; fd <= 2; ++fd) {
            if ((closed & (1 << fd)) == 0) {
                continue;
            }
            struct stat st {};
            char byte = 0;
            if (fstat(fd, &st) != 0 || st.st_rdev != null.st_rdev || (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY ||
                (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) {
                _exit(3);
            }
            if (read(fd, &byte, 1) != 0 || write(fd, "x", 1) != -1 || errno != EBADF) {
                _exit(4);
            }
        }
        const int next = open("/dev/null", O_RDONLY);
        _exit(next > 2 ? 0 : 5);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(OplogStandardDescriptors, TheClosedOnesAreOpenedOnDevNullForReadingOnly)
{
    for (const int closed : {0, 1 << 1, (1 << 0) | (1 << 2), 7}) {
        EXPECT_EQ(CheckClosedDescriptors(closed), 0) << "closed descriptors (bits): " << closed;
    }
}

// Backups as names in a map: number -> content.
struct FakeBackups {
    std::map<unsigned, std::string> files;
    std::vector<std::string> steps;
    unsigned failName = 0; // the number whose name fails, 0 for none

    oplog::BackupSteps Steps()
    {
        oplog::BackupSteps s;
        s.name = [this](unsigned n, std::string* name) {
            *name = std::to_string(n);
            return n != failName;
        };
        s.exists = [this](const std::string& name) { return files.count(std::stoul(name)) != 0; };
        s.drop = [this](const std::string& name) {
            steps.push_back("drop " + name);
            files.erase(std::stoul(name));
            return true;
        };
        s.moveUp = [this](unsigned n, const std::string& name) {
            steps.push_back("move " + name);
            files[n + 1] = files[n];
            files.erase(n);
            return true;
        };
        return s;
    }
};

TEST(OplogShift, StopsAtTheFirstGapAndWalksDownFromTheTop)
{
    FakeBackups b;
    b.files = {{1, "a"}, {2, "b"}, {4, "d"}};
    ASSERT_TRUE(oplog::ShiftBackups(1, 10, b.Steps()));
    EXPECT_EQ(b.steps, (std::vector<std::string>{"move 2", "move 1"}));
    EXPECT_EQ(b.files, (std::map<unsigned, std::string>{{2, "a"}, {3, "b"}, {4, "d"}}));
}

TEST(OplogShift, TheBackupAtTheKeepCountFallsAway)
{
    FakeBackups b;
    b.files = {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}};
    ASSERT_TRUE(oplog::ShiftBackups(1, 3, b.Steps()));
    EXPECT_EQ(b.steps, (std::vector<std::string>{"drop 3", "move 2", "move 1"}));
    EXPECT_EQ(b.files, (std::map<unsigned, std::string>{{2, "a"}, {3, "b"}, {4, "d"}}));

    // Starting above the keep count drops that backup alone.
    FakeBackups above;
    above.files = {{2, "b"}};
    ASSERT_TRUE(oplog::ShiftBackups(2, 1, above.Steps()));
    EXPECT_EQ(above.steps, (std::vector<std::string>{"drop 2"}));
}

TEST(OplogShift, AFailingStepEndsTheShiftBeforeAnythingBelowIt)
{
    FakeBackups b;
    b.files = {{1, "a"}, {2, "b"}};
    b.failName = 3;
    EXPECT_FALSE(oplog::ShiftBackups(1, 10, b.Steps()));
    EXPECT_TRUE(b.steps.empty());

    FakeBackups refused;
    refused.files = {{1, "a"}, {2, "b"}};
    oplog::BackupSteps steps = refused.Steps();
    steps.moveUp = [&refused](unsigned n, const std::string&) {
        refused.steps.push_back("refuse " + std::to_string(n));
        return false;
    };
    EXPECT_FALSE(oplog::ShiftBackups(1, 10, steps));
    EXPECT_EQ(refused.steps, (std::vector<std::string>{"refuse 2"}));
}

} // namespace
