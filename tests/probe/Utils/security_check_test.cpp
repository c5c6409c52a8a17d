// Path checks and the safe open: lengths, characters, links, owners, modes,
// sizes, and objects that are not regular files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/security_check.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

namespace {

// Tries the path checks, the safe open functions and SplitString, mostly on real files in a
// temporary directory that lasts for one test. File creates a file with a given mode and owner,
// and the functions under test then accept or refuse it. Refusals surface in three ways: the
// checks write to the run log when their flag asks for it, SafeOpen prints to standard output,
// which OpenOutput captures, and SafeOpenResultFile hands back a reason. Changing owners, mounting
// and switching users need root, so the tests must run with that privilege.
class FileChecks : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
    // Returns the full path of a new file holding "content". The owner id is used for the group as
    // well; the default 0 is root.
    std::string File(const std::string& name, mode_t mode = 0600, uid_t owner = 0)
    {
        const std::string path = temp / name;
        sandbox::WriteFile(path, "content", mode);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        return path;
    }
    sandbox::TempDir temp;
};

TEST_F(FileChecks, PathLengthAndCharacters)
{
    // 4096 characters is the longest path accepted, and the empty path is refused with the same
    // record as one that is too long.
    EXPECT_TRUE(CheckPathLength(std::string(4096, 'a'), false));
    EXPECT_FALSE(CheckPathLength(std::string(4097, 'a'), false));
    EXPECT_FALSE(CheckPathLength("", true));
    EXPECT_TRUE(probe_test::RunLogHas("] filePathLen out of bounds!"));

    EXPECT_TRUE(CheckPathSymbols("/a-b.c/D_9:x ~y", false));
    // The fourth path holds a two-byte UTF-8 letter: bytes outside ASCII are refused like the
    // punctuation and the tab.
    for (const std::string bad : {"/a$b", "/a,b", "/a+b", "/\xc3\xa9", "/a\tb"}) {
        EXPECT_FALSE(CheckPathSymbols(bad, true)) << bad;
    }
    // The record shows an X where the refused character stood, as for "/a$b".
    EXPECT_TRUE(probe_test::RunLogHas("] /aXb:filePath has an invalid symbol!"));
}

TEST_F(FileChecks, SoftLinks)
{
    const std::string target = File("target");
    const std::string link = temp / "link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(CheckSoftLink(link, true));
    EXPECT_TRUE(probe_test::RunLogHas("] " + link + ":filePath has a soft link!"));
    // A path that does not exist fails the link check too, with a record of its own.
    EXPECT_FALSE(CheckSoftLink(temp / "missing", true));
    EXPECT_TRUE(probe_test::RunLogHas("] fileName does not exist!"));

    // Below /sys a link passes the link check, but the whole check still
    // refuses it: a link has every permission bit set.
    ASSERT_TRUE(sandbox::MountTmpfs("/mnt"));
    // The directory is made under /mnt and then appears as /sys/sysfoo through the bind mount,
    // because directories cannot be created in the real /sys.
    ASSERT_EQ(mkdir("/mnt/sysfoo", 0755), 0);
    ASSERT_TRUE(sandbox::BindMount("/mnt", "/sys"));
    ASSERT_EQ(symlink(target.c_str(), "/sys/sysfoo/link"), 0);
    EXPECT_TRUE(CheckSoftLink("/sys/sysfoo/link", false));
    EXPECT_FALSE(CheckFileSecurity("/sys/sysfoo/link", 0, true, false));
    EXPECT_TRUE(probe_test::RunLogHas("] /sys/sysfoo/link XXPlease check the write permission!"));

    // A regular file reached through a linked directory passes.
    const std::string linkedDir = temp / "linked-dir";
    ASSERT_EQ(symlink(temp.Path().c_str(), linkedDir.c_str()), 0);
    // The link is in the middle of the path. The last component is the regular file "target", and
    // only that one matters here.
    EXPECT_TRUE(CheckFileSecurity(linkedDir + "/target", 0, false, true));
}

