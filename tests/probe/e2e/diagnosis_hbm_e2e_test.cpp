// tamrix-probe diagnosis -i hbm, end to end: the unmodified program on
// simulated training, A2 and inference machines with the shipped config.json,
// isolated HBM rows and multi-ECC records set by the machine description, the
// HBM stress test with a failing kernel, for its whole time, stopped by
// SIGINT (also on a stalled chip, and with a second stop in a later item),
// with a stalled chip's launch given up, whose kernel stays registered;
// every run leaves nothing allocated on the devices (or, with a stalled
// chip, ends without the libraries' exit).
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Args = std::vector<std::string>;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const char* const HIGH_RISK = " has high risks. You are advised to replace it with a spare part.";
const char* const REBOOT = ", please reboot as soon as possible to eliminate the number of rows to be isolated.";

using probe_e2e::CatalogueMachine;

class HbmDiagnosis : public probe_e2e::TracedProbeTest {
protected:
    void SetUp() override { config = sandbox::ReadFile(std::string(PROBE_CONFIG_DIR) + "/config.json"); }

    // Runs tamrix-probe with args and sends it SIGINT each time the next of
    // `markers` shows in the trace (one signal per marker, in order).
    sandbox::Result ProbeSignalledAt(const probe_e2e::Machine& machine, const Args& args,
                                     const std::vector<std::string>& markers)
    {
        sandbox::Result result;
        std::atomic<bool> ended{false};
        std::thread run = StartProbe(machine, args, result, ended);
        for (const std::string& marker : markers) {
            const pid_t pid = AwaitTrace(marker, ended);
            EXPECT_GT(pid, 0) << "the trace never showed " << marker;
            if (pid > 0) {
                kill(pid, SIGINT);
            }
        }
        run.join();
        traceLines = sandbox::ReadLines(Trace());
        return result;
    }

    // Stops a 600 s HBM stress in JSON with `signalNumber` once its first
    // launch shows in the trace: the run ends as interrupted (29, "Failed"),
    // and the document keeps the item, which warns. The item, or null.
    Json StoppedStressItem(const probe_e2e::Machine& machine, int signalNumber,
                           std::chrono::duration<double>* stoppedAfter, sandbox::Result* run)
    {
        sandbox::Result& r = *run;
        r = ProbeStopped(machine, {"-dg", "-i", "hbm", "-s", "-st", "600", "--fmt", "json"}, R"( tmcopExecuteV2\()", 1,
                         stoppedAfter, signalNumber);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Outcome(), "Failed");
        EXPECT_TRUE(Json::accept(r.out)) << r.out;
        if (!Json::accept(r.out)) {
            return Json();
        }
        const Json doc = Json::parse(r.out);
        EXPECT_EQ(doc["error"]["code"], 29);
        const Json item = doc["DiagnosisItems"][0]["sub_items"][0];
        EXPECT_EQ(item["item_result"], "WARN") << item;
        return item;
    }

    // The hbm item of a JSON run that succeeds.
    Json Item(const probe_e2e::Machine& machine, const Args& more = {})
    {
        Args args{"-dg", "-i", "hbm", "--fmt", "json"};
        args.insert(args.end(), more.begin(), more.end());
        const sandbox::Result r = Probe(machine, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Outcome(), "Success");
        EXPECT_TRUE(Json::accept(r.out)) << r.out;
        if (!Json::accept(r.out)) {
            return Json();
        }
        const Json doc = Json::parse(r.out);
        EXPECT_EQ(doc["DiagnosisItems"][0]["sub_items"].size(), 1u);
        return doc["DiagnosisItems"][0]["sub_items"][0];
    }
};

TEST_F(HbmDiagnosis, HealthyTrainingMachineInText)
{
    const probe_e2e::Machine machine(CatalogueMachine("training-740a"));
    const sandbox::Result r = Probe(machine, {"-dg", "-i", "hbm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Hardware:\n    hbm: \n        PASS\n\n"), std::string::npos) << r.out;
    EXPECT_EQ(Outcome(), "Success");
    // Every device's card and position asked once.
    EXPECT_EQ(TraceCalls("zvcl_get_device_ecc_info"), 8u);
    EXPECT_EQ(TraceCalls("zvcl_get_multi_ecc_record_info"), 8u);
}

TEST_F(HbmDiagnosis, InferenceMachineIsNotJudged)
{
    const probe_e2e::Machine machine(CatalogueMachine("duo-2card"));
    const Json item = Item(machine);
    EXPECT_EQ(item["item_result"], "SKIP");
    ASSERT_EQ(item["item_info"].size(), 4u);
    EXPECT_EQ(item["item_info"][0], "The hbm diagnosis is only supported on training environment, but the card which "
                                    "device 0 located is Corvane 260I Duo");
}

