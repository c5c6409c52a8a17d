// The runtime handles of one kernel launch (the HBM stress and the
// device-to-device kernel test): its stream and timing events, the device
// memory of its input and output, the data buffers over that memory, the two
// tensor descriptions and the operator attribute. The launching code creates
// the handles it needs into the public fields; the holder owns them from then
// on and releases them together, in one order.
//
// A launch or copy that was given up (runtime_wait.h) may still use every
// handle of its launch: after LeaveToRuntime the holder releases nothing,
// ever, and forgets the handles.
//
//     LaunchHandles handles;
//     tmc.tmcrtCreateStream(&handles.stream);
//     ...
//     if (IsGivenUp(BoundedSynchronizeStream(handles.stream, wait))) {
//         handles.LeaveToRuntime();
//     }
//     handles.Release(); // or the destructor
#ifndef TAMRIX_LAUNCH_HANDLES_H
#define TAMRIX_LAUNCH_HANDLES_H

#include "tamrix_platform_abi.h"

class LaunchHandles {
public:
    LaunchHandles() = default;
    // Release(); never throws.
    ~LaunchHandles();
    LaunchHandles(const LaunchHandles&) = delete;
    LaunchHandles& operator=(const LaunchHandles&) = delete;

    // Releases every handle that is set, each ending null, in this order:
    // the stream (tmcrtDestroyStream), the start and the stop event
    // (tmcrtDestroyEvent), the input and the output device memory
    // (tmcrtFree), the input and the output data buffer
    // (tmcDestroyDataBuffer), the input and the output description
    // (tmcDestroyTensorDesc), the attribute (tmcopDestroyAttr). The results
    // are not looked at. Nothing once the handles are left to the runtime.
    void Release();
    // Leaves every handle set now to the runtime, which may still work on
    // it: none of them is released, and every field ends null.
    void LeaveToRuntime();
    bool IsLeftToRuntime() const { return leftToRuntime; }

    void* stream = nullptr;
    void* startEvent = nullptr;
    void* stopEvent = nullptr;
    void* inputDevice = nullptr;
    void* outputDevice = nullptr;
    tmcDataBuffer* inputData = nullptr;
    tmcDataBuffer* outputData = nullptr;
    tmcTensorDesc* inputDesc = nullptr;
    tmcTensorDesc* outputDesc = nullptr;
    tmcopAttr* opAttr = nullptr;

private:
    bool leftToRuntime = false;
};

// Creates the attribute every kernel of the probe runs with (tmcopCreateAttr)
// into *attr and sets its integer "type" to 1 (tmcopSetAttrInt). Returns the
// setting's result; RESULT_GENERAL_FAILURE, with *attr null, when the runtime
// gave no attribute.
int CreateKernelAttr(tmcopAttr** attr);

#endif
