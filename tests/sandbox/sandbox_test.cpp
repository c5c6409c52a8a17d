// The sandbox runner itself: isolation from the host, fixtures at fixed
// paths, the unprivileged user, and the exit status.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sandbox.hpp"

namespace {

// Starts small shell commands through the sandbox runner and compares their exit status, their
// output and what the host looks like afterwards. Run takes an Options object and a command;
// Capture takes a full argument vector, for tests that start the runner, its guard or a wrapping
// script directly. Checks inside the sandbox are chained with && in the command, so status 0 means
// that they held, and the host is then examined from the test process. The tests share no state:
// googletest builds a new fixture, with its own temp folder, for each one, and SetUp skips the
// body without root.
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

// A runner killed while its command runs takes the command with it (the
// command gets SIGTERM, also after dropping to another user) and leaves no
// scratch directory behind.
TEST_F(SandboxRun, KilledRunnerEndsItsCommand)
{
    // The runner's options are what remains after the shift. The inner shell prints its pid and
    // then execs sleep, which keeps that pid, so the file names the command itself. The old pid
    // file goes first, or the second case could read the pid of the first. The loops allow about
    // 20 s for the start (400 * 0.05) and 10 s for the end. A zombie (state Z) counts as ended,
    // since it only waits to be reaped.
    const std::string script = R"SCRIPT(
        runner=$1; dir=$2; signal=$3; shift 3
        rm -f "$dir/pid"
        TMPDIR=$dir "$runner" "$@" -- /bin/sh -c 'echo $$; exec sleep 60' > "$dir/pid" &
        wrapper=$!
        for i in $(seq 400); do [ -s "$dir/pid" ] && break; sleep 0.05; done
        kill "-$signal" "$wrapper"
        wait "$wrapper" 2>/dev/null
        pid=$(cat "$dir/pid")
        for i in $(seq 200); do
          if [ ! -e "/proc/$pid" ] || [ "$(cut -d' ' -f3 "/proc/$pid/stat")" = Z ]; then
            echo "ended, scratch folders: $(ls "$dir" | grep -c '^sandbox-run')"
            exit 0
          fi
          sleep 0.05
        done
        kill -KILL "$pid"
        echo "still running"
    )SCRIPT";
    // KILL cannot be caught, so in that case neither the command's end nor the missing scratch
    // folder may depend on a handler in the runner.
    const struct {
        const char* signal;
        std::vector<std::string> options;
    } cases[] = {
        {"KILL", {}},
        {"TERM", {"--user", "4242"}},
    };
    for (const auto& c : cases) {
        // With bash -c the first word after the script becomes $0; "test" fills it so that the
        // runner's path arrives as $1.
        std::vector<std::string> argv{"/bin/bash", "-c", script, "test", sandbox::RunnerPath(), temp.Path(), c.signal};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const sandbox::Result r = sandbox::Capture(argv);
        EXPECT_EQ(r.out, "ended, scratch folders: 0\n") << c.signal << "\n" << r.err;
    }
}

