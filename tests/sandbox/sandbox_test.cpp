// The sandbox runner itself: isolation from the host, fixtures at fixed
// paths, the unprivileged user, and the exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "sandbox.hpp"

namespace {

class SandboxRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the sandbox needs root";
        }
    }
    sandbox::TempDir temp;
};

TEST_F(SandboxRun, PassesExitStatusAndOutput)
{
    const sandbox::Result r = sandbox::Run({}, {"/bin/sh", "-c", "echo out; echo err >&2; exit 7"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST_F(SandboxRun, VarLogIsPrivateAndLogDirIsBound)
{
    const std::string marker = "/var/log/sandbox-test-" + std::to_string(getpid());
    sandbox::Options options;
    options.logDir = temp.Path();
    const sandbox::Result r = sandbox::Run(
        options, {"/bin/sh", "-c", "touch " + marker + " && echo line > /var/log/tamrix-probe/probe.log"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    EXPECT_NE(lstat(marker.c_str(), &st), 0) << "the host's /var/log was written";
    EXPECT_EQ(sandbox::ReadFile(temp / "probe.log"), "line\n");
}

TEST_F(SandboxRun, CreatesMissingMountPointsWithoutTouchingTheHost)
{
    const std::string missing = "/etc/sandbox-test-" + std::to_string(getpid());
    sandbox::WriteFile(temp / "fixture", "fixture\n");
    sandbox::Options options;
    options.Bind(temp / "fixture", missing + "/deep/file").RoBind(temp / "fixture", "/var/log/ro/file");
    const sandbox::Result r = sandbox::Run(
        options, {"/bin/sh", "-c", "cat " + missing + "/deep/file && ! (echo x > /var/log/ro/file) 2>/dev/null"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "fixture\n");
    struct stat st {};
    EXPECT_NE(lstat(missing.c_str(), &st), 0) << "a mount point was left on the host";
    EXPECT_EQ(sandbox::ReadFile(temp / "fixture"), "fixture\n");
}

TEST_F(SandboxRun, HiddenPathsAreRemovedInAnOverlayOnly)
{
    const std::string dir = temp / "dir";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    sandbox::WriteFile(dir + "/file", "host\n");
    sandbox::Options options;
    options.Hide(dir + "/file").Hide(temp / "missing/file");
    const sandbox::Result r = sandbox::Run(
        options, {"/bin/sh", "-c", "test ! -e " + dir + "/file && echo sandbox > " + dir + "/file && cat " + dir +
                                       "/file && echo more > " + dir + "/more"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sandbox\n");
    EXPECT_EQ(sandbox::ReadFile(dir + "/file"), "host\n");
    struct stat st {};
    EXPECT_NE(lstat((dir + "/more").c_str(), &st), 0) << "the sandbox wrote the host's folder";
    EXPECT_NE(lstat((temp / "missing").c_str(), &st), 0);
}

TEST_F(SandboxRun, EndToEndGuardFailsWhenAFixedFolderChanged)
{
    const std::string runner = sandbox::RunnerPath();
    const std::string guard = runner.substr(0, runner.rfind('/')) + "/e2e-guard";
    struct stat host {};
    const bool hostHasStore = lstat("/etc/vnsipcrl", &host) == 0;
    const struct {
        const char* script;
        int status;
    } cases[] = {
        {"test -f /etc/vnsipcrl/sentinel && test -f /var/log/tamrix-probe/sentinel", 0},
        {"exit 4", 4},
        {"echo crl > /etc/vnsipcrl/tamrixsip.crl", 3},
        {"echo more >> /var/log/tamrix-probe/sentinel", 3},
        {"rm -r /etc/vnsipcrl", 3},
    };
    for (const auto& c : cases) {
        const sandbox::Result r = sandbox::Capture({guard, "--", "/bin/sh", "-c", c.script});
        EXPECT_EQ(r.status, c.status) << c.script << ": " << r.err;
        EXPECT_EQ(r.err.find("outside its sandbox") != std::string::npos, c.status == 3) << c.script << ": " << r.err;
    }
    struct stat after {};
    EXPECT_EQ(lstat("/etc/vnsipcrl", &after) == 0, hostHasStore) << "the guard changed the host's /etc";
}

TEST_F(SandboxRun, DropsToUserWithHome)
{
    sandbox::Options options;
    options.Tmpfs("/home").User(4242, 4343, "/home/op");
    const sandbox::Result r = sandbox::Run(
        options, {"/bin/sh", "-c", "id -u; id -g; id -G; echo $HOME; getent passwd 4242 | cut -d: -f6; "
                                   "stat -c %u:%a /home/op"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4242\n4343\n4343\n/home/op\n/home/op\n4242:700\n");
}

TEST_F(SandboxRun, RefusesBadArgumentsWithoutRunning)
{
    sandbox::Options options;
    options.Bind("/nonexistent/fixture", "/etc/x");
    const sandbox::Result r = sandbox::Run(options, {"/bin/true"});
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
}

}  // namespace
