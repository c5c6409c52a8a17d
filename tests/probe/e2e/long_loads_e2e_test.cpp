// tamrix-probe under long valid loads, end to end: the flops command at the
// highest execute times on the first card of every shipped machine whose
// cards it measures together and then loads for five seconds of power
// sampling, with kernels that run longer than the grace a stop of the user
// gets. The kernel in hand when the load period ends is no stalled work:
// every run succeeds, and none says that something did not finish.
//
// Each row sets the peak of its data type so that one kernel takes 4.5 s,
// and the trace (its "seconds=") shows that a kernel did run that long. The
// power test, whose load lasts 60 s at least, meets the same end of a load
// in its in-process tests (tests/probe/Component, with a shorter duration);
// the other cards' flops tests run timed executions only, which end by
// themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Json = nlohmann::json;

struct LongLoad {
    const char* machine; // shipped description; its first card is used
    std::vector<std::string> args;
    const char* type; // the data type whose peak is set
    int blocks;       // of the command's kernel: the chip's AI cores
};

void PrintTo(const LongLoad& load, std::ostream* os)
{
    *os << load.machine;
}

// The grace that a stop of the user gives the work in hand.
constexpr double STOP_GRACE_SECONDS = 3;
// One block of a kernel at --et 80: 80 million loops of 2097152 operations.
constexpr double ET80_ONE_BLOCK = 80e6 * 2097152;
// The load period is five seconds: a kernel of 4.5 s is in hand for about
// four more seconds when it ends.
constexpr double KERNEL_SECONDS = 4.5;

class LongLoads : public probe_e2e::TracedProbeTest, public ::testing::WithParamInterface<LongLoad> {
protected:
    void SetUp() override { config = probe_e2e::ReadJson(std::string(PROBE_CONFIG_DIR) + "/config.json").dump(); }

    // The longest kernel of the run in seconds.
    double LongestKernel() const { return LargestTraced(R"( tmcopExecute(?:V2)?\(.* seconds=([0-9.]+))"); }
};

TEST_P(LongLoads, EndWithTheKernelsInHandFinished)
{
    const LongLoad& load = GetParam();
    Json description = probe_e2e::CatalogueMachine(load.machine, 1);
    description["runtime"]["peak_tflops"][load.type] = load.blocks * ET80_ONE_BLOCK / KERNEL_SECONDS / 1e12;
    const probe_e2e::Machine machine(description);
    const sandbox::Result r = Probe(machine, load.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Outcome(), "Success") << r.out;
    EXPECT_EQ((r.out + r.err).find("did not finish"), std::string::npos) << r.out << r.err;
    if (std::find(load.args.begin(), load.args.end(), "json") != load.args.end()) {
        ASSERT_TRUE(Json::accept(r.out)) << r.out;
        const Json doc = Json::parse(r.out);
        EXPECT_FALSE(doc.contains("error")) << r.out;
        EXPECT_TRUE(doc.contains("computing_power")) << r.out;
    }
    EXPECT_GT(LongestKernel(), STOP_GRACE_SECONDS);
}

// Both data types and both formats, spread over the machines.
INSTANTIATE_TEST_SUITE_P(
    FlopsAtTheHighestExecuteTimes, LongLoads,
    ::testing::Values(LongLoad{"inference-2card", {"-f", "-t", "fp16", "--et", "80", "--fmt", "json"}, "fp16", 8},
                      LongLoad{"inference-5210", {"-f", "-t", "int8", "--et", "80"}, "int8", 2},
                      LongLoad{"a2-480", {"-f", "-t", "fp16", "--et", "80", "--fmt", "json"}, "fp16", 1},
                      LongLoad{"aarch64-480-5200", {"-f", "-t", "int8", "--et", "80"}, "int8", 2},
                      LongLoad{"soc-140i-soc-a1", {"-f", "-t", "fp16", "--et", "80", "--fmt", "json"}, "fp16", 8}),
    [](const ::testing::TestParamInfo<LongLoad>& param) {
        return std::regex_replace(param.param.machine, std::regex("[^a-z0-9]"), "");
    });

} // namespace
