/*
 * Reports devices missing from the lists, then reads the health of each chosen device and, for an
 * unhealthy one, its error codes. Execute relies on the base's Execute to fill deviceIds and the
 * lost-device members, turns those into notices and findings, and then walks the devices.
 * TpbGetDeviceHealth supplies the health code, and CheckDeviceHealth adds the explained error
 * codes for a code other than 0. Each device that gets through adds a word to resultWords, from
 * which the final result is picked; a failed query ends the walk at once.
 */
#include "Component/Diagnosis/device_health_diagnosis.h"

#include <algorithm>

#include <boost/format.hpp>

#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Diagnosis/diagnosis.h"
#include "Component/Diagnosis/diagnosis_keys.h"
#include "HardwareManager/cards_not_examined.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/hardware_result_code.h"

namespace Component {
namespace Diagnosis {

namespace {

// Must match the highest code that GetWarningLevelName has a word for, since larger codes are
// treated as unknown.
constexpr uint32_t HIGHEST_KNOWN_HEALTH = 3;
const char* const DEVICE_FAILED = "Device diagnosis failed!";

} // namespace

int DeviceHealthDiagnosis::Execute(const nlohmann::json& request, nlohmann::json& result)
{
    const int prepared = CommonDiagnosis::Execute(request, result);
    if (prepared != 0) {
        return prepared;
    }
    resultWords.emplace_back(DiagnosisKeys::SKIP);
    // These notices add no word to resultWords: a check that cannot be made is mentioned but does
    // not change the result.
    if (lostCountedByCards) {
        AddInfo(result, "Notice: Lost card diagnosis is not support in this driver version");
    }
    if (lostCheckUnsupportedOnVm) {
        AddInfo(result, "Notice: Lost card diagnosis is not support on docker and virtual machine");
    }
    if (lostCheckUnsupportedOnSoc) {
        AddInfo(result, "Notice: Lost card diagnosis is not support on SOC machine");
    }
    // Unlike the notices above, this one adds a word, so unexamined cards count in the final pick.
    if (driverCardCount != 0) {
        resultWords.emplace_back(DiagnosisKeys::WARN);
        AddInfo(result, HardwareManager::CardsNotExaminedText(driverCardCount));
    }
    // Kept for the return at the end too, because the devices are still read in between.
    const bool lostOrDriverFault = lostDeviceCount != 0 || driverQueryFailed;
    if (lostOrDriverFault) {
        // The same counter holds cards or devices depending on how it was obtained, so the wording
        // follows the flag.
        if (lostDeviceCount != 0 && lostCountedByCards) {
            AddInfo(result, "Error card count: " + std::to_string(lostDeviceCount));
            AddInfo(result, "The error card may be virtualized or faulty");
        } else if (lostDeviceCount != 0) {
            AddInfo(result, "Error device count: " + std::to_string(lostDeviceCount));
            AddInfo(result, "The error device may be virtualized, lost or faulty");
        }
        // Stands outside the chain above, so a failed driver query is reported even when no lost
        // device was counted.
        if (driverQueryFailed) {
            AddInfo(result, "Driver exception.");
        }
        // The devices that are listed are still read: a lost device does not
        // hide their findings.
        resultWords.emplace_back(DiagnosisKeys::FAIL);
        SetResult(result, DiagnosisKeys::FAIL);
        TLOG_WARN << "Device may be virtualized, lost or faulty";
    }
    for (const int32_t deviceId : deviceIds) {
        // Declared inside the loop because GetDeviceSeriesName leaves it alone for an unknown chip
        // type; otherwise such a device would be explained with the series of the one before it.
        std::string series;
        (void)GetDeviceSeriesName(deviceId, series);
        uint32_t health = 0;
        // The remaining devices are not read after this, but the findings gathered so far stay in
        // "item_info".
        if (TpbGetDeviceHealth(deviceId, &health) != 0) {
            AddInfo(result, DEVICE_FAILED);
            SetResult(result, DiagnosisKeys::FAIL);
            TLOG_ERROR << "Get device health failed!";
            return HardwareManager::HW_LIBRARY_CALL_FAILED;
        }
        // A healthy device is not asked for error codes.
        if (health == 0) {
            resultWords.emplace_back(DiagnosisKeys::HEALTH_OK);
            continue;
        }
        if (health > HIGHEST_KNOWN_HEALTH) {
            // A code outside the table says nothing good about the device.
            // Said ahead of the device's error codes, which it introduces.
            resultWords.emplace_back(DiagnosisKeys::FAIL);
            AddInfo(result, "The health code " + std::to_string(health) + " of device " + std::to_string(deviceId) +
                                " is unknown");
        }
        if (CheckDeviceHealth(deviceId, health, series, result) != 0) {
            TLOG_ERROR << "Check device health failed!";
            // CheckDeviceHealth writes the text and FAIL itself after a failed query, but leaves
            // result alone for a bad id. Testing for the key keeps the text from appearing twice.
            if (!result.contains(DiagnosisKeys::ITEM_RESULT)) {
                AddInfo(result, DEVICE_FAILED);
                SetResult(result, DiagnosisKeys::FAIL);
            }
            return RESULT_GENERAL_FAILURE;
        }
        // Health 2 adds the important-warning word; health 7 has already added FAIL above and adds
        // the unknown-health word here.
        resultWords.push_back(GetWarningLevelName(health));
    }
    // Overwrites any result set earlier, which is why the lost-device branch put FAIL into
    // resultWords as well.
    SetResult(result, GetWorstResult());
    // Unhealthy devices show only in the result word: the code stays 0 when all queries worked and
    // nothing was lost.
    return lostOrDriverFault ? RESULT_GENERAL_FAILURE : 0;
}

int DeviceHealthDiagnosis::CheckDeviceHealth(int32_t deviceId, uint32_t health, const std::string& series,
                                             nlohmann::json& result)
{
    const HardwareManager::Chip chip(deviceId);
    if (chip.status != 0) {
        return RESULT_BAD_DEVICE_ID;
    }
    unsigned int codes[TPB_MAX_DEVICE_ERROR_CODES] = {0};
    int count = 0;
    const int ret = chip.GetDeviceErrorCode(deviceId, &count, codes);
    if (ret != 0) {
        AddInfo(result, DEVICE_FAILED);
        SetResult(result, DiagnosisKeys::FAIL);
        TLOG_ERROR << (boost::format("Call zvcl_get_device_errorcode(deviceId = %d) failed, ret = %d.") % deviceId %
                       ret)
                          .str();
        return HardwareManager::HW_LIBRARY_CALL_FAILED;
    }
    // The count comes from the library and bounds the reads of a fixed array, so it is clamped: -1
    // gives 0 entries and 200 gives 128.
    const int listed = std::min(std::max(count, 0), TPB_MAX_DEVICE_ERROR_CODES);
    for (int i = 0; i < listed; ++i) {
        // The status of the next call can be ignored because the entry gets its code and health
        // even when no explanation could be read.
        nlohmann::json entry = nlohmann::json::object();
        (void)UpdateErrorCodeInfo(codes[i], series, health, entry);
        entry[DiagnosisKeys::DEVICE_ID] = static_cast<uint32_t>(deviceId);
        AddInfo(result, entry);
    }
    return 0;
}

int DeviceHealthDiagnosis::GetDeviceSeriesName(int32_t deviceId, std::string& series)
{
    (void)HardwareManager::Chip(deviceId).GetChipSeriesName(&series);
    return 0;
}

} // namespace Diagnosis
} // namespace Component
