// tamrix-probe diagnosis, end to end, for the bandwidth and compute-power
// items: the unmodified program on simulated machines with the shipped
// config.json (or a variant of it) beside the program. Healthy training,
// inference and A2 machines pass; slow links, a slow or hot chip (also one
// hot only under load), a stalled chip and the system tool "chipctl"
// missing, refused or answering nonsense give the verdicts and findings of
// the items; after every run the simulator's trace shows nothing left on
// the devices (or, with a stalled chip, that the program ended without the
// libraries' exit).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Args = std::vector<std::string>;
using Json = nlohmann::json;
using probe_e2e::CatalogueMachine;
using probe_e2e::Machine;

const char* const CHIPCTL = "/usr/local/sbin/chipctl";

Json ShippedConfig()
{
    return probe_e2e::RunConfig(std::string(PROBE_CONFIG_DIR) + "/config.json");
}

// The run's configuration with the shipped thresholds of the keys that
// contain `part` in every build: for a figure that no build measures above
// them.
Json WithShippedThresholds(const std::string& part)
{
    Json doc = ShippedConfig();
    const Json shipped = probe_e2e::ReadJson(std::string(PROBE_CONFIG_DIR) + "/config.json");
    for (auto& entry : doc["ConfigSetting"].items()) {
        if (entry.key().find(part) != std::string::npos) {
            entry.value() = shipped["ConfigSetting"][entry.key()];
        }
    }
    return doc;
}

class DiagnosisBandwidthFlops : public probe_e2e::TracedProbeTest {
protected:
    void SetUp() override { UseConfig(ShippedConfig()); }

    void UseConfig(const Json& doc) { config = doc.dump(); }

    // The shipped configuration with the time limit "TimeOut"/key.
    void UseTimeLimit(const char* key, int seconds)
    {
        Json doc = ShippedConfig();
        doc["TimeOut"][key] = seconds;
        UseConfig(doc);
    }

    // A JSON diagnosis of the items that succeeds; the items' results in
    // the order run. Run again while it shows crowdedFinding (RunAgainOn).
    Json Items(const Machine& machine, const Args& args)
    {
        Args all{"-dg"};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"--fmt", "json"});
        const auto run = [&] { return Probe(machine, all); };
        const sandbox::Result r = probe_e2e::RunAgainOn(crowdedFinding, run);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Outcome(), "Success");
        EXPECT_TRUE(Json::accept(r.out)) << r.out;
        if (!Json::accept(r.out)) {
            return Json::array();
        }
        const Json doc = Json::parse(r.out);
        EXPECT_EQ(doc["DiagnosisItems"].size(), 1u) << r.out;
        return doc["DiagnosisItems"][0]["sub_items"];
    }

    size_t ChipctlRuns(const std::string& arguments) const
    {
        size_t runs = 0;
        for (const std::string& line : traceLines) {
            runs += line.find(" 0 chipctl(" + arguments + ") = ") != std::string::npos ? 1 : 0;
        }
        return runs;
    }

    // The pattern of a finding that a quiet host never gives the test and a
    // crowded one can, or empty. By default a figure below its threshold in
    // the plain build (as RunUntilFiguresHold); a test that expects such a
    // figure names the one it does not expect, or none.
    std::string crowdedFinding = sandbox::kTimingChecks ? probe_e2e::FIGURE_BELOW_THRESHOLD : "";
};

// Every finding matches its pattern, in order.
void ExpectFindings(const Json& item, const std::vector<std::string>& patterns)
{
    ASSERT_TRUE(item.contains("item_info")) << item.dump();
    const Json& info = item["item_info"];
    ASSERT_EQ(info.size(), patterns.size()) << info.dump();
    for (size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_TRUE(std::regex_match(info[i].get<std::string>(), std::regex(patterns[i])))
            << info[i] << " !~ " << patterns[i];
    }
}

const Json PASSED_AIFLOPS = {{"item_name", "aiflops"}, {"item_result", "PASS"}};
const Json PASSED_BANDWIDTH = {{"item_name", "bandwidth"}, {"item_result", "PASS"}};

} // namespace

// ------------------------------------------------------------ healthy runs

