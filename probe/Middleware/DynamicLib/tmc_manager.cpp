#include "tmc_manager.h"

#include "Common/log.h"
#include "Common/result_code.h"
#include "Middleware/DynamicLib/tmc_class.h"

namespace TmcManager {

bool& InitializedFlag()
{
    static bool initialized = false;
    return initialized;
}

int Initialize(bool& initialized)
{
    if (initialized) {
        return 0;
    }
    TMCClass& tmc = TMCClass::GetInstance();
    if (!tmc.allSymbolsLoaded) {
        return tmc.ReportNotLoaded();
    }
    const int ret = tmc.tmcInit(nullptr);
    if (ret != 0) {
        TLOG_FATAL << "Init tmc module failed: " << ret;
        return RESULT_RUNTIME_INIT_FAILED;
    }
    initialized = true;
    return 0;
}

void DeInitialize()
{
    bool& initialized = InitializedFlag();
    if (!initialized) {
        return;
    }
    const int ret = TMCClass::GetInstance().tmcFinalize();
    if (ret != 0) {
        TLOG_ERROR << "Finalize tmc module failed: " << ret;
        return;
    }
    initialized = false;
}

} // namespace TmcManager