struct FaultCase {
    const char* name;
    std::function<void(Json&)> patch;
    const char* verdict;
    Json info;
};

TEST_F(HbmDiagnosis, IsolatedRowsAndRecordsOfTheMachineDescription)
{
    const std::vector<FaultCase> cases = {
        {"20 isolated rows on card 1",
         [](Json& m) { m["cards"][1]["chips"][0]["ecc_info"]["hbm"]["history_isolated_rows"] = 20; }, "IMPORTANT_WARN",
         Json({std::string("Device 1 (card 1)") + REBOOT})},
        {"70 isolated rows on card 0",
         [](Json& m) { m["cards"][0]["chips"][0]["ecc_info"]["hbm"]["history_isolated_rows"] = 70; }, "EMERGENCY_WARN",
         Json({std::string("Device 0 (card 0)") + HIGH_RISK})},
        {"17 rows in one bank of card 1",
         [](Json& m) {
             for (int row = 0; row < 17; ++row) {
                 m["cards"][1]["ecc_records"].push_back({{"hbmc", 2}, {"row", 300 + row}, {"bank", 4}, {"sid", 1}});
             }
         },
         "EMERGENCY_WARN", Json({std::string("Device 1 (card 1)") + HIGH_RISK})},
    };
    for (const FaultCase& c : cases) {
        Json m = CatalogueMachine("a2-server", 2);
        c.patch(m);
        const probe_e2e::Machine machine(m);
        const Json item = Item(machine);
        EXPECT_EQ(item["item_result"], c.verdict) << c.name;
        EXPECT_EQ(item["item_info"], c.info) << c.name;
    }
}

// The devices are named as the user names them, with their card; a request
// that names devices judges those only.
TEST_F(HbmDiagnosis, OnlyTheRequestedDevicesAreJudgedAndNamedByTheirIds)
{
    Json m = CatalogueMachine("a2-server", 2);
    m["cards"][0]["id"] = 8;
    m["cards"][1]["id"] = 9;
    m["cards"][1]["chips"][0]["ecc_info"]["hbm"]["history_isolated_rows"] = 70;
    const probe_e2e::Machine machine(m);
    EXPECT_EQ(Item(machine, {"-d", "0"}), Json({{"item_name", "hbm"}, {"item_result", "PASS"}}));
    EXPECT_EQ(TraceCalls("zvcl_get_device_ecc_info"), 1u);
    const Json item = Item(machine, {"-d", "1"});
    EXPECT_EQ(item["item_result"], "EMERGENCY_WARN");
    EXPECT_EQ(item["item_info"], Json({std::string("Device 1 (card 9)") + HIGH_RISK}));
}

// Every FAIL says why; a device whose ECC data cannot be read does not hide
// the findings of the others.
TEST_F(HbmDiagnosis, AFailedEccQueryIsAFindingThatNamesTheDevice)
{
    Json m = CatalogueMachine("a2-server", 2);
    m["cards"][1]["chips"][0]["ecc_info"]["hbm"]["history_isolated_rows"] = 20;
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"function", "zvcl_get_device_ecc_info"}, {"card", 0}, {"result", -8009}},
         "Device 0 (card 0): the HBM ECC information can not be read, ret = -8009"},
        {{{"function", "zvcl_get_multi_ecc_record_info"}, {"card", 0}, {"result", -8005}},
         "Device 0 (card 0): the HBM ECC records can not be read, ret = -8005"},
    };
    for (const auto& c : cases) {
        m["faults"] = Json::array({c.first});
        const probe_e2e::Machine machine(m);
        const Json item = Item(machine);
        EXPECT_EQ(item["item_result"], "FAIL") << c.second;
        EXPECT_EQ(item["item_info"], Json({c.second, std::string("Device 1 (card 1)") + REBOOT})) << c.second;
    }
}

TEST_F(HbmDiagnosis, EmergencyInText)
{
    Json m = CatalogueMachine("a2-server", 2);
    m["cards"][0]["chips"][0]["ecc_info"]["hbm"]["history_isolated_rows"] = 64;
    const probe_e2e::Machine machine(m);
    const sandbox::Result r = Probe(machine, {"-dg", "-i", "hbm"});
    EXPECT_NE(
        r.out.find(std::string("    hbm: \n        EMERGENCY_WARN\n        *** Device 0 (card 0)") + HIGH_RISK + "\n"),
        std::string::npos)
        << r.out;
    EXPECT_TRUE(
        RunLogHas("[Device 0 (card 0)],The number of isolated rows is greater than or equal to 64, the isolated rows "
                  "is: 64"));
}

