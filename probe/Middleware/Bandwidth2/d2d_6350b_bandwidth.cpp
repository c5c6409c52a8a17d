/*
 * Measures device-to-device bandwidth by launching a kernel once on one device and timing it
 * between two runtime events. MeasureD2DBandwidth drives the steps: initialise the runtime, choose
 * kernel and block count, register and create the kernel, then Run, which prepares its tensors,
 * stream and events through PreOps and CreateEvent. The handles belong to the object and are
 * released or left to the runtime after Run. The created flag and the kernel parameters belong to
 * the process, so later objects reuse what the first one set.
 */
#include "Middleware/Bandwidth2/d2d_6350b_bandwidth.h"

#include <cmath>
#include <memory>
#include <new>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Common/security_check.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"
#include "Middleware/Bandwidth2/bandwidth_records.h"
#include "Middleware/DynamicLib/kernel_file.h"
#include "Middleware/DynamicLib/tmc_class.h"
#include "Middleware/DynamicLib/tmc_manager.h"
#include "safestr.h"

namespace BandwidthCalculator {

namespace {

// The position of a row is the kernelIndex that InitPara picks. Registration, tmcopUpdateParams
// and tmcopExecuteV2 have to name the same opType, and they all take it from here.
const D2dKernelRow KERNEL_TABLE[] = {
    {"d2d_bandwidth_test", "d2d_bandwidth_test.o", "d2d_bandwidth_test__kernel0"},
    {"d2d_bandwidth_test_520b", "d2d_bandwidth_test_520b.o", "d2d_bandwidth_test_520b__kernel0"},
};

constexpr uint32_t BF16_KERNEL_ROW = 0;
constexpr uint32_t OTHER_KERNEL_ROW = 1;
// Together with the block count these give the input tensor's shape. One block holds 2000 * 512 *
// 512 FLOAT16 elements of 2 bytes, which is 1048576000 bytes.
constexpr int32_t TILES_PER_BLOCK = 2000;
constexpr long TILE_EDGE = 512;
constexpr long OUTPUT_ROWS = 256;
constexpr long OUTPUT_COLUMNS = 128;

// paramsSet is separate from created because the parameters are stored before the registration:
// when that fails, they stay and a later attempt does not replace them.
struct KernelState {
    bool created = false;
    bool paramsSet = false;
    D2dKernelParams params{0, 0, 0};
};

KernelState& GetKernelState()
{
    static KernelState state;
    return state;
}

// Gives the runtime the kernel arguments of the first registered object.
extern "C" int CompileD2DKernel(int, const tmcTensorDesc* const[], int, const tmcTensorDesc* const[], const tmcopAttr*,
                                tmcopKernelDesc* kernelDesc)
{
    // The callback is handed no D2d6350BBandwidth object, so it reads the process-wide parameters,
    // which have to be stored before the runtime can call it.
    const D2dKernelParams& params = GetD2dKernelRegParams();
    // The arguments go over as raw bytes, so their order and their int32_t width matter. With 20
    // blocks they are 512, 512, 20, 2000, 16 bytes in all.
    const int32_t args[4] = {static_cast<int32_t>(TILE_EDGE), static_cast<int32_t>(TILE_EDGE), params.blockDim,
                             params.tilesPerBlock};
    return TMCClass::GetInstance().tmcopSetKernelArgs(kernelDesc, GetD2dKernelRow(params.kernelIndex).kernelName,
                                                      static_cast<unsigned int>(params.blockDim), args, sizeof(args));
}

} // namespace

const D2dKernelRow& GetD2dKernelRow(uint32_t index)
{
    // An index of 2 or more falls back to row 1 and cannot reach past the table.
    return KERNEL_TABLE[index < 2 ? index : OTHER_KERNEL_ROW];
}

const D2dKernelParams& GetD2dKernelRegParams()
{
    return GetKernelState().params;
}

bool IsD2dKernelCreated()
{
    return GetKernelState().created;
}

bool ReadBytesFromBinaryFile(const std::string& fileName, std::string& bytes, int32_t& length)
{
    if (fileName.empty()) {
        TLOG_ERROR << "File is empty, please check the fileName.";
        return false;
    }
    if (!OpsKernel::ReadKernelFile(fileName, bytes)) {
        return false;
    }
    if (bytes.empty()) {
        TLOG_ERROR << "Failed to read file.";
        return false;
    }
    length = static_cast<int32_t>(bytes.size());
    return true;
}

int D2d6350BBandwidth::MeasureD2DBandwidth(float& time, double& gbps, int32_t deviceId)
{
    int ret = TmcManager::Initialize(TmcManager::InitializedFlag());
    if (ret != 0) {
        return ret;
    }
    device = deviceId;
    // The choice is made once per object and keeps the first device's block count, so another
    // device needs a fresh object.
    if (!initialised) {
        ret = InitPara(deviceId);
        if (ret != 0) {
            return ret;
        }
        initialised = true;
    }
    // The flag is set only after success, so a failed creation is tried again by the next
    // measurement.
    if (!GetKernelState().created) {
        if (RegisterAndCreateKernel() != 0) {
            return RESULT_GENERAL_FAILURE;
        }
        GetKernelState().created = true;
    }
    ret = Run(time, gbps);
    // Runs whatever Run answered, because a failure halfway through the preparation leaves handles
    // that were already made.
    ReleaseResources();
    return ret;
}

int D2d6350BBandwidth::InitPara(int32_t deviceId)
{
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    (void)HardwareManager::GetFirstCardType(&cardType);
    // These cards run a single block and need no core query. The others get one block per AI core,
    // so the input tensor grows with the chip: 20 cores mean 20 * 2000 tiles.
    if (!IsBf16CapableCardType(cardType)) {
        kernelIndex = OTHER_KERNEL_ROW;
        blockDim = 1;
        tilesPerBlock = TILES_PER_BLOCK;
        return 0;
    }
    kernelIndex = BF16_KERNEL_ROW;
    tilesPerBlock = TILES_PER_BLOCK;
    AICoreInfo info;
    const int ret = HardwareManager::Chip(deviceId).GetChipAICoreInfo(&info);
    if (ret != 0) {
        TLOG_ERROR << "Init para failed, error code: " << ret;
        return ret;
    }
    blockDim = info.aiCoreCount;
    return 0;
}

int D2d6350BBandwidth::RegisterAndCreateKernel()
{
    KernelState& state = GetKernelState();
    // The first object's values win. They have to be in place before the compile function is
    // registered, since CompileD2DKernel reads them.
    if (!state.paramsSet) {
        state.params = {kernelIndex, blockDim, tilesPerBlock};
        state.paramsSet = true;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    const char* opType = GetD2dKernelRow(kernelIndex).opType;
    const int registered = tmc.tmcopRegisterCompileFunc(opType, CompileD2DKernel);
    // An already registered compile function is as good as a new one, so that code counts as
    // success; it can come from an earlier registration in this process.
    if (registered != 0 && registered != TMC_ERROR_COMPILE_FUNC_REGISTERED) {
        (void)tmc.tmcopUnregisterCompileFunc(opType);
        return RESULT_GENERAL_FAILURE;
    }
    const int ret = CreateKernel();
    // The registration is taken back, so that the next attempt starts with the op type
    // unregistered.
    if (ret != 0) {
        (void)tmc.tmcopUnregisterCompileFunc(opType);
        TLOG_ERROR << "Create kernel failed, error code: " << ret;
        return ret;
    }
    return 0;
}

int D2d6350BBandwidth::CreateKernel()
{
    const D2dKernelRow& row = GetD2dKernelRow(kernelIndex);
    std::string bytes;
    int32_t length = 0;
    if (!ReadBytesFromBinaryFile(row.fileName, bytes, length)) {
        return RESULT_GENERAL_FAILURE;
    }
    const int ret = OpsKernel::CreateKernelFromBytes(row.opType, row.kernelName, bytes, TMC_ENGINE_AICORE);
    // Only these two codes keep their identity, and they show up in the caller's log;
    // MeasureD2DBandwidth answers RESULT_GENERAL_FAILURE for each of them.
    if (ret != 0 && ret != RESULT_MISSING_OBJECT && ret != RESULT_COPY_FAILED) {
        return RESULT_GENERAL_FAILURE;
    }
    return ret;
}

// Each object goes into handles as soon as it is made. An early return therefore needs no cleanup
// of its own: ReleaseResources takes care of what exists by then.
int D2d6350BBandwidth::PreOps()
{
    TMCClass& tmc = TMCClass::GetInstance();
    const long inputDims[] = {blockDim, tilesPerBlock, TILE_EDGE, TILE_EDGE};
    const long outputDims[] = {OUTPUT_ROWS, OUTPUT_COLUMNS};
    handles.inputDesc = tmc.tmcCreateTensorDesc(TMC_DT_FLOAT16, 4, inputDims, TMC_FORMAT_ND);
    if (handles.inputDesc == nullptr) {
        return RESULT_GENERAL_FAILURE;
    }
    handles.outputDesc = tmc.tmcCreateTensorDesc(TMC_DT_FLOAT, 2, outputDims, TMC_FORMAT_ND);
    if (handles.outputDesc == nullptr) {
        return RESULT_GENERAL_FAILURE;
    }
    if (CreateKernelAttr(&handles.opAttr) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    int ret = tmc.tmcrtCreateStream(&handles.stream);
    if (ret != 0) {
        TLOG_ERROR << "create stream failed, ret = " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    const unsigned long inputSize = tmc.tmcGetTensorDescSize(handles.inputDesc);
    const unsigned long outputSize = tmc.tmcGetTensorDescSize(handles.outputDesc);
    ret = tmc.tmcrtMalloc(&handles.inputDevice, inputSize, TMCRT_MEM_MALLOC_HUGE_FIRST);
    // The second allocation is tried only after the first succeeded, so ret holds the code of the
    // one that failed.
    if (ret == 0) {
        ret = tmc.tmcrtMalloc(&handles.outputDevice, outputSize, TMCRT_MEM_MALLOC_NORMAL_ONLY);
    }
    if (ret != 0) {
        TLOG_ERROR << "tmcrtMalloc failed, error code: " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    ret = tmc.tmcrtMemset(handles.inputDevice, inputSize, 0xFF, inputSize);
    if (ret != 0) {
        TLOG_ERROR << "tmcrtMemset failed, error code: " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    handles.inputData = tmc.tmcCreateDataBuffer(handles.inputDevice, inputSize);
    handles.outputData = tmc.tmcCreateDataBuffer(handles.outputDevice, outputSize);
    if (handles.inputData == nullptr || handles.outputData == nullptr) {
        return RESULT_GENERAL_FAILURE;
    }
    const tmcTensorDesc* const inputs[] = {handles.inputDesc};
    const tmcTensorDesc* const outputs[] = {handles.outputDesc};
    // Run launches with the same op type, descriptions and attribute, so a change here has to be
    // made there too.
    if (tmc.tmcopUpdateParams(GetD2dKernelRow(kernelIndex).opType, 1, inputs, 1, outputs, handles.opAttr) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

int D2d6350BBandwidth::CreateEvent()
{
    TMCClass& tmc = TMCClass::GetInstance();
    int ret = tmc.tmcrtCreateEvent(&handles.startEvent);
    if (ret == 0) {
        ret = tmc.tmcrtCreateEvent(&handles.stopEvent);
    }
    if (ret != 0) {
        TLOG_ERROR << "tmcrtCreateEvent failed. ret = " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    // Recorded before the kernel is queued, while Run records stopEvent after it. The stream works
    // in order, so the time between the two events covers the kernel.
    ret = tmc.tmcrtRecordEvent(handles.startEvent, handles.stream);
    if (ret != 0) {
        TLOG_ERROR << "tmcrtRecordEvent failed. ret = " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

int D2d6350BBandwidth::Run(float& time, double& gbps)
{
    // The order matters: CreateEvent records on the stream that PreOps creates, and is skipped
    // when PreOps failed.
    if (PreOps() != 0 || CreateEvent() != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    // The execution entry is optional in the runtime library.
    if (!tmc.HasExecuteV2("Run")) {
        return RESULT_GENERAL_FAILURE;
    }
    int ret = tmc.tmcopExecuteV2(GetD2dKernelRow(kernelIndex).opType, 1, &handles.inputDesc, &handles.inputData, 1,
                                 &handles.outputDesc, &handles.outputData, handles.opAttr, handles.stream);
    if (ret != 0) {
        TLOG_ERROR << "tmcopExecueV2 failed , ret = " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    ret = tmc.tmcrtRecordEvent(handles.stopEvent, handles.stream);
    if (ret != 0) {
        TLOG_ERROR << "tmcrtRecordEvent failed. ret = " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    std::string late;
    ret = BoundedSynchronizeStream(handles.stream, {"The device-to-device kernel", device, waitLimit, nullptr}, &late);
    // The kernel may still be using the stream and memory, so they are marked as left to the
    // runtime and ReleaseResources does not free them. Only a timeout writes the last-error record
    // here.
    if (IsGivenUp(ret)) {
        handles.LeaveToRuntime();
        if (ret == RESULT_TIMED_OUT) {
            SetLastErrorInfo(ret, late);
        }
        return ret;
    }
    if (ret != 0) {
        TLOG_ERROR << "SyncornizeStream failed, ret = " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    ret = tmc.tmcrtEventElapsedTime(&time, handles.startEvent, handles.stopEvent);
    if (ret != 0) {
        TLOG_ERROR << "tmcrtEventElapsedTime error! ret = " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    // time holds milliseconds at this point and is overwritten with microseconds below, so the
    // measured value is kept apart.
    const float ms = time;
    // A time of practically zero would make the division in KernelFigures meaningless, so it
    // counts as a failure.
    if (std::fabs(ms) < BW_MIN_MILLISECONDS) {
        return RESULT_GENERAL_FAILURE;
    }
    KernelFigures(tmc.tmcGetTensorDescSize(handles.inputDesc), ms, time, gbps);
    return 0;
}

void D2d6350BBandwidth::KernelFigures(unsigned long bytes, float ms, float& time, double& gbps)
{
    // The integer division drops a partial megabyte. For 1048576000 bytes in 10 ms it gives 1048,
    // then 1048 / 0.01 / 1000 = 104.8 for gbps and 10000 for time.
    const unsigned long megabytes = bytes / 1000000;
    gbps = static_cast<double>(static_cast<float>(megabytes) / (ms / 1000.0f) / 1000.0f);
    time = ms * 1000.0f;
}

void D2d6350BBandwidth::ReleaseResources()
{
    if (handles.IsLeftToRuntime()) {
        TLOG_WARN << "The stream and memory of the device-to-device kernel on device " << device
                  << " are left to the runtime.";
        return;
    }
    handles.Release();
}

} // namespace BandwidthCalculator
