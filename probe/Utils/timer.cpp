/*
 * Drives a one-shot delay on an event loop that the worker thread runs. Run arms the timer and
 * Stop ends the loop under one mutex, which Run releases before entering the loop, so the callback
 * itself may call Stop.
 */
#include "Utils/timer.h"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "Common/log.h"

namespace Utils {

Timer::Timer(const std::function<void()>& callbackValue, int secondsValue)
    : seconds(secondsValue), callback(callbackValue), deadline(ioContext)
{
}

Timer::~Timer()
{
    try {
        Stop();
    } catch (...) {
        TLOG_ERROR << "stop timer failed.";
    }
    Finish();
    work.reset();
    boost::system::error_code ignored;
    deadline.cancel(ignored);
}

void Timer::Run()
{
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!IsRunning()) {
            return; // stopped before the body began
        }
        // Drop what an earlier Stop left queued, so it cannot cancel this run.
        ioContext.restart();
        ioContext.poll();
        ioContext.restart();
        deadline.expires_from_now(boost::posix_time::seconds(seconds));
        const std::function<void()> call = callback;
        deadline.async_wait([this, call](const boost::system::error_code& error) {
            if (!error && IsRunning()) {
                call();
            }
        });
        // Made after the poll above, since a leftover handler resets work; it keeps run() from
        // returning once the delay has fired.
        work = std::make_shared<WorkGuard>(ioContext.get_executor());
    }
    boost::system::error_code error;
    ioContext.run(error);
    if (error) {
        throw boost::system::system_error(error);
    }
}

void Timer::Stop()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!IsRunning()) {
        return;
    }
    // Cleared before the cancel, so a wait that has already expired still skips the callback.
    Thread::Stop();
    boost::asio::post(ioContext, [this]() {
        boost::system::error_code ignored;
        deadline.cancel(ignored);
        work.reset();
    });
    // Makes run() return without waiting for the posted handler, which may stay queued until the
    // next Run polls it.
    ioContext.stop();
}

} // namespace Utils