TEST_F(DiagnosisBandwidthFlops, AnInferenceMachinePassesInText)
{
    const Machine machine(CatalogueMachine("duo-2card", 1));
    const sandbox::Result r = probe_e2e::RunUntilFiguresHold([&] {
        return Probe(machine, {"-dg", "-i", "aiflops,bandwidth", "-d", "0"});
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Hardware:\n"
                         "    aiflops: \n"
                         "        PASS\n"
                         "\n"
                         "    bandwidth: \n"
                         "        PASS\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Outcome(), "Success");
    // No P2P test off the training cards.
    EXPECT_EQ(TraceCalls("rtEnableP2P"), 0u);
}

TEST_F(DiagnosisBandwidthFlops, ATrainingMachinePassesWithBothPairs)
{
    const Machine machine(CatalogueMachine("training-740a", 2));
    const Json items = Items(machine, {"-i", "aiflops,bandwidth"});
    EXPECT_EQ(items, Json({PASSED_AIFLOPS, PASSED_BANDWIDTH}));
    EXPECT_GT(TraceCalls("rtEnableP2P"), 0u);
}

// Five modules of the board of eight: the pair 1 -> 4, which the full board
// routes through device 5, is measured directly; 4 -> 1 still goes through
// device 0.
TEST_F(DiagnosisBandwidthFlops, AFiveCardTrainingMachinePassesThePairsOfItsLastCard)
{
    Json description = CatalogueMachine("training-740a", 5);
    for (const char* link : {"h2d", "d2h", "d2d", "p2p"}) {
        description["runtime"]["links"][link] = {{"gbps", 0}, {"latency_us", 0}};
    }
    const Machine machine(description);
    const Json items = Items(machine, {"-i", "bandwidth", "-d", "1,4"});
    EXPECT_EQ(items, Json::array({PASSED_BANDWIDTH}));
}

TEST_F(DiagnosisBandwidthFlops, AnA2MachinePassesWithTheHbmClockInItsKeys)
{
    const Machine machine(CatalogueMachine("a2-server", 1));
    const Json items = Items(machine, {"-i", "bandwidth,aiflops"});
    // In the order of the item table.
    EXPECT_EQ(items, Json({PASSED_AIFLOPS, PASSED_BANDWIDTH}));
    // The D2D keys name the clock chipctl reports for card 0.
    EXPECT_EQ(ChipctlRuns(R"("info", "-t", "memory", "-i", "0", "-c", "0")"), 1u);
}

// ------------------------------------------------------------ bandwidth faults

TEST_F(DiagnosisBandwidthFlops, SlowHostToDeviceLinksWarnAndFail)
{
    Json description = CatalogueMachine("duo-2card", 1);
    description["cards"][0]["chips"][0]["links"] = {{"h2d", {{"gbps", 2}}}};
    description["cards"][0]["chips"][1]["links"] = {{"h2d", {{"gbps", 0.1}}}};
    const Machine machine(description);
    Json doc = ShippedConfig();
    doc["ConfigSetting"]["260I-Duo-x86_64.h2d.bandwidth.warn"] = "2.5";
    doc["ConfigSetting"]["260I-Duo-x86_64.h2d.bandwidth.min"] = "0.15";
    UseConfig(doc);
    // The 2 GB/s link measures between the two thresholds in the plain
    // build, though a host crowded enough to start one of the two streams of
    // a sample late can put it below 0.15 in a run (below 0.3 was seen in
    // CI): then the run is made again. A sanitized build on a busy host may
    // measure it so in every run.
    const std::string failedDevice0 = "h2d bandwidth diagnosis failed on device 0 with bandwidth ";
    crowdedFinding = sandbox::kTimingChecks ? failedDevice0 : "";
    const Json items = Items(machine, {"-i", "bandwidth"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["item_result"], "FAIL");
    const std::string figure = R"(([01]\.[0-9]+|2)(e-[0-9]+)?)";
    const std::string warned = "h2d bandwidth diagnosis warned on device 0 with bandwidth " + figure + " / 2\\.5";
    const std::string slowDevice =
        sandbox::kTimingChecks ? warned : "(" + warned + "|" + failedDevice0 + figure + " / 0\\.15)";
    ExpectFindings(items[0],
                   {slowDevice, R"(h2d bandwidth diagnosis failed on device 1 with bandwidth 0\.[0-9]+ / 0\.15)"});
}

TEST_F(DiagnosisBandwidthFlops, SlowPeerLinksFailBothDirectionsOfEveryPair)
{
    Json description = CatalogueMachine("training-740a", 2);
    description["runtime"]["links"]["p2p"] = {{"gbps", 0.1}, {"latency_us", 10}};
    const Machine machine(description);
    // A pass times each of its two streams from its own start: when a busy
    // host starts one stream's copy late, the other has the link to itself
    // for a while and the mean of the two times comes out short (0.53 GB/s
    // was seen on a 0.2 GB/s link with three tests per core). A link of a
    // fifth of the 0.5 GB/s minimum stays below it even so.
    UseConfig(WithShippedThresholds(".p2p."));
    crowdedFinding.clear(); // every figure judged is expected below its threshold
    const Json items = Items(machine, {"-i", "bandwidth"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["item_result"], "FAIL");
    const std::string figure = R"(0\.[0-9]+(e-[0-9]+)?)";
    std::vector<std::string> findings;
    for (const char* pair : {"0 to device 1", "1 to device 0"}) {
        for (const char* mode : {"unidirectional", "bidirectional"}) {
            findings.push_back(std::string("p2p ") + mode + " bandwidth diagnosis failed on device " + pair +
                               " with bandwidth " + figure + " / 0\\.5");
        }
    }
    ExpectFindings(items[0], findings);
}

// Device 1 stops starting copies once its own tests are measured (ten
// copies) and six peer copies more: both pairs fail, each finding naming
// the pair and what device 1 failed to do. The pair 1 -> 0, whose backward
// copies device 1 starts, is not judged on a figure of copies that never
// ran.
TEST_F(DiagnosisBandwidthFlops, FailedPeerCopiesFailTheirPairs)
{
    Json description = CatalogueMachine("training-740a", 2);
    description["faults"] = {{{"function", "tmcrtMemcpyAsync"}, {"device", 1}, {"result", 507899}, {"after", 16}}};
    const Machine machine(description);
    const Json items = Items(machine, {"-i", "bandwidth"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["item_result"], "FAIL");
    EXPECT_EQ(items[0]["item_info"],
              Json({"Get P2P bandwidth failed on srcDevice 0 dstDevice 1: device 1 did not read back a copy (error "
                    "507899)",
                    "Get P2P bandwidth failed on srcDevice 1 dstDevice 0: device 1 did not start a copy (error "
                    "507899)"}));
}

struct CopyFaultCase {
    const char* name;
    Json faults; // fault rules of the simulator
    const char* device;
    std::vector<std::string> findings;
};

class CopyFaults : public DiagnosisBandwidthFlops, public ::testing::WithParamInterface<CopyFaultCase> {};

// A runtime copy error is a finding that names the test, the device and the
// count; the figure of the copies that succeeded is judged as well (and
// passes here).
TEST_P(CopyFaults, FailTheItem)
{
    const CopyFaultCase& c = GetParam();
    Json description = CatalogueMachine("duo-2card", 1);
    description["faults"] = c.faults;
    const Machine machine(description);
    const Json items = Items(machine, {"-i", "bandwidth", "-d", c.device});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["item_result"], "FAIL");
    EXPECT_EQ(items[0]["item_info"], Json(c.findings));
}

// The five D2D samples copy 64 MiB once each; the H2D ones copy it as two
// halves at once, so six failed copies spoil three samples of five. (One
// device measured for both, as a measurement takes long under a sanitizer.)
INSTANTIATE_TEST_SUITE_P(
    Runtime, CopyFaults,
    ::testing::Values(
        CopyFaultCase{"SomeD2DAndH2DCopies",
                      {{{"function", "tmcrtMemcpyAsync"}, {"device", 0}, {"result", 207001}, {"count", 4}},
                       {{"function", "tmcrtMemcpy"}, {"device", 0}, {"result", 207001}, {"count", 6}}},
                      "0",
                      {"d2d bandwidth diagnosis failed on device 0: 4 of 5 copies failed",
                       "h2d bandwidth diagnosis failed on device 0: 6 of 10 copies failed"}},
        CopyFaultCase{
            "EveryD2DCopy",
            {{{"function", "tmcrtMemcpyAsync"}, {"device", 1}, {"result", 207001}}},
            "1",
            {"Get bandwidth failed on device 1", "d2d bandwidth diagnosis failed on device 1: 5 of 5 copies failed"}}),
    [](const ::testing::TestParamInfo<CopyFaultCase>& param) { return std::string(param.param.name); });

struct ChipctlCase {
    const char* name;
    Json chipctl; // the card's "chipctl" section, or null to keep the shipped one
    Json info;    // the item's findings; its word is FAIL
    size_t runs;  // of chipctl
};

void PrintTo(const ChipctlCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChipctlFaults : public DiagnosisBandwidthFlops, public ::testing::WithParamInterface<ChipctlCase> {};

TEST_P(ChipctlFaults, LeaveTheFigureNotJudged)
{
    const ChipctlCase& c = GetParam();
    Json description = CatalogueMachine("a2-server", 1);
    const std::string fault = c.name;
    if (!c.chipctl.is_null()) {
        description["cards"][0]["chipctl"] = c.chipctl;
    }
    const Machine machine(description);
    const std::string tool = machine.Root(CHIPCTL);
    if (fault == "missing") {
        ASSERT_EQ(unlink(tool.c_str()), 0);
    } else if (fault == "group-writable") {
        ASSERT_EQ(chmod(tool.c_str(), 0775), 0);
    }
    const Json items = Items(machine, {"-i", "bandwidth"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["item_result"], "FAIL");
    EXPECT_EQ(items[0]["item_info"], c.info);
    EXPECT_EQ(ChipctlRuns(R"("info", "-t", "memory", "-i", "0", "-c", "0")"), c.runs);
}

const char* const FILE_CHECK = "The bandwidth on device 0 is not judged: /usr/local/sbin/chipctl failed its file check";
const char* const NO_WARN_KEY = "Read the d2d bandwidth warn threshold failed from configuration file!";
const char* const FAILED_RUN = "The bandwidth on device 0 is not judged: /usr/local/sbin/chipctl gave no HBM clock for "
                               "the key 960-POD-A2-Tamrix 740 B1-<HBM clock>-x86_64.d2d.bandwidth.warn: ";

// A clock that the configuration has no key for, or no clock at all, leaves
// the D2D figure without a threshold; a tool that fails (even after a
// report) gives no clock to trust: the bandwidth is not judged.
INSTANTIATE_TEST_SUITE_P(
    Tool, ChipctlFaults,
    ::testing::Values(
        ChipctlCase{"missing", nullptr, {FILE_CHECK}, 0}, ChipctlCase{"group-writable", nullptr, {FILE_CHECK}, 0},
        ChipctlCase{
            "garbage",
            {{"output", "HBM Clock Speed(MHz) unknown\n\x01\x02 ???\n"}},
            {NO_WARN_KEY,
             "The d2d bandwidth on device 0 is not judged: no 960-POD-A2-Tamrix 740 B1-x86_64.d2d.bandwidth.warn "
             "in the configuration file (no HBM clock from /usr/local/sbin/chipctl)"},
            1},
        ChipctlCase{"unknown-clock",
                    {{"hbm_clock_mhz", 1800}},
                    {NO_WARN_KEY, "The d2d bandwidth on device 0 is not judged: no 960-POD-A2-Tamrix 740 "
                                  "B1-1800-x86_64.d2d.bandwidth.warn in the configuration file (HBM clock 1800 from "
                                  "/usr/local/sbin/chipctl)"},
                    1},
        ChipctlCase{"failing", {{"output", ""}, {"exit_status", 1}}, {std::string(FAILED_RUN) + "exit status 1"}, 1},
        ChipctlCase{"failing-after-a-report",
                    {{"hbm_clock_mhz", 1600}, {"exit_status", 3}},
                    {std::string(FAILED_RUN) + "exit status 3"},
                    1}),
    [](const ::testing::TestParamInfo<ChipctlCase>& param) {
        std::string name = param.param.name;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

// A device whose memory link has stalled misses the "BandWidth" limit: a
// finding of the item that names the device and the copy. Its first bounded
// call is the one that stalls, so that no healthy copy of a loaded
// sanitized run meets the short limit.
TEST_F(DiagnosisBandwidthFlops, AStalledLinkIsAFindingOfTheItem)
{
    stalledChip = true;
    Json description = CatalogueMachine("duo-2card", 1);
    description["cards"][0]["chips"][1]["links"] = {{"d2d", {{"gbps", 0.000001}}}};
    const Machine machine(description);
    UseTimeLimit("BandWidth", 2);
    const Json items = Items(machine, {"-i", "bandwidth", "-d", "1"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["item_result"], "FAIL");
    EXPECT_EQ(items[0]["item_info"], Json({"The device-to-device copy on device 1 did not finish within 2 s."}));
}

// A stalled link between two of three devices: device 1's copy to device 0
// in the bidirectional pass of pair (0, 1) is given up, a finding that names
// the copy by both devices; the unidirectional figure measured before it is
// judged all the same (against thresholds no link meets, so that its finding
// shows); every later pair with device 0 or 1 is left out, naming the
// device and the copy it may still hold.
TEST_F(DiagnosisBandwidthFlops, AStalledPeerLinkIsAFindingAndTheFigureBeforeItIsJudged)
{
    stalledChip = true;
    Json description = CatalogueMachine("training-740a", 3);
    description["cards"][1]["chips"][0]["links"] = {{"p2p", {{"gbps", 0}, {"latency_us", 3600000000u}}}};
    const Machine machine(description);
    Json doc = ShippedConfig();
    doc["TimeOut"]["BandWidth"] = 4;
    for (auto& entry : doc["ConfigSetting"].items()) {
        if (entry.key().find(".p2p.unidirectional.bandwidth.") != std::string::npos) {
            entry.value() = entry.key().find(".warn") != std::string::npos ? "2000000" : "1000000";
        }
    }
    UseConfig(doc);
    crowdedFinding.clear(); // every figure judged is expected below its threshold
    const Json items = Items(machine, {"-i", "bandwidth"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["item_result"], "FAIL");
    const std::string holds = " still holds work that did not finish \\(the peer-to-peer copy from device 1 to "
                              "device 0\\)\\.";
    const auto leftOut = [&](int source, int destination, int holder) {
        return "The P2P bandwidth test of device " + std::to_string(source) + " to device " +
               std::to_string(destination) + " was not run: device " + std::to_string(holder) + holds;
    };
    ExpectFindings(items[0],
                   {"The peer-to-peer copy from device 1 to device 0 did not finish within 4 s\\.",
                    "p2p unidirectional bandwidth diagnosis failed on device 0 to device 1 with bandwidth "
                    "[0-9.e+-]+ / 1000000",
                    leftOut(0, 2, 0), leftOut(1, 0, 1), leftOut(1, 2, 1), leftOut(2, 0, 0), leftOut(2, 1, 1)});
}

// ------------------------------------------------------------ compute-power faults

TEST_F(DiagnosisBandwidthFlops, ASlowChipFailsAndAHotOneWarnsInText)
{
    Json description = CatalogueMachine("duo-2card", 1);
    description["cards"][0]["chips"][0]["peak_tflops"] = {{"fp16", 4}};
    description["cards"][0]["chips"][1]["temperature"] = 90;
    const Machine machine(description);
    // No build measures more than the chip's 4 TFLOPS, below the minimum of 5;
    // the healthy chip's 70 measure above the warning's 10 unless the host
    // is crowded: then the run is made again.
    UseConfig(WithShippedThresholds(".flops."));
    const sandbox::Result r =
        probe_e2e::RunAgainOn("(AI flops diagnosis warned|Check AI flops failed) on device 1 with flops ", [&] {
            return Probe(machine, {"-dg", "-i", "aiflops"});
        });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Outcome(), "Success");
    const std::regex expected("Hardware:\n"
                              "    aiflops: \n"
                              "        FAIL\n"
                              "        \\*\\*\\* Check AI flops failed on device 0 with flops [0-9.]+ / 5\n"
                              "        \\*\\*\\* Temperature Warned on device 1 with 90 / 85\n");
    EXPECT_TRUE(std::regex_search(r.out, expected)) << r.out;
}

TEST_F(DiagnosisBandwidthFlops, ATemperatureAtItsThresholdPassesAndOneAboveWarns)
{
    Json description = CatalogueMachine("duo-2card", 1);
    description["cards"][0]["chips"][0]["temperature"] = 85;
    description["cards"][0]["chips"][1]["temperature"] = 86;
    const Machine machine(description);
    const Json items = Items(machine, {"-i", "aiflops"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["item_result"], "WARN");
    EXPECT_EQ(items[0]["item_info"], Json({"Temperature Warned on device 1 with 86 / 85"}));
}

// A chip that is hot only while its kernels run: the temperature is taken
// under load, not after it.
TEST_F(DiagnosisBandwidthFlops, AChipHotOnlyUnderLoadWarns)
{
    Json description = CatalogueMachine("duo-2card", 1);
    description["cards"][0]["chips"][1]["busy"] = {{"temperature", 95}};
    const Machine machine(description);
    const Json items = Items(machine, {"-i", "aiflops"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["item_result"], "WARN");
    EXPECT_EQ(items[0]["item_info"], Json({"Temperature Warned on device 1 with 95 / 85"}));
}

struct TemperatureReadCase {
    const char* name;
    Json faults; // of the simulator, on card 2
    Json item;   // the item's result
};

void PrintTo(const TemperatureReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class TemperatureReads : public DiagnosisBandwidthFlops, public ::testing::WithParamInterface<TemperatureReadCase> {};

// Card 2 of three is hot under load only; the item reads its temperature
// about every 20 ms while the kernels run (some ten times here) and once
// after them. A temperature that can no longer be read after them fails the
// item, whatever was read before: neither the idle reading taken as the
// measurement starts nor readings under load before the reads failed stand
// for it. Read throughout, the card warns at its temperature under load.
TEST_P(TemperatureReads, NeverPassATemperatureNotRead)
{
    const TemperatureReadCase& c = GetParam();
    Json description = CatalogueMachine("training-740a", 3);
    description["cards"][2]["chips"][0]["busy"] = {{"temperature", 95}};
    description["faults"] = c.faults;
    const Machine machine(description);
    const Json items = Items(machine, {"-i", "aiflops", "-d", "2"});
    EXPECT_EQ(items, Json::array({c.item}));
}

Json TemperatureFault(int after)
{
    return {{{"function", "zvcl_get_device_temperature"}, {"card", 2}, {"after", after}, {"result", -8005}}};
}

const Json UNREAD_TEMPERATURE = {
    {"item_name", "aiflops"}, {"item_result", "FAIL"}, {"item_info", {"Temperature can not be read on device 2"}}};

INSTANTIATE_TEST_SUITE_P(
    Faults, TemperatureReads,
    ::testing::Values(TemperatureReadCase{"FailingAfterTheFirstRead", TemperatureFault(1), UNREAD_TEMPERATURE},
                      TemperatureReadCase{"FailingAfterReadsUnderLoad", TemperatureFault(3), UNREAD_TEMPERATURE},
                      TemperatureReadCase{"FailingAlways", TemperatureFault(0), UNREAD_TEMPERATURE},
                      TemperatureReadCase{"ReadThroughout",
                                          Json::array(),
                                          {{"item_name", "aiflops"},
                                           {"item_result", "WARN"},
                                           {"item_info", {"Temperature Warned on device 2 with 95 / 85"}}}}),
    [](const ::testing::TestParamInfo<TemperatureReadCase>& param) { return std::string(param.param.name); });

// The copies of the flops kernel's tensors run on threads of their own: a
// fault of one device's copies still fails that device's measurement, and
// only that device's.
TEST_F(DiagnosisBandwidthFlops, ACopyFaultOfOneDeviceFailsItsMeasurement)
{
    Json description = CatalogueMachine("training-740a", 3);
    description["faults"] = {{{"function", "tmcrtMemcpy"}, {"device", 2}, {"result", 207001}, {"after", 3}}};
    const Machine machine(description);
    const Json items = Items(machine, {"-i", "aiflops", "-d", "1,2"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["item_result"], "FAIL");
    EXPECT_EQ(items[0]["item_info"], Json({"Get AI flops failed on device 2"}));
}

// ------------------------------------------------------------ stalled chips

namespace {

// The first two cards of the training machine; the chip of card `card`
// stalls: at 0.05 TFLOPS its flops kernel takes hours.
Json StalledTrainingMachine(size_t card)
{
    Json description = CatalogueMachine("training-740a", 2);
    description["cards"][card]["chips"][0]["peak_tflops"] = {{"fp16", 0.05}};
    return description;
}

} // namespace

// The stalled device misses the "Flop" limit: a finding of the item that
// names it and what did not finish; the other device is measured and the
// run goes on with the next item.
TEST_F(DiagnosisBandwidthFlops, AStalledChipIsAFindingOfTheItemAndTheRunGoesOn)
{
    stalledChip = true;
    const Machine machine(StalledTrainingMachine(1));
    UseTimeLimit("Flop", 2);
    const Json items = Items(machine, {"-i", "aiflops,driver"});
    ASSERT_EQ(items.size(), 2u) << items;
    EXPECT_EQ(items[0]["item_name"], "aiflops");
    EXPECT_EQ(items[0]["item_result"], "FAIL");
    const Json& info = items[0]["item_info"];
    EXPECT_NE(std::find(info.begin(), info.end(), "The operator kernel on device 1 did not finish within 2 s."),
              info.end())
        << info;
    for (const Json& finding : info) {
        EXPECT_EQ(finding.get<std::string>().find("on device 0"), std::string::npos) << info;
    }
    EXPECT_EQ(items[1]["item_name"], "driver");
}

// A device whose work was given up takes no more work in the run: the
// bandwidth item leaves the device whose flops kernel stalled out and says
// why, and after the kernel's launch the trace shows no call on the device.
TEST_F(DiagnosisBandwidthFlops, ADeviceWithGivenUpWorkTakesNoMoreItems)
{
    stalledChip = true;
    const Machine machine(StalledTrainingMachine(1));
    UseTimeLimit("Flop", 2);
    const Json items = Items(machine, {"-i", "aiflops,bandwidth", "-d", "1"});
    const Json expected = {
        {{"item_name", "aiflops"},
         {"item_result", "FAIL"},
         {"item_info", {"The operator kernel on device 1 did not finish within 2 s."}}},
        {{"item_name", "bandwidth"},
         {"item_result", "FAIL"},
         {"item_info", {"The bandwidth test on device 1 was not run: device 1 still holds work that did not finish."}}},
    };
    EXPECT_EQ(items, expected);
    for (const std::string& line : RuntimeCallsAfter(R"( tmcopExecute\()")) {
        EXPECT_FALSE(NamesDevice(line, 1)) << line;
    }
}

// SIGTERM while the stalled kernel runs: the item is given up within
// seconds, no verdict is shown for it, and the run ends as stopped.
TEST_F(DiagnosisBandwidthFlops, SigtermEndsTheItemOfAStalledChipWithinSeconds)
{
    stalledChip = true;
    const Machine machine(StalledTrainingMachine(0));
    std::chrono::duration<double> stoppedAfter{};
    const sandbox::Result r =
        ProbeStopped(machine, {"-dg", "-i", "aiflops,driver", "--fmt", "json"}, R"( tmcopExecute\()", 1, &stoppedAfter);
    EXPECT_EQ(r.status, 0) << r.err;
    probe_e2e::ExpectStoppedWithin(stoppedAfter);
    EXPECT_EQ(r.err, "Waiting for finish.\n");
    ASSERT_TRUE(Json::accept(r.out)) << r.out;
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["DiagnosisItems"], Json::array()) << r.out;
    EXPECT_EQ(doc["error"]["code"], 29) << r.out;
    EXPECT_EQ(Outcome(), "Failed");
}
