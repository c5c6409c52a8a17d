// The compute-power and power stress tests on simulated machines: the flops
// calculator and the two roads of the computing-capability reporter, the
// power sampler, the stressor, the power report and the power test driver,
// each leaving nothing behind on the devices.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Component/Capbility/capbility.h"
#include "Component/Capbility/computing_cap_reporter.h"
#include "Component/Capbility/device_realtime_state_reporter.h"
#include "Component/Capbility/flop_calculator.h"
#include "Component/Capbility/flops_threshold.h"
#include "Component/Capbility/realtimePowerCalculator.h"
#include "Component/Capbility/stressor_thread.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "HardwareManager/DriverAdapters/common_adapter.h"
#include "HardwareManager/chip.h"
#include "Common/error_info.h"
#include "Middleware/DynamicLib/tmc_manager.h"
#include "Service/flop_service.h"
#include "timing.hpp"
#include "Utils/bounded_call.h"
#include "Utils/stop_request.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine.h"

using namespace Component::Capbility;

namespace {

using Clock = std::chrono::steady_clock;

// Kernels of some milliseconds (the runner times whole milliseconds).
constexpr int FAST_PEAK_TFLOPS = 5000;
constexpr int FAST_VECTOR_PEAK_TFLOPS = 400;

class CapbilitySim : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }

    // The machine of that name with fast kernels, changed by patch, its
    // operator package and an initialised runtime.
    void Use(const std::string& name, const std::function<void(nlohmann::json&)>& patch = nullptr, bool fast = true)
    {
        nlohmann::json machine = sim_test::LoadMachine(name);
        if (fast) {
            for (auto& peak : machine["runtime"]["peak_tflops"].items()) {
                peak.value() = peak.key().rfind("vector_", 0) == 0 ? FAST_VECTOR_PEAK_TFLOPS : FAST_PEAK_TFLOPS;
            }
        }
        if (patch) {
            patch(machine);
        }
        sim_test::UseMachine(machine);
        setenv("TAMRIX_OPP_PATH", TAMRIX_SIM_OPP_DIR, 1);
        ASSERT_EQ(TmcManager::Initialize(TmcManager::InitializedFlag()), 0);
    }

    static size_t Calls(const std::string& function, const std::string& pattern = ".*")
    {
        return sim_test::MatchingCalls(function, pattern);
    }

    static void ExpectNothingLeaked() { EXPECT_EQ(sim_test::LiveObjectsAtFinalize(), ""); }

    // config.json of this test process: the thresholds of "ConfigSetting".
    void UseThresholds(const nlohmann::json& thresholds)
    {
        configTemp = std::make_unique<sandbox::TempDir>();
        const std::string configDir = probe_test::PrivateConfigDirectory(configTemp->Path());
        ASSERT_FALSE(configDir.empty());
        sandbox::WriteFile(configDir + "/config.json", nlohmann::json{{"ConfigSetting", thresholds}}.dump(), 0600);
        // The 520B and 520P chips are keyed by the inventory's first card,
        // which every command takes before it runs.
        ASSERT_EQ(HardwareManager::HardwareInfo::GetInstance(), 0);
        ASSERT_EQ(HardwareManager::HardwareInfoInstance->Init(), 0);
    }

    static std::vector<HardwareManager::Card> Cards()
    {
        std::vector<HardwareManager::Card> cards;
        EXPECT_EQ(HardwareManager::ListCardObjects(&cards), 0);
        return cards;
    }

    std::unique_ptr<sandbox::TempDir> configTemp;
};

// Keeps the first `count` cards of the machine.
std::function<void(nlohmann::json&)> FirstCards(size_t count)
{
    return [count](nlohmann::json& m) {
        m["cards"].erase(m["cards"].begin() + static_cast<long>(count), m["cards"].end());
    };
}

} // namespace

