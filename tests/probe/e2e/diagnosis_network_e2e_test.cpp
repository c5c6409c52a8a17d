// The network item of tamrix-probe diagnosis, end to end: the unmodified
// program on simulated training, A2 and inference machines, with the
// simulated network tool "xcnet_tool" installed by the fixture builder
// where the driver's install file puts the driver, answering from each
// card's "network" section of the description.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

const char* const RESULTS = "/mnt/results";
const char* const TOOL = "/usr/local/Tamrix/driver/tools/xcnet_tool";
const char* const STOP_NOTICE = "Waiting for finish.\n";

using probe_e2e::NetworkMachine;

// The item's result object in a JSON document of "-i network".
Json Item(const std::string& document)
{
    const Json doc = Json::parse(document);
    return doc["DiagnosisItems"][0]["sub_items"][0];
}

class NetworkDiagnosis : public probe_e2e::TracedProbeTest {
protected:
    // Runs "tamrix-probe -dg -i network" (plus args) with the result folder
    // bound at RESULTS.
    sandbox::Result Diagnose(const Json& description, const Args& args = {})
    {
        machine = std::make_unique<probe_e2e::Machine>(description);
        sandbox::Options options = Prepare(*machine);
        options.Bind(results.Path(), RESULTS);
        Args argv{TAMRIX_PROBE_BINARY, "-dg", "-i", "network", "-r", RESULTS};
        argv.insert(argv.end(), args.begin(), args.end());
        const sandbox::Result r = sandbox::Run(options, argv);
        traceLines = sandbox::ReadLines(Trace());
        EXPECT_EQ(probe_test::LiveObjects(traceLines, " exit allocs="), "");
        return r;
    }

