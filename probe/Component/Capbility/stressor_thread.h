// The operator load of the power test: three operator runners per chip of a
// list of cards, each repeating a matrix kernel until the stressor stops.
//
// Start launches the runners on the stressor's own thread, which returns once
// they run; the stressor counts as running until Stop. Stop may come from any
// thread (the test's timer, the launch's own failure, Interrupt); only the
// first caller stops, and it returns once every runner and every usage
// sampler of the device layer has ended (IsStopped). A runner waits for its
// kernel timeOut seconds at most (DEFAULT_WAIT_LIMIT when timeOut is 0): the
// kernels in hand at the planned end of the load finish. Once the user asked
// for the stop (Interrupt, also while a Stop waits for the kernels), a
// runner waits for the grace of the load's kernels at most: twice the
// longest kernel of the load so far, or while none has ended the time that
// the three kernels of a chip take together at the chip's minimum compute
// figure (ReadHealthyKernelTime), Utils::STOP_GRACE at least, the limit at
// most (OpsRunner::KernelDurations), so that a healthy kernel in hand
// finishes. A kernel that does not finish so is left to the runtime, and
// UnfinishedWork names it.
#ifndef TAMRIX_STRESSOR_THREAD_H
#define TAMRIX_STRESSOR_THREAD_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Component/Capbility/power_records.h"
#include "HardwareManager/chip.h"
#include "OpsRunner/operator_runner.h"
#include "Utils/thread.h"

namespace Component {
namespace Capbility {

class StressorThread : public Utils::Thread {
public:
    // Copies the cards and the option's timeOut and dataType.
    StressorThread(const std::vector<HardwareManager::Card>& cards, const TpbTestPowerOption& option);
    // Stops the load and joins the thread.
    ~StressorThread() override;

    // How long a kernel of the load takes at most on a healthy chip: the
    // longest over the chips of the cards (none when a chip's minimum
    // figure is not configured, Capbility::HealthyCubeTime). Reads the
    // configuration: call it on the command's thread, before Start.
    void ReadHealthyKernelTime();
    // Execute; a failure stops the stressor at once.
    void Run() override;
    // Ends the load (see above). Does nothing when not running.
    void Stop() override;
    // The stop of the user (a signal): the kernels in hand are given up after
    // their grace, also those that a Stop in progress waits for.
    void Interrupt();
    // Whether a Stop has ended the load: every runner joined.
    bool IsStopped();

    // Starts the runners of every chip of every card: 0; 2 when a card's
    // chips cannot be listed; 11 for a card of unknown type or a chip whose
    // AI cores cannot be read.
    int Execute();
    // The three runners of one chip.
    int ExecuteOpsOnChip(int32_t chipId, int32_t cardType);
    // True when some runner has not completed a timed execution yet, or its
    // last completed execution took longer than timeOut seconds (timeOut 0:
    // no limit).
    bool IsTimeout();
    // Adds to failed the chips of the runners that ended by themselves while
    // the stressor runs (a runner only ends on its own when its kernels
    // fail). Nothing once the stressor is stopping.
    void CollectFailedLoads(std::set<int32_t>& failed);
    // The code of a launch that failed (its chips carry no load), else 0.
    int LaunchResult() const { return launchResult.load(); }
    // What did not finish on a device, one sentence each (see
    // BoundedRuntimeCall), once Stop has returned; empty when all did.
    std::vector<std::string> UnfinishedWork();

private:
    // Marks the launch as over and wakes a waiting Stop.
    void FinishLaunch();

    std::vector<HardwareManager::Card> cards;
    std::vector<std::shared_ptr<OpsRunner::OperatorRunner>> runners;
    // The runners that a Stop in progress waits for.
    std::vector<std::shared_ptr<OpsRunner::OperatorRunner>> stopping;
    // The durations of every runner's kernels: the grace after a stop.
    std::shared_ptr<OpsRunner::KernelDurations> kernelDurations = std::make_shared<OpsRunner::KernelDurations>();
    int32_t timeOut;
    int32_t dataType;
    // Guards runners, stopping, launchOver, interrupted and stopped.
    std::mutex launchMutex;
    std::condition_variable launchEnded;
    // Set when Execute has returned, whether or not it launched anything.
    bool launchOver = false;
    std::atomic<int> launchResult{0};
    bool interrupted = false;
    bool stopped = false;
    // Guarded by launchMutex.
    std::vector<std::string> unfinished;
};

} // namespace Capbility
} // namespace Component

#endif
