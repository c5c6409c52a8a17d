// Bounded waits on calls that may block for ever: a kernel that never ends, a
// copy over a link that stalled. The call runs on a thread of its own; its
// caller waits until the call returns, until a deadline passes, or until a
// stop (the process-wide stop request, or the caller's own stop condition)
// has been pending for STOP_GRACE (or the caller's own StopGrace), whichever
// comes first:
//
//     int result = 0;
//     const Utils::CallEnd end = Utils::RunBounded([stream] { return Synchronize(stream); },
//                                                   limit, [this] { return !IsRunning(); }, result);
//
// A call that has not returned by then is given up: its thread goes on
// (detached) and the caller continues. Such a call must own or share
// everything it touches (capture by value or by shared_ptr, never the
// caller's stack), and its caller must leave alone what the call works on (a
// stream, its memory, the device): a platform may block, or fail, when they
// are released under running work. They stay with the platform until the
// process ends.
//
// While a given-up call has not returned (UnfinishedCalls), the process must
// neither finalise the platform nor run the exit handlers of its libraries,
// which may wait for that work too: the program ends with _exit once its
// output and logs are written.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "Common/stop_grace.h"

namespace Utils {

// How long a call may still run once a stop is pending: a unit of work in
// hand that ends within it is finished and released as usual.
using Common::STOP_GRACE;

// A grace of the caller's own in place of STOP_GRACE, for work whose healthy
// units may take longer (e.g. the longest kernel of the load so far). It is
// asked again while the stop is pending, so that it may grow as the caller
// learns more; the deadline still bounds the call.
using StopGrace = std::function<std::chrono::seconds()>;

enum class CallEnd {
    RETURNED,    // the call returned: its result is valid
    TIMED_OUT,   // the deadline passed first; the call was given up
    STOPPED,     // a stop was pending for its grace first; the call was given up
    NOT_STARTED, // no thread could be started: the call was not made (logged)
};

// One call on a thread of its own. Start it, then Wait for it once; calls
// that need to run side by side each get a BoundedCall and are waited for one
// after the other with the same deadline.
class BoundedCall {
public:
    BoundedCall() = default;
    // A call started and not waited for is given up.
    ~BoundedCall();
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    // Starts `call`; false (logged) when no thread could be started.
    bool Start(std::function<int()> call);

    // Waits for the started call as described above; `stopped` may be empty.
    // `result` is set only for RETURNED. `grace`, when given, replaces
    // STOP_GRACE; `graceGiven`, when given, receives the grace a STOPPED
    // call had.
    CallEnd Wait(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stopped, int& result,
                 const StopGrace& grace = nullptr, std::chrono::seconds* graceGiven = nullptr);

private:
    struct Shared;
    // Leaves the call to its thread; false when it has returned meanwhile
    // (its thread is then still to be joined).
    bool GiveUp();

    std::shared_ptr<Shared> shared;
    std::thread thread;
};

// Start and Wait of one call, the deadline `limit` from now.
CallEnd RunBounded(std::function<int()> call, std::chrono::milliseconds limit, const std::function<bool()>& stopped,
                   int& result);

// Calls given up that have not returned yet.
size_t UnfinishedCalls();

} // namespace Utils
