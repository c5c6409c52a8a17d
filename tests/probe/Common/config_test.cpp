// Configuration lookup beside the executable's parent directory, caching,
// and the typed member reader.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "Common/Config/config.h"
#include "Common/error_info.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

namespace {

// Writes configuration files into a private directory and reads them back through ReadConfig, the
// time-limit readers and ParseJson. ReadConfig answers 0, 2 when the file itself cannot be taken,
// or 26 when its content cannot be used. The Config singleton keeps the content of the last file
// name, so a test that rewrites a file must call SetFileName("") before it reads again. The
// warning set and the run log are shared too, which is why tests compare the set with an earlier
// copy and clear the log directory between cases.
class Config : public ::testing::Test {
protected:
    // The log directory is emptied so that RunLogHas finds lines of this test alone. A fatal
    // failure here makes GoogleTest skip the test body, so no test runs without its directory.
    void SetUp() override
    {
        probe_test::ClearLogDirectory();
        configDir = probe_test::PrivateConfigDirectory(temp.Path());
        ASSERT_FALSE(configDir.empty());
    }
    // Mode 0600 matters: a file that its group or others may write is refused with 2 before its
    // content counts.
    void Write(const std::string& name, const std::string& content)
    {
        sandbox::WriteFile(configDir + "/" + name, content, 0600);
    }
    sandbox::TempDir temp;
    std::string configDir;
};

TEST_F(Config, ReadsTheWholeDocumentOrOneMember)
{
    Write("config.json", R"({"TimeOut": {"Flop": 5}, "ConfigSetting": {"x86_64_hbm": "3"}})");
    nlohmann::json out;
    ASSERT_EQ(ReadConfig("TimeOut", out, "config.json"), 0);
    EXPECT_EQ(out, nlohmann::json({{"Flop", 5}}));
    // An empty key asks for the whole document.
    ASSERT_EQ(ReadConfig("", out, "config.json"), 0);
    EXPECT_EQ(out["ConfigSetting"]["x86_64_hbm"], "3");
    EXPECT_EQ(Common::Config::GetInstance().path, configDir + "/config.json");
    // A member that is not there is no failure: the result is 0 and the earlier content of out is
    // replaced by null, so a caller has to test for null itself.
    ASSERT_EQ(ReadConfig("Missing", out, "config.json"), 0);
    EXPECT_TRUE(out.is_null());
}

TEST_F(Config, ContentIsCachedPerFileName)
{
    Write("config.json", R"({"TimeOut": {"Flop": 5}})");
    Write("520_error_config.json", R"([{"error_code": "0x1"}])");
    nlohmann::json out;
    ASSERT_EQ(ReadConfig("TimeOut", out, "config.json"), 0);
    // The file now says 9, but the name is unchanged, so the next read still answers 5 from
    // memory.
    Write("config.json", R"({"TimeOut": {"Flop": 9}})");
    ASSERT_EQ(ReadConfig("TimeOut", out, "config.json"), 0);
    EXPECT_EQ(out["Flop"], 5) << "a second read of the same name went to disk";

    // Reading another name replaces the cached content. The cache holds one file, so going back to
    // config.json reads the disk and finds 9.
    ASSERT_EQ(ReadConfig("", out, "520_error_config.json"), 0);
    EXPECT_EQ(out[0]["error_code"], "0x1");
    ASSERT_EQ(ReadConfig("TimeOut", out, "config.json"), 0);
    EXPECT_EQ(out["Flop"], 9) << "switching names must read the file again";
}

TEST_F(Config, MalformedDocumentsFailWith26)
{
    const struct {
        const char* text;
        const char* key;
        int result;
    } cases[] = {
        {R"({"TimeOut": {},})", "TimeOut", 26},  // trailing comma
        {R"({"a": 1} {"b": 2})", "TimeOut", 26}, // a second value
        {R"([1, 2])", "TimeOut", 26},            // not an object
        {R"([1, 2])", "", 0},                    // but fine as a whole
        {R"(/* c */ {"a": 1})", "a", 26},        // no comments
        {R"({})", "TimeOut", 0},
    };
    for (const auto& c : cases) {
        // Without this every case after the first would be answered from the first one's content.
        Common::Config::GetInstance().SetFileName(""); // drop the cache
        Write("config.json", c.text);
        // A value no case can produce: a failed read must leave the caller's variable as it was.
        nlohmann::json out = "untouched";
        EXPECT_EQ(ReadConfig(c.key, out, "config.json"), c.result) << c.text;
        if (c.result != 0) {
            EXPECT_EQ(out, "untouched") << c.text;
            EXPECT_TRUE(probe_test::RunLogHas(std::string("] Failed to parse ") + c.key + " in the config file."))
                << c.text;
        }
    }
}

TEST_F(Config, MissingOrUnsafeFileFailsWith2)
{
    nlohmann::json out;
    EXPECT_EQ(ReadConfig("TimeOut", out, "config.json"), 2);
    EXPECT_TRUE(probe_test::RunLogHas("] fileName does not exist!"));
    Write("config.json", "{}");
    // chmod sets the group's write bit exactly, whatever the umask is.
    chmod((configDir + "/config.json").c_str(), 0620);
    Common::Config::GetInstance().SetFileName("");
    EXPECT_EQ(ReadConfig("TimeOut", out, "config.json"), 2);
    EXPECT_TRUE(probe_test::RunLogHas(" XXPlease check the write permission!"));
}

// A file that is there but cannot be taken is named with why, once, in the
// warning set (the output's warnings) and in the run log; every reader of
// it gets its code. A missing file is a missing value: the run log only.
TEST_F(Config, AFileThatCannotBeReadIsNamedWithWhy)
{
    const std::string file = configDir + "/config.json";
    // 13 characters before the padding, 2097152 of padding and 2 after it make 2097167 bytes,
    // about twice what is allowed.
    const std::string large = "{\"Padding\": \"" + std::string(2 << 20, 'x') + "\"}";
    // Lines and columns count from 1. In {"TimeOut": {}} 5 the object takes columns 1 to 15 and
    // the blank 16, so the second value begins at 17. The unclosed object has 14 characters, and
    // its error is placed at 15, just past the end.
    const struct {
        std::string content;
        mode_t mode;
        const char* key;
        int result;
        std::string why;
    } cases[] = {
        {"{\n  \"TimeOut\": {\n    Flop: 5}}", 0600, "TimeOut", 26,
         "it is not valid JSON: the error is at line 3, column 5"},
        {"{\"TimeOut\": {}}\n{\"a\": 1}\n", 0600, "TimeOut", 26,
         "it holds more than one JSON value: the second begins at line 2, column 1"},
        {"{\"TimeOut\": {}} 5", 0600, "", 26,
         "it holds more than one JSON value: the second begins at line 1, column 17"},
        {"{\"TimeOut\": {}", 0600, "TimeOut", 26, "it is not valid JSON: the error is at line 1, column 15"},
        {"[1, 2]", 0600, "TimeOut", 26, "it is not a JSON object"},
        {"null", 0600, "TimeOut", 26, "it is not a JSON object"},
        {large, 0600, "TimeOut", 2,
         "it has " + std::to_string(large.size()) + " bytes, more than the 1048575 bytes allowed"},
        {"", 0600, "TimeOut", 2, "it is empty"},
        {"{}", 0620, "TimeOut", 2, "its group or others may write it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Common::Config::GetInstance().SetFileName("");
        probe_test::ClearLogDirectory();
        Write("config.json", c.content);
        // Write() creates the file with 0600, so the case's own mode has to be set afterwards.
        chmod(file.c_str(), c.mode);
        const std::string problem = "The configuration file " + file + " could not be read (" + c.why + ")";
        nlohmann::json out;
        EXPECT_EQ(ReadConfig(c.key, out, "config.json"), c.result);
        // A second reader of the same bad file must get the same code as the first, not a success
        // or an empty document.
        EXPECT_EQ(ReadConfig(c.key, out, "config.json"), c.result);
        EXPECT_EQ(Common::Config::GetInstance().problem, problem);
        EXPECT_EQ(GetWarningSet().count(problem + "."), 1u);
        EXPECT_TRUE(probe_test::RunLogHas("] " + problem)) << problem;
        // The time limits read from it say so in the run log; the warning
        // is the file's.
        const std::set<std::string> before = GetWarningSet();
        // The default of 600 seconds applies, and the setting's state tells an unreadable file
        // apart from a limit that is merely missing.
        EXPECT_EQ(ConfiguredTimeLimit("Flop"), 600);
        EXPECT_EQ(ReadTimeOutSetting("Flop").state, TimeOutState::UNREADABLE);
        EXPECT_TRUE(probe_test::RunLogHas("] " + problem + ": 600 s are used.")) << problem;
        EXPECT_EQ(GetWarningSet(), before);
    }

    Common::Config::GetInstance().SetFileName("");
    // symlink() fails when the name exists, so the regular file has to go first.
    unlink(file.c_str());
    symlink("/etc/hostname", file.c_str());
    nlohmann::json out;
    EXPECT_EQ(ReadConfig("TimeOut", out, "config.json"), 2);
    EXPECT_EQ(Common::Config::GetInstance().problem,
              "The configuration file " + file + " could not be read (it is a symbolic link)");

    Common::Config::GetInstance().SetFileName("");
    // With the link gone there is no file at all: still code 2, but no problem text, state MISSING
    // and no new warning.
    unlink(file.c_str());
    const std::set<std::string> before = GetWarningSet();
    EXPECT_EQ(ReadConfig("TimeOut", out, "config.json"), 2);
    EXPECT_EQ(Common::Config::GetInstance().problem, "");
    EXPECT_EQ(ReadTimeOutSetting("Flop").state, TimeOutState::MISSING);
    EXPECT_EQ(GetWarningSet(), before);
}

// A "TimeOut" that is no object leaves every limit to its default: named
// once, with the file, for all of them.
TEST_F(Config, TimeLimitsThatAreNoObjectAreNamedOnce)
{
    for (const std::string value : {"[5, 5]", "\"5\"", "5"}) {
        SCOPED_TRACE(value);
        Common::Config::GetInstance().SetFileName("");
        probe_test::ClearLogDirectory();
        Write("config.json", R"({"TimeOut": )" + value + "}");
        // dump() writes the value compactly, as the message does: [5, 5] in the file is quoted as
        // [5,5].
        const std::string problem = "The time limits 'TimeOut' in the configuration file " + configDir +
                                    "/config.json are not valid (" + nlohmann::json::parse(value).dump() +
                                    " is not an object)";
        // Two limits fall back to the default here, yet the set below holds one warning about the
        // whole object and none that names 'Flop'.
        EXPECT_EQ(ConfiguredTimeLimit("Flop"), 600);
        EXPECT_EQ(ConfiguredTimeLimit("BandWidth"), 600);
        EXPECT_EQ(ReadTimeOutSetting("Diagnosis").state, TimeOutState::UNREADABLE);
        EXPECT_EQ(GetWarningSet().count(problem + "."), 1u) << problem;
        for (const std::string& warning : GetWarningSet()) {
            EXPECT_EQ(warning.find("'Flop'"), std::string::npos) << warning;
        }
    }
}

// A time limit is taken only as a JSON integer from 1 to a week; every other
// value is refused, named, and replaced by the caller's fallback. The
// refusal joins the warning set (the user sees it); a missing limit is only
// logged.
TEST_F(Config, TimeLimitsAreWholeSecondsFromOneToAWeek)
{
    struct Case {
        std::string value;
        int seconds;     // what ConfiguredTimeOut gives with the fallback 600
        std::string why; // the refusal's reason; empty when the value is taken
    };
    // With its quotes the text has 52 characters. The message keeps the first 40, the opening
    // quote and 39 letters, and adds three dots.
    const std::string longText = "\"" + std::string(50, 'a') + "\"";
    // The limit is 7 * 24 * 3600 = 604800 seconds. The large values catch a range check made after
    // narrowing: 4294967297 is 2^32 + 1 and -4294967295 is 1 - 2^32, and both would become 1 in 32
    // bits. 18446744073709551615 would turn into -1 as a signed 64-bit number. 60.0 is refused
    // although it is whole, because it is not written as an integer.
    const Case cases[] = {
        {"1", 1, ""},
        {"604800", 604800, ""},
        {"604801", 600, "604801 is more than the longest limit of 604800 seconds"},
        {"4294967297", 600, "4294967297 is more than the longest limit of 604800 seconds"},
        {"2147483648", 600, "2147483648 is more than the longest limit of 604800 seconds"},
        {"18446744073709551615", 600, "18446744073709551615 is more than the longest limit of 604800 seconds"},
        {"0", 600, "0 is not above 0"},
        {"-5", 600, "-5 is not above 0"},
        {"-4294967295", 600, "-4294967295 is not above 0"},
        {"5.9", 600, "5.9 is not written as an integer"},
        {"60.0", 600, "60.0 is not written as an integer"},
        {"true", 600, "true is not a number"},
        {R"("60")", 600, R"("60" is not a number)"},
        {"null", 600, "null is not a number"},
        {"[60]", 600, "[60] is not a number"},
        {longText, 600, longText.substr(0, 40) + "... is not a number"}, // a long value is cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Write("config.json", R"({"TimeOut": {"Flop": )" + c.value + "}}");
        // Drops the content of the case before, so that the file just written is the one read.
        Common::Config::GetInstance().SetFileName("");
        probe_test::ClearLogDirectory();
        // Taken before the first read, so an accepted value can be shown to add no warning.
        const std::set<std::string> before = GetWarningSet();
        const TimeOutSetting setting = ReadTimeOutSetting("Flop");
        EXPECT_EQ(ConfiguredTimeOut("Flop", 600, "600 s are used."), c.seconds);
        if (c.why.empty()) {
            EXPECT_EQ(setting.state, TimeOutState::SET);
            EXPECT_EQ(setting.seconds, c.seconds);
            EXPECT_EQ(GetWarningSet(), before);
            continue;
        }
        const std::string warning =
            "The time limit 'Flop' in the configuration is not valid (" + c.why + "): 600 s are used.";
        EXPECT_EQ(setting.state, TimeOutState::NOT_VALID);
        EXPECT_EQ(GetWarningSet().count(warning), 1u) << warning;
        // The run log turns the characters it does not keep into X.
        std::string logged = warning;
        for (char& ch : logged) {
            ch = ch == '"' ? 'X' : ch;
        }
        EXPECT_TRUE(probe_test::RunLogHas(logged)) << logged;
    }

    // Without the member the fallback is used and only logged.
    Write("config.json", R"({"TimeOut": {"Power": 600}})");
    Common::Config::GetInstance().SetFileName("");
    const std::set<std::string> before = GetWarningSet();
    EXPECT_EQ(ConfiguredTimeOut("Flop", 600, "600 s are used."), 600);
    EXPECT_EQ(ReadTimeOutSetting("Flop").state, TimeOutState::MISSING);
    EXPECT_EQ(GetWarningSet(), before);
    EXPECT_TRUE(probe_test::RunLogHas("No time limit 'Flop' in the configuration: 600 s are used."));
}

TEST(ConfigParseJson, ConvertsLikeTheJsonLibraryOrFails)
{
    probe_test::ClearLogDirectory();
    // One member for each kind of conversion: 2.9 loses its fraction and becomes 2, true becomes
    // 1, and the string "5" is not read as a number.
    const nlohmann::json doc = {{"f", 2.9}, {"b", true}, {"s", "5"}, {"n", -1}};
    int value = 77;
    EXPECT_EQ(ParseJson(doc, "f", value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(ParseJson(doc, "b", value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(ParseJson(doc, "n", value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(ParseJson(doc, "s", value), 26);
    EXPECT_EQ(ParseJson(doc, "missing", value), 26);
    // A null document is answered with 26 like a missing member; no exception reaches the caller.
    EXPECT_EQ(ParseJson(nlohmann::json(), "f", value), 26);
    // Still the -1 of the last success: none of the three failures above wrote to the variable.
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(probe_test::RunLogHas("] Failed to parse s"));

    std::string text = "keep";
    EXPECT_EQ(ParseJson(doc, "s", text), 0);
    EXPECT_EQ(text, "5");
    text = "keep";
    // Conversion does not go from number to string either, and the text keeps its old content.
    EXPECT_EQ(ParseJson(doc, "f", text), 26);
    EXPECT_EQ(text, "keep");
}

} // namespace
