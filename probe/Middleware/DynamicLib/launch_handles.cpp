/*
 * Keeps the runtime handles of one kernel launch and gives them back in a fixed order, or forgets
 * them when the runtime may still use them. Release clears each handle after destroying it, so the
 * destructor can follow an explicit Release without freeing twice. LeaveToRuntime sets a flag that
 * is never reset, which turns later releases into no-ops.
 */
#include "Middleware/DynamicLib/launch_handles.h"

#include <exception>

#include "Common/log.h"
#include "Common/result_code.h"
#include "Middleware/DynamicLib/tmc_class.h"

namespace {

constexpr long KERNEL_ATTR_TYPE = 1;

// Releases one handle when it is set and clears it.
template <typename Handle, typename Destroy> void Drop(Handle& handle, const Destroy& destroy)
{
    if (handle != nullptr) {
        (void)destroy(handle);
        handle = nullptr;
    }
}

} // namespace

LaunchHandles::~LaunchHandles()
{
    // An unbound library function throws when called, and an exception leaving a destructor would
    // end the program.
    try {
        Release();
    } catch (const std::exception& e) {
        TLOG_ERROR << "Releasing the handles of a kernel launch failed: " << e.what();
    }
}

void LaunchHandles::Release()
{
    const bool holdsNothing = stream == nullptr && startEvent == nullptr && stopEvent == nullptr &&
                              inputDevice == nullptr && outputDevice == nullptr && inputData == nullptr &&
                              outputData == nullptr && inputDesc == nullptr && outputDesc == nullptr &&
                              opAttr == nullptr;
    // A holder without handles returns before TMCClass is asked for at all.
    if (leftToRuntime || holdsNothing) {
        return;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    Drop(stream, tmc.tmcrtDestroyStream);
    Drop(startEvent, tmc.tmcrtDestroyEvent);
    Drop(stopEvent, tmc.tmcrtDestroyEvent);
    Drop(inputDevice, tmc.tmcrtFree);
    Drop(outputDevice, tmc.tmcrtFree);
    Drop(inputData, tmc.tmcDestroyDataBuffer);
    Drop(outputData, tmc.tmcDestroyDataBuffer);
    Drop(inputDesc, tmc.tmcDestroyTensorDesc);
    Drop(outputDesc, tmc.tmcDestroyTensorDesc);
    Drop(opAttr, tmc.tmcopDestroyAttr);
}

void LaunchHandles::LeaveToRuntime()
{
    leftToRuntime = true;
    stream = startEvent = stopEvent = inputDevice = outputDevice = nullptr;
    inputData = outputData = nullptr;
    inputDesc = outputDesc = nullptr;
    opAttr = nullptr;
}

int CreateKernelAttr(tmcopAttr** attr)
{
    TMCClass& tmc = TMCClass::GetInstance();
    *attr = tmc.tmcopCreateAttr();
    if (*attr == nullptr) {
        return RESULT_GENERAL_FAILURE;
    }
    // If this fails, *attr still holds the attribute and the caller has to release it.
    return tmc.tmcopSetAttrInt(*attr, "type", KERNEL_ATTR_TYPE);
}
