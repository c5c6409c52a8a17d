// The computing capability of a device, as the flops command shows it and
// the fault diagnosis judges it.
//
// Two roads, chosen by the first card's type:
//  - the default road (training cards 5..29, or when the caller forces it):
//    the one device, timed by the flops calculator in up to 13 attempts
//    until the figure exceeds the built-in reference of its card type and
//    data type, with the device's peak power sampled meanwhile;
//  - the card road (every other card type): every device of the card that
//    holds the device is timed once and the figures are summed; the peak
//    power is sampled while operator runners load all of them for 5 seconds.
// A stop request (Utils::IsStopRequested) ends either road with
// RESULT_INTERRUPTED, after everything started is joined: between two
// measurements, or within the grace of a kernel in hand (twice the longest
// kernel its runner has timed, or before one has ended the time the chip's
// minimum compute figure gives it, see OpsRunner::KernelDurations and
// HealthyKernelTime); no figure taken while it was pending is
// reported. A device whose kernel does not finish within the "Flop" time
// limit ends either road with RESULT_TIMED_OUT (the last-error record says
// which device and what). Neither road starts when a device it would load
// holds work given up earlier
// (Middleware/DynamicLib/runtime_wait.h): RESULT_TIMED_OUT again, the
// last-error record saying which device.
#ifndef TAMRIX_COMPUTING_CAP_REPORTER_H
#define TAMRIX_COMPUTING_CAP_REPORTER_H

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "Component/Capbility/flops_records.h"

namespace Component {
namespace Capbility {

// Reference figures (TFLOPS, TOPS for int8) by card type: fp16, fp32, hf32,
// int8, bf16. Card types without a row run one attempt.
const std::map<int, std::array<int32_t, 5>>& FlopsReferenceTable();
// The table column of a data type: fp32 1, hf32 2, int8 3, bf16 4, else 0.
size_t FlopsReferenceColumn(int32_t dataType);

class ComputingCapReporter {
public:
    // dataType as in FlopsTestParam; a non-zero flag forces the default road.
    ComputingCapReporter(int32_t deviceId, int32_t executeTimes, int32_t dataType, int32_t flag);

    // Fills result (start from an empty record): 0, RESULT_INTERRUPTED,
    // RESULT_TIMED_OUT, or the code of the step that failed (the first card
    // type's query, the flops calculator, 2 for the card road's other
    // failures). Every thread started is joined before it returns.
    int GetComputingCap(TpbFlopsResult& result);

    int GetComputingCapDefault(TpbFlopsResult& result);
    int GetComputingCapInfer(TpbFlopsResult& result, int32_t firstCardType);
    // The peak power of this reporter's device while runners load the given
    // devices for 5 seconds: 0 with power set, 2, RESULT_INTERRUPTED when a
    // stop request cut the 5 seconds short, or RESULT_TIMED_OUT when a kernel
    // did not end with the load.
    int GetRealtimePowerInfer(const std::vector<int>& deviceIds, int32_t firstCardType, float& power);

    int32_t deviceId;
    int32_t executeTimes;
    int32_t dataType;
    bool flag;
};

} // namespace Capbility
} // namespace Component

#endif
