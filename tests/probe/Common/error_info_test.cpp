// Last-error record and warning set.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Common/error_info.h"

namespace {

// Exercises the two process-wide records that reports draw on. The last error starts as code 28
// with empty text and returns to that on reset. Warnings form a sorted set that is printed as text
// or added to a JSON document; reading it does not empty it, and the tests below count on starting
// with none.
TEST(LastError, StartsEmptyAndResets)
{
    EXPECT_EQ(GetLastErrorInfo().code, 28);
    EXPECT_EQ(GetLastErrorInfo().text, "");
    SetLastErrorInfo(19, "libzvcl.so");
    EXPECT_EQ(GetLastErrorInfo().code, 19);
    EXPECT_EQ(GetLastErrorInfo().text, "libzvcl.so");
    ResetLastErrorInfo();
    EXPECT_EQ(GetLastErrorInfo().code, 28);
    EXPECT_EQ(GetLastErrorInfo().text, "");
}

TEST(Warnings, PrintNothingWhenEmptyThenSortedWithoutDuplicates)
{
    testing::internal::CaptureStdout();
    PrintWarnings();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    AddWarning("b");
    AddWarning("a");
    AddWarning("b");
    testing::internal::CaptureStdout();
    PrintWarnings();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nWarning(s):\n - a\n - b\n");
}

TEST(Warnings, JsonDocumentsGainAWarningsArray)
{
    // Without warnings the document gains no member, not even an empty array.
    nlohmann::json untouched = {{"x", 1}};
    AddWarningsToJson(untouched);
    EXPECT_EQ(untouched.dump(), R"({"x":1})");

    AddWarning("b");
    AddWarning("a");
    nlohmann::ordered_json ordered = {{"x", 1}};
    AddWarningsToJsonValue(ordered);
    EXPECT_EQ(ordered.dump(), R"({"x":1,"warnings":["a","b"]})");

    // A null document becomes an object to hold the array.
    nlohmann::json null;
    AddWarningsToJson(null);
    EXPECT_EQ(null.dump(), R"({"warnings":["a","b"]})");

    // An existing array is appended to, not merged, so "a" appears twice.
    nlohmann::json sorted = {{"z", 1}, {"warnings", {"a"}}};
    AddWarningsToJson(sorted);
    EXPECT_EQ(sorted.dump(), R"({"warnings":["a","a","b"],"z":1})");

    // A "warnings" member that is no array, or a document that is no object, throws, so callers
    // must pass an object or null.
    nlohmann::json wrongKind = {{"warnings", "text"}};
    EXPECT_THROW(AddWarningsToJson(wrongKind), nlohmann::json::type_error);
    nlohmann::json array = nlohmann::json::array();
    EXPECT_THROW(AddWarningsToJson(array), nlohmann::json::type_error);
}

TEST(WarningsThreads, ConcurrentAdditionsAllArrive)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                AddWarning("w" + std::to_string(t) + "-" + std::to_string(i));
                (void)GetWarningSet();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 4 threads with 500 distinct texts each make 2000; a lost insertion would lower the count.
    EXPECT_EQ(GetWarningSet().size(), 2000u);
}

} // namespace