TEST_F(CapbilitySim, FlopCalculatorCountsTheLoopsOfItsPass)
{
    Use("training-740a");
    FlopCalculator calculator(3, 10, 0);
    ASSERT_EQ(calculator.CalcFlops(), 0);
    EXPECT_EQ(calculator.GetBoardType(), 25);
    // 32 AI cores, a tenth of 10 million loops each.
    EXPECT_EQ(calculator.GetTotalExecuteTimes(), 32000000);
    EXPECT_GT(calculator.GetTotalTime(), 0);
    EXPECT_GT(calculator.GetFlops(), 0.0f);
    EXPECT_EQ(Calls("tmcopExecute", "\"train_mmad_vec_model\""), 1u);
    ExpectNothingLeaked();
}

// The vector kernels have no int8 form: that pass runs fp16, and a repeated
// measurement times its cube pass as int8 again.
TEST_F(CapbilitySim, Int8OnA2CardsKeepsItsDataTypeForTheCubePass)
{
    Use("a2-server");
    FlopCalculator calculator(0, 10, 2);
    for (int run = 1; run <= 2; ++run) {
        ASSERT_EQ(calculator.CalcFlops(), 0);
        EXPECT_EQ(Calls("tmcopExecuteV2", "\"train_matmul_model_int8\""), static_cast<size_t>(run));
        EXPECT_EQ(Calls("tmcopExecuteV2", "\"vector_multiplication\""), static_cast<size_t>(run));
        // 25 cores for the cube pass, 50 blocks for the vector pass.
        EXPECT_EQ(calculator.GetTotalExecuteTimes(), 25000000 + 50000000);
    }
    ExpectNothingLeaked();
}

// A figure below the card type's reference is measured again, 13 times at
// most; the highest figure is reported.
TEST_F(CapbilitySim, DefaultRoadRetriesBelowTheReference)
{
    Use("a2-server", FirstCards(1), false); // fp16 376 + a vector half of 23.5: below 402
    ComputingCapReporter reporter(0, 10, 0, 0);
    TpbFlopsResult result{};
    ASSERT_EQ(reporter.GetComputingCap(result), 0);
    EXPECT_EQ(Calls("tmcopExecuteV2", "\"train_matmul_model\""), 13u);
    EXPECT_EQ(Calls("tmcopExecuteV2", "\"vector_multiplication\""), 13u);
    EXPECT_EQ(result.deviceId, "0");
    EXPECT_EQ(result.executeTimes, 75000000);
    EXPECT_GT(result.flops, 300.0f);
    EXPECT_LT(result.flops, 402.0f);
    EXPECT_NEAR(result.power, 284.5f, 0.01f); // the chips' power under load
    ExpectNothingLeaked();
}

TEST_F(CapbilitySim, DefaultRoadStopsAboveTheReferenceOrWithoutOne)
{
    Use("a2-server", FirstCards(1));
    TpbFlopsResult result{};
    ASSERT_EQ(ComputingCapReporter(0, 10, 0, 0).GetComputingCap(result), 0);
    EXPECT_EQ(Calls("tmcopExecuteV2", "\"train_matmul_model\""), 1u);
    EXPECT_GT(result.flops, 402.0f);
    ExpectNothingLeaked();
}

// The kernel in hand ends (well within the grace of a stop), and the
// measurement ends before its next kernel.
TEST_F(CapbilitySim, StopRequestEndsTheDefaultRoadAfterTheKernelInHand)
{
    Use("a2-server", FirstCards(1), false);
    Utils::RequestStop();
    TpbFlopsResult result{};
    EXPECT_EQ(ComputingCapReporter(0, 10, 0, 0).GetComputingCap(result), RESULT_INTERRUPTED);
    EXPECT_EQ(Calls("tmcopExecuteV2", "\"train_matmul_model\""), 1u);
    EXPECT_EQ(Calls("tmcopExecuteV2", "\"vector_multiplication\""), 0u);
    EXPECT_TRUE(probe_test::RunLogHas("The flops measurement was interrupted by a stop request."));
    EXPECT_EQ(result.flops, 0);
    ExpectNothingLeaked();
}

