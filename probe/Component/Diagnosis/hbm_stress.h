// The HBM stress test of the HBM diagnosis item: one worker per device and
// stress cycle runs one of three HBM test kernels once per data-pattern row,
// each row on freshly allocated device memory, until its rows are done, the
// stress time is used up or it is told to stop.
//
// The item (hbm_diagnosis.h) drives a cycle: RegisterHbmKernel once before
// the cycle's workers start, Utils::Thread::Start and Join for each worker,
// IsSuccess and GetDeviceId after the join, UnregisterHbmKernel once after
// every worker has joined. Workers share nothing but the compile function's
// parameters, which the registration writes before any worker starts.
//
// A kernel that a launch given up may still run is kept (KeepHbmKernel,
// after the joins): its registration and the parameters the runtime holds
// for its operator type stay as they are until the process ends. Later
// cycles of the kernel reuse that registration and launch with those
// parameters.
//
// A stop reaches the workers through the process-wide HBM stop flag
// (RequestHbmStressStop, which a signal handler may call) and the
// process-wide stop request (Utils/stop_request.h); a worker reads both
// between rows, so a stop takes effect after the launch in hand. Every wait
// of a worker on its device (the launch, the pattern copy) is bounded
// (Middleware/DynamicLib/runtime_wait.h): by the wait limit, and by
// Utils::STOP_GRACE once a stop is pending. A launch or copy that does not
// finish so is left to the runtime with everything it uses (GetUnfinished,
// Middleware/DynamicLib/launch_handles.h), and the worker ends; one that
// missed its limit fails the worker.
//
// The runtime must be initialised (TmcManager::Initialize) before a cycle.
#ifndef TAMRIX_HBM_STRESS_H
#define TAMRIX_HBM_STRESS_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tamrix_platform_abi.h"
#include "Middleware/DynamicLib/launch_handles.h"
#include "Middleware/DynamicLib/runtime_wait.h"
#include "OpsRunner/ops_kernel_table.h"
#include "Utils/thread.h"

namespace Component {
namespace Diagnosis {

// Seconds of the system clock since the epoch.
int32_t NowSeconds();

constexpr int32_t HBM_KERNEL_COUNT = 3;

// The three kernels by kernel index: HbmOpTypes, HbmOpFiles and
// HbmKernelNames. The operator type is the file name itself.
const std::array<OpsRunner::OpsKernelRow, HBM_KERNEL_COUNT>& HbmKernelTable();

// A pattern row: 16 words of which the low 32 bits reach the device; words
// 0-7 fill the first half of the input, words 8-15 the second.
using HbmPatternRow = std::array<uint64_t, 16>;
using HbmPatternSet = std::vector<HbmPatternRow>;

// Kernel 0: 30 fixed pseudo-random rows. Kernel 1: the six fixed rows.
// Kernel 2: one row of 0x80000000 words.
const HbmPatternSet& HbmRandomPatterns();
const HbmPatternSet& HbmFixedPatterns();
const HbmPatternSet& HbmSignBitPatterns();

// The process-wide HBM stop flag. RequestHbmStressStop only stores a
// lock-free atomic: async-signal-safe.
void RequestHbmStressStop();
void ClearHbmStressStop();
bool IsHbmStressStopRequested();

// The path of an HBM kernel file: $TAMRIX_OPP_PATH + "/test-ops/lib64/" +
// name, or "/usr/lib64/" + name when the variable is unset or empty.
std::string HbmKernelFilePath(const std::string& fileName);

// Reads an HBM kernel file (see HbmKernelFilePath) with the checks of the
// operator kernel files (Middleware/DynamicLib/kernel_file.h). true with 1 to
// 32767 bytes; false after "File is empty, please check the fileName." (empty
// name), the checks' messages, or "Failed to read file." (nothing read, a
// read error, or a file of 32768 bytes or more).
bool ReadBytesFromBinaryFile(const std::string& fileName, std::string& bytes);

// The block dimension (AI-core count) and the kernel argument the compile
// function hands the kernel: 29 on chip type 10 (Tamrix 740 B4), else 60.
struct HbmKernelParams {
    int32_t aiCoreNum = 0;
    int32_t kernelArg = 0;
};

// The parameters of the device's chip. 0; 10 when the id is not a device;
// the AI-core query's code after "Get chip AI core information fail".
int GetHbmKernelParams(int32_t deviceId, HbmKernelParams& params);

// Registers the compile function of the kernel index's operator type and,
// with createKernel, creates its kernel from the kernel file. The block
// dimension and kernel argument are those of the first registration of the
// process; the kernel name is the index's. 0; 2 when the registration failed
// ("tmcopRegisterCompileFunc failed, error code: ..."), or the creation's
// code ("Create kernel failed, error code: ..."); on a failed creation the
// compile function is unregistered again. A runtime that lacks one of the
// functions fails the same way. For a kept kernel (KeepHbmKernel) 0 without
// a runtime call.
int RegisterHbmKernel(int32_t kernelIndex, bool createKernel, const HbmKernelParams& params, int32_t deviceId);

// Reads the kernel file of the index and hands it to the runtime. 0 (also
// for a kernel the runtime has already); 2 the file was not read; 5 no
// buffer ("buffer is nullptr."); 17 the copy failed; else the runtime's code.
int CreateHbmKernel(int32_t kernelIndex);

// Unregisters the compile function of the kernel index's operator type. 0 or
// the runtime's code; 0 without a call for a kept kernel.
int UnregisterHbmKernel(int32_t kernelIndex);

// Keeps the kernel of the index for the rest of the process: a launch of it
// (or a copy of its worker) was given up (runtime_wait.h) and may still use
// its registration and the parameters the runtime holds for its operator
// type. From then on RegisterHbmKernel sets the compile function's kernel
// name and registers nothing (the registration is in place), the workers of
// the index launch without updating the parameters (PreOps), and
// UnregisterHbmKernel leaves the registration alone. Safe from any thread.
void KeepHbmKernel(int32_t kernelIndex);
bool IsHbmKernelKept(int32_t kernelIndex);

class HbmStress : public Utils::Thread {
public:
    // A worker for one device and cycle; startTime is the whole seconds of
    // the wall clock at which the stress run began, stressTime its budget.
    HbmStress(int32_t deviceId, int32_t kernelIndex, int32_t startTime, int32_t stressTime);
    // Stops and joins the thread, then releases the runtime handles that are
    // still held (none after a Run that ended).
    ~HbmStress() override;

