/*
 * Runs the flops measurement on the calling thread and then ends the watchdog, whatever the result
 * was.
 */
#include "Service/flop_service.h"

#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Capbility/capbility.h"
#include "Utils/stop_request.h"

namespace Service {

FlopService::FlopService(int32_t deviceIdValue, int32_t executeTimesValue, int32_t dataTypeValue)
    : BaseService("Flop", "Flop test timeout."), deviceId(deviceIdValue), executeTimes(executeTimesValue),
      dataType(dataTypeValue)
{
}

int FlopService::StartFlopTest(TpbFlopsResult& result)
{
    const int ret = TestAiFlops(deviceId, static_cast<uint32_t>(executeTimes), result, dataType);
    // An interrupted run ended on request, so its code is passed on without an error record; other
    // non-zero codes are logged.
    if (ret != 0 && ret != RESULT_INTERRUPTED) {
        TLOG_ERROR << "Failed to test AI flops.";
    }
    Stop();
    return ret;
}

} // namespace Service
