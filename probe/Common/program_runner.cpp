#include "Common/program_runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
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

// The programs running, each by its process group's id (the pid of the
// group's guard): a slot holds 0 when free, STARTING while its run starts
// the guard and the program, else the group's id. Lock-free, for
// EndAllPrograms in a signal handler.
constexpr pid_t STARTING = -1;
std::atomic<pid_t> RunningPrograms[MAX_RUNNING_PROGRAMS];
std::atomic<bool> AllProgramsEnded{false};
static_assert(std::atomic<pid_t>::is_always_lock_free, "EndAllPrograms may run in a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "EndAllPrograms may run in a signal handler");

// How long EndAllPrograms waits for a program being started: steps of 1 ms.
constexpr int STARTING_WAIT_STEPS = 500;

// The signals of the innermost ProgramsYieldToHeldSignals of this thread;
// null without one.
thread_local const sigset_t* YieldSignals = nullptr;

// Whether one of the signals that this thread's programs yield to is
// pending for the thread (held there, or by every thread of the process).
bool HeldSignalPending()
{
    sigset_t pending;
    if (YieldSignals == nullptr || sigpending(&pending) != 0) {
        return false;
    }
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (sigismember(YieldSignals, signalNumber) == 1 && sigismember(&pending, signalNumber) == 1) {
            return true;
        }
    }
    return false;
}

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
    void Hold(pid_t group) { slot->store(group); }
    // Before the group's guard is reaped: once it is, its pid may name
    // another process group.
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
        } else {
            error = errno;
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
    int error = 0; // why the pipe could not be made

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
// (and error) on the pipe, the process group of its guard (so that it and
// whatever it starts can be killed together, and are when the caller
// ends), an empty signal mask and SIGPIPE at its default action, so that a
// program writing into a closed pipe ends.
class SpawnSetup {
public:
    SpawnSetup(int writeEnd, bool joinStandardError, pid_t group)
    {
        actionsReady = Note(posix_spawn_file_actions_init(&actions));
        attributesReady = actionsReady && Note(posix_spawnattr_init(&attributes));
        if (!attributesReady) {
            return;
        }
        // Each call stands alone: after a failure the others change nothing
        // that is used, and the first failure is the one noted.
        (void)Note(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
        (void)Note(posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO));
        if (joinStandardError) {
            (void)Note(posix_spawn_file_actions_adddup2(&actions, writeEnd, STDERR_FILENO));
        }
        sigset_t empty;
        sigset_t defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
        (void)Note(posix_spawnattr_setsigmask(&attributes, &empty));
        (void)Note(posix_spawnattr_setsigdefault(&attributes, &defaults));
        (void)Note(posix_spawnattr_setpgroup(&attributes, group));
        (void)Note(posix_spawnattr_setflags(&attributes, flags));
    }
    ~SpawnSetup()
    {
        if (actionsReady) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributesReady) {
            posix_spawnattr_destroy(&attributes);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool Ready() const { return attributesReady && error == 0; }

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    int error = 0; // the first failure of the set-up, an error number

private:
    // Notes the result of a set-up call (0 or an error number); true for 0.
    bool Note(int result)
    {
        if (result != 0 && error == 0) {
            error = result;
        }
        return result == 0;
    }

    bool actionsReady = false;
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
        if ((options.stopRequested && options.stopRequested()) || HeldSignalPending()) {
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

// The signals of a fault, which keep their default action in a guard.
bool IsFault(int signalNumber)
{
    return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE || signalNumber == SIGILL ||
           signalNumber == SIGTRAP || signalNumber == SIGSYS || signalNumber == SIGABRT;
}

// The most descriptors closed one by one where the kernel cannot close a
// range: a limit of open files may be set far higher than any process
// uses. One left open above it would only be held by a guard as long as
// the caller runs.
constexpr long CLOSE_ONE_BY_ONE_MAX = 65536;

// Closes every descriptor but `keep`; `openMax` bounds the loop where the
// kernel cannot close a range. Async-signal-safe.
void CloseAllBut(int keep, long openMax)
{
#ifdef SYS_close_range
    const unsigned int kept = static_cast<unsigned int>(keep);
    if ((keep == 0 || syscall(SYS_close_range, 0U, kept - 1, 0U) == 0) &&
        syscall(SYS_close_range, kept + 1, ~0U, 0U) == 0) {
        return;
    }
#endif
    for (long fd = 0; fd < std::min(openMax, CLOSE_ONE_BY_ONE_MAX); ++fd) {
        if (fd != keep) {
            (void)close(static_cast<int>(fd));
        }
    }
}

// The guard's life, in the child of fork: it leads a new process group,
// which the program joins, and kills that group once the caller has gone.
// The caller holds the only write end of the guard's pipe (close-on-exec,
// so no program keeps it), and the kernel closes it however the caller
// ends, SIGKILL included: the read here then sees end of file. Only
// async-signal-safe calls, for the caller may have other threads.
[[noreturn]] void GuardGroup(int readEnd, long openMax)
{
    // Nothing but SIGKILL ends the guard before its group: not a signal
    // sent to the group, nor the SIGHUP that an orphaned group with a
    // stopped member gets once the caller is gone. The caller's handlers,
    // held since the fork, never run here.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        action.sa_handler = IsFault(signalNumber) ? SIG_DFL : SIG_IGN;
        (void)sigaction(signalNumber, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
    (void)setpgid(0, 0);
    // The caller's descriptors stay with the caller: neither its output
    // pipes (whose readers wait for their end) nor another guard's write end.
    CloseAllBut(readEnd, openMax);
    char byte;
    while (read(readEnd, &byte, 1) < 0 && errno == EINTR) {
    }
    // Only a group that the guard leads: never the caller's.
    if (getpgrp() == getpid()) {
        (void)kill(0, SIGKILL);
    }
    _exit(0);
}

// The guard of a program's process group: a child of the caller that leads
// the group (its pid is the group's id, which stays taken until the guard
// is reaped) and kills it when the caller ends without doing so itself.
// Started before the program, so that no program is ever unguarded.
class GroupGuard {
public:
    GroupGuard() = default;
    ~GroupGuard() { End(); }
    GroupGuard(const GroupGuard&) = delete;
    GroupGuard& operator=(const GroupGuard&) = delete;

    // 0, or the error number of the pipe or the process that could not be
    // had.
    int Start()
    {
        const long openMax = sysconf(_SC_OPEN_MAX);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return errno;
        }
        pid = fork();
        if (pid == 0) {
            GuardGroup(ends[0], openMax < 0 ? 1024 : openMax);
        }
        const int forkError = errno;
        (void)close(ends[0]);
        if (pid < 0) {
            (void)close(ends[1]);
            return forkError;
        }
        writeEnd = ends[1];
        // As the guard does: whichever comes first, the group is there
        // before the program joins it.
        (void)setpgid(pid, pid);
        return 0;
    }

    pid_t Group() const { return pid; }

    // Kills the group, the guard with it. Its id names no other group:
    // the guard is not reaped yet.
    void KillGroup() const
    {
        if (pid > 0 && StateOf(pid) != Child::GONE) {
            (void)kill(-pid, SIGKILL);
        }
    }

    // Kills the group and reaps the guard; its id is free from now on.
    void End()
    {
        if (pid > 0) {
            KillGroup();
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
        }
        if (writeEnd >= 0) {
            (void)close(writeEnd);
            writeEnd = -1;
        }
    }

private:
    pid_t pid = -1;
    int writeEnd = -1;
};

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
// still runs and whatever it left behind, and reaps it and the group's
// guard.
void Reap(pid_t pid, GroupGuard& guard, const Bounds& bounds, bool killNow, RunningSlot& slot, ProgramRun& run)
{
    Child state = StateOf(pid);
    while (!killNow && state == Child::RUNNING) {
        killNow = bounds.MustEnd(run);
        if (!killNow) {
            std::this_thread::sleep_for(REAP_STEP);
            state = StateOf(pid);
        }
    }
    guard.KillGroup();
    slot.Release();
    if (state == Child::GONE) {
        guard.End();
        return;
    }
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done == pid) {
        run.status = status;
    }
    guard.End();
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
        run.error = pipe.error;
        return run;
    }
    pid_t pid = -1;
    RunningSlot slot;
    GroupGuard guard;
    {
        // The guard is forked with these signals held, so no handler of the
        // caller runs in it.
        const SignalsHeld held(AsyncSignals());
        if (!slot.Take()) {
            run.error = AllProgramsEnded ? ECANCELED : EAGAIN;
            return run;
        }
        run.error = guard.Start();
        if (run.error != 0) {
            return run;
        }
        SpawnSetup setup(pipe.writeEnd, options.joinStandardError, guard.Group());
        run.error = setup.Ready()
                        ? posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ)
                        : setup.error;
        if (run.error != 0) {
            return run;
        }
        slot.Hold(guard.Group());
    }
    run.started = true;
    // Only the child writes: end of file comes when it (and whatever it
    // started with the pipe) is done.
    pipe.CloseWrite();
    const bool ended = ReadOutput(pipe.readEnd, pid, options, consume, bounds, run);
    // Closed before the wait: a child still writing is not left blocked on
    // a full pipe that nobody reads.
    pipe.CloseRead();
    Reap(pid, guard, bounds, !ended, slot, run);
    return run;
}

ProgramsYieldToHeldSignals::ProgramsYieldToHeldSignals(const sigset_t& signalsValue)
    : signals(signalsValue), outer(YieldSignals)
{
    YieldSignals = &signals;
}

ProgramsYieldToHeldSignals::~ProgramsYieldToHeldSignals()
{
    YieldSignals = outer;
}

void EndAllPrograms()
{
    AllProgramsEnded = true;
    for (std::atomic<pid_t>& slot : RunningPrograms) {
        pid_t group = slot.load();
        for (int step = 0; group == STARTING && step < STARTING_WAIT_STEPS; ++step) {
            struct timespec pause {
                0, 1000000
            };
            (void)nanosleep(&pause, nullptr);
            group = slot.load();
        }
        if (group > 0) {
            (void)kill(-group, SIGKILL);
        }
    }
}

} // namespace Common
