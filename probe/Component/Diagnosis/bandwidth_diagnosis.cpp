/*
 * Measures device copy bandwidth and turns each average into PASS, WARN or FAIL against a pair of
 * configured thresholds. Execute walks the devices, stores a measurement in bandwidthReport,
 * builds the key prefixes and passes each record to CheckBandwidthThreshold, which averages it,
 * reads the two limits and leaves the verdict to JudgeBandwidth. The pairwise tests reuse that
 * check through p2pBandwidthReport and run only after the device loop. Findings collect in
 * itemInfo and verdict words in resultWords, so a helper's return code tells whether judging was
 * possible, not whether the bandwidth was good.
 */
#include "Component/Diagnosis/bandwidth_diagnosis.h"

#include <algorithm>
#include <cmath>

#include "Business/StressTesting/tpb_stress_testing.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Common/security_check.h"
#include "Component/Diagnosis/diagnosis_keys.h"
#include "Common/Config/config.h"
#include "Component/Diagnosis/diagnosis_numbers.h"
#include "Component/Diagnosis/driver_diagnosis.h"
#include "Component/Diagnosis/info_collection_diagnosis.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "Middleware/Bandwidth2/base_calculator.h"
#include "Middleware/Bandwidth2/p2p_calculator.h"
#include "Utils/stop_request.h"
#include "Utils/utils.h"

