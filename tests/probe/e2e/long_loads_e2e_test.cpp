// tamrix-probe under long valid loads, end to end: on the first card of every
// shipped machine, the commands whose load ends as planned (the flops
// command's five seconds of loaded power sampling, the power test's
// duration) at their extreme valid options, with kernels that run longer
// than the grace a stop of the user gets. The kernel in hand when the load
// ends is no stalled work: every run succeeds, and none says that something
// did not finish.
//
// The figures: each row sets the peak of its data type so that one kernel of
// the command takes KERNEL_SECONDS (the trace's "seconds="), and the trace
// shows that some kernel did run that long.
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
    const char* name;
    const char* machine; // shipped description; its first card is used
    std::vector<std::string> args;
    const char* type;     // the data type whose peak is set
    double kernelOps;     // operations of one kernel of the command
    int sharing;          // kernels that run at once on one chip
    double kernelSeconds; // how long one kernel takes
};

void PrintTo(const LongLoad& load, std::ostream* os)
{
    *os << load.name;
}

// The grace that a stop of the user gives the work in hand.
constexpr double STOP_GRACE_SECONDS = 3;

// One block of a kernel at --et 80: 80 million loops of 2097152 operations
// (twice that for the int8 kernel of the 520B family).
constexpr double ET80_ONE_BLOCK = 80e6 * 2097152;
// The load period of the flops command is five seconds: a kernel of 4.5 s
// is in hand for about four more seconds when it ends.
constexpr double FLOPS_KERNEL_SECONDS = 4.5;
// The power test's load of 60 s ends in its ninth or tenth kernel.
constexpr double POWER_KERNEL_SECONDS = 6.5;

class LongLoads : public probe_e2e::TracedProbeTest, public ::testing::WithParamInterface<LongLoad> {
protected:
    void SetUp() override { config = probe_e2e::ReadJson(std::string(PROBE_CONFIG_DIR) + "/config.json").dump(); }

    // The longest kernel of the run, in seconds, as the runtime plans it for
    // a chip of its own.
    double LongestKernel() const
    {
        const std::regex execution(R"( tmcopExecute(V2)?\(.* seconds=([0-9.]+))");
        double longest = 0;
        for (const std::string& line : traceLines) {
            std::smatch match;
            if (std::regex_search(line, match, execution)) {
                longest = std::max(longest, std::stod(match[2].str()));
            }
        }
        return longest;
    }
};

TEST_P(LongLoads, EndWithTheKernelsInHandFinished)
{
    const LongLoad& load = GetParam();
    Json description = probe_e2e::CatalogueMachine(load.machine, 1);
    description["runtime"]["peak_tflops"][load.type] = load.sharing * load.kernelOps / load.kernelSeconds / 1e12;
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
    // Kernels that share a chip take the longer.
    EXPECT_GT(LongestKernel() * load.sharing, STOP_GRACE_SECONDS);
}

// The flops command at the highest execute times on every shipped machine
// whose cards it measures together (both data types and both formats, spread
// over the machines; the SoC boards of card types 36 and 37 sample no power
// and so run no load); and the power test on the 520B card, whose stock
// kernels already outlast the grace. (On the training cards the flops test
// runs timed executions only, which end by themselves, and their power test
// runs the same stressor.)
INSTANTIATE_TEST_SUITE_P(EveryShippedMachine, LongLoads,
                         ::testing::Values(LongLoad{"Inference2cardFp16",
                                                    "inference-2card",
                                                    {"-f", "-t", "fp16", "--et", "80", "--fmt", "json"},
                                                    "fp16",
                                                    8 * ET80_ONE_BLOCK,
                                                    1,
                                                    FLOPS_KERNEL_SECONDS},
                                           LongLoad{"Inference2cardInt8",
                                                    "inference-2card",
                                                    {"-f", "-t", "int8", "--et", "80"},
                                                    "int8",
                                                    8 * ET80_ONE_BLOCK,
                                                    1,
                                                    FLOPS_KERNEL_SECONDS},
                                           LongLoad{"Inference5210Int8",
                                                    "inference-5210",
                                                    {"-f", "-t", "int8", "--et", "80"},
                                                    "int8",
                                                    2 * ET80_ONE_BLOCK,
                                                    1,
                                                    FLOPS_KERNEL_SECONDS},
                                           LongLoad{"A2480Fp16",
                                                    "a2-480",
                                                    {"-f", "-t", "fp16", "--et", "80", "--fmt", "json"},
                                                    "fp16",
                                                    ET80_ONE_BLOCK,
                                                    1,
                                                    FLOPS_KERNEL_SECONDS},
                                           LongLoad{"Aarch64480Int8",
                                                    "aarch64-480-5200",
                                                    {"-f", "-t", "int8", "--et", "80"},
                                                    "int8",
                                                    2 * ET80_ONE_BLOCK,
                                                    1,
                                                    FLOPS_KERNEL_SECONDS},
                                           LongLoad{"Soc140iSocA1Fp16",
                                                    "soc-140i-soc-a1",
                                                    {"-f", "-t", "fp16", "--et", "80", "--fmt", "json"},
                                                    "fp16",
                                                    8 * ET80_ONE_BLOCK,
                                                    1,
                                                    FLOPS_KERNEL_SECONDS},
                                           LongLoad{"Soc1405200RcInt8",
                                                    "soc-140-5200-rc",
                                                    {"-f", "-t", "int8", "--et", "80"},
                                                    "int8",
                                                    2 * ET80_ONE_BLOCK,
                                                    1,
                                                    FLOPS_KERNEL_SECONDS},
                                           LongLoad{"Soc140iDkA2Fp16",
                                                    "soc-140i-dk-a2",
                                                    {"-f", "-t", "fp16", "--et", "80", "--fmt", "json"},
                                                    "fp16",
                                                    ET80_ONE_BLOCK,
                                                    1,
                                                    FLOPS_KERNEL_SECONDS},
                                           // Three runners per chip, each looping 50 million times.
                                           LongLoad{"A2480Power",
                                                    "a2-480",
                                                    {"-p", "--dur", "60", "--it", "5", "--pm", "history", "-t", "fp16"},
                                                    "fp16",
                                                    50e6 * 2097152,
                                                    3,
                                                    POWER_KERNEL_SECONDS}),
                         [](const ::testing::TestParamInfo<LongLoad>& param) { return std::string(param.param.name); });

} // namespace
