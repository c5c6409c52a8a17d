// Running a bandwidth calculator by class name, as the bandwidth command's
// business functions and the diagnosis' bandwidth reporters both do: the
// readiness of the device side, creation, Execute, and the copy of the
// results into the caller's report buffers.
#ifndef TAMRIX_BANDWIDTH_RUNNER_H
#define TAMRIX_BANDWIDTH_RUNNER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Middleware/Bandwidth2/bandwidth_records.h"

namespace BandwidthCalculator {

// 0 when the device-management library is completely bound and the NPU
// runtime is initialised (once per process); 19 when a library is not
// completely bound (recorded with the library's name as the last error); 18
// when the runtime initialisation failed.
int BandwidthRuntimeInit();

// Creates the calculator registered under className, runs it once on params
// and deletes it. 0 with exactly `expected` records in results; 5 when no
// calculator is registered under the name; the calculator's code; 2 when it
// answered 0 without the expected records.
int RunCalculator(const std::string& className, const std::vector<uint32_t>& params,
                  const TpbTestBandwidthOption& option, size_t expected, std::vector<TpbBandwidthResult>& results);

// resultCount 1 and the result as the report's first: 0, or 2 when the
// copy failed.
int FillBandwidthReport(TpbBandwidthReport& report, const TpbBandwidthResult& result);

// The pair test's report: both results in the first pair entry, then
// pairCount 1, the source id, the destination's chip type and both result
// counts 1. 0, or 2 when a copy failed (the counts are then not written).
int FillP2PReport(TpbP2PBandwidthReport& report, int32_t srcDeviceId, const TpbBandwidthResult& uni,
                  const TpbBandwidthResult& bi);

// The test of one device with the calculator registered under className:
// BandwidthRuntimeInit, RunCalculator, FillBandwidthReport. 0 or the first
// failing step's code; after RESULT_INTERRUPTED or RESULT_TIMED_OUT (a copy
// given up, runtime_wait.h) the report holds what was measured before, and
// after a failed measurement the device's record with its count of failed
// copies.
int RunSingleDeviceTest(const char* className, int deviceId, const TpbTestBandwidthOption& option,
                        TpbBandwidthReport& report);

// The P2P test of one pair: BandwidthRuntimeInit, RunCalculator,
// FillP2PReport. 0 or the first failing step's code; once the calculator
// measured (also when a mode failed, was stopped or given up, see
// RESULT_INTERRUPTED and RESULT_TIMED_OUT) the report holds what was
// measured.
int RunPairTest(int srcDeviceId, int dstDeviceId, const TpbTestBandwidthOption& option, TpbP2PBandwidthReport& report);

// BindDeviceAffinityCpu before a host-device test; a failure is only logged
// ("Failed to bind the affinity CPU.").
void BindCpuForHostCopies(int deviceId);

} // namespace BandwidthCalculator

#endif
