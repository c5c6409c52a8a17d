// The item base of the fault diagnosis on simulated machines, one machine
// per test process: result words, the device list with its lost-device
// check, the runtime, thresholds and error-code explanations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Common/Config/config.h"
#include "Component/Diagnosis/common_diagnosis.h"
#include "Component/Diagnosis/diagnosis_keys.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine.h"

using Json = nlohmann::json;
using Component::Diagnosis::CommonDiagnosis;

namespace {

// Loads the named machine as JSON, lets patch change it and only then hands it to UseMachine, so a
// patch works on the data and not on a running machine. patch may be left out, since an empty
// std::function tests false. omit names the library functions the machine is to lack, such as
// "tmcInit" further down. The log directory is cleared first, so that the log checks of a test see
// lines written after this point.
void UsePatched(const char* name, const std::function<void(Json&)>& patch = nullptr,
                const std::vector<std::string>& omit = {})
{
    probe_test::ClearLogDirectory();
    Json machine = sim_test::LoadMachine(name);
    if (patch) {
        patch(machine);
    }
    sim_test::UseMachine(machine, omit);
}

// Configuration files of this test process (beside the executable's folder).
class ConfigFiles {
public:
    ConfigFiles() : parent(probe_test::PrivateConfigDirectory(dir.Path())) {}
    void Write(const std::string& name, const Json& doc) const { sandbox::WriteFile(dir / name, doc.dump(), 0644); }
    // An empty parent means that the private configuration directory could not be set up. Tests
    // assert this before their first Write.
    bool Ready() const { return !parent.empty(); }

private:
    // Must stay above parent: members are initialised in the order of their declaration, and
    // parent is computed from dir.Path().
    sandbox::TempDir dir;
    std::string parent;
};

// The driver's version file where the driver is installed by default.
void InstallDriverVersion(const std::string& version)
{
    // The mount comes first so that the folder and the file below land in a tmpfs. If it fails,
    // the assertion leaves this helper at once and nothing is written to the machine's own
    // /usr/local.
    ASSERT_TRUE(sandbox::MountTmpfs("/usr/local"));
    std::filesystem::create_directories("/usr/local/Tamrix/driver");
    sandbox::WriteFile("/usr/local/Tamrix/driver/version.info", "Version=" + version + "\n", 0644);
}

// Adds and overrides nothing, so Execute on an Item runs the steps of the base alone, without the
// checks of a concrete diagnosis.
class Item : public CommonDiagnosis {};

// ------------------------------------------------------------ result words

TEST(ResultWords, WorstWordPick)
{
    // The cases pin the ranking FAIL, INFO, EMERGENCY_WARN at the top, and GENERAL_WARN, HEALTH,
    // PASS, SKIP further down. The place of a word in the list plays no part: FAIL wins both ahead
    // of INFO and between two of them. No words at all, or just a word outside the ranking, give
    // SKIP, the lowest.
    const struct {
        std::vector<std::string> words;
        const char* worst;
    } cases[] = {
        {{}, "SKIP"},
        {{"SKIP", "HEALTH", "GENERAL_WARN", "HEALTH"}, "GENERAL_WARN"},
        {{"PASS", "HEALTH"}, "HEALTH"},
        {{"EMERGENCY_WARN", "INFO", "WARN"}, "INFO"},
        {{"Unknown"}, "SKIP"},
        {{"Unknown", "PASS"}, "PASS"},
        // A failure is never hidden behind an informational finding.
        {{"FAIL", "INFO"}, "FAIL"},
        {{"INFO", "FAIL", "INFO"}, "FAIL"},
    };
    for (const auto& c : cases) {
        Item item;
        item.resultWords = c.words;
        EXPECT_EQ(item.GetWorstResult(), c.worst) << Json(c.words).dump();
    }
}

TEST(ResultWords, HealthAndStatusNames)
{
    // Levels on both sides of the named range 1 to 3 give "Unknown" instead of an error. Level 2
    // is covered by the IMPORTANT_WARN entry of the ErrorCodeEntries test.
    EXPECT_EQ(CommonDiagnosis::GetWarningLevelName(0), "Unknown");
    EXPECT_EQ(CommonDiagnosis::GetWarningLevelName(1), "GENERAL_WARN");
    EXPECT_EQ(CommonDiagnosis::GetWarningLevelName(3), "EMERGENCY_WARN");
    EXPECT_EQ(CommonDiagnosis::GetWarningLevelName(4), "Unknown");
    EXPECT_EQ(DiagnosisKeys::CompatStatusNames().at(7), "abnormal");
    EXPECT_EQ(DiagnosisKeys::CompatStatusNames().at(8), "unrecognized package");
    EXPECT_EQ(DiagnosisKeys::CompatStatusNames().at(9), "NA");
    EXPECT_EQ(CommonDiagnosis::GetResultPath(Json{{"tamrix_result", "/data"}}), "/data");
    // Json() is null and not an empty object, so a request without any content must be accepted
    // too and lead to the default folder.
    EXPECT_EQ(CommonDiagnosis::GetResultPath(Json()), "/var/log");
}

// ---------------------------------------------------------------- devices

TEST(DeviceList, RequestedDevicesThatAreMissingBecomeFindings)
{
    UsePatched("training-740a");
    Item item;
    Json result = {{"item_name", "x"}};
    // Device ids arrive as texts. The machine has devices 0 to 7, so "2" stays in deviceIds and
    // "9" becomes a finding. One usable device is enough for the return value 0, although the item
    // result is already FAIL.
    EXPECT_EQ(item.Execute(Json{{"device_ids", {"2", "9"}}}, result), 0);
    EXPECT_EQ(item.deviceIds, std::vector<int32_t>({2}));
    EXPECT_EQ(result["item_info"], Json({"The device 9 is not available"}));
    EXPECT_EQ(result["item_result"], "FAIL");
    EXPECT_EQ(item.GetWorstResult(), "FAIL");

    Item twice;
    Json clean;
    // A device asked for twice is kept twice and is no finding. No word is recorded, so the worst
    // result stays at SKIP and the result document gets no "item_result".
    EXPECT_EQ(twice.Execute(Json{{"device_ids", {"3", "3"}}}, clean), 0);
    EXPECT_EQ(twice.deviceIds, std::vector<int32_t>({3, 3}));
    EXPECT_EQ(twice.GetWorstResult(), "SKIP");
    EXPECT_FALSE(clean.contains("item_result"));

    Item none;
    Json failed;
    // Here no requested device remains, which ends the item with 10. Both findings are still
    // written, in the order of the request, and the negative id is reported in the same way as the
    // one past the end.
    EXPECT_EQ(none.Execute(Json{{"device_ids", {"-1", "8"}}}, failed), 10);
    EXPECT_EQ(failed["item_info"], Json({"The device -1 is not available", "The device 8 is not available"}));
    EXPECT_TRUE(probe_test::RunLogHas("] No device available"));
}

TEST(DeviceList, WithoutDevicesInTheRequestLostDevicesAreCounted)
{
    // The count of all devices says 10 while 8 are listed, which makes 10 - 8 = 2 lost devices
    // below.
    UsePatched("training-740a", [](Json& m) { m["all_device_count"] = 10; });
    Item item;
    Json result;
    EXPECT_EQ(item.Execute(Json(), result), 0);
    EXPECT_EQ(item.deviceIds, std::vector<int32_t>({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(item.lostDeviceCount, 2u);
    // The count came from the device query itself, so none of the flags for a failed, unsupported
    // or substituted check may be set.
    EXPECT_FALSE(item.driverQueryFailed || item.lostCheckUnsupportedOnVm || item.lostCountedByCards);
}

TEST(DeviceList, AnswersOfTheLostDeviceQuerySetTheirFlag)
{
    // The fault makes the count query answer -8002. The item takes this as "not supported on a
    // virtual machine": it sets the flag, leaves the count at 0 and still returns 0.
    UsePatched("duo-2card", [](Json& m) {
        m["faults"] = {{{"function", "zvcl_get_all_device_count"}, {"result", -8002}}};
    });
    Item vm;
    Json result;
    EXPECT_EQ(vm.Execute(Json(), result), 0);
    EXPECT_TRUE(vm.lostCheckUnsupportedOnVm);
    EXPECT_EQ(vm.lostDeviceCount, 0u);
}

TEST(DeviceList, WithoutTheAllDeviceQueryAbnormalCardsAreCounted)
{
    // With the count query gone from the library, the card list stands in for it. Its entry -1 is
    // an abnormal card, so {0, 1, -1} gives one lost device, and the flag tells that cards were
    // counted and not devices.
    UsePatched("duo-2card", [](Json& m) { m["card_list"] = {0, 1, -1}; }, {"zvcl_get_all_device_count"});
    Item item;
    Json result;
    EXPECT_EQ(item.Execute(Json(), result), 0);
    EXPECT_TRUE(item.lostCountedByCards);
    EXPECT_EQ(item.lostDeviceCount, 1u);
}

TEST(DeviceList, MissingRuntimeFailsTheItem)
{
    // One function missing from the runtime library is enough for the whole load to count as
    // failed, and the item then ends with 19.
    UsePatched("duo-2card", nullptr, {"tmcInit"});
    Item item;
    Json result;
    EXPECT_EQ(item.Execute(Json(), result), 19);
    EXPECT_EQ(result["item_result"], "FAIL");
    EXPECT_EQ(result["item_info"], Json({"Failed to load the libtamrixcl.so dynamic library"}));
}

// ------------------------------------------------------------- thresholds

TEST(Thresholds, ArchitectureFallbackAndMissingKeys)
{
    UsePatched("duo-2card");
    ConfigFiles config;
    ASSERT_TRUE(config.Ready());
    // Each bandwidth key exists for one architecture only, so that reading it for the other one
    // has to fall back. The number 85 serves the check that a setting must be a text.
    config.Write("config.json", {{"ConfigSetting",
                                  {{"XP-x86_64.d2d.bandwidth.warn", "40"},
                                   {"XP-aarch64.d2d.bandwidth.min", "20"},
                                   {"temperature.number", 85}}}});
    std::string value;
    // The aarch64 key is absent, so the value of the x86_64 key is taken. The first miss is still
    // logged under the name that was asked for. The next read does the same in the other
    // direction.
    EXPECT_EQ(ReadThresholdSetting("XP-aarch64.d2d.bandwidth.warn", value), 0);
    EXPECT_EQ(value, "40");
    EXPECT_TRUE(
        probe_test::RunLogHas("] Failed to read configuration file information: XP-aarch64.d2d.bandwidth.warn"));
    EXPECT_EQ(ReadThresholdSetting("XP-x86_64.d2d.bandwidth.min", value), 0);
    EXPECT_EQ(value, "20");

    value = "kept";
    // This key has no architecture part and is not in the file, so nothing can replace it. The
    // output keeps its former text on failure, which lets a caller set a default beforehand.
    EXPECT_EQ(ReadThresholdSetting("temperature.warn", value), 26);
    EXPECT_EQ(ReadThresholdSetting("temperature.number", value), 26); // not a text
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(sim_test::RunLogCount("Failed to parse temperature.warn"), 2u);
}

// ------------------------------------------------------- error-code files

Json Entry(const std::string& code, const std::string& description)
{
    // The one-element braces around "c" and "s" make JSON arrays, the list form of causes and
    // suggestions. Single texts are tried separately in EntriesAreReadForgivingly.
    return {{"error_code", code}, {"description", description}, {"possible_cause", {"c"}}, {"suggestion", {"s"}}};
}

// The section a driver version selects for a series, told by the entry of
// code 0x1 that each section holds.
std::string SelectedSection(const std::string& series)
{
    // Folds the return code and the description into one string, so that a table row can expect
    // either a section name or, for example, "error 2".
    std::string description;
    std::vector<std::string> causes;
    std::vector<std::string> suggestions;
    const int ret = CommonDiagnosis::GetErrorCodeInfo(1, series, description, causes, suggestions);
    return ret == 0 ? description : "error " + std::to_string(ret);
}

// Gives the files of all three series the same sections. A differing answer can then only come
// from the way a section is selected. A test that needs other content overwrites a file with
// config.Write.
class ErrorCodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        UsePatched("duo-2card");
        ASSERT_TRUE(config.Ready());
        Json sections;
        for (const char* section : {"21.0.3", "21.0.3_before", "23.0"}) {
            sections[section] = Json::array({Entry("0x1", section)});
        }
        for (const char* file : {"520_error_config.json", "520P_error_config.json", "740_error_config.json"}) {
            config.Write(file, sections);
        }
    }
    ConfigFiles config;
};

TEST_F(ErrorCodes, TheDriverVersionSelectsTheSection)
{
    // Has to run before InstallDriverVersion, while there is no version to read; the section
    // "21.0.3" is then the default.
    EXPECT_EQ(SelectedSection("740 series"), "21.0.3"); // no version file
    // "23.0.3" belongs to section 23.0, but "23.01" does not, so a mere comparison of the leading
    // characters would be wrong. Versions 21.0.1 and 21.0.2 select the "_before" section for the
    // 520 and 740 series, while 520P stays with 21.0.3 for the same 21.0.2.
    const struct {
        const char* version;
        const char* series;
        const char* section;
    } cases[] = {
        {"23.0.3", "520P series", "23.0"},         {"23.01", "520P series", "21.0.3"},
        {"21.0.2", "740 series", "21.0.3_before"}, {"21.0.1", "520 series", "21.0.3_before"},
        {"21.0.2", "520P series", "21.0.3"},       {"22.0.0", "740 series", "21.0.3"},
    };
    // Needed once for the mount and the folder. The "0" is overwritten by the loop before the
    // first lookup, and the loop then only replaces the file.
    InstallDriverVersion("0");
    for (const auto& c : cases) {
        sandbox::WriteFile("/usr/local/Tamrix/driver/version.info", std::string("Version=") + c.version + "\n", 0644);
        EXPECT_EQ(SelectedSection(c.series), c.section) << c.version << " " << c.series;
    }
    EXPECT_EQ(SelectedSection("910 series"), "error 2");
    EXPECT_TRUE(probe_test::RunLogHas("] error code configuration for 910 series is not support."));
}

TEST_F(ErrorCodes, EntriesAreReadForgivingly)
{
    // The unreadable entries stand ahead of good ones on purpose: a reader that gave up at the
    // first of them would miss the codes looked up later.
    Json entries = Json::array();
    entries.push_back(Entry("0xZZ", "not hex"));
    entries.push_back(Entry("", "empty"));
    // Nine hex digits, here 33 bits, do not fit a 32-bit code.
    entries.push_back(Entry("0x123456789", "wider than a code"));
    entries.push_back(Entry("0X80E01801", "upper case with prefix"));
    // Written without "0x", with a plain text instead of a list as its cause and with no
    // suggestion at all. It must still be found as 0xabc, with "one" as its single cause.
    entries.push_back({{"error_code", "abc"}, {"description", "single texts"}, {"possible_cause", "one"}});
    // The list begins well and then holds a number, so reading it fails halfway.
    entries.push_back({{"error_code", "def"}, {"description", "d"}, {"possible_cause", {"a", 7}}});
    entries.push_back({{"error_code", "fed"}});
    entries.push_back(5);
    entries.push_back(Entry("0x777", "behind a broken entry"));
    entries.push_back({{"description", "no code"}});
    // If the number were accepted as a code, the lookup of 0x778 would return this description and
    // not that of the next entry.
    entries.push_back({{"error_code", 0x778}, {"description", "code as a number"}});
    entries.push_back(Entry("0x778", "behind a code written as a number"));
    // Replaces the file from SetUp. One section is enough, because this test installs no driver
    // version.
    config.Write("740_error_config.json", {{"21.0.3", entries}});

    std::string description;
    std::vector<std::string> causes;
    std::vector<std::string> suggestions;
    EXPECT_EQ(CommonDiagnosis::GetErrorCodeInfo(0x80e01801, "740 series", description, causes, suggestions), 0);
    EXPECT_EQ(description, "upper case with prefix");
    EXPECT_EQ(causes, std::vector<std::string>({"c"}));

    causes.clear();
    EXPECT_EQ(CommonDiagnosis::GetErrorCodeInfo(0xabc, "740 series", description, causes, suggestions), 0);
    EXPECT_EQ(causes, std::vector<std::string>({"one"}));

    causes.clear();
    // The entry matches but cannot be read in full, which gives 26. The cause read before the
    // number 7 stays in the output, so a caller must not take the outputs as untouched after a
    // failure.
    EXPECT_EQ(CommonDiagnosis::GetErrorCodeInfo(0xdef, "740 series", description, causes, suggestions), 26);
    EXPECT_EQ(causes, std::vector<std::string>({"a"}));
    EXPECT_TRUE(probe_test::RunLogHas("] Failed to get possible_cause and suggestion."));
    EXPECT_EQ(CommonDiagnosis::GetErrorCodeInfo(0xfed, "740 series", description, causes, suggestions), 26);
    // Entries without a readable code (bad hex, no object, no "error_code"
    // text) match nothing, and hide nothing behind them.
    EXPECT_EQ(CommonDiagnosis::GetErrorCodeInfo(0x777, "740 series", description, causes, suggestions), 0);
    EXPECT_EQ(description, "behind a broken entry");
    EXPECT_EQ(CommonDiagnosis::GetErrorCodeInfo(0x778, "740 series", description, causes, suggestions), 0);
    EXPECT_EQ(description, "behind a code written as a number");
    EXPECT_TRUE(probe_test::RunLogHas("] Failed to parse error_code"));

    // A code no entry names leaves the outputs as they were; so does a file
    // whose top level is no object.
    description = "kept";
    // The 520 file still has the content from SetUp, where 0x1 is the only code. Finding no entry
    // is not an error.
    EXPECT_EQ(CommonDiagnosis::GetErrorCodeInfo(0x2, "520 series", description, causes, suggestions), 0);
    EXPECT_EQ(description, "kept");
    config.Write("520P_error_config.json", Json::array({Entry("0x2", "top level array")}));
    EXPECT_EQ(CommonDiagnosis::GetErrorCodeInfo(0x2, "520P series", description, causes, suggestions), 0);
    EXPECT_EQ(description, "kept");
}

TEST_F(ErrorCodes, ErrorCodeEntries)
{
    config.Write("520P_error_config.json",
                 {{"21.0.3", {Entry("80E01801", "HBM"), {{"error_code", "0x5"}, {"possible_cause", {"x"}}}}}});
    Json entry = Json::object();
    // The code is matched without regard to its missing prefix and is written back in lower case
    // with "0x". The entry's "possible_cause" becomes "possible_causes" in the result, and level 2
    // gives IMPORTANT_WARN.
    EXPECT_EQ(CommonDiagnosis::UpdateErrorCodeInfo(0x80E01801, "520P series", 2, entry), 0);
    EXPECT_EQ(entry, Json({{"description", "HBM"},
                           {"possible_causes", {"c"}},
                           {"suggestion", {"s"}},
                           {"error_code", "0x80e01801"},
                           {"health", "IMPORTANT_WARN"}}));

    entry = Json::object();
    // Code 0x9 has no entry, so the texts stay empty but all keys are present. The code is not
    // padded with zeros, and level 7 is named "Unknown".
    EXPECT_EQ(CommonDiagnosis::UpdateErrorCodeInfo(0x9, "520P series", 7, entry), 0);
    EXPECT_EQ(entry, Json({{"description", ""},
                           {"possible_causes", Json::array()},
                           {"suggestion", Json::array()},
                           {"error_code", "0x9"},
                           {"health", "Unknown"}}));

    // An explanation that cannot be read loses neither the code nor the health.
    entry = {{"device_id", 1}};
    // The entry for 0x5 has neither description nor suggestion. The inner error 26 goes to the
    // log, the caller gets 2, and the cause "x" is not taken over. Keys that were in the entry
    // before, such as "device_id", are kept.
    EXPECT_EQ(CommonDiagnosis::UpdateErrorCodeInfo(0x5, "520P series", 1, entry), 2);
    EXPECT_EQ(entry, Json({{"device_id", 1},
                           {"description", ""},
                           {"possible_causes", Json::array()},
                           {"suggestion", Json::array()},
                           {"error_code", "0x5"},
                           {"health", "GENERAL_WARN"}}));
    EXPECT_TRUE(probe_test::RunLogHas("] Get error code info failed. Error code: 26"));
}

TEST(KoraPath, RequestThenInstallInfoThenDefault)
{
    UsePatched("duo-2card");
    // A path from the request is returned as written, here without a slash at its end, whereas the
    // default below ends in one.
    EXPECT_EQ(CommonDiagnosis::GetPathInfo(Json{{"tamrix_path", "/opt/kora"}}), "/opt/kora");
    EXPECT_EQ(CommonDiagnosis::GetPathInfo(Json()), "/usr/local/Tamrix/");
}

} // namespace
