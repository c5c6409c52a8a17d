// sandbox-run: runs one command in a private mount namespace, so that the
// fixed paths of our programs (/var/log/tamrix-probe, /etc/..., /usr/local/...,
// /sys/...) can be given fixtures without touching the host. Needs root (CI
// is root).
//
//   sandbox-run [options] -- CMD [ARGS...]
//
//   --tmpfs DIR        an empty tmpfs (mode 0755) over DIR; /var/log always gets one
//   --bind SRC:DST     bind-mount SRC (file or directory) at DST
//   --ro-bind SRC:DST  the same, read-only
//   --hide PATH        PATH is absent for CMD: it is removed from an overlay of
//                      its folder (or from a tmpfs of this sandbox), so that
//                      CMD may create it afresh; the host keeps it
//   --user UID[:GID]   run CMD as this user, without supplementary groups;
//                      GID defaults to the user's group, else to UID
//   --home DIR         give --user (or root) the home DIR in the password
//                      database seen by CMD, create DIR owned by the user, set HOME
//   --env K=V          set an environment variable for CMD
//   --chdir DIR        run CMD in DIR
//   --expose PATH      with --user: let the user reach PATH even where a
//                      folder above it is closed to others (mode 0700, as
//                      mktemp -d makes), by an overlay whose root is 0755
//   --ignore-signal N  CMD starts with signal N ignored (SIG_IGN survives
//                      exec), as under nohup or a daemon that reaps its own
//                      children
//   --block-signal N   CMD starts with signal N blocked (the mask survives
//                      exec), as under a launcher that blocks signals
//   --close-fd N       CMD starts with descriptor N (0, 1 or 2) closed, as
//                      under a launcher that closes the standard descriptors
//   --file-size-limit BYTES
//                      CMD starts with its file-size limit (RLIMIT_FSIZE, the
//                      soft and the hard one) at BYTES, as under `ulimit -f`
//
// Other than those, CMD starts with every signal at its default action and
// none blocked, whatever the runner's caller handed on.
//
// With --user, the command itself, --chdir and every absolute path among the
// --env values (colon lists too) are exposed as well, so that a build tree in
// a private folder can be run as an unprivileged user.
//
// Mount points that do not exist are created: directly when they lie in a
// tmpfs of this sandbox, otherwise in an overlay (its writes go to memory)
// over their nearest existing parent. Where the kernel refuses that overlay
// (sysfs is no lower layer for it on some kernels), the parent is mirrored
// instead: a tmpfs over it holds a bind of each of its entries, so new
// entries go to memory while the existing ones stay the host's. Nothing is
// ever created on the host but one empty scratch directory under
// ${TMPDIR:-/tmp}, removed before the command starts. The exit status is
// the command's (126/127 when it cannot be run, 125 when the sandbox cannot
// be set up; 128 + signal when it was killed). When the runner is killed, the command gets SIGTERM.
//
// Everything is done by system calls in two processes (the runner, which
// waits, and the command): a test suite starts thousands of sandboxes.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mount_tree.hpp"

namespace {

[[noreturn]] void Die(const std::string& message)
{
    fprintf(stderr, "sandbox-run: %s\n", message.c_str());
    exit(125);
}

struct Bind {
    bool readOnly = false;
    std::string source;
    std::string target;
};

struct Request {
    std::vector<std::string> tmpfs{"/var/log"};
    std::vector<std::string> hidden;
    std::vector<Bind> binds;
    std::string user;
    std::string home;
    std::vector<std::string> env;
    std::string chdir;
    std::vector<std::string> exposed;
    std::vector<int> ignoredSignals;
    std::vector<int> blockedSignals;
    std::vector<int> closedDescriptors;
    long long fileSizeLimit = -1; // none set
    std::vector<std::string> command;
};

int SignalNumber(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    const long number = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || number < 1 || number >= NSIG || number == SIGKILL || number == SIGSTOP) {
        Die(option + " needs a signal number, got '" + text + "'");
    }
    return static_cast<int>(number);
}

// A whole number from `lowest` to `highest`, or the runner dies naming the option.
long long NumberIn(const std::string& option, const std::string& text, long long lowest, long long highest)
{
    char* end = nullptr;
    errno = 0;
    const long long number = strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || number < lowest || number > highest) {
        Die(option + " needs a number from " + std::to_string(lowest) + " to " + std::to_string(highest) + ", got '" +
            text + "'");
    }
    return number;
}

