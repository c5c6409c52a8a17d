// Records written from several threads at once stay whole lines.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Common/log.h"
#include "probe_test_support.hpp"

namespace {

TEST(RunLogThreads, ConcurrentRecordsAreNeverInterleaved)
{
    probe_test::ClearLogDirectory();
    constexpr int threads = 4;
    constexpr int records = 100;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < records; ++i) {
                // Each thread repeats a letter of its own 300 times, so a piece of another
                // thread's record inside a line would show.
                TLOG_INFO << "thread" << t << " " << std::string(300, static_cast<char>('a' + t)) << " end";
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const std::vector<std::string> lines = probe_test::RunLogLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * records));
    for (const std::string& line : lines) {
        const size_t at = line.find("] thread");
        ASSERT_NE(at, std::string::npos) << line;
        // "] thread" is 8 characters long, so at + 8 is the thread digit and at + 10 the first
        // letter. This reads one digit, so the thread count must stay at ten or below.
        const char mark = static_cast<char>('a' + (line[at + 8] - '0'));
        EXPECT_EQ(line.substr(at + 10), std::string(300, mark) + " end") << line;
    }
}

} // namespace
