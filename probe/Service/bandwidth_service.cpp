#include "Service/bandwidth_service.h"

#include <iostream>
#include <string>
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
#include "Middleware/DynamicLib/runtime_wait.h"
#include "Utils/stop_request.h"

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

// Why the matrix leaves the pair out, when a device of it holds work given
// up earlier (runtime_wait.h), else "". Each such device gets one warning.
std::string LeftOutOfMatrix(int source, int destination)
{
    std::string reason;
    for (const int device : {source, destination}) {
        if (HasGivenUpWork(device)) {
            const std::string text = "The peer-to-peer pairs with device " + std::to_string(device) +
                                     " were not measured: " + GivenUpWorkReason(device);
            AddWarning(text);
            reason = reason.empty() ? text : reason;
        }
    }
    return reason;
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
        TLOG_WARN << "740B AX 8 pcs copy is not supported.!!";
        std::cout << "740B AX 8 pcs copy is not supported.!! \n\n" << std::flush;
        ret = RESULT_BAD_PARAMETER;
    } else {
        option.skipWarmUp = false;
        ret = TpbTestP2PBandwidth(deviceId, dstDeviceId, &option, report);
        if (ret != 0) {
            TLOG_ERROR << "StartP2PTest: p2p bandwidth ret=" << ret << "error!";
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
    matrixMeasured = true;
    for (const int source : chipIds) {
        divisor = SetOption(source, cardType, divisor);
        for (const int destination : chipIds) {
            if (destination == source || IsUnsupportedP2PPair(source, destination, cardType)) {
                continue;
            }
            // Stopped: the pairs measured so far stay in the matrices.
            const bool stopped = Utils::IsStopRequested();
            const std::string leftOut = stopped ? "" : LeftOutOfMatrix(source, destination);
            if (!leftOut.empty()) {
                // A stalled device costs one time limit, not one per pair.
                if (firstFailure == RESULT_OK) {
                    firstFailure = RESULT_TIMED_OUT;
                    firstError = {RESULT_TIMED_OUT, leftOut};
                }
                continue;
            }
            ret = stopped ? Utils::EndInterrupted("The P2P bandwidth matrix")
                          : TpbTestP2PBandwidth(source, destination, &option, report);
            if (ret == RESULT_INTERRUPTED) {
                Stop();
                return ret;
            }
            const bool inMatrix = source >= 0 && source < HardwareManager::MAX_DEVICES && destination >= 0 &&
                                  destination < HardwareManager::MAX_DEVICES;
            if (ret == 0 && !inMatrix) {
                ret = RESULT_BAD_DEVICE_ID;
            }
            if (ret != 0) {
                TLOG_ERROR << (boost::format("TpbTestP2PBandwidth failed, srcDeviceId(%d) dstDeviceId(%d), ret = %d") %
                               source % destination % ret)
                                  .str();
                if (firstFailure == RESULT_OK) {
                    firstFailure = ret;
                    firstError = GetLastErrorInfo();
                } else if (ret == RESULT_TIMED_OUT && GetLastErrorInfo().code == RESULT_TIMED_OUT) {
                    AddWarning(GetLastErrorInfo().text);
                }
                continue;
            }
            const int cell = source * HardwareManager::MAX_DEVICES + destination;
            uni[cell] = report->pairs[0].unidirectional.results[0].entries[0].bandwidth / divisor;
            bi[cell] = report->pairs[0].bidirectional.results[0].entries[0].bandwidth / divisor;
        }
    }
    Stop();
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
