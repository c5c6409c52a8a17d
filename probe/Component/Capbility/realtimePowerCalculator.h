// A sampling thread that records the peak power of one device while an
// operator load runs on it: it reads the device's power about every 100
// microseconds until it is stopped.
#ifndef TAMRIX_REALTIME_POWER_CALCULATOR_H
#define TAMRIX_REALTIME_POWER_CALCULATOR_H

#include <cstdint>

#include "Utils/thread.h"

namespace Component {
namespace Capbility {

class RealtimePowerCalculator : public Utils::Thread {
public:
    explicit RealtimePowerCalculator(int32_t deviceId);
    // Stops the sampler and joins its thread.
    ~RealtimePowerCalculator() override;

    // Samples until stopped (or until a power query fails), then clears the
    // running flag. The object may be started again after a join; the peak
    // is never reset.
    void Run() override;

    // The highest power read, in watts; 0 when none was read. Read it after
    // Utils::Thread::Join.
    float GetRealtimePower() const { return peakPower_; }

    // 0, or 2 when a query failed or nothing was read (logged).
    int ComputeRealtimePower();

private:
    int32_t deviceId_;
    float peakPower_ = 0;
};

} // namespace Capbility
} // namespace Component

#endif
