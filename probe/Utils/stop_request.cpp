#include "Utils/stop_request.h"

#include <atomic>

namespace Utils {
namespace {

std::atomic<bool> StopRequested {false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the stop request");

}  // namespace

void RequestStop()
{
    StopRequested.store(true);
}

bool IsStopRequested()
{
    return StopRequested.load();
}

}  // namespace Utils
