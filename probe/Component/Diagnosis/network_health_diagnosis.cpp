#include "Component/Diagnosis/network_health_diagnosis.h"

#include <exception>

#include <boost/format.hpp>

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

std::string OnDevice(int32_t deviceId)
{
    return " on device" + std::to_string(deviceId);
}

} // namespace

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

void NetworkHealthDiagnosis::AddFinding(const char* word, int32_t code, int32_t deviceId)
{
    resultWords.emplace_back(word);
    findingCode = code;
    itemInfo.push_back(GetNetworkDetectMessage(code) + OnDevice(deviceId));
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
            return Utils::EndInterrupted("The network health diagnosis");
        }
        networkHealth = 0;
        findingCode = 0;
        probeStatus = 0;
        shapingCode = 0;
        int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
        if (HardwareManager::GetFirstCardType(&cardType) != 0) {
            // Without the card type nothing can be judged: say so rather than
            // leave the item without a verdict.
            resultWords.emplace_back(DiagnosisKeys::FAIL);
            itemInfo.push_back("Get the card type on device " + std::to_string(deviceId));
            answer = CARD_TYPE_UNREADABLE;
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
        if (!GetDiagnosisResult(deviceId, request)) {
            continue;
        }
        if (networkHealth != 0) {
            AddFinding(DiagnosisKeys::WARN, networkHealth, deviceId);
        } else if (findingCode == 0) {
            resultWords.emplace_back(DiagnosisKeys::PASS);
        }
    }
    if (!itemInfo.empty()) {
        result[DiagnosisKeys::ITEM_INFO] = std::move(itemInfo);
        itemInfo = nlohmann::json::array();
    }
    SetResult(result, GetWorstResult());
    return answer;
}

bool NetworkHealthDiagnosis::GetDiagnosisResult(int32_t deviceId, const nlohmann::json& request)
{
    const std::string toolDir = GetXcnetToolInstallPath();
    if (!IsXcnetToolUsable(toolDir)) {
        TLOG_WARN << "The xcnet_tool command not find, please check the xcnet_tool.";
        return true;
    }
    int cardId = -1;
    int chipIndex = -1;
    const int located = HardwareManager::GetChipInfoOnCardByDeviceId(deviceId, &cardId, &chipIndex);
    if (located != 0) {
        TLOG_ERROR << (boost::format("GetChipInfoOnCardByDeviceId error, error = %d, deviceId = %d") % located %
                       deviceId)
                          .str();
        return false;
    }
    CheckDiagnosis(deviceId, cardId, toolDir, request);
    return probeStatus != ERROR_PACKETS_INCREASE && shapingCode != NETWORK_ADAPTER_LIMITED;
}

void NetworkHealthDiagnosis::CheckDiagnosis(int32_t deviceId, int32_t cardId, const std::string& toolDir,
                                            const nlohmann::json& request)
{
    Capbility::NetworkHealthThread probe(deviceId);
    try {
        (void)probe.Start();
    } catch (const std::exception& e) {
        TLOG_ERROR << "The network probe thread did not start: " << e.what();
    }
    const NetworkFileMode mode = networkFileStarted ? NetworkFileMode::APPEND : NetworkFileMode::TRUNCATE;
    if (InfoCollection(cardId, GetResultPath(request), toolDir, mode)) {
        networkFileStarted = true;
    } else {
        TLOG_WARN << "Failed to collection network check result";
    }
    (void)CheckNetworkHealth(deviceId, cardId, toolDir);
    probe.Join();
    probeStatus = probe.GetStatus();
    if (probeStatus != 0) {
        AddFinding(DiagnosisKeys::WARN, probeStatus, deviceId);
        TLOG_ERROR << "The number of error packets increases";
    }
}

bool NetworkHealthDiagnosis::CheckNetworkHealth(int32_t deviceId, int32_t cardId, const std::string& toolDir)
{
    const int shaping = CheckNetworkShaping(cardId, toolDir);
    if (shaping != NETWORK_CHECK_OK) {
        AddFinding(DiagnosisKeys::WARN, shaping, deviceId);
        shapingCode = shaping;
        TLOG_WARN << "The network adapter is limited";
        return false;
    }
    const int address = InfoDetectIP(cardId, toolDir);
    if (address != NETWORK_CHECK_OK) {
        AddFinding(DiagnosisKeys::INFO, address, deviceId);
        TLOG_WARN << "The ip is not exist";
    }
    if (CheckTlsCertificate(cardId, toolDir) != NETWORK_CHECK_OK) {
        TLOG_WARN << "Xcnet_tool no certificate found, deviceId:" << deviceId;
    }
    return true;
}

} // namespace Diagnosis
} // namespace Component
