// A worker thread that puts one operator kernel (ops_kernel_table.h) onto one
// NPU device and executes it, timed on the device with two runtime events,
// in iterations until it is stopped, or once.
//
// Creators (the flops calculator, the computing-capability reporter, the
// power test's stressor) hold the runner through a shared pointer and use
// only: the constructor, SetExecuteOnce (before Start), Utils::Thread::Start,
// Stop, Utils::Thread::Join, and GetElapsedTime. The runner reports no result
// code: a run that fails before its first completed execution leaves the
// elapsed time at 0, and the run log says why. Creators join the thread
// before they drop the runner; the thread has released every runtime
// resource (stream, events, buffers, descriptors, the device) by then,
// unless its work on the device did not finish (GetUnfinished).
//
// Every wait of the runner on the device (the kernel's stream, the tensor
// copies) is bounded (Middleware/DynamicLib/runtime_wait.h): by the wait
// limit, and by a grace once the user asked for a stop (a stop request, or
// Interrupt). Stop ends the runner's load as planned: the execution in hand
// still finishes within the wait limit. The grace of a copy is
// Utils::STOP_GRACE; that of a kernel is what a healthy kernel of the load
// meets: twice the longest execution of the load so far, or while none has
// ended the time a healthy chip needs for one (KernelDurations),
// Utils::STOP_GRACE at least, the wait limit at most. Work that does not
// finish so is left to the runtime with everything it uses (its descriptors
// and attribute too), and the runner ends. A runner whose device holds work
// given up by any wait takes no more work there: it does not start, or ends
// before its next execution, and does not reset the device.
//
// The runtime must be initialised (TmcManager::Initialize) before a runner
// starts.
//
// The remaining members are the steps of the thread body, public so that
// tests can drive them one at a time.
#ifndef TAMRIX_OPERATOR_RUNNER_H
#define TAMRIX_OPERATOR_RUNNER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tamrix_platform_abi.h"
#include "OpsRunner/operator_desc.h"
#include "Middleware/DynamicLib/runtime_wait.h"
#include "OpsRunner/ops_kernel_table.h"
#include "Utils/thread.h"

namespace OpsRunner {

// What a creator asks of a run.
struct OperatorRunPara {
    int32_t executeTimes; // the kernel loops this many millions (a tenth on the training kernels)
    int32_t dataType;     // TpbDataType
    bool isStress;        // the power stress test's load
    bool isVector;        // the vector kernels (sets the process-wide vector mode)
};

// The values the compile function hands to the kernel: those of the most
// recent registration in this process.
struct KernelRegParams {
    int32_t kDim;
    uint32_t kernelIndex;
    int32_t kernelNumber; // block count
};

// The longest grace of a kernel in hand while its load has timed none.
constexpr std::chrono::seconds UNTIMED_KERNEL_GRACE_MAX{60};

// The longest execution of one load so far (from the launch of a kernel to
// the end of the wait for it), shared by the runners of the load, and the
// grace that it gives a kernel in hand after a stop. Safe from any thread.
class KernelDurations {
public:
    // A load whose healthy kernels take no longer than `healthy` (the
    // chip's minimum compute figure tells it: Capbility::HealthyCubeTime);
    // none when that is not known.
    explicit KernelDurations(std::optional<std::chrono::milliseconds> healthy = std::nullopt);

    void Note(std::chrono::milliseconds took);
    // Once an execution has ended: twice the longest one, in whole seconds
    // rounded up. Before: the healthy time, rounded up likewise, or where
    // that is not known the limit; UNTIMED_KERNEL_GRACE_MAX at most. Always
    // Utils::STOP_GRACE at least and limit at most.
    std::chrono::seconds StopGrace(std::chrono::seconds limit) const;

private:
    const std::optional<std::chrono::milliseconds> healthy_;
    // -1 while no execution has ended.
    std::atomic<int64_t> longestMs{-1};
};

// The process-wide vector mode, written by every runner's constructor.
bool IsVectorMode();
// Whether the kernel of this index is registered and created in this process.
bool IsKernelRegistered(uint32_t kernelIndex);
KernelRegParams GetKernelRegParams();

class OperatorRunner : public Utils::Thread {
public:
    // cardType keys the kernel choice; kernelNumber is the device's AI-core
    // count (the kernel's block count). mean and standardDeviation shape the
    // normal distribution of the input values.
    OperatorRunner(int32_t deviceId, int32_t cardType, int32_t kernelNumber, const OperatorRunPara& para, double mean,
                   double standardDeviation);
    // Stops the runner and joins its thread.
    ~OperatorRunner() override;

    void Run() override;
    // The planned end of the load: no execution after the one in hand, which
    // may take the wait limit.
    void Stop() override;
    // A stop that the user asked for: Stop, and the execution in hand is
    // given up after its grace (see above).
    void Interrupt();

