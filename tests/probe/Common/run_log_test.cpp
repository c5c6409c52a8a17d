// The run log: line format, level and character filters, the length limit,
// where the file goes and what it refuses to touch.
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/error_info.h"
#include "Common/log.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

using probe_test::RUN_LOG;

namespace {

// Every test on this fixture starts with the log directory cleared, so line counts, modes and file
// contents come from that test's own records.
class RunLog : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
};

void Log(int level, const std::string& message, const std::string& file = "/a/b/chip.x")
{
    // The CommonLog is a temporary that ends at the semicolon, so the record is complete when Log
    // returns and a test can read the file straight afterwards.
    Common::CommonLog(file, "F", 88, level).Stream() << message;
}

TEST_F(RunLog, LineHasLevelTimeLocationAndMessage)
{
    Log(Common::LEVEL_INFO, "M");
    const std::vector<std::string> lines = probe_test::RunLogLines();
    ASSERT_EQ(lines.size(), 1u);
    // regex_match has to cover the whole line, so nothing may precede the level or follow the
    // message. It also shows that /a/b/ is cut from the file path and only chip.x remains.
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(\[INFO\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[chip\.x F:88\] M)")))
        << lines[0];
    EXPECT_EQ(sandbox::ReadFile(RUN_LOG).back(), '\n');
}

TEST_F(RunLog, LevelsBelowOneAreNotWrittenAndNamesFollowTheLevel)
{
    // The loop also sends a debug record, but four lines are expected. The first line must
    // therefore hold level1, which is why index i is compared with i + 1 below.
    for (int level = Common::LEVEL_DEBUG; level <= Common::LEVEL_FATAL; ++level) {
        Log(level, "level" + std::to_string(level), "nofolder.cpp");
    }
    const std::vector<std::string> lines = probe_test::RunLogLines();
    ASSERT_EQ(lines.size(), 4u);
    const char* names[] = {"[INFO]", "[WARN]", "[ERROR]", "[FATAL]"};
    for (size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(lines[i].rfind(names[i], 0), 0u) << lines[i];
        // A file name without a slash is kept whole.
        EXPECT_NE(lines[i].find("[nofolder.cpp F:88] level" + std::to_string(i + 1)), std::string::npos) << lines[i];
    }
}

TEST(RunLogTime, FieldsArePaddedWithZeros)
{
    EXPECT_EQ(Common::FormatLogTime(probe_test::LocalTime(2024, 3, 7, 9, 5, 1)), "[2024-03-07 09:05:01]");
    // At midnight the hour has to appear as 00 and not be dropped or shown as 12.
    EXPECT_EQ(Common::FormatLogTime(probe_test::LocalTime(2024, 1, 7, 0, 5, 1)), "[2024-01-07 00:05:01]");
}

TEST(RunLogFilter, ReplacesEveryByteOutsideTheAllowedSet)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"100% done", "100X done"},
        {"a\tb\"c#d\ne", "aXbXcXdXe"},
        {"\xe2\x82\xac", "XXX"}, // one three-byte UTF-8 character
        {"'()=,!@~/._[]:- ", "'()=,!@~/._[]:- "},
        {"Az09", "Az09"},
    };
    for (const auto& c : cases) {
        // FilterCharacters rewrites the string in place, so each const case is copied first. Tab,
        // quote, hash and newline each become one X, which keeps the length unchanged.
        std::string text = c.in;
        Common::CommonLog::FilterCharacters(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST_F(RunLog, LineOf4096BytesIsDroppedAnd4095IsWritten)
{
    size_t prefix = 0;
    {
        Common::CommonLog probe("/a/b/chip.x", "F", 88, Common::LEVEL_INFO);
        // The stream already holds the level, time and location before any message is added, so
        // its length here is the header's share of the limit.
        prefix = probe.Stream().str().size();
        // Filling up to 4095 counts the header but not the newline: a header of 50 bytes would
        // leave 4045 for the message.
        probe.Stream() << std::string(4095 - prefix, 'a');
    }
    {
        // The same arguments give a header of the same length, as the time has a fixed width, so
        // the measured prefix still holds. One byte more makes 4096, and the record is dropped
        // whole instead of being cut.
        Common::CommonLog probe("/a/b/chip.x", "F", 88, Common::LEVEL_INFO);
        probe.Stream() << std::string(4096 - prefix, 'b');
    }
    const std::vector<std::string> lines = probe_test::RunLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 4095u);
    EXPECT_EQ(lines[0].back(), 'a');
}

TEST_F(RunLog, RootCreatesDirectory0700AndFile0600)
{
    Log(Common::LEVEL_WARN, "first");
    EXPECT_EQ(probe_test::ModeOf("/var/log/tamrix-probe"), 0700);
    EXPECT_EQ(probe_test::ModeOf(RUN_LOG), 0600);
}

TEST_F(RunLog, ForeignOwnedFileIsLeftUntouched)
{
    // This mkdir succeeds only if the directory is gone, so ClearLogDirectory has to remove the
    // directory itself and not just the file.
    ASSERT_EQ(mkdir("/var/log/tamrix-probe", 0700), 0);
    sandbox::WriteFile(RUN_LOG, "foreign\n", 0600);
    // Mode and directory match what the log creates for itself, which leaves the owner as the only
    // reason to refuse the file.
    ASSERT_EQ(chown(RUN_LOG, 4242, 4242), 0);
    Log(Common::LEVEL_ERROR, "not written");
    EXPECT_EQ(sandbox::ReadFile(RUN_LOG), "foreign\n");
}

TEST_F(RunLog, NonRootUserLogsBelowHome)
{
    ASSERT_TRUE(sandbox::MountTmpfs("/home"));
    ASSERT_EQ(mkdir("/home/op", 0700), 0);
    // The user must own the home directory, since the log creates the var/log chain below it with
    // that user's rights.
    ASSERT_EQ(chown("/home/op", 4242, 4242), 0);
    probe_test::InstallUser(4242, 4242, "/home/op");
    // The lambda reports through its return value, which RunAs hands back as the status: 0 for the
    // expected path, 1 for another.
    const int status = sandbox::RunAs(4242, 4242, [] {
        Log(Common::LEVEL_INFO, "as op");
        return GetRunLogPath() == "/home/op/var/log/tamrix-probe/tamrix-probe.log" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    const std::string path = "/home/op/var/log/tamrix-probe/tamrix-probe.log";
    EXPECT_NE(sandbox::ReadFile(path).find("] as op\n"), std::string::npos);
    // All three levels were missing, so each one must have been created by the log with the
    // private mode and the user's ownership, not only the last.
    for (const char* dir : {"/home/op/var", "/home/op/var/log", "/home/op/var/log/tamrix-probe"}) {
        EXPECT_EQ(probe_test::ModeOf(dir), 0700) << dir;
        EXPECT_EQ(probe_test::OwnerOf(dir), 4242) << dir;
    }
    EXPECT_EQ(probe_test::ModeOf(path), 0600);
}

TEST_F(RunLog, UncreatableDirectoryAddsOneWarning)
{
    ASSERT_TRUE(sandbox::MountTmpfs("/home"));
    ASSERT_EQ(mkdir("/home/op", 0755), 0); // root's, so op cannot create below it
    probe_test::InstallUser(4242, 4242, "/home/op");
    const int status = sandbox::RunAs(4242, 4242, [] {
        // Three lost records must leave a single warning. The warnings are held as a set, so the
        // same text is kept once.
        for (int i = 0; i < 3; ++i) {
            Log(Common::LEVEL_ERROR, "lost");
        }
        const std::set<std::string> expected{
            "Failed to create log directory for file `/home/op/var/log/tamrix-probe/tamrix-probe.log', logs will "
            "be lost."};
        return GetWarningSet() == expected ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(RunLog, NoPasswordEntryMeansNoRunLog)
{
    // No account was installed for this user id, so there is no home directory to build a path
    // from and the path stays empty.
    const int status = sandbox::RunAs(4999, 4999, [] { return GetRunLogPath().empty() ? 0 : 1; });
    EXPECT_EQ(status, 0);
}

TEST(LogDirectory, DepthBoundsTheMissingChain)
{
    sandbox::TempDir temp;
    std::string deep = temp.Path();
    for (int i = 0; i < 10; ++i) {
        deep += "/d" + std::to_string(i);
    }
    EXPECT_FALSE(CreateLogDirectory(deep + "/file", 10)); // ten missing directories
    // A mode of -1 stands for a path that does not exist: the refusal comes before even the first
    // directory of the chain is made.
    EXPECT_EQ(probe_test::ModeOf(temp / "d0"), -1);
    // The last component is the file and is not created, so d0 to d8 make nine missing
    // directories, one below the depth of 10.
    EXPECT_TRUE(CreateLogDirectory(temp.Path() + "/d0/d1/d2/d3/d4/d5/d6/d7/d8/file", 10)); // nine
    EXPECT_EQ(probe_test::ModeOf(temp.Path() + "/d0/d1/d2/d3/d4/d5/d6/d7/d8"), 0700);
    EXPECT_FALSE(CreateLogDirectory("x/y", 0));
    // A bare file name has no directory part, so there is nothing to create and the call succeeds.
    EXPECT_TRUE(CreateLogDirectory("file", 1));
}

} // namespace