TEST_F(CapbilitySim, CardRoadSumsTheDevicesOfTheCard)
{
    Use("duo-2card", FirstCards(1));
    TpbFlopsResult result{};
    ASSERT_EQ(ComputingCapReporter(1, 10, 0, 0).GetComputingCap(result), 0);
    EXPECT_EQ(result.deviceId, "0/1");
    EXPECT_EQ(result.executeTimes, 2 * 8 * 10000000LL);
    EXPECT_GT(result.duration, 0);
    EXPECT_GT(result.flops, 0.0f);
    // The card's power while both devices run: "busy" figures of the machine.
    EXPECT_NEAR(result.power, 90.4f, 0.01f);
    EXPECT_GE(Calls("tmcrtCreateStream"), 4u);

    // The caller may insist on the one device.
    TpbFlopsResult one{};
    ASSERT_EQ(ComputingCapReporter(1, 10, 0, 1).GetComputingCap(one), 0);
    EXPECT_EQ(one.deviceId, "1");
    EXPECT_EQ(one.executeTimes, 8 * 10000000LL);
    ExpectNothingLeaked();
}

// A stop request during the card road's loaded power sampling ends it early;
// the figures measured before stay, every runner is stopped and released.
TEST_F(CapbilitySim, StopRequestEndsTheCardRoadsLoad)
{
    Use("duo-2card", FirstCards(1));
    std::thread requester([]() {
        // Two streams of the flops calculators, then one per load runner.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Calls("tmcrtCreateStream") < 4 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Utils::RequestStop();
    });
    TpbFlopsResult result{};
    const int ret = ComputingCapReporter(1, 10, 0, 0).GetComputingCap(result);
    requester.join();
    EXPECT_EQ(ret, RESULT_INTERRUPTED);
    EXPECT_EQ(result.deviceId, "0/1");
    EXPECT_GT(result.flops, 0.0f);
    EXPECT_TRUE(probe_test::RunLogHas("The flops test was interrupted by a stop request."));
    ExpectNothingLeaked();
}

TEST_F(CapbilitySim, CardRoadOfSocCardsSamplesNoPower)
{
    Use("soc-140-5200-rc"); // card type 36
    TpbFlopsResult result{};
    ASSERT_EQ(ComputingCapReporter(0, 10, 0, 0).GetComputingCap(result), 0);
    EXPECT_EQ(result.deviceId, "0");
    EXPECT_EQ(result.power, 0.0f);
    EXPECT_EQ(Calls("tmcopExecute"), 1u);
    ExpectNothingLeaked();
}

TEST_F(CapbilitySim, PowerSamplerEndsOnAFailedQuery)
{
    Use("training-740a", [](nlohmann::json& m) {
        m["faults"] = {{{"function", "zvcl_get_device_power_info"}, {"result", -8005}}};
    });
    RealtimePowerCalculator sampler(0);
    ASSERT_TRUE(sampler.Start());
    sampler.Join();
    EXPECT_FALSE(sampler.IsRunning());
    EXPECT_EQ(sampler.GetRealtimePower(), 0.0f);
    EXPECT_TRUE(probe_test::RunLogHas("Get device power failed! deviceid = 0"));
    // Stopped before its first sample.
    RealtimePowerCalculator unstarted(1);
    EXPECT_EQ(unstarted.ComputeRealtimePower(), 2);
    EXPECT_TRUE(probe_test::RunLogHas("Get realtimePower failed."));
}

TEST_F(CapbilitySim, FlopsTestChecksCountDeviceAndInitialisesOnce)
{
    TpbFlopsResult result{};
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"));
    setenv("TAMRIX_OPP_PATH", TAMRIX_SIM_OPP_DIR, 1);
    EXPECT_EQ(TestAiFlops(0, 9, result, 0), 12);
    EXPECT_EQ(TestAiFlops(0, 81, result, 0), 12);
    EXPECT_EQ(TestAiFlops(0, static_cast<uint32_t>(-10), result, 0), 12);
    EXPECT_EQ(Calls("tmcInit"), 0u);
    EXPECT_EQ(TestAiFlops(64, 10, result, 0), 10);
    EXPECT_EQ(Calls("tmcInit"), 1u);
    EXPECT_EQ(Calls("tmcopExecute"), 0u);
}

