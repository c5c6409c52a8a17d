// tamrix-probe flops and power, end to end: the unmodified program against
// simulated machines, every data type on a training, an inference and an A2
// card family in text and JSON, the retry road, the option errors, the
// commands where they are withheld, injected runtime failures, a
// device-management library that fails every call, power runs ended by
// SIGINT, and a stalled chip under either command; after every run the
// simulator's trace shows that nothing was left on the devices (or, with a
// stalled chip, that the program ended without the libraries' exit).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tamrix_platform_abi.h"
#include "failing_machines.hpp"
#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Args = std::vector<std::string>;
using nlohmann::json;
using probe_e2e::Machine;
using probe_e2e::StalledChipMachine;

const std::string FLOPS_EXAMPLE = "e.g., tamrix-probe -f -d 0 --et 60\n";
const std::string POWER_EXAMPLE = "e.g., tamrix-probe -p --dur 60 --it 5 --pm refresh.\n";
const std::string DASHES_89 = std::string(89, '-') + "\n";
const std::string HEADER_START = "    Device        Execute Times        Duration(ms)        ";

// A machine by name with its first `cards` cards and, unless fast is false,
// kernels of some milliseconds.
json Machine_(const std::string& name, size_t cards, bool fast = true, const json& faults = json::array())
{
    json machine = probe_e2e::CatalogueMachine(name, cards);
    if (fast) {
        probe_e2e::FastKernels(machine);
    }
    machine["faults"] = faults;
    return machine;
}

// The one row of a flops table.
std::string FlopsRow(const std::string& out)
{
    const std::regex row("\n(    \\S+ +[0-9,]+ +\\d+ +\\d+\\.\\d{3} +\\S+ *)\n");
    std::smatch match;
    return std::regex_search(out, match, row) ? match[1].str() : "";
}

class FlopsPowerE2E : public probe_e2e::TracedProbeTest {
protected:
    // Trace lines of executions of the operator type.
    size_t Executions(const std::string& opType) const
    {
        size_t count = 0;
        for (const std::string& line : traceLines) {
            const bool execution = line.find(" tmcopExecute(\"") != std::string::npos ||
                                   line.find(" tmcopExecuteV2(\"") != std::string::npos;
            count += execution && line.find("(\"" + opType + "\",") != std::string::npos ? 1 : 0;
        }
        return count;
    }
};

} // namespace

