#include "Service/bandwidth_service.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "Business/StressTesting/tpb_stress_testing.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"
#include "Middleware/Bandwidth2/base_calculator.h"
#include "Middleware/Bandwidth2/p2p_calculator.h"
#include "Middleware/DynamicLib/runtime_wait.h"
#include "Utils/stop_request.h"
#include "Utils/utils.h"

namespace Service {

namespace {

constexpr uint32_t MATRIX_EXECUTE_TIMES = 3;
constexpr uint32_t MATRIX_DATA_SIZE = 134217728;          // 128 MiB
constexpr uint32_t A2_MAIN_SOURCE_EXECUTE_TIMES = 10;     // sources 0 and 8
constexpr uint32_t A2_MAIN_SOURCE_DATA_SIZE = 536870912;  // 512 MiB
constexpr uint32_t A2_OTHER_SOURCE_DATA_SIZE = 268435456; // 256 MiB
constexpr double DIVISOR_1000 = 1000;
constexpr double DIVISOR_1024 = 1024;

// The report's P2P figures from 10^6 bytes per second to GB/s.
void ConvertP2PBandwidthUnit(TpbBandwidthResult& result, double divisor)
{
    for (TpbBandwidthEntry& entry : result.entries) {
        entry.bandwidth /= divisor;
    }
}

// Whether the pair has cells in the 64 x 64 matrices.
bool InMatrix(int source, int destination)
{
    return source >= 0 && source < HardwareManager::MAX_DEVICES && destination >= 0 &&
           destination < HardwareManager::MAX_DEVICES;
}

// The first device of the pair (source first) that holds work given up
// earlier (runtime_wait.h), or -1.
int HolderOfGivenUpWork(int source, int destination)
{
    for (const int device : {source, destination}) {
        if (HasGivenUpWork(device)) {
            return device;
        }
    }
    return -1;
}

using PairList = std::vector<std::pair<int, int>>;

// "The peer-to-peer pairs 0 -> 2 and 2 -> 0 <plural> <why>" ("The
// peer-to-peer pair 0 -> 2 <singular> <why>" for one).
std::string PairsText(const PairList& pairs, const char* singular, const char* plural, const std::string& why)
{
    std::vector<std::string> named;
    for (const auto& pair : pairs) {
        named.push_back(std::to_string(pair.first) + " -> " + std::to_string(pair.second));
    }
    const std::string list = JoinWords(named, " and ");
    return pairs.size() == 1 ? "The peer-to-peer pair " + list + " " + singular + " " + why
                             : "The peer-to-peer pairs " + list + " " + plural + " " + why;
}

// "The peer-to-peer pairs 0 -> 2 and 2 -> 0 were not measured: <why>".
std::string LeftOutText(const PairList& pairs, const std::string& why)
{
    return PairsText(pairs, "was not measured:", "were not measured:", why);
}

// "The peer-to-peer pair 1 -> 0 failed: <why>".
std::string FailedPairsText(const PairList& pairs, const std::string& why)
{
    return PairsText(pairs, "failed:", "failed:", why);
}

// Why a pair's test failed with ret: what its samples said, else the code.
std::string PairFailureReason(int ret)
{
    const std::string said = BandwidthCalculator::P2PSampleFailure(ret);
    return said.empty() ? (boost::format("the test ended with error code %#x") % ret).str() : said;
}

} // namespace

BandWidthService::BandWidthService(int deviceIdValue, const TpbTestBandwidthOption* optionValue)
    : BaseService("BandWidth", "Bandwidth test timeout."), deviceId(deviceIdValue), option{}
{
    if (optionValue != nullptr) {
        this->option = *optionValue;
    }
    BandwidthCalculator::RegisterAllCalculators(true);
}

int BandWidthService::RunSingleDeviceTest(SingleDeviceTest test, const char* operation, const char* kind,
                                          TpbBandwidthReport* report)
{
    const int ret = test(deviceId, &option, report);
    if (ret != 0) {
        TLOG_NAMED(Common::LEVEL_ERROR, operation) << operation << ": " << kind << " bandwidth ret=" << ret << "error!";
    }
    return ret;
}

int BandWidthService::StartSingleDeviceTest(SingleDeviceTest test, const char* operation, const char* kind,
                                            TpbBandwidthReport* report)
{
    const int ret = RunSingleDeviceTest(test, operation, kind, report);
    Stop();
    return ret;
}

int BandWidthService::StartD2DTest(TpbBandwidthReport* report)
{
    return StartSingleDeviceTest(TpbTestD2DBandwidth, "StartD2DTest", "d2d", report);
}

int BandWidthService::StartD2HTest(TpbBandwidthReport* report)
{
    return StartSingleDeviceTest(TpbTestD2HBandwidth, "StartD2HTest", "d2h", report);
}

int BandWidthService::StartH2DTest(TpbBandwidthReport* report)
{
    return StartSingleDeviceTest(TpbTestH2DBandwidth, "StartH2DTest", "h2d", report);
}

int BandWidthService::StartP2PTest(int dstDeviceId, TpbP2PBandwidthReport* report)
{
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    int ret = HardwareManager::GetFirstCardType(&cardType);
    if (ret != 0) {
        TLOG_ERROR << "get card type in start p2p test failed!";
    } else if (IsUnsupportedP2PPair(deviceId, dstDeviceId, cardType)) {
        refusal = "740B AX 8 pcs copy is not supported.!!";
        TLOG_WARN << refusal;
        ret = RESULT_BAD_PARAMETER;
    } else {
        option.skipWarmUp = false;
        ret = TpbTestP2PBandwidth(deviceId, dstDeviceId, &option, report);
        if (ret != 0) {
            TLOG_ERROR << "StartP2PTest: p2p bandwidth ret=" << ret << "error!";
        }
        // The code's message names no device: which device failed what does.
        const std::string failure = BandwidthCalculator::P2PSampleFailure(ret);
        if (!failure.empty()) {
            AddWarning(FailedPairsText({{deviceId, dstDeviceId}}, failure));
        }
        if (report != nullptr) {
            const double divisor = IsBf16CapableCardType(cardType) ? DIVISOR_1000 : DIVISOR_1024;
            ConvertP2PBandwidthUnit(report->pairs[0].unidirectional.results[0], divisor);
            ConvertP2PBandwidthUnit(report->pairs[0].bidirectional.results[0], divisor);
        }
    }
    Stop();
    return ret;
}

double BandWidthService::SetOption(int sourceId, int cardType, double divisor)
{
    if (!IsA2TrainingCardType(cardType)) {
        return divisor;
    }
    TLOG_INFO << "Set Corvane A2 training series device option";
    if ((sourceId & ~8) == 0) {
        option.executeTimes = A2_MAIN_SOURCE_EXECUTE_TIMES;
        option.dataSize = A2_MAIN_SOURCE_DATA_SIZE;
    } else {
        option.executeTimes = MATRIX_EXECUTE_TIMES;
        option.dataSize = A2_OTHER_SOURCE_DATA_SIZE;
    }
    return DIVISOR_1000;
}

void BandWidthService::KeepMeasuredPair(int source, int destination, const TpbP2PBandwidthReport* report,
                                        double divisor, double* uni, double* bi)
{
    P2PMatrixPair pair{};
    pair.source = source;
    pair.destination = destination;
    pair.unidirectional.deviceId = destination;
    pair.bidirectional.deviceId = destination;
    if (report != nullptr && report->pairCount == 1) {
        pair.unidirectional = report->pairs[0].unidirectional.results[0];
        pair.bidirectional = report->pairs[0].bidirectional.results[0];
        ConvertP2PBandwidthUnit(pair.unidirectional, divisor);
        ConvertP2PBandwidthUnit(pair.bidirectional, divisor);
    }
    if (InMatrix(source, destination)) {
        const int cell = source * HardwareManager::MAX_DEVICES + destination;
        // A mode that was not measured (a copy given up or a stop in it) has no entry.
        if (pair.unidirectional.entryCount > 0) {
            uni[cell] = pair.unidirectional.entries[0].bandwidth;
        }
        if (pair.bidirectional.entryCount > 0) {
            bi[cell] = pair.bidirectional.entries[0].bandwidth;
        }
    }
    matrixPairs.push_back(pair);
}

int BandWidthService::StartP2PTestAllDevices(double* uni, double* bi, TpbP2PBandwidthReport* report)
{
    option.executeTimes = MATRIX_EXECUTE_TIMES;
    option.rangeMode = BW_ONE_SIZE;
    option.dataSize = MATRIX_DATA_SIZE;
    option.skipWarmUp = true;

    std::vector<int> chipIds;
    int ret = HardwareManager::ListAllChips(&chipIds);
    if (ret != 0) {
        TLOG_ERROR << (boost::format("List chipsId error, error = %d") % ret).str();
        return RESULT_GENERAL_FAILURE;
    }
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    ret = HardwareManager::GetFirstCardType(&cardType);
    if (ret != 0) {
        return ret;
    }
    if (uni == nullptr || bi == nullptr || report == nullptr) {
        return RESULT_MISSING_OBJECT;
    }
    double divisor = DIVISOR_1024;
    int firstFailure = RESULT_OK;
    // What the first failure left in the last-error record: the command's
    // message. A device that did not finish later work is named in a warning.
    LastErrorInfo firstError;
    // The pairs left out for each device that holds given-up work, and
    // those that failed for each reason, in order.
    std::map<int, PairList> leftOut;
    std::map<std::string, PairList> failed;
    matrixMeasured = true;
    matrixPairs.clear();
    bool interrupted = false;
    for (size_t s = 0; s < chipIds.size() && !interrupted; ++s) {
        const int source = chipIds[s];
        divisor = SetOption(source, cardType, divisor);
        for (const int destination : chipIds) {
            if (destination == source || IsUnsupportedP2PPair(source, destination, cardType)) {
                continue;
            }
            // Stopped: the pairs measured so far stay in the matrices.
            const bool stopped = Utils::IsStopRequested();
            const int holder = stopped ? -1 : HolderOfGivenUpWork(source, destination);
            if (holder >= 0) {
                leftOut[holder].emplace_back(source, destination);
                KeepMeasuredPair(source, destination, nullptr, divisor, uni, bi);
                // A stalled device costs one time limit, not one per pair.
                if (firstFailure == RESULT_OK) {
                    firstFailure = RESULT_TIMED_OUT;
                    firstError = {RESULT_TIMED_OUT, LeftOutText({{source, destination}}, GivenUpWorkReason(holder))};
                }
                continue;
            }
            // The report is reused: nothing of an earlier pair may stay in it.
            report->pairCount = 0;
            std::memset(&report->pairs[0], 0, sizeof(report->pairs[0]));
            ret = stopped ? Utils::EndInterrupted("The P2P bandwidth matrix")
                          : TpbTestP2PBandwidth(source, destination, &option, report);
            if (!stopped) {
                // What the pair measured, also before a copy given up or a stop.
                KeepMeasuredPair(source, destination, report, divisor, uni, bi);
            }
            if (ret == RESULT_INTERRUPTED) {
                interrupted = true;
                break;
            }
            if (ret == 0 && !InMatrix(source, destination)) {
                ret = RESULT_BAD_DEVICE_ID;
            }
            if (ret != 0) {
                TLOG_ERROR << (boost::format("TpbTestP2PBandwidth failed, srcDeviceId(%d) dstDeviceId(%d), ret = %d") %
                               source % destination % ret)
                                  .str();
                if (ret != RESULT_TIMED_OUT) {
                    // A copy that did not finish names its pair itself.
                    failed[PairFailureReason(ret)].emplace_back(source, destination);
                }
                if (firstFailure == RESULT_OK) {
                    firstFailure = ret;
                    firstError = GetLastErrorInfo();
                } else if (ret == RESULT_TIMED_OUT && GetLastErrorInfo().code == RESULT_TIMED_OUT) {
                    AddWarning(GetLastErrorInfo().text);
                }
                // What the pair's test said is no later pair's.
                ResetLastErrorInfo();
            }
        }
    }
    for (const auto& device : leftOut) {
        AddWarning(LeftOutText(device.second, GivenUpWorkReason(device.first)));
    }
    for (const auto& reason : failed) {
        AddWarning(FailedPairsText(reason.second, reason.first));
    }
    Stop();
    if (interrupted) {
        // The stop is the command's message; an earlier copy that did not
        // finish stays a warning (a failed pair has one already).
        if (firstError.code == RESULT_TIMED_OUT && !firstError.text.empty()) {
            AddWarning(firstError.text);
        }
        return RESULT_INTERRUPTED;
    }
    if (firstFailure != RESULT_OK) {
        SetLastErrorInfo(firstError.code, firstError.text);
    }
    return firstFailure;
}

int BandWidthService::StartTestAll(TpbBandwidthReport* d2d, TpbBandwidthReport* d2h, TpbBandwidthReport* h2d,
                                   TpbP2PBandwidthReport*)
{
    const struct {
        SingleDeviceTest test;
        const char* kind;
        TpbBandwidthReport* report;
    } tests[] = {
        {TpbTestD2DBandwidth, "d2d", d2d},
        {TpbTestD2HBandwidth, "d2h", d2h},
        {TpbTestH2DBandwidth, "h2d", h2d},
    };
    for (const auto& t : tests) {
        const int ret = RunSingleDeviceTest(t.test, "StartTestAll", t.kind, t.report);
        if (ret != 0) {
            return ret;
        }
    }
    Stop();
    return 0;
}

} // namespace Service
