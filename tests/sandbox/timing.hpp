// Timing assertions (pacing, accuracy, overhead) in tests.
//
// A comparison against a time limit runs only in the plain Release build
// (kTimingChecks): under a sanitizer the code under test is several times
// slower, so there it still runs and only the comparison is skipped:
//
//     const double seconds = sandbox::Fastest([&] { return TimeCopy(...); }, expected * 1.05);
//     EXPECT_GE(seconds, expected * 0.95);  // never early: every build
//     if (sandbox::kTimingChecks) {
//         EXPECT_LE(seconds, expected * 1.05);
//     }
//
// A lower bound that no load can break (a paced copy never ends early, a
// timer never fires before its delay) is behaviour, not timing, and holds in
// every build.
//
// A busy host only adds time, so a measurement is repeated and the best run
// is compared; every run measures afresh (the callable does the whole work
// again), and a run that is too fast for any load to explain is never
// retried away: Fastest keeps the smallest value, BestRun the run with the
// smallest miss that the caller defines.
#pragma once

#include <algorithm>
#include <utility>

namespace sandbox {

#if defined(TAMRIX_TIMING_CHECKS) && TAMRIX_TIMING_CHECKS
inline constexpr bool kTimingChecks = true;
#else
inline constexpr bool kTimingChecks = false;
#endif

// Runs per measurement when timing is checked; a single run otherwise.
inline constexpr int kTimingAttempts = kTimingChecks ? 8 : 1;

// How far `value` lies outside [low, high]; 0 inside.
inline double Outside(double value, double low, double high)
{
    return value < low ? low - value : value > high ? value - high : 0.0;
}

// Calls `run` until `miss(result)` is 0, at most kTimingAttempts times, and
// returns the result with the smallest miss (the first of equals).
template <typename Run, typename Miss> auto BestRun(Run run, Miss miss)
{
    auto best = run();
    double bestMiss = miss(best);
    for (int attempt = 1; attempt < kTimingAttempts && bestMiss > 0; ++attempt) {
        auto result = run();
        const double m = miss(result);
        if (m < bestMiss) {
            best = std::move(result);
            bestMiss = m;
        }
    }
    return best;
}

// The smallest of the values that `measure` returns, measuring again while
// it is above `limit` (at most kTimingAttempts runs).
template <typename Measure> double Fastest(Measure measure, double limit)
{
    return BestRun(measure, [limit](double value) { return std::max(0.0, value - limit); });
}

} // namespace sandbox
