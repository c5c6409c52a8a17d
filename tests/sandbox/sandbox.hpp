// Support for tests that run real programs, or library code, against the
// fixed system paths of our programs without touching the host.
//
// End-to-end:  sandbox::Options options;
//              options.logDir = temp.Path();          // seen as /var/log/tamrix-probe
//              options.Bind(fixture, "/etc/os-release");
//              options.User(4242, 4242, "/home/op");  // non-root case
//              sandbox::Result r = sandbox::Run(options, {binary, "--info"});
//              EXPECT_EQ(r.status, 0); ... sandbox::ReadFile(temp.Path() + "/tamrix-probe.log")
//
// In-process (test binaries registered with SANDBOX run each test as root in
// a private mount namespace): MountTmpfs / BindMount change what the test's
// own process sees; RunAs runs a function in a child under another user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sandbox {

// The sandbox runner (sandbox-run of this folder, built into the tree).
std::string RunnerPath();

// True inside sandbox-run (a private namespace with a tmpfs over /var/log).
bool InSandbox();

struct Options {
    std::vector<std::string> tmpfs;                           // besides /var/log, which is always a tmpfs
    std::vector<std::pair<std::string, std::string>> binds;   // host path, sandbox path
    std::vector<std::pair<std::string, std::string>> roBinds; // the same, read-only
    std::vector<std::string> hidden; // absent in the sandbox (removed from an overlay; the host keeps them)
    std::vector<std::string> env;    // "K=V"
    std::string logDir;              // bound at /var/log/tamrix-probe when set
    std::string chdir;
    bool asUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;                   // the user's home in the password database
    bool stdoutReaderGone = false;      // standard output a pipe nobody reads (writes fail, SIGPIPE)
    std::vector<int> ignoredSignals;    // the program starts with these ignored (as under nohup)
    std::vector<int> blockedSignals;    // the program starts with these blocked
    std::vector<int> closedDescriptors; // the program starts with these (0, 1, 2) closed
    long long fileSizeLimit = -1;       // the program's RLIMIT_FSIZE in bytes (as under ulimit -f); none when < 0

    Options& Tmpfs(const std::string& dir);
    Options& Bind(const std::string& source, const std::string& target);
    Options& RoBind(const std::string& source, const std::string& target);
    Options& Hide(const std::string& path);
    Options& Env(const std::string& assignment);
    Options& User(uid_t uid, gid_t gid, const std::string& home = "");
    Options& StdoutReaderGone();
    Options& IgnoreSignal(int signalNumber);
    Options& BlockSignal(int signalNumber);
    Options& CloseDescriptor(int fd);
    Options& FileSizeLimit(long long bytes);
};

struct Result {
    int status = -1; // exit status; 128 + signal when killed; -1 when not run
    std::string out;
    std::string err;
};

// Runs argv[0] (an absolute path) with its arguments inside a new sandbox,
// standard input from /dev/null, and captures its output (with
// stdoutReaderGone only standard error: standard output is then a pipe
// whose reading end was closed before the program started).
Result Run(const Options& options, const std::vector<std::string>& argv);

// Runs argv[0] (an absolute path) directly, outside any sandbox, standard
// input from /dev/null, and captures its output. With `env` the program gets
// exactly that environment, else this process's; with `cwd` it starts there.
Result Capture(const std::vector<std::string>& argv, const std::vector<std::string>* env = nullptr,
               const std::string& cwd = "");

// A fresh directory under $TMPDIR (or /tmp), mode 0755, removed with
// RemoveTree when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }
    std::string operator/(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

// Removes `path` with all it holds. Mounts below it are detached first and
// never descended into, so a bound build tree or fixture is never deleted
// through its mount point. So are the binds that show `path` or a part of
// it elsewhere, with what is mounted in them (their mount points are
// entries of `path`, which could not be removed while mounted on).
void RemoveTree(const std::string& path);

std::string ReadFile(const std::string& path);
// Writes `content` to `path` (created or truncated) and sets `mode`.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::vector<std::string> ReadLines(const std::string& path);

// Whether the process runs (a zombie has ended: it only waits for its
// parent).
bool Running(pid_t pid);
// Whether the process stops running within three seconds (a SIGKILL is
// delivered at once, but the exit takes its time on a busy host).
bool Ends(pid_t pid);

// In-process mounts, for a test running as root inside the sandbox (or in
// the private namespace of the e2e guard). A tmpfs holds at most `size`
// ("16m") when given.
bool MountTmpfs(const std::string& dir, const std::string& size = "");
bool BindMount(const std::string& source, const std::string& target);

// Runs `body` in a forked child under uid/gid (no supplementary groups) and
// returns its exit status (the value body returns), or 128 + signal.
int RunAs(uid_t uid, gid_t gid, const std::function<int()>& body);

} // namespace sandbox
