// Path checks and the checked open of tamrix-cert.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cert_test_util.h"
#include "file_check.h"
#include "sandbox.hpp"

namespace {

using cert_test::MakeDir;
using cert_test::MakeFile;
using cert_test::Stdout;

constexpr long long kMiB = 1048576;

// Tests work with absolute paths below /srv, so each one first mounts a tmpfs there. The mount is
// a fatal assertion: when it fails, gtest skips the test body and nothing is created on the
// underlying folder.
class FileCheck : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox::MountTmpfs("/srv")); }

    // The length goes in separately from the characters, and a limitMiB of 0 leaves the size
    // unchecked.
    static bool Check(const std::string& path, uint32_t limitMiB = 0, bool print = true)
    {
        return CheckFilePath(path.c_str(), path.size(), limitMiB, print);
    }
    // The message a refused path prints, "" when it passes.
    static std::string Refusal(const std::string& path, uint32_t limitMiB = 0)
    {
        bool ok = false;
        std::string out = Stdout([&] { ok = Check(path, limitMiB); });
        // A passing path gives "" whatever was captured, so comparing with "" asserts acceptance.
        return ok ? "" : out;
    }
};

TEST_F(FileCheck, LengthAndCharacters)
{
    MakeDir("/srv/d");
    MakeFile("/srv/d/Az09-._~");
    // One name of 1019 characters exceeds the 255-byte limit Linux puts on a name, so the lookup
    // must fail. Reaching that failure shows that 1024 passes the length check, while one more
    // character is stopped by it.
    const std::string deep = "/srv/" + std::string(1019, 'a'); // 1024 characters, missing
    // The message tells which check refused the path. The row with ".." uses only characters the
    // first row proves legal, so it is the sequence that is refused.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"/srv/d/Az09-._~", ""},
        {"", "filePathLen out of bounds!\n"},
        {deep, "filePath does not exist or is not a file/directory!\n"},
        {deep + "a", "filePathLen out of bounds!\n"},
        {"/srv/d/a b", "filePath has an illegal character!\n"},
        {"/srv/d/a+b", "filePath has an illegal character!\n"},
        {"/srv/d/a\tb", "filePath has an illegal character!\n"},
        {"/srv/d/\xc3\xa9", "filePath has an illegal character!\n"},
        {"/srv/d/../d/Az09-._~", "filePath has an illegal character!\n"},
        {"/srv/d/missing", "filePath does not exist or is not a file/directory!\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Refusal(c.path), c.message) << c.path;
    }
    // A NUL inside the given length is not a path character.
    EXPECT_FALSE(CheckFilePath("/srv/d\0x", 8, 0, false));
}

TEST_F(FileCheck, OwnerAndWritePermissionOfTheFileAndEveryFolder)
{
    MakeDir("/srv/ok");
    MakeFile("/srv/ok/f");
    EXPECT_EQ(Refusal("/srv/ok/f"), "");

    ASSERT_EQ(chown("/srv/ok/f", 4242, 4242), 0);
    EXPECT_EQ(Refusal("/srv/ok/f"), "Please check the folder owner!\n");
    ASSERT_EQ(chown("/srv/ok/f", 0, 0), 0);
    // The file belongs to root again by now, so only the folder's owner can cause this refusal.
    ASSERT_EQ(chown("/srv/ok", 4242, 4242), 0);
    EXPECT_EQ(Refusal("/srv/ok/f"), "Please check the folder owner!\n");
    // The effective user's own files pass.
    EXPECT_EQ(sandbox::RunAs(4242, 4242, [] { return Check("/srv/ok") ? 0 : 1; }), 0);
    ASSERT_EQ(chown("/srv/ok", 0, 0), 0);

    // 0646 gives write permission to others but not to the group, which keeps this apart from the
    // group rule.
    ASSERT_EQ(chmod("/srv/ok/f", 0646), 0);
    EXPECT_EQ(Refusal("/srv/ok/f"), "Please check the write permission!\n");
    ASSERT_EQ(chmod("/srv/ok/f", 0644), 0);
    // The sticky bit does not excuse a folder that everyone may write to.
    ASSERT_EQ(chmod("/srv/ok", 01777), 0);
    EXPECT_EQ(Refusal("/srv/ok/f"), "Please check the write permission!\n");
}

TEST_F(FileCheck, GroupWriteCountsOnlyWhenPrintingAndNotForVarLog)
{
    MakeDir("/srv/g", 0775);
    MakeFile("/srv/g/f");
    EXPECT_FALSE(Check("/srv/g/f", 0, true));
    EXPECT_TRUE(Check("/srv/g/f", 0, false));

    // /var/log lies outside the tmpfs on /srv, so its mode has to be set back by hand at the end.
    ASSERT_EQ(chmod("/var/log", 0775), 0);
    MakeFile("/var/log/f");
    EXPECT_TRUE(Check("/var/log/f", 0, true));
    ASSERT_EQ(chmod("/var/log", 0755), 0);
}

