/*
 * Takes a bandwidth test from a class name to a filled report. RunSingleDeviceTest and RunPairTest
 * first make the runtime ready, then let RunCalculator create, execute and delete the calculator,
 * and last copy the records from a local vector into the caller's report. The return code and the
 * report are separate results: the report is filled whenever the expected number of records
 * exists, even when the code tells of a failure.
 */
#include "Middleware/Bandwidth2/bandwidth_runner.h"

#include <memory>

#include "Common/log.h"
#include "Common/result_code.h"
#include "Middleware/Bandwidth2/base_calculator.h"
#include "Middleware/Bandwidth2/single_chip_calculator.h"
#include "Middleware/DynamicLib/runtime_wait.h"
#include "Middleware/DynamicLib/tmc_manager.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "Utils/stop_request.h"
#include "safestr.h"

namespace BandwidthCalculator {

int BandwidthRuntimeInit()
{
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    // Checked before the runtime is initialised, so that an incompletely bound library is reported
    // under its own code and not as a failed initialisation.
    if (!zvcl.allSymbolsLoaded) {
        return zvcl.ReportNotLoaded();
    }
    return TmcManager::Initialize(TmcManager::InitializedFlag());
}

int RunCalculator(const std::string& className, const std::vector<uint32_t>& params,
                  const TpbTestBandwidthOption& option, size_t expected, std::vector<TpbBandwidthResult>& results)
{
    // The unique_ptr owns the created object, so it is deleted on each return below.
    const std::unique_ptr<BaseCalculator> calculator(Reflection::CreateObject(className));
    if (!calculator) {
        return RESULT_MISSING_OBJECT;
    }
    // Execute appends, so records left by an earlier call would spoil the count check at the end.
    results.clear();
    const int ret = calculator->Execute(params, option, results);
    if (ret != 0) {
        return ret;
    }
    return results.size() == expected ? RESULT_OK : RESULT_GENERAL_FAILURE;
}

int FillBandwidthReport(TpbBandwidthReport& report, const TpbBandwidthResult& result)
{
    report.resultCount = 1;
    if (memcpy_s(&report.results[0], sizeof(TpbBandwidthResult), &result, sizeof(TpbBandwidthResult)) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    return RESULT_OK;
}

int FillP2PReport(TpbP2PBandwidthReport& report, int32_t srcDeviceId, const TpbBandwidthResult& uni,
                  const TpbBandwidthResult& bi)
{
    TpbP2PPairResult& pair = report.pairs[0];
    // Both copies come before the counts: after a failed copy pairCount keeps the value the caller
    // gave it.
    if (memcpy_s(&pair.unidirectional.results[0], sizeof(TpbBandwidthResult), &uni, sizeof(TpbBandwidthResult)) != 0 ||
        memcpy_s(&pair.bidirectional.results[0], sizeof(TpbBandwidthResult), &bi, sizeof(TpbBandwidthResult)) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    report.pairCount = 1;
    pair.srcDeviceId = srcDeviceId;
    pair.chipType = uni.chipType;
    pair.unidirectional.resultCount = 1;
    pair.bidirectional.resultCount = 1;
    return RESULT_OK;
}

int RunSingleDeviceTest(const char* className, int deviceId, const TpbTestBandwidthOption& option,
                        TpbBandwidthReport& report)
{
    int ret = BandwidthRuntimeInit();
    if (ret != 0) {
        return ret;
    }
    std::vector<TpbBandwidthResult> results;
    ret = RunCalculator(className, {static_cast<uint32_t>(deviceId)}, option, 1, results);
    // A failed measurement reports its record too: it counts the copies
    // that failed.
    if (results.size() != 1) {
        // ret is not 0 here, because RunCalculator answers 0 only with exactly one record.
        return ret;
    }
    const int filled = FillBandwidthReport(report, results.front());
    // A failed copy outranks the measurement's code. Otherwise ret goes through, so a caller can
    // receive a failure code together with a filled report.
    return filled != 0 ? filled : ret;
}

int RunPairTest(int srcDeviceId, int dstDeviceId, const TpbTestBandwidthOption& option, TpbP2PBandwidthReport& report)
{
    int ret = BandwidthRuntimeInit();
    if (ret != 0) {
        return ret;
    }
    std::vector<TpbBandwidthResult> results;
    ret = RunCalculator("P2PCalculator", {static_cast<uint32_t>(srcDeviceId), static_cast<uint32_t>(dstDeviceId)},
                        option, 2, results);
    // A test that failed, was stopped or given up reports what it measured
    // before all the same.
    if (results.size() != 2) {
        return ret;
    }
    // The order of the records matters: the first is stored as the unidirectional result, the
    // second as the bidirectional one.
    const int filled = FillP2PReport(report, srcDeviceId, results[0], results[1]);
    return filled != 0 ? filled : ret;
}

void BindCpuForHostCopies(int deviceId)
{
    if (BindDeviceAffinityCpu(deviceId) != 0) {
        TLOG_WARN << "Failed to bind the affinity CPU.";
    }
}

} // namespace BandwidthCalculator
