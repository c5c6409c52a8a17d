/*
 * Starts programs, either directly or through the sandbox runner, collects their output and exit
 * status, and gives tests helpers for files, mounts and processes. An Options object gathers
 * settings through chained calls, and Run turns it into a runner command line. Run and Capture
 * share one path from there: pipes, fork, exec, a poll loop that drains the output, then a wait
 * for the child. The mount helpers and RunAs act on the calling process or a fork of it instead,
 * so they need root and a mount namespace that may be changed.
 */
#include "sandbox.hpp"

#include "mount_tree.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <linux/magic.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sandbox {

namespace {

// Folds a wait status into one number the way a shell does: exit 3 gives 3, death by SIGTERM (15)
// gives 128 + 15 = 143.
int DecodeStatus(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

int WaitFor(pid_t pid)
{
    int status = 0;
    pid_t done;
    // A signal handler may interrupt the wait. Without the retry the child would stay unreaped and
    // its status would be lost.
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    return done < 0 ? -1 : DecodeStatus(status);
}

// Each setting becomes an option and its value as separate arguments, so spaces need no quoting.
// The runner splits a bind at its first colon, so a source path must not contain one.
std::vector<std::string> RunnerArguments(const Options& options, const std::vector<std::string>& argv)
{
    std::vector<std::string> args{RunnerPath()};
    for (const std::string& dir : options.tmpfs) {
        args.insert(args.end(), {"--tmpfs", dir});
    }
    for (const std::string& path : options.hidden) {
        args.insert(args.end(), {"--hide", path});
    }
    for (const auto& bind : options.binds) {
        args.insert(args.end(), {"--bind", bind.first + ":" + bind.second});
    }
    // The runner mounts binds in the order given. The log directory therefore covers an earlier
    // bind at or below its target, while a read-only bind there lands on top of it.
    if (!options.logDir.empty()) {
        args.insert(args.end(), {"--bind", options.logDir + ":/var/log/tamrix-probe"});
    }
    for (const auto& bind : options.roBinds) {
        args.insert(args.end(), {"--ro-bind", bind.first + ":" + bind.second});
    }
    for (const std::string& assignment : options.env) {
        args.insert(args.end(), {"--env", assignment});
    }
    if (options.asUser) {
        args.insert(args.end(), {"--user", std::to_string(options.uid) + ":" + std::to_string(options.gid)});
    }
    if (!options.home.empty()) {
        args.insert(args.end(), {"--home", options.home});
    }
    if (!options.chdir.empty()) {
        args.insert(args.end(), {"--chdir", options.chdir});
    }
    for (const int signalNumber : options.ignoredSignals) {
        args.insert(args.end(), {"--ignore-signal", std::to_string(signalNumber)});
    }
    for (const int signalNumber : options.blockedSignals) {
        args.insert(args.end(), {"--block-signal", std::to_string(signalNumber)});
    }
    for (const int fd : options.closedDescriptors) {
        args.insert(args.end(), {"--close-fd", std::to_string(fd)});
    }
    // Zero is a real limit (no file may grow at all), so only negative values mean that none is
    // set.
    if (options.fileSizeLimit >= 0) {
        args.insert(args.end(), {"--file-size-limit", std::to_string(options.fileSizeLimit)});
    }
    // Ends the runner's own options, so a command argument such as --env reaches the command
    // untouched.
    args.push_back("--");
    args.insert(args.end(), argv.begin(), argv.end());
    return args;
}

} // namespace

std::string RunnerPath()
{
    return TAMRIX_SANDBOX_RUN;
}

// Both signs must hold: a variable merely exported on the host does not pass while /var/log there
// is no tmpfs.
bool InSandbox()
{
    const char* flag = getenv("TAMRIX_SANDBOX");
    struct statfs fs {};
    return flag != nullptr && strcmp(flag, "1") == 0 && statfs("/var/log", &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// Like the other setters, returns the object for chaining. List settings add up over repeated
// calls, while single values such as the file-size limit are replaced.
Options& Options::Tmpfs(const std::string& dir)
{
    tmpfs.push_back(dir);
    return *this;
}

Options& Options::Bind(const std::string& source, const std::string& target)
{
    binds.emplace_back(source, target);
    return *this;
}

Options& Options::RoBind(const std::string& source, const std::string& target)
{
    roBinds.emplace_back(source, target);
    return *this;
}

Options& Options::Hide(const std::string& path)
{
    hidden.push_back(path);
    return *this;
}

Options& Options::Env(const std::string& assignment)
{
    env.push_back(assignment);
    return *this;
}

Options& Options::StdoutReaderGone()
{
    stdoutReaderGone = true;
    return *this;
}

Options& Options::IgnoreSignal(int signalNumber)
{
    ignoredSignals.push_back(signalNumber);
    return *this;
}

Options& Options::BlockSignal(int signalNumber)
{
    blockedSignals.push_back(signalNumber);
    return *this;
}

Options& Options::CloseDescriptor(int fd)
{
    closedDescriptors.push_back(fd);
    return *this;
}

Options& Options::FileSizeLimit(long long bytes)
{
    fileSizeLimit = bytes;
    return *this;
}

Options& Options::User(uid_t newUid, gid_t newGid, const std::string& newHome)
{
    asUser = true;
    uid = newUid;
    gid = newGid;
    home = newHome;
    return *this;
}

namespace {

// Capture, with standard output a pipe whose reader is already gone when
// stdoutReaderGone is set.
Result CaptureOutput(const std::vector<std::string>& argv, const std::vector<std::string>* env, const std::string& cwd,
                     bool stdoutReaderGone)
{
    Result result;
    // exec takes writable char pointers, so they point into these copies, which must not change
    // afterwards. All of it is built before the fork, leaving the child nothing but system calls.
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (std::string& arg : args) {
        cargs.push_back(&arg[0]);
    }
    cargs.push_back(nullptr);
    std::vector<std::string> envs = env != nullptr ? *env : std::vector<std::string>{};
    std::vector<char*> cenv;
    for (std::string& e : envs) {
        cenv.push_back(&e[0]);
    }
    cenv.push_back(nullptr);
    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of the started program. The copies dup2 makes
    // on 1 and 2 lack the flag and survive exec.
    if (pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    // Closed before the fork, so no process holds a reading end and the program's very first write
    // already fails.
    if (stdoutReaderGone) {
        close(out[0]);
        out[0] = -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return result;
    }
    if (pid == 0) {
        // A test killed while its program runs takes the program with it.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
            _exit(125);
        }
        const int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) {
            _exit(125);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(125);
        }
        if (env != nullptr) {
            execve(cargs[0], cargs.data(), cenv.data());
        } else {
            execv(cargs[0], cargs.data());
        }
        // Reached only when exec failed. 127 tells that apart from 125, a failed set-up step
        // above.
        _exit(127);
    }
    // The parent must drop its writing ends, or the reads below would never see end of file.
    close(out[1]);
    close(err[1]);
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    if (stdoutReaderGone) {
        fds[0].fd = -1;
        open = 1;
    }
    // Both pipes are drained together: reading one to its end first could leave the program
    // blocked on the other once that is full. poll skips entries whose descriptor is negative,
    // which is how a finished pipe is retired.
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up also sets revents, so whatever is left in the pipe is still read, at most
            // 4096 bytes a round, until read returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Descriptors remain here only if poll failed. Closing them before the wait keeps a program
    // that is still writing from blocking on a full pipe.
    for (const struct pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    result.status = WaitFor(pid);
    return result;
}

} // namespace

Result Capture(const std::vector<std::string>& argv, const std::vector<std::string>* env, const std::string& cwd)
{
    return CaptureOutput(argv, env, cwd, false);
}

Result Run(const Options& options, const std::vector<std::string>& argv)
{
    // The runner inherits this process's environment and directory. Options.env and Options.chdir
    // travel as arguments and take effect inside the sandbox.
    return CaptureOutput(RunnerArguments(options, argv), nullptr, "", options.stdoutReaderGone);
}

TempDir::TempDir()
{
    path = MakeTempDirectory("tamrix-test");
    if (path.empty()) {
        throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
    }
    // mkdtemp makes the directory 0700. Widening it lets a program under another user reach the
    // files inside.
    chmod(path.c_str(), 0755);
}

void RemoveTree(const std::string& path)
{
    for (const std::string& point : MountsBelow(path)) {
        umount2(point.c_str(), MNT_DETACH);
    }
    // A mount made inside a bind of the tree sits on an entry of the tree
    // (the bind shows the same folders), and an entry that is a mount point
    // in this namespace cannot be removed (EBUSY). The binds of the tree go
    // first, each with what is mounted in it; only a bind still on top of
    // its mount point is detached, never what lies above or beneath it.
    for (const MountPoint& view : ViewsOf(path)) {
        if (MountIdOf(view.path) == view.id) {
            umount2(view.path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
        }
    }
    RemoveOnOneFileSystem(path);
}

TempDir::~TempDir()
{
    RemoveTree(path);
}

// A file that cannot be opened reads as an empty string. Reading to the end instead of asking for
// the size also suits /proc files, which report size 0.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error("cannot write " + path);
        }
        out << content;
    }
    chmod(path.c_str(), mode);
}

bool Running(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The process name sits in parentheses and may hold some itself, so the last one counts. In
    // "42 (a) b) Z 1" it is at index 8 and the state at 10: Z, a zombie. A process that is gone
    // gives empty text and so false.
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

bool Ends(pid_t pid)
{
    // 300 naps of 10 ms make the three seconds; the check after the loop counts an exit during the
    // last nap.
    for (int i = 0; i < 300 && Running(pid); ++i) {
        usleep(10000);
    }
    return !Running(pid);
}

// "a\n\nb\n" gives "a", "" and "b": blank lines are kept, and the final newline adds none.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool MountTmpfs(const std::string& dir, const std::string& size)
{
    const std::string options = size.empty() ? "mode=0755" : "mode=0755,size=" + size;
    return mount("sandbox-tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool BindMount(const std::string& source, const std::string& target)
{
    // MS_REC brings along the mounts below source; a plain bind would show their bare mount
    // points.
    return mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

int RunAs(uid_t uid, gid_t gid, const std::function<int()>& body)
{
    // Output still buffered here would be copied by the fork and written twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // The user changes last, since the group calls need root. Setting the real, effective and
        // saved ids leaves no way back to root.
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
            _exit(125);
        }
        int code = 125;
        // An exception must not unwind into the caller's frames in the child, where the rest of
        // the test would run a second time. It ends as status 125.
        try {
            code = body();
        } catch (...) {
        }
        fflush(nullptr);
        // _exit runs no destructors or exit handlers, so the child cannot remove the parent's
        // temporary directories. Only the low 8 bits of the code arrive: 256 would read as 0.
        _exit(code);
    }
    return WaitFor(pid);
}

} // namespace sandbox
