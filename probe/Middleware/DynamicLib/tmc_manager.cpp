/*
 * Starts the runtime unless it is already running, and shuts it down once no call is left on it.
 * The flag links the two: Initialize sets it after a successful tmcInit, and DeInitialize clears
 * it after a successful tmcFinalize. A shutdown that is skipped, late or failed leaves it set, so
 * a later Initialize does not call tmcInit again.
 */
#include "tmc_manager.h"

#include <string>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Middleware/DynamicLib/tmc_class.h"
#include "Utils/bounded_call.h"

namespace TmcManager {

namespace {

constexpr std::chrono::seconds FINALIZE_LIMIT(30);

} // namespace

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
        SetLastErrorInfo(RESULT_RUNTIME_INIT_FAILED, "tmcInit returned " + std::to_string(ret));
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
    // Asked before finalising, because a given-up call may still be using the runtime.
    const size_t unfinished = Utils::UnfinishedCalls();
    if (unfinished != 0) {
        TLOG_WARN << "The runtime is not finalized: " << unfinished << " calls on the devices have not returned.";
        return;
    }
    int ret = 0;
    const Utils::CallEnd end =
        Utils::RunBounded([] { return TMCClass::GetInstance().tmcFinalize(); }, FINALIZE_LIMIT, nullptr, ret);
    if (end == Utils::CallEnd::TIMED_OUT || end == Utils::CallEnd::STOPPED) {
        TLOG_ERROR << "Finalize tmc module did not end in time; it is left to run.";
        return;
    }
    // A call that was not started cannot report through ret, so end is tested as well.
    if (end == Utils::CallEnd::NOT_STARTED || ret != 0) {
        TLOG_ERROR << "Finalize tmc module failed: " << ret;
        return;
    }
    initialized = false;
}

} // namespace TmcManager
