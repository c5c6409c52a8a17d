// The program runner: argument vectors without a shell, output handed on
// piece by piece, and runs that end however the program behaves.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Common/program_runner.h"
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
    for (const std::string& path : {temp / "missing", temp / "not-executable", temp.Path()}) {
        const Captured c = RunCaptured(path, {});
        EXPECT_FALSE(c.run.started) << path;
        EXPECT_EQ(c.output, "") << path;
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

} // namespace
