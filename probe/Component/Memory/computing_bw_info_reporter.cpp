#include "Component/Memory/computing_bw_info_reporter.h"

#include <memory>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/card_type_predicates.h"
#include "Middleware/Bandwidth2/bandwidth_runner.h"
#include "Middleware/Bandwidth2/base_calculator.h"

namespace Component {

namespace {

TpbTestBandwidthOption OneSizeOption(int32_t executeTimes, int32_t dataSize)
{
    TpbTestBandwidthOption option {};
    option.executeTimes = static_cast<uint32_t>(executeTimes);
    option.rangeMode = BW_ONE_SIZE;
    option.dataSize = static_cast<uint32_t>(dataSize);
    option.skipWarmUp = false;
    return option;
}

}  // namespace

ComputingBwInfoReporter::ComputingBwInfoReporter(int32_t deviceId, int32_t executeTimes, int32_t dataSize)
    : deviceId(deviceId), executeTimes(executeTimes), dataSize(dataSize)
{
    BandwidthCalculator::RegisterAllCalculators(false);
}

int ComputingBwInfoReporter::BandwidthReporterInit()
{
    return BandwidthCalculator::BandwidthRuntimeInit();
}

int ComputingBwInfoReporter::GetTestD2DBandwidth(int32_t deviceId, const TpbTestBandwidthOption& option,
                                                 TpbBandwidthReport& report)
{
    return BandwidthCalculator::RunSingleDeviceTest("D2DCalculator", deviceId, option, report);
}

int ComputingBwInfoReporter::GetTestH2DBandwidth(int32_t deviceId, const TpbTestBandwidthOption& option,
                                                 TpbBandwidthReport& report)
{
    BandwidthCalculator::BindCpuForHostCopies(deviceId);
    return BandwidthCalculator::RunSingleDeviceTest("H2DCalculator", deviceId, option, report);
}

int ComputingBwInfoReporter::GetTestD2HBandwidth(int32_t deviceId, const TpbTestBandwidthOption& option,
                                                 TpbBandwidthReport& report)
{
    BandwidthCalculator::BindCpuForHostCopies(deviceId);
    return BandwidthCalculator::RunSingleDeviceTest("D2HCalculator", deviceId, option, report);
}

int ComputingBwInfoReporter::GetComputingBwInfo(int32_t deviceId, ComputingBwInfo& out, const int32_t& cardType)
{
    const auto d2d = AllocateZeroed<TpbBandwidthReport>();
    const auto h2d = AllocateZeroed<TpbBandwidthReport>();
    const auto d2h = AllocateZeroed<TpbBandwidthReport>();
    const auto option = AllocateZeroed<TpbTestBandwidthOption>();
    if (!d2d || !h2d || !d2h || !option) {
        TLOG_ERROR << "malloc memory failed.";
        return RESULT_ALLOCATION_FAILED;
    }
    *option = OneSizeOption(executeTimes, dataSize);
    out.deviceId = deviceId;

    int ret = GetTestD2DBandwidth(deviceId, *option, *d2d);
    if (ret != 0) {
        TLOG_ERROR << "GetTestD2DBandwidth test failed on deviceId " << deviceId << " error code: " << ret;
        return ret;
    }
    out.d2d = d2d->results[0];
    if (Is520BCardType(cardType)) {
        return 0;
    }
    ret = GetTestH2DBandwidth(deviceId, *option, *h2d);
    if (ret != 0) {
        TLOG_ERROR << "GetTestH2DBandwidth test failed on deviceId " << deviceId << " error code: " << ret;
        return ret;
    }
    out.h2d = h2d->results[0];
    ret = GetTestD2HBandwidth(deviceId, *option, *d2h);
    if (ret != 0) {
        TLOG_ERROR << "GetTestD2HBandwidth test failed on deviceId " << deviceId << " error code: " << ret;
        return ret;
    }
    out.d2h = d2h->results[0];
    return 0;
}

ComputingP2PBwInfoReporter::ComputingP2PBwInfoReporter(int32_t srcDeviceId, int32_t dstDeviceId,
                                                       int32_t executeTimes, int32_t dataSize)
    : srcDeviceId(srcDeviceId), dstDeviceId(dstDeviceId), executeTimes(executeTimes), dataSize(dataSize)
{
}

int ComputingP2PBwInfoReporter::BandwidthReporterInit()
{
    return BandwidthCalculator::BandwidthRuntimeInit();
}

int ComputingP2PBwInfoReporter::GetTestP2PBandwidth(int32_t srcDeviceId, int32_t dstDeviceId,
                                                    const TpbTestBandwidthOption& option,
                                                    TpbP2PBandwidthReport& report)
{
    return BandwidthCalculator::RunPairTest(srcDeviceId, dstDeviceId, option, report);
}

int ComputingP2PBwInfoReporter::GetComputingP2PBwInfo(int32_t srcDeviceId, int32_t dstDeviceId,
                                                      ComputingP2PBwInfo& out)
{
    const auto option = AllocateZeroed<TpbTestBandwidthOption>();
    if (!option) {
        TLOG_ERROR << "Init TestBandwidth option failed.";
        return RESULT_ALLOCATION_FAILED;
    }
    *option = OneSizeOption(executeTimes, dataSize);
    out.srcDeviceId = srcDeviceId;
    out.dstDeviceId = dstDeviceId;
    const auto report = AllocateZeroed<TpbP2PBandwidthReport>();
    if (!report) {
        TLOG_ERROR << "Init P2PBandwidth info failed.";
        return RESULT_ALLOCATION_FAILED;
    }
    const int ret = GetTestP2PBandwidth(srcDeviceId, dstDeviceId, *option, *report);
    if (ret != 0) {
        TLOG_ERROR << "TpbTestP2PBandwidth test failed on srcDeviceId " << srcDeviceId << " error code: " << ret;
        return ret;
    }
    out.unidirectional = report->pairs[0].unidirectional.results[0];
    out.bidirectional = report->pairs[0].bidirectional.results[0];
    return 0;
}

}  // namespace Component
