// The program runner: argument vectors without a shell, output handed on
// piece by piece, and runs that end however the program behaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Common/program_runner.h"
#include "Common/signals_held.h"
#include "sandbox.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Captured {
    Common::ProgramRun run;
    std::string output;
    double seconds = 0;
};

Captured RunCaptured(const std::string& path, const std::vector<std::string>& args, Common::ProgramOptions options = {},
                     size_t stopAfter = 0)
{
    Captured captured;
    const auto start = Clock::now();
    captured.run = Common::RunProgram(path, args, options, [&](const char* bytes, size_t count) {
        captured.output.append(bytes, count);
        return stopAfter == 0 || captured.output.size() < stopAfter;
    });
    captured.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return captured;
}

TEST(ProgramRunner, ArgumentsReachTheProgramAsTheyStand)
{
    sandbox::TempDir temp;
    const std::string marker = temp / "ran";
    const Captured c = RunCaptured("/bin/echo", {"a;b", "$(touch " + marker + ")", "`id`", "x y"});
    EXPECT_TRUE(c.run.started);
    EXPECT_TRUE(WIFEXITED(c.run.status) && WEXITSTATUS(c.run.status) == 0);
    EXPECT_EQ(c.output, "a;b $(touch " + marker + ") `id` x y\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(ProgramRunner, StandardErrorJoinsOnlyWhenAsked)
{
    const std::vector<std::string> args{"-c", "echo out; echo err >&2; exit 3"};
    Common::ProgramOptions options;
    EXPECT_EQ(RunCaptured("/bin/sh", args, options).output, "out\nerr\n");
    options.joinStandardError = false;
    testing::internal::CaptureStderr();
    const Captured c = RunCaptured("/bin/sh", args, options);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.output, "out\n");
    EXPECT_TRUE(WIFEXITED(c.run.status) && WEXITSTATUS(c.run.status) == 3);
}

TEST(ProgramRunner, AProgramThatCannotBeStartedIsReportedSo)
{
    sandbox::TempDir temp;
    sandbox::WriteFile(temp / "not-executable", "#!/bin/sh\necho hi\n", 0644);
    const std::pair<std::string, int> cases[] = {
        {temp / "missing", ENOENT}, {temp / "not-executable", EACCES}, {temp.Path(), EACCES}};
    for (const auto& c : cases) {
        const Captured captured = RunCaptured(c.first, {});
        EXPECT_FALSE(captured.run.started) << c.first;
        EXPECT_EQ(captured.run.error, c.second) << c.first;
        EXPECT_EQ(captured.output, "") << c.first;
    }
}

// A run that a limit of the process refuses its pipe or its processes says
// the system's reason. In a child process each, whose limits go with it:
// descriptors up to the lowest free one (none is left for a pipe), and no
// process more for a user other than root (whom the process limit does not
// bind).
TEST(ProgramRunner, ARunBeyondALimitOfTheProcessSaysTheSystemsReason)
{
    struct Case {
        const char* name;
        std::function<bool()> limit; // in the child; false when it could not be set
        int error;
    };
    const Case cases[] = {
        {"descriptors",
         [] {
             const int lowestFree = dup(STDIN_FILENO);
             const struct rlimit none = {static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
             return lowestFree >= 0 && close(lowestFree) == 0 && setrlimit(RLIMIT_NOFILE, &none) == 0;
         },
         EMFILE},
        {"processes",
         [] {
             const struct rlimit none = {0, 0};
             return setrlimit(RLIMIT_NPROC, &none) == 0 && setgid(4242) == 0 && setuid(4242) == 0;
         },
         EAGAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!c.limit()) {
                _exit(254);
            }
            const Common::ProgramRun run = Common::RunProgram("/bin/true", {}, {}, nullptr);
            _exit(run.started ? 255 : run.error);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.error);
    }
}

TEST(ProgramRunner, AFloodingProgramEndsWhenTheReaderStops)
{
    // yes never ends by itself: only the closed pipe stops it.
    Common::ProgramOptions options;
    options.timeoutSeconds = 120;
    const Captured c = RunCaptured("/usr/bin/yes", {"flood"}, options, 100000);
    EXPECT_TRUE(c.run.outputStopped);
    EXPECT_FALSE(c.run.timedOut);
    EXPECT_TRUE(WIFSIGNALED(c.run.status) && WTERMSIG(c.run.status) == SIGPIPE);
    EXPECT_LT(c.seconds, 60);
}

TEST(ProgramRunner, AProgramThatNeverEndsIsKilledAtTheDeadline)
{
    Common::ProgramOptions options;
    options.timeoutSeconds = 1;
    // Silent, then writing without end but slowly enough never to fill the pipe.
    for (const std::string script : {"sleep 600", "while :; do echo tick; sleep 0.2; done"}) {
        const Captured c = RunCaptured("/bin/sh", {"-c", script}, options);
        EXPECT_TRUE(c.run.timedOut) << script;
        EXPECT_TRUE(WIFSIGNALED(c.run.status) && WTERMSIG(c.run.status) == SIGKILL) << script;
        EXPECT_GE(c.seconds, 0.9) << script;
        EXPECT_LT(c.seconds, 30) << script;
    }
}

TEST(ProgramRunner, AProgramThatStaysAfterTheReaderStoppedIsKilledAtTheDeadline)
{
    Common::ProgramOptions options;
    options.timeoutSeconds = 1;
    const Captured c = RunCaptured("/bin/sh", {"-c", "echo first; exec sleep 600"}, options, 1);
    EXPECT_TRUE(c.run.outputStopped);
    EXPECT_TRUE(c.run.timedOut);
    EXPECT_LT(c.seconds, 30);
}

TEST(ProgramRunner, TheProgramSeesTheNameItIsGiven)
{
    Common::ProgramOptions options;
    options.programName = "some-applet";
    // cat shows its own argument vector.
    const Captured c = RunCaptured("/bin/cat", {"/proc/self/cmdline"}, options);
    using namespace std::string_literals;
    EXPECT_EQ(c.output, "some-applet\0/proc/self/cmdline\0"s);
    EXPECT_EQ(RunCaptured("/bin/cat", {"/proc/self/cmdline"}).output, "/bin/cat\0/proc/self/cmdline\0"s);
}

TEST(ProgramRunner, WhatTheProgramStartedIsKilledWithIt)
{
    // A child in the background, the shell waiting for it: both are killed
    // at the deadline.
    Common::ProgramOptions options;
    options.timeoutSeconds = 1;
    const Captured hung = RunCaptured("/bin/sh", {"-c", "sleep 600 & echo $!; wait"}, options);
    EXPECT_TRUE(hung.run.timedOut);
    ASSERT_FALSE(hung.output.empty());
    EXPECT_TRUE(sandbox::Ends(std::stoi(hung.output))) << hung.output;

    // The program ends and leaves a child holding its output open: the run
    // ends with the program, without waiting for the deadline, and the child
    // goes too.
    options.timeoutSeconds = 60;
    const Captured left = RunCaptured("/bin/sh", {"-c", "sleep 600 & echo $!"}, options);
    EXPECT_FALSE(left.run.timedOut);
    EXPECT_TRUE(WIFEXITED(left.run.status) && WEXITSTATUS(left.run.status) == 0);
    EXPECT_LT(left.seconds, 30);
    ASSERT_FALSE(left.output.empty());
    EXPECT_TRUE(sandbox::Ends(std::stoi(left.output))) << left.output;
}

TEST(ProgramRunner, AStopRequestEndsTheRun)
{
    Common::ProgramOptions options;
    options.timeoutSeconds = 120;
    // While the program is silent, and after the reader stopped.
    for (const size_t stopAfter : {size_t{0}, size_t{1}}) {
        const auto stopAt = Clock::now() + std::chrono::milliseconds(300);
        options.stopRequested = [stopAt] { return Clock::now() >= stopAt; };
        const Captured c = RunCaptured("/bin/sh", {"-c", "echo $$; exec sleep 600"}, options, stopAfter);
        EXPECT_TRUE(c.run.stopped);
        EXPECT_FALSE(c.run.timedOut);
        EXPECT_TRUE(WIFSIGNALED(c.run.status) && WTERMSIG(c.run.status) == SIGKILL);
        EXPECT_LT(c.seconds, 60);
    }
    // A stop already requested starts nothing.
    const Captured late = RunCaptured("/bin/echo", {"never"}, options);
    EXPECT_FALSE(late.run.started);
    EXPECT_TRUE(late.run.stopped);
    EXPECT_EQ(late.output, "");
}

// A signal that the thread holds (while it writes a record, say) and that
// its runs yield to ends a run once it waits, and starts none while it
// waits; the run of a thread that does not yield to it goes on.
TEST(ProgramRunner, ASignalHeldByTheThreadEndsTheRunsThatYieldToIt)
{
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    const Common::SignalsHeld held(usr2);
    Common::ProgramOptions options;
    options.timeoutSeconds = 120;
    {
        const Common::ProgramsYieldToHeldSignals yield(usr2);
        const pthread_t self = pthread_self();
        std::thread sender([self] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            pthread_kill(self, SIGUSR2);
        });
        const Captured c = RunCaptured("/bin/sleep", {"600"}, options);
        sender.join();
        EXPECT_TRUE(c.run.stopped);
        EXPECT_FALSE(c.run.timedOut);
        EXPECT_TRUE(WIFSIGNALED(c.run.status) && WTERMSIG(c.run.status) == SIGKILL);
        EXPECT_LT(c.seconds, 60);

        const Captured late = RunCaptured("/bin/echo", {"never"}, options);
        EXPECT_FALSE(late.run.started);
        EXPECT_TRUE(late.run.stopped);
    }
    // Without the yield the waiting signal changes nothing.
    options.timeoutSeconds = 1;
    const Captured c = RunCaptured("/bin/sh", {"-c", "echo ran"}, options);
    EXPECT_FALSE(c.run.stopped);
    EXPECT_EQ(c.output, "ran\n");
    // The waiting signal is dropped before it is let through.
    signal(SIGUSR2, SIG_IGN);
}

