/*
 * Routes the info command to its JSON, brief or detailed report. The output format is checked
 * before the mode, and the small helpers here are shared by the reports. JSON errors are printed
 * here, while the text reports print their own.
 */
#include "Cli/CliCmdProc/HardwareCheck/cli_hardware_check_proc.h"

#include <unistd.h>

#include "Cli/CliCmdProc/HardwareCheck/cli_hardware_check_common.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Common/result_code.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "HardwareManager/DriverAdapters/common_adapter.h"
#include "HardwareManager/card_types.h"

const char* const ACCESS_DENIED_TEXT = "<Access denied. Please switch to root and try again.>";

namespace HardwareCheckOutput {

using HardwareManager::InventoryFirstCardType;

bool IsRoot()
{
    return geteuid() == 0;
}

bool MemoryFiguresInvalid()
{
    return HardwareManager::MemoryUsageInvalid.load();
}

// Widens with the sign, so -1 fills all 64 bits and differs from the 32-bit "NA" marker.
uint64_t Signed(int32_t value)
{
    return static_cast<uint64_t>(static_cast<int64_t>(value));
}

// Keeps 32 bits: -1 becomes 4294967295, that marker.
uint32_t Usage(int32_t value)
{
    return static_cast<uint32_t>(value);
}

} // namespace HardwareCheckOutput

int CliHardwareCheckProc(const int* mode)
{
    if (IsJsonOutput()) {
        const int ret = CliHardwareCheckJsonProc(mode);
        if (ret != 0) {
            ShowErrorCode(ret);
        }
        return ret;
    }
    if (mode != nullptr && *mode == INFO_MODE_BRIEF) {
        return CliHardwareCheckBriefProc();
    }
    if (mode != nullptr && *mode == INFO_MODE_DETAIL) {
        return CliDetailDeviceInfoPrint();
    }
    return RESULT_BAD_PARAMETER;
}
