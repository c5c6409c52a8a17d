// The operator runner on simulated machines: one timed iteration with its
// copies, the loop until Stop, the once-per-process kernel registration, the
// kernel file reader, the input data, and the failures that must leave no
// runtime object behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Common/result_code.h"
#include "HardwareManager/chip.h"
#include "Middleware/DynamicLib/tmc_manager.h"
#include "OpsRunner/operator_runner.h"
#include "Utils/bounded_call.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine.h"

using OpsRunner::OperatorRunner;
using OpsRunner::OperatorRunPara;

namespace {

constexpr OperatorRunPara FP16_ONCE{10, 0, false, false};
constexpr int FAST_PEAK_TFLOPS = 5000;

class OperatorRunnerSim : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }

    // The machine of that name (changed by patch), its operator package
    // and an initialised runtime.
    void Use(const std::string& name, const std::function<void(nlohmann::json&)>& patch = nullptr,
             const std::vector<std::string>& omit = {})
    {
        nlohmann::json machine = sim_test::LoadMachine(name);
        // Kernels of some milliseconds.
        for (auto& peak : machine["runtime"]["peak_tflops"].items()) {
            peak.value() = FAST_PEAK_TFLOPS;
        }
        if (patch) {
            patch(machine);
        }
        sim_test::UseMachine(machine, omit);
        setenv("TAMRIX_OPP_PATH", TAMRIX_SIM_OPP_DIR, 1);
        ASSERT_EQ(TmcManager::Initialize(TmcManager::InitializedFlag()), 0);
        ASSERT_EQ(HardwareManager::GetFirstCardType(&cardType), 0);
    }

    std::shared_ptr<OperatorRunner> Runner(int device, const OperatorRunPara& para, int type = -1)
    {
        AICoreInfo info;
        EXPECT_EQ(HardwareManager::Chip(device).GetChipAICoreInfo(&info), 0);
        return std::make_shared<OperatorRunner>(device, type < 0 ? cardType : type, info.aiCoreCount, para, 1.0, 1.5);
    }

    // One iteration on the device; its milliseconds.
    int32_t RunOnce(const std::shared_ptr<OperatorRunner>& runner)
    {
        runner->SetExecuteOnce();
        EXPECT_TRUE(runner->Start());
        runner->Join();
        EXPECT_FALSE(runner->IsRunning());
        return runner->GetElapsedTime();
    }

    static size_t Calls(const std::string& function, const std::string& pattern = ".*")
    {
        return sim_test::MatchingCalls(function, pattern);
    }

    // The runtime, finalised, holds nothing the runners made.
    static void ExpectNothingLeaked() { EXPECT_EQ(sim_test::LiveObjectsAtFinalize(), ""); }

    int cardType = 40;
};

} // namespace

struct RunModeCase {
    const char* runMode;
    const char* inputKind;
    const char* outputKind;
};

void PrintTo(const RunModeCase& c, std::ostream* os)
{
    *os << c.runMode;
}

class RunModeSim : public OperatorRunnerSim, public ::testing::WithParamInterface<RunModeCase> {};

TEST_P(RunModeSim, OneIterationCopiesInAndOut)
{
    const RunModeCase& c = GetParam();
    Use("duo-2card", [&](nlohmann::json& m) { m["runtime"]["run_mode"] = c.runMode; });
    EXPECT_GT(RunOnce(Runner(1, FP16_ONCE)), 0);
    EXPECT_EQ(Calls("tmcopExecute"), 1u);
    const bool host = std::string(c.runMode) == "host";
    // Four inputs in, the one output out.
    EXPECT_EQ(Calls("tmcrtMemcpy", ".*, " + std::string(c.inputKind) + "\\) = 0"), host ? 4u : 5u);
    EXPECT_EQ(Calls("tmcrtMemcpy", ".*, " + std::string(c.outputKind) + "\\) = 0"), host ? 1u : 5u);
    EXPECT_EQ(Calls("tmcrtFreeHost"), host ? 5u : 0u);
    EXPECT_EQ(Calls("tmcrtFree"), host ? 5u : 10u);
    EXPECT_EQ(Calls("tmcopExecute", "\"infer_mmad_v200_model\".*iterations=10000000"), 1u);
    ExpectNothingLeaked();
}