TEST_F(FileCheck, RelativeNameIsCheckedAsItselfOnly)
{
    MakeDir("/srv/open", 01777);
    MakeFile("/srv/open/f");
    ASSERT_EQ(chdir("/srv/open"), 0);
    EXPECT_TRUE(Check("f"));
    // With printing off group write is ignored, so this refusal comes from the write permission
    // for others.
    EXPECT_FALSE(Check("/srv/open/f", 0, false));
    // The working directory belongs to the whole process and would carry over into later tests.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(FileCheck, SymbolicLinksFailEvenToGoodTargets)
{
    MakeDir("/srv/t");
    MakeFile("/srv/t/good");
    ASSERT_EQ(symlink("/srv/t/good", "/srv/t/link"), 0);
    // Here the link is a folder in the middle of the path, not the last name.
    ASSERT_EQ(symlink("/srv/t", "/srv/dirlink"), 0);
    EXPECT_FALSE(Check("/srv/t/link"));
    EXPECT_FALSE(Check("/srv/dirlink/good", 0, false));
    // The same file passes by its real path, so the refusals above are due to the links.
    EXPECT_TRUE(Check("/srv/t/good"));
}

TEST_F(FileCheck, SizeLimitIsExclusiveAndSixtyFourBit)
{
    // A limit of 10 means 10485760 bytes: a file of exactly that size is refused, one of 10485759
    // passes.
    MakeFile("/srv/ten", 10 * kMiB);
    MakeFile("/srv/under", 10 * kMiB - 1);
    EXPECT_EQ(Refusal("/srv/ten", 10), "fileSize out of bounds!\n");
    EXPECT_EQ(Refusal("/srv/under", 10), "");
    EXPECT_EQ(Refusal("/srv/ten", 0), "");
    // The content limit of 10240 MiB: 3 GiB passes, 11 GiB does not.
    MakeFile("/srv/3g", 3 * 1024 * kMiB);
    // 11 GiB is 11811160064 bytes, which cut to 32 bits leaves 3221225472, exactly 3 GiB. A
    // truncated size would therefore slip under the limit.
    MakeFile("/srv/11g", 11 * 1024 * kMiB);
    EXPECT_EQ(Refusal("/srv/3g", 10240), "");
    EXPECT_EQ(Refusal("/srv/11g", 10240), "fileSize out of bounds!\n");
}

TEST(OpenCheckedTest, OpensRegularFilesWithoutFollowingLinks)
{
    ASSERT_TRUE(sandbox::MountTmpfs("/srv"));
    MakeFile("/srv/f", 100);
    const int fd = OpenChecked("/srv/f", O_RDONLY, -1);
    ASSERT_GE(fd, 0);
    // The caller passed only O_RDONLY, so OpenChecked adds close-on-exec itself.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);

    ASSERT_EQ(symlink("/srv/f", "/srv/link"), 0);
    // This limit is inclusive, unlike the one in CheckFilePath: 20971520 bytes open, 20971521 are
    // refused.
    MakeFile("/srv/big", 20 * kMiB + 1);
    MakeFile("/srv/limit", 20 * kMiB);
    MakeFile("/srv/foreign");
    ASSERT_EQ(chown("/srv/foreign", 4242, 4242), 0);
    MakeDir("/srv/dir");
    ASSERT_EQ(mkfifo("/srv/fifo", 0600), 0);
    const struct {
        const char* path;
        int flags;
        const char* message;
    } refused[] = {
        {"/srv/link", O_RDONLY, "FilePath is symbolic link!\n"},
        {"/srv/link", O_WRONLY | O_CREAT | O_TRUNC, "FilePath is symbolic link!\n"},
        {"/srv/missing", O_RDONLY, "Open error!\n"},
        {"/srv/big", O_RDONLY, "FileSize out of bounds!\n"},
        {"/srv/foreign", O_RDONLY, "Please check the folder owner!\n"},
        {"/srv/dir", O_RDONLY, "FilePath is not a regular file!\n"},
        // A FIFO without a writer is refused at once, never waited on.
        {"/srv/fifo", O_RDONLY, "FilePath is not a regular file!\n"},
        {"/srv/fifo", O_WRONLY | O_CREAT | O_TRUNC, "FilePath is not a regular file!\n"},
        {"/dev/null", O_RDONLY, "FilePath is not a regular file!\n"},
    };
    for (const auto& c : refused) {
        // Starting from 0 makes sure the -1 comes from the call.
        int got = 0;
        EXPECT_EQ(Stdout([&] { got = OpenChecked(c.path, c.flags, 0600); }), c.message) << c.path;
        EXPECT_EQ(got, -1) << c.path;
    }
    // Refusing the link left its target alone.
    struct stat st {};
    // stat follows links, but /srv/f is the target itself. Had the O_TRUNC row gone through the
    // link, its size would now be 0.
    ASSERT_EQ(stat("/srv/f", &st), 0);
    EXPECT_EQ(st.st_size, 100);
    const int limit = OpenChecked("/srv/limit", O_RDONLY, -1);
    EXPECT_GE(limit, 0);
    close(limit);
}

} // namespace
