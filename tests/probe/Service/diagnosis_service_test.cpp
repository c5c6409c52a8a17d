// The diagnosis service: item selection, group verdicts, the summary and the
// stop request. The items here are stand-ins that report fixed words.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Service/diagnosis_service.h"
#include "Utils/stop_request.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

using Json = nlohmann::json;
using Component::Diagnosis::CommonDiagnosis;

namespace {

// Runs the diagnosis service over a fixed table of fake items in some tests and over its real item
// table in others. Row picks a fake item by name, Groups hands the chosen pointers to
// UpdateSummary, and the tests inspect the JSON array of group entries that comes back. Run is
// given real item names in a JSON request and fills a result with group entries and a summary.
// Each fake Execute raises this counter and SetUp zeroes it, so a test can prove that no fake item
// ran.
int executed = 0;

// Reports Word as its verdict, or no verdict for "none".
template <const char* Word> class WordItem : public CommonDiagnosis {
public:
    int Execute(const Json& /*request*/, Json& result) override
    {
        ++executed;
        // Word is a pointer, so it is wrapped in a string to compare the text and not the address.
        if (std::string(Word) != "none") {
            SetResult(result, Word);
        }
        return 7; // ignored by the service
    }
};

template <const char* Word> std::unique_ptr<CommonDiagnosis> Make()
{
    return std::make_unique<WordItem<Word>>();
}

// The words are named arrays because a string literal cannot be a template argument. Each one
// gives WordItem a distinct type.
constexpr char PASS[] = "PASS";
constexpr char FAIL[] = "FAIL";
constexpr char INFO[] = "INFO";
constexpr char HEALTH[] = "HEALTH";
constexpr char UNKNOWN[] = "Unknown";
constexpr char NONE[] = "none";

// The rows own their items through unique_ptr and live for the whole program, so the tests can
// pass plain pointers to them and reuse the same items.
const Service::DiagnosisItem ROWS[] = {
    {"Hardware", "pass", Make<PASS>},     {"Hardware", "fail", Make<FAIL>},       {"Hardware", "info", Make<INFO>},
    {"Hardware", "health", Make<HEALTH>}, {"Software", "unknown", Make<UNKNOWN>}, {"Software", "none", Make<NONE>},
};

// Gives nullptr for a name that is not in ROWS. Groups does not test for that, so its callers must
// use names from the table.
const Service::DiagnosisItem* Row(const std::string& name)
{
    for (const auto& row : ROWS) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

// The group entries of running the named rows.
Json Groups(const std::vector<std::string>& names)
{
    std::vector<const Service::DiagnosisItem*> selection;
    for (const auto& name : names) {
        selection.push_back(Row(name));
    }
    Service::DiagnosisService service;
    bool interrupted = false;
    // The request is a null JSON value, which is enough because the fake items ignore it.
    const Json groups = service.UpdateSummary(selection, Json(), interrupted);
    // Holds only while no stop request is pending; with one, the flag comes back true and the
    // groups are incomplete.
    EXPECT_FALSE(interrupted);
    return groups;
}

class DiagnosisService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Log checks look for text anywhere in the run log, so records of an earlier test must be
        // gone first.
        probe_test::ClearLogDirectory();
        executed = 0;
    }
};

// All items used here are in "Hardware", so each case yields one group. Failure and information
// are tried in both orders, so a service that let the first or the last word win would fail one of
// them.
TEST_F(DiagnosisService, GroupVerdictIsTheWorstWordOfItsItems)
{
    const struct {
        std::vector<std::string> items;
        const char* verdict;
    } cases[] = {
        {{"pass", "fail"}, "FAIL"},
        {{"pass", "health"}, "HEALTH"},
        {{"pass", "info"}, "INFO"},
        // A failure is never hidden behind an informational finding.
        {{"fail", "info"}, "FAIL"},
        {{"info", "fail"}, "FAIL"},
    };
    for (const auto& c : cases) {
        const Json groups = Groups(c.items);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0]["group_name"], "Hardware");
        EXPECT_EQ(groups[0]["group_results"], c.verdict) << Json(c.items).dump();
        EXPECT_EQ(groups[0]["sub_items"].size(), c.items.size());
    }
}

TEST_F(DiagnosisService, ItemsWithoutAKnownWordLeaveTheirGroupAlone)
{
    const Json groups = Groups({"unknown", "pass", "none"});
    ASSERT_EQ(groups.size(), 2u);
    // "Hardware" comes first although the selection starts with a "Software" item.
    EXPECT_EQ(groups[0]["group_name"], "Hardware");
    EXPECT_EQ(groups[1]["group_name"], "Software");
    EXPECT_EQ(groups[1]["group_results"], "SKIP");
    // A word that is not understood is still shown as the item's result, while an item that sets
    // no verdict has no item_result key. Neither counts for the group, which stays at "SKIP".
    EXPECT_EQ(groups[1]["sub_items"], Json::parse(R"([{"item_name": "unknown", "item_result": "Unknown"},
                                                      {"item_name": "none"}])"));
    EXPECT_TRUE(probe_test::RunLogHas("] Unknown not understood"));
    EXPECT_TRUE(probe_test::RunLogHas("] item_result not found in results"));
}