INSTANTIATE_TEST_SUITE_P(Modes, RunModeSim,
                         ::testing::Values(RunModeCase{"host", "1", "2"}, RunModeCase{"device", "3", "3"}),
                         [](const ::testing::TestParamInfo<RunModeCase>& paramInfo) {
                             return std::string(paramInfo.param.runMode);
                         });

// The grace of a kernel in hand after a stop: twice the longest execution of
// the load, in whole seconds; before any execution has ended, the time a
// healthy kernel of the load takes, or where that is not known the limit,
// a minute at most. Never below the default grace nor above the wait limit.
TEST(KernelDurations, StopGraceFollowsTheLongestExecutionOrTheHealthyTime)
{
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const std::optional<milliseconds> unknown;
    struct Case {
        std::optional<milliseconds> healthy;
        std::vector<int> executionsMs;
        int limitSeconds;
        int graceSeconds;
    };
    const Case cases[] = {
        {unknown, {}, 600, 60},                      // nothing ended, nothing known: a minute
        {unknown, {}, 20, 20},                       // or the limit when shorter
        {milliseconds(9001), {}, 600, 10},           // the healthy time, rounded up
        {milliseconds(314573), {}, 600, 60},         // a minute at most
        {milliseconds(314573), {}, 45, 45},          // and the limit
        {milliseconds(1200), {}, 600, 3},            // the default grace at least
        {unknown, {}, 2, 2},                         // but never above the limit
        {unknown, {1000, 1400}, 600, 3},             // short kernels keep the default grace
        {milliseconds(30000), {1500, 1501}, 600, 4}, // once one has ended, its time counts: 3.002 s
        {milliseconds(30000), {0}, 600, 3},          // a kernel of no measurable time has ended too
        {unknown, {3100, 2900}, 600, 7},             // the longest counts, not the last
        {unknown, {3100}, 5, 5},                     // never above the limit
    };
    for (const Case& c : cases) {
        OpsRunner::KernelDurations durations(c.healthy);
        for (const int ms : c.executionsMs) {
            durations.Note(milliseconds(ms));
        }
        EXPECT_EQ(durations.StopGrace(seconds(c.limitSeconds)), seconds(c.graceSeconds))
            << (c.healthy ? c.healthy->count() : -1) << " ms healthy, " << c.executionsMs.size()
            << " executions, limit " << c.limitSeconds;
    }
}

