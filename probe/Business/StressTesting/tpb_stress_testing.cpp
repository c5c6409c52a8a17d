/*
 * Runs the D2D, H2D, D2H and P2P bandwidth tests through BandwidthCalculator and leaves the
 * figures in the caller's report. The single-device tests share TestSingleDevice, which refuses
 * null arguments and picks the test by class name; the pair test has its own runner. On some card
 * types the D2D figures are rewritten in place after the test.
 */
#include "Business/StressTesting/tpb_stress_testing.h"

#include <cmath>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"
#include "Middleware/Bandwidth2/bandwidth_runner.h"
#include "Utils/stop_request.h"

namespace {

constexpr double D2D_FOLD_LIMIT = 1228;
constexpr double D2D_FOLD_STEP = 10;
constexpr unsigned int DEVICES_PER_HALF = 8;

// The single-device test of one kind into report.
int TestSingleDevice(const char* className, int deviceId, const TpbTestBandwidthOption* option,
                     TpbBandwidthReport* report)
{
    if (option == nullptr || report == nullptr) {
        return RESULT_MISSING_OBJECT;
    }
    return BandwidthCalculator::RunSingleDeviceTest(className, deviceId, *option, *report);
}

} // namespace

int TpbStressTestingInit()
{
    return BandwidthCalculator::BandwidthRuntimeInit();
}

void AdjustD2DEntry(TpbBandwidthEntry& entry)
{
    // Each call doubles the value again, so an entry must pass through here exactly once.
    const double doubled = 2 * entry.bandwidth;
    if (doubled < D2D_FOLD_LIMIT) {
        entry.bandwidth = doubled;
        return;
    }
    // Subtract 10 until below 1228.
    const double steps = std::floor((doubled - D2D_FOLD_LIMIT) / D2D_FOLD_STEP) + 1;
    // Bandwidth 700 doubles to 1400, takes 18 steps and becomes 1220; exactly 1228 takes one step
    // to 1218. The time is stretched by doubled / folded, so bandwidth times time still equals the
    // doubled figure times the measured time.
    const double folded = doubled - steps * D2D_FOLD_STEP;
    entry.elapsedTime = entry.elapsedTime * doubled / folded;
    entry.bandwidth = folded;
}

int TpbTestD2DBandwidth(int deviceId, const TpbTestBandwidthOption* option, TpbBandwidthReport* report)
{
    const int tested = TestSingleDevice("D2DCalculator", deviceId, option, report);
    // A stopped test reports what it measured, adjusted like a complete one.
    if (tested != 0 && tested != RESULT_INTERRUPTED) {
        return tested;
    }
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    // If this query fails, its code replaces the test's and the report keeps its unadjusted
    // figures.
    const int ret = HardwareManager::GetFirstCardType(&cardType);
    if (ret != 0) {
        return ret;
    }
    if (IsD2DKernelCardType(cardType)) {
        return tested;
    }
    for (TpbBandwidthResult& result : report->results) {
        for (TpbBandwidthEntry& entry : result.entries) {
            AdjustD2DEntry(entry);
        }
    }
    // Passes on RESULT_INTERRUPTED, so the caller can tell a stopped test from a complete one.
    return tested;
}

int TpbTestH2DBandwidth(int deviceId, const TpbTestBandwidthOption* option, TpbBandwidthReport* report)
{
    // Comes before the argument check, so a call refused for a null option has already asked for
    // the binding.
    BandwidthCalculator::BindCpuForHostCopies(deviceId);
    return TestSingleDevice("H2DCalculator", deviceId, option, report);
}

int TpbTestD2HBandwidth(int deviceId, const TpbTestBandwidthOption* option, TpbBandwidthReport* report)
{
    BandwidthCalculator::BindCpuForHostCopies(deviceId);
    return TestSingleDevice("D2HCalculator", deviceId, option, report);
}

int TpbTestP2PBandwidth(int srcDeviceId, int dstDeviceId, const TpbTestBandwidthOption* option,
                        TpbP2PBandwidthReport* report)
{
    if (option == nullptr || report == nullptr) {
        return RESULT_MISSING_OBJECT;
    }
    return BandwidthCalculator::RunPairTest(srcDeviceId, dstDeviceId, *option, *report);
}

bool IsUnsupportedP2PPair(int srcDeviceId, int dstDeviceId, int cardType)
{
    if (!IsAxA1CardType(cardType)) {
        return false;
    }
    // As unsigned, a negative id becomes huge and falls outside the lower half; the signed
    // comparisons with `half` keep it out of the upper one.
    const auto src = static_cast<unsigned int>(srcDeviceId);
    const auto dst = static_cast<unsigned int>(dstDeviceId);
    const int half = static_cast<int>(DEVICES_PER_HALF);
    // Across the halves only partners eight apart are supported: 0 to 8 passes, 0 to 9 is refused.
    // Pairs within one half pass. The return below applies the same rule in the other direction,
    // so 9 to 1 passes and 9 to 0 does not.
    if (src < DEVICES_PER_HALF && dstDeviceId >= half && dstDeviceId != srcDeviceId + half) {
        return true;
    }
    return dst < DEVICES_PER_HALF && srcDeviceId >= half && srcDeviceId != dstDeviceId + half;
}