TEST(ProgramRunner, TheCallersDeadlineEndsTheRunWhenItComesFirst)
{
    Common::ProgramOptions options;
    options.timeoutSeconds = 120;
    const auto set = Clock::now();
    options.deadline = set + std::chrono::milliseconds(500);
    const Captured c = RunCaptured("/bin/sleep", {"600"}, options);
    EXPECT_TRUE(c.run.timedOut);
    EXPECT_GE(Clock::now() - set, std::chrono::milliseconds(500));
    EXPECT_LT(c.seconds, 60);
    // A deadline that has passed starts nothing.
    const Captured late = RunCaptured("/bin/echo", {"never"}, options);
    EXPECT_FALSE(late.run.started);
    EXPECT_TRUE(late.run.timedOut);
}

// A process forked to run `script` through RunProgram: the script prints
// "<its pid> <its child's pid>" and waits; each piece of output goes to the
// parent and then to `onOutput`, and the process exits with what `finish`
// makes of the run. The parent has read the two pids once this returns.
struct ForkedRun {
    pid_t process = -1;
    pid_t shell = 0;
    pid_t sleeper = 0;
};

ForkedRun ForkRun(const std::string& script, const std::function<void()>& onOutput,
                  const std::function<bool(const Common::ProgramRun&)>& finish)
{
    ForkedRun forked;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return forked;
    }
    forked.process = fork();
    if (forked.process == 0) {
        close(report[0]);
        Common::ProgramOptions options;
        options.timeoutSeconds = 600;
        const Common::ProgramRun run =
            Common::RunProgram("/bin/sh", {"-c", script}, options, [&](const char* bytes, size_t count) {
                (void)!write(report[1], bytes, count);
                onOutput();
                return true;
            });
        _exit(finish(run) ? 0 : 1);
    }
    close(report[1]);
    std::string pids;
    char buffer[64];
    for (ssize_t got; pids.find('\n') == std::string::npos && (got = read(report[0], buffer, sizeof(buffer))) > 0;) {
        pids.append(buffer, static_cast<size_t>(got));
    }
    close(report[0]);
    std::istringstream(pids) >> forked.shell >> forked.sleeper;
    return forked;
}

