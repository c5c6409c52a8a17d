// Running programs under the preloaded library with a controlled
// environment, for the tests of librvk_env.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.hpp"

namespace rvktest {

// Paths set by the build.
std::string LibPath();        // librvk_env.so
std::string ProbePath();      // rvk_probe
std::string ProbeEarlyPath(); // rvk_probe linked with a library that asks before our constructor
// The LD_PRELOAD value that loads librvk_env (after AddressSanitizer's
// runtime in a build with it).
std::string Preload();

using Result = sandbox::Result;

// The sanitizers' settings of a sanitized test run ("ASAN_OPTIONS=..."),
// for the programs a test starts.
std::vector<std::string> SanitizerEnv();

using Env = std::map<std::string, std::string>;

// Runs `binary` under the name `name` (a symbolic link in `dir`) with
// exactly `env` plus PATH, TZ=UTC, LD_PRELOAD (when `preload`) and the
// sanitizers' settings of a sanitized run, standard
// input from /dev/null, in working directory `cwd` (dir when empty).
Result RunAs(const std::string& dir, const std::string& binary, const std::string& name,
             const std::vector<std::string>& args, const Env& env, bool preload = true, const std::string& cwd = "");

// Runs a command line through /bin/sh -c with the given environment added to
// a minimal one (PATH, TZ, HOME, the sanitizers' settings); no preload
// unless env holds LD_PRELOAD.
Result Shell(const std::string& command, const Env& env = {}, const std::string& cwd = "");

// The lines of `text` that begin with `prefix`, without it.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix);

// The first line of `text` that begins with `prefix`, without it, or
// "<none>".
std::string First(const std::string& text, const std::string& prefix);

// Value of "key=" in a line of words, or "".
std::string Field(const std::string& line, const std::string& key);

// A datagram socket standing in for the system log: bind it at /dev/log in a
// sandbox (sandbox::Options::Bind(sink.Path(), "/dev/log")). A thread reads
// it all the time, since a full queue would block the logging program.
class LogSink {
public:
    explicit LogSink(const std::string& path);
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;
    const std::string& Path() const { return path_; }
    // Every message received so far (and not yet drained).
    std::vector<std::string> Drain();

private:
    void Reader();

    std::string path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> messages_;
    std::thread thread_;
};

// The messages that contain `text`.
std::vector<std::string> Matching(const std::vector<std::string>& messages, const std::string& text);

} // namespace rvktest