TEST_F(FlopsPowerE2E, EveryDataTypeOfAnA2Card)
{
    const Machine machine(Machine_("a2-server", 2));
    struct Case {
        const char* type;
        const char* label;
        const char* key;
        const char* cube;
        const char* vector;
    };
    const Case cases[] = {
        {"fp16", "TFLOPS@FP16", "tflops_fp16", "train_matmul_model", "vector_multiplication"},
        {"bf16", "TFLOPS@BF16", "tflops_bf16", "train_matmul_model", "vector_multiplication"},
        {"int8", "TOPS@INT8  ", "tops_int8", "train_matmul_model_int8", "vector_multiplication"},
        {"fp32", "TFLOPS@FP32", "tflops_fp32", "train_matmul_model_fp32", "vector_multiplication_fp32"},
        {"hf32", "TFLOPS@HF32", "tflops_hf32", "train_matmul_model_hf32", "vector_multiplication_fp32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        sandbox::Result r = Probe(machine, {"-f", "-t", c.type, "-et", "10", "-d", "1"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find(DASHES_89 + HEADER_START + c.label), 0u) << r.out;
        EXPECT_TRUE(std::regex_match(FlopsRow(r.out), std::regex("    1 +75,000,000 +\\d+ +\\d+\\.\\d{3} +\\S+ *")))
            << r.out;
        EXPECT_EQ(Outcome(), "Success");
        EXPECT_EQ(Executions(c.cube), 1u);
        EXPECT_EQ(Executions(c.vector), 1u);

        r = Probe(machine, {"--flops", "--type", c.type, "--et", "10", "--fmt", "json"});
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(r.out.back(), '\n');
        const json doc = json::parse(r.out);
        const json& power = doc["computing_power"];
        EXPECT_EQ(power["device_id"], "0");
        EXPECT_EQ(power["execute_times"], 75000000);
        EXPECT_GT(power[c.key].get<double>(), 0) << r.out;
        EXPECT_TRUE(std::regex_match(power["duration"].get<std::string>(), std::regex("\\d+ ms")));
        // Peak watts, or NA when the sampler caught no reading.
        EXPECT_TRUE(std::regex_match(power["power"].get<std::string>(), std::regex("[0-9.]+ W|NA"))) << r.out;
        EXPECT_EQ(r.out.find("    \"computing_power\""), 2u);
    }
}

TEST_F(FlopsPowerE2E, TrainingCardMeasuresOneDevice)
{
    const Machine machine(Machine_("training-740a", 4));
    sandbox::Result r = Probe(machine, {"-f", "-d", "3", "-et", "10"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(DASHES_89 + HEADER_START + "TFLOPS@FP16"), 0u) << r.out;
    EXPECT_TRUE(std::regex_match(FlopsRow(r.out), std::regex("    3 +32,000,000 +\\d+ +\\d+\\.\\d{3} +\\S+ *")))
        << r.out;
    EXPECT_EQ(Executions("train_mmad_vec_model"), 1u);

    // Without options: device 0, fp16 and 60 on a training card.
    r = Probe(machine, {"-f", "--fmt", "json", "-t", "int8"});
    ASSERT_EQ(r.status, 0) << r.out;
    const json power = json::parse(r.out)["computing_power"];
    EXPECT_EQ(power["device_id"], "0");
    EXPECT_EQ(power["execute_times"], 192000000);
    EXPECT_GT(power["tops_int8"].get<double>(), 0);
    EXPECT_EQ(Executions("train_mmad_vec_model_int8"), 1u);

    // bf16, fp32 and hf32 are for the bf16-capable cards only.
    r = Probe(machine, {"-f", "-t", "bf16"});
    EXPECT_EQ(r.out,
              "The bf16, fp32 and hf32 type is only supported on Corvane A2 training series device and Corvane 260I "
              "A2 device, please change the type to int8 or fp16.\n\n");
    EXPECT_EQ(Outcome(), "Failed");
    r = Probe(machine, {"-f", "-t", "fp32", "--fmt", "json"});
    const json error = json::parse(r.out);
    EXPECT_EQ(error["error"]["code"], 3);
    EXPECT_EQ(error["warnings"][0],
              "The bf16, fp32 and hf32 type is only supported on Corvane A2 training series device and Corvane 260I "
              "A2 device, please change the type to int8 or fp16.");
    EXPECT_EQ(TraceCalls("tmcInit"), 0u);
}

TEST_F(FlopsPowerE2E, InferenceCardMeasuresEveryDeviceOfTheCard)
{
    const Machine machine(Machine_("duo-2card", 2));
    sandbox::Result r = Probe(machine, {"-f", "-d", "3"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(
        std::regex_match(FlopsRow(r.out), std::regex("    2/3 +160,000,000 +\\d+ +\\d+\\.\\d{3} +89\\.59999\\d* *")))
        << r.out;
    EXPECT_EQ(Outcome(), "Success");

    r = Probe(machine, {"-f", "-t", "int8", "--fmt", "json"});
    ASSERT_EQ(r.status, 0) << r.out;
    const json power = json::parse(r.out)["computing_power"];
    EXPECT_EQ(power["device_id"], "0/1");
    EXPECT_EQ(power["execute_times"], 160000000);
    EXPECT_GT(power["tops_int8"].get<double>(), 0);
    EXPECT_EQ(power["power"], "90.4000015 W");
    EXPECT_GE(Executions("infer_mmad_v200_model_int8"), 2u);
}

// A figure below the card type's reference is measured 13 times.
TEST_F(FlopsPowerE2E, PeakBelowTheReferenceIsMeasuredThirteenTimes)
{
    const Machine machine(Machine_("a2-server", 1, false));
    const sandbox::Result r = Probe(machine, {"-f", "-et", "10"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Executions("train_matmul_model"), 13u);
    EXPECT_EQ(Executions("vector_multiplication"), 13u);
    EXPECT_EQ(Outcome(), "Success");
}

TEST_F(FlopsPowerE2E, InjectedRuntimeFailuresFailTheCommand)
{
    for (const char* function : {"tmcopCreateKernel", "tmcopExecute", "tmcrtMemcpy"}) {
        SCOPED_TRACE(function);
        const Machine machine(probe_e2e::FailingCallMachine(function));
        const sandbox::Result r = Probe(machine, {"-f", "-et", "10"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("Error code [0x2] is displayed."), 0u) << r.out;
        EXPECT_EQ(Outcome(), "Failed");
        EXPECT_TRUE(RunLogHas("Flops test failed! deviceId = 0, Error code: 2"));
    }
}

TEST_F(FlopsPowerE2E, FlopsOptionErrors)
{
    const Machine machine(Machine_("training-740a", 1));
    ExpectRefused(machine,
                  {
                      {{"-f", "-et", "9"}, "execute times(9) is not in allowed range."},
                      {{"-f", "-et", "81"}, "execute times(81) is not in allowed range."},
                      {{"-f", "-et", "70000"}, "fail to assign execute times."},
                      {{"-f", "-t", "FP16"}, "execute type(FP16) is not in allowed range."},
                      {{"-f", "-d", "x"}, "fail to assign device id."},
                      {{"-f", "-s", "1"}, "Parse Exception."},
                  },
                  FLOPS_EXAMPLE, "tmcInit");
    sandbox::Result r = Probe(machine, {"-f", "-d", "64"});
    EXPECT_EQ(r.out, "The device ID does not exist or is invalid. For details about the value range, see the help "
                     "information.\n\n");
    EXPECT_EQ(Outcome(), "Failed");
    r = Probe(machine, {"-f", "-d", "64", "--fmt", "json"});
    EXPECT_EQ(json::parse(r.out)["error"]["code"], 10) << r.out;
}

TEST_F(FlopsPowerE2E, PowerOptionErrors)
{
    const Machine machine(Machine_("a2-server", 1));
    ExpectRefused(machine,
                  {
                      {{"-p", "--dur", "59"}, "duration(59) is not in allowed range."},
                      {{"-p", "--dur", "604801"}, "duration(604801) is not in allowed range."},
                      {{"-p", "--dur", "-1"}, "duration(4294967295) is not in allowed range."},
                      {{"-p", "--dur", "x"}, "fail to assign duration."},
                      {{"-p", "--it", "0"}, "interval-times(0) is not in allowed range."},
                      {{"-p", "--it", "6"}, "interval-times(6) is not in allowed range."},
                      {{"-p", "--it", "70000"}, "fail to assign interval-times."},
                      {{"-p", "--pm", "History"}, "print-mode(History) is not in allowed range."},
                      {{"-p", "-t", "bf16"}, "execute type(bf16) is not in allowed range."},
                      {{"-p", "-t", "int8"}, "Power test in Corvane A2 training series device does not support int8"},
                      {{"--power", "--fmt", "json"}, "Parse Exception."},
                  },
                  POWER_EXAMPLE, "tmcInit");
}

TEST_F(FlopsPowerE2E, PowerIsWithheldOnTheSocCards)
{
    const Machine machine(Machine_("soc-140-5200-rc", 1));
    sandbox::Result r = Probe(machine, {"-p"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("The command is not supported on this series. Please enter the supported commands!\n\n"), 0u)
        << r.out;
    EXPECT_EQ(r.out.find("--power"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--flops"), std::string::npos) << r.out;
    EXPECT_EQ(Outcome(), "Failed");
    // flops stays: one device, no power sampled on this card type.
    r = Probe(machine, {"-f", "--fmt", "json"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(json::parse(r.out)["computing_power"]["power"], "NA");
}

TEST_F(FlopsPowerE2E, HelpOfBothCommands)
{
    const Machine machine(Machine_("duo-2card", 1));
    sandbox::Result r = Probe(machine, {"-f", "-h"});
    for (const char* text : {"--device", "--execute-times", "--type", "--format", FLOPS_EXAMPLE.c_str()}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
    r = Probe(machine, {"-p", "-h"});
    for (const char* text : {"--duration", "--interval-times", "--print-mode", "--type", POWER_EXAMPLE.c_str()}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("--format"), std::string::npos) << r.out;
    r = Probe(machine, {"-h"});
    EXPECT_NE(r.out.find("Computing power test."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Power consumption test."), std::string::npos) << r.out;
}

// The command at its minimum duration, ended early by SIGINT: the load stops,
// every thread is joined and the command succeeds. The signal comes two
// samples after device 1 shows its load and the card its loaded power (at
// most 45 s in), however slowly a sanitized build on a busy host starts the
// load: there the power may show a few samples after the usage. Where timing
// is checked the run waits for the load's full 99% instead: a sampling cycle
// keeps the highest of ten reads, and on a busy host the gaps between kernels
// can leave a cycle with only one or two busy reads (96% or 97%), so the full
// value may take a few cycles to show. (A script's background job starts with
// SIGINT ignored, which the program keeps: the scripts here give it back its
// default action, as a script that means to interrupt its job does.)
TEST_F(FlopsPowerE2E, PowerRunEndsOnSigint)
{
    const Machine machine(Machine_("duo-2card", 1));
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}})";
    const std::string script = R"SH(out=$(mktemp) && trap 'rm -f "$out"' EXIT
env --default-signal=INT "$1" -p --dur 60 --it 1 --pm refresh > "$out" & probe=$!
for second in $(seq 45); do
    grep -aEq "$2" "$out" && grep -aEq "$3" "$out" && break
    sleep 1
done
sleep 2; kill -INT "$probe"; wait "$probe"; status=$?; cat "$out"; exit "$status")SH";
    const std::string anyLoad = R"(\|    1                    \| ([1-9][0-9]|100)% )";
    const std::string loaded = sandbox::kTimingChecks ? R"(\|    1                    \| 99% )" : anyLoad;
    const sandbox::Result r =
        Run(machine, {"/bin/bash", "-c", script, "power", TAMRIX_PROBE_BINARY, loaded, R"(\| 90\.4W +\|)"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("\033[2J\033[1;1H\033[K|=========================+"), 0u) << r.out;
    EXPECT_NE(r.out.find("| 0    Corvane 260I Duo   | 2                | 90.4W            |\n"), std::string::npos)
        << r.out;
    // Both devices under load; the usage reaching the load's full 99% is a
    // timing check (a sanitized build on a busy host samples it lower).
    EXPECT_TRUE(std::regex_search(r.out, std::regex(anyLoad))) << r.out;
    if (sandbox::kTimingChecks) {
        EXPECT_NE(r.out.find("|    1                    | 99%              | 0.85V            |\n"), std::string::npos)
            << r.out;
    }
    EXPECT_NE(r.out.find("Waiting for finish.\n"), std::string::npos) << r.out;
    EXPECT_EQ(Outcome(), "Success");
    EXPECT_GE(TraceCalls("tmcrtCreateStream"), 6u);
}

struct PowerFaultCase {
    const char* name;
    std::function<void(json&)> patch; // on the first three cards of the training server
    const char* shown;                // a line the run shows before it is stopped
    const char* outcome;
    std::vector<std::string> lines; // shown in the output
};

class PowerFaults : public FlopsPowerE2E, public ::testing::WithParamInterface<PowerFaultCase> {};

// A card or device that cannot be read is shown with "NA" beside the
// others; a chip whose load fails is named under the table and fails the
// run. Each run is stopped by SIGINT once it has shown what it is about.
TEST_P(PowerFaults, AreShownBesideTheCardsThatCanBeRead)
{
    const PowerFaultCase& c = GetParam();
    json description = Machine_("training-740a", 3);
    c.patch(description);
    const Machine machine(description);
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}})";
    const std::string script = R"SH(out=$(mktemp) && trap 'rm -f "$out"' EXIT
env --default-signal=INT "$1" -p --dur 60 --it 1 --pm history > "$out" & probe=$!
for second in $(seq 45); do
    grep -aEq "$2" "$out" && break
    sleep 1
done
sleep 1; kill -INT "$probe"; wait "$probe"; status=$?; cat "$out"; exit "$status")SH";
    const sandbox::Result r = Run(machine, {"/bin/bash", "-c", script, "power", TAMRIX_PROBE_BINARY, c.shown});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(c.shown))) << r.out;
    for (const std::string& line : c.lines) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    EXPECT_EQ(Outcome(), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Power, PowerFaults,
    ::testing::Values(
        // Device 0's power sensor fails: its card's power and its state are
        // not available; the other cards are shown as usual.
        PowerFaultCase{"FailingPowerSensor",
                       [](json& m) {
                           m["faults"] = {{{"function", "zvcl_get_device_power_info"}, {"card", 0}, {"result", -8005}}};
                       },
                       R"(\| 2 +\| OK +\| [0-9]+C +0\.91V +\|)",
                       "Success",
                       {"| Tamrix 740 A          | 3                                        |\n",
                        "| 0                     | NA               | NA            NA      |\n"
                        "| Tamrix 740 A          | NA               | NA                    |\n"}},
        // A health word as wide as its column keeps a blank before the
        // next one.
        PowerFaultCase{"ImportantHealth",
                       [](json& m) { m["cards"][1]["chips"][0]["health"] = 2; },
                       R"(\| 1 {21}\| Important Warning \| [0-9]+C +0\.91V +\|)",
                       "Success",
                       {"| Tamrix 740 A          | 3                                        |\n"}},
        PowerFaultCase{"EmergencyHealth",
                       [](json& m) { m["cards"][1]["chips"][0]["health"] = 3; },
                       R"(\| 1 +\| Emergency Alert +\|)",
                       "Success",
                       {"| Tamrix 740 A          | 3                                        |\n"}},
        // Device 1's kernel launches fail after its first executions.
        PowerFaultCase{
            "FailedLoad",
            [](json& m) {
                m["faults"] = {{{"function", "tmcopExecute"}, {"device", 1}, {"result", 100010}, {"after", 3}}};
            },
            "The load of the power test failed on device 1",
            "Failed",
            {"\nWarning(s):\n - The load of the power test failed on device 1\n"}}),
    [](const ::testing::TestParamInfo<PowerFaultCase>& param) { return std::string(param.param.name); });

// History mode: the tables follow each other, nothing is drawn over.
TEST_F(FlopsPowerE2E, PowerHistoryModePrintsTableAfterTable)
{
    const Machine machine(Machine_("duo-2card", 1));
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}})";
    // The hang-up comes once two tables are out (at most two minutes on a
    // busy host), not after a fixed time.
    const std::string script =
        "out=$(mktemp); \"$1\" --power --duration 60 --interval-times 1 --print-mode history >\"$out\" & "
        "probe=$!; for _ in $(seq 600); do [ \"$(grep -c '| Card   Type' \"$out\")\" -ge 2 ] && break; "
        "sleep 0.2; done; kill -HUP \"$probe\"; wait \"$probe\"; status=$?; cat \"$out\"; rm -f \"$out\"; "
        "exit \"$status\"";
    const sandbox::Result r = Run(machine, {"/bin/bash", "-c", script, "power", TAMRIX_PROBE_BINARY});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("|=========================+"), 0u) << r.out;
    size_t tables = 0;
    for (size_t at = r.out.find("| Card   Type"); at != std::string::npos; at = r.out.find("| Card   Type", at + 1)) {
        ++tables;
    }
    EXPECT_GE(tables, 2u) << r.out;
    EXPECT_NE(r.out.find("Waiting for finish.\n"), std::string::npos) << r.out;
    EXPECT_EQ(Outcome(), "Success");
}

// Seventeen cards: the load and the table take the sixteen cards of the
// device lists for the whole minute (the seventeenth is in no list, and
// walking it once failed the start of the load), and every table says
// under it that the seventeenth was not examined.
TEST_F(FlopsPowerE2E, PowerTestOfSeventeenCardsRunsOnTheFirstSixteen)
{
    json description = probe_e2e::ManyCardMachine("training-740a", 17);
    probe_e2e::ThirdOfASecondPowerKernels(description);
    const Machine machine(description);
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}})";
    const sandbox::Result r = Probe(machine, {"-p", "--dur", "60", "--it", "5", "--pm", "history"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Outcome(), "Success");
    const std::string frame = "|=======================+==================+=======================|\n";
    const std::string note = "Cards beyond the first 16 were not examined: the driver lists 17 cards\n";
    EXPECT_TRUE(probe_e2e::EndsWith(r.out, frame + note)) << r.out;
    EXPECT_NE(r.out.find("| Tamrix 740 A          | 16                                       |\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("| 15                    | OK   "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("| 16                    |"), std::string::npos) << r.out;
    for (const char* fault : {"could not be started", "did not finish", "failed on device"}) {
        EXPECT_EQ(r.out.find(fault), std::string::npos) << fault << "\n" << r.out;
    }
    // Three runners on each of the sixteen devices.
    EXPECT_EQ(TraceCalls("tmcrtCreateStream"), 48u);
}

// ------------------------------------------------------------ stalled chips and stops

namespace {

const std::string STOPPED_TEXT = "The test was stopped on request before it finished.";

} // namespace

// SIGTERM while the flops kernel of a stalled chip runs: the kernel is given
// up within seconds (what a healthy chip needs for it at the chip's minimum
// figure: 2.7 s, so the default grace of 3 s), no figure is shown and the
// command ends as stopped; a second signal ends the program at once, after
// the operation log's last word.
TEST_F(FlopsPowerE2E, FlopsOfAStalledChipEndOnSigterm)
{
    stalledChip = true;
    const Machine machine(StalledChipMachine("training-740a", 1, 0, 0));
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}, "ConfigSetting": {"740 A.flops.min": "25"}})";
    std::chrono::duration<double> stoppedAfter{};
    sandbox::Result r =
        ProbeStopped(machine, {"-f", "-d", "0", "-et", "10", "--fmt", "json"}, R"( tmcopExecute\()", 1, &stoppedAfter);
    EXPECT_EQ(r.status, 0) << r.err;
    probe_e2e::ExpectStoppedWithin(stoppedAfter);
    EXPECT_EQ(r.err, "Waiting for finish.\n");
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    EXPECT_EQ(json::parse(r.out), json({{"error", {{"code", 29}, {"description", STOPPED_TEXT}}}}));
    EXPECT_EQ(Outcome(), "Failed");
    EXPECT_TRUE(RunLogHas("The operator kernel on device 0 did not finish within 3 s after it was stopped."));

    r = ProbeStopped(machine, {"-f", "-d", "0", "-et", "10"}, R"( tmcopExecute\()", 2, &stoppedAfter);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out;
    probe_e2e::ExpectStoppedWithin(stoppedAfter);
    EXPECT_EQ(r.out, "Waiting for finish.\n");
    probe_e2e::ExpectRecords(logs->Path(), {"-f", "-d", "0", "-et", "10"}, "Failed");
}

