// Thread base and timer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Utils/thread.h"
#include "Utils/timer.h"
#include "timing.hpp"

using namespace std::chrono;

namespace {

// Checks the life cycle of the thread base and of the timer built around a delay. A body loops
// while IsRunning holds, Stop ends that loop, Join waits for the thread, and Start is refused
// until both have happened. The timer makes its call once after the delay and then stays running
// until stopped. Flags and counters shared with the threads are atomic, and the tests poll them.
class Worker : public Utils::Thread {
public:
    // The thread must be over before the members that Run uses are destroyed, so this class ends
    // it here.
    ~Worker() override
    {
        Stop();
        Join();
    }
    void Run() override
    {
        started = true;
        while (IsRunning()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        // Counted after the loop, so it tells how many bodies ran to their end.
        ++runs;
    }
    std::atomic<bool> started{false};
    std::atomic<int> runs{0};
};

void WaitFor(const std::atomic<bool>& flag)
{
    while (!flag) {
        std::this_thread::sleep_for(milliseconds(1));
    }
}

TEST(Thread, StartsOnceUntilStoppedAndJoined)
{
    Worker worker;
    worker.Join(); // never started: returns at once
    EXPECT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Start());
    WaitFor(worker.started);
    worker.Stop();
    EXPECT_FALSE(worker.Start()) << "restarted while the old thread was still joinable";
    worker.Join();
    worker.Join();
    EXPECT_EQ(worker.runs, 1);
    EXPECT_TRUE(worker.Start());
    // The stop may arrive before the body has begun. The loop then ends at once, and the run is
    // still counted.
    worker.Stop();
    worker.Join();
    EXPECT_EQ(worker.runs, 2);
}

class BareWorker : public Utils::Thread {
public:
    void Run() override
    {
        started = true;
        while (IsRunning()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    std::atomic<bool> started{false};
};

TEST(Thread, DestroyingARunningThreadDoesNotEndTheProcess)
{
    auto worker = std::make_unique<BareWorker>();
    ASSERT_TRUE(worker->Start());
    WaitFor(worker->started);
    worker.reset(); // the base stops and joins
    SUCCEED();
}

class Throwing : public Utils::Thread {
public:
    ~Throwing() override { Join(); }
    // An exception that leaves the function of a std::thread terminates the process, so the base
    // has to catch it.
    void Run() override { throw std::runtime_error("body failed"); }
};

TEST(Thread, ExceptionInTheBodyStaysInTheThread)
{
    Throwing thread;
    ASSERT_TRUE(thread.Start());
    thread.Join();
    SUCCEED();
}

TEST(Timer, CallsOnceAfterTheDelayAndIdlesUntilStopped)
{
    std::atomic<int> calls{0};
    // Not atomic: the callback writes it before raising calls, and the test reads it only after
    // seeing calls change, which orders the two.
    steady_clock::time_point calledAt;
    const steady_clock::time_point start = steady_clock::now();
    Utils::Timer timer(
        [&] {
            calledAt = steady_clock::now();
            ++calls;
        },
        1);
    ASSERT_TRUE(timer.Start());
    while (calls == 0 && steady_clock::now() - start < seconds(30)) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_EQ(calls, 1);
    EXPECT_GE(calledAt - start, milliseconds(950));
    if (sandbox::kTimingChecks) {
        EXPECT_LT(calledAt - start, milliseconds(1500));
    }
    std::this_thread::sleep_for(milliseconds(100));
    // Having made its call does not end the timer; it waits for Stop.
    EXPECT_TRUE(timer.IsRunning());
    timer.Stop();
    timer.Join();
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(calls, 1);
}

TEST(Timer, StoppedBeforeTheDelayNeverCalls)
{
    std::atomic<int> calls{0};
    Utils::Timer timer([&] { ++calls; }, 60);
    ASSERT_TRUE(timer.Start());
    // Gives the timer thread time to enter its 60-second wait, so that the stop has to interrupt
    // it.
    std::this_thread::sleep_for(milliseconds(100));
    const steady_clock::time_point stop = steady_clock::now();
    std::thread other([&] { timer.Stop(); }); // Stop may come from any thread
    other.join();
    timer.Join();
    const steady_clock::duration stopping = steady_clock::now() - stop;
    EXPECT_LT(stopping, seconds(30)) << "the stop cuts the 60-second wait short";
    if (sandbox::kTimingChecks) {
        EXPECT_LT(stopping, seconds(2));
    }
    EXPECT_EQ(calls, 0);
}

TEST(Timer, ZeroSecondsCallsAtOnceAndRestartsAfterJoin)
{
    std::atomic<int> calls{0};
    Utils::Timer timer([&] { ++calls; }, 0);
    timer.Stop(); // never started: nothing happens
    ASSERT_TRUE(timer.Start());
    const steady_clock::time_point start = steady_clock::now();
    while (calls == 0 && steady_clock::now() - start < seconds(2)) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(calls, 1);
    timer.Stop();
    timer.Join();

    // A stop that came before the body began must not cancel the next run.
    ASSERT_TRUE(timer.Start());
    timer.Stop();
    timer.Join();
    ASSERT_TRUE(timer.Start());
    const steady_clock::time_point again = steady_clock::now();
    while (calls < 2 && steady_clock::now() - again < seconds(2)) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    // The run stopped in between may or may not have made its call, so the count can be 2 or 3.
    EXPECT_GE(calls, 2);
    timer.Stop();
    timer.Join();
}

TEST(Timer, DestroyedWithoutStopOrJoin)
{
    // Declared outside the block because the callback refers to it, so it outlives the timer.
    std::atomic<int> calls{0};
    {
        Utils::Timer timer([&] { ++calls; }, 60);
        ASSERT_TRUE(timer.Start());
    }
    EXPECT_EQ(calls, 0);
}

} // namespace
