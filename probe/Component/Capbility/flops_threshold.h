// The compute-power thresholds of a chip in config.json's "ConfigSetting",
// "<keyBase>.flops.warn" and "<keyBase>.flops.min" (TFLOPS), against which
// the diagnosis judges the chip's flops figure, and what the minimum tells of
// a healthy chip: how long one of its operator kernels takes at most, the
// grace of a kernel in hand after a stop while its load has timed none
// (OpsRunner::KernelDurations).
#ifndef TAMRIX_FLOPS_THRESHOLD_H
#define TAMRIX_FLOPS_THRESHOLD_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace Component {
namespace Capbility {

// The key base of a device's chip: its name without a leading "Tamrix "
// ("740 A"); chips whose name then begins with "520B" or "520P" are keyed by
// the short name of the first card's type instead ("260I-Duo"). 0; the
// chip-name query's code, or 2 for an empty name (keyBase untouched).
int FlopsKeyBase(int32_t deviceId, std::string& keyBase);

// The figure "<keyBase>.flops.min" of the device's chip when it is a number
// above 0 (a figure of 0 or none at all bounds no kernel). Reads the
// configuration: call it on the command's thread.
std::optional<double> ConfiguredMinimumFlops(int32_t deviceId);

// How long one cube execution of the flops and power tests' kernel
// (FlopCalculator::CubeFigure's work) takes at most on a chip whose figure
// is minimumFlops, while `sharing` such kernels run on the chip at once,
// rounded up to whole milliseconds. None for fp32 and hf32, whose rate the
// figure (fp16's) does not bound; int8 and bf16 run at least as fast as
// fp16.
std::optional<std::chrono::milliseconds> HealthyCubeTime(double minimumFlops, int32_t aiCores, int32_t chipType,
                                                         int32_t cardType, int32_t dataType, int32_t executeTimes,
                                                         int32_t sharing);

// HealthyCubeTime of the device's chip (its AI cores, chip type and
// ConfiguredMinimumFlops) for a kernel of cardType's family; none when the
// chip cannot be read or has no minimum figure. Reads the configuration:
// call it on the command's thread.
std::optional<std::chrono::milliseconds> HealthyKernelTime(int32_t deviceId, int32_t cardType, int32_t dataType,
                                                           int32_t executeTimes, int32_t sharing);

} // namespace Capbility
} // namespace Component

#endif
