// The HBM item of the fault diagnosis ("hbm"): judges the HBM of training
// devices from the ECC records the device-management library keeps (the
// historical count of isolated rows, and how the isolated rows spread over
// banks, HBMCs and SIDs), after an optional HBM stress test (hbm_stress.h).
//
// Every device of every card is analysed, each with its own card id and its
// own position on the card; findings name the card id ("Device <card id>")
// and stand once per card in "item_info", while the words are collected per
// device. Findings are only ever appended.
#ifndef TAMRIX_HBM_DIAGNOSIS_H
#define TAMRIX_HBM_DIAGNOSIS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tamrix_platform_abi.h"
#include "Component/Diagnosis/common_diagnosis.h"

namespace Component {
namespace Diagnosis {

// The stress time without "stress-time" in the request, in seconds.
constexpr int32_t HBM_DEFAULT_STRESS_TIME = 25200;

// One isolated row of a bank; `near` marks a row at most 4 bits away from
// another row of the bank.
struct EccRow {
    uint16_t row = 0;
    bool near = false;
};

// The isolated rows grouped by place, every list in first-seen order without
// repeats; the maps order by SID, then HBMC, then bank.
struct EccFeatureMaps {
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> banksByHbmc;         // (SID, HBMC) -> banks
    std::map<uint32_t, std::vector<uint32_t>> hbmcsBySid;                               // SID -> HBMCs
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::vector<EccRow>> rowsByBank; // (SID, HBMC, bank)
};

// The maps of the first `count` records.
EccFeatureMaps BuildEccFeatureMaps(const zvcl_ecc_common_data* records, size_t count);

// The rows of a bank that differ from every other row of the bank in at
// least 5 of their 16 bits: 0 with fewer than 6 rows.
size_t CountFarRows(const std::vector<EccRow>& rows);

// The device an analysis is about: its id, as the user names it, its card,
// whose ECC records and part it is, and its position on the card.
struct HbmDevice {
    int32_t deviceId;
    int32_t cardId;
    int32_t chipIndex;
    // "Device 3 (card 9)": how the findings name it.
    std::string Name() const;
};

class HBMDiagnosis : public CommonDiagnosis {
public:
    HBMDiagnosis() = default;
    ~HBMDiagnosis() override = default;

    // The base part, the stress test when the request holds "stress" (for
    // "stress-time" seconds, 25200 without it), then the ECC analysis of
    // every device. The base's code; RESULT_INTERRUPTED when the stress was
    // stopped on request before its time (the item then says so and is at
    // least a "WARN": not a full pass); else UpdateDeviceList's.
    int Execute(const nlohmann::json& request, nlohmann::json& result) override;

    // Lists the devices of the cards (the first 16 cards; more are a
    // finding with WARN, as they are not examined) and analyses those of
    // the request's devices (all of them without "device_ids"). 0;
    // 0x10000003 when the listing failed; 10 a device's chip object failed;
    // 1 the first card type is unavailable; 14 a device's card or position
    // is unavailable; 2 an ECC query failed (the next devices are analysed
    // all the same). Every FAIL comes with a finding that says why.
    int UpdateDeviceList(const nlohmann::json& request, nlohmann::json& result);

    // Both analyses of one device. 0 or 2. A library that lacks an ECC query
    // fails the device with "The current version mapping does not support
    // hbm diagnosis." and answers 0, so that the next device is analysed.
    int HbmErrorAnalysis(const HbmDevice& device, nlohmann::json& result);
    // The multi-ECC records of the device's card and the distribution
    // rules. 0 or 2.
    int HbmErrorAnalysisByFeatures(const HbmDevice& device, nlohmann::json& result);
    // The distribution rules; the first that holds reports the device.
    void CheckFeatures(const HbmDevice& device, const EccFeatureMaps& featureMaps, nlohmann::json& result);
    // The isolated-row count rules for the device. 0 or 2.
    int HbmErrorAnalysisByNumber(const HbmDevice& device, nlohmann::json& result, uint32_t realTimeRows);
    // "EMERGENCY_WARN", and the device's high-risk message once.
    void ReportHighRisk(const HbmDevice& device, nlohmann::json& result);

    // Device id -> the warning word under which a message about it was last
    // written.
    std::map<int32_t, std::string> riskLevels;

private:
    // FAIL with its reason in "item_info"; returns code.
    int Failed(nlohmann::json& result, const std::string& reason, int code);
};

// The HBM stress cycles on the devices for stressTime seconds: each cycle
// registers the cycle's kernel, runs one worker per device that has not
// failed, joins them and unregisters the kernel; a kernel whose launch was
// given up is kept instead (KeepHbmKernel, hbm_stress.h), and its later
// cycles reuse it. SIGTERM, SIGINT and SIGHUP stop the workers after their
// launch in hand (or Utils::STOP_GRACE into it) and end the cycles; the
// handlers they had before are restored at the end. A worker waits for one
// launch or copy the "Diagnosis" time limit of config.json at most. 0; 2
// when a worker failed ("Error occurred in HBM stress test on device <id>."
// in "item_info", and what did not finish in time when that was the
// failure). A stop before the stress time was used up is said in
// "item_info" ("The HBM stress test was stopped on request after <n> s of
// <stressTime> s.") and sets *stopped when given.
int RunOperator(int32_t stressTime, nlohmann::json& result, const std::vector<int32_t>& deviceIds,
                bool* stopped = nullptr);

// The signal handler of the stress: sets the HBM stop flag, nothing else.
extern "C" void OnHbmStressSignal(int signalNumber);

} // namespace Diagnosis
} // namespace Component

#endif
