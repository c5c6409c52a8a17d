#include "Component/Capbility/capbility.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Common/Config/config.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Capbility/computing_cap_reporter.h"
#include "Component/Capbility/device_realtime_state_reporter.h"
#include "Component/Capbility/stressor_thread.h"
#include "HardwareManager/DriverAdapters/common_adapter.h"
#include "HardwareManager/cards_not_examined.h"
#include "HardwareManager/chip.h"
#include "Middleware/DynamicLib/runtime_wait.h"
#include "Middleware/DynamicLib/tmc_manager.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "Utils/stop_request.h"
#include "Utils/timer.h"
#include "safestr.h"

namespace {

using Component::Capbility::AiCoreUsageSmoother;
using Component::Capbility::DeviceRealTimeStateReporter;
using Component::Capbility::StressorThread;

constexpr uint32_t MIN_EXECUTE_TIMES = 10;
constexpr uint32_t MAX_EXECUTE_TIMES = 80;
constexpr int32_t ALL_CARDS = -1;
constexpr std::chrono::milliseconds REPORT_PERIOD(50);
constexpr std::chrono::milliseconds SLEEP_SLICE(50);
constexpr std::chrono::seconds WATCH_STEP(1);
const char* const CLEAR_SCREEN = "\033[2J";
const char* const POWER_TIME_KEY = "Power";

// Set by OnPowerTestSignal; the test's own thread acts on it.
std::atomic<bool> PowerTestSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the flag");
// The stop signals the test's handler has taken.
std::atomic<int> PowerTestStops{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler counts the stops");

// Sleeps for `period` in short slices while the stressor runs.
void SleepWhileRunning(const StressorThread& stressor, std::chrono::milliseconds period)
{
    Utils::SleepUnless(period, SLEEP_SLICE, [&stressor] { return !stressor.IsRunning(); });
}

// On the test's thread: a signal that arrived ends the load, and the kernels
// in hand are given up after the short grace (Interrupt). So does a stop
// request made elsewhere in the process. The load ends first: the notice
// never waits for the output's reader.
void HandleStopSignal(StressorThread& stressor)
{
    const bool signalled = PowerTestSignalled.exchange(false);
    if (!signalled && !(Utils::IsStopRequested() && stressor.IsRunning())) {
        return;
    }
    stressor.Interrupt();
    Utils::AnnounceStop(STDOUT_FILENO);
}

void InstallPowerTestSignalHandler()
{
    // SIGSEGV keeps its default action: a fault ends the process.
    Utils::InstallHandler(OnPowerTestSignal, Utils::STOP_SIGNALS);
}

// A thread of the sampling that is always joined.
class JoinedThread {
public:
    template <typename Body> explicit JoinedThread(Body body) : thread(std::move(body)) {}
    ~JoinedThread() { Join(); }
    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;
    void Join()
    {
        if (thread.joinable()) {
            thread.join();
        }
    }

private:
    std::thread thread;
};

// What the sampler, the watcher and the main loop of one test share.
struct Sampling {
    Sampling(StressorThread& stressorValue, TpbTestPowerCallback callbackValue, int32_t intervalValue,
             int32_t timeOutValue, const std::vector<HardwareManager::Card>& cards, TpbPowerReport& reportValue,
             std::set<int32_t>& failedLoadsValue)
        : stressor(stressorValue), callback(callbackValue), interval(intervalValue), timeOut(timeOutValue),
          reporter(cards), report(reportValue), failedLoads(failedLoadsValue)
    {
    }

    StressorThread& stressor;
    TpbTestPowerCallback callback;
    int32_t interval;
    int32_t timeOut;
    DeviceRealTimeStateReporter reporter;
    TpbPowerReport& report;
    // The chips whose load failed; the main loop's only.
    std::set<int32_t>& failedLoads;
    std::mutex reportMutex; // guards report and sampled
    bool sampled = false;
};

// Marks the chips of the report whose load failed.
void MarkFailedLoads(TpbPowerReport& report, const std::set<int32_t>& failedLoads)
{
    if (failedLoads.empty()) {
        return;
    }
    const int32_t cards = std::min(report.cardCount, HardwareManager::MAX_CARDS);
    for (int32_t i = 0; i < cards; ++i) {
        TpbCardPowerInfo& card = report.cards[i];
        for (int32_t j = 0; j < std::min(card.chipCount, HardwareManager::MAX_DEVICES); ++j) {
            card.chips[j].loadFailed = failedLoads.count(card.chips[j].deviceId) != 0 ? 1 : 0;
        }
    }
}

// Hands the report to the callback at once and then every interval, while
// the whole load runs. The stop clears the stressor's running flag before any
// runner ends, and the main loop refills the report under the mutex: asked
// under the mutex, a running stressor means that every reading of the report
// was taken before the stop. A report refilled as the stop began may hold
// readings from after the load's end (the card's idle power), and is not
// shown.
void Sample(Sampling& sampling)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(sampling.reportMutex);
            if (!sampling.stressor.IsRunning()) {
                return;
            }
            sampling.callback(&sampling.report);
            sampling.sampled = true;
        }
        if (sampling.interval > 0) {
            SleepWhileRunning(sampling.stressor, std::chrono::seconds(sampling.interval));
        }
    }
}

