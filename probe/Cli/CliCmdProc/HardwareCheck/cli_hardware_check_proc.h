// Output of the info command: the brief table of all devices (chip mode on
// training machines, card mode otherwise), the detailed per-device report,
// and both as one JSON document. Everything goes to standard output; the
// records come from the hardware-check business functions, the error codes
// from the device error-code query of the fault diagnosis. One file per
// report (cli_hardware_check_brief.cpp, _detail.cpp, _json.cpp); what they
// share is in cli_hardware_check_common.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HardwareManager/Application/HardwareInfo/device_info_records.h"

// Shown instead of the PCIe link fields to a caller who is not root.
extern const char* const ACCESS_DENIED_TEXT;

// Modes of CliHardwareCheckJsonProc and CliHardwareCheckProc.
constexpr int INFO_MODE_BRIEF = 0;
constexpr int INFO_MODE_DETAIL = 1;

// The brief table: reads the base records and prints them (or the list's
// error through ShowErrorCode). Returns the list's result code.
int CliHardwareCheckBriefProc();
// Prints the brief table of `list` (the first `count` entries), or only
// `ret` through ShowErrorCode when it is not 0. Returns 0.
int CliTestOutputInfoBaseChipResult(int ret, std::vector<TpbDeviceBaseInfo> list, int count);
// The detailed report of at most the first 16 devices. Returns the detail
// list's result code (printed through ShowErrorCode when not 0).
int CliDetailDeviceInfoPrint();

// One line of the detailed report at `level` (4 blanks per level): nothing
// for an empty name, the name alone for an empty value, else the name padded
// and cut to (10 - level) * 4 characters, " : " and the value.
void CliDetailLinePrint(const std::string& name, const std::string& value, int level);
// The value formatted with `format` (which takes one unsigned long long)
// into a 40-character buffer; nothing when that fails.
void CliDetailFormatPrint(const std::string& name, uint64_t value, int level, const char* format);
// The value in decimal; "NA" for 0xFFFFFFFF, and for "Bandwidth Usage (%)"
// on the A2 training card types.
void CliDetailUintPrint(const std::string& name, uint64_t value, int level);
// The value with one decimal.
void CliDetailFloatPrint(const std::string& name, int level, float value);
// The three banner lines of the brief table.
void CliPrintBriefBanner();
// "DDR", "SRAM", "HBM", "NPU" for the memory kinds 0-3; "" otherwise.
const char* CliGetMemoryTypeName(int memoryType);
// Used memory in MB from the total (MB) and the used share (units of
// 1/100000); 0 after a WARN record "abnormal value." in the name of
// `reportName` when the figures are abnormal.
uint64_t UsedMemoryMb(uint64_t memoryTotal, int32_t memoryUsage, const char* reportName);

// Prints the "hardware_brief" (mode 0) or "hardware_details" (mode 1)
// document. 0; 3 for another mode; the product or list query's code; 2 when
// the document cannot be serialised. Nothing is printed on failure.
int CliHardwareCheckJsonProc(const int* mode);
// Fills `value` with the device object of a record and returns it.
nlohmann::json& ConvertDeviceInfoToJson(nlohmann::json& value, const TpbDeviceBaseInfo& info);
nlohmann::json& ConvertDeviceDetailToJson(nlohmann::json& value, const TpbDeviceDetailInfo& info);
// The report of the mode in the current output format; a failed JSON
// document is printed through ShowErrorCode. 3 for another mode.
int CliHardwareCheckProc(const int* mode);