    // Stop after one successful iteration.
    void SetExecuteOnce();
    // The longest wait for one execution or copy (DEFAULT_WAIT_LIMIT until
    // set); before Start.
    void SetWaitLimit(std::chrono::seconds limit);
    // The durations of the load the runner belongs to (its own until set);
    // before Start.
    void SetKernelDurations(std::shared_ptr<KernelDurations> durations);
    // 0 while every wait of the runner ended with its work done; otherwise
    // RESULT_TIMED_OUT (the limit passed) or RESULT_INTERRUPTED (stopped),
    // and the work was left to the runtime.
    int GetUnfinished() const;
    // What did not finish, as a sentence (see BoundedRuntimeCall); read
    // after Utils::Thread::Join.
    const std::string& GetUnfinishedText() const { return unfinishedText_; }
    // Milliseconds of the last timed execution; 0 while none completed, and
    // 0 again while each later execution is under way.
    int32_t GetElapsedTime() const;
    // Milliseconds of the last execution that completed, kept while the
    // next one runs; -1 while none has completed.
    int32_t GetLastCompletedTime() const;

    // --- the steps of Run ---
    int Init();
    int RegistKernel();
    int CreateKernel();
    bool ReadOpsBytes(const std::string& fileName, std::string& bytes, int32_t& length);
    int PrepareRunningCondition();
    int CreateEvent();
    int ResetEvent();
    void InitOpDesc();
    void InitMmadOpDesc();
    void InitMatmulOpDesc();
    bool InitBuff(const std::vector<tmcTensorDesc*>& descs, std::vector<void*>& devices, std::vector<void*>& hosts,
                  std::vector<tmcDataBuffer*>& dataBuffers);
    size_t GetTensorDescSize(size_t index, const std::vector<tmcTensorDesc*>& descs) const;
    bool CopyTensorData(std::vector<void*>& destinations, std::vector<void*>& sources,
                        const std::vector<tmcTensorDesc*>& descs, tmcrtMemcpyKind kind);
    bool RunOperator();
    int Execute();
    void DestroyAndFreeBuff();
    void FreeBuff();

    // --- the input data ---
    bool SetInputData();
    bool SetInputDataInt8(size_t input, size_t count);
    bool SetInputDataFp16(size_t input, size_t count, uint32_t dataSeed);
    bool SetInputDataFp32(size_t input, size_t count, uint32_t dataSeed);
    void FilterFp16Value(float& value) const;
    bool SetInputRatio();
    bool SetInputExcuteTime();
    template <typename T> T* GetBuffer(size_t index, const std::vector<void*>& blocks) const;

    bool copyData_ = true;
    bool chipType12_ = false;
    bool firstCardType7_ = false;
    bool firstCardType32_ = false;
    bool firstCardType33_ = false;
    uint32_t deviceId_;
    int32_t cardType_;
    int32_t kernelNumber_;
    int32_t executeTimes_;
    int32_t kDim_ = 32;
    uint32_t ratio_ = 100;
    std::normal_distribution<double> distribution_;
    uint32_t dataType_;
    uint32_t kernelIndex_ = NO_KERNEL_INDEX;
    tmcrtRunMode runMode_ = TMCRT_RUN_MODE_DEVICE;
    std::atomic<int32_t> elapsedTime_{0};
    std::atomic<int32_t> lastCompletedTime_{-1};
    bool executeOnce_ = false;
    void* stream_ = nullptr;
    void* start_ = nullptr;
    void* stop_ = nullptr;
    bool deviceOpened_ = false;
    bool isStress_;
    std::vector<tmcDataBuffer*> inputBuffers_;
    std::vector<tmcDataBuffer*> outputBuffers_;
    std::vector<void*> devInputs_;
    std::vector<void*> devOutputs_;
    std::vector<void*> hostInputs_;
    std::vector<void*> hostOutputs_;
    std::shared_ptr<OperatorDesc> opDesc_;
    std::chrono::seconds waitLimit_ = DEFAULT_WAIT_LIMIT;
    std::shared_ptr<KernelDurations> kernelDurations_ = std::make_shared<KernelDurations>();
    std::atomic<int> unfinished_{0};
    std::string unfinishedText_;
    std::atomic<bool> interrupted_{false};

private:
    void AddMatrixDescs(const MatrixLayout& layout);
    // A bounded wait of the runner (the work named for its message).
    RuntimeWait Wait(const char* work);
    // The wait for the kernel in hand, with the grace of the load's kernels.
    RuntimeWait KernelWait();
    // Notes a wait that was given up; false for any other result.
    bool GaveUp(int result, const std::string& late);
    bool FreeHostBlock(void* block, const char* hostFreeMessage, const char* deviceFreeMessage);
};

} // namespace OpsRunner

#endif