// Without a stop, the stalled kernel is waited for the configured "Flop"
// time and the command fails naming the device and the kernel. The kernel
// is left to the runtime with everything it may use: after its launch the
// trace shows only the recording of its stop event, no release of its
// descriptions, attribute, stream or memory, and no reset.
TEST_F(FlopsPowerE2E, AFlopsKernelPastItsTimeLimitFailsTheCommand)
{
    stalledChip = true;
    const Machine machine(StalledChipMachine("training-740a", 1, 0, 0));
    // The shortest limit, 1 s, is taken as it stands.
    config = R"({"TimeOut": {"Flop": 1, "Power": 600}})";
    const std::string late = "The operator kernel on device 0 did not finish within 1 s.";
    sandbox::Result r = Probe(machine, {"-f", "-d", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, late + "\n\n");
    EXPECT_EQ(Outcome(), "Failed");
    EXPECT_EQ(RuntimeCallNamesAfter(R"( tmcopExecute\()"), std::vector<std::string>{"tmcrtRecordEvent"});
    r = Probe(machine, {"-f", "--fmt", "json"});
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    EXPECT_EQ(json::parse(r.out), json({{"error", {{"code", 30}, {"description", late}}}}));
    EXPECT_EQ(Outcome(), "Failed");
}

// A "Flop" time limit is taken only as a JSON integer from 1 to a week
// (604800 s); any other value is refused: the run goes on with the default
// limit of 600 s, and the output names the value and why (the warnings
// after the text output, the JSON document's "warnings"). A limit that
// config.json lacks is named in the run log only.
TEST_F(FlopsPowerE2E, FlopTimeLimitsAreWholeSecondsFromOneToAWeek)
{
    const auto refused = [](const std::string& why) {
        return "The time limit 'Flop' in the configuration is not valid (" + why + "): 600 s are used.";
    };
    // A healthy run whose kernels take more than a second: a limit read as
    // 1 s (4294967297 and true once were) would fail it.
    const Machine slow(Machine_("training-740a", 1, false));
    config = R"({"TimeOut": {"Flop": 4294967297, "Power": 600}})";
    sandbox::Result r = Probe(slow, {"-f", "-d", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(FlopsRow(r.out), "") << r.out;
    EXPECT_TRUE(probe_e2e::EndsWith(
        r.out, "\nWarning(s):\n - " + refused("4294967297 is more than the longest limit of 604800 seconds") + "\n"))
        << r.out;
    EXPECT_EQ(Outcome(), "Success");

    struct Case {
        std::string value;
        std::string why; // empty: the value is the limit
    };
    const Case cases[] = {
        {"1", ""},
        {"604800", ""},
        {"604801", "604801 is more than the longest limit of 604800 seconds"},
        {"4294967297", "4294967297 is more than the longest limit of 604800 seconds"},
        {"2147483648", "2147483648 is more than the longest limit of 604800 seconds"},
        {"true", "true is not a number"},
        {"5.9", "5.9 is not written as an integer"},
        {R"("60")", R"("60" is not a number)"},
        {"-5", "-5 is not above 0"},
        {"0", "0 is not above 0"},
    };
    const Machine machine(Machine_("training-740a", 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        config = R"({"TimeOut": {"Power": 600, "Flop": )" + c.value + "}}";
        r = Probe(machine, {"-f", "-d", "0", "-et", "10", "--fmt", "json"});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(json::accept(r.out)) << r.out;
        const json doc = json::parse(r.out);
        EXPECT_TRUE(doc.contains("computing_power")) << r.out;
        EXPECT_EQ(doc.value("warnings", json::array()), c.why.empty() ? json::array() : json::array({refused(c.why)}))
            << r.out;
        EXPECT_EQ(Outcome(), "Success");
    }

    config = R"({"TimeOut": {"Power": 600}})";
    r = Probe(machine, {"-f", "-d", "0", "-et", "10"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Warning(s)"), std::string::npos) << r.out;
    EXPECT_TRUE(RunLogHas("No time limit 'Flop' in the configuration: 600 s are used."));
    EXPECT_EQ(Outcome(), "Success");
}

// A refused "Power" limit (here a negative one) gives the power test's
// runners the default limit of 600 s and is named under the tables; the
// watcher of slow runners does not spin on it (it once logged "Power test
// time out." without pause).
TEST_F(FlopsPowerE2E, ARefusedPowerTimeLimitIsNamedAndTheDefaultUsed)
{
    const Machine machine(Machine_("duo-2card", 1));
    config = R"({"TimeOut": {"Flop": 600, "Power": -5}})";
    const std::string script = R"SH(out=$(mktemp) && trap 'rm -f "$out"' EXIT
env --default-signal=INT "$1" -p --dur 60 --it 1 --pm history > "$out" & probe=$!
for _ in $(seq 450); do grep -aq "| Card   Type" "$out" && break; sleep 0.2; done
sleep 2; kill -INT "$probe"; wait "$probe"; status=$?; cat "$out"; exit "$status")SH";
    const sandbox::Result r = Run(machine, {"/bin/bash", "-c", script, "power", TAMRIX_PROBE_BINARY});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("| 0    Corvane 260I Duo   |"), std::string::npos) << r.out;
    EXPECT_TRUE(probe_e2e::EndsWith(r.out, "\nWarning(s):\n - The time limit 'Power' in the configuration is not "
                                           "valid (-5 is not above 0): 600 s are used.\n"))
        << r.out;
    EXPECT_FALSE(RunLogHas("Power test time out."));
    EXPECT_EQ(Outcome(), "Success");
}

// SIGTERM into the power test while one chip's kernels never end: the test
// ends within seconds and fails, naming the chip whose load did not finish.
TEST_F(FlopsPowerE2E, PowerTestWithAStalledChipEndsOnSigtermAndFails)
{
    stalledChip = true;
    const Machine machine(StalledChipMachine("duo-2card", 1, 0, 1));
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}})";
    std::chrono::duration<double> stoppedAfter{};
    // Once the first sample is shown, the load runs on both chips.
    const sandbox::Result r = ProbeStopped(machine, {"-p", "--dur", "60", "--it", "1", "--pm", "history"},
                                           R"( tmcopExecute\()", 1, &stoppedAfter);
    EXPECT_EQ(r.status, 0) << r.err;
    probe_e2e::ExpectStoppedWithin(stoppedAfter);
    EXPECT_NE(r.out.find("Waiting for finish.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(probe_e2e::EndsWith(
        r.out, "The operator kernel on device 1 did not finish within 3 s after it was stopped.\n\n"))
        << r.out;
    EXPECT_EQ(Outcome(), "Failed");
}

// SIGTERM into the power test of a single stalled chip, before any kernel of
// the load has ended: its kernels are given up once the time that a healthy
// chip needs for the three of them has passed (their work at the chip's
// minimum figure, here 5.0 s, so 6 s), and the test fails naming the chip. A
// second signal ends the program at once.
TEST_F(FlopsPowerE2E, APowerTestOfAStalledChipIsGivenUpAtTheTimeAHealthyOneNeeds)
{
    stalledChip = true;
    const Machine machine(StalledChipMachine("training-740a", 1, 0, 0));
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}, "ConfigSetting": {"740 A.flops.min": "200"}})";
    const Args args{"-p", "--dur", "60", "--it", "1", "--pm", "history"};
    std::chrono::duration<double> stoppedAfter{};
    sandbox::Result r = ProbeStopped(machine, args, R"( tmcopExecute\()", 1, &stoppedAfter);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(stoppedAfter.count(), 6.0);
    if (sandbox::kTimingChecks) {
        EXPECT_LT(stoppedAfter.count(), 6.0 + 5);
    }
    EXPECT_NE(r.out.find("Waiting for finish.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(probe_e2e::EndsWith(
        r.out, "The operator kernel on device 0 did not finish within 6 s after it was stopped.\n\n"))
        << r.out;
    EXPECT_TRUE(RunLogHas("A kernel of the power test's load takes 5034 ms at most on a healthy chip."));
    EXPECT_EQ(Outcome(), "Failed");

    r = ProbeStopped(machine, args, R"( tmcopExecute\()", 2, &stoppedAfter);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out;
    if (sandbox::kTimingChecks) {
        EXPECT_LT(stoppedAfter.count(), 3.0);
    }
    probe_e2e::ExpectRecords(logs->Path(), args, "Failed");
}