// Runners of one load share its kernels' durations: once a kernel has ended,
// a stop of the user's gives each kernel in hand twice the longest kernel of
// the load. Device 0's next kernel (1.6 s) finishes; device 1's (12 s),
// slower than that grace, is given up and named with it.
TEST_F(OperatorRunnerSim, AfterAStopOnlyAKernelPastTheGraceOfItsLoadIsGivenUp)
{
    // 8 blocks of 10 million loops of 2097152 operations.
    constexpr double OPERATIONS = 8 * 1e7 * 2097152;
    Use("duo-2card", [&](nlohmann::json& m) {
        m["cards"][0]["chips"][0]["peak_tflops"] = {{"fp16", OPERATIONS / 1.6 / 1e12}};
        m["cards"][0]["chips"][1]["peak_tflops"] = {{"fp16", OPERATIONS / 12 / 1e12}};
    });
    const OperatorRunPara load{10, 0, true, false};
    const auto durations = std::make_shared<OpsRunner::KernelDurations>();
    const std::shared_ptr<OperatorRunner> healthy = Runner(0, load);
    const std::shared_ptr<OperatorRunner> slow = Runner(1, load);
    for (const auto& runner : {healthy, slow}) {
        runner->SetKernelDurations(durations);
        ASSERT_TRUE(runner->Start());
    }
    // Device 0's first kernel has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Calls("tmcrtEventElapsedTime") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    healthy->Interrupt();
    slow->Interrupt();
    healthy->Join();
    slow->Join();
    EXPECT_EQ(healthy->GetUnfinished(), 0) << healthy->GetUnfinishedText();
    EXPECT_EQ(slow->GetUnfinished(), RESULT_INTERRUPTED);
    std::smatch match;
    const std::string& late = slow->GetUnfinishedText();
    ASSERT_TRUE(std::regex_match(
        late, match,
        std::regex("The operator kernel on device 1 did not finish within ([0-9]+) s after it was stopped\\.")))
        << late;
    EXPECT_GT(std::stoi(match[1].str()), 3);
    // The kernel given up still runs in the runtime: it is waited for.
    while (Utils::UnfinishedCalls() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST_F(OperatorRunnerSim, LoopsUntilStoppedAndCopiesOnlyOnce)
{
    Use("duo-2card");
    const auto runner = Runner(0, FP16_ONCE);
    ASSERT_TRUE(runner->Start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Calls("tmcopExecute") < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runner->Stop();
    runner->Join();
    EXPECT_GT(runner->GetElapsedTime(), 0);
    EXPECT_GE(Calls("tmcopExecute"), 3u);
    EXPECT_EQ(Calls("tmcrtMemcpy"), 5u);
    EXPECT_EQ(Calls("tmcrtMalloc"), 5u);
    EXPECT_EQ(Calls("tmcrtResetDevice.*"), 1u);
    EXPECT_TRUE(probe_test::RunLogHas("Destory stream for device:0"));
    ExpectNothingLeaked();
}

TEST_F(OperatorRunnerSim, KernelRegisteredAndCreatedOncePerProcess)
{
    Use("duo-2card");
    EXPECT_GT(RunOnce(Runner(0, FP16_ONCE)), 0);
    EXPECT_GT(RunOnce(Runner(2, FP16_ONCE)), 0);
    EXPECT_EQ(Calls("tmcopRegisterCompileFunc"), 1u);
    EXPECT_EQ(Calls("tmcopCreateKernel"), 1u);
    EXPECT_TRUE(OpsRunner::IsKernelRegistered(1));
    EXPECT_EQ(Calls("tmcopExecute"), 2u);
    ExpectNothingLeaked();
}

TEST_F(OperatorRunnerSim, Bf16CapableFlopsRunsCreateTheirKernelAfresh)
{
    Use("a2-server");
    EXPECT_GT(RunOnce(Runner(0, FP16_ONCE)), 0);
    EXPECT_GT(RunOnce(Runner(1, FP16_ONCE)), 0);
    EXPECT_EQ(Calls("tmcopCreateKernel", "\"train_matmul_model\""), 2u);
    // The stress runs use the kernel that exists.
    EXPECT_GT(RunOnce(Runner(1, {80, 0, true, false})), 0);
    EXPECT_GT(RunOnce(Runner(2, {80, 0, true, false})), 0);
    EXPECT_EQ(Calls("tmcopCreateKernel", "\"train_matmul_model\""), 2u);
    EXPECT_EQ(Calls("tmcopExecuteV2"), 4u);
    EXPECT_EQ(Calls("tmcopExecute"), 0u);
    ExpectNothingLeaked();
}

TEST_F(OperatorRunnerSim, FailedKernelCreationLetsTheNextRunnerRegisterAgain)
{
    Use("duo-2card", [](nlohmann::json& m) {
        m["faults"] = {{{"function", "tmcopCreateKernel"}, {"result", 100003}, {"count", 1}}};
    });
    EXPECT_EQ(RunOnce(Runner(0, FP16_ONCE)), 0);
    EXPECT_TRUE(probe_test::RunLogHas("Failed to create kernel! operator type:1, error code:100003"));
    EXPECT_TRUE(probe_test::RunLogHas("Failed to init operator for device:0"));
    EXPECT_FALSE(OpsRunner::IsKernelRegistered(1));
    EXPECT_EQ(Calls("tmcrtSetDevice"), 0u);

    EXPECT_GT(RunOnce(Runner(0, FP16_ONCE)), 0);
    EXPECT_EQ(Calls("tmcopCreateKernel"), 2u);
    EXPECT_TRUE(OpsRunner::IsKernelRegistered(1));
    ExpectNothingLeaked();
}

TEST_F(OperatorRunnerSim, UnknownCardTypeNeverTouchesTheDevice)
{
    Use("duo-2card");
    EXPECT_EQ(RunOnce(Runner(0, FP16_ONCE, 40)), 0);
    EXPECT_TRUE(probe_test::RunLogHas("Failed to init Ops Runing Type due to unknown cardType:40"));
    EXPECT_EQ(Calls("tmcrtSetDevice"), 0u);
    EXPECT_EQ(Calls("tmcopRegisterCompileFunc"), 0u);
}

struct FailureCase {
    const char* function;
    const char* message;
    bool timed;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.function;
}

class RuntimeFailureSim : public OperatorRunnerSim, public ::testing::WithParamInterface<FailureCase> {};

// Each injected failure ends the run, logged, with everything released.
TEST_P(RuntimeFailureSim, EndsTheRunAndReleasesEverything)
{
    const FailureCase& c = GetParam();
    Use("duo-2card", [&](nlohmann::json& m) {
        m["faults"] = {{{"function", c.function}, {"result", 107001}, {"count", 1}}};
    });
    EXPECT_EQ(RunOnce(Runner(0, FP16_ONCE)) > 0, c.timed);
    EXPECT_TRUE(probe_test::RunLogHas(c.message));
    EXPECT_EQ(Calls("tmcrtResetDevice.*"), 1u);
    ExpectNothingLeaked();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RuntimeFailureSim,
    ::testing::Values(FailureCase{"tmcrtCreateStream", "Failed to create stream, error code:107001", false},
                      FailureCase{"tmcrtCreateEvent", "tmcrtCreateEvent failed. ret = 107001", false},
                      FailureCase{"tmcrtMallocHost", "Failed to malloc host memory. error code:107001", false},
                      FailureCase{"tmcrtMemcpy", "Copy tensor data failed", false},
                      FailureCase{"tmcopUpdateParams", "Failed to update params for device:0 error code:107001", false},
                      FailureCase{"tmcopExecute", "Failed to execute operator for device:0 error code:107001", false},
                      FailureCase{"tmcrtSynchronizeStream", "Failed to synchronize stream for device:0", false},
                      // The execution is timed before its events fail to reset.
                      FailureCase{"tmcrtResetEvent", "tmcrtResetEvent failed, start_ of ret = 107001 stop_ of res = 0",
                                  true}),
    [](const ::testing::TestParamInfo<FailureCase>& paramInfo) { return std::string(paramInfo.param.function); });

TEST_F(OperatorRunnerSim, MissingExecuteV2IsReportedNotCalled)
{
    Use("a2-server", nullptr, {"tmcopExecuteV2"});
    EXPECT_EQ(RunOnce(Runner(0, FP16_ONCE)), 0);
    EXPECT_TRUE(probe_test::RunLogHas("tmcopExecuteV2 is not available in libtamrixcl.so."));
    EXPECT_TRUE(probe_test::RunLogHas("Run operator failed"));
    ExpectNothingLeaked();
}

TEST_F(OperatorRunnerSim, KernelFileMustBeASmallFileOfThePackage)
{
    Use("duo-2card");
    sandbox::TempDir package;
    const std::string folder = package.Path() + "/test-ops/lib64";
    ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
    // A trailing slash doubles the one before "test-ops", which resolves away.
    setenv("TAMRIX_OPP_PATH", (package.Path() + "/").c_str(), 1);
    const auto runner = Runner(0, FP16_ONCE);
    runner->kernelIndex_ = 1;
    std::string bytes;
    int32_t length = -1;

    sandbox::WriteFile(folder + "/infer_mmad_v200_model.o", std::string(4096, 'x'), 0644);
    EXPECT_FALSE(runner->ReadOpsBytes("infer_mmad_v200_model.o", bytes, length));
    EXPECT_TRUE(probe_test::RunLogHas("Failed to read file."));
    EXPECT_EQ(runner->CreateKernel(), 2);

    sandbox::WriteFile(folder + "/infer_mmad_v200_model.o", "", 0644);
    EXPECT_TRUE(runner->ReadOpsBytes("infer_mmad_v200_model.o", bytes, length));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(runner->CreateKernel(), 2);
    EXPECT_TRUE(probe_test::RunLogHas("The memory of 0 length cannot be applied:0"));

    EXPECT_FALSE(runner->ReadOpsBytes("", bytes, length));
    EXPECT_TRUE(probe_test::RunLogHas("File is nullptr, parameter error."));
    EXPECT_FALSE(runner->ReadOpsBytes("missing.o", bytes, length));
    EXPECT_TRUE(probe_test::RunLogHas("Path not valid!"));
    EXPECT_EQ(Calls("tmcopCreateKernel"), 0u);
}

struct LoopCase {
    const char* name;
    const char* machine;
    int boardId; // 0: the machine's own
    const char* iterations;
};

void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoopCountSim : public OperatorRunnerSim, public ::testing::WithParamInterface<LoopCase> {};

// The loop count of the execute-time input, as the runtime reads it: a tenth
// on the training kernels, except on card type 34.
TEST_P(LoopCountSim, ExecuteTimeInput)
{
    const LoopCase& c = GetParam();
    Use(c.machine, [&](nlohmann::json& m) {
        if (c.boardId != 0) {
            m["defaults"]["board_id"] = c.boardId;
        }
        m["runtime"]["peak_tflops"]["fp16"] = 100000;
    });
    RunOnce(Runner(0, {60, 0, false, false}));
    EXPECT_EQ(Calls("tmcopExecute(V2)?", ".*iterations=" + std::string(c.iterations) + " "), 1u);
    ExpectNothingLeaked();
}

INSTANTIATE_TEST_SUITE_P(Cards, LoopCountSim,
                         ::testing::Values(LoopCase{"CardType25", "training-740a", 0, "6000000"},
                                           LoopCase{"CardType3", "inference-5210", 0, "60000000"},
                                           LoopCase{"CardType34", "a2-server", 164, "60000000"},
                                           LoopCase{"CardType13", "a2-server", 0, "6000000"}),
                         [](const ::testing::TestParamInfo<LoopCase>& paramInfo) {
                             return std::string(paramInfo.param.name);
                         });

// First card type 33: multiples of 3 are zeroed, but not under stress.
TEST_F(OperatorRunnerSim, Int8InputsOfThe260IDuo)
{
    Use("duo-2card");
    std::vector<int8_t> block(4000, -1);
    for (const bool stress : {false, true}) {
        const auto runner = Runner(0, {10, 2, stress, false});
        runner->hostInputs_ = {block.data()};
        ASSERT_TRUE(runner->SetInputDataInt8(0, block.size() / 2));
        const std::set<int> values(block.begin(), block.end());
        EXPECT_EQ(*values.begin(), 0);
        EXPECT_LE(*values.rbegin(), 99);
        const bool multipleOfThreeKept = values.count(3) + values.count(6) + values.count(9) + values.count(99) != 0;
        EXPECT_EQ(multipleOfThreeKept, stress);
        runner->hostInputs_.clear();
    }
}

// First card type 7: only multiples of 4 survive.
TEST_F(OperatorRunnerSim, Int8InputsOfThe260TPro)
{
    Use("training-740a", [](nlohmann::json& m) { m["defaults"]["board_id"] = 6; });
    ASSERT_EQ(cardType, 7);
    std::vector<int8_t> block(4000, -1);
    const auto runner = Runner(0, {10, 2, false, false});
    runner->hostInputs_ = {block.data()};
    ASSERT_TRUE(runner->SetInputDataInt8(0, block.size() / 2));
    for (const int8_t value : block) {
        ASSERT_EQ(value % 4, 0) << int(value);
    }
    // Nothing to fill needs no block.
    runner->hostInputs_ = {nullptr};
    EXPECT_TRUE(runner->SetInputDataInt8(0, 0));
    EXPECT_FALSE(runner->SetInputDataInt8(0, 1));
    EXPECT_TRUE(probe_test::RunLogHas("Input data buffer addr is null."));
    runner->hostInputs_.clear();
}

TEST_F(OperatorRunnerSim, Fp32CubeInputsOfTheA2CardsAreMultiplesOfFour)
{
    Use("a2-server");
    std::vector<int32_t> block(2000, 7);
    const auto runner = Runner(0, {10, 3, false, false});
    runner->kernelIndex_ = 12;
    runner->hostInputs_ = {block.data()};
    ASSERT_TRUE(runner->SetInputDataFp32(0, block.size() * 2, 12345));
    size_t nonZero = 0;
    for (const int32_t value : block) {
        ASSERT_EQ(value % 4, 0) << value;
        nonZero += value != 0 ? 1 : 0;
    }
    EXPECT_GT(nonZero, 0u);
    runner->hostInputs_.clear();
}
