#include "Common/program_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Common {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds REAP_STEP{10};

// The two ends of a pipe, closed when they go.
class Pipe {
public:
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool IsOpen() const { return readEnd >= 0 && writeEnd >= 0; }
    void CloseRead() { CloseEnd(readEnd); }
    void CloseWrite() { CloseEnd(writeEnd); }

    int readEnd = -1;
    int writeEnd = -1;

private:
    static void CloseEnd(int& fd)
    {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
};

// What the child gets: its standard output (and error) on the pipe, an empty
// signal mask and SIGPIPE at its default action, so that a program writing
// into a closed pipe ends.
class SpawnSetup {
public:
    SpawnSetup(int writeEnd, bool joinStandardError)
    {
        ready = posix_spawn_file_actions_init(&actions) == 0;
        if (!ready) {
            return;
        }
        attributesReady = posix_spawnattr_init(&attributes) == 0;
        ready = attributesReady && posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO) == 0 &&
                (!joinStandardError || posix_spawn_file_actions_adddup2(&actions, writeEnd, STDERR_FILENO) == 0);
        sigset_t empty;
        sigset_t defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ready = ready && posix_spawnattr_setsigmask(&attributes, &empty) == 0 &&
                posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
                posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        if (attributesReady) {
            posix_spawnattr_destroy(&attributes);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool ready = false;

private:
    bool attributesReady = false;
};

int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Reads until end of file, a read error, the consumer's stop or the
// deadline. False when the deadline passed first.
bool ReadOutput(int fd, const ProgramOptions& options, const OutputConsumer& consume, Clock::time_point deadline,
                ProgramRun& run)
{
    std::vector<char> buffer(options.readSize == 0 ? 1 : options.readSize);
    for (;;) {
        struct pollfd entry {
            fd, POLLIN, 0
        };
        const int ready = poll(&entry, 1, MillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return false;
        }
        if (ready < 0) {
            return true;
        }
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return true;
        }
        if (consume && !consume(buffer.data(), static_cast<size_t>(got))) {
            run.outputStopped = true;
            return true;
        }
    }
}

// Waits for the child until the deadline, then kills and reaps it.
void Reap(pid_t pid, Clock::time_point deadline, ProgramRun& run)
{
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.status = status;
            return;
        }
        if (done < 0 && errno != EINTR) {
            return;
        }
        if (done == 0 && Clock::now() >= deadline) {
            break;
        }
        if (done == 0) {
            std::this_thread::sleep_for(REAP_STEP);
        }
    }
    run.timedOut = true;
    (void)kill(pid, SIGKILL);
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done == pid) {
        run.status = status;
    }
}

} // namespace

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args, const ProgramOptions& options,
                      const OutputConsumer& consume)
{
    ProgramRun run;
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(path);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    Pipe pipe;
    if (!pipe.IsOpen()) {
        return run;
    }
    pid_t pid = -1;
    {
        SpawnSetup setup(pipe.writeEnd, options.joinStandardError);
        if (!setup.ready ||
            posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ) != 0) {
            return run;
        }
    }
    run.started = true;
    // Only the child writes: end of file comes when it (and whatever it
    // started with the pipe) is done.
    pipe.CloseWrite();
    const unsigned int seconds = options.timeoutSeconds == 0 ? 1 : options.timeoutSeconds;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    if (!ReadOutput(pipe.readEnd, options, consume, deadline, run)) {
        run.timedOut = true;
        (void)kill(pid, SIGKILL);
    }
    // Closed before the wait: a child still writing is not left blocked on
    // a full pipe that nobody reads.
    pipe.CloseRead();
    Reap(pid, deadline, run);
    return run;
}

} // namespace Common
