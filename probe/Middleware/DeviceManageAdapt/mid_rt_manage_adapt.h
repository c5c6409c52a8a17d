// Device services of the low-level runtime "libruntime.so" (peer-to-peer
// memory and access, physical device ids) and device selection through the
// runtime and operator library.
//
// Call MidDmaRunTimeInit first and use the MidDmart functions only when it
// answered 0; MidSetDevice and MidResetDevice need an initialised runtime
// (TmcManager::Initialize).
#ifndef TAMRIX_MID_RT_MANAGE_ADAPT_H
#define TAMRIX_MID_RT_MANAGE_ADAPT_H

#include <cstdint>
#include <functional>

#include "tamrix_platform_abi.h"

#include "Middleware/DynamicLib/dlapi_base.h"

class RTClass : public DlapiBase::DLAPIBase {
public:
    // The process-wide binding, made on first use.
    static RTClass& GetInstance();

    TAMRIX_RT_FUNCTIONS(DLAPI_DECLARE_MEMBER)

private:
    RTClass();
};

// 0 when libruntime.so is completely bound; otherwise 19 (last error set to
// the library's name, one run-log record).
int MidDmaRunTimeInit();

// Peer-to-peer device memory of the given size: 0, 5 (null pointer) or 11.
int MidDmartMallocHbmP2p(void** pointer, uint64_t size);

// Enables P2P access of device to the device with physicalId: 0 or 11.
int MidDmartEnableP2P(unsigned int device, unsigned int physicalId);

// Physical id of the device with the given index: 0, 5 (null out) or 11.
int MidDmartGetDevicePhyIdByIndex(unsigned int index, unsigned int* physicalId);

// Opens the device for the calling thread: 0 or the runtime's result.
int MidSetDevice(int deviceId);

// Releases the device, preferring the release without the TSD when the
// runtime has it: 0 or the runtime's result.
int MidResetDevice(int deviceId);

#endif