// Every timeOut seconds, reports a runner that is too slow.
void Watch(Sampling& sampling)
{
    while (sampling.stressor.IsRunning()) {
        if (sampling.timeOut == 0) {
            SleepWhileRunning(sampling.stressor, WATCH_STEP);
            continue;
        }
        for (int32_t i = 0; i < sampling.timeOut && sampling.stressor.IsRunning(); ++i) {
            SleepWhileRunning(sampling.stressor, WATCH_STEP);
        }
        if (sampling.stressor.IsTimeout()) {
            TLOG_NAMED(Common::LEVEL_WARN, "operator()") << "Power test time out.";
        }
    }
}

// One main-loop step, with the report mutex held: a report the callback has
// shown is cleared and the smoother's interval closed; then it is refilled.
void GetPowerReport(Sampling& sampling)
{
    if (sampling.sampled) {
        if (memset_s(&sampling.report, sizeof(sampling.report), 0, sizeof(sampling.report)) != 0) {
            TLOG_ERROR << "Failed to initialize powerInfo";
        }
        if (AiCoreUsageSmoother* smoother = AiCoreUsageSmoother::Current()) {
            smoother->PushCurrentMax();
        }
        sampling.sampled = false;
    }
    (void)sampling.reporter.GeneratePowerReport(sampling.report);
    sampling.stressor.CollectFailedLoads(sampling.failedLoads);
    MarkFailedLoads(sampling.report, sampling.failedLoads);
}

void GetPowerInfo(const std::vector<HardwareManager::Card>& cards, int32_t interval, StressorThread& stressor,
                  TpbTestPowerCallback callback, const TpbTestPowerOption& option, std::set<int32_t>& failedLoads)
{
    const std::unique_ptr<TpbPowerReport> report(new (std::nothrow) TpbPowerReport());
    if (!report) {
        stressor.Stop();
        TLOG_ERROR << "Init power info failed.";
        return;
    }
    Sampling sampling(stressor, callback, interval, option.timeOut, cards, *report, failedLoads);
    (void)sampling.reporter.GeneratePowerReport(*report);
    JoinedThread sampler([&sampling]() { Sample(sampling); });
    JoinedThread watcher([&sampling]() { Watch(sampling); });
    while (stressor.IsRunning()) {
        {
            // The sampler holds the mutex while it prints, which waits for
            // the output's reader: the report is refilled next time, and a
            // stop is taken at once whatever the output does.
            const std::unique_lock<std::mutex> lock(sampling.reportMutex, std::try_to_lock);
            if (lock.owns_lock()) {
                GetPowerReport(sampling);
            }
        }
        HandleStopSignal(stressor);
        SleepWhileRunning(stressor, REPORT_PERIOD);
    }
    sampler.Join();
    watcher.Join();
}

void TestPowerProc(const std::vector<HardwareManager::Card>& cards, const PowerTestParam& params,
                   StressorThread& stressor, TpbTestPowerCallback callback, const TpbTestPowerOption& option,
                   std::set<int32_t>& failedLoads)
{
    if (AiCoreUsageSmoother::GetInstance(params.interval) == nullptr) {
        stressor.Stop();
        TLOG_ERROR << "Failed to initialize g_aiCoreUsageSmoother";
        return;
    }
    GetPowerInfo(cards, params.interval, stressor, callback, option, failedLoads);
    AiCoreUsageSmoother::Release();
}

