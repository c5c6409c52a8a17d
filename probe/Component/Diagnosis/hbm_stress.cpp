/*
 * Runs the launches that stress a device's HBM: pattern rows are copied to the device and handed
 * to a kernel whose output tensor takes tens of GiB. A cycle registers one kernel, which records
 * its compile parameters, then each device's worker goes through Run, RunBody, InitPara and
 * Execute, with PreOps building the tensors for each row, and the kernel is unregistered once the
 * workers are done. One kernel index selects both the table row and the pattern set, so the two
 * lists must keep the same order. Workers share the compile parameters, the stop flag and the
 * marks of kept kernels. Work that does not finish in time is left to the runtime, and nothing it
 * may still use is freed.
 */
#include "Component/Diagnosis/hbm_stress.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <random>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "Middleware/DynamicLib/kernel_file.h"
#include "Middleware/DynamicLib/tmc_class.h"
#include "Utils/stop_request.h"

namespace Component {
namespace Diagnosis {

namespace {

constexpr const char* OPP_PATH_VARIABLE = "TAMRIX_OPP_PATH";
constexpr const char* DEFAULT_KERNEL_FOLDER = "/usr/lib64/";
constexpr size_t HBM_KERNEL_READ_LIMIT = 32768;
constexpr int32_t HBM_RANDOM_ROWS = 30;
// Changing the seed changes all the rows of HbmRandomPatterns, so results from before and after
// would no longer rest on the same data.
constexpr uint32_t HBM_RANDOM_SEED = 0x48424d31;

// Tensor shapes of every launch.
constexpr long INPUT_ELEMENTS = 32768;
// With 4-byte elements one depth step is 8192 x 8192 x 4 bytes = 256 MiB, so a depth of 116 gives
// 29 GiB and 240 gives 60 GiB. These are the same figures as the kernel arguments below, so depth
// and argument have to change together.
constexpr long OUTPUT_SIDE = 8192;
constexpr int32_t OUTPUT_DEPTH_740B4 = 116;
constexpr int32_t OUTPUT_DEPTH = 240;
constexpr int32_t KERNEL_ARG_740B4 = 29;
constexpr int32_t KERNEL_ARG = 60;
constexpr unsigned int KERNEL_ARG_SIZE = 4;

// One flag for the workers of all devices; it stays set until ClearHbmStressStop.
std::atomic<bool> StopRequested{false};
// A handler may interrupt a thread at any point, so an atomic built on a hidden lock could
// deadlock there; the build fails instead.
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the HBM stop flag");

// What the compile function hands the kernel; written by a registration
// (before the cycle's workers start), read by the compile function on the
// workers' threads.
struct CompileParams {
    std::mutex mutex;
    // Set by the first registration, after which blockDim and kernelArg stay fixed for the
    // process, while kernelName follows each registration.
    bool remembered = false;
    int32_t blockDim = 0;
    int32_t kernelArg = 0;
    std::string kernelName;
};

// Built on first use and shared by the registering thread and the workers; its fields are read and
// written under its mutex.
CompileParams& GetCompileParams()
{
    static CompileParams params;
    return params;
}

// The kernels kept for the rest of the process (KeepHbmKernel), by index.
std::array<std::atomic<bool>, HBM_KERNEL_COUNT> KeptKernels{};

// Guards the table and the kept marks, which are indexed without a bounds check of their own.
bool IsKernelIndex(int32_t kernelIndex)
{
    return kernelIndex >= 0 && kernelIndex < HBM_KERNEL_COUNT;
}

// With 16 words, words 0-7 get the first value and 8-15 the second. PreOps spreads these halves
// over the two halves of the input tensor.
HbmPatternRow Halves(uint32_t first, uint32_t second)
{
    HbmPatternRow row{};
    for (size_t i = 0; i < row.size(); ++i) {
        row[i] = i < row.size() / 2 ? first : second;
    }
    return row;
}

// The alternation survives the expansion in PreOps, because each half of the row starts at an even
// index (0 and 8).
HbmPatternRow Alternating(uint32_t even, uint32_t odd)
{
    HbmPatternRow row{};
    for (size_t i = 0; i < row.size(); ++i) {
        row[i] = i % 2 == 0 ? even : odd;
    }
    return row;
}

// One callback serves all the kernels, so it takes the name from the shared parameters and not
// from its arguments. It copies them under the lock and calls the runtime after releasing it.
// Exceptions become an error code, as they must not pass through the runtime that called this C
// function.
extern "C" int HbmCompileFunc(int, const tmcTensorDesc* const[], int, const tmcTensorDesc* const[], const tmcopAttr*,
                              tmcopKernelDesc* kernelDesc)
{
    CompileParams& params = GetCompileParams();
    std::string name;
    unsigned int blockDim = 0;
    int32_t argument = 0;
    {
        std::lock_guard<std::mutex> lock(params.mutex);
        name = params.kernelName;
        blockDim = static_cast<unsigned int>(params.blockDim);
        argument = params.kernelArg;
    }
    try {
        return TMCClass::GetInstance().tmcopSetKernelArgs(kernelDesc, name.c_str(), blockDim, &argument,
                                                          KERNEL_ARG_SIZE);
    } catch (const std::exception&) {
        return RESULT_GENERAL_FAILURE;
    }
}

} // namespace

int32_t NowSeconds()
{
    return static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The position in this table is the kernel index used throughout, and it also picks the pattern
// set in InitPara.
const std::array<OpsRunner::OpsKernelRow, HBM_KERNEL_COUNT>& HbmKernelTable()
{
    static const std::array<OpsRunner::OpsKernelRow, HBM_KERNEL_COUNT> table = {{
        {"hbm_test_0.o", "hbm_test_0.o", "hbm_test_0__kernel0"},
        {"hbm_test_1.o", "hbm_test_1.o", "hbm_test_1__kernel0"},
        {"hbm_test_2.o", "hbm_test_2.o", "hbm_test_2__kernel0"},
    }};
    return table;
}

const HbmPatternSet& HbmRandomPatterns()
{
    // A function-local static is initialised once even when several workers arrive together, so
    // they all read the same rows without a lock.
    static const HbmPatternSet rows = [] {
        // A fixed seed: the same 30 rows in every run.
        std::mt19937 generator(HBM_RANDOM_SEED);
        HbmPatternSet set(HBM_RANDOM_ROWS);
        for (HbmPatternRow& row : set) {
            for (uint64_t& word : row) {
                // The words are 64 bits wide but carry 32-bit values: the upper half stays zero,
                // and PreOps copies the lower half.
                word = static_cast<uint32_t>(generator());
            }
        }
        return set;
    }();
    return rows;
}

const HbmPatternSet& HbmFixedPatterns()
{
    static const HbmPatternSet rows = {
        Halves(0x55555555u, 0x00000000u), Halves(0x5A5A5A5Au, 0xA5A5A5A5u),      Halves(0xC3C3C3C3u, 0x3C3C3C3Cu),
        Halves(0x66666666u, 0x69696969u), Alternating(0xFEFEFEFEu, 0x01010101u), Alternating(0x71C71C71u, 0xEC80EC80u),
    };
    return rows;
}

const HbmPatternSet& HbmSignBitPatterns()
{
    static const HbmPatternSet rows = {Halves(0x80000000u, 0x80000000u)};
    return rows;
}

// Reduced to one lock-free store so that it can be called from a signal handler. Workers notice it
// through KeepRunning.
void RequestHbmStressStop()
{
    StopRequested.store(true);
}

// Needed before a new run after a stopped one: the flag outlives the run it ended and would make
// the next workers give up early.
void ClearHbmStressStop()
{
    StopRequested.store(false);
}

bool IsHbmStressStopRequested()
{
    return StopRequested.load();
}

// secure_getenv also answers null when the process runs with raised privileges, so the variable is
// ignored there and the default folder is used, as in "/usr/lib64/hbm_test_0.o". An empty variable
// counts as unset.
std::string HbmKernelFilePath(const std::string& fileName)
{
    const char* root = secure_getenv(OPP_PATH_VARIABLE);
    if (root == nullptr || *root == '\0') {
        return DEFAULT_KERNEL_FOLDER + fileName;
    }
    return OpsKernel::GetKernelFilePath(fileName);
}

// True means that bytes holds at least one byte; an empty name, a failed read and an empty file
// all give false.
bool ReadBytesFromBinaryFile(const std::string& fileName, std::string& bytes)
{
    if (fileName.empty()) {
        TLOG_ERROR << "File is empty, please check the fileName.";
        return false;
    }
    if (!OpsKernel::ReadKernelFileAt(HbmKernelFilePath(fileName), bytes, HBM_KERNEL_READ_LIMIT)) {
        return false;
    }
    if (bytes.empty()) {
        TLOG_ERROR << "Failed to read file.";
        return false;
    }
    return true;
}

// The figures a registration needs, read from one device. kernelArg is filled before the core
// query can fail, so params is complete only when 0 is returned.
int GetHbmKernelParams(int32_t deviceId, HbmKernelParams& params)
{
    const HardwareManager::Chip chip(deviceId);
    if (chip.status != 0) {
        return RESULT_BAD_DEVICE_ID;
    }
    params.kernelArg = chip.chipType == HardwareManager::CHIP_TYPE_740B4 ? KERNEL_ARG_740B4 : KERNEL_ARG;
    AICoreInfo info;
    const int ret = chip.GetChipAICoreInfo(&info);
    if (ret != 0) {
        TLOG_ERROR << "Get chip AI core information fail";
        return ret;
    }
    params.aiCoreNum = info.aiCoreCount;
    return 0;
}

// Does not check the index itself; RegisterHbmKernel has done so before calling.
int CreateHbmKernel(int32_t kernelIndex)
{
    const OpsRunner::OpsKernelRow& row = HbmKernelTable()[static_cast<size_t>(kernelIndex)];
    std::string bytes;
    if (!ReadBytesFromBinaryFile(row.fileName, bytes)) {
        return RESULT_GENERAL_FAILURE;
    }
    return OpsKernel::CreateKernelFromBytes(row.opType, row.kernelName, bytes, TMC_ENGINE_VECTOR);
}

// Remembers the parameters first, then registers the compile function, then creates the kernel
// when asked, because the compile function may need the parameters once it is registered. A kept
// kernel returns 0 after the first step. The device id serves the log messages alone.
int RegisterHbmKernel(int32_t kernelIndex, bool createKernel, const HbmKernelParams& params, int32_t deviceId)
{
    if (!IsKernelIndex(kernelIndex)) {
        return RESULT_BAD_PARAMETER;
    }
    const OpsRunner::OpsKernelRow& row = HbmKernelTable()[static_cast<size_t>(kernelIndex)];
    {
        CompileParams& remembered = GetCompileParams();
        std::lock_guard<std::mutex> lock(remembered.mutex);
        // The first call decides: if it brings 32 cores and a later one 30, the block dimension
        // stays 32.
        if (!remembered.remembered) {
            remembered.blockDim = params.aiCoreNum;
            remembered.kernelArg = params.kernelArg;
            remembered.remembered = true;
        }
        // Replaced in every cycle, even for a kept kernel, since the shared compile function would
        // otherwise pass on the previous cycle's name.
        remembered.kernelName = row.kernelName;
    }
    if (IsHbmKernelKept(kernelIndex)) {
        // Registered and created in an earlier cycle, and still in place.
        return 0;
    }
    try {
        TMCClass& tmc = TMCClass::GetInstance();
        const int registered = tmc.tmcopRegisterCompileFunc(row.opType, HbmCompileFunc);
        if (registered != 0) {
            TLOG_ERROR << "tmcopRegisterCompileFunc failed, error code: " << registered << ", device: " << deviceId;
            return RESULT_GENERAL_FAILURE;
        }
        if (!createKernel) {
            return 0;
        }
        // A failed creation takes the registration back, so that the operator type is not left
        // registered without a kernel.
        const int created = CreateHbmKernel(kernelIndex);
        if (created != 0) {
            TLOG_ERROR << "Create kernel failed, error code: " << created << ", device: " << deviceId;
            (void)tmc.tmcopUnregisterCompileFunc(row.opType);
        }
        return created;
    } catch (const std::exception& e) {
        TLOG_ERROR << "Register kernel fail: " << e.what();
        return RESULT_GENERAL_FAILURE;
    }
}

// Answers 0 for a kept kernel without touching it, so a caller can end every cycle the same way.
int UnregisterHbmKernel(int32_t kernelIndex)
{
    if (!IsKernelIndex(kernelIndex)) {
        return RESULT_BAD_PARAMETER;
    }
    if (IsHbmKernelKept(kernelIndex)) {
        return 0;
    }
    try {
        return TMCClass::GetInstance().tmcopUnregisterCompileFunc(
            HbmKernelTable()[static_cast<size_t>(kernelIndex)].opType);
    } catch (const std::exception&) {
        return RESULT_GENERAL_FAILURE;
    }
}

// exchange returns the previous mark, so the warning is written once per kernel even when several
// workers give up the same launch. Nothing clears the mark again.
void KeepHbmKernel(int32_t kernelIndex)
{
    if (IsKernelIndex(kernelIndex) && !KeptKernels[static_cast<size_t>(kernelIndex)].exchange(true)) {
        TLOG_WARN << "The kernel " << HbmKernelTable()[static_cast<size_t>(kernelIndex)].opType
                  << " stays registered with its parameters: a launch left to the runtime may still run it.";
    }
}

// An index out of range counts as not kept; the check comes first so that the array is not read
// outside its bounds.
bool IsHbmKernelKept(int32_t kernelIndex)
{
    return IsKernelIndex(kernelIndex) && KeptKernels[static_cast<size_t>(kernelIndex)].load();
}

HbmStress::HbmStress(int32_t deviceIdValue, int32_t kernelIndexValue, int32_t startTimeValue, int32_t stressTimeValue)
    : deviceId(deviceIdValue), kernelIndex(kernelIndexValue), startTime(startTimeValue), stressTime(stressTimeValue)
{
}

// Stop comes before Finish, so the worker has already been told to end by then.
HbmStress::~HbmStress()
{
    Stop();
    Finish();
}

void HbmStress::Stop()
{
    keepRunning.store(false);
    Utils::Thread::Stop();
}

// Three sources can end the work: this worker's own Stop, the HBM flag for all devices, and the
// general stop request. The stress time is not among them; Execute checks it after each row.
bool HbmStress::KeepRunning() const
{
    return keepRunning.load() && !IsHbmStressStopRequested() && !Utils::IsStopRequested();
}

// The predicate captures this, so the object has to outlive the wait that uses it.
RuntimeWait HbmStress::Wait(const char* work)
{
    return {work, deviceId, waitLimit, [this] { return !KeepRunning(); }};
}

// False means the call came back, and the caller must still check its result. On true, the handles
// have been handed over and the non-zero code in unfinished tells RunBody to release nothing.
bool HbmStress::GaveUp(int result, const std::string& late)
{
    if (!IsGivenUp(result)) {
        return false;
    }
    unfinishedText = late;
    unfinished = result;
    handles.LeaveToRuntime();
    return true;
}

void HbmStress::Run()
{
    RunBody();
    // Set last, after any release, so whoever sees finished can read the outcome fields that
    // RunBody wrote.
    finished.store(true);
}

void HbmStress::RunBody()
{
    try {
        TMCClass& tmc = TMCClass::GetInstance();
        // Comes before the streams and memory, which are created on this thread for the device
        // selected here.
        const int set = tmc.tmcrtSetDevice(deviceId);
        if (set != 0) {
            TLOG_ERROR << "Set device fail. error code: " << set << ", device: " << deviceId;
            success = false;
            return;
        }
        const OpsRunner::OpsKernelRow& row = HbmKernelTable()[static_cast<size_t>(kernelIndex)];
        if (InitPara(row.fileName, row.opType, row.kernelName) != 0) {
            TLOG_ERROR << "init para fail.";
            success = false;
        } else if (Execute() != 0) {
            success = false;
        }
        // Also reached after a stop that cut a launch short: success is then unchanged, but the
        // resources must stay all the same.
        if (unfinished != 0) {
            // The runtime may still work on all of it: nothing is released.
            TLOG_WARN << "The stream and memory of the HBM stress on device " << deviceId
                      << " are left to the runtime.";
            return;
        }
        // Frees what a failed step left in handles, and does so before the reset, while the device
        // is still set.
        ReleaseOpsResource();
        (void)tmc.tmcrtResetDevice(deviceId);
    } catch (const std::exception& e) {
        // A runtime that lacks a function ends the worker, not the process.
        TLOG_ERROR << "HBM stress failed on device " << deviceId << ": " << e.what();
        success = false;
        // The release calls the runtime too and may throw again; an exception leaving the thread
        // would end the process.
        try {
            ReleaseOpsResource();
        } catch (const std::exception&) {
        }
    }
}

// Collects what Execute and PreOps read later: output depth, operator names and pattern sets. They
// must not run unless this returned 0.
int HbmStress::InitPara(const std::string& fileName, const std::string& opTypeValue, const std::string& kernelNameValue)
{
    if (kernelIndex < 0 || kernelIndex >= HBM_KERNEL_COUNT) {
        return RESULT_BAD_PARAMETER;
    }
    const HardwareManager::Chip chip(deviceId);
    if (chip.status != 0) {
        return RESULT_BAD_DEVICE_ID;
    }
    outputDepth = chip.chipType == HardwareManager::CHIP_TYPE_740B4 ? OUTPUT_DEPTH_740B4 : OUTPUT_DEPTH;
    AICoreInfo info;
    const int ret = chip.GetChipAICoreInfo(&info);
    if (ret != 0) {
        TLOG_ERROR << "Get chip AI core information fail";
        return ret;
    }
    aiCoreNum = info.aiCoreCount;
    opFileName = fileName;
    opType = opTypeValue;
    kernelName = kernelNameValue;
    // The order matches HbmKernelTable: kernel 0 runs 30 random rows, kernel 1 six fixed rows and
    // kernel 2 the single sign-bit row.
    patternSets = {HbmRandomPatterns(), HbmFixedPatterns(), HbmSignBitPatterns()};
    return 0;
}

// For each row it prepares, launches, waits and releases. It returns 0 when the rows or the time
// are used up and also after a stop, so 0 does not mean that every row ran. After an error the
// handles are left for RunBody to release.
int HbmStress::Execute()
{
    TMCClass& tmc = TMCClass::GetInstance();
    if (static_cast<size_t>(kernelIndex) >= patternSets.size()) {
        return RESULT_GENERAL_FAILURE;
    }
    // Asked once before anything is allocated, so a runtime without this call fails early.
    if (!tmc.HasExecuteV2("Execute")) {
        return RESULT_GENERAL_FAILURE;
    }
    const HbmPatternSet rows = patternSets[static_cast<size_t>(kernelIndex)];
    for (const HbmPatternRow& row : rows) {
        const int prepared = PreOps(row);
        // The pattern copy was given up after a stop; GaveUp has already recorded it, so this is
        // not a failure.
        if (prepared == RESULT_INTERRUPTED) {
            return 0;
        }
        if (prepared != 0) {
            TLOG_ERROR << "preOps failed.";
            return RESULT_GENERAL_FAILURE;
        }
        int ret = tmc.tmcopExecuteV2(opType.c_str(), 1, &handles.inputDesc, &handles.inputData, 1, &handles.outputDesc,
                                     &handles.outputData, handles.opAttr, handles.stream);
        if (ret != 0) {
            TLOG_ERROR << "tmcopExecueV2 failed , ret = " << ret << ", device: " << deviceId;
            return RESULT_GENERAL_FAILURE;
        }
        std::string late;
        // The launch only queues the kernel on the stream; its end, or the time limit, is seen
        // here.
        ret = BoundedSynchronizeStream(handles.stream, Wait("The HBM stress kernel"), &late);
        if (GaveUp(ret, late)) {
            // Given up after a stop, the launch is no fault of the device.
            return ret == RESULT_INTERRUPTED ? 0 : RESULT_GENERAL_FAILURE;
        }
        if (ret != 0) {
            TLOG_ERROR << "SyncornizeStream failed, ret = " << ret << ", device: " << deviceId;
            return RESULT_GENERAL_FAILURE;
        }
        // PreOps overwrites the handles for the next row, so they must be released first. It also
        // means that the large output buffers of two rows never exist together.
        ReleaseOpsResource();
        // The comparison is strict: with a start at 1000 and a stress time of 60, the next row
        // still starts at 1060 but not at 1061. As the check follows the launch, one row runs even
        // with a time of 0.
        if (!KeepRunning() || stressTime < NowSeconds() - startTime) {
            return 0;
        }
    }
    return 0;
}

// Builds everything for one launch in handles. It does not clean up on failure: what was created
// so far stays there for RunBody. RESULT_INTERRUPTED is kept apart from failures so that Execute
// can treat a stop as a normal end.
int HbmStress::PreOps(const HbmPatternRow& row)
{
    TMCClass& tmc = TMCClass::GetInstance();
    const long inputDims[] = {INPUT_ELEMENTS};
    const long outputDims[] = {OUTPUT_SIDE, OUTPUT_SIDE, outputDepth};
    handles.inputDesc = tmc.tmcCreateTensorDesc(TMC_DT_INT32, 1, inputDims, TMC_FORMAT_ND);
    handles.outputDesc = tmc.tmcCreateTensorDesc(TMC_DT_INT32, 3, outputDims, TMC_FORMAT_ND);
    const int attr = CreateKernelAttr(&handles.opAttr);
    if (handles.inputDesc == nullptr || handles.outputDesc == nullptr || attr != 0) {
        TLOG_ERROR << "create operator description failed, device: " << deviceId;
        return RESULT_GENERAL_FAILURE;
    }
    int ret = tmc.tmcrtCreateStream(&handles.stream);
    if (ret != 0 || handles.stream == nullptr) {
        TLOG_ERROR << "create stream failed, ret = " << ret << ", device: " << deviceId;
        return RESULT_GENERAL_FAILURE;
    }
    // The runtime computes the sizes from the descriptions, so allocation, copy and data buffers
    // agree; 32768 input elements of 4 bytes make 131072 bytes.
    const unsigned long inputSize = tmc.tmcGetTensorDescSize(handles.inputDesc);
    const unsigned long outputSize = tmc.tmcGetTensorDescSize(handles.outputDesc);
    for (void** buffer : {&handles.inputDevice, &handles.outputDevice}) {
        ret = tmc.tmcrtMalloc(buffer, buffer == &handles.inputDevice ? inputSize : outputSize,
                              TMCRT_MEM_MALLOC_HUGE_ONLY);
        if (ret != 0 || *buffer == nullptr) {
            TLOG_ERROR << "tmcrtMalloc failed, error code: " << ret << ", device: " << deviceId;
            return RESULT_GENERAL_FAILURE;
        }
    }
    // The row as 32-bit words: words 0-7 over the first half, 8-15 over the second.
    const size_t words = inputSize / sizeof(uint32_t);
    std::vector<uint32_t> staging(words);
    const size_t half = row.size() / 2;
    for (size_t i = 0; i < words; ++i) {
        // For 32768 words and a half of 8, word 9 takes row[9 % 8] = row[1], and word 16389, in
        // the second half, takes row[8 + 5] = row[13].
        staging[i] = static_cast<uint32_t>(row[(i < words / 2 ? 0 : half) + i % half]);
    }
    // The copy may outlive this call when it is given up: its source too.
    auto pattern = std::make_shared<std::vector<uint32_t>>(std::move(staging));
    std::string late;
    // The lambda holds the shared pattern, the destination and the size by value, and not this, so
    // a copy that finishes late does not touch the worker object.
    ret = BoundedRuntimeCall(
        [pattern, destination = handles.inputDevice, inputSize] {
            return TMCClass::GetInstance().tmcrtMemcpy(destination, inputSize, pattern->data(), inputSize,
                                                       TMCRT_MEMCPY_HOST_TO_DEVICE);
        },
        Wait("The HBM pattern copy"), &late);
    if (GaveUp(ret, late)) {
        // A stop keeps its own code, while running out of time becomes a general failure and so
        // counts against the device.
        return ret == RESULT_INTERRUPTED ? ret : RESULT_GENERAL_FAILURE;
    }
    if (ret != 0) {
        TLOG_ERROR << "tmcrtMemcpy of the pattern failed, error code: " << ret << ", device: " << deviceId;
        return RESULT_GENERAL_FAILURE;
    }
    handles.inputData = tmc.tmcCreateDataBuffer(handles.inputDevice, inputSize);
    handles.outputData = tmc.tmcCreateDataBuffer(handles.outputDevice, outputSize);
    if (handles.inputData == nullptr || handles.outputData == nullptr) {
        TLOG_ERROR << "create data buffer failed, device: " << deviceId;
        return RESULT_GENERAL_FAILURE;
    }
    if (IsHbmKernelKept(kernelIndex)) {
        // A launch left to the runtime may still read the parameters the
        // runtime holds for the operator type: they are not replaced, and
        // this launch takes them as they are (they are the same for every
        // device).
        return 0;
    }
    ret = tmc.tmcopUpdateParams(opType.c_str(), 1, &handles.inputDesc, 1, &handles.outputDesc, handles.opAttr);
    if (ret != 0) {
        TLOG_ERROR << "tmcopUpdateParams fail.ret: " << ret << ", device: " << deviceId;
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

// Runs after each row and again at the end of RunBody, so it has to accept handles that are
// already released or were only partly filled.
void HbmStress::ReleaseOpsResource()
{
    handles.Release();
}

} // namespace Diagnosis
} // namespace Component