    // The thread body: set the device, InitPara, Execute, release, reset the
    // device. Its outcome is IsSuccess.
    void Run() override;
    // Ends the worker after the launch in hand.
    void Stop() override;

    bool IsSuccess() const { return success.load(); }
    // Run has returned.
    bool IsFinished() const { return finished.load(); }
    int32_t GetDeviceId() const { return deviceId; }

    // The longest wait for one launch or copy (DEFAULT_WAIT_LIMIT until
    // set); before Start.
    void SetWaitLimit(std::chrono::seconds limit) { waitLimit = limit; }
    // After the join: 0 while every wait ended with its work done; else
    // RESULT_TIMED_OUT or RESULT_INTERRUPTED, and GetUnfinishedText says
    // what did not finish.
    int GetUnfinished() const { return unfinished.load(); }
    const std::string& GetUnfinishedText() const { return unfinishedText; }

    // --- the steps of Run, public for tests ---
    // The chip's output depth (116 on chip type 10, else 240), its AI-core
    // count, the names and the pattern sets. 0; 10 for an id that is not a
    // device; the AI-core query's code.
    int InitPara(const std::string& fileName, const std::string& opTypeValue, const std::string& kernelNameValue);
    // One launch per row of the index's pattern set while the worker runs
    // and the stress time lasts (at least one). 0 or 2.
    int Execute();
    // Creates the row's stream, descriptions, attribute, device memory with
    // the row's pattern and data buffers, and updates the operator's
    // parameters (not for a kept kernel: the launch takes those the runtime
    // holds). 0 or 2; RESULT_INTERRUPTED when the pattern copy was given up
    // after a stop.
    int PreOps(const HbmPatternRow& row);
    // Releases whatever PreOps created (LaunchHandles::Release).
    void ReleaseOpsResource();

    int32_t OutputDepth() const { return outputDepth; }

private:
    void RunBody();
    // The worker goes on with the next row.
    bool KeepRunning() const;
    // A bounded wait of the worker (the work named for its message).
    RuntimeWait Wait(const char* work);
    // Notes a wait that was given up, and leaves the launch's handles to the
    // runtime; false for any other result.
    bool GaveUp(int result, const std::string& late);

    // The stream, descriptions, attribute, device memory and data buffers
    // of the row in hand.
    LaunchHandles handles;
    std::string opFileName;
    std::string opType;
    std::string kernelName;
    int32_t aiCoreNum = 0;
    int32_t deviceId;
    int32_t outputDepth = 0;
    std::vector<HbmPatternSet> patternSets;
    std::atomic<bool> keepRunning{true}; // the `running` of a worker, cleared by Stop
    std::atomic<bool> success{true};
    std::atomic<bool> finished{false};
    int32_t kernelIndex;
    int32_t startTime;
    int32_t stressTime;
    std::chrono::seconds waitLimit = DEFAULT_WAIT_LIMIT;
    std::atomic<int> unfinished{0};
    std::string unfinishedText;
};

} // namespace Diagnosis
} // namespace Component

#endif