// The cards to load, those of the device lists when all are asked for: 0,
// 10 (the card is absent) or 2 (no card list).
int GetPowerTestCards(int32_t deviceId, std::vector<HardwareManager::Card>& cards)
{
    if (deviceId != ALL_CARDS) {
        const HardwareManager::Card card(deviceId);
        if (card.status != 0) {
            TLOG_NAMED(Common::LEVEL_ERROR, "TestAiPower") << "Power test check card [" << deviceId << "] failed!";
            return RESULT_BAD_DEVICE_ID;
        }
        cards.push_back(card);
        return 0;
    }
    if (HardwareManager::ListExaminedCardObjects(&cards) != 0) {
        TLOG_NAMED(Common::LEVEL_ERROR, "TestAiPower") << "Power test get card list failed!";
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

} // namespace

int TestAiFlops(int32_t deviceId, uint32_t executeTimes, TpbFlopsResult& result, int32_t dataType)
{
    if (executeTimes < MIN_EXECUTE_TIMES || executeTimes > MAX_EXECUTE_TIMES) {
        return RESULT_BAD_COUNT;
    }
    int ret = TmcManager::Initialize(TmcManager::InitializedFlag());
    if (ret != 0) {
        return ret;
    }
    if (HardwareManager::Chip(deviceId).status != 0) {
        return RESULT_BAD_DEVICE_ID;
    }
    Component::Capbility::ComputingCapReporter reporter(deviceId, static_cast<int32_t>(executeTimes), dataType, 0);
    ret = reporter.GetComputingCap(result);
    if (ret != 0 && ret != RESULT_INTERRUPTED) {
        TLOG_ERROR << "Flops test failed! deviceId = " << deviceId << ", Error code: " << ret;
    }
    return ret;
}

std::string PowerLoadFailedText(int32_t deviceId)
{
    return "The load of the power test failed on device " + std::to_string(deviceId);
}

extern "C" void OnPowerTestSignal(int signalNumber)
{
    // A second stop signal: the operator will not wait for the load's end
    // (nor for an output that nobody reads).
    if (PowerTestStops.fetch_add(1) > 0) {
        Utils::EndOnSecondStop(signalNumber);
        return;
    }
    PowerTestSignalled.store(true);
}

void InitPowerTestRequest(PowerTestRequest& request, int32_t deviceId, const PowerTestParam* params, int32_t printMode,
                          TpbTestPowerCallback callback, int32_t dataType)
{
    request.deviceId = deviceId;
    request.params = params;
    request.callback = callback;
    request.option = {0, dataType, printMode};
}

int StartPowerTest(PowerTestRequest& request)
{
    nlohmann::json timeOuts;
    const int read = ReadConfig("TimeOut", timeOuts, "config.json");
    if (read != 0 || !timeOuts.is_object() || !timeOuts.contains(POWER_TIME_KEY)) {
        // Without the member the test does not start: the run log has the
        // reader's record, the user the reason in words.
        if (read == 0) {
            (void)ParseJson(timeOuts, POWER_TIME_KEY, request.option.timeOut);
        }
        SetLastErrorInfo(RESULT_CONFIG_INVALID,
                         "The power test did not start. " + ReadTimeOutSetting(POWER_TIME_KEY).problem + ".");
        return RESULT_CONFIG_INVALID;
    }
    // 0 runs the load without sampling; any other value is the runners'
    // limit, taken as strictly as every time limit.
    const nlohmann::json& power = timeOuts.at(POWER_TIME_KEY);
    request.option.timeOut =
        power.is_number_integer() && power == 0 ? 0 : static_cast<int32_t>(ConfiguredWaitLimit(POWER_TIME_KEY).count());
    return TestAiPower(request.deviceId, request.params, request.callback, request.option);
}

int TestAiPower(int32_t deviceId, const PowerTestParam* params, TpbTestPowerCallback callback,
                const TpbTestPowerOption& option)
{
    if (params == nullptr || callback == nullptr) {
        return RESULT_MISSING_OBJECT;
    }
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    if (!zvcl.allSymbolsLoaded) {
        TLOG_ERROR << "Power test load " << zvcl.libName << " failed!";
        return RESULT_LIBRARY_NOT_LOADED;
    }
    int ret = TmcManager::Initialize(TmcManager::InitializedFlag());
    if (ret != 0) {
        return ret;
    }
    std::vector<HardwareManager::Card> cards;
    ret = GetPowerTestCards(deviceId, cards);
    if (ret != 0) {
        return ret;
    }
    if (option.printMode == POWER_PRINT_REFRESH) {
        printf("%s", CLEAR_SCREEN);
        fflush(stdout);
    }
    HardwareManager::UsageSamplingEnabled = true;
    StressorThread stressor(cards, option);
    stressor.ReadHealthyKernelTime();
    Utils::Timer timer([&stressor]() { stressor.Stop(); }, params->duration);
    PowerTestSignalled = false;
    PowerTestStops = 0;
    stressor.Start();
    timer.Start();
    InstallPowerTestSignalHandler();
    std::set<int32_t> failedLoads;
    if (option.timeOut != 0 && params->interval != 0) {
        TestPowerProc(cards, *params, stressor, callback, option, failedLoads);
    }
    // Without sampling the load still runs for the whole duration.
    while (stressor.IsRunning()) {
        stressor.CollectFailedLoads(failedLoads);
        HandleStopSignal(stressor);
        SleepWhileRunning(stressor, REPORT_PERIOD);
    }
    // At the end of the duration the kernels in hand finish; a signal
    // meanwhile gives them up.
    while (!stressor.IsStopped()) {
        HandleStopSignal(stressor);
        std::this_thread::sleep_for(SLEEP_SLICE);
    }
    stressor.Join();
    timer.Stop();
    timer.Join();
    // A load that failed is no power test of its chip: the run fails.
    for (const int32_t failed : failedLoads) {
        AddWarning(PowerLoadFailedText(failed));
    }
    if (stressor.LaunchResult() != 0) {
        AddWarning("The load of the power test could not be started");
    }
    const std::vector<std::string> unfinished = stressor.UnfinishedWork();
    if (!unfinished.empty()) {
        // A chip whose kernel did not finish has not carried its load.
        std::string text;
        for (const std::string& sentence : unfinished) {
            text += (text.empty() ? "" : " ") + sentence;
        }
        SetLastErrorInfo(RESULT_TIMED_OUT, text);
        return RESULT_TIMED_OUT;
    }
    return failedLoads.empty() && stressor.LaunchResult() == 0 ? 0 : RESULT_OPERATOR_FAILED;
}
