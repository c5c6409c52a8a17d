// Bounded calls: a call that returns in time, one that misses its deadline
// and is left running, one given up after a stop, and the count of calls
// given up that have not returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Common/result_code.h"
#include "Utils/bounded_call.h"
#include "Utils/stop_request.h"
#include "timing.hpp"

using namespace std::chrono;
using Clock = steady_clock;

namespace {

// A call that blocks until released, as a stalled device would.
struct Gate {
    std::function<int()> Call()
    {
        return [open = open] {
            while (!*open) {
                std::this_thread::sleep_for(milliseconds(5));
            }
            return 7;
        };
    }
    void Release() { *open = true; }
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
};

// Waits until the calls given up have all returned.
void WaitForNoUnfinishedCalls()
{
    const auto end = Clock::now() + seconds(20);
    while (Utils::UnfinishedCalls() != 0 && Clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(5));
    }
}

} // namespace

TEST(BoundedCall, ACallThatReturnsInTimeGivesItsResult)
{
    int result = 0;
    EXPECT_EQ(Utils::RunBounded([] { return 42; }, seconds(30), nullptr, result), Utils::CallEnd::RETURNED);
    EXPECT_EQ(result, 42);
    // An exception of the call is its failure, not the process's.
    EXPECT_EQ(Utils::RunBounded([]() -> int { throw std::runtime_error("no"); }, seconds(30), nullptr, result),
              Utils::CallEnd::RETURNED);
    EXPECT_EQ(result, RESULT_GENERAL_FAILURE);
    EXPECT_EQ(Utils::UnfinishedCalls(), 0u);
}

TEST(BoundedCall, ACallPastItsDeadlineIsLeftRunningAndCountedUntilItReturns)
{
    Gate gate;
    int result = -1;
    const auto start = Clock::now();
    EXPECT_EQ(Utils::RunBounded(gate.Call(), milliseconds(300), nullptr, result), Utils::CallEnd::TIMED_OUT);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(300));
    if (sandbox::kTimingChecks) {
        EXPECT_LT(waited, milliseconds(600));
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Utils::UnfinishedCalls(), 1u);
    gate.Release();
    WaitForNoUnfinishedCalls();
    EXPECT_EQ(Utils::UnfinishedCalls(), 0u);
}

TEST(BoundedCall, AStopLeavesTheCallItsGraceAndThenGivesItUp)
{
    // Ends within the grace: finished as usual.
    std::atomic<bool> stopped{true};
    int result = 0;
    EXPECT_EQ(Utils::RunBounded(
                  [] {
                      std::this_thread::sleep_for(milliseconds(200));
                      return 5;
                  },
                  seconds(60), [&stopped] { return stopped.load(); }, result),
              Utils::CallEnd::RETURNED);
    EXPECT_EQ(result, 5);

    // Does not: given up once the grace has passed, long before its deadline.
    Gate gate;
    const auto start = Clock::now();
    EXPECT_EQ(Utils::RunBounded(
                  gate.Call(), seconds(60), [&stopped] { return stopped.load(); }, result),
              Utils::CallEnd::STOPPED);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, Utils::STOP_GRACE);
    if (sandbox::kTimingChecks) {
        EXPECT_LT(waited, Utils::STOP_GRACE + seconds(1));
    }
    EXPECT_EQ(Utils::UnfinishedCalls(), 1u);
    gate.Release();
    WaitForNoUnfinishedCalls();
}

// A grace of the caller's own replaces the default one, and it is asked
// again while the stop is pending: one that grows keeps the call longer.
TEST(BoundedCall, ACallersOwnGraceMayGrowWhileTheStopIsPending)
{
    const auto stopped = [] { return true; };
    const auto start = Clock::now();
    const Utils::StopGrace growing = [start] {
        return Clock::now() - start < milliseconds(300) ? seconds(1) : seconds(4);
    };

    // Returns after 1.5 s: beyond the first grace, within the grown one.
    int result = 0;
    seconds given{0};
    Utils::BoundedCall returning;
    ASSERT_TRUE(returning.Start([] {
        std::this_thread::sleep_for(milliseconds(1500));
        return 9;
    }));
    EXPECT_EQ(returning.Wait(Clock::now() + seconds(60), stopped, result, growing, &given), Utils::CallEnd::RETURNED);
    EXPECT_EQ(result, 9);
    EXPECT_EQ(given, seconds(0));

    // Never returns: given up once the grown grace has passed, which is
    // the grace it had.
    Gate gate;
    Utils::BoundedCall stalled;
    ASSERT_TRUE(stalled.Start(gate.Call()));
    const auto waitStart = Clock::now();
    EXPECT_EQ(stalled.Wait(
                  Clock::now() + seconds(60), stopped, result, [] { return seconds(2); }, &given),
              Utils::CallEnd::STOPPED);
    EXPECT_GE(Clock::now() - waitStart, seconds(2));
    EXPECT_EQ(given, seconds(2));
    gate.Release();
    WaitForNoUnfinishedCalls();
}

TEST(BoundedCall, TheProcessWideStopRequestEndsTheWaitToo)
{
    Gate gate;
    Utils::BoundedCall call;
    ASSERT_TRUE(call.Start(gate.Call()));
    std::thread stopper([] {
        std::this_thread::sleep_for(milliseconds(100));
        Utils::RequestStop();
    });
    int result = 0;
    const auto start = Clock::now();
    EXPECT_EQ(call.Wait(Clock::now() + seconds(60), nullptr, result), Utils::CallEnd::STOPPED);
    stopper.join();
    EXPECT_GE(Clock::now() - start, Utils::STOP_GRACE);
    gate.Release();
    WaitForNoUnfinishedCalls();
    EXPECT_EQ(Utils::UnfinishedCalls(), 0u);
}

TEST(BoundedCall, ACallNeverWaitedForIsGivenUpWithItsOwner)
{
    Gate gate;
    {
        Utils::BoundedCall call;
        ASSERT_TRUE(call.Start(gate.Call()));
        Utils::BoundedCall twice;
        ASSERT_TRUE(twice.Start([] { return 0; }));
        EXPECT_FALSE(twice.Start([] { return 0; })) << "one call per object";
        int result = -1;
        EXPECT_EQ(twice.Wait(Clock::now() + seconds(20), nullptr, result), Utils::CallEnd::RETURNED);
        EXPECT_EQ(twice.Wait(Clock::now() + seconds(20), nullptr, result), Utils::CallEnd::NOT_STARTED);
    }
    EXPECT_EQ(Utils::UnfinishedCalls(), 1u);
    gate.Release();
    WaitForNoUnfinishedCalls();
    EXPECT_EQ(Utils::UnfinishedCalls(), 0u);
}