TEST_F(SandboxRun, PassesExitStatusAndOutput)
{
    const sandbox::Result r = sandbox::Run({}, {"/bin/sh", "-c", "echo out; echo err >&2; exit 7"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST_F(SandboxRun, VarLogIsPrivateAndLogDirIsBound)
{
    // The pid keeps test processes that run at the same time from using the same name.
    const std::string marker = "/var/log/sandbox-test-" + std::to_string(getpid());
    sandbox::Options options;
    options.logDir = temp.Path();
    const sandbox::Result r =
        sandbox::Run(options, {"/bin/sh", "-c", "touch " + marker + " && echo line > /var/log/tamrix-probe/probe.log"});
    // Stops here on failure: if touch never ran, the marker's absence on the host would prove
    // nothing.
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    EXPECT_NE(lstat(marker.c_str(), &st), 0) << "the host's /var/log was written";
    EXPECT_EQ(sandbox::ReadFile(temp / "probe.log"), "line\n");
}

TEST_F(SandboxRun, CreatesMissingMountPointsWithoutTouchingTheHost)
{
    // Nothing of this path exists on the host, so the folder, "deep" and the file all have to be
    // made as mount points inside the sandbox.
    const std::string missing = "/etc/sandbox-test-" + std::to_string(getpid());
    sandbox::WriteFile(temp / "fixture", "fixture\n");
    sandbox::Options options;
    options.Bind(temp / "fixture", missing + "/deep/file").RoBind(temp / "fixture", "/var/log/ro/file");
    // The write is tried in a subshell so that the shell's own message about the failed
    // redirection is silenced too. The ! turns the refusal into success, so status 0 needs both a
    // readable bind and a refused write.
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
    // The second path lacks even its parent folder. Hiding it must neither fail the run nor create
    // "missing" on the host, which the last check confirms.
    options.Hide(dir + "/file").Hide(temp / "missing/file");
    const sandbox::Result r =
        sandbox::Run(options, {"/bin/sh", "-c",
                               "test ! -e " + dir + "/file && echo sandbox > " + dir + "/file && cat " + dir +
                                   "/file && echo more > " + dir + "/more"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sandbox\n");
    EXPECT_EQ(sandbox::ReadFile(dir + "/file"), "host\n");
    struct stat st {};
    EXPECT_NE(lstat((dir + "/more").c_str(), &st), 0) << "the sandbox wrote the host's folder";
    EXPECT_NE(lstat((temp / "missing").c_str(), &st), 0);
}

// Fixtures below sysfs, where some kernels refuse an overlay (the folder is
// then mirrored): the new entry appears, the folder's other entries stay
// reachable, a hidden one is gone, and the host's sysfs is unchanged.
TEST_F(SandboxRun, MountPointsAndHiddenEntriesBelowSysfs)
{
    const std::string dir = "/sys/devices/virtual";
    std::vector<std::string> entries;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                entries.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    // One entry has to stay reachable and another has to be hidden, so two are needed.
    if (entries.size() < 2) {
        GTEST_SKIP() << dir << " has fewer than two entries";
    }
    const std::string kept = dir + "/" + entries[0] + "/";
    const std::string hidden = dir + "/" + entries[1];
    const std::string missing = dir + "/sandbox-test-" + std::to_string(getpid());
    sandbox::WriteFile(temp / "fixture", "fixture\n");
    sandbox::Options options;
    // The bind adds a new folder to the same directory that loses an entry, so both changes have
    // to work together there.
    options.Bind(temp / "fixture", missing + "/id/file").Hide(hidden);
    const sandbox::Result r = sandbox::Run(options, {"/bin/sh", "-c",
                                                     "cat " + missing + "/id/file && test -d " + kept +
                                                         " && test ! -e " + hidden + " && ls " + kept + " >/dev/null"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "fixture\n");
    struct stat st {};
    EXPECT_NE(lstat(missing.c_str(), &st), 0) << "a mount point was left on the host";
    EXPECT_EQ(lstat(hidden.c_str(), &st), 0) << "the host lost " << hidden;
}

TEST_F(SandboxRun, EndToEndGuardFailsWhenAFixedFolderChanged)
{
    const std::string runner = sandbox::RunnerPath();
    const std::string guard = runner.substr(0, runner.rfind('/')) + "/e2e-guard";
    struct stat host {};
    // The host may have this folder for real, so its presence is recorded first and compared at
    // the end instead of being expected either way.
    const bool hostHasStore = lstat("/etc/vnsipcrl", &host) == 0;
    // The first case shows that both sentinels are in place and that an untouched sandbox gives 0;
    // the second, that the command's own status passes through. Adding a file, appending to one
    // and removing the folder each give 3.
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
        // Comparing two booleans checks both directions: the message appears with status 3 and is
        // absent with any other.
        EXPECT_EQ(r.err.find("outside its sandbox") != std::string::npos, c.status == 3) << c.script << ": " << r.err;
    }
    struct stat after {};
    EXPECT_EQ(lstat("/etc/vnsipcrl", &after) == 0, hostHasStore) << "the guard changed the host's /etc";
}

TEST_F(SandboxRun, DropsToUserWithHome)
{
    sandbox::Options options;
    // The tmpfs leaves /home empty, so the home folder must be made for the user, with owner 4242
    // and mode 700. The single 4343 from id -G shows that no supplementary groups are kept, and
    // getent that the user has a passwd entry.
    options.Tmpfs("/home").User(4242, 4343, "/home/op");
    const sandbox::Result r =
        sandbox::Run(options, {"/bin/sh", "-c",
                               "id -u; id -g; id -G; echo $HOME; getent passwd 4242 | cut -d: -f6; "
                               "stat -c %u:%a /home/op"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4242\n4343\n4343\n/home/op\n/home/op\n4242:700\n");
}

// 127 for a command that is not there, 128 + signal for a killed one, 125
// for a sandbox that cannot be set up.
TEST_F(SandboxRun, StatusOfCommandsThatCannotRunOrAreKilled)
{
    // These go through Capture because malformed options have to reach the runner as written. The
    // killed shell gives 128 + 9 = 137. The 125 cases are an unknown option, a relative path, a
    // user that is no number, descriptor 3, a negative limit and a missing command.
    const struct {
        std::vector<std::string> argv;
        int status;
    } cases[] = {
        {{sandbox::RunnerPath(), "--", "/nonexistent/command"}, 127},
        {{sandbox::RunnerPath(), "--", "/bin/sh", "-c", "kill -KILL $$"}, 128 + 9},
        {{sandbox::RunnerPath(), "--bogus", "--", "/bin/true"}, 125},
        {{sandbox::RunnerPath(), "--tmpfs", "relative", "--", "/bin/true"}, 125},
        {{sandbox::RunnerPath(), "--user", "op", "--", "/bin/true"}, 125},
        {{sandbox::RunnerPath(), "--close-fd", "3", "--", "/bin/true"}, 125},
        {{sandbox::RunnerPath(), "--file-size-limit", "-1", "--", "/bin/true"}, 125},
        {{sandbox::RunnerPath(), "--"}, 125},
    };
    for (const auto& c : cases) {
        const sandbox::Result r = sandbox::Capture(c.argv);
        EXPECT_EQ(r.status, c.status) << c.argv[1] << " " << c.argv.back() << ": " << r.err;
    }
}

// A program in a folder closed to others (mktemp -d makes 0700) runs as an
// unprivileged user, and so do paths named by --env and --expose; the host's
// folders keep their modes.
TEST_F(SandboxRun, UserReachesPathsInClosedFolders)
{
    for (const char* name : {"program", "lib", "data"}) {
        ASSERT_EQ(mkdir((temp / name).c_str(), 0700), 0);
    }
    sandbox::WriteFile(temp / "lib/marker", "lib\n");
    sandbox::WriteFile(temp / "data/marker", "data\n");
    // cat goes on after a file it cannot open but then fails, so the closed run prints "lib" alone
    // and never reaches id -u.
    sandbox::WriteFile(temp / "program/run.sh", "#!/bin/sh\ncat \"$LIBS/marker\" \"$1/marker\" && id -u\n", 0755);
    std::vector<std::string> argv{sandbox::RunnerPath(),   "--user",     "4242", "--env", "LIBS=" + temp / "lib", "--",
                                  temp / "program/run.sh", temp / "data"};
    const sandbox::Result closed = sandbox::Capture(argv);
    EXPECT_EQ(closed.out, "lib\n") << "the data folder was reachable without --expose";
    EXPECT_NE(closed.status, 0);
    // Index 5 is the "--", after the runner, two words for --user and two for --env. Inserted any
    // later, --expose would belong to the command.
    argv.insert(argv.begin() + 5, {"--expose", temp / "data"});
    const sandbox::Result exposed = sandbox::Capture(argv);
    EXPECT_EQ(exposed.status, 0) << exposed.err;
    EXPECT_EQ(exposed.out, "lib\ndata\n4242\n");
    for (const char* name : {"program", "lib", "data"}) {
        struct stat st {};
        ASSERT_EQ(stat((temp / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
    }
}

// The command starts with the standard descriptors asked for closed and with
// the file-size limit asked for, as a launcher or `ulimit -f` would start it.
TEST_F(SandboxRun, ClosesDescriptorsAndLimitsFileSize)
{
    sandbox::Options options;
    // The limit is in bytes, while bash's ulimit -f counts units of 1024: 65536 / 1024 = 64, for
    // the soft and the hard limit. Descriptor 1 stays open to carry the output.
    options.CloseDescriptor(0).CloseDescriptor(2).FileSizeLimit(65536);
    const sandbox::Result r = sandbox::Run(
        options, {"/bin/bash", "-c",
                  "for fd in 0 1 2; do if [ -e /proc/self/fd/$fd ]; then echo open $fd; else echo closed $fd; fi; "
                  "done; ulimit -Sf; ulimit -Hf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "closed 0\nopen 1\nclosed 2\n64\n64\n");
}

TEST_F(SandboxRun, RefusesBadArgumentsWithoutRunning)
{
    sandbox::Options options;
    options.Bind("/nonexistent/fixture", "/etc/x");
    const sandbox::Result r = sandbox::Run(options, {"/bin/true"});
    // /bin/true would have given 0, so 125 shows that the missing bind source stopped the setup.
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
}

} // namespace