namespace Component {
namespace Diagnosis {

namespace {

using namespace HardwareManager;

// These two labels must match the tool's output exactly: ParseHbmClock starts at the first and
// cuts at the second.
const char* const HBM_CLOCK_LABEL = "HBM Clock Speed(MHz)";
const char* const HBM_TEMPERATURE_LABEL = "HBM Temperature(C)";
const char* const BANDWIDTH_WORK = "The bandwidth diagnosis";
// Figures in the messages: all the digits a double has.
constexpr int FIGURE_PRECISION = 17;
// Decimal factor, applied only to the P2P averages before they meet their thresholds.
constexpr double MB_PER_GB = 1000.0;

// The two keys of a threshold pair: prefix + "." + test + ".warn" / ".min".
BandwidthCheckItem CheckItem(int32_t deviceId, const char* testName, const std::string& prefix, const std::string& test,
                             int32_t peerDeviceId = NO_PEER_DEVICE)
{
    // With prefix "260I-Duo-x86_64" and test "d2h.bandwidth" the keys become
    // "260I-Duo-x86_64.d2h.bandwidth.warn" and "260I-Duo-x86_64.d2h.bandwidth.min".
    return {deviceId, testName, prefix + "." + test + ".warn", prefix + "." + test + ".min", peerDeviceId};
}

// "device 3", or for a pair "device 3 to device 5".
std::string DeviceText(int32_t deviceId, int32_t peerDeviceId)
{
    std::string text = "device " + std::to_string(deviceId);
    if (peerDeviceId != NO_PEER_DEVICE) {
        text += " to device " + std::to_string(peerDeviceId);
    }
    return text;
}

// " unidirectional" or " bidirectional" for the P2P keys, else "".
std::string DirectionSuffix(const std::string& warnKey)
{
    // Both P2P modes share the test name "p2p", so the direction is recovered from the key;
    // without it the findings of the two modes would read the same.
    if (warnKey.find("p2p.unidirectional") != std::string::npos) {
        return " unidirectional";
    }
    if (warnKey.find("p2p.bidirectional") != std::string::npos) {
        return " bidirectional";
    }
    return "";
}

} // namespace

// Sums the copy counts over the record's entries and adds one finding per record, however many
// entries had failures. It returns false without recording anything when no copy failed, so
// callers may run it on every record, also one that holds no entries.
bool BandwidthDiagnosis::ReportFailedCopies(const std::string& testName, int32_t deviceId,
                                            const TpbBandwidthResult& record)
{
    TpbBandwidthEntry tally{};
    // The count is clamped to 0..BW_MAX_ENTRIES because it indexes a fixed array: a negative count
    // reads nothing and an oversized one stops at the array's end.
    const int count = std::min(std::max(record.entryCount, 0), BW_MAX_ENTRIES);
    for (int i = 0; i < count; ++i) {
        tally.copies += record.entries[i].copies;
        tally.failedCopies += record.entries[i].failedCopies;
    }
    if (tally.failedCopies == 0) {
        return false;
    }
    itemInfo.push_back(testName + " bandwidth diagnosis failed on device " + std::to_string(deviceId) + ": " +
                       BandwidthCalculator::FailedCopiesText(tally));
    resultWords.emplace_back(DiagnosisKeys::FAIL);
    return true;
}

// Adds the reason and its FAIL word together, so a figure without a verdict still counts against
// the item. Callers return right after it, which keeps a second verdict from being added for the
// same check.
void BandwidthDiagnosis::NotJudged(const std::string& what, int32_t deviceId, const std::string& reason,
                                   int32_t peerDeviceId)
{
    itemInfo.push_back(what + " on " + DeviceText(deviceId, peerDeviceId) + " is not judged: " + reason);
    resultWords.emplace_back(DiagnosisKeys::FAIL);
}

int BandwidthDiagnosis::Execute(const nlohmann::json& request, nlohmann::json& result)
{
    const int prepared = CommonDiagnosis::Execute(request, result);
    if (prepared != 0) {
        return prepared;
    }
    // The type of the first card is applied to every device in the loop. When it can't be read the
    // measurements still run with the unknown type, and the judging step reports what it can't
    // decide.
    int cardType = CARD_TYPE_UNKNOWN;
    if (GetFirstCardType(&cardType) != 0) {
        cardType = CARD_TYPE_UNKNOWN;
    }

    // Overwritten for each device, so after the loop it holds the last device's status. Earlier
    // failures survive in itemInfo, resultWords and deviceFailed.
    int status = 0;
    // Set only when a measurement fails or times out, not when a verdict is FAIL or a figure can't
    // be judged. Slow devices therefore still get their P2P tests, while one failed measurement
    // skips the pairs for the whole item.
    bool deviceFailed = false;
    bool interrupted = false;
    for (const int32_t id : deviceIds) {
        if (Utils::IsStopRequested()) {
            interrupted = true;
            break;
        }
        bwReporter = std::make_shared<ComputingBwInfoReporter>(id, bwLoopCount, bwDataSize);
        // Cleared before each measurement, so that the failure branch below, which reads all three
        // records, can't report copies of the previous device.
        bandwidthReport = ComputingBwInfo{};
        status = bwReporter->GetComputingBwInfo(id, bandwidthReport, cardType);
        if (status == RESULT_INTERRUPTED) {
            interrupted = true;
            break;
        }
        if (status == RESULT_TIMED_OUT) {
            // What did not finish on the device.
            itemInfo.push_back(GetLastErrorInfo().text);
            // The text has just been copied into itemInfo; clearing it keeps this device's reason
            // from turning up under a later one.
            ResetLastErrorInfo();
            resultWords.emplace_back(DiagnosisKeys::FAIL);
            deviceFailed = true;
            continue;
        }
        if (status != 0) {
            itemInfo.push_back("Get bandwidth failed on device " + std::to_string(id));
            resultWords.emplace_back(DiagnosisKeys::FAIL);
            // The test that failed, when its copies did.
            (void)ReportFailedCopies("d2d", id, bandwidthReport.d2d);
            (void)ReportFailedCopies("h2d", id, bandwidthReport.h2d);
            (void)ReportFailedCopies("d2h", id, bandwidthReport.d2h);
            deviceFailed = true;
            continue;
        }
        status = GetBandwidthDiagnosisStatus(id, cardType);
        if (status != 0) {
            TLOG_ERROR << "Failed to get bandwidth diagnosis status.";
        }
    }
    if (!deviceFailed && !interrupted) {
        ExecuteP2PBandwidthDiagnosis();
    }
    // Runs on an interrupted item too, so the findings gathered up to the stop are handed over
    // before the interrupted code is returned.
    Conclude(itemInfo, status, result);
    // The stop request is asked for again because ExecuteP2PBandwidthDiagnosis returns nothing:
    // when it breaks off early, this is how the interruption is noticed.
    if (interrupted || Utils::IsStopRequested()) {
        return Utils::EndInterrupted(BANDWIDTH_WORK);
    }
    return status;
}

int BandwidthDiagnosis::GetBandwidthDiagnosisStatus(int32_t deviceId, int32_t cardType)
{
    std::string shortPrefix;
    std::string fullPrefix;
    std::string toolFailure;
    // The note belongs to one device; a leftover would put the previous device's clock into this
    // one's messages.
    hbmClockNote.clear();
    const CardTypeInfo* row = FindCardTypeRow(cardType);
    // For a type without a row both prefixes stay empty, and the keys then start with "-" and the
    // architecture.
    if (row != nullptr) {
        shortPrefix = fullPrefix = row->shortName;
        if (IsA2ServerCardType(cardType)) {
            fullPrefix += "-" + row->cardName;
        }
        // The keys of the B1 servers carry the HBM clock.
        if (Is740B1ServerCardType(cardType)) {
            std::string clock;
            bool haveClock = false;
            // There are three outcomes to tell apart: a failed file check ends the judging here, a
            // tool run without an answer is kept in toolFailure for later, and an answer without a
            // clock leaves the key without its clock part.
            if (ReadHbmClock(deviceId, clock, haveClock, toolFailure) != 0) {
                NotJudged("The bandwidth", deviceId, std::string(CHIPCTL_PATH) + " failed its file check");
                return RESULT_GENERAL_FAILURE;
            }
            if (haveClock) {
                fullPrefix += "-" + clock;
            }
            hbmClockNote = haveClock ? "HBM clock " + clock + " from " + CHIPCTL_PATH
                                     : std::string("no HBM clock from ") + CHIPCTL_PATH;
        }
    }
    const std::string arch = GetArch();
    if (arch.empty()) {
        NotJudged("The bandwidth", deviceId, "the host architecture can not be read");
        return RESULT_GENERAL_FAILURE;
    }
    // Reported only now because the message spells out the key, which ends in the architecture.
    // fullPrefix must not have the architecture appended yet, since the message adds the clock
    // placeholder before it.
    if (!toolFailure.empty()) {
        NotJudged("The bandwidth", deviceId,
                  std::string(CHIPCTL_PATH) + " gave no HBM clock for the key " + fullPrefix + "-<HBM clock>-" + arch +
                      ".d2d.bandwidth.warn: " + toolFailure);
        return RESULT_GENERAL_FAILURE;
    }
    shortPrefix += "-" + arch;
    fullPrefix += "-" + arch;
    return CheckDeviceBandwidthThresholds(shortPrefix, fullPrefix, bandwidthReport, cardType, deviceId);
}

// Both outputs are reset first, so the early returns of 0 mean "no clock, and no tool failure":
// the caller goes on with a key that has no clock part. clock is written only when parsing
// succeeds.
int BandwidthDiagnosis::ReadHbmClock(int32_t deviceId, std::string& clock, bool& haveClock, std::string& toolFailure)
{
    haveClock = false;
    toolFailure.clear();
    if (HardwareInfoInstance == nullptr) {
        return 0;
    }
    // The tool is asked by card, not by device, so the device id has to be translated before the
    // command is built.
    int cardId = -1;
    if (HardwareInfoInstance->GetCardIdByDeviceId(deviceId, &cardId) != 0) {
        return 0;
    }
    // Must come before RunCommand, so that a file failing the check is not executed.
    if (!CheckFileSecurity(CHIPCTL_PATH, CHIPCTL_SIZE_LIMIT_MIB, true, true)) {
        return RESULT_GENERAL_FAILURE;
    }
    const CommandRun run =
        RunCommand(CHIPCTL_PATH, {"info", "-t", "memory", "-i", std::to_string(cardId), "-c", "0"}, false);
    toolFailure = CommandFailure(run);
    if (!toolFailure.empty()) {
        TLOG_ERROR << CHIPCTL_PATH << " gave no answer for card " << cardId << ": " << toolFailure;
        return 0;
    }
    haveClock = ParseHbmClock(run.output, clock);
    return 0;
}

// Given "HBM Clock Speed(MHz) : 1600" followed by a line starting with "HBM Temperature(C)", the
// cut ends before the second label, the piece after the colon is " 1600" plus a newline, and clock
// becomes "1600". clock is left untouched when false is returned.
bool BandwidthDiagnosis::ParseHbmClock(const std::string& text, std::string& clock)
{
    const size_t start = text.find(HBM_CLOCK_LABEL);
    if (start == std::string::npos) {
        return false;
    }
    // Searched from start, so a temperature label earlier in the output is ignored. If none
    // follows, the cut runs to the end of the text and the second colon alone bounds the value.
    const size_t end = text.find(HBM_TEMPERATURE_LABEL, start);
    const std::string cut = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t first = cut.find(':');
    if (first == std::string::npos) {
        return false;
    }
    const size_t second = cut.find(':', first + 1);
    std::string piece = cut.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    piece.erase(std::remove_if(piece.begin(), piece.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t'; }),
                piece.end());
    clock = piece;
    return true;
}

int BandwidthDiagnosis::CheckDeviceBandwidthThresholds(const std::string& shortPrefix, const std::string& fullPrefix,
                                                       const ComputingBwInfo& report, int32_t cardType,
                                                       int32_t deviceId)
{
    (void)CheckBandwidthThreshold(CheckItem(deviceId, "d2d", fullPrefix, "d2d.bandwidth"), report.d2d);
    // The family has only the D2D check, and 0 is returned whatever that check found; its verdict
    // or reason is already recorded. The same holds for the discarded D2D and D2H statuses on
    // other cards.
    if (Is520BCardType(cardType)) {
        return 0;
    }
    (void)CheckBandwidthThreshold(CheckItem(deviceId, "d2h", shortPrefix, "d2h.bandwidth"), report.d2h);
    return CheckBandwidthThreshold(CheckItem(deviceId, "h2d", shortPrefix, "h2d.bandwidth"), report.h2d);
}

int BandwidthDiagnosis::CheckBandwidthThreshold(const BandwidthCheckItem& item, const TpbBandwidthResult& record)
{
    // Copies that failed fail the test; the figure of the others is judged
    // all the same.
    (void)ReportFailedCopies(item.testName, item.deviceId, record);
    const std::string what = "The " + item.testName + DirectionSuffix(item.warnKey) + " bandwidth";
    // The steps run in the order average, warning key, minimum key, verdict, and the first that
    // fails ends the check. A missing minimum therefore prevents even a PASS for a figure above
    // the warning threshold.
    double average = 0;
    if (GetAvgBandwidth(record, item.testName == "d2d", average) != 0) {
        NotJudged(what, item.deviceId, "no figure could be taken from the measurement", item.peerDeviceId);
        return RESULT_GENERAL_FAILURE;
    }
    // A figure without its thresholds is not judged: it fails, and the key
    // that is missing is named (the D2D keys that carry the clock the system
    // tool reported name a threshold for that clock, and say so).
    const std::string clock = item.testName == "d2d" && !hbmClockNote.empty() ? " (" + hbmClockNote + ")" : "";
    std::string warnText;
    if (ReadThresholdSetting(item.warnKey, warnText) != 0) {
        itemInfo.push_back("Read the " + item.testName + " bandwidth warn threshold failed from configuration file!");
        NotJudged(what, item.deviceId, "no " + item.warnKey + " in the configuration file" + clock, item.peerDeviceId);
        return RESULT_GENERAL_FAILURE;
    }
    std::string minText;
    if (ReadThresholdSetting(item.minKey, minText) != 0) {
        itemInfo.push_back("Read the minimum " + item.testName +
                           " bandwidth threshold failed from configuration file!");
        NotJudged(what, item.deviceId, "no " + item.minKey + " in the configuration file" + clock, item.peerDeviceId);
        return RESULT_GENERAL_FAILURE;
    }
    // A P2P average of 25000 becomes 25 here; the other tests are compared as measured. This has
    // to happen before JudgeBandwidth, which also prints the figure beside the threshold.
    if (item.testName == "p2p") {
        average /= MB_PER_GB;
    }
    return JudgeBandwidth(item, warnText, minText, average);
}

int BandwidthDiagnosis::GetAvgBandwidth(const TpbBandwidthResult& record, bool isD2D, double& average) const
{
    if (record.entryCount <= 0) {
        TLOG_ERROR << "bandwidthInfo is abnormal.";
        return RESULT_GENERAL_FAILURE;
    }
    // The divisor is this capped count, not entryCount, so the mean matches the entries actually
    // summed. The check above has ruled out zero.
    const int count = std::min(record.entryCount, BW_MAX_ENTRIES);
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += record.entries[i].bandwidth;
    }
    int cardType = CARD_TYPE_UNKNOWN;
    if (GetFirstCardType(&cardType) != 0) {
        TLOG_ERROR << "Get CardType failed.";
        return RESULT_GENERAL_FAILURE;
    }
    const double mean = sum / count;
    // For entries of 20 and 22 the mean is 21: a D2D record gives 42 on a card outside
    // IsD2DKernelCardType and 21 on one inside it, while D2H, H2D and P2P records always give 21.
    average = (isD2D && !IsD2DKernelCardType(cardType)) ? 2 * mean : mean;
    return 0;
}

// Both texts are converted before any comparison, so an invalid minimum fails the check even if
// the average would pass. The original texts, not the converted numbers, go into the messages.
int BandwidthDiagnosis::JudgeBandwidth(const BandwidthCheckItem& item, const std::string& warnText,
                                       const std::string& minText, double average)
{
    float warn = 0;
    if (!ThresholdToFloat(warnText, warn)) {
        itemInfo.push_back("Invalid " + item.testName + " bandwidth warn threshold in configuration file:" + warnText);
        resultWords.emplace_back(DiagnosisKeys::FAIL);
        return RESULT_GENERAL_FAILURE;
    }
    float min = 0;
    if (!ThresholdToFloat(minText, min)) {
        itemInfo.push_back("Invalid " + item.testName +
                           " bandwidth minimum threshold in configuration file:" + minText);
        resultWords.emplace_back(DiagnosisKeys::FAIL);
        return RESULT_GENERAL_FAILURE;
    }
    const std::string what = item.testName + DirectionSuffix(item.warnKey) + " bandwidth diagnosis ";
    const std::string device = DeviceText(item.deviceId, item.peerDeviceId);
    const std::string figure = FormatFigure(average, FIGURE_PRECISION);
    // Both comparisons are strict. With thresholds 20 and 18, an average of 20.5 passes, exactly
    // 20 warns, and exactly 18 fails. A pass adds only its word, with no finding text.
    if (average > static_cast<double>(warn)) {
        resultWords.emplace_back(DiagnosisKeys::PASS);
    } else if (average > static_cast<double>(min)) {
        resultWords.emplace_back(DiagnosisKeys::WARN);
        itemInfo.push_back(what + "warned on " + device + " with bandwidth " + figure + " / " + warnText);
    } else {
        resultWords.emplace_back(DiagnosisKeys::FAIL);
        itemInfo.push_back(what + "failed on " + device + " with bandwidth " + figure + " / " + minText);
    }
    return 0;
}

void BandwidthDiagnosis::ExecuteP2PBandwidthDiagnosis()
{
    int cardType = CARD_TYPE_UNKNOWN;
    if (GetFirstCardType(&cardType) != 0) {
        TLOG_ERROR << "get card type in start p2p test failed!";
        cardType = CARD_TYPE_UNKNOWN;
    }
    const bool isVm = IsVirtualMachine();
    if (!IsTrainingCardType(cardType)) {
        return;
    }
    // Each direction is its own test: devices 0, 1 and 2 give up to six pairs, 0 to 1 and 1 to 0
    // among them. Pairs that IsUnsupportedP2PPair names are skipped without a finding.
    for (const int32_t src : deviceIds) {
        for (const int32_t dst : deviceIds) {
            if (dst == src || IsUnsupportedP2PPair(src, dst, cardType)) {
                continue;
            }
            if (Utils::IsStopRequested()) {
                return;
            }
            p2pBwReporter = std::make_shared<ComputingP2PBwInfoReporter>(src, dst, p2pLoopCount, p2pDataSize);
            // A fresh record per pair matters below: after a timeout its entry count decides
            // whether a unidirectional figure exists, and an old record would be judged as this
            // pair's.
            p2pBandwidthReport = ComputingP2PBwInfo{};
            const int ret = p2pBwReporter->GetComputingP2PBwInfo(src, dst, p2pBandwidthReport);
            if (ret == RESULT_INTERRUPTED) {
                return;
            }
            bool bidirectional = true;
            if (ret == RESULT_TIMED_OUT) {
                // What did not finish (or why the pair was left out); the
                // unidirectional figure measured before a bidirectional copy
                // was given up is judged all the same.
                itemInfo.push_back(GetLastErrorInfo().text);
                ResetLastErrorInfo();
                resultWords.emplace_back(DiagnosisKeys::FAIL);
                // No unidirectional entries means there is nothing to judge, and the FAIL above
                // already covers the pair. Otherwise that figure is judged and only the
                // bidirectional check is left out.
                if (p2pBandwidthReport.unidirectional.entryCount <= 0) {
                    continue;
                }
                bidirectional = false;
            } else if (ret != 0) {
                // Which device failed what, when the pair's copies failed.
                const std::string why = BandwidthCalculator::P2PSampleFailure(ret);
                ResetLastErrorInfo();
                itemInfo.push_back("Get P2P bandwidth failed on srcDevice " + std::to_string(src) + " dstDevice " +
                                   std::to_string(dst) + (why.empty() ? "" : ": " + why));
                resultWords.emplace_back(DiagnosisKeys::FAIL);
                continue;
            }
            // Placed after the measurement and its error handling: on a virtual machine a mirror
            // pair is still copied and its failures are reported, but its figures are not held
            // against the thresholds.
            if (isVm && IsMirrorDevicePair(src, dst, cardType)) {
                continue;
            }
            if (GetP2PBandwidthDiagnosisStatus(src, dst, bidirectional) != 0) {
                TLOG_ERROR << "Failed to get P2P bandwidth diagnosis status.";
            }
        }
    }
}

int BandwidthDiagnosis::GetP2PBandwidthDiagnosisStatus(int32_t srcDeviceId, int32_t dstDeviceId, bool bidirectional)
{
    // The call's status is discarded, so this -1 is what reveals a failed lookup; it must stay a
    // value that no card has.
    int cardId = -1;
    (void)Chip(srcDeviceId).GetCardIdByChipId(&cardId);
    if (cardId == -1) {
        itemInfo.push_back("Get card information failed by device id " + std::to_string(srcDeviceId));
        resultWords.emplace_back(DiagnosisKeys::FAIL);
        return RESULT_GENERAL_FAILURE;
    }
    // The thresholds' keys begin with the card's short name.
    std::string shortName;
    if (Card(cardId).GetCardShortName(&shortName) != 0 || shortName.empty()) {
        NotJudged("The p2p bandwidth", srcDeviceId, "the type of card " + std::to_string(cardId) + " can not be read",
                  dstDeviceId);
        return RESULT_GENERAL_FAILURE;
    }
    const std::string arch = GetArch();
    if (arch.empty()) {
        NotJudged("The p2p bandwidth", srcDeviceId, "the host architecture can not be read", dstDeviceId);
        return RESULT_GENERAL_FAILURE;
    }
    const std::string cardPrefix = shortName + "-" + arch;
    const int unidirectional =
        CheckBandwidthThreshold(CheckItem(srcDeviceId, "p2p", cardPrefix, "p2p.unidirectional.bandwidth", dstDeviceId),
                                p2pBandwidthReport.unidirectional);
    // When both modes are judged, the unidirectional status is dropped and the bidirectional one
    // returned; the first check has already stored its own outcome.
    if (!bidirectional) {
        return unidirectional;
    }
    return CheckBandwidthThreshold(
        CheckItem(srcDeviceId, "p2p", cardPrefix, "p2p.bidirectional.bandwidth", dstDeviceId),
        p2pBandwidthReport.bidirectional);
}

} // namespace Diagnosis
} // namespace Component
