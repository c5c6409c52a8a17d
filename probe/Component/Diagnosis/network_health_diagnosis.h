// The network item of the fault diagnosis ("network"), for training cards:
// each device's network health code from the device-management library
// and, when the network tool "xcnet_tool" is installed and offers the
// net-health feature, the device's network information written into the
// network information file, the checks of traffic shaping, IP and
// net-detect addresses and TLS certificate, and the RoCE error counters
// watched for three seconds on a probe thread. A query the tool does not
// answer (it fails, hangs past the device's time or can not be started) is a
// fault of the tool, reported as such: the network is judged only from
// answers.
#ifndef TAMRIX_NETWORK_HEALTH_DIAGNOSIS_H
#define TAMRIX_NETWORK_HEALTH_DIAGNOSIS_H

#include <cstdint>
#include <string>

#include "Component/Diagnosis/common_diagnosis.h"
#include "Component/Diagnosis/info_collection_diagnosis.h"

namespace Component {
namespace Diagnosis {

// Seconds the tool checks of one device may take at most when config.json
// gives none ("TimeOut"/"Network").
constexpr unsigned int DEFAULT_NETWORK_CHECK_SECONDS = 120;

class NetworkHealthDiagnosis : public CommonDiagnosis {
public:
    NetworkHealthDiagnosis() = default;
    ~NetworkHealthDiagnosis() override = default;

    // Per device: SKIP on a machine whose first card is no training card;
    // FAIL when the network health query fails; else the tool checks
    // (GetDiagnosisResult) and then WARN for a non-zero network health code,
    // or PASS for a device without findings and without a tool fault. The
    // base's code; 1 when the first card's type is unreadable (FAIL, "Get
    // the card type on device <id>"); 29 after a stop request (no verdict);
    // else the last network health query's code (0 when it succeeded or
    // none ran).
    int Execute(const nlohmann::json& request, nlohmann::json& result) override;

    // Runs the tool checks of the device when the tool is usable, all of
    // them within ToolSeconds. False when they leave the device without a
    // PASS or network-health verdict (its card is unknown, its error
    // counters moved, its adapter is limited).
    bool GetDiagnosisResult(int32_t deviceId, const nlohmann::json& request);

    // Starts the probe thread, writes the card's network information, runs
    // CheckNetworkHealth and joins the probe; its outcome is in probeStatus,
    // resultWords and itemInfo. A run of the tool without an answer (the
    // item's first, else the probe's) is the device's tool fault.
    void CheckDiagnosis(int32_t deviceId, int32_t cardId, XcnetTool& tool, const nlohmann::json& request);

    // Shaping (a limited adapter: WARN, false, no further checks), then the
    // addresses (missing: INFO) and the TLS certificate (missing: logged).
    // A check whose query gave no answer, or a shaping rate that can not be
    // read, judges nothing: the tool notes it.
    bool CheckNetworkHealth(int32_t deviceId, int32_t cardId, XcnetTool& tool);

    // The message of a network detect code; "Unknown error" for codes
    // outside the table.
    static std::string GetNetworkDetectMessage(int32_t code);

    // Seconds the tool checks of one device may take: "TimeOut"/"Network"
    // of config.json (ConfiguredTimeOut), else
    // DEFAULT_NETWORK_CHECK_SECONDS (logged; a refused value is named in the
    // warnings). Read once per item.
    unsigned int ToolSeconds();

    int32_t networkHealth = 0;
    int32_t findingCode = 0;
    nlohmann::json itemInfo = nlohmann::json::array();
    int32_t probeStatus = 0;
    int32_t shapingCode = 0;
    // The current device's tool gave no answer to a check.
    bool toolFailed = false;

private:
    // A finding of the current device: its word, and its message line.
    void AddFinding(const char* word, int32_t code, int32_t deviceId);
    // The tool fault of the current device: FAIL and "xcnet_tool did not
    // answer <command> on device <id>: <reason>".
    void AddToolFault(int32_t deviceId, const XcnetFailure& failure);

    // Whether this run has written the network information file yet: the
    // run's first section empties it, later ones are appended.
    bool networkFileStarted = false;
    unsigned int toolSeconds = 0;
};

} // namespace Diagnosis
} // namespace Component

#endif