TEST_F(CapbilitySim, FailedMeasurementIsLoggedByTestAndService)
{
    Use("training-740a", [](nlohmann::json& m) { m["faults"] = {{{"function", "tmcopExecute"}, {"result", 107001}}}; });
    Service::FlopService service(2, 10, 0);
    TpbFlopsResult result{};
    EXPECT_EQ(service.StartFlopTest(result), 2);
    EXPECT_TRUE(probe_test::RunLogHas("Invalid time."));
    EXPECT_TRUE(probe_test::RunLogHas("Failed to get flop of device:2"));
    EXPECT_TRUE(probe_test::RunLogHas("Flops test failed! deviceId = 2, Error code: 2"));
    EXPECT_TRUE(probe_test::RunLogHas("Failed to test AI flops."));
    ExpectNothingLeaked();
}

struct LoadCase {
    const char* machine;
    const char* kernel;
    const char* iterations;
};

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.machine;
}

class StressorLoadSim : public CapbilitySim, public ::testing::WithParamInterface<LoadCase> {};

// Three runners per chip, with the load of the card family; Stop from two
// threads at once stops once and joins everything.
TEST_P(StressorLoadSim, ThreeRunnersPerChip)
{
    const LoadCase& c = GetParam();
    Use(c.machine, FirstCards(1));
    std::vector<int> chips;
    ASSERT_EQ(Cards()[0].ListChips(&chips), 0);
    StressorThread stressor(Cards(), {600, 0, 0});
    ASSERT_TRUE(stressor.Start());
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Calls("tmcopExecute(V2)?") < 3 * chips.size() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(stressor.IsRunning());
    std::thread other([&stressor]() { stressor.Stop(); });
    stressor.Stop();
    other.join();
    stressor.Join();
    EXPECT_FALSE(stressor.IsRunning());
    EXPECT_EQ(Calls("tmcrtCreateStream"), 3 * chips.size());
    EXPECT_GE(Calls("tmcopExecute(V2)?", "\"" + std::string(c.kernel) + "\".*iterations=" + c.iterations + " "),
              3 * chips.size());
    ExpectNothingLeaked();
}

INSTANTIATE_TEST_SUITE_P(Families, StressorLoadSim,
                         ::testing::Values(LoadCase{"duo-2card", "infer_mmad_v200_model", "1000000"},
                                           LoadCase{"a2-server", "train_matmul_model", "8000000"},
                                           LoadCase{"training-740a", "train_mmad_vec_model", "5000000"}),
                         [](const ::testing::TestParamInfo<LoadCase>& paramInfo) {
                             return std::regex_replace(paramInfo.param.machine, std::regex("[^a-z0-9]"), "");
                         });

// The runners' times are milliseconds, the limit seconds.
TEST_F(CapbilitySim, StressorTimeLimitIsInSeconds)
{
    Use("duo-2card", FirstCards(1));
    StressorThread stressor(Cards(), {1, 0, 0});
    ASSERT_TRUE(stressor.Start());
    bool timedOut = true;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (timedOut && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        timedOut = stressor.IsTimeout();
    }
    EXPECT_FALSE(timedOut);
    stressor.Stop();
    EXPECT_FALSE(stressor.IsTimeout());
    ExpectNothingLeaked();
}

// A launch that fails before any runner started still ends the stressor.
TEST_F(CapbilitySim, FailedLaunchStopsTheStressor)
{
    Use("duo-2card", FirstCards(1));
    StressorThread stressor({HardwareManager::Card(9)}, {600, 0, 0});
    ASSERT_TRUE(stressor.Start());
    stressor.Join();
    EXPECT_FALSE(stressor.IsRunning());
    EXPECT_TRUE(probe_test::RunLogHas("Get chip list in card [9] falid!"));
    stressor.Stop();
    EXPECT_EQ(Calls("tmcrtCreateStream"), 0u);
}

