// The kernel-based device-to-device test of the bf16-capable training cards
// (card types 13..24 and 34) and of the 520B family (2, 37, 38).
//
// A copy kernel of the operator package runs once over a large input tensor
// on one device, timed with runtime events. The kernel file is read from
// "$TAMRIX_OPP_PATH/test-ops/lib64/" (else "/usr/lib64/"); the kernel is
// registered with the runtime once per process.
#ifndef TAMRIX_D2D_6350B_BANDWIDTH_H
#define TAMRIX_D2D_6350B_BANDWIDTH_H

#include <chrono>
#include <cstdint>
#include <string>

#include "tamrix_platform_abi.h"
#include "Middleware/DynamicLib/launch_handles.h"
#include "Middleware/DynamicLib/runtime_wait.h"

namespace BandwidthCalculator {

// The kernel of a card family: {op type, file name, kernel name}.
struct D2dKernelRow {
    const char* opType;
    const char* fileName;
    const char* kernelName;
};

// Row 0: bf16-capable cards; row 1: every other card (the 520B family).
const D2dKernelRow& GetD2dKernelRow(uint32_t index);

// The values the compile function hands to the kernel, taken once from the
// object that first registers the kernel.
struct D2dKernelParams {
    uint32_t kernelIndex;
    int32_t blockDim;
    int32_t tilesPerBlock;
};
const D2dKernelParams& GetD2dKernelRegParams();

// Reads a kernel file of 1..4095 bytes through OpsKernel::ReadKernelFile
// (Middleware/DynamicLib/kernel_file.h); an empty name or an empty file is
// refused too. False after logging the reason.
bool ReadBytesFromBinaryFile(const std::string& fileName, std::string& bytes, int32_t& length);

// One measurement. A fresh object per measurement; all handles are released
// before MeasureD2DBandwidth returns (or left to the runtime, see there).
class D2d6350BBandwidth {
public:
    D2d6350BBandwidth() = default;
    D2d6350BBandwidth(const D2d6350BBandwidth&) = delete;
    D2d6350BBandwidth& operator=(const D2d6350BBandwidth&) = delete;

    // Runs the kernel once on the device: 0 with time (microseconds) and gbps
    // (10^9 bytes per second); 18 or 19 when the runtime is not ready; the AI
    // core query's code; RESULT_TIMED_OUT when the kernel did not finish
    // within waitLimit (the last-error record says so) or RESULT_INTERRUPTED
    // when a stop came first: its stream and memory then stay with the
    // runtime; 2 for any other failure.
    int MeasureD2DBandwidth(float& time, double& gbps, int32_t deviceId);

    // The figures of one execution over bytes that took ms milliseconds:
    // time in microseconds, gbps = whole megabytes / seconds / 1000, both in
    // single precision.
    static void KernelFigures(unsigned long bytes, float ms, float& time, double& gbps);
    // Chooses the kernel row and the block count of the device's card.
    int InitPara(int32_t deviceId);
    int RegisterAndCreateKernel();
    int CreateKernel();
    int PreOps();
    int CreateEvent();
    int Run(float& time, double& gbps);
    // Releases the handles of the run (LaunchHandles::Release), or says in
    // the run log that they are left to the runtime.
    void ReleaseResources();

    // The stream, events, descriptions, attribute, device memory and data
    // buffers of the run; whatever is still held goes with the object.
    LaunchHandles handles;
    uint32_t kernelIndex = 0;
    int32_t blockDim = 0;
    int32_t tilesPerBlock = 0;
    bool initialised = false;
    // The longest wait for the kernel (set by the caller).
    std::chrono::seconds waitLimit = DEFAULT_WAIT_LIMIT;
    int32_t device = 0;
};

// Whether the kernel was registered and created in this process.
bool IsD2dKernelCreated();

} // namespace BandwidthCalculator

#endif
