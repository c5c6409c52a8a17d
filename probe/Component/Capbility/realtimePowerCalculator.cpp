/*
 * Polls one device's power in a thread and keeps the highest reading. Run samples through
 * ComputeRealtimePower until the running flag is cleared or a query fails, then clears the flag
 * itself. The peak is not locked, so it is read after the join.
 */
#include "Component/Capbility/realtimePowerCalculator.h"

#include <cerrno>
#include <cmath>
#include <ctime>

#include <boost/format.hpp>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/chip.h"

namespace Component {
namespace Capbility {

namespace {

constexpr float NO_POWER = 0.000001f;
constexpr long SAMPLE_PAUSE_NS = 100000;

void SamplePause()
{
    struct timespec remaining {
        0, SAMPLE_PAUSE_NS
    };
    // An interrupted nanosleep writes the time left into the same struct, so the retry sleeps only
    // for the remainder.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

} // namespace

RealtimePowerCalculator::RealtimePowerCalculator(int32_t deviceId) : deviceId_(deviceId) {}

RealtimePowerCalculator::~RealtimePowerCalculator()
{
    Stop();
    Finish();
}

void RealtimePowerCalculator::Run()
{
    (void)ComputeRealtimePower();
    Stop();
}

int RealtimePowerCalculator::ComputeRealtimePower()
{
    const HardwareManager::Chip chip(deviceId_);
    while (IsRunning()) {
        double power = 0.0;
        if (chip.GetChipRealtimePower(&power) != 0) {
            TLOG_ERROR << (boost::format("Get device power failed! deviceid = %d") % deviceId_).str();
            return RESULT_GENERAL_FAILURE;
        }
        // A peak still at about 0 counts as not set and takes whatever reading comes.
        if (std::fabs(peakPower_) < NO_POWER || power > static_cast<double>(peakPower_)) {
            peakPower_ = static_cast<float>(power);
        }
        SamplePause();
    }
    if (std::fabs(peakPower_) < NO_POWER) {
        TLOG_ERROR << "Get realtimePower failed.";
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

} // namespace Capbility
} // namespace Component