TEST_F(FileChecks, OwnerModeAndSize)
{
    const struct {
        mode_t mode;
        uid_t owner;
        // When true, write permission for the group is refused as well: 0664 passes with false and
        // fails with true. Write permission for others, as in 0646, fails even with false.
        bool groupWrite;
        bool pass;
        // The text expected in the log after the path, or nullptr for a case that passes.
        const char* record;
    } cases[] = {
        {0600, 0, true, true, nullptr},
        {0664, 0, false, true, nullptr},
        {0664, 0, true, false, " XXPlease check the write permission!"},
        {0646, 0, false, false, " XXPlease check the write permission!"},
        {0600, 4242, false, false, " XX Please check the folder owner!"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case a new file, so no mode or owner carries over from the case
        // before.
        const std::string path = File("f" + std::to_string(n++), c.mode, c.owner);
        EXPECT_EQ(CheckFileOwnerAndMode(path, 0, true, c.groupWrite), c.pass) << path;
        if (c.record != nullptr) {
            EXPECT_TRUE(probe_test::RunLogHas("] " + path + c.record)) << path;
        }
    }
    const std::string sized = temp / "sized";
    probe_test::MakeFileOfSize(sized, 1048575);
    // The second argument is a limit in units of 1048576 bytes, and the size must stay below it:
    // 1048575 passes with a limit of 1, 1048576 does not. A limit of 0 switches the size check
    // off, as the last call shows.
    EXPECT_TRUE(CheckFileOwnerAndMode(sized, 1, true, true));
    probe_test::MakeFileOfSize(sized, 1048576);
    EXPECT_FALSE(CheckFileOwnerAndMode(sized, 1, true, true));
    EXPECT_TRUE(probe_test::RunLogHas("] fileSize out of bounds!"));
    EXPECT_TRUE(CheckFileOwnerAndMode(sized, 0, true, true));

    // The directories above are not examined: /tmp-like folders are fine.
    ASSERT_EQ(chmod(temp.Path().c_str(), 01777), 0);
    EXPECT_TRUE(CheckFileSecurity(File("in-sticky"), 0, false, true));
}

TEST_F(FileChecks, SilentChecksLeaveNoRecord)
{
    EXPECT_FALSE(CheckFileSecurity(temp / "missing", 0, false, true));
    EXPECT_FALSE(CheckFileSecurity("/bad$path", 0, false, true));
    // Both calls above pass false for the logging flag, so their refusals must leave the log
    // empty.
    EXPECT_TRUE(probe_test::RunLogLines().empty());
}

// Returns what SafeOpen printed and passes the descriptor out through fd, which the caller must
// close when it is not negative. GoogleTest allows one capture at a time, so this must not be
// called while another is active.
std::string OpenOutput(const std::string& path, int flags, int mode, int& fd)
{
    testing::internal::CaptureStdout();
    fd = SafeOpen(path, flags, mode);
    return testing::internal::GetCapturedStdout();
}

TEST_F(FileChecks, SafeOpenRefusesWhatIsNotASafeRegularFile)
{
    const std::string fifo = temp / "fifo";
    // Opening a FIFO that has no peer normally blocks, so a SafeOpen that waited for one would
    // hang this test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = temp / "link";
    ASSERT_EQ(symlink(File("target").c_str(), link.c_str()), 0);
    const std::string big = temp / "big";
    // One byte over the limit; the same file is cut to exactly the limit further down and then
    // accepted.
    probe_test::MakeFileOfSize(big, SAFE_OPEN_MAX_SIZE + 1);

    const struct {
        std::string path;
        int flags;
        const char* message;
    } refused[] = {
        {fifo, O_RDONLY, "filePath is not a file!\n"}, // must not block
        {fifo, O_WRONLY, "filePath is not a file!\n"},
        {"/dev/null", O_RDONLY, "filePath is not a file!\n"},
        {temp.Path(), O_RDONLY, "filePath is not a file!\n"},
        {temp / "missing", O_RDONLY, "Open error!\n"},
        {link, O_RDONLY, "FilePath is symbolic link!\n"},
        {big, O_RDONLY, "FileSize out of bounds!\n"},
        {File("foreign", 0600, 4242), O_RDONLY, "Please check the folder owner!\n"},
        {File("world-writable", 0646), O_RDONLY, "Please check the write permission!\n"},
    };
    for (const auto& c : refused) {
        // Starts at 0, a valid descriptor number, so that -1 can only come from SafeOpen.
        int fd = 0;
        EXPECT_EQ(OpenOutput(c.path, c.flags, -1, fd), c.message) << c.path;
        EXPECT_EQ(fd, -1) << c.path;
    }

    probe_test::MakeFileOfSize(big, SAFE_OPEN_MAX_SIZE);
    int fd = -1;
    EXPECT_EQ(OpenOutput(big, O_RDONLY, -1, fd), "");
    ASSERT_GE(fd, 0);
    // The descriptor must close on exec, so that programs started later do not inherit it, and
    // must be in ordinary blocking mode for its user.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
}

TEST_F(FileChecks, SafeOpenCreatesWithTheGivenMode)
{
    const std::string path = temp / "new.log";
    int fd = -1;
    EXPECT_EQ(OpenOutput(path, O_WRONLY | O_CREAT | O_APPEND, 0600, fd), "");
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(probe_test::ModeOf(path), 0600);
    // The same flags must work whether the file is new or already there, as for a log that is
    // appended to on every start.
    EXPECT_EQ(OpenOutput(path, O_WRONLY | O_CREAT | O_APPEND, 0600, fd), ""); // exists now
    ASSERT_GE(fd, 0);
    close(fd);

    // A link planted where the file is to be created is not followed.
    const std::string planted = temp / "planted.log";
    const std::string victim = File("victim");
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    // Following the link with O_TRUNC would have emptied the victim, so its content is checked as
    // well as the message.
    EXPECT_EQ(OpenOutput(planted, O_WRONLY | O_CREAT | O_TRUNC, 0600, fd), "FilePath is symbolic link!\n");
    EXPECT_EQ(sandbox::ReadFile(victim), "content");
}

TEST_F(FileChecks, SafeOpenTruncatesOnlyWhatPassedItsChecks)
{
    // A refused file keeps its content: the truncation waits for the checks.
    const std::string foreign = File("foreign", 0600, 4242);
    const std::string shared = File("shared", 0666);
    int fd = 0;
    EXPECT_EQ(OpenOutput(foreign, O_WRONLY | O_TRUNC, -1, fd), "Please check the folder owner!\n");
    // The mode argument applies only to a file being created. This one exists with 0666, so it is
    // refused for the mode it has.
    EXPECT_EQ(OpenOutput(shared, O_WRONLY | O_CREAT | O_TRUNC, 0600, fd), "Please check the write permission!\n");
    EXPECT_EQ(sandbox::ReadFile(foreign), "content");
    EXPECT_EQ(sandbox::ReadFile(shared), "content");

    // An accepted one is emptied, whatever its size.
    const std::string big = temp / "big";
    probe_test::MakeFileOfSize(big, SAFE_OPEN_MAX_SIZE + 1);
    // The size limit does not apply when the content is to be discarded: a file of this size is
    // refused for plain reading in the test above.
    EXPECT_EQ(OpenOutput(big, O_WRONLY | O_TRUNC, -1, fd), "");
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(sandbox::ReadFile(big), "");
}

TEST_F(FileChecks, SafeOpenResultFileRefusesASecondLinkSilently)
{
    // A result file with another name elsewhere would be rewritten under
    // that name too: refused, untouched, and the reason handed back instead
    // of printed (standard output may carry a JSON document).
    const std::string elsewhere = File("elsewhere");
    const std::string result = temp / "result.txt";
    // A hard link: both names stand for the same file. Owner and mode are acceptable, which leaves
    // the link count as the only objection.
    ASSERT_EQ(link(elsewhere.c_str(), result.c_str()), 0);
    std::string reason;
    testing::internal::CaptureStdout();
    int fd = SafeOpenResultFile(result, O_WRONLY | O_CREAT | O_TRUNC, 0600, reason);
    const std::string linkedOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(reason, "filePath has more than one link!");
    EXPECT_EQ(sandbox::ReadFile(elsewhere), "content");
    // SafeOpen itself does not look at the links.
    EXPECT_EQ(OpenOutput(result, O_RDONLY, -1, fd), "");
    ASSERT_GE(fd, 0);
    close(fd);

    // Its other refusals are SafeOpen's, and a file of one name is written.
    reason.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(SafeOpenResultFile(File("foreign", 0600, 4242), O_WRONLY | O_TRUNC, 0600, reason), -1);
    // Removing the other name brings the link count back to one, and the result file refused
    // before is now accepted.
    ASSERT_EQ(unlink(elsewhere.c_str()), 0);
    fd = SafeOpenResultFile(result, O_WRONLY | O_CREAT | O_TRUNC, 0600, reason);
    const std::string otherOut = testing::internal::GetCapturedStdout();
    // Read after both calls: the reason comes from the refused foreign file, and the successful
    // open that followed left it in place.
    EXPECT_EQ(reason, "Please check the folder owner!");
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(sandbox::ReadFile(result), "");
    EXPECT_EQ(linkedOut + otherOut, "");
}

TEST_F(FileChecks, SafeOpenAsUserAcceptsOwnFile)
{
    const std::string own = File("own", 0600, 4242);
    // The lambda runs as user 4242 and reports through its return value, 0 for success. A file of
    // this owner is refused when root opens it, so acceptance here shows that the caller's own id
    // counts.
    const int status = sandbox::RunAs(4242, 4242, [&] {
        const int fd = SafeOpen(own, O_RDONLY);
        const bool ok = fd >= 0;
        if (ok) {
            close(fd);
        }
        return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(SplitString, KeepsInnerEmptyPiecesAndCapsTheCuts)
{
    using V = std::vector<std::string>;
    // A delimiter at the end adds no empty piece, whereas one at the start does, as the next line
    // shows.
    EXPECT_EQ(SplitString("a,,b,", ","), (V{"a", "", "b"}));
    EXPECT_EQ(SplitString(",a", ","), (V{"", "a"}));
    EXPECT_EQ(SplitString("", ","), V{});
    EXPECT_EQ(SplitString("k=v", "="), (V{"k", "v"}));
    EXPECT_EQ(SplitString("a::b", "::"), (V{"a", "b"}));

    std::string many;
    for (int i = 0; i < 5000; ++i) {
        many += "x,";
    }
    const V pieces = SplitString(many, ",");
    // At most 4097 cuts are made, and whatever follows the last cut becomes one final piece. Of
    // the 5000 "x," pairs 903 remain, so that piece has 1806 characters, commas included.
    ASSERT_EQ(pieces.size(), 4098u);
    EXPECT_EQ(pieces[4096], "x");
    EXPECT_EQ(pieces[4097].size(), (5000u - 4097u) * 2u);

    // An empty delimiter matches without moving forward, so the cap is what ends the loop: 4097
    // empty pieces, then the whole input.
    const V empty = SplitString("ab", "");
    ASSERT_EQ(empty.size(), 4098u);
    EXPECT_EQ(empty[4096], "");
    EXPECT_EQ(empty[4097], "ab");
}

} // namespace