Request Parse(int argc, char** argv)
{
    Request request;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--") {
            request.command.assign(argv + i + 1, argv + argc);
            if (request.command.empty()) {
                break;
            }
            return request;
        }
        auto value = [&](const char* what) {
            if (i + 1 >= argc) {
                Die(option + " needs " + what);
            }
            return std::string(argv[++i]);
        };
        if (option == "--tmpfs") {
            request.tmpfs.push_back(value("a directory"));
        } else if (option == "--bind" || option == "--ro-bind") {
            const std::string spec = value("SRC:DST");
            const size_t colon = spec.find(':');
            if (colon == std::string::npos) {
                Die(option + " needs SRC:DST, got '" + spec + "'");
            }
            request.binds.push_back({option == "--ro-bind", spec.substr(0, colon), spec.substr(colon + 1)});
        } else if (option == "--hide") {
            request.hidden.push_back(value("a path"));
        } else if (option == "--user") {
            request.user = value("UID[:GID]");
        } else if (option == "--home") {
            request.home = value("a directory");
        } else if (option == "--env") {
            request.env.push_back(value("K=V"));
            if (request.env.back().find('=') == std::string::npos) {
                Die("--env needs K=V, got '" + request.env.back() + "'");
            }
        } else if (option == "--chdir") {
            request.chdir = value("a directory");
        } else if (option == "--expose") {
            request.exposed.push_back(value("a path"));
        } else if (option == "--ignore-signal") {
            request.ignoredSignals.push_back(SignalNumber(option, value("a signal number")));
        } else if (option == "--block-signal") {
            request.blockedSignals.push_back(SignalNumber(option, value("a signal number")));
        } else if (option == "--close-fd") {
            request.closedDescriptors.push_back(static_cast<int>(NumberIn(option, value("a descriptor"), 0, 2)));
        } else if (option == "--file-size-limit") {
            request.fileSizeLimit = NumberIn(option, value("a size in bytes"), 0, LLONG_MAX);
        } else {
            Die("unknown option '" + option + "' (the command follows --)");
        }
    }
    Die("no command (the command follows --)");
}

bool IsNumber(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool CreateFile(const std::string& path, const std::string& content = "", mode_t mode = 0644)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0 && fchmodat(AT_FDCWD, path.c_str(), mode, 0) == 0;
}

// Who runs the command: root, or --user UID[:GID].
struct Identity {
    bool asUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// GID defaults to the user's group, else to UID.
Identity ResolveUser(const std::string& user)
{
    Identity who;
    if (user.empty()) {
        return who;
    }
    const size_t colon = user.find(':');
    const std::string uidText = user.substr(0, colon);
    const std::string gidText = colon == std::string::npos ? "" : user.substr(colon + 1);
    if (!IsNumber(uidText) || (colon != std::string::npos && !IsNumber(gidText))) {
        Die("--user needs numeric ids, got '" + user + "'");
    }
    who.asUser = true;
    who.uid = static_cast<uid_t>(std::stoul(uidText));
    if (gidText.empty()) {
        const struct passwd* entry = getpwuid(who.uid);
        who.gid = entry != nullptr ? entry->pw_gid : static_cast<gid_t>(who.uid);
    } else {
        who.gid = static_cast<gid_t>(std::stoul(gidText));
    }
    return who;
}

// The mounts of one sandbox, made inside its namespace.
class Sandbox {
public:
    Sandbox(std::string scratchDir, const Identity& identity) : scratch(std::move(scratchDir)), who(identity) {}

    void Build(Request& request);

private:
    bool IsCovered(const std::string& path) const;
    void Overlay(const std::string& dir, const std::string& failure, mode_t rootMode = 0);
    bool Mirror(const std::string& dir, const std::string& base, mode_t rootMode);
    void MakeMountPoint(const std::string& target, bool directory);
    void Expose(const std::string& path);
    void GiveHome(Request& request);

