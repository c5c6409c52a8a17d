// The bandwidth and compute-power items of the diagnosis, below the end-to-end
// runs: the HBM clock in chipctl's output, the judgements at their edges,
// the averaging of a result record, and what a figure that can not be
// judged leaves; on simulated machines with a configuration of the test's
// own, one machine per test process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Component/Diagnosis/bandwidth_diagnosis.h"
#include "Common/Config/config.h"
#include "Component/Diagnosis/diagnosis_numbers.h"
#include "Component/Diagnosis/flop_diagnosis.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine.h"

using Json = nlohmann::json;
using Component::Diagnosis::BandwidthCheckItem;
using Component::Diagnosis::BandwidthDiagnosis;
using Component::Diagnosis::FlopDiagnosis;

namespace {

// The ConfigSetting section of this test process's config.json.
class Thresholds {
public:
    // The parent is made from dir.Path(), which works because members are initialised in the order
    // they are declared; dir must stay declared before parent.
    explicit Thresholds(const Json& settings) : parent(probe_test::PrivateConfigDirectory(dir.Path()))
    {
        sandbox::WriteFile(dir / "config.json", Json{{"ConfigSetting", settings}}.dump(), 0644);
    }
    // An empty parent means the private configuration directory could not be set up. Tests assert
    // this before judging anything, as the thresholds would otherwise not come from their own
    // settings.
    bool Ready() const { return !parent.empty(); }

private:
    sandbox::TempDir dir;
    std::string parent;
};

// The machine, and the inventory made from it (its Init's code).
int UseMachine(const std::string& name, const std::function<void(Json&)>& patch = nullptr)
{
    probe_test::ClearLogDirectory();
    // The simulated machine has to be in place before the inventory is created and initialised,
    // because Init collects its data from it.
    sim_test::UseCatalogueMachine(name, patch);
    // The global HardwareInfoInstance is used only after GetInstance reports 0. The -1 marks a
    // failure to create it, while other codes come from Init.
    if (HardwareManager::HardwareInfo::GetInstance() != 0) {
        return -1;
    }
    return HardwareManager::HardwareInfoInstance->Init();
}

// A record of `count` entries of `bandwidth` each.
TpbBandwidthResult Record(int count, double bandwidth)
{
    TpbBandwidthResult record{};
    // The count is stored as given, but the loop stops at BW_MAX_ENTRIES, so a larger count can
    // not write past the array.
    record.entryCount = count;
    for (int i = 0; i < std::min(count, BW_MAX_ENTRIES); ++i) {
        record.entries[i].bandwidth = bandwidth;
    }
    return record;
}

// The fields are the device, the test's name in messages, and the configuration keys of the
// warning and the minimum threshold.
const BandwidthCheckItem H2D{0, "h2d", "X-x86_64.h2d.bandwidth.warn", "X-x86_64.h2d.bandwidth.min"};
// The fifth value is the second device of the pair, which a single-device item such as H2D leaves
// out.
const BandwidthCheckItem P2P_BI{3, "p2p", "X-x86_64.p2p.bidirectional.bandwidth.warn",
                                "X-x86_64.p2p.bidirectional.bandwidth.min", 5};

} // namespace