// ------------------------------------------------------------ stops while healthy kernels outlast 3 s

namespace {

// One kernel of the power test on a chip of the duo card: 8 blocks of a
// million loops of 2097152 operations.
constexpr double DUO_POWER_KERNEL_OPERATIONS = 8 * 1e6 * 2097152;
// How long that kernel takes while the three runners of the chip share it:
// longer than the 3 s a stop gives work of unknown length, so that a stop
// finds kernels in hand that need more than 3 s to finish.
constexpr double SHARED_KERNEL_SECONDS = 4;
// The launches of one round of kernels on the two chips.
constexpr size_t LAUNCHES_PER_ROUND = 6;

struct PowerStop {
    const char* name;
    size_t launches; // the stop follows this many kernel launches ...
    int delayMs;     // ... by this much
};

void PrintTo(const PowerStop& stop, std::ostream* os)
{
    *os << stop.name;
}

class PowerStopMoments : public FlopsPowerE2E, public ::testing::WithParamInterface<PowerStop> {
protected:
    // The longest kernel of the run in milliseconds, as its runner timed it.
    double LongestTimedKernel() const { return LargestTraced(R"( tmcrtEventElapsedTime\(.* ms=([0-9.]+))"); }
};

} // namespace

// SIGTERM into a healthy power test whose kernels outlast 3 s, at moments
// around the rounds of kernels after the first (the load then knows how long
// its kernels take): each kernel in hand finishes within the grace that the
// load's kernels give it, the run ends with the one verdict of a stopped
// power test, "Success", and no device is named as holding unfinished work.
// A stop within the first round, before any kernel has ended, is the next
// test's.
TEST_P(PowerStopMoments, EndInSuccessWithoutNamingAHealthyDevice)
{
    const PowerStop& stop = GetParam();
    json description = Machine_("duo-2card", 1, false);
    description["runtime"]["peak_tflops"]["fp16"] = 3 * DUO_POWER_KERNEL_OPERATIONS / SHARED_KERNEL_SECONDS / 1e12;
    const Machine machine(description);
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}})";
    std::chrono::duration<double> stoppedAfter{};
    const sandbox::Result r =
        ProbeStopped(machine, {"-p", "--dur", "60", "--it", "5", "--pm", "history"}, R"( tmcopExecute\()", 1,
                     &stoppedAfter, SIGTERM, stop.launches, std::chrono::milliseconds(stop.delayMs));
    EXPECT_EQ(r.status, 0) << r.err;
    probe_e2e::ExpectStoppedWithin(stoppedAfter);
    EXPECT_NE(r.out.find("Waiting for finish.\n"), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("did not finish"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(Outcome(), "Success") << r.out;
    EXPECT_FALSE(RunLogHas("did not finish")) << r.out;
    EXPECT_FALSE(RunLogHas("takes no more work")) << r.out;
    // The kernels in hand did need more than 3 s.
    EXPECT_GT(LongestTimedKernel(), 3000.0);
}

INSTANTIATE_TEST_SUITE_P(Power, PowerStopMoments,
                         ::testing::Values(
                             // The first kernel of the second round has just been launched; the
                             // others follow within milliseconds.
                             PowerStop{"AsTheSecondRoundBegins", LAUNCHES_PER_ROUND + 1, 0},
                             PowerStop{"JustIntoTheSecondRound", 2 * LAUNCHES_PER_ROUND, 500},
                             PowerStop{"HalfwayThroughTheSecondRound", 2 * LAUNCHES_PER_ROUND, 2000},
                             // Kernels end around the stop and the next ones may be launched.
                             PowerStop{"AsTheSecondRoundEnds", 2 * LAUNCHES_PER_ROUND, 3800},
                             PowerStop{"AsTheThirdRoundBegins", 2 * LAUNCHES_PER_ROUND + 1, 0}),
                         [](const ::testing::TestParamInfo<PowerStop>& param) {
                             return std::string(param.param.name);
                         });

// SIGTERM into the power test on the shipped 140I SoC A1 machine, whose
// three kernels share the chip for 12.6 s, two seconds into the first of
// them, with the shipped configuration: no kernel of the load has ended, and
// the chip's minimum figure gives the kernels in hand the time that a healthy
// chip needs. They finish, and the stopped test ends in "Success" without
// naming the device.
TEST_F(FlopsPowerE2E, PowerStoppedDuringItsFirstKernelsOfASlowHealthyChipEndsInSuccess)
{
    const Machine machine(probe_e2e::CatalogueMachine("soc-140i-soc-a1"));
    config = probe_e2e::ReadJson(std::string(PROBE_CONFIG_DIR) + "/config.json").dump();
    std::chrono::duration<double> stoppedAfter{};
    const sandbox::Result r = ProbeStopped(machine, {"-p", "--dur", "60", "--it", "5", "--pm", "history"},
                                           R"( tmcopExecute\()", 1, &stoppedAfter, SIGTERM, 3, std::chrono::seconds(2));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Waiting for finish.\n"), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("did not finish"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(Outcome(), "Success") << r.out;
    EXPECT_FALSE(RunLogHas("did not finish"));
    EXPECT_FALSE(RunLogHas("takes no more work"));
    // The kernels in hand ended well past 3 s after the stop.
    EXPECT_GT(stoppedAfter.count(), 3.0);
    EXPECT_GT(LargestTraced(R"( tmcrtEventElapsedTime\(.* ms=([0-9.]+))"), 10000.0);
}

// SIGTERM into the flops test and the diagnosis's compute-power item while a
// healthy kernel that takes 6 s runs, one second into it: the kernel is
// waited for (its chip's minimum figure gives it 14 s), and the command ends
// as a stopped one does, without saying that the kernel did not finish or
// marking its device.
TEST_F(FlopsPowerE2E, AStoppedFlopsMeasurementLetsAHealthyKernelFinish)
{
    // 32 blocks of a million loops of 2097152 operations in 6 s.
    constexpr double KERNEL_OPERATIONS = 32 * 1e6 * 2097152;
    json description = probe_e2e::CatalogueMachine("training-740a", 1);
    description["runtime"]["peak_tflops"]["fp16"] = KERNEL_OPERATIONS / 6 / 1e12;
    const Machine machine(description);
    config = R"({"TimeOut": {"Flop": 600, "Diagnosis": 600}, "ConfigSetting": {"740 A.flops.min": "5"}})";
    for (const Args& args : {Args{"-f", "-d", "0", "-et", "10", "--fmt", "json"},
                             Args{"-dg", "-i", "aiflops", "-d", "0", "--fmt", "json"}}) {
        SCOPED_TRACE(args[0]);
        std::chrono::duration<double> stoppedAfter{};
        const sandbox::Result r =
            ProbeStopped(machine, args, R"( tmcopExecute\()", 1, &stoppedAfter, SIGTERM, 1, std::chrono::seconds(1));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "Waiting for finish.\n");
        ASSERT_TRUE(json::accept(r.out)) << r.out;
        EXPECT_EQ(json::parse(r.out)["error"], json({{"code", 29}, {"description", STOPPED_TEXT}})) << r.out;
        EXPECT_EQ(Outcome(), "Failed");
        EXPECT_FALSE(RunLogHas("did not finish"));
        EXPECT_FALSE(RunLogHas("takes no more work"));
        EXPECT_GT(stoppedAfter.count(), 3.0);
    }
}

