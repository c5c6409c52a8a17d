// The parser object: echoed command line, dash stripping, signal handling and
// the answers for command lines that no processor takes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "Cli/CliParser/cli_parser2.h"
#include "Utils/stop_request.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "timing.hpp"

namespace {

using Clock = std::chrono::steady_clock;

TEST(StripLeadingDashes, UpToTwoDashes)
{
    const std::pair<std::string, std::string> cases[] = {
        {"--compatible", "compatible"}, {"-c", "c"}, {"---x", "-x"}, {"c", "c"}, {"", ""}, {"-", "-"}, {"--", "-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cliparse::StripLeadingDashes(c.first), c.second) << c.first;
    }
}

TEST(BuildCommandLineText, ProgramNameAndAtMost64Arguments)
{
    EXPECT_EQ(cliparse::BuildCommandLineText(nullptr, {"a", "b", "c"}), "[tamrix-probe a b c]");
    EXPECT_EQ(cliparse::BuildCommandLineText(nullptr, {"-v"}), "[tamrix-probe -v]");
    std::vector<std::string> many;
    std::string expected = "[tamrix-probe";
    for (int i = 0; i < 70; ++i) {
        many.push_back(std::to_string(i));
        if (i < 64) {
            expected += " " + std::to_string(i);
        }
    }
    EXPECT_EQ(cliparse::BuildCommandLineText(nullptr, many), expected + "]");
}

sighandler_t HandlerOf(int signalNumber)
{
    struct sigaction current {};
    sigaction(signalNumber, nullptr, &current);
    return current.sa_handler;
}

TEST(Signals, StopSignalsAreCaughtAndAFaultIsNot)
{
    const sighandler_t faultAction = HandlerOf(SIGSEGV); // the default, or a sanitizer's
    cliparse::InstallSignalHandlers();
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        EXPECT_EQ(HandlerOf(signalNumber), &cliparse::OnSignal) << signalNumber;
    }
    EXPECT_EQ(HandlerOf(SIGSEGV), faultAction);
    EXPECT_NE(HandlerOf(SIGSEGV), &cliparse::OnSignal);
}

TEST(Signals, FirstSignalAnnouncesAndWaitsLaterOnesOnlySetFlags)
{
    cliparse::InstallSignalHandlers();
    *GetSuccessFlag() = true;
    ASSERT_FALSE(Utils::IsStopRequested());

    testing::internal::CaptureStdout();
    Clock::time_point start = Clock::now();
    raise(SIGINT);
    const auto firstWait = Clock::now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Waiting for finish.\n");
    EXPECT_GE(firstWait, std::chrono::milliseconds(950));
    EXPECT_TRUE(Utils::IsStopRequested());
    EXPECT_TRUE(*GetSuccessFlag()) << "only SIGPIPE clears the success flag";

    // A SIGPIPE (e.g. the announcement itself hitting a closed pipe) neither
    // writes nor waits again, so it cannot repeat itself.
    testing::internal::CaptureStdout();
    start = Clock::now();
    raise(SIGPIPE);
    if (sandbox::kTimingChecks) {
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(*GetSuccessFlag());
}

class ParserTest : public testing::Test {
protected:
    void SetUp() override
    {
        probe_test::ClearLogDirectory();
        cliparse::BuildCommandChain();
    }

    int Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "tamrix-probe");
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        const int status = cliparse::CliParser::GetInstance().Run(static_cast<int>(args.size()), argv.data());
        out = testing::internal::GetCapturedStdout();
        return status;
    }

    std::string out;
};

// Until its test installs its own handlers, the power command's stop signals
// end the process as without a handler (after the operation log's last
// word).
TEST_F(ParserTest, PowerTestEndsOnAStopSignalUntilItsOwnHandlers)
{
    // The power command takes the line (and fails here, without devices).
    EXPECT_EQ(Run({"-p"}), 0);
    EXPECT_EQ(HandlerOf(SIGINT), &cliparse::OnStopBeforePowerTest);
    EXPECT_EQ(HandlerOf(SIGTERM), &cliparse::OnStopBeforePowerTest);
    EXPECT_EQ(Run({"-pp"}), 1);
    EXPECT_EQ(HandlerOf(SIGINT), &cliparse::OnSignal);
}

TEST_F(ParserTest, CommandOfAnotherSeriesIsNamedUnsupported)
{
    // Names that no processor of this build takes.
    AddUnsupportedCommands({"retired", "rd"});
    EXPECT_EQ(GetUnsupportedCommandList(), (std::vector<std::string>{"retired", "rd"}));
    for (const char* command : {"-rd", "--retired"}) {
        EXPECT_EQ(Run({command}), 1);
        EXPECT_EQ(out.rfind("The command is not supported on this series. Please enter the supported commands!\n\n"
                            "Usage: tamrix-probe <option> [args]\n",
                            0),
                  0u)
            << out;
    }
    EXPECT_EQ(Run({"-x"}), 1);
    EXPECT_EQ(out.rfind("The command is invalid. Check the entered command!\n\nUsage:", 0), 0u) << out;
}

TEST_F(ParserTest, NullArgumentIsRefused)
{
    char name[] = "tamrix-probe";
    char version[] = "-v";
    char* argv[] = {name, version, nullptr, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(cliparse::CliParser::GetInstance().Run(3, argv), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Usage: tamrix-probe <option> [args]\n", 0), 0u);
    EXPECT_TRUE(probe_test::RunLogHas("Exception occurs, please check the value of argv."));
    EXPECT_TRUE(sandbox::ReadLines(probe_test::OPERATION_LOG).empty());
}

TEST_F(ParserTest, AbnormalOperationLogStopsTheCommand)
{
    // A directory where the log file should be makes every write fail.
    ASSERT_EQ(system("mkdir -p /var/log/tamrix-probe/tamrix-probe-operation.log"), 0);
    EXPECT_EQ(Run({"-v"}), 1);
    // (after the file check's own complaint)
    EXPECT_NE(out.find("The log is abnormal. Check the log status!\n\nUsage: tamrix-probe"), std::string::npos) << out;
    EXPECT_EQ(out.find("version: 5.0.0"), std::string::npos);
    EXPECT_TRUE(probe_test::RunLogHas("Exception occurs."));
}

} // namespace
