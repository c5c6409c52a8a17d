// Business functions of the hardware check: the records of the process-wide
// hardware inventory, which the command-line framework has created and
// initialised before any command output runs, the text of a device error
// code, and two rules about chip and data types.
#ifndef TAMRIX_TPB_HARDWARE_CHECK_H
#define TAMRIX_TPB_HARDWARE_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "HardwareManager/Application/HardwareInfo/device_info_records.h"
#include "OpsRunner/data_type.h"

// 0 when the device-management library is loaded; otherwise 19, with its
// name in the last-error record, so that every output says the same.
int TpbCheckDeviceLibrary();

// The product record (first card type, product name, cards) of the
// inventory; the caller passes a zero-filled record. 0, or the inventory's
// code (2 when no inventory exists).
int TpbGetProductInfo(TpbProductInfo* info);

// One record per device id of the inventory (card by card, each card's
// devices in order). The list is resized to the number of ids, which is
// stored in count; the first 64 entries are read from the devices, the rest
// stay value-initialised. 0; 0x10000000 when the inventory lists no device
// (list and count untouched); or the code of the first record that could not
// be read (earlier entries filled, later ones value-initialised).
int TpbGetDeviceBaseInfoList(std::vector<TpbDeviceBaseInfo>& list, int& count);
int TpbGetDeviceDetailInfoList(std::vector<TpbDeviceDetailInfo>& list, int& count);

// The text that the device's error list gives the code (the first entry with
// that code): 0 with the text assigned; 2 when the list cannot be read, is
// empty or does not hold the code (text untouched).
int TpbGetErrorString(int deviceId, int errorCode, std::string& text);

// True exactly for chip type 0, the first-generation inference chip.
bool IsTamrix520Chip(int chipType);

// Why Tpb6350BDataType refuses a data type.
extern const std::string TPB_DATA_TYPE_REFUSED_TEXT;

// Whether the data type may run on this machine: bf16, fp32 and hf32 only on
// the bf16-capable card types. 0; 3 after printing why not (with
// printReason; the reason is logged either way); 5 for a null pointer; or the
// first-card-type query's code.
int Tpb6350BDataType(const uint32_t* dataType, bool printReason = true);

#endif
