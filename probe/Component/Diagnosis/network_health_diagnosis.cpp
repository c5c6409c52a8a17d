/*
 * Checks the network of each requested device from two sources: the health code of the device
 * library, and the answers of the network tool, whose queries run beside a probe thread. Execute
 * resets the per-device fields, asks the library, then hands over to the tool checks, which share
 * one deadline per device. Each outcome adds a word to resultWords and, unless it is a PASS, a
 * text to itemInfo; after the last device the words are reduced to a single verdict. A stop
 * request drops that verdict, since killed tool runs would look like faults.
 */
#include "Component/Diagnosis/network_health_diagnosis.h"

#include <chrono>
#include <exception>

#include <boost/format.hpp>

#include "Common/Config/config.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Capbility/network_health_thread.h"
#include "Component/Diagnosis/diagnosis_keys.h"
#include "Component/Diagnosis/info_collection_diagnosis.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "Utils/stop_request.h"

namespace Component {
namespace Diagnosis {

namespace {

constexpr int CARD_TYPE_UNREADABLE = 1;
const char* const NETWORK_WORK = "The network health diagnosis";
// The member of config.json "TimeOut" that bounds the tool checks of a device.
const char* const NETWORK_TIME_KEY = "Network";

std::string OnDevice(int32_t deviceId)
{
    return " on device" + std::to_string(deviceId);
}

} // namespace

// Codes 1 to 7 come from the device library and 9 to 13 from NetworkCheckCode, so one table serves
// both sources. The numbers must stay apart, or a finding would be reported with the other
// source's text.
std::string NetworkHealthDiagnosis::GetNetworkDetectMessage(int32_t code)
{
    switch (code) {
        case 1:
            return "Failed to create the sock";
        case 2:
            return "The sock fails to receive packets";
        case 3:
            return "The sock detect result is unreachable";
        case 4:
            return "The sock response times out";
        case 5:
            return "The sock detect error";
        case 6:
            return "The network health status is being initialized or the initialization is complete";
        case 7:
            return "Thread error";
        case 8:
            return "Detect ip set";
        case NETWORK_ADAPTER_LIMITED:
            return "The network adapter is limited";
        case NETDETECT_IP_MISSING:
            return "The net detect ip does not exist";
        case IP_ADDRESS_MISSING:
            return "The ip address does not exist";
        case ERROR_PACKETS_INCREASE:
            return "The number of error packets increases";
        case TLS_CERTIFICATE_MISSING:
            return "Xcnet_tool no certificate found, the TLS is not supported on container and virtual machine";
        default:
            return "Unknown error";
    }
}

// Besides word and text it records the code, because a findingCode other than 0 is what keeps
// Execute from adding PASS for this device.
void NetworkHealthDiagnosis::AddFinding(const char* word, int32_t code, int32_t deviceId)
{
    resultWords.emplace_back(word);
    findingCode = code;
    itemInfo.push_back(GetNetworkDetectMessage(code) + OnDevice(deviceId));
}

// A silent tool says nothing about the network, so findingCode stays untouched and toolFailed
// blocks the PASS instead.
void NetworkHealthDiagnosis::AddToolFault(int32_t deviceId, const XcnetFailure& failure)
{
    resultWords.emplace_back(DiagnosisKeys::FAIL);
    toolFailed = true;
    itemInfo.push_back(std::string(XCNET_TOOL) + " did not answer " + failure.command + " on device " +
                       std::to_string(deviceId) + ": " + failure.reason);
}

unsigned int NetworkHealthDiagnosis::ToolSeconds()
{
    // 0 stands for "not read yet"; once a limit is stored, later devices reuse it without reading
    // the configuration again.
    if (toolSeconds != 0) {
        return toolSeconds;
    }
    const int seconds = ConfiguredTimeOut(NETWORK_TIME_KEY, static_cast<int>(DEFAULT_NETWORK_CHECK_SECONDS),
                                          "the network checks of a device may take " +
                                              std::to_string(DEFAULT_NETWORK_CHECK_SECONDS) + " seconds.");
    toolSeconds = static_cast<unsigned int>(seconds);
    return toolSeconds;
}

int NetworkHealthDiagnosis::Execute(const nlohmann::json& request, nlohmann::json& result)
{
    const int prepared = CommonDiagnosis::Execute(request, result);
    if (prepared != 0) {
        return prepared;
    }
    int answer = 0;
    for (const int32_t deviceId : deviceIds) {
        if (Utils::IsStopRequested()) {
            return Utils::EndInterrupted(NETWORK_WORK);
        }
        // Left over from the previous device, a finding or tool fault would deny this one its
        // PASS.
        networkHealth = 0;
        findingCode = 0;
        probeStatus = 0;
        shapingCode = 0;
        toolFailed = false;
        int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
        if (HardwareManager::GetFirstCardType(&cardType) != 0) {
            // Without the card type nothing can be judged: say so rather than
            // leave the item without a verdict.
            resultWords.emplace_back(DiagnosisKeys::FAIL);
            itemInfo.push_back("Get the card type on device " + std::to_string(deviceId));
            answer = CARD_TYPE_UNREADABLE;
            // The type query takes no device id, so the remaining devices would depend on the same
            // call. What was gathered for earlier devices is still written out after the loop.
            break;
        }
        if (!IsTrainingCardType(cardType)) {
            std::string cardName;
            (void)HardwareManager::GetCardName(cardType, &cardName);
            resultWords.emplace_back(DiagnosisKeys::SKIP);
            itemInfo.push_back("The network health diagnosis is only supported on Tamrix 740 series training "
                               "environment, but the card which device " +
                               std::to_string(deviceId) + " located is " + (cardName.empty() ? "unknown" : cardName));
            continue;
        }
        zvcl_rdfx_detect_result health = 0;
        answer = HardwareManager::Chip(deviceId).GetChipNetworkHealth(&health);
        if (answer != 0) {
            resultWords.emplace_back(DiagnosisKeys::FAIL);
            itemInfo.push_back("Get the network health on device " + std::to_string(deviceId));
            continue;
        }
        networkHealth = health;
        // After a limited adapter or rising error packets the WARN is already noted, so neither
        // the library's code nor a PASS is added.
        if (!GetDiagnosisResult(deviceId, request)) {
            continue;
        }
        if (networkHealth != 0) {
            // With library code 0 and a missing address (code 11), neither branch applies: the
            // device keeps its INFO word and gets no PASS.
            AddFinding(DiagnosisKeys::WARN, networkHealth, deviceId);
        } else if (findingCode == 0 && !toolFailed) {
            resultWords.emplace_back(DiagnosisKeys::PASS);
        }
    }
    if (Utils::IsStopRequested()) {
        // The device in hand was cut short: its checks are no verdict.
        return Utils::EndInterrupted(NETWORK_WORK);
    }
    if (!itemInfo.empty()) {
        result[DiagnosisKeys::ITEM_INFO] = std::move(itemInfo);
        // The move leaves a null value behind; this makes it an empty array again.
        itemInfo = nlohmann::json::array();
    }
    SetResult(result, GetWorstResult());
    return answer;
}

// True leaves the rest of the verdict to Execute, false ends the device there. A tool that is
// absent or unusable gives true, so the library's code alone decides.
bool NetworkHealthDiagnosis::GetDiagnosisResult(int32_t deviceId, const nlohmann::json& request)
{
    const unsigned int seconds = ToolSeconds();
    // The time starts here, once per device, and covers the "-h" call, all later queries and the
    // probe thread. A single run still has its own limit of 60 seconds, even when more remains.
    XcnetTool tool(GetXcnetToolInstallPath(), std::chrono::steady_clock::now() + std::chrono::seconds(seconds),
                   seconds);
    if (!IsXcnetToolUsable(tool)) {
        // A failed file check or a help text without "net_health" counts no run, so a count other
        // than 0 means that "-h" itself gave no answer.
        if (tool.FailureCount() != 0) {
            // It is there but does not answer: that is no missing tool.
            AddToolFault(deviceId, tool.FirstFailure());
            return true;
        }
        TLOG_WARN << "The xcnet_tool command not find, please check the xcnet_tool.";
        return true;
    }
    // The tool is addressed by card id, not by device id, so the device has to be located first.
    int cardId = -1;
    int chipIndex = -1;
    const int located = HardwareManager::GetChipInfoOnCardByDeviceId(deviceId, &cardId, &chipIndex);
    if (located != 0) {
        TLOG_ERROR << (boost::format("GetChipInfoOnCardByDeviceId error, error = %d, deviceId = %d") % located %
                       deviceId)
                          .str();
        return false;
    }
    CheckDiagnosis(deviceId, cardId, tool, request);
    // Both fields are set by CheckDiagnosis, so they can be read only after it.
    return probeStatus != ERROR_PACKETS_INCREASE && shapingCode != NETWORK_ADAPTER_LIMITED;
}

// The probe is started first, so it runs while the file is written and the queries are made, and
// is joined before its results are read. Both sides work to the same deadline, each with its own
// XcnetTool, as that class is not shared between threads.
void NetworkHealthDiagnosis::CheckDiagnosis(int32_t deviceId, int32_t cardId, XcnetTool& tool,
                                            const nlohmann::json& request)
{
    Capbility::NetworkHealthThread probe(deviceId, tool.Deadline(), tool.BoundSeconds());
    try {
        (void)probe.Start();
    } catch (const std::exception& e) {
        // Caught here so that a thread that can't be started costs only the probe, not the
        // collection and the queries below.
        TLOG_ERROR << "The network probe thread did not start: " << e.what();
    }
    // One file holds the sections of all devices: the first section written empties it, the later
    // ones append. The flag is set only after a complete write, so if device 0 fails, device 1
    // still starts the file afresh.
    const NetworkFileMode mode = networkFileStarted ? NetworkFileMode::APPEND : NetworkFileMode::TRUNCATE;
    if (InfoCollection(cardId, GetResultPath(request), tool, mode)) {
        networkFileStarted = true;
    } else {
        TLOG_WARN << "Failed to collection network check result";
    }
    (void)CheckNetworkHealth(deviceId, cardId, tool);
    probe.Join();
    probeStatus = probe.GetStatus();
    if (probeStatus != 0) {
        AddFinding(DiagnosisKeys::WARN, probeStatus, deviceId);
        TLOG_ERROR << "The number of error packets increases";
    }
    // One fault per device is named: the first of this tool object, else the probe's. This must
    // follow CheckNetworkHealth, which can add failures of its own.
    if (tool.FailureCount() != 0) {
        AddToolFault(deviceId, tool.FirstFailure());
    } else if (!probe.GetToolFailure().command.empty()) {
        AddToolFault(deviceId, probe.GetToolFailure());
    }
}

// Goes from shaping to addresses to certificate. Queries without an answer are passed over here,
// since the tool object has counted them and the caller reports them.
bool NetworkHealthDiagnosis::CheckNetworkHealth(int32_t deviceId, int32_t cardId, XcnetTool& tool)
{
    const int shaping = CheckNetworkShaping(cardId, tool);
    if (shaping == SHAPING_RATE_UNREADABLE) {
        // A bracketed rate that is no number proves no limit, so it is counted as a tool failure
        // and ends as FAIL, while the checks below still run.
        tool.NoteUnreadable(cardId, {"-shaping"}, "no shaping rate in its output");
    } else if (shaping != NETWORK_CHECK_OK && shaping != XCNET_TOOL_FAILED) {
        // A rate of 5000, for example, is below 10000 and gives code 9: the device gets WARN, and
        // the address and certificate queries are not made.
        AddFinding(DiagnosisKeys::WARN, shaping, deviceId);
        shapingCode = shaping;
        TLOG_WARN << "The network adapter is limited";
        return false;
    }
    const int address = InfoDetectIP(cardId, tool);
    if (address != NETWORK_CHECK_OK && address != XCNET_TOOL_FAILED) {
        // A missing address is only INFO, but its code still withholds the PASS.
        AddFinding(DiagnosisKeys::INFO, address, deviceId);
        TLOG_WARN << "The ip is not exist";
    }
    // A missing certificate is logged and leaves the verdict alone.
    if (CheckTlsCertificate(cardId, tool) == TLS_CERTIFICATE_MISSING) {
        TLOG_WARN << "Xcnet_tool no certificate found, deviceId:" << deviceId;
    }
    return true;
}

} // namespace Diagnosis
} // namespace Component
