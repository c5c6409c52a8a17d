// Configuration lookup beside the executable's parent directory, caching,
// and the typed member reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Common/Config/config.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

namespace {

class Config : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe_test::ClearLogDirectory();
        configDir = probe_test::PrivateConfigDirectory(temp.Path());
        ASSERT_FALSE(configDir.empty());
    }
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
    ASSERT_EQ(ReadConfig("", out, "config.json"), 0);
    EXPECT_EQ(out["ConfigSetting"]["x86_64_hbm"], "3");
    EXPECT_EQ(Common::Config::GetInstance().path, configDir + "/config.json");
    ASSERT_EQ(ReadConfig("Missing", out, "config.json"), 0);
    EXPECT_TRUE(out.is_null());
}

TEST_F(Config, ContentIsCachedPerFileName)
{
    Write("config.json", R"({"TimeOut": {"Flop": 5}})");
    Write("520_error_config.json", R"([{"error_code": "0x1"}])");
    nlohmann::json out;
    ASSERT_EQ(ReadConfig("TimeOut", out, "config.json"), 0);
    Write("config.json", R"({"TimeOut": {"Flop": 9}})");
    ASSERT_EQ(ReadConfig("TimeOut", out, "config.json"), 0);
    EXPECT_EQ(out["Flop"], 5) << "a second read of the same name went to disk";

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
        Common::Config::GetInstance().SetFileName(""); // drop the cache
        Write("config.json", c.text);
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
    chmod((configDir + "/config.json").c_str(), 0620);
    Common::Config::GetInstance().SetFileName("");
    EXPECT_EQ(ReadConfig("TimeOut", out, "config.json"), 2);
    EXPECT_TRUE(probe_test::RunLogHas(" XXPlease check the write permission!"));
}

TEST(ConfigParseJson, ConvertsLikeTheJsonLibraryOrFails)
{
    probe_test::ClearLogDirectory();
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
    EXPECT_EQ(ParseJson(nlohmann::json(), "f", value), 26);
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(probe_test::RunLogHas("] Failed to parse s"));

    std::string text = "keep";
    EXPECT_EQ(ParseJson(doc, "s", text), 0);
    EXPECT_EQ(text, "5");
    text = "keep";
    EXPECT_EQ(ParseJson(doc, "f", text), 26);
    EXPECT_EQ(text, "keep");
}

} // namespace
