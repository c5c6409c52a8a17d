// The flops service: the flops command's test under a watchdog, which logs
// "Flop test timeout." every configured period ("TimeOut"/"Flop" of
// config.json) while the test runs. One object per flops run.
#ifndef TAMRIX_FLOP_SERVICE_H
#define TAMRIX_FLOP_SERVICE_H

#include <cstdint>

#include "Component/Capbility/flops_records.h"
#include "Service/base_service.h"

namespace Service {

class FlopService : public BaseService {
public:
    FlopService(int32_t deviceId, int32_t executeTimes, int32_t dataType);
    ~FlopService() override = default;

    // Runs TestAiFlops on the calling thread into result (an empty record),
    // then stops the watchdog: TestAiFlops's result.
    int StartFlopTest(TpbFlopsResult& result);

    int32_t deviceId;
    int32_t executeTimes;
    int32_t dataType;
};

} // namespace Service

#endif