TEST_F(HbmDiagnosis, AFailingStressKernelFailsTheItemAndTheEccAnalysisStillRuns)
{
    Json m = CatalogueMachine("a2-server", 2);
    m["faults"] = {{{"function", "tmcopExecuteV2"}, {"result", 100010}}};
    m["cards"][1]["chips"][0]["ecc_info"]["hbm"]["history_isolated_rows"] = 20;
    const probe_e2e::Machine machine(m);
    const auto start = Clock::now();
    const Json item = Item(machine, {"-s", "-st", "60"});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(50));
    EXPECT_EQ(item["item_result"], "FAIL");
    EXPECT_EQ(item["item_info"],
              Json({"Error occurred in HBM stress test on device 0.", "Error occurred in HBM stress test on device 1.",
                    std::string("Device 1 (card 1)") + REBOOT}));
    EXPECT_TRUE(RunLogHas("tmcopExecueV2 failed , ret = 100010, device: 1"));
    EXPECT_EQ(TraceCalls("tmcopRegisterCompileFunc"), 1u);
    EXPECT_EQ(TraceCalls("tmcopUnregisterCompileFunc"), 1u);
}

// The stress cut short is no full pass: the item says how long it ran and
// warns, the document keeps the item, and the run ends as interrupted.
TEST_F(HbmDiagnosis, SigintDuringTheStressEndsItAndTheItemIsJudged)
{
    // Launches of two seconds: 60 GiB over a 30 GB/s device link.
    Json m = CatalogueMachine("a2-server", 2);
    m["runtime"]["links"]["d2d"]["gbps"] = 30;
    const probe_e2e::Machine machine(m);
    std::chrono::duration<double> stoppedAfter{};
    sandbox::Result r;
    const Json item = StoppedStressItem(machine, SIGINT, &stoppedAfter, &r);
    EXPECT_LT(stoppedAfter, std::chrono::seconds(60));
    ASSERT_EQ(item["item_info"].size(), 1u) << item;
    EXPECT_TRUE(std::regex_match(item["item_info"][0].get<std::string>(),
                                 std::regex(R"(The HBM stress test was stopped on request after \d+ s of 600 s\.)")))
        << item;
    EXPECT_NE(r.err.find("Waiting for finish.\n"), std::string::npos) << r.err;
    EXPECT_EQ(TraceCalls("tmcopRegisterCompileFunc"), 1u);
    EXPECT_EQ(TraceCalls("tmcopUnregisterCompileFunc"), 1u);
}

TEST_F(HbmDiagnosis, TheStressRunsItsWholeTimeOnAnA2Machine)
{
    const probe_e2e::Machine machine(CatalogueMachine("a2-server", 2));
    const auto start = Clock::now();
    const Json item = Item(machine, {"-s", "-st", "60"});
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(60));
    EXPECT_LT(took, std::chrono::seconds(240));
    EXPECT_EQ(item, Json({{"item_name", "hbm"}, {"item_result", "PASS"}}));
    const size_t cycles = TraceCalls("tmcopRegisterCompileFunc");
    EXPECT_GT(cycles, 3u);
    EXPECT_EQ(TraceCalls("tmcopUnregisterCompileFunc"), cycles);
    // The three kernels are created in the first three cycles only.
    EXPECT_EQ(TraceCalls("tmcopCreateKernel"), 3u);
    // One worker per device and cycle, each ending with the reset of its device.
    EXPECT_EQ(TraceCalls("tmcrtResetDevice"), 2 * cycles);
    EXPECT_TRUE(RunLogHas("Hbm stress test start running"));
}

// SIGTERM while a stalled chip's stress launch runs: the launch is given up
// within seconds, the item says that the stress was stopped and warns, and
// the run ends as stopped.
TEST_F(HbmDiagnosis, SigtermDuringTheStressOfAStalledChipEndsWithinSeconds)
{
    stalledChip = true;
    // The launches of device 1 move 60 GiB at 10 MB/s: well over an hour.
    Json m = CatalogueMachine("a2-server", 2);
    m["cards"][1]["chips"][0]["links"] = {{"d2d", {{"gbps", 0.01}, {"latency_us", 0}}}};
    const probe_e2e::Machine machine(m);
    std::chrono::duration<double> stoppedAfter{};
    sandbox::Result r;
    (void)StoppedStressItem(machine, SIGTERM, &stoppedAfter, &r);
    probe_e2e::ExpectStoppedWithin(stoppedAfter);
    EXPECT_TRUE(RunLogHas("The HBM stress kernel on device 1 did not finish within 3 s after it was stopped."));
}

