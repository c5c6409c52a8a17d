/*
 * Measures copy bandwidth of one device, or of one device pair, by building a one-size test option
 * and handing it to the shared calculators. The single-device path runs its tests one after
 * another, moves the first record of each report into the caller's struct and stops at the first
 * failure. The pair path makes one run that yields both directions' figures. Large option and
 * report records live in zeroed heap buffers, so an untouched report reads as having no results.
 * BandwidthReporterInit is a separate step: neither measuring method calls it.
 */
#include "Component/Memory/computing_bw_info_reporter.h"

#include <memory>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/card_type_predicates.h"
#include "Middleware/Bandwidth2/bandwidth_runner.h"
#include "Middleware/Bandwidth2/base_calculator.h"

namespace Component {

namespace {

// Both values must be non-negative, since the casts check no range: -1 would become 4294967295.
// Value-initialising the option leaves the fields not set here at zero.
TpbTestBandwidthOption OneSizeOption(int32_t executeTimes, int32_t dataSize)
{
    TpbTestBandwidthOption option{};
    option.executeTimes = static_cast<uint32_t>(executeTimes);
    option.rangeMode = BW_ONE_SIZE;
    option.dataSize = static_cast<uint32_t>(dataSize);
    option.skipWarmUp = false;
    return option;
}

} // namespace

ComputingBwInfoReporter::ComputingBwInfoReporter(int32_t deviceIdValue, int32_t executeTimesValue,
                                                 int32_t dataSizeValue)
    : deviceId(deviceIdValue), executeTimes(executeTimesValue), dataSize(dataSizeValue)
{
    // The single-device tests are looked up by calculator name, so the names must be registered
    // before the first GetTest call.
    BandwidthCalculator::RegisterAllCalculators(false);
}

int ComputingBwInfoReporter::BandwidthReporterInit()
{
    return BandwidthCalculator::BandwidthRuntimeInit();
}

int ComputingBwInfoReporter::GetTestD2DBandwidth(int32_t deviceIdValue, const TpbTestBandwidthOption& option,
                                                 TpbBandwidthReport& report)
{
    return BandwidthCalculator::RunSingleDeviceTest("D2DCalculator", deviceIdValue, option, report);
}

int ComputingBwInfoReporter::GetTestH2DBandwidth(int32_t deviceIdValue, const TpbTestBandwidthOption& option,
                                                 TpbBandwidthReport& report)
{
    // Binding comes before the run so that it is already in place when the host copies start. The
    // D2D test goes without it.
    BandwidthCalculator::BindCpuForHostCopies(deviceIdValue);
    return BandwidthCalculator::RunSingleDeviceTest("H2DCalculator", deviceIdValue, option, report);
}

int ComputingBwInfoReporter::GetTestD2HBandwidth(int32_t deviceIdValue, const TpbTestBandwidthOption& option,
                                                 TpbBandwidthReport& report)
{
    BandwidthCalculator::BindCpuForHostCopies(deviceIdValue);
    return BandwidthCalculator::RunSingleDeviceTest("D2HCalculator", deviceIdValue, option, report);
}

int ComputingBwInfoReporter::GetComputingBwInfo(int32_t deviceIdValue, ComputingBwInfo& out, const int32_t& cardType)
{
    const auto d2d = AllocateZeroed<TpbBandwidthReport>();
    const auto h2d = AllocateZeroed<TpbBandwidthReport>();
    const auto d2h = AllocateZeroed<TpbBandwidthReport>();
    const auto option = AllocateZeroed<TpbTestBandwidthOption>();
    // One check covers all four buffers. It comes before out is touched, so an allocation failure
    // leaves the caller's struct as it was.
    if (!d2d || !h2d || !d2h || !option) {
        TLOG_ERROR << "malloc memory failed.";
        return RESULT_ALLOCATION_FAILED;
    }
    *option = OneSizeOption(executeTimes, dataSize);
    out.deviceId = deviceIdValue;

    // A test that failed keeps its record too when it made one: it counts
    // the copies that failed.
    const auto keep = [](const TpbBandwidthReport& report, TpbBandwidthResult& record) {
        // A count of 0 means the test ended before making a record; the caller's field then keeps
        // its old value. Only entry 0 matters, because the option asks for a single data size.
        if (report.resultCount > 0) {
            record = report.results[0];
        }
    };
    int ret = GetTestD2DBandwidth(deviceIdValue, *option, *d2d);
    // The record is kept before ret is checked; swapping the two would lose the record of a
    // failing test.
    keep(*d2d, out.d2d);
    if (ret != 0) {
        TLOG_ERROR << "GetTestD2DBandwidth test failed on deviceId " << deviceIdValue << " error code: " << ret;
        return ret;
    }
    // On these cards h2d and d2h are never written although the result is 0, so the caller must
    // zero them beforehand to tell them from measured figures.
    if (Is520BCardType(cardType)) {
        return 0;
    }
    ret = GetTestH2DBandwidth(deviceIdValue, *option, *h2d);
    keep(*h2d, out.h2d);
    if (ret != 0) {
        TLOG_ERROR << "GetTestH2DBandwidth test failed on deviceId " << deviceIdValue << " error code: " << ret;
        return ret;
    }
    ret = GetTestD2HBandwidth(deviceIdValue, *option, *d2h);
    keep(*d2h, out.d2h);
    if (ret != 0) {
        TLOG_ERROR << "GetTestD2HBandwidth test failed on deviceId " << deviceIdValue << " error code: " << ret;
        return ret;
    }
    return 0;
}

ComputingP2PBwInfoReporter::ComputingP2PBwInfoReporter(int32_t srcDeviceIdValue, int32_t dstDeviceIdValue,
                                                       int32_t executeTimesValue, int32_t dataSizeValue)
    : srcDeviceId(srcDeviceIdValue), dstDeviceId(dstDeviceIdValue), executeTimes(executeTimesValue),
      dataSize(dataSizeValue)
{
}

int ComputingP2PBwInfoReporter::BandwidthReporterInit()
{
    return BandwidthCalculator::BandwidthRuntimeInit();
}

int ComputingP2PBwInfoReporter::GetTestP2PBandwidth(int32_t srcDeviceIdValue, int32_t dstDeviceIdValue,
                                                    const TpbTestBandwidthOption& option, TpbP2PBandwidthReport& report)
{
    return BandwidthCalculator::RunPairTest(srcDeviceIdValue, dstDeviceIdValue, option, report);
}

int ComputingP2PBwInfoReporter::GetComputingP2PBwInfo(int32_t srcDeviceIdValue, int32_t dstDeviceIdValue,
                                                      ComputingP2PBwInfo& out)
{
    const auto option = AllocateZeroed<TpbTestBandwidthOption>();
    if (!option) {
        TLOG_ERROR << "Init TestBandwidth option failed.";
        return RESULT_ALLOCATION_FAILED;
    }
    *option = OneSizeOption(executeTimes, dataSize);
    out.srcDeviceId = srcDeviceIdValue;
    out.dstDeviceId = dstDeviceIdValue;
    // Both ids are already in out when this allocation fails, so a caller can still tell which
    // pair the error belongs to.
    const auto report = AllocateZeroed<TpbP2PBandwidthReport>();
    if (!report) {
        TLOG_ERROR << "Init P2PBandwidth info failed.";
        return RESULT_ALLOCATION_FAILED;
    }
    const int ret = GetTestP2PBandwidth(srcDeviceIdValue, dstDeviceIdValue, *option, *report);
    if (ret != 0) {
        TLOG_ERROR << "TpbTestP2PBandwidth test failed on srcDeviceId " << srcDeviceIdValue << " error code: " << ret;
    }
    // After a failed run the results are copied only if the report counts exactly one pair. With
    // pairCount 0 there is nothing to hand on, and out keeps its earlier results. The test's code
    // is returned in either case.
    if (ret == 0 || report->pairCount == 1) {
        out.unidirectional = report->pairs[0].unidirectional.results[0];
        out.bidirectional = report->pairs[0].bidirectional.results[0];
    }
    return ret;
}

} // namespace Component
