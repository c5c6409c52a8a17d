#include "Common/program_runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Common/signals_held.h"

extern char** environ;

namespace Common {

namespace {

using Clock = std::chrono::steady_clock;

// How often a running program's end, the deadline and the stop check are
// looked at while nothing arrives.
constexpr int WATCH_STEP_MS = 50;
constexpr std::chrono::milliseconds REAP_STEP{10};

// The programs running, each by its pid, which is also its process group's
// id: a slot holds 0 when free, STARTING while its run spawns the program,
// else the pid. Lock-free, for EndAllPrograms in a signal handler.
constexpr pid_t STARTING = -1;
std::atomic<pid_t> RunningPrograms[MAX_RUNNING_PROGRAMS];
std::atomic<bool> AllProgramsEnded{false};
static_assert(std::atomic<pid_t>::is_always_lock_free, "EndAllPrograms may run in a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "EndAllPrograms may run in a signal handler");

// How long EndAllPrograms waits for a program being started: steps of 1 ms.
constexpr int STARTING_WAIT_STEPS = 500;

// A run's slot among RunningPrograms, taken for the whole run.
class RunningSlot {
public:
    RunningSlot() = default;
    ~RunningSlot() { Release(); }
    RunningSlot(const RunningSlot&) = delete;
    RunningSlot& operator=(const RunningSlot&) = delete;

    // Takes a free slot, marked STARTING; false once the programs have been
    // ended, or when all are taken.
    bool Take()
    {
        for (std::atomic<pid_t>& candidate : RunningPrograms) {
            pid_t expected = 0;
            if (candidate.compare_exchange_strong(expected, STARTING)) {
                slot = &candidate;
                break;
            }
        }
        // Checked after the slot is taken: EndAllPrograms, which sets the
        // flag before it looks at the slots, either finds this one or is
        // seen here.
        if (slot != nullptr && AllProgramsEnded) {
            Release();
        }
        return slot != nullptr;
    }
    void Hold(pid_t pid) { slot->store(pid); }
    // Before the program is reaped: once it is, its pid may name another
    // process group.
    void Release()
    {
        if (slot != nullptr) {
            slot->store(0);
            slot = nullptr;
        }
    }

private:
    std::atomic<pid_t>* slot = nullptr;
};

// The signals that a handler may take: held in the thread that starts a
// program until its pid is in its slot, so that a handler that ends the
// process (EndAllPrograms) never runs on that thread meanwhile, waiting for
// a slot that only the thread itself can fill. Faults stay deliverable.
sigset_t AsyncSignals()
{
    sigset_t signals;
    sigfillset(&signals);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
        sigdelset(&signals, fault);
    }
    return signals;
}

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

// What the child gets: standard input from /dev/null, its standard output
// (and error) on the pipe, a process group of its own (so that it and
// whatever it starts can be killed together), an empty signal mask and
// SIGPIPE at its default action, so that a program writing into a closed
// pipe ends.
class SpawnSetup {
public:
    SpawnSetup(int writeEnd, bool joinStandardError)
    {
        ready = posix_spawn_file_actions_init(&actions) == 0;
        if (!ready) {
            return;
        }
        attributesReady = posix_spawnattr_init(&attributes) == 0;
        ready = attributesReady &&
                posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
                posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO) == 0 &&
                (!joinStandardError || posix_spawn_file_actions_adddup2(&actions, writeEnd, STDERR_FILENO) == 0);
        sigset_t empty;
        sigset_t defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
        ready = ready && posix_spawnattr_setsigmask(&attributes, &empty) == 0 &&
                posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
                posix_spawnattr_setpgroup(&attributes, 0) == 0 && posix_spawnattr_setflags(&attributes, flags) == 0;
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

// The bounds of one run: its deadline and the caller's stop check.
class Bounds {
public:
    Bounds(const ProgramOptions& optionsValue, Clock::time_point deadlineValue)
        : options(optionsValue), deadline(deadlineValue)
    {
    }