// SIGTERM before the power test has put its own handlers in place (held
// there by a run log that another writer has locked): the program ends by
// the signal, as without a handler, and the operation log still gets its
// "Failed".
TEST_F(FlopsPowerE2E, PowerStoppedBeforeItsLoadStartsIsRecordedAsFailed)
{
    const Machine machine(Machine_("duo-2card", 1));
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}})";
    const Args args{"-p", "--dur", "60", "--it", "1", "--pm", "history"};
    const sandbox::Result r = ProbeStoppedAfterExecuting(machine, args);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    probe_e2e::ExpectRecords(logs->Path(), args, "Failed");
}

// A device-management library that fails every call: each command says
// what failed where the user looks, as the info and bandwidth commands do.
TEST_F(FlopsPowerE2E, ADriverFailingEveryCallIsReported)
{
    json faults = json::array();
    std::vector<std::string> names;
#define FLOPS_E2E_ZVCL_NAME(ret, name, params) names.emplace_back(#name);
    TAMRIX_ZVCL_REQUIRED_FUNCTIONS(FLOPS_E2E_ZVCL_NAME)
    TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(FLOPS_E2E_ZVCL_NAME)
#undef FLOPS_E2E_ZVCL_NAME
    for (const std::string& name : names) {
        faults.push_back({{"function", name}, {"result", ZVCL_ERR_INNER}});
    }
    const Machine machine(Machine_("training-740a", 1, true, faults));
    config = R"({"TimeOut": {"Flop": 600, "Power": 600}})";
    for (const Args& args : {Args{"-f"}, Args{"-p", "--dur", "60"}}) {
        SCOPED_TRACE(args[0]);
        const sandbox::Result r = Probe(machine, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "The status of the device that corresponds to the ID is abnormal.\n\n");
        EXPECT_EQ(Outcome(), "Failed");
    }
    const sandbox::Result r = Probe(machine, {"-f", "--fmt", "json"});
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    EXPECT_EQ(json::parse(r.out)["error"]["code"], 11) << r.out;
    EXPECT_EQ(Outcome(), "Failed");
}
