#include "Utils/stop_request.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "Common/log.h"

namespace Utils {
namespace {

std::atomic<bool> StopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the stop request");

} // namespace

void InstallHandler(void (*handler)(int), int signalNumber)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)sigaction(signalNumber, &action, nullptr);
}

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

void SleepUnless(std::chrono::steady_clock::duration period, std::chrono::milliseconds slice,
                 const std::function<bool()>& over)
{
    const auto end = std::chrono::steady_clock::now() + period;
    while (!over()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(slice, end - now));
    }
}

void SleepUnlessStopped(std::chrono::steady_clock::duration period, std::chrono::milliseconds slice)
{
    SleepUnless(period, slice, IsStopRequested);
}

} // namespace Utils
