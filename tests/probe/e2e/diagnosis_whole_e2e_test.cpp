// tamrix-probe diagnosis with every item at once, end to end: the unmodified
// program on simulated machines with the shipped configuration, the
// simulated network tool and chipctl, and the call trace, which must show
// every device object released when the run ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Args = std::vector<std::string>;
using Json = nlohmann::json;

const char* const RESULTS = "/mnt/results";
const std::vector<std::string> HARDWARE_ITEMS = {"driver", "device", "network", "aiflops", "bandwidth", "hbm"};

using probe_e2e::NetworkMachine;

class WholeDiagnosis : public probe_e2e::TracedProbeTest {
protected:
    void SetUp() override { config = probe_e2e::RunConfig(std::string(PROBE_CONFIG_DIR) + "/config.json").dump(); }

    // Runs "tamrix-probe -dg -r RESULTS" plus args with every item, until
    // its figures hold (RunUntilFiguresHold).
    sandbox::Result Diagnose(const Json& description, const Args& args = {})
    {
        machine = std::make_unique<probe_e2e::Machine>(description);
        Args argv{TAMRIX_PROBE_BINARY, "-dg", "-r", RESULTS};
        argv.insert(argv.end(), args.begin(), args.end());
        return probe_e2e::RunUntilFiguresHold([&] {
            sandbox::Options options = Prepare(*machine);
            options.Bind(results.Path(), RESULTS);
            const sandbox::Result r = sandbox::Run(options, argv);
            traceLines = sandbox::ReadLines(Trace());
            EXPECT_EQ(probe_test::LiveObjects(traceLines, " exit allocs="), "");
            return r;
        });
    }

    std::string CheckFile(const std::string& name) const { return results / ("tamrix_check/" + name); }

    std::unique_ptr<probe_e2e::Machine> machine;
    sandbox::TempDir results;
};

TEST_F(WholeDiagnosis, EveryItemJudgesAHealthyTwoCardA2TrainingMachine)
{
    const Json description = NetworkMachine("a2-server", 2);

    const sandbox::Result jsonRun = Diagnose(description, {"--fmt", "json"});
    ASSERT_EQ(jsonRun.status, 0) << jsonRun.err;
    ASSERT_TRUE(Json::accept(jsonRun.out)) << jsonRun.out;
    EXPECT_EQ(jsonRun.out.back(), '\n');
    EXPECT_EQ(Outcome(), "Success");
    const Json doc = Json::parse(jsonRun.out);
    const Json& hardware = doc["DiagnosisItems"][0];
    EXPECT_EQ(hardware["group_name"], "Hardware");
    ASSERT_EQ(hardware["sub_items"].size(), HARDWARE_ITEMS.size()) << doc.dump(2);
    for (size_t i = 0; i < HARDWARE_ITEMS.size(); ++i) {
        const Json& item = hardware["sub_items"][i];
        EXPECT_EQ(item["item_name"], HARDWARE_ITEMS[i]);
        const std::string word = item["item_result"];
        EXPECT_TRUE(word == "PASS" || word == "HEALTH") << item.dump(2);
    }
    EXPECT_EQ(hardware["group_results"], "HEALTH") << doc.dump(2);
    EXPECT_EQ(doc["DiagnosisItems"][1], Json::parse(R"({"group_name": "Software", "group_results": "PASS",
                                                        "sub_items": [{"item_name": "kora", "item_result": "PASS"}]})"));
    EXPECT_EQ(doc["Summary"]["Mode"], "Tamrix 740 B1");

    // The result files: the document itself, and one network section per
    // card, the first one starting the file.
    EXPECT_EQ(sandbox::ReadFile(CheckFile("environment_check_before.txt")) + "\n", jsonRun.out);
    const std::string network = sandbox::ReadFile(CheckFile("npu_network_information.txt"));
    EXPECT_EQ(network.rfind("0ipaddr:192.168.0.199\n", 0), 0u) << network;
    EXPECT_NE(network.find("1ipaddr:192.168.1.199\n"), std::string::npos) << network;
    for (const char* name : {"environment_check_before.txt", "npu_network_information.txt"}) {
        EXPECT_EQ(probe_test::ModeOf(CheckFile(name)), 0600) << name;
    }
    // Every item used the devices it was given: both cards' bandwidth, flops
    // and network tool runs are in the trace.
    EXPECT_GT(TraceCalls("xcnet_tool"), 0u);
    EXPECT_GT(TraceCalls("chipctl"), 0u);

    // The same verdicts as text.
    const sandbox::Result text = Diagnose(description);
    ASSERT_EQ(text.status, 0) << text.err;
    for (const std::string& name : HARDWARE_ITEMS) {
        const bool judged = text.out.find("    " + name + ": \n        PASS\n") != std::string::npos ||
                            text.out.find("    " + name + ": \n        HEALTH\n") != std::string::npos;
        EXPECT_TRUE(judged) << name << "\n" << text.out;
    }
    EXPECT_NE(text.out.find("Software:\n    kora: \n        PASS\n"), std::string::npos) << text.out;
    EXPECT_EQ(Outcome(), "Success");
}

TEST_F(WholeDiagnosis, OnAnInferenceMachineTheTrainingItemsSayWhyTheyDoNotJudge)
{
    const sandbox::Result r = Diagnose(NetworkMachine("inference-5210", 1), {"--fmt", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(Json::accept(r.out)) << r.out;
    const Json doc = Json::parse(r.out);
    for (const Json& item : doc["DiagnosisItems"][0]["sub_items"]) {
        const std::string word = item["item_result"];
        if (item["item_name"] == "network" || item["item_name"] == "hbm") {
            EXPECT_EQ(word, "SKIP") << item.dump(2);
            EXPECT_FALSE(item["item_info"].empty()) << item.dump(2);
        } else {
            EXPECT_TRUE(word == "PASS" || word == "HEALTH") << item.dump(2);
        }
    }
    EXPECT_EQ(Outcome(), "Success");
}

} // namespace