// ------------------------------------------------------------ kernels longer than a stop's grace

namespace {

// The first card of the duo machine, whose stress kernels (8 blocks of 10^6
// loops of 2097152 operations) take `seconds` s each while the three runners
// of a chip share it.
std::function<void(nlohmann::json&)> SharedStressKernelsOf(double seconds)
{
    return [seconds](nlohmann::json& m) {
        FirstCards(1)(m);
        constexpr double OPERATIONS = 8 * 1e6 * 2097152;
        m["runtime"]["peak_tflops"]["fp16"] = 3 * OPERATIONS / seconds / 1e12;
    };
}

// Until every runner of the stressor has its first kernel in hand.
void AwaitKernelsInHand(size_t runners)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (sim_test::MatchingCalls("tmcopExecute", ".*") < runners && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Until the calls given up have returned: the runtime still works on them.
void AwaitGivenUpCalls()
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Utils::UnfinishedCalls() > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

// The planned end of the load is no stop of the user's: the kernels in hand,
// longer than the grace of a stop, finish and everything is released.
TEST_F(CapbilitySim, StressorsPlannedStopLetsTheKernelsInHandFinish)
{
    Use("duo-2card", SharedStressKernelsOf(5), false);
    StressorThread stressor(Cards(), {600, 0, 0});
    ASSERT_TRUE(stressor.Start());
    AwaitKernelsInHand(6);
    const auto stopped = Clock::now();
    stressor.Stop();
    EXPECT_GT(Clock::now() - stopped, Utils::STOP_GRACE);
    EXPECT_TRUE(stressor.IsStopped());
    EXPECT_EQ(stressor.UnfinishedWork(), std::vector<std::string>());
    ExpectNothingLeaked();
}

// A stop of the user's while a planned stop waits for the kernels in hand
// gives up, after the grace, those that outlast what a healthy chip needs
// (here the chip's minimum figure gives its three kernels half a second).
TEST_F(CapbilitySim, InterruptCutsThePlannedStopShort)
{
    Use("duo-2card", SharedStressKernelsOf(6), false);
    UseThresholds({{"260I-Duo.flops.min", "100"}});
    StressorThread stressor(Cards(), {600, 0, 0});
    stressor.ReadHealthyKernelTime();
    ASSERT_TRUE(stressor.Start());
    AwaitKernelsInHand(6);
    std::thread planned([&stressor] { stressor.Stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(stressor.IsStopped());
    const auto interrupted = Clock::now();
    stressor.Interrupt();
    planned.join();
    if (sandbox::kTimingChecks) {
        EXPECT_LT(Clock::now() - interrupted, Utils::STOP_GRACE + std::chrono::seconds(2));
    }
    EXPECT_TRUE(stressor.IsStopped());
    const std::vector<std::string> unfinished = stressor.UnfinishedWork();
    ASSERT_FALSE(unfinished.empty());
    EXPECT_TRUE(std::regex_match(unfinished[0], std::regex("The operator kernel on device [01] did not finish "
                                                           "within 3 s after it was stopped\\.")))
        << unfinished[0];
    AwaitGivenUpCalls();
}

// ------------------------------------------------------------ the time a healthy kernel takes

namespace {

struct MinimumFigure {
    const char* name;
    const char* machine;
    const char* key;
    const char* figure;
    std::optional<double> minimum;
};

void PrintTo(const MinimumFigure& c, std::ostream* os)
{
    *os << c.name;
}

class MinimumFigureSim : public CapbilitySim, public ::testing::WithParamInterface<MinimumFigure> {};

} // namespace

// The minimum figure of a chip, keyed by its name without "Tamrix " or, on
// the 520B and 520P chips, by the card's short name. A figure that is
// missing, not a number or not above 0 bounds nothing.
TEST_P(MinimumFigureSim, IsReadUnderTheChipsKey)
{
    const MinimumFigure& c = GetParam();
    Use(c.machine, FirstCards(1));
    UseThresholds({{c.key, c.figure}});
    EXPECT_EQ(ConfiguredMinimumFlops(0), c.minimum);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MinimumFigureSim,
    ::testing::Values(MinimumFigure{"CardKeyed520P", "duo-2card", "260I-Duo.flops.min", "5", 5.0},
                      MinimumFigure{"ChipKeyed", "training-740a", "740 A.flops.min", "25", 25.0},
                      MinimumFigure{"Zero", "training-740a", "740 A.flops.min", "0", std::nullopt},
                      MinimumFigure{"Negative", "training-740a", "740 A.flops.min", "-3", std::nullopt},
                      MinimumFigure{"NotANumber", "training-740a", "740 A.flops.min", "fast", std::nullopt},
                      MinimumFigure{"FullChipName", "training-740a", "Tamrix 740 A.flops.min", "25", std::nullopt}),
    [](const ::testing::TestParamInfo<MinimumFigure>& param) { return std::string(param.param.name); });

// A healthy kernel takes its work at the chip's minimum figure, times the
// kernels that share the chip; the fp16 figure does not bound the fp32 and
// hf32 kernels.
TEST(HealthyCubeTime, IsTheWorkAtTheMinimumFigure)
{
    using std::chrono::milliseconds;
    // The power test's kernel on the 480 card: one core, 50 million loops of
    // 256 x 32 x 128 multiply-adds; three share the chip.
    const int32_t card = HardwareManager::CARD_TYPE_480_A2;
    const int32_t chip = HardwareManager::CHIP_TYPE_520B;
    EXPECT_EQ(HealthyCubeTime(1, 1, chip, card, 0, 50, 3), milliseconds(314573));
    EXPECT_EQ(HealthyCubeTime(2, 1, chip, card, 0, 50, 1), milliseconds(52429));
    // int8 does twice the work of fp16 there, at least twice as fast.
    EXPECT_EQ(HealthyCubeTime(1, 1, chip, card, 2, 50, 1), milliseconds(209716));
    for (const int32_t rateNotBounded : {3, 4}) {
        EXPECT_EQ(HealthyCubeTime(1, 1, chip, card, rateNotBounded, 50, 1), std::nullopt) << rateNotBounded;
    }
    EXPECT_EQ(HealthyCubeTime(0, 1, chip, card, 0, 50, 1), std::nullopt);
}

TEST_F(CapbilitySim, PowerReportHoldsTheCardsInIdOrder)
{
    Use("duo-2card", [](nlohmann::json& m) {
        m["cards"].push_back(m["cards"][0]);
        m["cards"][0]["id"] = 4;
        m["cards"][1]["id"] = 0;
        m["cards"][2]["id"] = 2;
        m["cards"][2]["chips"][0]["pcie"]["address"] = "0000:5b:00.0";
        m["cards"][2]["chips"][1]["pcie"]["address"] = "0000:5c:00.0";
        m["cards"][2]["chips"][0]["die_id"][0] = "0x1b000";
        m["cards"][2]["chips"][1]["die_id"][0] = "0x1b001";
    });
    ASSERT_EQ(HardwareManager::HardwareInfo::GetInstance(), 0);
    ASSERT_EQ(HardwareManager::HardwareInfoInstance->Init(), 0);
    DeviceRealTimeStateReporter reporter(Cards());
    const auto report = std::make_unique<TpbPowerReport>();
    ASSERT_EQ(reporter.GeneratePowerReport(*report), 0);
    EXPECT_EQ(report->cardCount, 3);
    for (int i = 0; i < 3; ++i) {
        const TpbCardPowerInfo& card = report->cards[i];
        EXPECT_EQ(card.cardId, 2 * i);
        EXPECT_EQ(card.chipCount, 2);
        EXPECT_GT(card.power, 0.0f);
        EXPECT_EQ(std::string(card.chips[0].chipName), "Tamrix 520P");
        EXPECT_EQ(card.chips[1].chipIndex, 1);
        EXPECT_EQ(card.temperature, 45);
    }
    EXPECT_EQ(report->cards[3].cardId, 0);
    EXPECT_EQ(report->cards[3].chipCount, 0);
}

namespace {

struct Samples {
    int count = 0;
    int32_t cardCount = 0;
    float lastPower = 0;
    bool interrupt = false;
};

Samples& Seen()
{
    static Samples samples;
    return samples;
}

void CountSample(const void* report)
{
    Samples& seen = Seen();
    ++seen.count;
    const auto* sample = static_cast<const TpbPowerReport*>(report);
    seen.cardCount = sample->cardCount;
    seen.lastPower = sample->cards[0].power;
    if (seen.interrupt) {
        std::raise(SIGINT);
    }
}

// A power test of ten minutes that something ends early: its output.
std::string PowerTestEndedEarly()
{
    const PowerTestParam params{600, 1};
    const auto start = Clock::now();
    testing::internal::CaptureStdout();
    const int ret = TestAiPower(-1, &params, CountSample, {600, 0, POWER_PRINT_HISTORY});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ret, 0);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 60.0);
    return out;
}

} // namespace

// Samples at once and every second until the duration ends, the last one
// showing the card's power under load. The kernels outlast the duration:
// between kernels of some milliseconds the chips sit idle while the runners
// refill their inputs, and on a busy host those gaps grow until a sample may
// find the card idle.
TEST_F(CapbilitySim, PowerTestSamplesUntilTheDurationEnds)
{
    Use("duo-2card", SharedStressKernelsOf(5), false);
    ASSERT_EQ(HardwareManager::HardwareInfo::GetInstance(), 0);
    ASSERT_EQ(HardwareManager::HardwareInfoInstance->Init(), 0);
    const PowerTestParam params{3, 1};
    const auto start = Clock::now();
    EXPECT_EQ(TestAiPower(-1, &params, CountSample, {600, 0, POWER_PRINT_HISTORY}), 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(seconds, 3.0);
    // A sanitized build on a busy host may take most of a second per sample.
    EXPECT_GE(Seen().count, sandbox::kTimingChecks ? 2 : 1);
    EXPECT_LE(Seen().count, 5);
    EXPECT_EQ(Seen().cardCount, 1);
    if (sandbox::kTimingChecks) {
        // The card's power under load: a sanitized build on a busy host may
        // not have put its first kernels in hand by the last sample.
        EXPECT_NEAR(Seen().lastPower, 90.4f, 0.01f);
    }
    EXPECT_TRUE(HardwareManager::UsageSamplingEnabled.load());
    ExpectNothingLeaked();
}

TEST_F(CapbilitySim, WithoutATimeLimitTheLoadRunsUnsampled)
{
    Use("duo-2card", FirstCards(1));
    const PowerTestParam params{2, 1};
    const auto start = Clock::now();
    EXPECT_EQ(TestAiPower(-1, &params, CountSample, {0, 0, POWER_PRINT_HISTORY}), 0);
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 2.0);
    EXPECT_EQ(Seen().count, 0);
    // Every runner of both chips has loaded its chip; a sanitized build on a
    // busy host may spend most of the two seconds making its runners ready.
    EXPECT_GE(Calls("tmcopExecute"), sandbox::kTimingChecks ? 6u : 1u);
    ExpectNothingLeaked();
}

// SIGINT ends the load; SIGSEGV is never taken over by the test.
TEST_F(CapbilitySim, SignalEndsTheLoadEarly)
{
    Use("duo-2card", FirstCards(1));
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &before), 0);
    Seen().interrupt = true;
    const std::string out = PowerTestEndedEarly();
    EXPECT_NE(out.find("Waiting for finish.\n"), std::string::npos) << out;
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    struct sigaction interrupt {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &interrupt), 0);
    EXPECT_EQ(interrupt.sa_handler, &OnPowerTestSignal);
    ExpectNothingLeaked();
}

