/*
 * Puts a compute load on every chip of the given cards for the power test and takes it down again.
 * Run starts three runners per chip through Execute and, on success, returns with them still
 * working; the running flag stays set until Stop. launchMutex guards the runner lists and the
 * flags around them. Stop waits until the launch is over, moves the runners from runners to
 * stopping and joins them without the lock, so that Interrupt can still reach them.
 * ReadHealthyKernelTime has to come before the launch, since each runner is handed kernelDurations
 * as it is created.
 */
#include "Component/Capbility/stressor_thread.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Capbility/flops_threshold.h"
#include "HardwareManager/DriverAdapters/thread_usage.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"

namespace Component {
namespace Capbility {

namespace {

constexpr int RUNNERS_PER_CHIP = 3;
constexpr int32_t LOAD_BF16_CAPABLE = 80;
constexpr int32_t LOAD_520 = 1;
constexpr int32_t LOAD_OTHER = 50;
constexpr double STRESSOR_RUNNER_MEAN = 0.0;
constexpr double STRESSOR_RUNNER_STANDARD_DEVIATION = 1.0;
constexpr int64_t MILLISECONDS_PER_SECOND = 1000;

// The executions of every kernel of a chip's runners.
int32_t ChipLoad(int32_t cardType, int32_t chipType)
{
    // The card type decides first: a bf16-capable card gets 80 whatever its chip type is.
    if (IsBf16CapableCardType(cardType)) {
        return LOAD_BF16_CAPABLE;
    }
    return Is520Or520PChipType(chipType) ? LOAD_520 : LOAD_OTHER;
}

} // namespace

StressorThread::StressorThread(const std::vector<HardwareManager::Card>& cardsValue, const TpbTestPowerOption& option)
    : cards(cardsValue), timeOut(option.timeOut), dataType(option.dataType)
{
}

StressorThread::~StressorThread()
{
    Stop();
    Finish();
}

void StressorThread::FinishLaunch()
{
    // Stop sleeps on this flag, so every way out of the launch has to pass here, or Stop would
    // wait forever.
    std::lock_guard<std::mutex> lock(launchMutex);
    launchOver = true;
    launchEnded.notify_all();
}

void StressorThread::ReadHealthyKernelTime()
{
    // One limit serves all runners, so it is the longest of all chips: 900 ms and 1200 ms give
    // 1200 ms. A single chip without a known time voids the whole limit, as a bound taken from the
    // others might be too short for it.
    std::optional<std::chrono::milliseconds> longest;
    const auto readChips = [this, &longest] {
        for (const HardwareManager::Card& card : cards) {
            std::vector<int> chipIds;
            if (card.ListChips(&chipIds) != 0) {
                return false;
            }
            for (const int chipId : chipIds) {
                const std::optional<std::chrono::milliseconds> healthy = HealthyKernelTime(
                    chipId, card.cardType, dataType, ChipLoad(card.cardType, HardwareManager::Chip(chipId).chipType),
                    RUNNERS_PER_CHIP);
                if (!healthy) {
                    return false;
                }
                longest = std::max(longest.value_or(*healthy), *healthy);
            }
        }
        return true;
    };
    if (!readChips()) {
        longest.reset();
    }
    if (longest) {
        TLOG_INFO << "A kernel of the power test's load takes " << longest->count() << " ms at most on a healthy chip.";
    } else {
        TLOG_INFO << "How long a kernel of the power test's load takes on a healthy chip is not known: no minimum "
                     "compute figure of a chip in the configuration bounds it.";
    }
    kernelDurations = std::make_shared<OpsRunner::KernelDurations>(longest);
}

void StressorThread::Run()
{
    int ret = RESULT_GENERAL_FAILURE;
    try {
        ret = Execute();
    } catch (...) {
        // The launch is marked over before Stop, which would otherwise wait here for its own
        // thread.
        FinishLaunch();
        Stop();
        throw;
    }
    // A launch that failed is over too: Stop must not wait for it.
    FinishLaunch();
    if (ret != 0) {
        TLOG_ERROR << "The load of the power test could not be started, ret = " << ret;
        launchResult = ret;
        // Runners started before the failing step are still working; Stop takes them down.
        Stop();
    }
}

int StressorThread::Execute()
{
    for (const HardwareManager::Card& card : cards) {
        std::vector<int> chipIds;
        if (card.ListChips(&chipIds) != 0) {
            TLOG_ERROR << "Get chip list in card [" << card.cardId << "] falid!";
            return RESULT_GENERAL_FAILURE;
        }
        if (card.cardType == HardwareManager::CARD_TYPE_UNKNOWN) {
            return RESULT_DEVICE_ABNORMAL;
        }
        for (const int chipId : chipIds) {
            const int ret = ExecuteOpsOnChip(chipId, card.cardType);
            if (ret != 0) {
                return ret;
            }
        }
    }
    return 0;
}

int StressorThread::ExecuteOpsOnChip(int32_t chipId, int32_t cardType)
{
    const HardwareManager::Chip chip(chipId);
    AICoreInfo info;
    if (chip.GetChipAICoreInfo(&info) != 0) {
        TLOG_ERROR << "Faild to get ai core information for device:" << chipId;
        return RESULT_DEVICE_ABNORMAL;
    }
    const OpsRunner::OperatorRunPara para{ChipLoad(cardType, chip.chipType), dataType, true, false};
    for (int i = 0; i < RUNNERS_PER_CHIP; ++i) {
        auto runner = std::make_shared<OpsRunner::OperatorRunner>(
            chipId, cardType, info.aiCoreCount, para, STRESSOR_RUNNER_MEAN, STRESSOR_RUNNER_STANDARD_DEVIATION);
        runner->SetWaitLimit(timeOut > 0 ? std::chrono::seconds(timeOut) : DEFAULT_WAIT_LIMIT);
        runner->SetKernelDurations(kernelDurations);
        // Start and the entry in the list share one lock, so CollectFailedLoads cannot meet a
        // listed runner that has not been started and take it for a failed one.
        std::lock_guard<std::mutex> lock(launchMutex);
        runner->Start();
        runners.push_back(runner);
    }
    return 0;
}

bool StressorThread::IsTimeout()
{
    std::lock_guard<std::mutex> lock(launchMutex);
    for (const auto& runner : runners) {
        // The last execution that completed: a runner is between two
        // executions only briefly, and its current time reads 0 while the
        // next one is under way.
        const int32_t elapsed = runner->GetLastCompletedTime();
        if (elapsed < 0) {
            return true;
        }
        // The limit is in seconds, the runner's time in milliseconds.
        if (timeOut != 0 && elapsed > static_cast<int64_t>(timeOut) * MILLISECONDS_PER_SECOND) {
            return true;
        }
    }
    return false;
}

void StressorThread::CollectFailedLoads(std::set<int32_t>& failed)
{
    std::lock_guard<std::mutex> lock(launchMutex);
    // Stop clears the flag before it stops the runners and needs the lock
    // to reach them: a runner found ended here ended by itself.
    if (!IsRunning()) {
        return;
    }
    for (const auto& runner : runners) {
        const auto deviceId = static_cast<int32_t>(runner->deviceId_);
        // The insert succeeds once per device, so three ended runners of one chip log a single
        // line, and a device already in the caller's set logs none.
        if (!runner->IsRunning() && failed.insert(deviceId).second) {
            TLOG_ERROR << "The load of the power test failed on device " << deviceId << ".";
        }
    }
}

std::vector<std::string> StressorThread::UnfinishedWork()
{
    std::lock_guard<std::mutex> lock(launchMutex);
    return unfinished;
}

void StressorThread::Interrupt()
{
    {
        std::lock_guard<std::mutex> lock(launchMutex);
        // The flag covers runners that Stop has not reached yet, and the loop covers those it is
        // already joining; between them no runner misses the interrupt.
        interrupted = true;
        for (const auto& runner : stopping) {
            runner->Interrupt();
        }
    }
    Stop();
}

bool StressorThread::IsStopped()
{
    std::lock_guard<std::mutex> lock(launchMutex);
    return stopped;
}

void StressorThread::Stop()
{
    // The exchange lets one caller do the teardown. Others return at once, perhaps before it has
    // ended, which is what IsStopped tells.
    if (!running.exchange(false)) {
        return;
    }
    std::vector<std::shared_ptr<OpsRunner::OperatorRunner>> started;
    {
        std::unique_lock<std::mutex> lock(launchMutex);
        // The wait releases the lock, so a launch under way can go on adding runners; when it
        // ends, the list is complete.
        launchEnded.wait(lock, [this]() { return launchOver; });
        stopping.swap(runners);
        started = stopping;
        for (const auto& runner : started) {
            if (interrupted) {
                runner->Interrupt();
            } else {
                runner->Stop();
            }
        }
    }
    std::vector<std::string> notFinished;
    // Joined without the lock, as Interrupt needs it to hurry these same runners along. Equal
    // texts are kept once, so three runners with the same message give one entry.
    for (const auto& runner : started) {
        runner->Join();
        const std::string& text = runner->GetUnfinishedText();
        if (runner->GetUnfinished() != 0 &&
            std::find(notFinished.begin(), notFinished.end(), text) == notFinished.end()) {
            notFinished.push_back(text);
        }
    }
    started.clear();
    HardwareManager::StopUsageSamplers();
    std::lock_guard<std::mutex> lock(launchMutex);
    stopping.clear();
    // Set under the same lock as stopped, so whoever sees IsStopped return true finds the list
    // complete.
    unfinished = std::move(notFinished);
    stopped = true;
}

} // namespace Capbility
} // namespace Component
