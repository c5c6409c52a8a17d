/*
 * Runs a call on a thread of its own and lets the caller stop waiting for it. Both sides share one
 * heap record under a mutex: the call's thread stores the result and marks it returned, while the
 * waiting side may mark it given up. Whichever mark comes first under the lock decides whether the
 * thread is joined or detached, and a process-wide counter tracks the detached calls that still
 * run.
 */
#include "Utils/bounded_call.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>

#include "Common/log.h"
#include "Common/result_code.h"
#include "Utils/stop_request.h"

namespace Utils {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting caller looks at the stop conditions.
constexpr std::chrono::milliseconds STOP_POLL(20);

// Never destroyed: a given-up call may return while the process exits.
std::atomic<size_t> GivenUpCalls{0};

} // namespace

// What the caller and the call's thread share; it lives as long as either.
struct BoundedCall::Shared {
    std::mutex mutex;
    std::condition_variable returnedSignal;
    bool returned = false;
    bool givenUp = false;
    int result = RESULT_GENERAL_FAILURE;
};

// After a finished Wait, shared is empty and nothing is left to do. Otherwise the call is given up
// here or, if it has returned already, its thread is joined.
BoundedCall::~BoundedCall()
{
    if (shared && !GiveUp()) {
        thread.join();
    }
}

bool BoundedCall::Start(std::function<int()> call)
{
    if (shared) {
        TLOG_ERROR << "A bounded call was started twice.";
        return false;
    }
    // shared is filled only once the thread has really started, so after a failed Start the
    // destructor has nothing to join and Wait answers NOT_STARTED.
    auto state = std::make_shared<Shared>();
    try {
        thread = std::thread([state, work = std::move(call)]() mutable {
            int result = RESULT_GENERAL_FAILURE;
            try {
                result = work();
            } catch (const std::exception& e) {
                TLOG_NAMED(Common::LEVEL_ERROR, "BoundedCall") << "The call failed: " << e.what();
            } catch (...) {
                TLOG_NAMED(Common::LEVEL_ERROR, "BoundedCall") << "The call failed.";
            }
            // What the call holds goes before it counts as returned.
            work = nullptr;
            std::lock_guard<std::mutex> lock(state->mutex);
            state->result = result;
            state->returned = true;
            // GiveUp sets the mark and raises the counter under this same lock, so a given-up call
            // is subtracted once, and only after it was added.
            if (state->givenUp) {
                GivenUpCalls.fetch_sub(1);
            }
            state->returnedSignal.notify_all();
        });
    } catch (const std::system_error& e) {
        TLOG_ERROR << "Failed to start the thread of a bounded call: " << e.what();
        return false;
    }
    shared = std::move(state);
    return true;
}

CallEnd BoundedCall::Wait(Clock::time_point deadline, const std::function<bool()>& stopped, int& result,
                          const StopGrace& grace, std::chrono::seconds* graceGiven)
{
    if (!shared) {
        return CallEnd::NOT_STARTED;
    }
    bool stopSeen = false;
    Clock::time_point stopSeenAt;
    std::chrono::seconds graceNow = STOP_GRACE;
    Clock::time_point giveUpAfterStop = Clock::time_point::max();
    // Looked at without the lock: the conditions may take locks of their own.
    const auto lookAtStop = [&](Clock::time_point now) {
        if (!stopSeen && (IsStopRequested() || (stopped && stopped()))) {
            stopSeen = true;
            stopSeenAt = now;
        }
        // The grace counts from the first sighting of the stop, not from now: if grace() answers 2
        // s and later 5 s, the limit moves from stopSeenAt + 2 s to stopSeenAt + 5 s.
        if (stopSeen) {
            graceNow = grace ? grace() : STOP_GRACE;
            giveUpAfterStop = stopSeenAt + graceNow;
        }
    };
    CallEnd end = CallEnd::RETURNED;
    for (;;) {
        const Clock::time_point now = Clock::now();
        lookAtStop(now);
        // With a deadline 50 ms away and no stop, the waits end at about 20, 40 and 50 ms.
        const Clock::time_point until = std::min({deadline, giveUpAfterStop, now + STOP_POLL});
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            if (shared->returnedSignal.wait_until(lock, until, [this] { return shared->returned; })) {
                break;
            }
        }
        const Clock::time_point later = Clock::now();
        // A grace that grew meanwhile holds.
        lookAtStop(later);
        if (later >= giveUpAfterStop || later >= deadline) {
            // When both limits have passed, the stop wins over the deadline.
            end = later >= giveUpAfterStop ? CallEnd::STOPPED : CallEnd::TIMED_OUT;
            break;
        }
    }
    if (end != CallEnd::RETURNED && GiveUp()) {
        if (end == CallEnd::STOPPED && graceGiven != nullptr) {
            *graceGiven = graceNow;
        }
        return end;
    }
    // It returned (perhaps just as it was about to be given up).
    result = shared->result;
    // The thread leaves the record's result alone once returned is set, and that was seen under
    // the lock, so reading it above needed no lock.
    thread.join();
    shared.reset();
    return CallEnd::RETURNED;
}

bool BoundedCall::GiveUp()
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->returned) {
            return false;
        }
        shared->givenUp = true;
        GivenUpCalls.fetch_add(1);
    }
    thread.detach();
    shared.reset();
    return true;
}

CallEnd RunBounded(std::function<int()> call, std::chrono::milliseconds limit, const std::function<bool()>& stopped,
                   int& result)
{
    BoundedCall bounded;
    if (!bounded.Start(std::move(call))) {
        return CallEnd::NOT_STARTED;
    }
    return bounded.Wait(Clock::now() + limit, stopped, result);
}

size_t UnfinishedCalls()
{
    return GivenUpCalls.load();
}

} // namespace Utils
