/*
 * Runs programs for the tests and picks apart what they print or log. Commands go through one
 * spawning helper that adds the sanitizer settings to the environment the caller's helper has put
 * together. Log messages take another path: a background thread moves datagrams from a Unix socket
 * into a list guarded by a mutex, and the test empties that list once the program under test has
 * ended. The text helpers then pick lines, fields or messages out of either result.
 */
#include "rvk_test_util.hpp"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace rvktest {

std::string LibPath()
{
    return RVK_LIB_PATH;
}
std::string ProbePath()
{
    return RVK_PROBE_PATH;
}
std::string ProbeEarlyPath()
{
    return RVK_PROBE_EARLY_PATH;
}

// The value for LD_PRELOAD, where a colon separates the libraries and the order is the load order.
std::string Preload()
{
#if defined(__SANITIZE_ADDRESS__)
    // The instrumented library needs AddressSanitizer's runtime, which must
    // come first in a process: before the library, even in a program that
    // links the runtime itself.
    Dl_info info;
    // Looking up a runtime symbol and asking which object holds it gives the path of the runtime
    // already loaded here.
    void* init = dlsym(RTLD_DEFAULT, "__asan_init");
    if (init != nullptr && dladdr(init, &info) != 0 && info.dli_fname != nullptr) {
        return std::string(info.dli_fname) + ":" + LibPath();
    }
#endif
    return LibPath();
}

std::vector<std::string> SanitizerEnv()
{
    std::vector<std::string> envs;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        // A variable that is unset is left out, while one set to nothing is still passed on as
        // "NAME=".
        if (const char* value = std::getenv(name)) {
            envs.push_back(std::string(name) + "=" + value);
        }
    }
    return envs;
}

namespace {

Result Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd)
{
    std::vector<std::string> envs = env;
    // The sanitizers' settings reach the programs of a sanitized test run.
    for (const std::string& e : SanitizerEnv()) {
        envs.push_back(e);
    }
    return sandbox::Capture(argv, &envs, cwd);
}

} // namespace

// The program is started through a symlink in dir, so its argv[0] ends in the wanted name. An
// empty cwd means dir.
Result RunAs(const std::string& dir, const std::string& binary, const std::string& name,
             const std::vector<std::string>& args, const Env& env, bool preload, const std::string& cwd)
{
    std::string link = dir + "/" + name;
    struct stat st;
    // lstat looks at the link itself, so a name already present is reused as it is, whatever
    // binary it points to.
    if (lstat(link.c_str(), &st) != 0) {
        if (symlink(binary.c_str(), link.c_str()) != 0) {
            return Result{};
        }
    }
    std::vector<std::string> argv{link};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> e{"PATH=/usr/bin:/bin", "TZ=UTC"};
    for (const auto& kv : env) {
        e.push_back(kv.first + "=" + kv.second);
    }
    if (preload) {
        e.push_back("LD_PRELOAD=" + Preload());
    }
    return Spawn(argv, e, cwd.empty() ? dir : cwd);
}

// Nothing is preloaded here unless the caller puts LD_PRELOAD in env or in the command. LC_ALL=C
// keeps the tools' messages and sort order independent of the machine's locale.
Result Shell(const std::string& command, const Env& env, const std::string& cwd)
{
    std::vector<std::string> e{"PATH=/usr/bin:/bin", "TZ=UTC", "HOME=/nonexistent", "LC_ALL=C"};
    for (const auto& kv : env) {
        e.push_back(kv.first + "=" + kv.second);
    }
    return Spawn({"/bin/sh", "-c", command}, e, cwd);
}

// With prefix "a=", the text "a=1", "b=2", "a=3" on three lines gives "1" and "3".
std::vector<std::string> Lines(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            lines.push_back(line.substr(prefix.size()));
        }
    }
    return lines;
}

// The marker tells a missing line from one with nothing after the prefix.
std::string First(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines = Lines(text, prefix);
    return lines.empty() ? "<none>" : lines[0];
}

// Comparing from the start of each word, "=" included, makes key "pid" find 12 in "ppid=3 pid=12".
// A missing key and an empty value both give "".
std::string Field(const std::string& line, const std::string& key)
{
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        if (word.compare(0, key.size() + 1, key + "=") == 0) {
            return word.substr(key.size() + 1);
        }
    }
    return "";
}

LogSink::LogSink(const std::string& path) : path_(path)
{
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // bind fails on a path that exists, so a socket file left there has to go first.
    unlink(path.c_str());
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd_);
        fd_ = -1;
    }
    if (fd_ >= 0) {
        thread_ = std::thread([this] { Reader(); });
    }
}

// The thread is joined before the descriptor is closed, because it polls and reads that descriptor
// until it ends.
LogSink::~LogSink()
{
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        close(fd_);
    }
    unlink(path_.c_str());
}

void LogSink::Reader()
{
    char buffer[8192];
    while (!stop_) {
        struct pollfd p = {fd_, POLLIN, 0};
        // The 20 ms timeout lets the loop look at stop_ again when no messages come.
        if (poll(&p, 1, 20) <= 0) {
            continue;
        }
        ssize_t n;
        // The socket is non-blocking, so recv returns -1 once the queue is empty and ends this
        // loop. An empty datagram gives 0 and is kept as an empty message.
        while ((n = recv(fd_, buffer, sizeof(buffer), 0)) >= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.emplace_back(buffer, static_cast<size_t>(n));
        }
    }
}

std::vector<std::string> LogSink::Drain()
{
    // The messages of a finished program are queued already; let the
    // reader take them.
    for (int i = 0; i < 100; ++i) {
        struct pollfd p = {fd_, POLLIN, 0};
        // Zero means nothing is left to read, also when fd_ is -1, which poll ignores. The wait
        // ends after 100 rounds of 5 ms, about half a second.
        if (poll(&p, 1, 0) == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    // The swap leaves the shared list empty, so the next call returns only later messages.
    out.swap(messages_);
    return out;
}

std::vector<std::string> Matching(const std::vector<std::string>& messages, const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& m : messages) {
        if (m.find(text) != std::string::npos) {
            found.push_back(m);
        }
    }
    return found;
}

} // namespace rvktest