TEST(HbmClock, IsTheTextBetweenTheFirstTwoColonsAfterItsLabel)
{
    struct Case {
        const char* output;
        bool found;
        const char* clock;
    };
    // White space inside the value is dropped, so "\t16 00\n" gives 1600. A second colon ends the
    // value, so "1600 : 1800" gives 1600 as well. A label and colon with nothing behind them still
    // count as found, with an empty clock.
    const std::vector<Case> cases = {
        {"HBM Clock Speed(MHz)           : 1600\nHBM Temperature(C)             : 40\n", true, "1600"},
        {"Memory information\nHBM Clock Speed(MHz) :\t16 00\n", true, "1600"},
        {"HBM Clock Speed(MHz) : 1600 : 1800\n", true, "1600"},
        // The cut at the temperature leaves no second colon.
        {"HBM Clock Speed(MHz) 1600\nHBM Temperature(C) : 40\n", false, ""},
        {"HBM Clock Speed(MHz) : \nHBM Temperature(C) : 40\n", true, ""},
        {"HBM Temperature(C) : 40\n", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // The preset text shows whether the output was written: it must survive when no clock is
        // found, and must be replaced, even by an empty text, when one is.
        std::string clock = "kept";
        EXPECT_EQ(BandwidthDiagnosis::ParseHbmClock(c.output, clock), c.found) << c.output;
        EXPECT_EQ(clock, c.found ? c.clock : "kept") << c.output;
    }
}

TEST(BandwidthJudgement, StrictlyAboveEachThreshold)
{
    struct Case {
        double average;
        const char* warn;
        const char* min;
        const char* word;
        const char* finding; // "" for none
    };
    // Comparisons with NaN are false, so a NaN average is above neither threshold and ends as
    // FAIL.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The threshold text is read as a float while the average stays a double. "39.9" becomes
    // 39.900001525878906, so an average of 39.9 lies just below it and warns, while 39.900002 lies
    // above it and passes. The number after the slash in a finding is the threshold that was not
    // exceeded.
    const std::vector<Case> cases = {
        {40.000001, "40", "20", "PASS", ""},
        {40, "40", "20", "WARN", "h2d bandwidth diagnosis warned on device 0 with bandwidth 40 / 40"},
        // 39.9 as a float is 39.900001525878906.
        {39.9, "39.9", "20", "WARN",
         "h2d bandwidth diagnosis warned on device 0 with bandwidth 39.899999999999999 / 39.9"},
        {39.900002, "39.9", "20", "PASS", ""},
        {20, "40", "20", "FAIL", "h2d bandwidth diagnosis failed on device 0 with bandwidth 20 / 20"},
        {nan, "40", "20", "FAIL", "h2d bandwidth diagnosis failed on device 0 with bandwidth nan / 20"},
    };
    for (const Case& c : cases) {
        BandwidthDiagnosis item;
        // The return code says whether the figure could be judged, not how it was judged, so it is
        // 0 for WARN and FAIL too. The verdict is in resultWords.
        EXPECT_EQ(item.JudgeBandwidth(H2D, c.warn, c.min, c.average), 0);
        EXPECT_EQ(item.resultWords, std::vector<std::string>({c.word})) << c.average;
        // A pass leaves itemInfo as an empty array, not as null, so it is compared with
        // Json::array().
        EXPECT_EQ(item.itemInfo, *c.finding == '\0' ? Json::array() : Json({c.finding})) << c.average;
    }
    BandwidthDiagnosis p2p;
    // 25 is above the minimum of 20 but not above the warning threshold of 30, so the pair gets a
    // warning.
    EXPECT_EQ(p2p.JudgeBandwidth(P2P_BI, "30", "20", 25), 0);
    // A pair's messages name both of its devices.
    EXPECT_EQ(p2p.itemInfo,
              Json({"p2p bidirectional bandwidth diagnosis warned on device 3 to device 5 with bandwidth 25 / 30"}));
}

// A figure that cannot be judged does not pass.
TEST(BandwidthJudgement, AThresholdThatIsNoNumberFails)
{
    // One item takes all three calls, so its words and findings pile up in call order and are
    // compared as lists at the end.
    BandwidthDiagnosis item;
    // An average of 50 would pass if "40GB" were read as 40. The whole text has to be a number, so
    // the result is a failure with code 2.
    EXPECT_EQ(item.JudgeBandwidth(H2D, "40GB", "20", 50), 2);
    EXPECT_EQ(item.JudgeBandwidth(H2D, "40", "", 50), 2);
    // The warning threshold is valid here, so the finding names the minimum. A space between
    // digits is enough to make the text invalid.
    EXPECT_EQ(item.JudgeBandwidth(H2D, "40", "2 0", 50), 2);
    EXPECT_EQ(item.resultWords, std::vector<std::string>({"FAIL", "FAIL", "FAIL"}));
    EXPECT_EQ(item.itemInfo, Json({"Invalid h2d bandwidth warn threshold in configuration file:40GB",
                                   "Invalid h2d bandwidth minimum threshold in configuration file:",
                                   "Invalid h2d bandwidth minimum threshold in configuration file:2 0"}));
}

TEST(FlopsJudgement, StrictlyAboveEachThresholdInSinglePrecision)
{
    struct Case {
        float value;
        const char* word;
        const char* finding;
    };
    // The values 100 and 50 sit exactly on the thresholds and so get the worse verdict each time.
    // NaN exceeds nothing and fails against the minimum.
    const std::vector<Case> cases = {
        {100.5f, "PASS", ""},
        {100, "WARN", "AI flops diagnosis warned on device 0/1 with flops 100 / 100"},
        {50, "FAIL", "Check AI flops failed on device 0/1 with flops 50 / 50"},
        {std::nanf(""), "FAIL", "Check AI flops failed on device 0/1 with flops nan / 50"},
    };
    for (const Case& c : cases) {
        FlopDiagnosis item;
        // JudgeFlops takes only the thresholds as arguments. The device text and the figure come
        // from flopsResult, which must be filled before the call.
        item.flopsResult.deviceId = "0/1";
        item.flopsResult.flops = c.value;
        EXPECT_EQ(item.JudgeFlops("100", "50"), 0);
        EXPECT_EQ(item.resultWords, std::vector<std::string>({c.word})) << c.value;
        EXPECT_EQ(item.itemInfo, *c.finding == '\0' ? Json::array() : Json({c.finding})) << c.value;
    }
    FlopDiagnosis invalid;
    // As with the bandwidth, a threshold that is no number gives code 2 and a finding that quotes
    // the text.
    EXPECT_EQ(invalid.JudgeFlops("a lot", "50"), 2);
    EXPECT_EQ(invalid.itemInfo, Json({"Invalid AI flops warn threshold in configuration file:a lot"}));
}

TEST(ThresholdTexts, AreWholeNumbers)
{
    float value = -1;
    EXPECT_TRUE(ThresholdToFloat("39.9", value));
    // Widening a float to double is exact, so this compares with the float nearest to 39.9 and not
    // with 39.9 itself.
    EXPECT_EQ(static_cast<double>(value), 39.900001525878906);
    // 1e39 is beyond the largest float, about 3.4e38. The others are empty, have trailing text or
    // lack the digits a number needs.
    for (const char* text : {"", "1e39", "12abc", "0x", "-"}) {
        value = -1;
        EXPECT_FALSE(ThresholdToFloat(text, value)) << text;
        // On failure the output keeps its old value, so a caller has to look at the return value
        // before using it.
        EXPECT_EQ(value, -1) << text;
    }
    EXPECT_EQ(Component::Diagnosis::FormatFigure(-std::numeric_limits<double>::infinity(), 17), "-inf");
}

TEST(BandwidthAverage, DoublesD2dOnlyOffTheBf16AndA2Families)
{
    ASSERT_EQ(UseMachine("duo-2card"), 0); // card type 33
    BandwidthDiagnosis item;
    double average = 0;
    // The second argument marks the record as a device-to-device one. Only then is the average
    // doubled on this card type, from 30 to 60; the same record stays at 30 with false.
    ASSERT_EQ(item.GetAvgBandwidth(Record(1, 30), true, average), 0);
    EXPECT_EQ(average, 60);
    ASSERT_EQ(item.GetAvgBandwidth(Record(1, 30), false, average), 0);
    EXPECT_EQ(average, 30);
    // Entries past the 32nd are not read.
    TpbBandwidthResult record = Record(32, 10);
    // The sum of the 32 entries is 320. Dividing by the claimed 40 would give 8, so the expected
    // 10 shows that the divisor is limited along with the reading.
    record.entryCount = 40;
    ASSERT_EQ(item.GetAvgBandwidth(record, false, average), 0);
    EXPECT_EQ(average, 10);
}

TEST(BandwidthAverage, IsNotDoubledOnA2Cards)
{
    // The patch erases every card but the first.
    ASSERT_EQ(UseMachine("a2-server", [](Json& m) { m["cards"].erase(m["cards"].begin() + 1, m["cards"].end()); }),
              0); // card type 13
    BandwidthDiagnosis item;
    double average = 0;
    // The record is marked as device-to-device here too, so the card family alone decides that 30
    // is kept.
    ASSERT_EQ(item.GetAvgBandwidth(Record(1, 30), true, average), 0);
    EXPECT_EQ(average, 30);
}

TEST(BandwidthThreshold, AnAverageExactlyAtTheWarningThresholdWarns)
{
    ASSERT_EQ(UseMachine("a2-server", [](Json& m) { m["cards"].erase(m["cards"].begin() + 1, m["cards"].end()); }), 0);
    const Thresholds config({{"X-x86_64.h2d.bandwidth.warn", "40"}, {"X-x86_64.h2d.bandwidth.min", "20"}});
    ASSERT_TRUE(config.Ready());
    BandwidthDiagnosis item;
    // On this path the average is worked out from the record and the thresholds are looked up by
    // the item's keys. A warning still returns 0.
    EXPECT_EQ(item.CheckBandwidthThreshold(H2D, Record(1, 40)), 0);
    EXPECT_EQ(item.resultWords, std::vector<std::string>({"WARN"}));
    EXPECT_EQ(item.itemInfo, Json({"h2d bandwidth diagnosis warned on device 0 with bandwidth 40 / 40"}));
    // The minimum key is read only after the warning key; a figure without
    // its thresholds is not judged: it fails, and the missing key is named.
    EXPECT_EQ(item.CheckBandwidthThreshold({0, "d2h", "X-x86_64.d2h.bandwidth.warn", "none"}, Record(1, 40)), 2);
    EXPECT_EQ(item.resultWords, std::vector<std::string>({"WARN", "FAIL"}));
    EXPECT_EQ(item.itemInfo, Json({"h2d bandwidth diagnosis warned on device 0 with bandwidth 40 / 40",
                                   "Read the d2h bandwidth warn threshold failed from configuration file!",
                                   "The d2h bandwidth on device 0 is not judged: no X-x86_64.d2h.bandwidth.warn in the "
                                   "configuration file"}));
}

TEST(BandwidthThreshold, AnEmptyRecordIsNotJudged)
{
    ASSERT_EQ(UseMachine("duo-2card"), 0);
    const Thresholds config({{"X-x86_64.h2d.bandwidth.warn", "40"}, {"X-x86_64.h2d.bandwidth.min", "20"}});
    ASSERT_TRUE(config.Ready());
    BandwidthDiagnosis item;
    // Both thresholds are readable, so the empty record is the only reason for the failure.
    // Without entries there is no average to compare.
    EXPECT_EQ(item.CheckBandwidthThreshold(H2D, Record(0, 0)), 2);
    EXPECT_EQ(item.resultWords, std::vector<std::string>({"FAIL"}));
    EXPECT_EQ(item.itemInfo,
              Json({"The h2d bandwidth on device 0 is not judged: no figure could be taken from the measurement"}));
    EXPECT_TRUE(probe_test::RunLogHas("] bandwidthInfo is abnormal."));
}

TEST(BandwidthThreshold, AFigureWithoutCardTypeIsNotJudged)
{
    // No card can be listed: the first card type is unknown.
    probe_test::ClearLogDirectory();
    // The machine is set up directly and not through UseMachine, so no inventory is initialised.
    // The fault makes the card list call return -8005.
    sim_test::UseCatalogueMachine("duo-2card", [](Json& m) {
        m["faults"] = {{{"function", "zvcl_get_card_list"}, {"result", -8005}}};
    });
    const Thresholds config(
        {{"X-x86_64.p2p.bidirectional.bandwidth.warn", "40"}, {"X-x86_64.p2p.bidirectional.bandwidth.min", "20"}});
    ASSERT_TRUE(config.Ready());
    BandwidthDiagnosis item;
    // Both keys are configured, so the failure comes from the figure: without a card type, no
    // average can be taken from the record.
    EXPECT_EQ(item.CheckBandwidthThreshold(P2P_BI, Record(1, 25000)), 2);
    EXPECT_EQ(item.resultWords, std::vector<std::string>({"FAIL"}));
    EXPECT_EQ(item.itemInfo, Json({"The p2p bidirectional bandwidth on device 3 to device 5 is not judged: no "
                                   "figure could be taken from the measurement"}));
    EXPECT_TRUE(probe_test::RunLogHas("] Get CardType failed."));
}

TEST(FlopsItem, KeysA520pChipByTheCardAndJudgesTheTemperature)
{
    // The second chip of the first card is set to 85 degrees, the same number as the configured
    // temperature threshold.
    ASSERT_EQ(UseMachine("duo-2card", [](Json& m) { m["cards"][0]["chips"][1]["temperature"] = 85; }), 0);
    // The flops keys begin with the card's short name, which is looked up in the card list; the
    // log line checked at the end shows that lookup. The temperature key has no such prefix.
    const Thresholds config(
        {{"260I-Duo.flops.warn", "35"}, {"260I-Duo.flops.min", "17.5"}, {"temperature.warn", "85"}});
    ASSERT_TRUE(config.Ready());
    FlopDiagnosis item;
    item.flopsResult.deviceId = "1";
    // 36 is above the warning threshold of 35, so the flops pass.
    item.flopsResult.flops = 36;
    EXPECT_EQ(item.GetFlopsDiagnosisStatus(1), 0);
    // Exactly at the threshold: no warning.
    EXPECT_EQ(item.GetTemperatureDiagnosisStatus(1), 0);
    EXPECT_EQ(item.resultWords, std::vector<std::string>({"PASS", "PASS"}));
    EXPECT_TRUE(item.itemInfo.empty());
    EXPECT_TRUE(probe_test::RunLogHas("] get shortName from GetCardMetaList success!"));
}

TEST(FlopsItem, TemperatureThresholdMissingOrNoNumber)
{
    ASSERT_EQ(UseMachine("duo-2card"), 0);
    {
        const Thresholds config(Json{{"temperature.warn", "hot"}});
        ASSERT_TRUE(config.Ready());
        FlopDiagnosis item;
        // An unusable temperature threshold skips the check and returns 0, unlike a bandwidth or
        // flops threshold, which fails with code 2.
        EXPECT_EQ(item.GetTemperatureDiagnosisStatus(0), 0);
        EXPECT_EQ(item.resultWords, std::vector<std::string>({"SKIP"}));
        EXPECT_EQ(item.itemInfo, Json({"Invalid temperature threshold in configuration file:hot"}));
    }
}

TEST(FlopsItem, AnUnknownCardTypeIsAFailureWithItsReason)
{
    // An inventory that could not tell the card type.
    ASSERT_EQ(UseMachine("duo-2card"), 0);
    // This overwrites what Init found, so it has to come after UseMachine.
    HardwareManager::HardwareInfoInstance->firstCardType = HardwareManager::CARD_TYPE_UNKNOWN;
    FlopDiagnosis item;
    Json result = {{"item_name", "aiflops"}};
    // Execute adds its verdict and findings to the caller's result. The full comparison below
    // shows that item_name is kept and that no other key appears.
    EXPECT_EQ(item.Execute(Json{{"device_ids", {"0"}}}, result), 2);
    EXPECT_EQ(result, Json({{"item_name", "aiflops"},
                            {"item_result", "FAIL"},
                            {"item_info", {"The AI flops are not judged: the card type is unknown"}}}));
    EXPECT_TRUE(probe_test::RunLogHas("] Card type unknown."));
}