// A launch given up keeps its kernel: the kernel stays registered, the
// parameters its launch was given stay alive (its descriptions, attribute
// and memory, and those the runtime holds for the operator type) and its
// device is not reset, to the end of the run; the later cycles of the
// kernel on the healthy devices reuse the registration and launch with the
// parameters in place.
TEST_F(HbmDiagnosis, AGivenUpLaunchKeepsItsKernelRegisteredAndItsParametersAlive)
{
    stalledChip = true;
    Json doc = Json::parse(config);
    doc["TimeOut"]["Diagnosis"] = 3;
    config = doc.dump();
    Json m = CatalogueMachine("a2-server", 3);
    // Device 1's kernels last an hour. Devices 0 and 2 run the 30 launches
    // of kernel 0, the 6 of kernel 1 and the one of kernel 2, then kernel 0
    // again, whose second launch fails: with every device out, the stress
    // ends within seconds.
    m["cards"][1]["chips"][0]["kernel_latency_us"] = 3600000000LL;
    m["faults"] = Json::array();
    for (const int device : {0, 2}) {
        m["faults"].push_back({{"function", "tmcopExecuteV2"}, {"device", device}, {"after", 38}, {"result", 100010}});
    }
    const probe_e2e::Machine machine(m);
    const Json item = Item(machine, {"-s", "-st", "60"});
    EXPECT_EQ(item["item_result"], "FAIL");
    EXPECT_EQ(item["item_info"], Json({"Error occurred in HBM stress test on device 1.",
                                       "The HBM stress kernel on device 1 did not finish within 3 s.",
                                       "Error occurred in HBM stress test on device 0.",
                                       "Error occurred in HBM stress test on device 2."}));
    EXPECT_TRUE(RunLogHas("The kernel hbm_test_0.o stays registered with its parameters: a launch left to the "
                          "runtime may still run it."));
    // Kernel 0 is registered once and never unregistered; the other two
    // come and go with their cycles.
    EXPECT_EQ(TraceCalls("tmcopRegisterCompileFunc"), 3u);
    EXPECT_EQ(TraceCalls("tmcopUnregisterCompileFunc"), 2u);
    for (const std::string& line : traceLines) {
        EXPECT_EQ(line.find(R"(tmcopUnregisterCompileFunc("hbm_test_0.o"))"), std::string::npos) << line;
    }
    // After the first cycle (the give-up came in it) kernel 0's parameters
    // are not updated, and its launches on devices 0 and 2 take them.
    size_t launches = 0;
    for (const std::string& line : RuntimeCallsAfter(R"( tmcopRegisterCompileFunc\("hbm_test_1\.o")")) {
        EXPECT_EQ(line.find(R"(tmcopUpdateParams("hbm_test_0.o")"), std::string::npos) << line;
        launches += std::regex_search(line, std::regex(R"( tmcopExecuteV2\("hbm_test_0\.o".*\) = 0 )")) ? 1 : 0;
    }
    EXPECT_EQ(launches, 2u);
    // The given-up launch's descriptions, attribute and memory stay; its
    // device is not reset. The other launches release theirs.
    EXPECT_EQ(TraceCalls("tmcCreateTensorDesc") - TraceCalls("tmcDestroyTensorDesc"), 2u);
    EXPECT_EQ(TraceCalls("tmcopCreateAttr") - TraceCalls("tmcopDestroyAttr"), 1u);
    for (const std::string& line : traceLines) {
        EXPECT_FALSE(std::regex_search(line, std::regex(R"( (tmcrtFree\(D1#|tmcrtResetDevice\(1\)))"))) << line;
    }
}

// A first stop ends the stress (the run goes on); a second one, during a
// later item, ends the run: the document keeps the item judged before it.
TEST_F(HbmDiagnosis, ASecondStopInALaterItemKeepsTheItemsJudged)
{
    // Launches of two seconds, and the network item, which reads each
    // device's counters twice, three seconds apart.
    Json m = probe_e2e::NetworkMachine("a2-server", 2);
    m["runtime"]["links"]["d2d"]["gbps"] = 30;
    const probe_e2e::Machine machine(m);
    const Args args{"-dg", "-i", "hbm,network", "-s", "-st", "600", "--fmt", "json"};
    sandbox::Result r;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        r = ProbeSignalledAt(machine, args, {R"( tmcopExecuteV2\()", R"( xcnet_tool\()"});
        // Both stops announce themselves; under ThreadSanitizer a signal
        // may be lost (see ProbeStopped): the run is made again.
        const bool bothSeen = std::regex_search(r.err, std::regex("Waiting for finish.\n(.|\n)*Waiting for finish."));
        if (!probe_e2e::kSignalsMayBeDropped || bothSeen) {
            break;
        }
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Outcome(), "Failed");
    ASSERT_TRUE(Json::accept(r.out)) << r.out;
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["error"]["code"], 29);
    ASSERT_EQ(doc["DiagnosisItems"].size(), 1u) << r.out;
    const Json items = doc["DiagnosisItems"][0]["sub_items"];
    ASSERT_EQ(items.size(), 1u) << r.out;
    EXPECT_EQ(items[0]["item_name"], "hbm");
    EXPECT_EQ(items[0]["item_result"], "WARN");
    EXPECT_TRUE(RunLogHas("The network health diagnosis was interrupted by a stop request."));
}

} // namespace