// A signal that reached the command line's handler before the test's own
// was installed left a stop request: the load ends as on a signal.
TEST_F(CapbilitySim, StopRequestEndsTheLoadEarly)
{
    Use("duo-2card", FirstCards(1));
    Utils::RequestStop();
    const std::string out = PowerTestEndedEarly();
    EXPECT_EQ(out, "Waiting for finish.\n");
    ExpectNothingLeaked();
}

// The power test at the end of its duration: the kernels in hand finish, and
// the test succeeds. The duration leaves a sanitized build on a busy host the
// time to put its first kernels in hand; they outlast the duration and the
// grace of a stop.
TEST_F(CapbilitySim, PowerTestEndsAfterTheKernelsInHand)
{
    Use("duo-2card", SharedStressKernelsOf(8), false);
    const PowerTestParam params{3, 1};
    const auto start = Clock::now();
    EXPECT_EQ(TestAiPower(-1, &params, CountSample, {600, 0, POWER_PRINT_HISTORY}), 0) << GetLastErrorInfo().text;
    EXPECT_GT(Clock::now() - start, std::chrono::seconds(params.duration) + Utils::STOP_GRACE);
    ExpectNothingLeaked();
}

// A signal while the test waits for the kernels in hand at the end of its
// duration gives them up after the grace: the test fails, naming them.
TEST_F(CapbilitySim, SignalAfterTheDurationGivesUpTheKernelsInHand)
{
    // As above, the kernels in hand at the end of the duration run past the
    // signal and its grace: the chip's minimum figure gives them half a
    // second.
    Use("duo-2card", SharedStressKernelsOf(10), false);
    UseThresholds({{"260I-Duo.flops.min", "100"}});
    const PowerTestParam params{3, 1};
    std::thread signaller([&params] {
        std::this_thread::sleep_for(std::chrono::seconds(params.duration) + std::chrono::milliseconds(1500));
        std::raise(SIGINT);
    });
    const auto start = Clock::now();
    testing::internal::CaptureStdout();
    const int ret = TestAiPower(-1, &params, CountSample, {600, 0, POWER_PRINT_HISTORY});
    const std::string out = testing::internal::GetCapturedStdout();
    signaller.join();
    EXPECT_EQ(ret, RESULT_TIMED_OUT);
    EXPECT_NE(out.find("Waiting for finish.\n"), std::string::npos) << out;
    EXPECT_NE(GetLastErrorInfo().text.find("did not finish within 3 s after it was stopped."), std::string::npos)
        << GetLastErrorInfo().text;
    if (sandbox::kTimingChecks) {
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    }
    AwaitGivenUpCalls();
}

