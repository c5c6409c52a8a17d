// Conversions, the bounded file reader, the time stamp and SecurityDump.
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

#include "Common/security_check.h"
#include "Utils/utils.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

namespace {

TEST(Conversions, RangeChecked)
{
    // The starting 5 differs from the expected results, so a conversion that returned 0 without
    // storing anything would be caught.
    int32_t i32 = 5;
    EXPECT_EQ(SizeToInt32(2147483647u, i32), 0);
    EXPECT_EQ(i32, 2147483647);
    // One past the int32_t maximum is refused with 2 and the output keeps its earlier value; a
    // plain cast would typically leave -2147483648 there.
    EXPECT_EQ(SizeToInt32(2147483648u, i32), 2);
    EXPECT_EQ(i32, 2147483647);
    uint32_t u32 = 5;
    EXPECT_EQ(IntToUint32(0, u32), 0);
    EXPECT_EQ(u32, 0u);
    // A cast of -1 would store 4294967295, so the 0 left by the previous call shows that a refusal
    // writes nothing.
    EXPECT_EQ(IntToUint32(-1, u32), 2);
    EXPECT_EQ(u32, 0u);
}

TEST(ReadFile, BoundedSingleRead)
{
    // Clearing first ensures the messages matched below come from this test's own reads.
    probe_test::ClearLogDirectory();
    sandbox::TempDir temp;
    std::string content = "keep";
    const std::string empty = temp / "empty";
    sandbox::WriteFile(empty, "", 0600);
    EXPECT_EQ(ReadFileToString(empty, content), 2);
    EXPECT_TRUE(probe_test::RunLogHas("] File is empty, fileName: " + empty));

    const std::string full = temp / "full";
    // 1048575 bytes, one short of 1 MiB, is still read whole; one byte more is refused.
    sandbox::WriteFile(full, std::string(1048575, 'z'), 0600);
    EXPECT_EQ(ReadFileToString(full, content), 0);
    EXPECT_EQ(content, std::string(1048575, 'z'));

    sandbox::WriteFile(full, std::string(1048576, 'z'), 0600);
    EXPECT_EQ(ReadFileToString(full, content), 2);
    EXPECT_TRUE(probe_test::RunLogHas("] fileSize out of bounds!"));

    const std::string shared = temp / "shared";
    // Two bytes are well within the size bounds, so the refusal comes from the group write bit in
    // 0620.
    sandbox::WriteFile(shared, "{}", 0620);
    EXPECT_EQ(ReadFileToString(shared, content), 2);
    EXPECT_TRUE(probe_test::RunLogHas("] " + shared + " XXPlease check the write permission!"));
}

TEST(TimeString, CompactLocalForm)
{
    EXPECT_EQ(FormatCompactTime(probe_test::LocalTime(2024, 3, 7, 9, 5, 1)), "20240307-09:05:01");
    EXPECT_EQ(FormatCompactTime(probe_test::LocalTime(2024, 3, 7, 0, 0, 0)), "20240307-00:00:00");
    // The current time can't be predicted, so only its shape is checked.
    EXPECT_TRUE(std::regex_match(GetCurrentTimeString(), std::regex(R"(\d{8}-\d\d:\d\d:\d\d)")));
    EXPECT_FALSE(GetArch().empty());
}

TEST(SecurityDump, BothDocumentKinds)
{
    nlohmann::json sorted;
    // Inserting "b" before "a" tells the kinds apart: json sorts its keys, ordered_json keeps
    // insertion order.
    sorted["b"] = 1;
    sorted["a"] = "x";
    nlohmann::ordered_json ordered;
    ordered["b"] = 1;
    ordered["a"] = "x";
    EXPECT_EQ(SecurityDump(sorted, -1), R"({"a":"x","b":1})");
    EXPECT_EQ(SecurityDump(ordered, -1), R"({"b":1,"a":"x"})");
    EXPECT_EQ(SecurityDumpValue(ordered, 4), "{\n    \"b\": 1,\n    \"a\": \"x\"\n}");
    EXPECT_EQ(SecurityDump(nlohmann::json{{"t", "\xc3\xa9"}}, -1), "{\"t\":\"\xc3\xa9\"}");
}

TEST(SecurityDump, InvalidUtf8GivesEmptyTextAndMessage)
{
    probe_test::ClearLogDirectory();
    testing::internal::CaptureStdout();
    // The byte 0xff never occurs in valid UTF-8, so the library cannot serialise this string.
    EXPECT_EQ(SecurityDump(nlohmann::json{{"t", "\xff"}}, 4), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Json data error.\n");
    const std::vector<std::string> lines = probe_test::RunLogLines();
    // This must stop the test on failure, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" SecurityDump:"), std::string::npos);
    EXPECT_NE(lines[0].find("] Json data error."), std::string::npos);
}

} // namespace
