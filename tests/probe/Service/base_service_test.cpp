// The service base: period from config.json and the watchdog's messages.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "Common/Config/config.h"
#include "Common/error_info.h"
#include "Service/base_service.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "timing.hpp"

using namespace std::chrono;

namespace {

class Watchdog : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe_test::ClearLogDirectory();
        configDir = probe_test::PrivateConfigDirectory(temp.Path());
        ASSERT_FALSE(configDir.empty());
    }
    void Config(const std::string& timeOut)
    {
        sandbox::WriteFile(configDir + "/config.json", R"({"TimeOut": )" + timeOut + "}", 0600);
    }
    // Run-log lines holding `text`.
    std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> found;
        for (const std::string& line : probe_test::RunLogLines()) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    sandbox::TempDir temp;
    std::string configDir;
};

TEST_F(Watchdog, LogsTheMessageAfterEveryFullPeriod)
{
    Config(R"({"Flop": 1})");
    struct Run {
        std::vector<std::string> lines;
        double seconds; // from the start of the service to the end of its stop
    };
    const Run run = sandbox::BestRun(
        [&] {
            probe_test::ClearLogDirectory();
            const steady_clock::time_point start = steady_clock::now();
            {
                Service::BaseService service("Flop", "Flop test timeout.");
                std::this_thread::sleep_for(milliseconds(2500));
                service.Stop();
            }
            return Run{Lines("Flop test timeout."), duration<double>(steady_clock::now() - start).count()};
        },
        [](const Run& r) { return sandbox::Outside(static_cast<double>(r.lines.size()), 3, 3); });
    // The stop comes in a period, which is still reported; no load makes a
    // period end before a full second has passed.
    ASSERT_GE(run.lines.size(), 1u);
    EXPECT_LE(run.lines.size(), static_cast<size_t>(run.seconds));
    if (sandbox::kTimingChecks) {
        // Two full periods passed during the work; the stop came in the last
        // (and only) second of the third period.
        EXPECT_EQ(run.lines.size(), 3u);
    }
    EXPECT_TRUE(std::regex_search(
        run.lines[0], std::regex(R"(^\[WARN\]\[.*\]\[base_service\.cpp operator\(\):\d+\] Flop test timeout\.$)")))
        << run.lines[0];
}

TEST_F(Watchdog, ShortWorkLeavesNoRecordAndStopsWithinASecond)
{
    Config(R"({"BandWidth": 604800})"); // the longest period
    Service::BaseService service("BandWidth", "Bandwidth test timeout.");
    std::this_thread::sleep_for(milliseconds(100));
    const steady_clock::time_point start = steady_clock::now();
    service.Stop();
    const steady_clock::duration stopping = steady_clock::now() - start;
    EXPECT_LT(stopping, seconds(30)) << "the stop does not wait for the period";
    if (sandbox::kTimingChecks) {
        EXPECT_LT(stopping, milliseconds(1500));
    }
    service.Stop();
    EXPECT_TRUE(Lines("timeout").empty());
}

// A period that the time-limit reader refuses (not an integer of seconds
// from 1 to a week: 0 too) starts no watchdog rather than one of a converted
// or wrapped period, and the refusal is logged and named in the warnings as
// the service's waits name it: also a value the JSON reader cannot convert,
// and whether or not the work comes to a wait.
TEST_F(Watchdog, RefusedPeriodStartsNoWatchdogAndIsNamed)
{
    const struct {
        const char* value;
        const char* why; // the value as shown and why it is refused
        bool converts;   // a converting reader takes it as a period of seconds: watch for one
    } cases[] = {
        {"0", "0 is not above 0", false},
        {"-0", "0 is not above 0", false},
        {"-1", "-1 is not above 0", true},
        {"604801", "604801 is more than the longest limit of 604800 seconds", false},
        {"4294967297", "4294967297 is more than the longest limit of 604800 seconds", true},
        {"9223372036854775808", "9223372036854775808 is more than the longest limit of 604800 seconds", false},
        {"2.9", "2.9 is not written as an integer", true},
        {"true", "true is not a number", true},
        {"null", "null is not a number", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        probe_test::ClearLogDirectory();
        Config(std::string(R"({"Diagnosis": )") + c.value + "}");
        Common::Config::GetInstance().SetFileName("");
        {
            Service::BaseService service("Diagnosis", "Diagnosis Time out");
            if (c.converts) {
                std::this_thread::sleep_for(milliseconds(1200));
            }
        }
        const std::string named = std::string("The time limit 'Diagnosis' in the configuration is not valid (") +
                                  c.why + "): 600 s are used.";
        EXPECT_EQ(Lines("] " + named).size(), 1u);
        EXPECT_EQ(GetWarningSet().count(named), 1u);
        EXPECT_EQ(Lines("] Invalid timeout period:0").size(), 1u);
        EXPECT_TRUE(Lines("Diagnosis Time out").empty());
    }
}

TEST_F(Watchdog, UnreadablePeriodIsLoggedAndTheWorkGoesOn)
{
    {
        Service::BaseService service("BandWidth", "Bandwidth test timeout.");
    }
    EXPECT_EQ(Lines("] fileName does not exist!").size(), 1u);
    EXPECT_EQ(Lines("ReadTimePeriodFromConfig:").size(), 1u);
    EXPECT_EQ(Lines("] Read data failed.").size(), 1u);
    EXPECT_EQ(Lines("] Failed to get time period for service:BandWidth").size(), 1u);

    Config(R"({"Other": 3})");
    Common::Config::GetInstance().SetFileName("");
    {
        Service::BaseService service("Flop", "Flop test timeout.");
    }
    EXPECT_EQ(Lines("] Failed to parse Flop").size(), 1u);
    EXPECT_EQ(Lines("] Failed to get time period for service:Flop").size(), 1u);
}

} // namespace
