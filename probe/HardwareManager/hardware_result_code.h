// Result codes of every device-access operation: the one home of the
// hardware codes (0x10000000 upward); new code takes them from here. The
// device layer also answers program codes (RESULT_GENERAL_FAILURE,
// RESULT_DEVICE_ABNORMAL), which are in Common/result_code.h.
#ifndef TAMRIX_HARDWARE_RESULT_CODE_H
#define TAMRIX_HARDWARE_RESULT_CODE_H

namespace HardwareManager {

enum HardwareResultCode : int {
    HW_OK = 0,
    HW_GENERAL_FAILURE = 0x10000000,     // no device, failed uname, bad chip count, ...
    HW_NO_ADAPTER = 0x10000001,          // no adapter serves the card or chip type
    HW_NOT_IMPLEMENTED = 0x10000002,     // this adapter does not implement the operation
    HW_LIBRARY_CALL_FAILED = 0x10000003, // a device-management call or its initialisation failed
    HW_VALUE_UNAVAILABLE = 0x10000004,   // a value the answer depends on is unavailable
    HW_NOT_IN_TABLE = 0x10000005,        // not found in the card-type or chip-type table
    HW_ID_NOT_PRESENT = 0x10000006,      // the card or chip id is not on this machine
    HW_LIBRARY_NOT_LOADED = 0x10000007,  // libzvcl.so failed to load or to bind
    // The count of all devices is not available: in a container or on a
    // virtual machine (ZVCL_ERR_NOT_SUPPORT_IN_VM), on a SoC machine
    // (ZVCL_ERR_NOT_SUPPORT).
    HW_DEVICE_COUNT_UNSUPPORTED_ON_VM = 0x10000008,
    HW_DEVICE_COUNT_UNSUPPORTED_ON_SOC = 0x10000009,
};

} // namespace HardwareManager

#endif
