#include "Utils/stop_request.h"

#include <atomic>

#include "Common/log.h"

namespace Utils {
namespace {

std::atomic<bool> StopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the stop request");

} // namespace

void RequestStop()
{
    StopRequested.store(true);
}

bool IsStopRequested()
{
    return StopRequested.load();
}

int EndInterrupted(const std::string& work)
{
    TLOG_WARN << work << " was interrupted by a stop request.";
    return RESULT_INTERRUPTED;
}

} // namespace Utils
