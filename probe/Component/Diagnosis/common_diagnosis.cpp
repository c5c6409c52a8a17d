/*
 * Chooses the devices an item works on, gets the runtime ready and reduces the words an item
 * collects to one result. Execute runs PrepareDeviceList, which runs ParseDeviceIds, and turns to
 * the runtime only when a device is left. These steps leave their outcome in members such as
 * deviceIds, resultWords and the lost-device flags, which a derived item reads afterwards.
 * SetResult overwrites the result at once, while a word in resultWords lasts until GetWorstResult
 * picks from it, so a failure that must survive a later pick has to be in resultWords too.
 */
#include "Component/Diagnosis/common_diagnosis.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Diagnosis/diagnosis_keys.h"
#include "Component/Diagnosis/info_collection_diagnosis.h"
#include "HardwareManager/cards_not_examined.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/hardware_result_code.h"
#include "Middleware/DynamicLib/tmc_manager.h"

namespace Component {
namespace Diagnosis {

namespace {

// A decimal int32 with an optional sign and nothing else.
bool ToDeviceId(const std::string& text, int32_t& id)
{
    // Both the offset of the first digit and the length of a text without digits: "" gives 0 and
    // "-" gives 1, so the size test below refuses both.
    const size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // strtoll alone would skip leading blanks and stop quietly at a stray character, taking " 7"
    // or "7abc" as 7.
    if (text.size() == digits ||
        !std::all_of(text.begin() + digits, text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would
    // refuse a good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // Two overflows are caught here: 2147483648 fits a long long but not an int32, and a number
    // beyond 64 bits shows only in errno.
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    id = static_cast<int32_t>(value);
    return true;
}

// Why the runtime could not be used (a code of TmcManager::Initialize): the
// library, or its initialisation call with the code that the last-error
// record holds.
std::string RuntimeInitFailureText(int code)
{
    if (code == RESULT_LIBRARY_NOT_LOADED) {
        return "Failed to load the libtamrixcl.so dynamic library";
    }
    const LastErrorInfo& lastError = GetLastErrorInfo();
    // The record may stem from another failure, so its text is used only when its code matches
    // this one.
    return "Failed to initialize the runtime: " + (lastError.code == code ? lastError.text : "tmcInit failed");
}

} // namespace

void CommonDiagnosis::AddInfo(nlohmann::json& result, const nlohmann::json& finding)
{
    // On an absent key, operator[] inserts null and push_back turns that null into an array.
    result[DiagnosisKeys::ITEM_INFO].push_back(finding);
}

void CommonDiagnosis::SetResult(nlohmann::json& result, const std::string& word)
{
    result[DiagnosisKeys::ITEM_RESULT] = word;
}

void CommonDiagnosis::Conclude(nlohmann::json& findings, int lastStatus, nlohmann::json& result)
{
    if (!findings.empty()) {
        // Replaces "item_info" as a whole, so entries already in result do not stay beside the
        // moved ones.
        result[DiagnosisKeys::ITEM_INFO] = std::move(findings);
        findings = nlohmann::json::array();
    }
    // Has to come before the pick below, or the failed status would not count in it.
    if (lastStatus != 0) {
        resultWords.emplace_back(DiagnosisKeys::FAIL);
    }
    SetResult(result, GetWorstResult());
}

int CommonDiagnosis::Execute(const nlohmann::json& request, nlohmann::json& result)
{
    const int prepared = PrepareDeviceList(request, result);
    if (prepared != 0) {
        TLOG_ERROR << "No device available";
        return prepared;
    }
    const int initialised = TmcManager::Initialize(TmcManager::InitializedFlag());
    if (initialised != 0) {
        SetResult(result, DiagnosisKeys::FAIL);
        AddInfo(result, RuntimeInitFailureText(initialised));
        return initialised;
    }
    return 0;
}

int CommonDiagnosis::PrepareDeviceList(const nlohmann::json& request, nlohmann::json& result)
{
    const int parsed = ParseDeviceIds(request, result);
    if (parsed != 0) {
        return parsed;
    }
    // ParseDeviceIds marks a dropped device only in result, which a later SetResult overwrites;
    // the word keeps the failure. With devices 0 and 9 requested and only 0 present, the sizes are
    // 2 and 1. A repeated id is kept as often as it is requested, so it causes no mismatch.
    if (request.is_object() && request.contains("device_ids") && request["device_ids"].size() != deviceIds.size()) {
        resultWords.emplace_back(DiagnosisKeys::FAIL);
    }
    return 0;
}

int CommonDiagnosis::ParseDeviceIds(const nlohmann::json& request, nlohmann::json& result)
{
    std::vector<int> machineIds;
    (void)HardwareManager::ListAllChips(&machineIds);
    if (machineIds.empty()) {
        SetResult(result, DiagnosisKeys::FAIL);
        AddInfo(result, "No device available");
        return RESULT_GENERAL_FAILURE;
    }
    if (request.is_object() && request.contains("device_ids")) {
        for (const nlohmann::json& entry : request["device_ids"]) {
            // A number is turned into its JSON text, so 3 and "3" take the same check, and 1.5 or
            // true fail it as text.
            const std::string text = entry.is_string() ? entry.get<std::string>() : entry.dump();
            int32_t id = -1;
            if (ToDeviceId(text, id) && std::find(machineIds.begin(), machineIds.end(), id) != machineIds.end()) {
                deviceIds.push_back(id);
                continue;
            }
            AddInfo(result, "The device " + text + " is not available");
            SetResult(result, DiagnosisKeys::FAIL);
        }
        // An explicit request ends here, so the lost-device members keep their defaults. An empty
        // array also gives the bad-id code, but without a finding.
        return deviceIds.empty() ? RESULT_BAD_DEVICE_ID : RESULT_OK;
    }
    deviceIds.assign(machineIds.begin(), machineIds.end());
    int lost = 0;
    const int listed = static_cast<int>(machineIds.size());
    const int distinguished = DistinguishErrorDevice(&lost, &listed);
    // None of these codes fails the call: they become flags for the item to report, and the listed
    // devices are still diagnosed.
    switch (distinguished) {
        case HardwareManager::HW_LIBRARY_CALL_FAILED:
            driverQueryFailed = true;
            break;
        case HardwareManager::HW_DEVICE_COUNT_UNSUPPORTED_ON_VM:
            lostCheckUnsupportedOnVm = true;
            break;
        case HardwareManager::HW_VALUE_UNAVAILABLE:
            lostCountedByCards = true;
            break;
        case HardwareManager::HW_DEVICE_COUNT_UNSUPPORTED_ON_SOC:
            lostCheckUnsupportedOnSoc = true;
            break;
        default:
            break;
    }
    driverCardCount = HardwareManager::CountDriverCardsBeyondLists();
    // Only code 0 allows the subtraction: when abnormal cards were counted instead, taking devices
    // from cards would mix units. With 6 lost and 4 devices on cards not examined, 2 remain.
    if (distinguished == 0 && driverCardCount != 0) {
        // The driver counts the devices of the cards beyond the lists too:
        // they were not examined, not lost.
        int notExamined = 0;
        if (HardwareManager::CountDevicesOfCardsNotExamined(&notExamined) == 0) {
            lost -= notExamined;
        } else {
            // Without this count, lost devices cannot be told from devices not examined, so no
            // number is given and the failed query is reported instead.
            driverQueryFailed = true;
            lost = 0;
        }
    }
    // A driver count below the listed devices loses nothing.
    lostDeviceCount = lost > 0 ? static_cast<uint32_t>(lost) : 0;
    return 0;
}

std::string CommonDiagnosis::GetWorstResult() const
{
    // With no words collected, the result is therefore "SKIP".
    std::string worst = DiagnosisKeys::SKIP;
    for (const std::string& word : resultWords) {
        if (DiagnosisKeys::RanksAbove(word, worst)) {
            worst = word;
        }
    }
    return worst;
}

std::string CommonDiagnosis::GetWarningLevelName(uint32_t health)
{
    switch (health) {
        case 1:
            return DiagnosisKeys::GENERAL_WARN;
        case 2:
            return DiagnosisKeys::IMPORTANT_WARN;
        case 3:
            return DiagnosisKeys::EMERGENCY_WARN;
        default:
            return DiagnosisKeys::UNKNOWN_HEALTH;
    }
}

std::string CommonDiagnosis::GetResultPath(const nlohmann::json& request)
{
    // The type test makes a value that is not a text fall back to the default, where get would
    // throw.
    if (request.is_object() && request.contains("tamrix_result") && request["tamrix_result"].is_string()) {
        return request["tamrix_result"].get<std::string>();
    }
    return DEFAULT_RESULT_PATH;
}

} // namespace Diagnosis
} // namespace Component
