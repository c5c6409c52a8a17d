// The usage samplers of the power stress test: started by the first query
// while sampling is on, reporting the peak of their last cycle, stopped and
// joined on request.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "HardwareManager/DriverAdapters/common_adapter.h"
#include "HardwareManager/DriverAdapters/thread_usage.h"
#include "HardwareManager/chip.h"
#include "probe_test_support.hpp"
#include "sim_machine.h"

using namespace HardwareManager;
using Json = nlohmann::json;

namespace {

// Polls until the condition holds or two seconds have passed.
bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

int Usage(const std::function<int(const Chip&, int*)>& query)
{
    int usage = -1;
    EXPECT_EQ(query(Chip(0), &usage), 0);
    return usage;
}

int AiCore()
{
    return Usage([](const Chip& c, int* u) { return c.GetChipAICoreUsage(u); });
}

int ControlCpu()
{
    return Usage([](const Chip& c, int* u) { return c.GetChipControlCpuUsage(u); });
}

// A 740 A server (card type 25) whose chip 0 shows one peak per ten samples.
void UseMachine(const Json& faults = Json::array())
{
    Json machine = sim_test::LoadMachine("training-740a");
    machine["cards"][0]["chips"][0]["utilization"] = {{"aicore", {3, 97, 0, 0, 0, 0, 0, 0, 0, 0}},
                                                      {"ctrl_cpu", {12, 9}}};
    machine["faults"] = faults;
    sim_test::UseMachine(machine);
}

class UsageSampler : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
    void TearDown() override { StopUsageSamplers(); }
};

} // namespace

TEST_F(UsageSampler, StartsReportsThePeakAndStops)
{
    UseMachine();
    UsageSamplingEnabled.store(true);

    EXPECT_EQ(AiCore(), 0); // the first query starts the sampler
    EXPECT_TRUE(Eventually([] { return AiCore() == 97; }));
    // Each usage kind has a sampler of its own.
    EXPECT_EQ(ControlCpu(), 0);
    EXPECT_TRUE(Eventually([] { return ControlCpu() == 12; }));
    EXPECT_EQ(AiCore(), 97);

    StopUsageSamplers();
    const size_t calls = sim_test::CallCount("zvcl_get_device_utilization_rate");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(sim_test::CallCount("zvcl_get_device_utilization_rate"), calls);
    // Stopped samplers stay registered with their last peak.
    EXPECT_EQ(AiCore(), 97);
    EXPECT_EQ(sim_test::CallCount("zvcl_get_device_utilization_rate"), calls);
}

// Failing samples count as 0, and the peak is that of the last cycle only.
TEST_F(UsageSampler, PeakIsNotKeptAcrossCycles)
{
    UseMachine({{{"function", "zvcl_get_device_utilization_rate"}, {"result", -8005}, {"after", 10}}});
    UsageSamplingEnabled.store(true);
    EXPECT_EQ(AiCore(), 0);
    EXPECT_TRUE(Eventually([] {
        return sim_test::RunLogCount("Call zvcl_get_device_utilization_rate(cardId = 0, chipId = 0, usageType = 2) "
                                     "failed, ret = -8005.") >= 10;
    }));
    // The first cycle's peak of 97 is gone once a cycle of failures ended.
    EXPECT_TRUE(Eventually([] { return AiCore() == 0; }));
}

// Sampling applies neither to the 520P types nor to the bf16-capable types:
// their usage is read from the library at once.
TEST_F(UsageSampler, DirectReadingOn520PTypes)
{
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"));
    UsageSamplingEnabled.store(true);
    EXPECT_EQ(AiCore(), 3);
    const size_t calls = sim_test::CallCount("zvcl_get_device_utilization_rate");
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(sim_test::CallCount("zvcl_get_device_utilization_rate"), calls);
}

TEST_F(UsageSampler, MemoryUsageIsNeverSampled)
{
    UseMachine();
    UsageSamplingEnabled.store(true);
    int usage = -1;
    EXPECT_EQ(Chip(0).GetChipMemoryUsage(&usage), 0);
    EXPECT_GT(usage, 0);
    EXPECT_EQ(sim_test::CallCount("zvcl_get_device_utilization_rate"), 0u);
}
