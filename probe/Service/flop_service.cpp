#include "Service/flop_service.h"

#include "Common/log.h"
#include "Component/Capbility/capbility.h"
#include "Utils/stop_request.h"

namespace Service {

FlopService::FlopService(int32_t deviceId, int32_t executeTimes, int32_t dataType)
    : BaseService("Flop", "Flop test timeout."), deviceId(deviceId), executeTimes(executeTimes), dataType(dataType)
{
}

int FlopService::StartFlopTest(TpbFlopsResult& result)
{
    const int ret = TestAiFlops(deviceId, static_cast<uint32_t>(executeTimes), result, dataType);
    if (ret != 0 && ret != Utils::RESULT_INTERRUPTED) {
        TLOG_ERROR << "Failed to test AI flops.";
    }
    Stop();
    return ret;
}

}  // namespace Service
