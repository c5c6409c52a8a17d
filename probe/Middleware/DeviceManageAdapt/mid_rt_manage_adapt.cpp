/*
 * Wraps calls into two runtime libraries as functions with plain integer results. Peer-to-peer
 * memory, access and id lookups go through the RTClass singleton and turn a runtime failure into
 * RESULT_DEVICE_ABNORMAL, with the runtime's own code kept only in the log. Selecting and
 * releasing a device go through TMCClass and hand that code back unchanged.
 */
#include "mid_rt_manage_adapt.h"

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Middleware/DynamicLib/tmc_class.h"

namespace {

constexpr unsigned int P2P_MEMORY_TYPE = RT_MEMORY_P2P_HBM;
// Answer of the preferred release that sends the call on to the plain one.
constexpr int RESET_NOT_SUPPORTED = TMC_ERROR_RT_FEATURE_NOT_SUPPORT;

} // namespace

RTClass& RTClass::GetInstance()
{
    static RTClass instance;
    return instance;
}

// The macro binds each listed function as required, so one missing name clears allSymbolsLoaded. A
// function left unbound is an empty std::function, and calling it throws std::bad_function_call;
// hence MidDmaRunTimeInit has to answer 0 first.
RTClass::RTClass() : DLAPIBase("libruntime.so", RTLD_LAZY)
{
    TAMRIX_RT_FUNCTIONS(DLAPI_BIND_REQUIRED)
}

int MidDmaRunTimeInit()
{
    RTClass& rt = RTClass::GetInstance();
    if (rt.allSymbolsLoaded) {
        return 0;
    }
    return rt.ReportNotLoaded();
}

int MidDmartMallocHbmP2p(void** pointer, uint64_t size)
{
    if (pointer == nullptr) {
        return RESULT_MISSING_OBJECT;
    }
    const int ret = RTClass::GetInstance().rtMalloc(pointer, size, P2P_MEMORY_TYPE);
    if (ret != 0) {
        TLOG_ERROR << "Malloc failed, Error code: " << ret << " !";
        return RESULT_DEVICE_ABNORMAL;
    }
    return 0;
}

int MidDmartEnableP2P(unsigned int device, unsigned int physicalId)
{
    const int ret = RTClass::GetInstance().rtEnableP2P(device, physicalId);
    if (ret != 0) {
        TLOG_ERROR << "Enable P2P failed! device: " << device << " phy :" << physicalId << " Errno: " << ret;
        return RESULT_DEVICE_ABNORMAL;
    }
    return 0;
}

int MidDmartGetDevicePhyIdByIndex(unsigned int index, unsigned int* physicalId)
{
    if (physicalId == nullptr) {
        return RESULT_MISSING_OBJECT;
    }
    const int ret = RTClass::GetInstance().rtGetDevicePhyIdByIndex(index, physicalId);
    if (ret != 0) {
        TLOG_ERROR << "Get device id failed! device: " << index << " phy :" << *physicalId << " Errno: " << ret;
        return RESULT_DEVICE_ABNORMAL;
    }
    return 0;
}

int MidSetDevice(int deviceId)
{
    const int ret = TMCClass::GetInstance().tmcrtSetDevice(deviceId);
    if (ret != 0) {
        TLOG_ERROR << "tmcrtSetDevice deviceId failed!";
    }
    return ret;
}

int MidResetDevice(int deviceId)
{
    TMCClass& tmc = TMCClass::GetInstance();
    // Empty when the library lacks this function. Only the not-supported answer moves on to
    // tmcrtResetDevice; success or another error is final, so a device already released is not
    // released twice.
    if (tmc.tmcrtResetDeviceWithoutTsdVXX) {
        const int ret = tmc.tmcrtResetDeviceWithoutTsdVXX(deviceId);
        if (ret != RESET_NOT_SUPPORTED) {
            return ret;
        }
    }
    const int ret = tmc.tmcrtResetDevice(deviceId);
    if (ret != 0) {
        TLOG_ERROR << "tmcrtResetDevice deviceId failed!";
    }
    return ret;
}
