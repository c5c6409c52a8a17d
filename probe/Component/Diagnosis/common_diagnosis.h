// Base of the diagnosis items.
//
// The diagnosis service makes one item object per requested item, calls its
// Execute with the request and the item's result object (which arrives
// holding only "item_name") and destroys it. An item reports only through
// its result object: "item_result", the worst word it collected, and
// "item_info", its findings in the order found (see diagnosis_keys.h).
//
// Items that work on devices begin their Execute with the base's Execute,
// which chooses the devices, looks for devices the driver knows but does not
// list, and makes sure the NPU runtime is initialised; they return its code
// at once when it is not 0. The base also offers what all items share: the
// worst-word pick, the health words, the thresholds of "config.json" and the
// explanations of error codes from the per-series error-code files.
#ifndef TAMRIX_COMMON_DIAGNOSIS_H
#define TAMRIX_COMMON_DIAGNOSIS_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Component {
namespace Diagnosis {

// Error-code files, beside "config.json", by the series name of the chip.
constexpr const char* ERROR_CONFIG_520 = "520_error_config.json";
constexpr const char* ERROR_CONFIG_520P = "520P_error_config.json";
constexpr const char* ERROR_CONFIG_740 = "740_error_config.json";

class CommonDiagnosis {
public:
    CommonDiagnosis() = default;
    virtual ~CommonDiagnosis() = default;
    CommonDiagnosis(const CommonDiagnosis&) = delete;
    CommonDiagnosis& operator=(const CommonDiagnosis&) = delete;

    // The base part: the device list, then the runtime. 0 when the item may
    // go on; 2 no device listed, 10 no requested device available (both
    // logged "No device available"), 19 runtime library not loaded, 18
    // runtime initialisation failed; on these "item_result" is "FAIL" (but
    // for an empty "device_ids") and the finding is in "item_info".
    virtual int Execute(const nlohmann::json& request, nlohmann::json& result);

    // The worst word of resultWords by DiagnosisKeys::ResultRanking, from
    // "SKIP"; ties keep the earlier word, words outside the ranking never win.
    std::string GetWorstResult() const;

    // "GENERAL_WARN", "IMPORTANT_WARN", "EMERGENCY_WARN" for 1..3, else "Unknown".
    static std::string GetWarningLevelName(uint32_t health);

    // The request's "tamrix_result", else DEFAULT_RESULT_PATH ("/var/log").
    static std::string GetResultPath(const nlohmann::json& request);

    // deviceIds from the request's "device_ids" (requested devices missing
    // from the machine become findings and FAIL), or every device with the
    // lost-device check. 0; 2 when the machine lists no device; 10 when no
    // requested device is available.
    int ParseDeviceIds(const nlohmann::json& request, nlohmann::json& result);
    // ParseDeviceIds, and "FAIL" in resultWords when a requested device was
    // dropped.
    int PrepareDeviceList(const nlohmann::json& request, nlohmann::json& result);

    // The explanation of an error code from the error-code file of the series
    // ("520 series", "520P series", "740 series"), section chosen by the
    // installed driver version ("23.0" for 23.0.x; "21.0.3_before" for
    // 21.0.1 and 21.0.2 but on the 520P series; else "21.0.3"). Causes and
    // suggestions are appended. 0, also when no entry names the code
    // (outputs untouched); 2 for a series without a file; ReadConfig's code;
    // 26 for a matching entry that ParseErrorInfo refuses. An entry without
    // a readable code (not an object, no "error_code" text, not a
    // hexadecimal number) names no code and is passed over.
    static int GetErrorCodeInfo(uint32_t code, const std::string& series, std::string& description,
                                std::vector<std::string>& causes, std::vector<std::string>& suggestions);
    // One entry: its "description" text, then its "possible_cause" and
    // "suggestion" texts (a single text counts as one). 0; 26 when the
    // description is missing or an element is not a text.
    static int ParseErrorInfo(const nlohmann::json& entry, std::string& description, std::vector<std::string>& causes,
                              std::vector<std::string>& suggestions);
    // Fills an error-code entry: "description", "possible_causes",
    // "suggestion", "error_code" ("0x" + lower-case hex) and "health". 0; 2
    // when GetErrorCodeInfo failed: the entry then carries the code and the
    // health with an empty explanation, as for a code no entry names.
    static int UpdateErrorCodeInfo(uint32_t code, const std::string& series, uint32_t health, nlohmann::json& entry);

    // The Kora software stack's install directory: the request's
    // "tamrix_path", else the "Install_Path" of its install-info file, else
    // "/usr/local/Tamrix/".
    static std::string GetPathInfo(const nlohmann::json& request);

    // Appends a finding to "item_info" (made an array when absent).
    static void AddInfo(nlohmann::json& result, const nlohmann::json& finding);
    // Sets "item_result".
    static void SetResult(nlohmann::json& result, const std::string& word);
    // The end of an item that collects its findings apart: moves a non-empty
    // findings array into "item_info" (findings is left empty), adds FAIL to
    // resultWords when lastStatus is not 0, and sets "item_result" to the
    // worst word.
    void Conclude(nlohmann::json& findings, int lastStatus, nlohmann::json& result);

    std::vector<std::string> resultWords;
    std::vector<int32_t> deviceIds;
    // Devices (or, with lostCountedByCards, cards) the driver knows of but
    // does not list, less those of the cards beyond the device lists; only
    // without "device_ids" in the request.
    uint32_t lostDeviceCount = 0;
    bool driverQueryFailed = false;         // a device count query failed
    bool lostCheckUnsupportedOnVm = false;  // it is not available in a container or VM
    bool lostCountedByCards = false;        // the driver lacks it: abnormal cards counted
    bool lostCheckUnsupportedOnSoc = false; // it is not available on a SoC machine
    // The cards of the driver's card list, when it holds more than the
    // device lists take (MAX_CARDS); else 0. Only without
    // "device_ids" in the request.
    int driverCardCount = 0;
};

} // namespace Diagnosis
} // namespace Component

#endif