TEST_F(CapbilitySim, PowerTestNeedsItsTimeLimitInTheConfiguration)
{
    sandbox::TempDir temp;
    const std::string configDir = probe_test::PrivateConfigDirectory(temp.Path());
    ASSERT_FALSE(configDir.empty());
    sandbox::WriteFile(configDir + "/config.json", R"({"TimeOut": {"Flop": 600}})", 0600);
    Use("duo-2card", FirstCards(1));
    const PowerTestParam params{60, 5};
    PowerTestRequest request{};
    InitPowerTestRequest(request, -1, &params, POWER_PRINT_REFRESH, CountSample, 0);
    EXPECT_EQ(request.option.timeOut, 0);
    EXPECT_EQ(request.option.printMode, POWER_PRINT_REFRESH);
    EXPECT_EQ(StartPowerTest(request), 26);
    EXPECT_EQ(Calls("tmcopExecute"), 0u);
    EXPECT_EQ(Seen().count, 0);
}

TEST_F(CapbilitySim, PowerTestOfAnAbsentCard)
{
    Use("duo-2card", FirstCards(1));
    const PowerTestParam params{60, 5};
    EXPECT_EQ(TestAiPower(7, &params, CountSample, {600, 0, 0}), 10);
    EXPECT_TRUE(probe_test::RunLogHas("Power test check card [7] failed!"));
}
