// e2e-guard: runs an end-to-end test binary, which starts sandboxes of its
// own (sandbox-run), inside an outer private mount namespace in which the
// fixed folders our programs write already exist and hold sentinel files, as
// on a machine where the programs have run:
//
//   /etc/vnsipcrl           (tamrix-cert's CRL store of root)
//   /var/log/tamrix-probe   (the operation logs)
//
// The host is untouched: /etc gets an overlay whose writes go to memory, and
// /var/log a tmpfs. When the command ends, both folders must hold exactly
// their sentinels, byte for byte; anything else means that a test reached a
// fixed path outside its sandbox, and the guard prints what changed and exits
// with status 3 (125 when it cannot be set up; else the command's status).
//
//   e2e-guard [--] CMD [ARGS...]
//
// Without root (the end-to-end tests then skip themselves) CMD runs as it is.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

const char* const kGuarded[] = {"/etc/vnsipcrl", "/var/log/tamrix-probe"};

[[noreturn]] void Die(const std::string& message)
{
    fprintf(stderr, "e2e-guard: %s\n", message.c_str());
    exit(125);
}

[[noreturn]] void Exec(char** command)
{
    execvp(command[0], command);
    const int error = errno;
    fprintf(stderr, "e2e-guard: cannot run %s: %s\n", command[0], strerror(error));
    exit(error == ENOENT ? 127 : 126);
}

bool WriteNew(const std::string& path, const std::string& content)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return close(fd) == 0 && written;
}

std::string Sentinel(const std::string& dir)
{
    std::string content = "sentinel of " + dir + "\n";
    char noise[64];
    if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
        Die("cannot read random bytes");
    }
    return content.append(noise, sizeof noise);
}

// What differs between `dir` and a folder holding only `sentinel` with
// `content`, one line per difference; empty when nothing does.
std::string Differences(const std::string& dir, const std::string& content)
{
    std::ostringstream found;
    bool sawSentinel = false;
    if (DIR* folder = opendir(dir.c_str())) {
        while (const struct dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            if (name != "sentinel") {
                found << "Only in " << dir << ": " << name << "\n";
                continue;
            }
            sawSentinel = true;
            struct stat st {};
            const std::string path = dir + "/sentinel";
            std::ifstream in(path, std::ios::binary);
            std::ostringstream now;
            now << in.rdbuf();
            if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now.str() != content) {
                found << path << " differs\n";
            }
        }
        closedir(folder);
    } else {
        found << "cannot read " << dir << ": " << strerror(errno) << "\n";
    }
    if (!sawSentinel) {
        found << "Only in the expected folder: sentinel\n";
    }
    return found.str();
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (first < argc && strcmp(argv[first], "--") == 0) {
        ++first;
    }
    if (first >= argc) {
        Die("no command");
    }
    char** command = argv + first;
    if (geteuid() != 0) {
        Exec(command);
    }

    const std::string scratch = sandbox::MakeTempDirectory("e2e-guard");
    if (scratch.empty()) {
        Die("cannot make a scratch directory: " + std::string(strerror(errno)));
    }
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        rmdir(scratch.c_str());
        Die(std::string("cannot make a private mount namespace: ") + strerror(errno));
    }
    if (mount("e2e-guard", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0) {
        rmdir(scratch.c_str());
        Die("cannot mount the scratch tmpfs");
    }
    const std::string upper = scratch + "/upper";
    const std::string work = scratch + "/work";
    const std::string data = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    if (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0 ||
        mount("e2e-guard-etc", "/etc", "overlay", 0, data.c_str()) != 0) {
        Die("cannot overlay /etc");
    }
    // The overlay holds its folders; the scratch mount and its host
    // directory go now, so that nothing is left behind.
    if (umount2(scratch.c_str(), MNT_DETACH) == 0) {
        rmdir(scratch.c_str());
    }
    // Everything below is written to memory only: make sure of it before
    // touching anything under /etc.
    struct statfs fs {};
    if (statfs("/etc", &fs) != 0 || fs.f_type != OVERLAYFS_SUPER_MAGIC ||
        sandbox::MountIdOf("/etc") == sandbox::MountIdOf("/")) {
        Die("/etc is not the guard's overlay");
    }
    if (mount("e2e-guard-log", "/var/log", "tmpfs", 0, "mode=0755") != 0) {
        Die("cannot mount tmpfs on /var/log");
    }

    std::vector<std::string> sentinels;
    for (const char* dir : kGuarded) {
        // A store or log folder the host already has is replaced in the overlay.
        sandbox::RemoveOnOneFileSystem(dir);
        sentinels.push_back(Sentinel(dir));
        if (mkdir(dir, 0700) != 0 || chmod(dir, 0700) != 0 ||
            !WriteNew(std::string(dir) + "/sentinel", sentinels.back())) {
            Die(std::string("cannot set up ") + dir);
        }
    }

    fflush(nullptr);
    const pid_t guard = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        Die("cannot fork");
    }
    if (pid == 0) {
        // A guard killed (a test's timeout) takes its test with it.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != guard) {
            _exit(125);
        }
        Exec(command);
    }
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    const int status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WIFEXITED(raw) ? WEXITSTATUS(raw) : 125;

    bool changed = false;
    for (size_t i = 0; i < sentinels.size(); ++i) {
        const std::string dir = kGuarded[i];
        struct stat st {};
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            fprintf(stderr, "e2e-guard: %s is gone: a test changed it outside its sandbox\n", dir.c_str());
            changed = true;
            continue;
        }
        const std::string difference = Differences(dir, sentinels[i]);
        if (!difference.empty()) {
            fprintf(stderr, "e2e-guard: a test changed %s outside its sandbox:\n%s", dir.c_str(), difference.c_str());
            changed = true;
        }
    }
    return changed ? 3 : status;
}