TEST_F(DiagnosisService, TheTableOrderIsTheDefaultRunOrder)
{
    std::vector<std::string> names;
    std::vector<std::string> groups;
    for (const auto& item : Service::DiagnosisItemTable()) {
        names.emplace_back(item.name);
        groups.emplace_back(item.group);
    }
    EXPECT_EQ(names, std::vector<std::string>({"driver", "kora", "device", "network", "aiflops", "bandwidth", "hbm"}));
    EXPECT_EQ(groups[1], "Software");
}

TEST_F(DiagnosisService, ASelectionWithAnUnknownNameOrNoNameRunsNothing)
{
    // The first request mixes a known name with an unknown one: a single bad name refuses the
    // whole selection, "driver" included.
    for (const Json& request : {Json{{"check_items", {"driver", "disk"}}}, Json{{"check_items", Json::array()}}}) {
        // A marker value, so that any write to the result by a refused run would show.
        Json result = "untouched";
        Service::DiagnosisService service;
        EXPECT_EQ(service.Run(request, result), 3) << request;
        EXPECT_EQ(result, "untouched");
    }
}

TEST_F(DiagnosisService, WithoutADeviceLibraryNoHardwareItemPasses)
{
    Json result;
    Service::DiagnosisService service;
    // Run returns 0 although all four items fail: the verdicts are in the result, not in the
    // return value.
    ASSERT_EQ(service.Run(Json{{"check_items", {"network", "aiflops", "bandwidth", "hbm"}}}, result), 0);
    const Json& items = result["DiagnosisItems"][0]["sub_items"];
    ASSERT_EQ(items.size(), 4u);
    for (const Json& item : items) {
        EXPECT_EQ(item["item_result"], "FAIL") << item.dump();
        EXPECT_FALSE(item["item_info"].empty()) << item.dump();
    }
    EXPECT_EQ(result["DiagnosisItems"][0]["group_results"], "FAIL");
    // No device library here: no card to name.
    EXPECT_EQ(result["Summary"]["Mode"], "--");
    EXPECT_FALSE(result["Summary"]["Arch"].get<std::string>().empty());
    EXPECT_EQ(result["Summary"]["Time"].get<std::string>().size(), 17u);
}

size_t TimeOutRecords()
{
    const std::vector<std::string> lines = probe_test::RunLogLines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("] Diagnosis Time out") != std::string::npos;
    }));
}

TEST_F(DiagnosisService, TheWatchdogTakesItsPeriodFromTheDiagnosisEntryAndEndsWithTheRun)
{
    sandbox::TempDir temp;
    const std::string configDir = probe_test::PrivateConfigDirectory(temp.Path());
    ASSERT_FALSE(configDir.empty());
    // With the 600 of the other entry no record could appear in this short test, so a record shows
    // that the period came from "Diagnosis". The file is written before the service is built.
    sandbox::WriteFile(configDir + "/config.json", R"({"TimeOut": {"Flop": 600, "Diagnosis": 1}})", 0600);
    Json result;
    Service::DiagnosisService service;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_EQ(service.Run(Json{{"check_items", {"hbm"}}}, result), 0);
    // The count is taken after Run returns and compared with itself later, because the number of
    // records made before that point is not fixed.
    const size_t records = TimeOutRecords();
    EXPECT_GE(records, 1u);
    EXPECT_TRUE(probe_test::RunLogHas("] Diagnosis Time out"));
    // The run joined the watchdog: no record follows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(TimeOutRecords(), records);
}

TEST_F(DiagnosisService, AStopRequestEndsTheRunBeforeTheNextItem)
{
    // Made before the service exists, and still in force for the second call, to UpdateSummary,
    // further down.
    Utils::RequestStop();
    Json result;
    Service::DiagnosisService service;
    EXPECT_EQ(service.Run(Json{{"check_items", {"hbm"}}}, result), RESULT_INTERRUPTED);
    // No item was judged; the result has the summary all the same.
    EXPECT_EQ(result["DiagnosisItems"], Json::array());
    EXPECT_TRUE(result["Summary"].contains("Arch"));
    EXPECT_TRUE(probe_test::RunLogHas("] The diagnosis was interrupted by a stop request."));

    bool interrupted = false;
    EXPECT_EQ(service.UpdateSummary({Row("pass")}, Json(), interrupted), Json::array());
    EXPECT_TRUE(interrupted);
    // Only the UpdateSummary call could have raised the counter, since "hbm" is a real item and
    // "pass" a fake one.
    EXPECT_EQ(executed, 0);
}

} // namespace
