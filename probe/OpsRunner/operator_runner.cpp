/*
 * Executes one matrix operator kernel on a device in a loop and times it with a pair of stream
 * events. Run leads through it: Init selects and registers the kernel, PrepareRunningCondition
 * opens the device, InitOpDesc describes the tensors, Execute repeats fill, copy, launch and wait,
 * and FreeBuff gives everything back. The runners of the process share the vector mode, the
 * registration table and the parameters that the compile callback reads. A bounded wait that is
 * given up is recorded by GaveUp, and that record changes what FreeBuff may release.
 */
#include "OpsRunner/operator_runner.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "Middleware/DeviceManageAdapt/mid_rt_manage_adapt.h"
#include "Middleware/DynamicLib/kernel_file.h"
#include "Middleware/DynamicLib/tmc_class.h"
#include "Utils/bounded_call.h"
#include "safestr.h"

namespace OpsRunner {

namespace {

constexpr int32_t DEFAULT_K_DIM = 32;
// Size in bytes of the argument block built in KernelCompileCallback: five uint32_t values of 4
// bytes make 20. It must change together with the length of that array.
constexpr uint32_t KERNEL_ARGS_SIZE = 20;

// What all runners of the process share: the vector mode, which kernels are
// registered and created, and the parameters of the latest registration.
struct RunnerProcessState {
    // Set by the constructor of each runner, so the latest one constructed decides the mode that
    // Init, the descriptors and the compile callback see. Atomic because they read it without a
    // lock.
    std::atomic<bool> vectorMode{false};
    // Serialises the registration step of Init.
    std::mutex registrationMutex;
    // One flag per row of the kernel table, guarded by registrationMutex. True means that
    // registration and creation both succeeded, so Init can skip them.
    bool registered[OPS_KERNEL_COUNT] = {};
    // Guards params: written by a registration, read by the compile
    // function on the thread that updates or executes an operator.
    std::mutex paramsMutex;
    KernelRegParams params{DEFAULT_K_DIM, 0, 0};
};

// The state is a function-local static: it is built at the first call, and the language makes that
// first construction safe between threads.
RunnerProcessState& ProcessState()
{
    static RunnerProcessState state;
    return state;
}

// Results of the registration and kernel creation that count as success.
bool IsRegistrationSuccess(int ret)
{
    // The two "already there" codes count as success because registration belongs to the process:
    // another runner, or an earlier run, may have done the same step.
    return ret == 0 || ret == TMC_ERROR_COMPILE_FUNC_REGISTERED || ret == TMC_ERROR_KERNEL_ALREADY_CREATED;
}

// The compile function of every operator kernel: hands the runtime the
// kernel id, block count and argument block of the latest registration.
extern "C" int KernelCompileCallback(int, const tmcTensorDesc* const[], int, const tmcTensorDesc* const[],
                                     const tmcopAttr*, tmcopKernelDesc* kernelDesc)
{
    // Works on a copy, so paramsMutex is free again before the runtime is called and the id and
    // block count come from the same registration.
    const KernelRegParams params = GetKernelRegParams();
    const std::array<uint32_t, 5> args = KernelArgs(params.kDim, IsVectorMode());
    // An id outside the kernel table falls back to row 0, which keeps the table access in range;
    // the error log below still prints the id as it was stored.
    const uint32_t index = params.kernelIndex < OPS_KERNEL_COUNT ? params.kernelIndex : 0;
    const int ret = TMCClass::GetInstance().tmcopSetKernelArgs(kernelDesc, OpsKernelTable()[index].kernelName,
                                                               static_cast<unsigned int>(params.kernelNumber),
                                                               args.data(), KERNEL_ARGS_SIZE);
    if (ret != 0) {
        TLOG_NAMED(Common::LEVEL_ERROR, "KernelCompileCallback")
            << "Failed to set kernel arguments ! operator type:" << params.kernelIndex
            << ", kernel number:" << params.kernelNumber << ", error code:" << ret;
    }
    return ret;
}

} // namespace

KernelDurations::KernelDurations(std::optional<std::chrono::milliseconds> healthy) : healthy_(healthy) {}

// Raises the stored maximum without a lock. A failed exchange reloads longest with the current
// value, so the loop ends when this call has stored its time or another thread has stored one at
// least as long. With 300 stored, 500 replaces it and 200 changes nothing.
void KernelDurations::Note(std::chrono::milliseconds took)
{
    int64_t longest = longestMs.load();
    while (took.count() > longest && !longestMs.compare_exchange_weak(longest, took.count())) {
    }
}

// Tells how long a kernel in hand may still run after a stop. The result comes from the longest
// execution noted so far or, before the first one, from the expected healthy time. It is raised to
// STOP_GRACE where shorter, and limit has the last word even when it lies below that floor.
std::chrono::seconds KernelDurations::StopGrace(std::chrono::seconds limit) const
{
    constexpr int64_t MS_PER_SECOND = 1000;
    // Rounds up, so a grace never ends before the milliseconds it stands for: 1000 ms gives 1 s
    // and 1001 ms gives 2 s.
    const auto wholeSeconds = [](int64_t ms) { return std::chrono::seconds((ms + MS_PER_SECOND - 1) / MS_PER_SECOND); };
    const std::chrono::seconds floor(Utils::STOP_GRACE);
    const int64_t longest = longestMs.load();
    if (longest >= 0) {
        // A kernel in hand at the stop began before it: a healthy one ends
        // within the longest execution; the factor leaves room for a host or
        // device slower for a while.
        constexpr int64_t FACTOR = 2;
        // For a longest execution of 1200 ms the doubled time is 2400 ms, which rounds up to 3 s
        // before the floor and the limit are applied.
        return std::min(std::max(wholeSeconds(FACTOR * longest), floor), limit);
    }
    // None has ended yet: a healthy kernel ends within the time the chip's
    // minimum figure gives it, a stalled one is not waited for long.
    const std::chrono::seconds ceiling = std::min(limit, std::chrono::seconds(UNTIMED_KERNEL_GRACE_MAX));
    // Without a healthy time the ceiling itself is used. A known one of 1500 ms becomes 2 s, and
    // the next line cuts it to the ceiling if it is longer.
    const std::chrono::seconds healthy = healthy_ ? wholeSeconds(healthy_->count()) : ceiling;
    return std::min(std::max(std::min(healthy, ceiling), floor), limit);
}

bool IsVectorMode()
{
    return ProcessState().vectorMode.load();
}

// Waits while another runner is inside the registration step, since Init holds the same mutex
// until its kernel is created. An index outside the table answers false.
bool IsKernelRegistered(uint32_t kernelIndex)
{
    RunnerProcessState& state = ProcessState();
    std::lock_guard<std::mutex> lock(state.registrationMutex);
    return kernelIndex < OPS_KERNEL_COUNT && state.registered[kernelIndex];
}

KernelRegParams GetKernelRegParams()
{
    RunnerProcessState& state = ProcessState();
    std::lock_guard<std::mutex> lock(state.paramsMutex);
    return state.params;
}

OperatorRunner::OperatorRunner(int32_t deviceId, int32_t cardType, int32_t kernelNumber, const OperatorRunPara& para,
                               double mean, double standardDeviation)
    : deviceId_(static_cast<uint32_t>(deviceId)), cardType_(cardType), kernelNumber_(kernelNumber),
      executeTimes_(para.executeTimes), distribution_(mean, standardDeviation),
      dataType_(static_cast<uint32_t>(para.dataType)), isStress_(para.isStress)
{
    // Writes the process-wide mode, not a member: it must be set before Init, which picks the
    // kernel and the engine by it.
    ProcessState().vectorMode = para.isVector;
    int firstCardType = HardwareManager::CARD_TYPE_UNKNOWN;
    // A failed lookup is logged and does not stop the construction; the three card flags then keep
    // their initial values.
    if (HardwareManager::GetFirstCardType(&firstCardType) != 0) {
        TLOG_ERROR << "GetCardType failed.";
    } else {
        firstCardType7_ = firstCardType == HardwareManager::CARD_TYPE_260T_PRO_7400;
        firstCardType32_ = firstCardType == HardwareManager::CARD_TYPE_260V;
        firstCardType33_ = firstCardType == HardwareManager::CARD_TYPE_260I_DUO;
    }
    chipType12_ = HardwareManager::Chip(deviceId).chipType == HardwareManager::CHIP_TYPE_520P;
}

// The thread is dealt with here and not left to the base class, because the members that Run works
// on are already destroyed when a base destructor runs.
OperatorRunner::~OperatorRunner()
{
    Stop();
    Finish();
}

void OperatorRunner::Stop()
{
    Utils::Thread::Stop();
}

// Unlike Stop, this also cuts short a wait in progress: the predicate built in Wait reads
// interrupted_. The flag is set before Stop so that a wait sees the interruption no later than the
// loop sees the stop.
void OperatorRunner::Interrupt()
{
    interrupted_ = true;
    Stop();
}

// Execute looks at this flag at the end of an iteration, so one complete pass, output copy
// included, still takes place.
void OperatorRunner::SetExecuteOnce()
{
    executeOnce_ = true;
}

// Copied into a wait when it is built, so a new limit applies to later waits and not to one
// already running.
void OperatorRunner::SetWaitLimit(std::chrono::seconds limit)
{
    waitLimit_ = limit;
}

int OperatorRunner::GetUnfinished() const
{
    return unfinished_.load();
}

// A null pointer is ignored and the present record stays, because KernelWait and RunOperator use
// it without a check. Runners given the same object pool their times, so one can profit from the
// executions of another.
void OperatorRunner::SetKernelDurations(std::shared_ptr<KernelDurations> durations)
{
    if (durations) {
        kernelDurations_ = std::move(durations);
    }
}

// The predicate reads interrupted_ at each call, so an Interrupt that comes during the wait is
// noticed.
RuntimeWait OperatorRunner::Wait(const char* work)
{
    // Only a stop of the user cuts a wait short (the stop request is watched
    // by every bounded wait): a planned stop lets the work in hand finish.
    return {work, static_cast<int32_t>(deviceId_), waitLimit_, [this] { return interrupted_.load(); }};
}

RuntimeWait OperatorRunner::KernelWait()
{
    RuntimeWait wait = Wait("The operator kernel");
    // The grace is computed when it is asked for and not when the wait is built, so times noted by
    // other runners in the meantime count. The lambda holds its own reference to the record and a
    // copy of the limit.
    wait.stopGrace = [durations = kernelDurations_, limit = waitLimit_] { return durations->StopGrace(limit); };
    return wait;
}

// Sorts a failed wait: an ordinary error returns false and leaves the normal clean-up in force,
// while a given-up one is stored for FreeBuff and GetUnfinished.
bool OperatorRunner::GaveUp(int result, const std::string& late)
{
    if (!IsGivenUp(result)) {
        return false;
    }
    // The text is stored before the code, so a thread that sees a nonzero unfinished_ also finds
    // the text that belongs to it.
    unfinishedText_ = late;
    unfinished_ = result;
    return true;
}

int32_t OperatorRunner::GetElapsedTime() const
{
    return elapsedTime_.load();
}

int32_t OperatorRunner::GetLastCompletedTime() const
{
    return lastCompletedTime_.load();
}

// Carries one runner from start to end. FreeBuff also follows a failed PrepareRunningCondition,
// because that may have opened the device or created the stream before it failed. After a failed
// Init it is not needed, as no device, stream or memory has been acquired yet.
void OperatorRunner::Run()
{
    if (HasGivenUpWork(static_cast<int32_t>(deviceId_))) {
        // Work given up earlier may still run there: the device is left alone.
        TLOG_ERROR << "The operator runner does not start: " << GivenUpWorkReason(static_cast<int32_t>(deviceId_))
                   << ".";
    } else if (Init() != 0) {
        TLOG_ERROR << "Failed to init operator for device:" << deviceId_;
    } else {
        if (PrepareRunningCondition() == 0) {
            InitOpDesc();
            (void)Execute();
        }
        FreeBuff();
    }
    Stop();
}

// Selects the kernel for the card, data type and mode, then registers and creates it unless the
// process has done so. The mutex is held through both steps, so two runners starting together
// cannot register the same kernel at once: the second waits and then finds the flag set.
int OperatorRunner::Init()
{
    KernelChoice choice;
    if (!SelectKernel(cardType_, dataType_, IsVectorMode(), choice)) {
        TLOG_ERROR << "Failed to init Ops Runing Type due to unknown cardType:" << cardType_;
        return RESULT_UNRESOLVED;
    }
    kernelIndex_ = choice.kernelIndex;
    kDim_ = choice.kDim;

    RunnerProcessState& state = ProcessState();
    std::lock_guard<std::mutex> lock(state.registrationMutex);
    // A reference into the shared table, so the assignments below change the state that other
    // runners see.
    bool& registered = state.registered[kernelIndex_];
    if (IsBf16CapableCardType(cardType_) && !isStress_) {
        // The flops runs of these cards register and create their kernel
        // afresh every time.
        registered = false;
    } else if (registered) {
        return 0;
    }
    const int ret = RegistKernel();
    if (ret != 0) {
        return ret;
    }
    // Marked only once the kernel exists: a failed creation leaves it to the
    // next runner to register and create again.
    const int created = CreateKernel();
    registered = created == 0;
    return created;
}

// Publishes the parameters first and registers the compile function after that, so the callback
// cannot run with the values of an earlier registration. The inner block releases paramsMutex
// before the runtime is called, since the callback takes the same mutex.
int OperatorRunner::RegistKernel()
{
    const bool vector = IsVectorMode();
    {
        RunnerProcessState& state = ProcessState();
        std::lock_guard<std::mutex> lock(state.paramsMutex);
        // Vector mode doubles the block count: a kernelNumber of 24 is stored as 48, otherwise it
        // stays 24.
        state.params = {kDim_, kernelIndex_, vector ? kernelNumber_ * 2 : kernelNumber_};
    }
    const int ret =
        TMCClass::GetInstance().tmcopRegisterCompileFunc(OpsKernelTable()[kernelIndex_].opType, KernelCompileCallback);
    if (IsRegistrationSuccess(ret)) {
        return 0;
    }
    TLOG_ERROR << "Failed to regist kernel compile funcction! operator type:" << kernelIndex_ << ", error code:" << ret;
    return RESULT_GENERAL_FAILURE;
}

// Returns the file content as a string together with its length as int32_t, the type CreateKernel
// passes on to the runtime. On failure length is left as it was.
bool OperatorRunner::ReadOpsBytes(const std::string& fileName, std::string& bytes, int32_t& length)
{
    if (fileName.empty()) {
        TLOG_ERROR << "File is nullptr, parameter error.";
        return false;
    }
    if (!OpsKernel::ReadKernelFile(fileName, bytes)) {
        return false;
    }
    length = static_cast<int32_t>(bytes.size());
    return true;
}

// Loads the kernel binary and hands it to the runtime in a heap block of its own. Until the
// hand-over succeeds a unique_ptr owns the block, so an early return frees it.
int OperatorRunner::CreateKernel()
{
    const OpsKernelRow& row = OpsKernelTable()[kernelIndex_];
    std::string bytes;
    int32_t length = 0;
    if (!ReadOpsBytes(row.fileName, bytes, length)) {
        return RESULT_GENERAL_FAILURE;
    }
    if (length < 1) {
        TLOG_ERROR << "The memory of 0 length cannot be applied:" << length;
        return RESULT_GENERAL_FAILURE;
    }
    // The nothrow form gives null when memory is short, which becomes a result code here instead
    // of an exception leaving the runner's thread.
    std::unique_ptr<uint8_t[]> binary(new (std::nothrow) uint8_t[static_cast<size_t>(length)]());
    if (!binary) {
        return RESULT_MISSING_OBJECT;
    }
    if (memcpy_s(binary.get(), static_cast<size_t>(length), bytes.data(), bytes.size()) != 0) {
        return RESULT_COPY_FAILED;
    }
    // The runtime gets a raw pointer and, as the last argument, the function that frees it. The
    // engine has to agree with the mode used to select the kernel in Init.
    const int ret = TMCClass::GetInstance().tmcopCreateKernel(
        row.opType, row.kernelName, row.kernelName, binary.get(), length,
        IsVectorMode() ? TMC_ENGINE_VECTOR : TMC_ENGINE_AICORE, OpsKernel::FreeKernelBinary);
    if (!IsRegistrationSuccess(ret)) {
        TLOG_ERROR << "Failed to create kernel! operator type:" << kernelIndex_ << ", error code:" << ret;
        return RESULT_GENERAL_FAILURE;
    }
    // The runtime owns the binary on success and for a kernel that existed
    // already (it releases that copy at once).
    if (ret != TMC_ERROR_COMPILE_FUNC_REGISTERED) {
        (void)binary.release();
    }
    return 0;
}

// Acquires the device, stream, run mode and events in this order and stops at the first failure.
// What was acquired by then stays in the members, where FreeBuff finds it.
int OperatorRunner::PrepareRunningCondition()
{
    int ret = MidSetDevice(static_cast<int>(deviceId_));
    if (ret != 0) {
        TLOG_ERROR << "Failed to open device:" << deviceId_;
        return ret;
    }
    // Set directly after the device is opened, so that FreeBuff resets the device even if a later
    // step fails.
    deviceOpened_ = true;
    TMCClass& tmc = TMCClass::GetInstance();
    ret = tmc.tmcrtCreateStream(&stream_);
    if (ret != 0 || stream_ == nullptr) {
        TLOG_ERROR << "Failed to create stream, error code:" << ret;
        // A runtime that answers 0 without a stream has failed too.
        return ret != 0 ? ret : RESULT_GENERAL_FAILURE;
    }
    // The run mode must be known before InitBuff runs: it decides how the host blocks are
    // allocated and freed and in which direction data is copied.
    ret = tmc.tmcrtGetRunMode(&runMode_);
    if (ret != 0) {
        TLOG_ERROR << "Faild to get run mode for device:" << deviceId_;
        return ret;
    }
    ret = CreateEvent();
    if (ret != 0) {
        TLOG_ERROR << "Failed to create event.";
        return ret;
    }
    return 0;
}

// If the second event cannot be created, the first stays in start_ and FreeBuff destroys it.
int OperatorRunner::CreateEvent()
{
    TMCClass& tmc = TMCClass::GetInstance();
    int ret = tmc.tmcrtCreateEvent(&start_);
    if (ret == 0) {
        ret = tmc.tmcrtCreateEvent(&stop_);
    }
    if (ret != 0) {
        TLOG_ERROR << "tmcrtCreateEvent failed. ret = " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

// Both events are reset even if the first reset fails, so the log shows both results. RunOperator
// calls this after reading the time, because the next iteration records the same two events again.
int OperatorRunner::ResetEvent()
{
    TMCClass& tmc = TMCClass::GetInstance();
    const int startRet = tmc.tmcrtResetEvent(start_, stream_);
    const int stopRet = tmc.tmcrtResetEvent(stop_, stream_);
    if (startRet != 0 || stopRet != 0) {
        TLOG_ERROR << "tmcrtResetEvent failed, start_ of ret = " << startRet << " stop_ of res = " << stopRet;
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

// Vector mode and the BF16-capable cards use the Matmul layout, the others the Mmad layout. Init
// must have run before, as the Mmad layout depends on kDim_.
void OperatorRunner::InitOpDesc()
{
    if (IsVectorMode() || IsBf16CapableCardType(cardType_)) {
        InitMatmulOpDesc();
    } else {
        InitMmadOpDesc();
    }
}

// Describes the operator as two matrices, two int32 scalars and one output matrix. The order
// matters: InitBuff creates the buffers by descriptor index, and RunOperator passes both lists
// side by side. A new OperatorDesc replaces an earlier one.
void OperatorRunner::AddMatrixDescs(const MatrixLayout& layout)
{
    opDesc_ = std::make_shared<OperatorDesc>();
    const std::vector<int64_t>& scalar = ScalarInputDims();
    opDesc_->AddInputTensorDesc(layout.typeA, static_cast<int32_t>(layout.a.size()), layout.a.data(), TENSOR_FORMAT);
    opDesc_->AddInputTensorDesc(layout.typeB, static_cast<int32_t>(layout.b.size()), layout.b.data(), TENSOR_FORMAT);
    opDesc_->AddInputTensorDesc(ELEMENT_INT32, static_cast<int32_t>(scalar.size()), scalar.data(), TENSOR_FORMAT);
    opDesc_->AddInputTensorDesc(ELEMENT_INT32, static_cast<int32_t>(scalar.size()), scalar.data(), TENSOR_FORMAT);
    opDesc_->AddOutputTensorDesc(layout.typeC, static_cast<int32_t>(layout.c.size()), layout.c.data(), TENSOR_FORMAT);
    opDesc_->CreateAttr();
}

void OperatorRunner::InitMmadOpDesc()
{
    AddMatrixDescs(MmadLayout(dataType_, kDim_));
}

void OperatorRunner::InitMatmulOpDesc()
{
    AddMatrixDescs(MatmulLayout(dataType_, IsVectorMode()));
}

// An index past the end is logged and gives size 0, so the descriptor list is not read out of
// range.
size_t OperatorRunner::GetTensorDescSize(size_t index, const std::vector<tmcTensorDesc*>& descs) const
{
    if (index >= descs.size()) {
        TLOG_ERROR << "index out of range. index = " << index << ", range = " << descs.size();
        return 0;
    }
    return TMCClass::GetInstance().tmcGetTensorDescSize(descs[index]);
}

// Allocates a device block, a data buffer around it and a host block for each descriptor, so that
// index i means the same tensor in all the lists. After a failure the lists keep what was made; if
// the third host block fails there are three device blocks, three buffers and two host blocks.
bool OperatorRunner::InitBuff(const std::vector<tmcTensorDesc*>& descs, std::vector<void*>& devices,
                              std::vector<void*>& hosts, std::vector<tmcDataBuffer*>& dataBuffers)
{
    // Filled lists mark a repeated call from the loop in Execute. The blocks are kept, and
    // clearing copyData_ makes Execute skip both of its tensor copies from then on.
    if (!devices.empty() || !dataBuffers.empty()) {
        // From the second iteration on only the host inputs are refilled.
        copyData_ = false;
        return true;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    for (size_t i = 0; i < descs.size(); ++i) {
        const size_t size = GetTensorDescSize(i, descs);
        void* device = nullptr;
        int ret = tmc.tmcrtMalloc(&device, size, TMCRT_MEM_MALLOC_NORMAL_ONLY);
        if (ret != 0) {
            TLOG_ERROR << "Failed to malloc device memory. error code:" << ret;
            return false;
        }
        devices.push_back(device);
        dataBuffers.push_back(tmc.tmcCreateDataBuffer(device, size));
        void* host = nullptr;
        // In device mode the "host" block is allocated as device memory too, which is why Execute
        // then copies device to device and FreeHostBlock uses the device free.
        ret = runMode_ != TMCRT_RUN_MODE_DEVICE ? tmc.tmcrtMallocHost(&host, size)
                                                : tmc.tmcrtMalloc(&host, size, TMCRT_MEM_MALLOC_NORMAL_ONLY);
        if (ret != 0 || host == nullptr) {
            TLOG_ERROR << "Failed to malloc host memory. error code:" << ret;
            return false;
        }
        hosts.push_back(host);
    }
    return true;
}

// Copies tensor by tensor and stops with success at the end of the shortest list or at the first
// null block. With four descriptors but three sources, three tensors are copied. Nothing to copy
// is a success as well.
bool OperatorRunner::CopyTensorData(std::vector<void*>& destinations, std::vector<void*>& sources,
                                    const std::vector<tmcTensorDesc*>& descs, tmcrtMemcpyKind kind)
{
    if (descs.empty() || destinations.empty() || sources.empty() || destinations[0] == nullptr ||
        sources[0] == nullptr) {
        return true;
    }
    for (size_t i = 0;; ++i) {
        const size_t size = GetTensorDescSize(i, descs);
        std::string late;
        // The descriptor's size serves as both the room in the destination and the number of bytes
        // to copy, matching the size InitBuff allocated for both blocks.
        const int copied = BoundedMemcpy(destinations[i], size, sources[i], size, kind, Wait("The tensor copy"), &late);
        if (copied != 0) {
            (void)GaveUp(copied, late);
            TLOG_ERROR << "Failed to copy tensor desc data";
            return false;
        }
        const size_t next = i + 1;
        if (next >= descs.size() || next >= destinations.size() || next >= sources.size() ||
            destinations[next] == nullptr || sources[next] == nullptr) {
            return true;
        }
    }
}

// Launches the kernel once and waits for it. The calls depend on their order: the parameters are
// updated first, the start and stop events enclose the kernel in the stream, and the elapsed time
// is read after the stream has been synchronized.
bool OperatorRunner::RunOperator()
{
    TMCClass& tmc = TMCClass::GetInstance();
    const char* opType = OpsKernelTable()[kernelIndex_].opType;
    std::vector<tmcTensorDesc*>& inputs = opDesc_->inputDesc_;
    std::vector<tmcTensorDesc*>& outputs = opDesc_->outputDesc_;
    const int inputCount = static_cast<int>(inputs.size());
    const int outputCount = static_cast<int>(outputs.size());
    int ret = tmc.tmcopUpdateParams(opType, inputCount, inputs.data(), outputCount, outputs.data(), opDesc_->opAttr_);
    if (ret != 0) {
        TLOG_ERROR << "Failed to update params for device:" << deviceId_ << " error code:" << ret;
        return false;
    }
    // Zero shows that the current execution has no result yet; lastCompletedTime_ keeps the time
    // of the one before until this one succeeds.
    elapsedTime_ = 0;
    if (tmc.tmcrtRecordEvent(start_, stream_) != 0) {
        TLOG_ERROR << "tmcrtRecordEvent failed.";
        return false;
    }
    // Host time, taken in addition to the events: it covers launch and wait together, which is the
    // span that a stop grace has to allow for.
    const auto launched = std::chrono::steady_clock::now();
    if (IsBf16CapableCardType(cardType_)) {
        // The execution entry of these cards is optional in the runtime library.
        if (!tmc.HasExecuteV2("RunOperator")) {
            return false;
        }
        ret = tmc.tmcopExecuteV2(opType, inputCount, inputs.data(), inputBuffers_.data(), outputCount, outputs.data(),
                                 outputBuffers_.data(), opDesc_->opAttr_, stream_);
    } else {
        ret = tmc.tmcopExecute(opType, inputCount, inputs.data(), inputBuffers_.data(), outputCount, outputs.data(),
                               outputBuffers_.data(), opDesc_->opAttr_, stream_);
    }
    if (ret != 0) {
        TLOG_ERROR << "Failed to execute operator for device:" << deviceId_ << " error code:" << ret;
        return false;
    }
    if (tmc.tmcrtRecordEvent(stop_, stream_) != 0) {
        TLOG_ERROR << "tmcrtRecordEvent failed.";
        return false;
    }
    std::string late;
    // The execute call only puts the kernel into the stream, so the end of the work, or a failure
    // to end in time, shows here.
    ret = BoundedSynchronizeStream(stream_, KernelWait(), &late);
    if (ret != 0) {
        (void)GaveUp(ret, late);
        TLOG_ERROR << "Failed to synchronize stream for device:" << deviceId_;
        return false;
    }
    // Reached only after a successful wait, so a kernel that stalled or was given up does not
    // lengthen the grace of later stops.
    kernelDurations_->Note(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched));
    float milliseconds = 0;
    if (tmc.tmcrtEventElapsedTime(&milliseconds, start_, stop_) != 0) {
        TLOG_ERROR << "tmcrtEventElapsedTime error!";
        return false;
    }
    // The fraction is dropped: 12.9 ms is stored as 12, and a kernel shorter than 1 ms as 0.
    elapsedTime_ = static_cast<int32_t>(milliseconds);
    lastCompletedTime_ = elapsedTime_.load();
    return ResetEvent() == 0;
}

// Repeats the operator until a stop, a failure or, with executeOnce_, the end of the first pass.
// IsRunning is tested only between passes, so a planned stop lets the current pass finish and
// returns 0.
int OperatorRunner::Execute()
{
    while (IsRunning()) {
        if (HasGivenUpWork(static_cast<int32_t>(deviceId_))) {
            // Another runner's work on the device was given up: no more
            // kernels go there.
            TLOG_ERROR << "The operator runner stops: " << GivenUpWorkReason(static_cast<int32_t>(deviceId_)) << ".";
            return RESULT_TIMED_OUT;
        }
        // Called in every pass: the first call allocates, later ones return at once. It comes
        // before the input setters because they need the host blocks.
        if (!InitBuff(opDesc_->inputDesc_, devInputs_, hostInputs_, inputBuffers_) ||
            !InitBuff(opDesc_->outputDesc_, devOutputs_, hostOutputs_, outputBuffers_)) {
            TLOG_ERROR << "Failed to init input data or output data for device:" << deviceId_;
            return RESULT_ALLOCATION_FAILED;
        }
        // The setters run from left to right and the first failure skips the rest. They must
        // precede the copy, which carries their values to the device.
        if (!SetInputData() || !SetInputRatio() || !SetInputExcuteTime()) {
            TLOG_ERROR << "Set input info failed.";
            return RESULT_GENERAL_FAILURE;
        }
        const bool hostMode = runMode_ != TMCRT_RUN_MODE_DEVICE;
        if (copyData_ && !CopyTensorData(devInputs_, hostInputs_, opDesc_->inputDesc_,
                                         hostMode ? TMCRT_MEMCPY_HOST_TO_DEVICE : TMCRT_MEMCPY_DEVICE_TO_DEVICE)) {
            TLOG_ERROR << "Copy tensor data failed";
            return RESULT_COPY_FAILED;
        }
        if (!RunOperator()) {
            TLOG_ERROR << "Run operator failed";
            return RESULT_OPERATOR_FAILED;
        }
        if (copyData_ && !CopyTensorData(hostOutputs_, devOutputs_, opDesc_->outputDesc_,
                                         hostMode ? TMCRT_MEMCPY_DEVICE_TO_HOST : TMCRT_MEMCPY_DEVICE_TO_DEVICE)) {
            TLOG_ERROR << "Copy tensor data failed";
            return RESULT_COPY_FAILED;
        }
        if (executeOnce_) {
            return 0;
        }
    }
    return 0;
}

// Frees a block with the counterpart of the call InitBuff allocated it with, so runMode_ must not
// change in between. The two messages let the log name the call that failed.
bool OperatorRunner::FreeHostBlock(void* block, const char* hostFreeMessage, const char* deviceFreeMessage)
{
    TMCClass& tmc = TMCClass::GetInstance();
    const bool hostMode = runMode_ != TMCRT_RUN_MODE_DEVICE;
    if ((hostMode ? tmc.tmcrtFreeHost(block) : tmc.tmcrtFree(block)) != 0) {
        TLOG_NAMED(Common::LEVEL_ERROR, "DestroyAndFreeBuff") << (hostMode ? hostFreeMessage : deviceFreeMessage);
        return false;
    }
    return true;
}

// Releases the blocks of inputs and outputs through one table, as both sides differ only in their
// lists and messages. A failure is logged and the loop goes on, so one bad block does not keep the
// others from being freed. The lists are emptied by FreeBuff afterwards.
void OperatorRunner::DestroyAndFreeBuff()
{
    TMCClass& tmc = TMCClass::GetInstance();
    const struct {
        std::vector<tmcDataBuffer*>& buffers;
        std::vector<void*>& devices;
        std::vector<void*>& hosts;
        const char* bufferMessage;
        const char* deviceMessage;
        const char* hostFreeHostMessage;
        const char* hostFreeMessage;
    } sides[] = {
        {inputBuffers_, devInputs_, hostInputs_, "tmcDestroyDataBuffer inputBuffers_ failed!",
         "tmcrtFree devInputs_ failed!", "tmcrtFreeHost hostInputs_ failed!", "tmcrtFree hostInputs_ failed!"},
        {outputBuffers_, devOutputs_, hostOutputs_, "tmcDestroyDataBuffer outputBuffers_ failed!",
         "tmcrtFree devOutputs_ failed!", "tmcrtFreeHost hostOutputs_ failed!", "tmcrtFree hostOutputs_ failed!"},
    };
    for (const auto& side : sides) {
        // The buffer list sets the count, since InitBuff adds a buffer with each device block. The
        // host list can be one shorter after a failed allocation, hence the index checks.
        for (size_t i = 0; i < side.buffers.size(); ++i) {
            // The data buffer goes before the device memory it refers to, so it does not outlive
            // that memory.
            if (side.buffers[i] != nullptr && tmc.tmcDestroyDataBuffer(side.buffers[i]) != 0) {
                TLOG_ERROR << side.bufferMessage;
            }
            if (i < side.devices.size() && side.devices[i] != nullptr && tmc.tmcrtFree(side.devices[i]) != 0) {
                TLOG_ERROR << side.deviceMessage;
            }
            if (i < side.hosts.size() && side.hosts[i] != nullptr) {
                (void)FreeHostBlock(side.hosts[i], side.hostFreeHostMessage, side.hostFreeMessage);
            }
        }
    }
}

// Releases in the order stream, events, buffers and memory, descriptors, device. Null checks let
// it follow a preparation that failed halfway, and handles are cleared after their release so that
// a second call does not release them again.
void OperatorRunner::FreeBuff()
{
    if (unfinished_ != 0) {
        // The runtime may still work on all of it, descriptors and attribute
        // too: nothing is released.
        TLOG_WARN << "The stream, events, memory and descriptors of the operator runner on device " << deviceId_
                  << " are left to the runtime.";
        // The descriptor object is told as well, because its destructor would otherwise destroy
        // the handles once this runner goes.
        if (opDesc_) {
            opDesc_->LeaveToRuntime();
        }
        return;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    if (stream_ != nullptr) {
        TLOG_INFO << "Destory stream for device:" << deviceId_;
        if (tmc.tmcrtDestroyStream(stream_) != 0) {
            TLOG_ERROR << "tmcrtDestroyStream stream_ failed!";
        }
        stream_ = nullptr;
    }
    if (start_ != nullptr) {
        if (tmc.tmcrtDestroyEvent(start_) != 0) {
            TLOG_ERROR << "tmcrtDestroyEvent start_ failed!";
        }
        start_ = nullptr;
    }
    if (stop_ != nullptr) {
        if (tmc.tmcrtDestroyEvent(stop_) != 0) {
            TLOG_ERROR << "tmcrtDestroyEvent stop_ failed!";
        }
        stop_ = nullptr;
    }
    DestroyAndFreeBuff();
    // Cleared only now, because DestroyAndFreeBuff reads the pointers from these lists.
    for (std::vector<void*>* blocks : {&devInputs_, &devOutputs_, &hostInputs_, &hostOutputs_}) {
        blocks->clear();
    }
    inputBuffers_.clear();
    outputBuffers_.clear();
    // The descriptors go with the rest, on this thread, before the device does.
    opDesc_.reset();
    if (deviceOpened_ && HasGivenUpWork(static_cast<int32_t>(deviceId_))) {
        // Another runner's work on the device was given up: not reset under it.
        TLOG_WARN << "Device " << deviceId_ << " is not reset: " << GivenUpWorkReason(static_cast<int32_t>(deviceId_))
                  << ".";
        // Clearing the flag makes the next block skip the reset. This runner's own stream and
        // memory have already been released by then.
        deviceOpened_ = false;
    }
    // The reset comes last, since the stream, events and memory released above were created on
    // this device.
    if (deviceOpened_) {
        if (MidResetDevice(static_cast<int>(deviceId_)) != 0) {
            TLOG_ERROR << "Failed to reset device:" << deviceId_;
        }
        deviceOpened_ = false;
    }
}

} // namespace OpsRunner
