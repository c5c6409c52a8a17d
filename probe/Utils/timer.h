// A worker thread that calls a callback once, `seconds` after its body
// starts, on its own Boost.Asio event loop; the loop then idles until Stop().
// A timer stopped before the delay has passed never calls the callback.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "Utils/thread.h"

namespace Utils {

class Timer : public Thread {
public:
    Timer(const std::function<void()>& callback, int seconds);
    // Stops the timer and joins its thread.
    ~Timer() override;

    void Run() override;
    // Safe from any thread: the cancel is posted to the timer's own loop.
    // Does nothing when the timer is not running.
    void Stop() override;

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    int seconds;
    std::function<void()> callback;
    boost::asio::io_context ioContext;
    boost::asio::deadline_timer deadline;
    std::shared_ptr<WorkGuard> work;
    std::mutex stateMutex; // orders Run's set-up against Stop
};

} // namespace Utils