    // The item's result object of a JSON run that succeeded.
    Json JsonItem(const Json& description)
    {
        const sandbox::Result r = Diagnose(description, {"--fmt", "json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Json::accept(r.out)) << r.out;
        EXPECT_EQ(Outcome(), "Success");
        return Json::accept(r.out) ? Item(r.out) : Json();
    }

    // The command lines the network tool was run with, in trace order.
    std::vector<std::string> ToolRuns() const
    {
        std::vector<std::string> runs;
        for (const std::string& line : traceLines) {
            const size_t at = line.find(" xcnet_tool(");
            if (at != std::string::npos) {
                runs.push_back(line.substr(at + 1));
            }
        }
        return runs;
    }

    std::string NetworkFile() const { return results / "tamrix_check/npu_network_information.txt"; }

    std::unique_ptr<probe_e2e::Machine> machine;
    sandbox::TempDir results;
};

// ------------------------------------------------------------ healthy

TEST_F(NetworkDiagnosis, HealthyTrainingMachineWithTheToolWritesEveryCardsSection)
{
    // An earlier run's file: the first section of this run replaces it.
    ASSERT_EQ(mkdir((results / "tamrix_check").c_str(), 0700), 0);
    sandbox::WriteFile(NetworkFile(), "an earlier run\n", 0600);
    const Json item = JsonItem(NetworkMachine("training-740a", 2));
    EXPECT_EQ(item, Json({{"item_name", "network"}, {"item_result", "PASS"}}));

    const std::string file = sandbox::ReadFile(NetworkFile());
    const std::string tls =
        "tls switch[1](0:disable, 1:enable), tls preconfigured[1], tls alarm time threshold[60]days\n"
        "cert expiration: 2030-01-01\n";
    EXPECT_EQ(file.find("an earlier run"), std::string::npos) << file;
    EXPECT_EQ(file.rfind("0ipaddr:192.168.0.199\nnetmask:255.255.255.0\npacket statistics:\n", 0), 0u) << file;
    const size_t second = file.find(tls + "1ipaddr:192.168.1.199\n");
    EXPECT_NE(second, std::string::npos) << file;
    EXPECT_EQ(file.substr(file.size() - tls.size()), tls);
    EXPECT_EQ(probe_test::ModeOf(NetworkFile()), 0600);

    // Each device: the feature check, the collection, the checks and the
    // probe's two statistics runs, all with argument vectors of their own.
    const std::vector<std::string> runs = ToolRuns();
    auto count = [&runs](const std::string& run) { return std::count(runs.begin(), runs.end(), run); };
    EXPECT_EQ(count(R"(xcnet_tool("-h") = 0)"), 2);
    for (const char* card : {"0", "1"}) {
        const std::string prefix = std::string(R"(xcnet_tool("-i", ")") + card + "\", ";
        EXPECT_EQ(count(prefix + R"("-stat", "-g") = 0)"), 3) << card; // collection + probe twice
        EXPECT_EQ(count(prefix + R"("-shaping", "-g") = 0)"), 1) << card;
        EXPECT_EQ(count(prefix + R"("-ip", "-g") = 0)"), 2) << card; // collection + IPv4 check
        EXPECT_EQ(count(prefix + R"("-ip", "-inet6", "-g") = 0)"), 2) << card;
        EXPECT_EQ(count(prefix + R"("-netdetect", "-g") = 0)"), 1) << card;
        EXPECT_EQ(count(prefix + R"("-tls", "-g") = 0)"), 2) << card;
    }
}

TEST_F(NetworkDiagnosis, HealthyA2MachineInText)
{
    const sandbox::Result r = Diagnose(NetworkMachine("a2-server", 1));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    network: \n        PASS\n"), std::string::npos) << r.out;
    EXPECT_EQ(Outcome(), "Success");
}

TEST_F(NetworkDiagnosis, InferenceMachineIsNotJudged)
{
    const Json item = JsonItem(NetworkMachine("duo-2card", 2));
    EXPECT_EQ(item["item_result"], "SKIP");
    std::vector<Json> lines;
    for (int device = 0; device < 4; ++device) {
        lines.emplace_back("The network health diagnosis is only supported on Tamrix 740 series training environment, "
                           "but the card which device " +
                           std::to_string(device) + " located is Corvane 260I Duo");
    }
    EXPECT_EQ(item["item_info"], Json(lines));
    EXPECT_TRUE(ToolRuns().empty());
}

// ------------------------------------------------------------ findings

struct FindingCase {
    const char* name;
    Json network;      // the card's "network" section
    int networkHealth; // of its chip
    const char* word;  // the item's verdict
    Json info;         // its item_info, or null for none
};

void PrintTo(const FindingCase& c, std::ostream* os)
{
    *os << c.name;
}

class NetworkFinding : public NetworkDiagnosis, public ::testing::WithParamInterface<FindingCase> {};

TEST_P(NetworkFinding, GivesItsVerdictAndLine)
{
    const FindingCase& c = GetParam();
    Json m = NetworkMachine("training-740a", 1);
    m["cards"][0]["network"] = c.network;
    m["cards"][0]["chips"][0]["network_health"] = c.networkHealth;
    const Json item = JsonItem(m);
    EXPECT_EQ(item["item_result"], c.word) << item;
    EXPECT_EQ(item.contains("item_info") ? item["item_info"] : Json(), c.info) << item;
}

std::string Garbage(size_t bytes)
{
    std::string text(bytes, 'x');
    for (size_t i = 0; i < bytes; i += 7) {
        text[i] = static_cast<char>('!' + i % 90);
    }
    return text;
}

const FindingCase FINDINGS[] = {
    {"TransmitErrorsGrow",
     {{"roce_tx_err_pkt_num", {{"start", 10}, {"per_second", 5}}}},
     0,
     "WARN",
     {"The number of error packets increases on device0"}},
    {"ReceiveCnpGrows",
     {{"roce_rx_cnp_pkt_num", {{"per_second", 1}}}},
     0,
     "WARN",
     {"The number of error packets increases on device0"}},
    {"StandingCountersAreNoFinding", {{"roce_tx_err_pkt_num", 40}, {"roce_rx_cnp_pkt_num", 7}}, 0, "PASS", nullptr},
    {"EmptyStatistics", {{"outputs", {{"stat", ""}}}}, 0, "WARN", {"The number of error packets increases on device0"}},
    // A failing query is a fault of the tool, not of the network: its
    // counters were not read.
    {"FailingStatistics",
     {{"fail", {"stat"}}},
     0,
     "FAIL",
     {"xcnet_tool did not answer -i 0 -stat -g on device 0: exit status 1"}},
    // A limited adapter hides the network health code and the other checks.
    {"RateLimitedLink",
     {{"rate_mbps", 5000}, {"ipv4", nullptr}},
     4,
     "WARN",
     {"The network adapter is limited on device0"}},
    {"RateAtTheLimit", {{"rate_mbps", 10000}}, 0, "PASS", nullptr},
    {"UnreadableRate",
     {{"outputs", {{"shaping", "port shaping rate: [fast Mbps]\n"}}}},
     0,
     "FAIL",
     {"xcnet_tool did not answer -i 0 -shaping -g on device 0: no shaping rate in its output"}},
    {"ShapingFailed",
     {{"fail", {"shaping"}}},
     0,
     "FAIL",
     {"xcnet_tool did not answer -i 0 -shaping -g on device 0: exit status 1"}},
    // The first query that failed names the fault; the network health code
    // is still judged.
    {"EveryQueryFails",
     {{"fail", {"shaping", "ip", "ip6", "netdetect", "netdetect6", "stat", "tls"}}},
     4,
     "FAIL",
     {"xcnet_tool did not answer -i 0 -ip -g on device 0: exit status 1", "The sock response times out on device0"}},
    {"MissingIp", {{"ipv4", nullptr}}, 0, "INFO", {"The ip address does not exist on device0"}},
    {"MissingNetDetectIp", {{"netdetect", nullptr}}, 0, "INFO", {"The net detect ip does not exist on device0"}},
    {"IPv6AloneIsEnough",
     {{"ipv4", nullptr}, {"ipv6", {{"address", "fe80::1"}, {"prefix_length", 64}}}, {"netdetect6", "fe80::2"}},
     0,
     "PASS",
     nullptr},
    // The address value is one long line of garbage: passed over, not matched.
    {"GarbageAddress",
     {{"outputs", {{"ip", "ipaddr:" + Garbage(300000) + "\nnetmask:255.0.0.0\n"}}}},
     0,
     "INFO",
     {"The ip address does not exist on device0"}},
    {"NoTlsCertificateIsOnlyLogged", {{"tls", false}}, 0, "PASS", nullptr},
    {"NetworkHealthCode", Json::object(), 4, "WARN", {"The sock response times out on device0"}},
    {"NetworkHealthCodeAndMissingIp",
     {{"ipv4", nullptr}},
     2,
     "INFO",
     {"The ip address does not exist on device0", "The sock fails to receive packets on device0"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, NetworkFinding, ::testing::ValuesIn(FINDINGS),
                         [](const ::testing::TestParamInfo<FindingCase>& param) { return param.param.name; });

TEST_F(NetworkDiagnosis, FindingsInText)
{
    Json m = NetworkMachine("training-740a", 1);
    m["cards"][0]["network"] = {{"rate_mbps", 5000}};
    const sandbox::Result r = Diagnose(m);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    network: \n        WARN\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The network adapter is limited on device0"), std::string::npos) << r.out;
    EXPECT_TRUE(RunLogHas("The network adapter is limited"));
}

// ------------------------------------------------------------ the tool itself

struct ToolCase {
    const char* name;
    Json tool; // the "xcnet_tool" section, or null for none installed
    const char* runLog;
};

void PrintTo(const ToolCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnusableTool : public NetworkDiagnosis, public ::testing::WithParamInterface<ToolCase> {};

// Without a usable tool the devices are judged by their network health
// alone, and no network file is written.
TEST_P(UnusableTool, LeavesTheNetworkHealthCode)
{
    Json m = NetworkMachine("training-740a", 2, false);
    if (!GetParam().tool.is_null()) {
        m["xcnet_tool"] = GetParam().tool;
    }
    m["cards"][1]["chips"][0]["network_health"] = 4;
    const Json item = JsonItem(m);
    EXPECT_EQ(item["item_result"], "WARN");
    EXPECT_EQ(item["item_info"], Json({"The sock response times out on device1"}));
    EXPECT_TRUE(RunLogHas("The xcnet_tool command not find, please check the xcnet_tool."));
    EXPECT_TRUE(RunLogHas(GetParam().runLog)) << GetParam().runLog;
    EXPECT_EQ(probe_test::ModeOf(NetworkFile()), -1);
    for (const std::string& run : ToolRuns()) {
        EXPECT_EQ(run, R"(xcnet_tool("-h") = 0)");
    }
}

const ToolCase TOOLS[] = {
    {"Missing", nullptr, "fileName does not exist!"},
    {"GroupWritable", {{"mode", "0775"}}, "Please check the write permission"},
    {"OthersWritable", {{"mode", "0757"}}, "Please check the write permission"},
    {"HelpWithoutNetHealth", {{"help", "\x01\x02 #!?%$ garbage ]]]\n"}}, "The xcnet_tool command not find"},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnusableTool, ::testing::ValuesIn(TOOLS),
                         [](const ::testing::TestParamInfo<ToolCase>& param) { return param.param.name; });

// ------------------------------------------------------------ the network file

TEST_F(NetworkDiagnosis, TheRunsFirstSectionEmptiesTheFileEvenWhenTheFirstDeviceFails)
{
    ASSERT_EQ(mkdir((results / "tamrix_check").c_str(), 0700), 0);
    sandbox::WriteFile(NetworkFile(), "an earlier run\n", 0600);
    Json m = NetworkMachine("training-740a", 2);
    m["cards"][1]["network"] = {{"ipv4", nullptr}, {"fail", {"ip6", "stat", "tls"}}};
    m["faults"] = {{{"function", "zvcl_get_device_network_health"}, {"card", 0}, {"result", -8005}}};
    const Json item = JsonItem(m);
    EXPECT_EQ(item["item_result"], "FAIL");
    // Without an IPv6 answer no address is claimed missing.
    EXPECT_EQ(item["item_info"], Json({"Get the network health on device 0",
                                       "xcnet_tool did not answer -i 1 -ip -inet6 -g on device 1: exit status 1"}));
    // Only device 1's section; its failed queries still print their errors.
    EXPECT_EQ(sandbox::ReadFile(NetworkFile()), "1xcnet_tool: the ip6 query failed on card 1\n"
                                                "xcnet_tool: the stat query failed on card 1\n"
                                                "xcnet_tool: the tls query failed on card 1\n");
}

TEST_F(NetworkDiagnosis, EmptyOutputsGiveTheEmptySectionTexts)
{
    Json m = NetworkMachine("training-740a", 1);
    m["cards"][0]["network"] = {{"ipv4", nullptr}, {"outputs", {{"stat", ""}, {"tls", ""}}}};
    (void)JsonItem(m);
    EXPECT_EQ(sandbox::ReadFile(NetworkFile()), "0The ip information is empty.\n"
                                                "The packet information is empty.\n"
                                                "The TLS information is empty.\n");
}

// ------------------------------------------------------------ failures of the run

TEST_F(NetworkDiagnosis, AnUnreadableCardTypeIsAFailureNotASilence)
{
    Json m = NetworkMachine("training-740a", 1);
    m["faults"] = {{{"function", "zvcl_get_device_board_info"}, {"result", -1}},
                   {{"function", "zvcl_get_device_board_id"}, {"result", -1}}};
    const Json item = JsonItem(m);
    EXPECT_EQ(
        item,
        Json({{"item_name", "network"}, {"item_result", "FAIL"}, {"item_info", {"Get the card type on device 0"}}}));
    EXPECT_TRUE(ToolRuns().empty());
}

TEST_F(NetworkDiagnosis, AStopRequestEndsTheItemBeforeTheNextDevice)
{
    std::chrono::duration<double> stoppedAfter{};
    const sandbox::Result r =
        ProbeStopped(probe_e2e::Machine(NetworkMachine("training-740a", 2)), {"-dg", "-i", "network", "--fmt", "json"},
                     "zvcl_get_device_network_health\\(", 1, &stoppedAfter);
    EXPECT_EQ(Outcome(), "Failed") << r.out;
    EXPECT_TRUE(RunLogHas("The network health diagnosis was interrupted by a stop request."));
    EXPECT_TRUE(RunLogHas("The diagnosis was interrupted by a stop request."));
    for (const std::string& run : ToolRuns()) {
        EXPECT_EQ(run.find(R"("-i", "1")"), std::string::npos) << run;
    }
}

// ------------------------------------------------------------ a tool that hangs

// A tool that answers "-h" and then hangs on every query, with a child of its
// own holding the output open.
Json HangingToolMachine()
{
    Json m = NetworkMachine("training-740a", 1);
    m["cards"][0]["network"] = {{"hang", {"shaping", "ip", "ip6", "netdetect", "netdetect6", "stat", "tls"}}};
    return m;
}

class HangingTool : public NetworkDiagnosis {
protected:
    // Whatever a failed test left running goes.
    void TearDown() override
    {
        for (const pid_t pid : HangingProcesses()) {
            if (sandbox::Running(pid)) {
                kill(pid, SIGKILL);
            }
        }
    }

    // The hanging runs of the tool and their children, from the trace.
    std::vector<pid_t> HangingProcesses() const
    {
        const std::string mark = " = hang child=";
        std::vector<pid_t> pids;
        for (const std::string& line : traceLines) {
            const size_t at = line.find(mark);
            if (at != std::string::npos) {
                pids.push_back(static_cast<pid_t>(std::stol(line)));
                pids.push_back(static_cast<pid_t>(std::stol(line.substr(at + mark.size()))));
            }
        }
        return pids;
    }

    // Every hanging run and its child ended with the probe (a killed process
    // takes a moment to exit on a busy host).
    void ExpectNoneLeft() const
    {
        for (const pid_t pid : HangingProcesses()) {
            EXPECT_TRUE(sandbox::Ends(pid)) << pid;
        }
    }

    // The same, a second after the program ended (where timing is checked;
    // elsewhere within the three seconds of sandbox::Ends), or `within` when
    // given.
    void ExpectNoneLeftAfter(Clock::time_point ended, std::chrono::seconds within = std::chrono::seconds(0)) const
    {
        if (within.count() == 0) {
            within = std::chrono::seconds(sandbox::kTimingChecks ? 1 : 3);
        }
        const Clock::time_point by = ended + within;
        const std::vector<pid_t> pids = HangingProcesses();
        EXPECT_FALSE(pids.empty()) << "no hanging run in the trace";
        for (const pid_t pid : pids) {
            while (sandbox::Running(pid) && Clock::now() < by) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_FALSE(sandbox::Running(pid)) << pid;
        }
    }

    // A signal sent to the probe, `after` the one before it (the first once
    // the tool hangs).
    struct Stop {
        int signalNumber;
        std::chrono::milliseconds after;
    };

    // A run with stop signals: when each signal that came before the end was
    // sent, and when the program had ended.
    struct StoppedRun {
        sandbox::Result result;
        std::vector<Clock::time_point> sent;
        Clock::time_point ended;

        // Seconds from signal `index` (sent) to the end.
        double SecondsAfter(size_t index) const
        {
            return index < sent.size() ? std::chrono::duration<double>(ended - sent[index]).count() : 0;
        }
    };

    // Runs "tamrix-probe -dg -i network" (plus args; the result folder is
    // bound at RESULTS) and, once the tool hangs (in `hangs` runs at once),
    // sends the probe `stops`
    // until it has ended. With holdLog this process locks the operation log
    // just before the first signal and keeps it until the program has ended
    // (a minute at most). Under ThreadSanitizer, which now and then drops a
    // signal, a run that shows fewer signals than were sent (no stop notice;
    // with a second signal, an end of its own) is run again (three runs at
    // most).
    StoppedRun StoppedWhileTheToolHangs(const probe_e2e::Machine& m, const std::vector<Stop>& stops,
                                        const Args& args = {}, bool holdLog = false, size_t hangs = 1)
    {
        Args argv{TAMRIX_PROBE_BINARY, "-dg", "-i", "network"};
        argv.insert(argv.end(), args.begin(), args.end());
        for (int attempt = 1;; ++attempt) {
            StoppedRun run;
            sandbox::Options options = Prepare(m);
            options.Bind(results.Path(), RESULTS);
            std::atomic<bool> ended{false};
            std::thread probeRun([&] {
                run.result = sandbox::Run(options, argv);
                run.ended = Clock::now();
                ended = true;
            });
            const pid_t probe = AwaitHang(ended, hangs);
            std::unique_ptr<probe_e2e::FileLock> opLog;
            if (holdLog && probe > 0) {
                opLog = std::make_unique<probe_e2e::FileLock>(*logs / "tamrix-probe-operation.log");
            }
            for (size_t i = 0; i < stops.size() && probe > 0 && !ended; ++i) {
                AwaitEnd(ended, Clock::now() + stops[i].after);
                if (!ended) {
                    kill(probe, stops[i].signalNumber);
                    run.sent.push_back(Clock::now());
                }
            }
            AwaitEnd(ended, Clock::now() + std::chrono::seconds(60));
            opLog.reset();
            probeRun.join();
            EXPECT_GT(probe, 0) << "the tool never hung";
            traceLines = sandbox::ReadLines(Trace());
            const bool noticed = (run.result.out + run.result.err).find(STOP_NOTICE) != std::string::npos;
            // A SIGKILL is never dropped, and it leaves no notice.
            const bool killed = stops.back().signalNumber == SIGKILL;
            const bool lost = !killed && (stops.size() > 1 ? run.result.status == 0 : !noticed);
            if (!probe_e2e::kSignalsMayBeDropped || !lost || attempt == 3) {
                return run;
            }
            TearDown();
        }
    }

    // The same with one SIGTERM; stoppedAfter is the time from the signal to
    // the end.
    sandbox::Result StoppedWhileTheToolHangs(const probe_e2e::Machine& m, std::chrono::duration<double>& stoppedAfter,
                                             const Args& args = {})
    {
        const StoppedRun run = StoppedWhileTheToolHangs(m, {{SIGTERM, std::chrono::milliseconds(0)}}, args);
        stoppedAfter = std::chrono::duration<double>(run.SecondsAfter(0));
        return run.result;
    }

    // The probe once the tool hangs in `hangs` runs (its call of the
    // platform library comes from the probe itself, not from the tool); 0
    // when it ended first.
    pid_t AwaitHang(const std::atomic<bool>& ended, size_t hangs) const
    {
        probe_e2e::GrowingFile trace(Trace());
        size_t hanging = 0;
        pid_t probe = 0;
        while (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (const std::string& line : trace.NewLines()) {
                hanging += line.find(" = hang child=") != std::string::npos ? 1 : 0;
                if (probe == 0 && line.find(" zvcl_get_device_network_health(") != std::string::npos) {
                    probe = static_cast<pid_t>(std::stol(line));
                }
            }
            if (hanging >= hangs && probe != 0) {
                return probe;
            }
        }
        return 0;
    }

    static void AwaitEnd(const std::atomic<bool>& ended, Clock::time_point until)
    {
        while (!ended && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

TEST_F(HangingTool, IsAFaultOfTheToolWithinTheDevicesTime)
{
    // Time enough for the answers before the hang ("-h"), which a sanitized
    // build on a busy host gives slowly.
    const int seconds = sandbox::kTimingChecks ? 4 : 12;
    Json doc = probe_e2e::ReadJson(std::string(PROBE_CONFIG_DIR) + "/config.json");
    doc["TimeOut"]["Network"] = seconds;
    config = doc.dump();
    const auto start = std::chrono::steady_clock::now();
    const Json item = JsonItem(HangingToolMachine());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(item, Json({{"item_name", "network"},
                          {"item_result", "FAIL"},
                          {"item_info",
                           {"xcnet_tool did not answer -i 0 -ip -g on device 0: no answer within the " +
                            std::to_string(seconds) + " seconds allowed for the device"}}}));
    // The collection's first query and the probe's first one hung until the
    // device's time was up; after that no query started.
    std::vector<std::string> runs = ToolRuns();
    for (std::string& run : runs) {
        run = run.substr(0, run.find(" child="));
    }
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, std::vector<std::string>({R"(xcnet_tool("-h") = 0)", R"(xcnet_tool("-i", "0", "-ip", "-g") = hang)",
                                              R"(xcnet_tool("-i", "0", "-stat", "-g") = hang)"}));
    ExpectNoneLeft();
    EXPECT_GE(took.count(), seconds);
    if (sandbox::kTimingChecks) {
        EXPECT_LT(took.count(), seconds + 10.0);
    }
}

// A device's time longer than the tool's own limit for one run: the hanging
// queries end at their own 60 s, and the reason names that limit, not the
// device's 70 s. The 10 s between them are for the runs before the first
// query that hangs ("-h"), which a sanitized build on a busy host starts
// slowly: a query that starts later than that is rightly ended by the
// device's time.
TEST_F(HangingTool, IsNamedWithTheLimitThatEndedIt)
{
    Json doc = probe_e2e::ReadJson(std::string(PROBE_CONFIG_DIR) + "/config.json");
    doc["TimeOut"]["Network"] = 70;
    config = doc.dump();
    const auto start = std::chrono::steady_clock::now();
    const Json item = JsonItem(HangingToolMachine());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(item["item_result"], "FAIL") << item;
    EXPECT_EQ(item["item_info"],
              Json({"xcnet_tool did not answer -i 0 -ip -g on device 0: no answer within the 60 seconds allowed for "
                    "one run of the tool"}));
    ExpectNoneLeft();
    EXPECT_GE(took.count(), 60.0);
}

TEST_F(HangingTool, AStopEndsTheRunAtOnce)
{
    // The shipped time per device: the stop does not wait for it.
    config = sandbox::ReadFile(std::string(PROBE_CONFIG_DIR) + "/config.json");
    const probe_e2e::Machine m(HangingToolMachine());
    std::chrono::duration<double> stoppedAfter{};
    const sandbox::Result r = StoppedWhileTheToolHangs(m, stoppedAfter);
    EXPECT_NE((r.out + r.err).find(STOP_NOTICE), std::string::npos) << r.out << r.err;
    EXPECT_EQ(Outcome(), "Failed") << r.out;
    EXPECT_TRUE(RunLogHas("The network health diagnosis was interrupted by a stop request."));
    EXPECT_TRUE(RunLogHas("The diagnosis was interrupted by a stop request."));
    ExpectNoneLeft();
    if (sandbox::kTimingChecks) {
        EXPECT_LT(stoppedAfter.count(), 5.0);
    }
}

// A tool that hangs on its shaping query alone, with a child of its own.
Json ShapingHangsMachine()
{
    Json m = NetworkMachine("training-740a", 1);
    m["cards"][0]["network"] = {{"hang", {"shaping"}}};
    return m;
}

// A second stop signal soon after the first ends the program at once, before
// the item has seen the first: the tool that hangs and its child end with it.
TEST_F(HangingTool, ASecondStopEndsTheToolWithTheProgram)
{
    config = sandbox::ReadFile(std::string(PROBE_CONFIG_DIR) + "/config.json");
    const probe_e2e::Machine m(ShapingHangsMachine());
    const StoppedRun run = StoppedWhileTheToolHangs(
        m, {{SIGTERM, std::chrono::milliseconds(0)}, {SIGINT, std::chrono::milliseconds(300)}});
    EXPECT_EQ(run.result.status, 128 + SIGINT) << run.result.out << run.result.err;
    EXPECT_EQ(Outcome(), "Failed");
    ExpectNoneLeftAfter(run.ended);
}

// Another process holds the operation log from the hang on, for longer than
// the run: the stop signals end the program all the same, the last word
// written without the lock once its wait is over, and the tool ends with it.
TEST_F(HangingTool, AHeldOperationLogDoesNotKeepTheProgramFromEnding)
{
    config = sandbox::ReadFile(std::string(PROBE_CONFIG_DIR) + "/config.json");
    const probe_e2e::Machine m(ShapingHangsMachine());
    using std::chrono::milliseconds;
    const StoppedRun run = StoppedWhileTheToolHangs(m,
                                                    {{SIGTERM, milliseconds(0)},
                                                     {SIGTERM, milliseconds(400)},
                                                     {SIGTERM, milliseconds(2000)},
                                                     {SIGTERM, milliseconds(4000)}},
                                                    {}, true);
    EXPECT_EQ(run.result.status, 128 + SIGTERM) << run.result.out << run.result.err;
    probe_e2e::ExpectRecords(logs->Path(), {"-dg", "-i", "network"}, "Failed");
    EXPECT_TRUE(RunLogHas("Another process held the lock of the operation log for more than 3 s: the record was "
                          "written without it."));
    // From the second signal: a grace for the outcome in hand, a grace for
    // the log's lock, and time to spare for a busy host.
    if (sandbox::kTimingChecks) {
        EXPECT_LT(run.SecondsAfter(1), 10.0);
    }
    ExpectNoneLeftAfter(run.ended);
}

// A SIGKILL, which the program never sees (the OOM killer's, a service
// manager's last resort), while two runs of the tool hang, each with a
// child: all four end with the program all the same.
TEST_F(HangingTool, ASigkillOfTheProgramEndsTheToolWithIt)
{
    config = sandbox::ReadFile(std::string(PROBE_CONFIG_DIR) + "/config.json");
    const probe_e2e::Machine m(HangingToolMachine());
    const StoppedRun run = StoppedWhileTheToolHangs(m, {{SIGKILL, std::chrono::milliseconds(0)}}, {}, false, 2);
    EXPECT_EQ(run.result.status, 128 + SIGKILL) << run.result.out << run.result.err;
    EXPECT_EQ(HangingProcesses().size(), 4u);
    ExpectNoneLeftAfter(run.ended, std::chrono::seconds(5));
}

TEST_F(HangingTool, AStoppedRunInTextShowsItsWarningsOnce)
{
    // The network result file is a hard link, which the item refuses before
    // the tool hangs: the text of the stopped run names the refusal once.
    config = sandbox::ReadFile(std::string(PROBE_CONFIG_DIR) + "/config.json");
    ASSERT_EQ(mkdir((results / "tamrix_check").c_str(), 0700), 0);
    sandbox::WriteFile(NetworkFile() + ".elsewhere", "not the probe's\n", 0600);
    ASSERT_EQ(link((NetworkFile() + ".elsewhere").c_str(), NetworkFile().c_str()), 0);
    const probe_e2e::Machine m(HangingToolMachine());
    std::chrono::duration<double> stoppedAfter{};
    const sandbox::Result r = StoppedWhileTheToolHangs(m, stoppedAfter, {"-r", RESULTS});
    EXPECT_NE((r.out + r.err).find(STOP_NOTICE), std::string::npos) << r.out << r.err;
    const std::string warnings = "\nWarning(s):\n - The result file " + std::string(RESULTS) +
                                 "/tamrix_check/npu_network_information.txt was not written: filePath has more "
                                 "than one link!\n";
    const size_t at = r.out.find(warnings);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Warning(s):", at + 2), std::string::npos) << r.out;
    EXPECT_EQ(Outcome(), "Failed") << r.out;
    ExpectNoneLeft();
}

} // namespace