    std::string scratch;
    const Identity who;
    std::vector<std::string> covered;  // directories that are tmpfs or overlay mounts of this sandbox
    std::vector<std::string> mirrored; // directories mirrored by this sandbox: their entries are the host's
};

bool Sandbox::IsCovered(const std::string& path) const
{
    const std::string probe = path + "/";
    return std::find(mirrored.begin(), mirrored.end(), path) != mirrored.end() ||
           std::any_of(covered.begin(), covered.end(),
                       [&](const std::string& dir) { return probe.rfind(dir + "/", 0) == 0; });
}

// Lays an overlay over `dir` (its writes go to memory) and counts it as
// covered; a non-zero rootMode becomes the mode of the overlay's root.
void Sandbox::Overlay(const std::string& dir, const std::string& failure, mode_t rootMode)
{
    const std::string base = scratch + "/overlay/" + std::to_string(covered.size());
    const std::string upper = base + "/upper";
    const std::string work = base + "/work";
    if (!sandbox::MakeDirectories(upper) || !sandbox::MakeDirectories(work) ||
        (rootMode != 0 && chmod(upper.c_str(), rootMode) != 0)) {
        Die(failure);
    }
    const std::string data = "lowerdir=" + dir + ",upperdir=" + upper + ",workdir=" + work;
    if (mount("sandbox-overlay", dir.c_str(), "overlay", 0, data.c_str()) == 0) {
        covered.push_back(dir);
        return;
    }
    const int refused = errno;
    if (!Mirror(dir, base, rootMode)) {
        Die(failure + ": " + strerror(refused));
    }
    mirrored.push_back(dir);
}

// A tmpfs over `dir` with the same owner and mode (rootMode when given),
// holding a bind of each entry of `dir` and a copy of each symbolic link.
bool Sandbox::Mirror(const std::string& dir, const std::string& base, mode_t rootMode)
{
    const std::string held = base + "/held";
    struct stat root {};
    if (stat(dir.c_str(), &root) != 0 || mkdir(held.c_str(), 0700) != 0 ||
        mount(dir.c_str(), held.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return false;
    }
    DIR* entries = opendir(held.c_str());
    if (entries == nullptr) {
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(entries);
    if (mount("sandbox-mirror", dir.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
        chmod(dir.c_str(), rootMode != 0 ? rootMode : root.st_mode & 07777) != 0 ||
        chown(dir.c_str(), root.st_uid, root.st_gid) != 0) {
        return false;
    }
    for (const std::string& name : names) {
        const std::string source = held + "/" + name;
        const std::string target = dir + "/" + name;
        struct stat st {};
        if (lstat(source.c_str(), &st) != 0) {
            continue; // gone meanwhile
        }
        if (S_ISLNK(st.st_mode)) {
            char link[PATH_MAX];
            const ssize_t length = readlink(source.c_str(), link, sizeof link);
            if (length < 0 || static_cast<size_t>(length) == sizeof link ||
                symlink(std::string(link, static_cast<size_t>(length)).c_str(), target.c_str()) != 0) {
                return false;
            }
            continue;
        }
        const bool made = S_ISDIR(st.st_mode) ? mkdir(target.c_str(), 0755) == 0 : CreateFile(target);
        if (!made || mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

// Makes sure `target` exists as a directory or a file, without writing to
// the host.
void Sandbox::MakeMountPoint(const std::string& target, bool directory)
{
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) {
        return;
    }
    std::string ancestor = sandbox::ParentOf(target);
    while (!sandbox::IsDirectory(ancestor)) {
        ancestor = sandbox::ParentOf(ancestor);
    }
    if (!IsCovered(ancestor)) {
        if (ancestor == "/") {
            Die("will not overlay / to create " + target + "; add --tmpfs for one of its parents");
        }
        Overlay(ancestor, "cannot overlay " + ancestor + " to create " + target);
    }
    const bool made = directory ? sandbox::MakeDirectories(target)
                                : sandbox::MakeDirectories(sandbox::ParentOf(target)) && CreateFile(target);
    if (!made) {
        Die("cannot create the mount point " + target + ": " + strerror(errno));
    }
}

// Folders on the way to what an unprivileged command must reach, that others
// cannot search, get an overlay whose root is searchable; their contents stay
// as they are, and nothing on the host changes.
void Sandbox::Expose(const std::string& path)
{
    if (path.empty() || path[0] != '/' || !Exists(path)) {
        return;
    }
    std::string dir = sandbox::IsDirectory(path) ? path : sandbox::ParentOf(path);
    std::vector<std::string> chain;
    while (dir != "/") {
        chain.insert(chain.begin(), dir);
        dir = sandbox::ParentOf(dir);
    }
    for (const std::string& step : chain) {
        struct stat st {};
        if (lstat(step.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) != 0 || IsCovered(step)) {
            continue;
        }
        Overlay(step, "cannot open " + step + " to the user", 0755);
    }
}

// The password database the command sees names `home` as the user's home.
void Sandbox::GiveHome(Request& request)
{
    const std::string& home = request.home;
    if (home[0] != '/') {
        Die("--home needs an absolute path, got '" + home + "'");
    }
    std::ifstream in("/etc/passwd");
    std::ostringstream out;
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, ':')) {
            fields.push_back(field);
        }
        if (!line.empty() && line.back() == ':') {
            fields.emplace_back();
        }
        if (fields.size() > 2 && fields[2] == std::to_string(who.uid)) {
            fields.resize(std::max<size_t>(fields.size(), 7));
            fields[5] = home;
            line.clear();
            for (size_t i = 0; i < fields.size(); ++i) {
                line += (i > 0 ? ":" : "") + fields[i];
            }
            found = true;
        }
        out << line << '\n';
    }
    if (!found) {
        out << "sandbox:x:" << who.uid << ':' << who.gid << ":sandbox user:" << home << ":/bin/sh\n";
    }
    const std::string passwd = scratch + "/passwd";
    if (!CreateFile(passwd, out.str(), 0644) || mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
        Die("cannot bind the password database");
    }
    MakeMountPoint(home, true);
    if (chown(home.c_str(), who.uid, who.gid) != 0 || chmod(home.c_str(), 0700) != 0) {
        Die("cannot give " + home + " to the user: " + strerror(errno));
    }
    request.env.push_back("HOME=" + home);
}

void Sandbox::Build(Request& request)
{
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        Die(std::string("cannot make a private mount namespace: ") + strerror(errno));
    }
    if (mount("sandbox-scratch", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0 ||
        mkdir((scratch + "/src").c_str(), 0700) != 0) {
        Die("cannot mount the scratch tmpfs");
    }

    // Bind sources are taken before any tmpfs can hide them.
    for (size_t i = 0; i < request.binds.size(); ++i) {
        const std::string& source = request.binds[i].source;
        if (!Exists(source)) {
            Die("bind source '" + source + "' does not exist");
        }
        const std::string held = scratch + "/src/" + std::to_string(i);
        const bool made = sandbox::IsDirectory(source) ? mkdir(held.c_str(), 0755) == 0 : CreateFile(held);
        if (!made || mount(source.c_str(), held.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            Die("cannot bind " + source);
        }
    }

    if (who.asUser) {
        request.exposed.push_back(request.command[0]);
        if (!request.chdir.empty()) {
            request.exposed.push_back(request.chdir);
        }
        for (const std::string& assignment : request.env) {
            std::istringstream parts(assignment.substr(assignment.find('=') + 1));
            std::string part;
            while (std::getline(parts, part, ':')) {
                request.exposed.push_back(part);
            }
        }
        for (const std::string& path : request.exposed) {
            Expose(path);
        }
    }

    // Parents before children.
    std::stable_sort(request.tmpfs.begin(), request.tmpfs.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
    });
    for (const std::string& dir : request.tmpfs) {
        if (dir.empty() || dir[0] != '/') {
            Die("--tmpfs needs an absolute path, got '" + dir + "'");
        }
        std::string stem = dir;
        if (stem.back() == '/') {
            stem.pop_back();
        }
        if ((scratch + "/").rfind(stem + "/", 0) == 0) {
            Die("--tmpfs " + dir + " would hide the scratch directory; set TMPDIR elsewhere");
        }
        MakeMountPoint(dir, true);
        if (mount("sandbox-tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) {
            Die("cannot mount tmpfs on " + dir);
        }
        covered.push_back(dir);
    }

    // Removing happens only below an overlay or tmpfs of this sandbox, never
    // on the host, whether or not the path exists there.
    for (const std::string& path : request.hidden) {
        if (path.size() < 2 || path[0] != '/') {
            Die("--hide needs an absolute path other than /, got '" + path + "'");
        }
        const std::string parent = sandbox::ParentOf(path);
        if (!sandbox::IsDirectory(parent)) {
            continue;
        }
        if (!IsCovered(parent)) {
            if (parent == "/") {
                Die("will not overlay / to hide " + path);
            }
            Overlay(parent, "cannot overlay " + parent + " to hide " + path);
        }
        // In a mirrored folder the entry is a bind of the host's.
        umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
        sandbox::RemoveOnOneFileSystem(path);
    }

    for (size_t i = 0; i < request.binds.size(); ++i) {
        const Bind& bind = request.binds[i];
        if (bind.target.empty() || bind.target[0] != '/') {
            Die("bind target needs an absolute path, got '" + bind.target + "'");
        }
        const std::string held = scratch + "/src/" + std::to_string(i);
        MakeMountPoint(bind.target, sandbox::IsDirectory(held));
        if (mount(held.c_str(), bind.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            Die("cannot bind to " + bind.target);
        }
        if (bind.readOnly &&
            mount(nullptr, bind.target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            Die("cannot make " + bind.target + " read-only");
        }
    }

    if (!request.home.empty()) {
        GiveHome(request);
    }

    // Every mount made from the scratch tmpfs holds what it needs, so the
    // tmpfs is detached and its host directory removed now: a sandbox killed
    // with its command leaves nothing behind.
    if (umount2(scratch.c_str(), MNT_DETACH) == 0) {
        rmdir(scratch.c_str());
    }
}

[[noreturn]] void RunCommand(const Request& request, const Identity& who)
{
    setenv("TAMRIX_SANDBOX", "1", 1);
    for (const std::string& assignment : request.env) {
        const size_t equals = assignment.find('=');
        setenv(assignment.substr(0, equals).c_str(), assignment.c_str() + equals + 1, 1);
    }
    if (!request.chdir.empty() && chdir(request.chdir.c_str()) != 0) {
        Die("cannot change to " + request.chdir + ": " + strerror(errno));
    }
    if (who.asUser) {
        if (setgroups(0, nullptr) != 0 || setresgid(who.gid, who.gid, who.gid) != 0 ||
            setresuid(who.uid, who.uid, who.uid) != 0) {
            Die(std::string("cannot change the user: ") + strerror(errno));
        }
        // Changing the user clears the parent-death signal: set it again.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
            Die("cannot set the parent-death signal");
        }
    }
    // CMD starts with every signal at its default action and none blocked,
    // whatever the runner's caller handed on (a CI job may run in the
    // background of a script, with SIGINT ignored), but those asked for:
    // last, so that nothing of the sandbox's own set-up runs under them.
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (signalNumber != SIGKILL && signalNumber != SIGSTOP) {
            (void)signal(signalNumber, SIG_DFL);
        }
    }
    for (const int signalNumber : request.ignoredSignals) {
        if (signal(signalNumber, SIG_IGN) == SIG_ERR) {
            Die("cannot ignore signal " + std::to_string(signalNumber));
        }
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signalNumber : request.blockedSignals) {
        sigaddset(&blocked, signalNumber);
    }
    if (sigprocmask(SIG_SETMASK, &blocked, nullptr) != 0) {
        Die("cannot block the signals");
    }
    if (request.fileSizeLimit >= 0) {
        const struct rlimit limit {
            static_cast<rlim_t>(request.fileSizeLimit), static_cast<rlim_t>(request.fileSizeLimit)
        };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            Die(std::string("cannot set the file-size limit: ") + strerror(errno));
        }
    }
    // Last of all: the runner's own messages go to standard error until here.
    for (const int fd : request.closedDescriptors) {
        (void)close(fd);
    }
    std::vector<char*> args;
    for (const std::string& arg : request.command) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    const int error = errno;
    fprintf(stderr, "sandbox-run: cannot run %s: %s\n", args[0], strerror(error));
    exit(error == ENOENT ? 127 : 126);
}

} // namespace

int main(int argc, char** argv)
{
    if (geteuid() != 0) {
        Die("needs root");
    }
    Request request = Parse(argc, argv);
    const std::string scratch = sandbox::MakeTempDirectory("sandbox-run");
    if (scratch.empty()) {
        Die("cannot make a scratch directory: " + std::string(strerror(errno)));
    }
    fflush(nullptr);
    const pid_t runner = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        rmdir(scratch.c_str());
        Die("cannot fork");
    }
    if (pid == 0) {
        // The command gets SIGTERM when the runner ends before it (killed,
        // even with SIGKILL): nothing is left running without its caller.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != runner) {
            _exit(125);
        }
        const Identity who = ResolveUser(request.user);
        Sandbox(scratch, who).Build(request);
        RunCommand(request, who);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    rmdir(scratch.c_str());
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