    // True when the run must end now; notes why in run.
    bool MustEnd(ProgramRun& run) const
    {
        if (options.stopRequested && options.stopRequested()) {
            run.stopped = true;
            return true;
        }
        if (Clock::now() >= deadline) {
            run.timedOut = true;
            return true;
        }
        return false;
    }

    // Milliseconds to wait for output before looking again.
    int Step() const { return std::min(MillisecondsUntil(deadline), WATCH_STEP_MS); }

private:
    const ProgramOptions& options;
    const Clock::time_point deadline;
};

enum class Child {
    RUNNING,
    ENDED, // ended, not reaped yet: its pid (and with it its group id) stays taken
    GONE,  // not ours to wait for (already reaped)
};

Child StateOf(pid_t pid)
{
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            return info.si_pid == pid ? Child::ENDED : Child::RUNNING;
        }
        if (errno != EINTR) {
            return Child::GONE;
        }
    }
}

// Reads until end of file, a read error, the consumer's stop, or the end of
// the program with its pipe drained (a child it left behind may hold the
// pipe open). False when the deadline passed or a stop came first.
bool ReadOutput(int fd, pid_t pid, const ProgramOptions& options, const OutputConsumer& consume, const Bounds& bounds,
                ProgramRun& run)
{
    std::vector<char> buffer(options.readSize == 0 ? 1 : options.readSize);
    bool programEnded = false;
    for (;;) {
        if (bounds.MustEnd(run)) {
            return false;
        }
        struct pollfd entry {
            fd, POLLIN, 0
        };
        const int ready = poll(&entry, 1, programEnded ? 0 : bounds.Step());
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return true;
        }
        if (ready == 0) {
            if (programEnded) {
                return true;
            }
            programEnded = StateOf(pid) != Child::RUNNING;
            continue;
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

// Waits for the program's end until the deadline or a stop (unless
// killNow), then kills its process group, which takes the program when it
// still runs and whatever it left behind, and reaps it.
void Reap(pid_t pid, const Bounds& bounds, bool killNow, RunningSlot& slot, ProgramRun& run)
{
    Child state = StateOf(pid);
    while (!killNow && state == Child::RUNNING) {
        killNow = bounds.MustEnd(run);
        if (!killNow) {
            std::this_thread::sleep_for(REAP_STEP);
            state = StateOf(pid);
        }
    }
    if (state == Child::GONE) {
        slot.Release();
        return;
    }
    // The program is not reaped yet, so its pid still names its group.
    (void)kill(-pid, SIGKILL);
    slot.Release();
    int status = 0;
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
    const unsigned int seconds = options.timeoutSeconds == 0 ? 1 : options.timeoutSeconds;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    if (options.deadline != Clock::time_point{}) {
        deadline = std::min(deadline, options.deadline);
    }
    const Bounds bounds(options, deadline);
    if (bounds.MustEnd(run)) {
        return run;
    }

    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(options.programName.empty() ? path : options.programName);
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
    RunningSlot slot;
    {
        const SignalsHeld held(AsyncSignals());
        SpawnSetup setup(pipe.writeEnd, options.joinStandardError);
        if (!slot.Take() || !setup.ready ||
            posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ) != 0) {
            return run;
        }
        slot.Hold(pid);
    }
    run.started = true;
    // Only the child writes: end of file comes when it (and whatever it
    // started with the pipe) is done.
    pipe.CloseWrite();
    const bool ended = ReadOutput(pipe.readEnd, pid, options, consume, bounds, run);
    // Closed before the wait: a child still writing is not left blocked on
    // a full pipe that nobody reads.
    pipe.CloseRead();
    Reap(pid, bounds, !ended, slot, run);
    return run;
}

void EndAllPrograms()
{
    AllProgramsEnded = true;
    for (std::atomic<pid_t>& slot : RunningPrograms) {
        pid_t pid = slot.load();
        for (int step = 0; pid == STARTING && step < STARTING_WAIT_STEPS; ++step) {
            struct timespec pause {
                0, 1000000
            };
            (void)nanosleep(&pause, nullptr);
            pid = slot.load();
        }
        if (pid > 0) {
            (void)kill(-pid, SIGKILL);
        }
    }
}

} // namespace Common
