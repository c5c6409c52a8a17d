// Device health and error-code queries of the fault diagnosis, also used by
// the device-information output. Both read one NPU device through its chip
// object and log each failed device query at ERROR with the device id and
// the query's code.
#ifndef TAMRIX_DIAGNOSIS_H
#define TAMRIX_DIAGNOSIS_H

#include <cstdint>

// Room of the error-code array of TpbGetDeviceErrorCode.
constexpr int TPB_MAX_DEVICE_ERROR_CODES = 128;

// Marks the health of an id that is not a device.
constexpr uint32_t TPB_INVALID_HEALTH = 0xFFFFFFFF;

// The device's health code (0 healthy, 1 general warning, 2 important
// warning, 3 emergency alert; other values as the library reports them).
// 0 with *health written; 5 when health is null; 10 when the id is not a
// device (*health = 0xFFFFFFFF); 2 when a query failed.
int TpbGetDeviceHealth(int deviceId, uint32_t* health);

// The device's current error codes: 0 with *errorCount and up to 128 codes
// written, or with both untouched on the SoC card types (36-39), which are
// not asked; 5 when a pointer is null; 10 when the id is not a device; 2 when
// a query failed. Callers preset the count to 0, clear the array and read at
// most 128 codes whatever the count says.
int TpbGetDeviceErrorCode(int deviceId, int* errorCount, uint32_t* errorCodes);

#endif