// The end of the process ends the programs it runs: EndAllPrograms kills a
// program that is running, with what it started, and no run starts after it.
// In a child process: the refusal lasts for the rest of the process.
TEST(ProgramRunner, EndingAllProgramsEndsTheRunningOnesAndStartsNoMore)
{
    const ForkedRun forked = ForkRun(
        "sleep 600 & echo $$ $!; wait", [] { Common::EndAllPrograms(); },
        [](const Common::ProgramRun& hung) {
            const Common::ProgramRun later = Common::RunProgram("/bin/echo", {"never"}, {}, nullptr);
            const bool killed = WIFSIGNALED(hung.status) && WTERMSIG(hung.status) == SIGKILL;
            return hung.started && killed && !hung.timedOut && !later.started;
        });
    ASSERT_GE(forked.process, 0);
    int status = 0;
    ASSERT_EQ(waitpid(forked.process, &status, 0), forked.process);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_GT(forked.shell, 0);
    ASSERT_GT(forked.sleeper, 0);
    EXPECT_TRUE(sandbox::Ends(forked.shell));
    EXPECT_TRUE(sandbox::Ends(forked.sleeper));
}

// However the process that ran a program ends, SIGKILL included, the
// program ends with it, together with what it started in its group: here a
// shell waiting for a child that ignores SIGTERM. A run that ended leaves
// no process behind, not even one waiting to be reaped.
TEST(ProgramRunner, AProgramEndsWithTheProcessThatRanItEvenOnSigkill)
{
    EXPECT_EQ(RunCaptured("/bin/echo", {"done"}).output, "done\n");
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    const ForkedRun forked = ForkRun(
        "trap '' TERM; sleep 600 & echo $$ $!; wait", [] {}, [](const Common::ProgramRun&) { return false; });
    ASSERT_GE(forked.process, 0);
    ASSERT_EQ(kill(forked.process, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(forked.process, &status, 0), forked.process);
    ASSERT_GT(forked.shell, 0);
    ASSERT_GT(forked.sleeper, 0);
    EXPECT_TRUE(sandbox::Ends(forked.shell));
    EXPECT_TRUE(sandbox::Ends(forked.sleeper));
}

} // namespace
