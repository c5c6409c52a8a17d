// The JSON output of every command line below on every shipped machine
// (sim/machines) and on every faulty machine of the tests
// (failing_machines.hpp): standard output is exactly one JSON document,
// nothing before or after it, whatever the command finds, refuses or fails;
// and no bandwidth it shows is faster than the machine's link, which only
// a figure of copies that did not happen could be.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "failing_machines.hpp"
#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using SweepArgs = std::vector<std::string>;
using SweepJson = nlohmann::json;

// Each with "--fmt json".
const SweepArgs SWEEP_LINES[] = {
    {"-i"},
    {"-ci"},
    {"-f"},
    {"-bw", "-t", "h2d", "-s", "4096"},
    {"-dg"},
    {"-f", "-d", "77"},
    {"-bw", "-t", "p2p", "-ds", "0", "-dd", "1"},
    {"-bw", "-t", "p2p"},
    // Lines that the commands refuse, by their parser or by their checks:
    // fast, none reaches a device.
    {"-i", "-b", "-dt"},
    {"-i", "-b", "-h"},
    {"-bw", "-t", "foo"},
    {"-f", "-t", "xx"},
    {"-dg", "-i", "foo"},
    {"-c", "-p", "/nonexist"},
};

// The time limit of every wait in the sweep's runs: a stalled chip or link
// costs a run seconds, not the default ten minutes.
constexpr int SWEEP_TIME_LIMIT = 2;

// The exit status of a line that no command took.
constexpr int NO_COMMAND_TOOK_IT = 1;

// A shipped machine as the sweep runs it: its first two cards, copies
// between host and device and within a device uncapped, kernels of some
// milliseconds. Whether the output is one document depends neither on the
// rates nor on more devices than a pair (every list, pair and matrix of the
// output has its form with two): the whole training machines take minutes
// for a diagnosis or a peer-to-peer matrix, copies paced at their rates.
SweepJson SweepCopy(const std::string& file)
{
    SweepJson machine = probe_e2e::Fast(probe_e2e::ReadJson(file), 2);
    probe_e2e::FastKernels(machine);
    return machine;
}

// The names of the files in `folder` that end in `suffix`, in order.
std::vector<std::string> FilesEndingIn(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> files;
    for (const std::string& name : probe_e2e::FolderNames(folder)) {
        if (probe_e2e::EndsWith(name, suffix)) {
            files.push_back(name);
        }
    }
    return files;
}

// The shipped machines by file name, then the faulty ones.
std::vector<probe_e2e::NamedMachine> SweepMachines()
{
    const std::vector<std::string> files = FilesEndingIn(TAMRIX_SIM_MACHINES_DIR, ".json");
    std::vector<probe_e2e::NamedMachine> machines;
    for (const std::string& file : files) {
        std::string name = "shipped_" + file.substr(0, file.size() - 5);
        std::replace(name.begin(), name.end(), '-', '_');
        machines.push_back({name, [file] { return SweepCopy(std::string(TAMRIX_SIM_MACHINES_DIR) + "/" + file); }});
    }
    for (const probe_e2e::NamedMachine& failing : probe_e2e::FailingMachines()) {
        machines.push_back(failing);
    }
    return machines;
}

// Exactly one JSON document, blanks around it allowed.
bool IsOneDocument(const std::string& out)
{
    return SweepJson::accept(out);
}

// The fastest figure that copies of the test `title` can give on the
// machine, in 10^9 bytes per second (no figure of the program, which divides
// by 1000 or by 1024, is above it): its link's rate, runtime-wide or of a
// chip, whichever is faster, times `links`. The one-size host tests copy on
// one stream. A peer-to-peer sample times two streams that share the link
// and takes the mean of their times; on a busy host the simulator's stream
// workers may run their copies one after the other, each alone at the full
// rate, which shows as up to twice the rate; a bidirectional test uses the
// links of both ways. Infinity for a link that the machine does not cap (0),
// and for tests without a link of their own here.
double FastestCopy(const SweepJson& machine, const std::string& title)
{
    const struct {
        const char* title;
        const char* link;
        double links;
    } tests[] = {
        {"Host to Device Test", "h2d", 1},
        {"Device to Host Test", "d2h", 1},
        {"Unidirectional Peer to Peer Test", "p2p", 2},
        {"Bidirectional Peer to Peer Test", "p2p", 4},
    };
    constexpr double UNCAPPED = std::numeric_limits<double>::infinity();
    for (const auto& test : tests) {
        if (title != test.title) {
            continue;
        }
        // A description may leave out what it does not use.
        const auto member = [](const SweepJson& object, const char* name, const SweepJson& otherwise) {
            return object.is_object() ? object.value(name, otherwise) : otherwise;
        };
        std::vector<SweepJson> links = {member(member(machine, "runtime", {}), "links", {})};
        for (const SweepJson& card : member(machine, "cards", SweepJson::array())) {
            for (const SweepJson& chip : member(card, "chips", SweepJson::array())) {
                links.push_back(member(chip, "links", {}));
            }
        }
        double fastest = 0;
        bool described = false;
        for (const SweepJson& link : links) {
            if (!link.is_object() || !link.contains(test.link)) {
                continue;
            }
            const double gbps = member(link[test.link], "gbps", 0.0);
            if (gbps <= 0) {
                return UNCAPPED;
            }
            fastest = std::max(fastest, gbps * test.links);
            described = true;
        }
        // No link described: the simulator's own rates, not checked here.
        return described ? fastest : UNCAPPED;
    }
    return UNCAPPED;
}

// Each figure of a bandwidth document ("<n> GB/s") that is faster than its
// link allows (a twentieth more for the clocks), described.
std::vector<std::string> FiguresAboveTheirLinks(const SweepJson& machine, const SweepJson& doc)
{
    std::vector<std::string> above;
    for (const SweepJson& test : doc.value("bandwidths", SweepJson::array())) {
        const std::string title = test.value("type", "");
        const double fastest = FastestCopy(machine, title);
        for (const SweepJson& result : test.value("results", SweepJson::array())) {
            const std::string figure = result.value("bandwidth", "");
            if (std::strtod(figure.c_str(), nullptr) > fastest * 1.05) {
                above.push_back(title + ": " + figure + " (the link: " + std::to_string(fastest) + ")");
            }
        }
    }
    return above;
}

class JsonSweep : public testing::TestWithParam<probe_e2e::NamedMachine> {
protected:
    // The shipped config.json (its thresholds) with short time limits.
    void SetUp() override
    {
        SweepJson doc = probe_e2e::RunConfig(std::string(PROBE_CONFIG_DIR) + "/config.json");
        for (const char* limit : {"Flop", "Power", "BandWidth", "Diagnosis"}) {
            doc["TimeOut"][limit] = SWEEP_TIME_LIMIT;
        }
        probe_e2e::WriteJson(configDir / "config.json", doc);
    }

    sandbox::Result Probe(const probe_e2e::Machine& machine, const SweepArgs& args)
    {
        const sandbox::TempDir logs;
        sandbox::Options options;
        options.logDir = logs.Path();
        machine.Apply(options);
        options.Env("TAMRIX_OPP_PATH=" TAMRIX_SIM_OPP_DIR);
        // The program reads it from the parent of its own folder.
        const std::string folder = probe_e2e::PROBE.substr(0, probe_e2e::PROBE.rfind('/'));
        options.Bind(configDir / "config.json", folder.substr(0, folder.rfind('/')) + "/config.json");
        return probe_e2e::RunProbe(options, args);
    }

    sandbox::TempDir configDir;
};

} // namespace

TEST_P(JsonSweep, EveryLineIsOneDocument)
{
    const SweepJson description = GetParam().build();
    const probe_e2e::Machine machine(description);
    for (SweepArgs args : SWEEP_LINES) {
        args.insert(args.end(), {"--fmt", "json"});
        const sandbox::Result r = Probe(machine, args);
        if (r.status == NO_COMMAND_TOOK_IT) {
            // A command this machine does not offer (-c on some cards): the
            // unsupported-command notice and the general help.
            continue;
        }
        EXPECT_TRUE(IsOneDocument(r.out)) << probe_e2e::Joined(args) << " (exit status " << r.status << "):\n" << r.out;
        if (IsOneDocument(r.out)) {
            EXPECT_EQ(FiguresAboveTheirLinks(description, SweepJson::parse(r.out)), std::vector<std::string>{})
                << probe_e2e::Joined(args);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, JsonSweep, testing::ValuesIn(SweepMachines()),
                         [](const testing::TestParamInfo<probe_e2e::NamedMachine>& machine) {
                             return machine.param.name;
                         });

namespace {

using JsonRefusals = probe_e2e::TracedProbeTest;

// The error document of a refused command line whose warning says `why`.
SweepJson RefusalDocument(const std::string& why)
{
    return SweepJson(
        {{"error",
          {{"code", 3}, {"description", "The parameter is incorrect, please check and enter the correct parameter"}}},
         {"warnings", {"The command line was refused: " + why + "."}}});
}

} // namespace

// A line that the command's parser refuses (an option the command does not
// offer on this machine, an option given twice) is, with --fmt json, one
// error document that says why; in text the invalid-command message and the
// command's help, as before.
TEST_F(JsonRefusals, ALineTheParserRefusesIsOneDocumentThatSaysWhy)
{
    const probe_e2e::Machine machine(probe_e2e::Fast(probe_e2e::CatalogueMachine("a2-480")));
    const struct {
        SweepArgs args;
        std::string why;
    } cases[] = {
        {{"-bw", "-t", "h2d", "-s", "4096", "--fmt", "json"}, "unrecognised option '-t'"},
        {{"-bw", "--fmt", "json", "-d", "0", "-d", "0"}, "option '--device' cannot be specified more than once"},
        {{"-f", "--fmt", "json", "-d"}, "the required argument for option '--device' is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(probe_e2e::Joined(c.args));
        const sandbox::Result r = Probe(machine, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(SweepJson::accept(r.out)) << r.out;
        EXPECT_EQ(SweepJson::parse(r.out), RefusalDocument(c.why));
        EXPECT_EQ(Outcome(), "Failed");
    }
    const sandbox::Result text = Probe(machine, {"-bw", "-t", "h2d", "-s", "4096"});
    EXPECT_EQ(text.out.rfind(probe_e2e::INVALID + "\nUsage: tamrix-probe <--bandwidth|--bw> <option> [args]\n", 0), 0u)
        << text.out;
    EXPECT_EQ(Outcome(), "Failed");
}

// A line that a command's own checks refuse after parsing is, with --fmt
// json, one error document whose warning says why in words the user can act
// on (it was the invalid-command message and the help); a help asked for
// with other options in JSON as well. In text the message and the help
// stay (the commands' own tests).
TEST_F(JsonRefusals, ALineTheCommandsChecksRefuseIsOneDocumentThatSaysWhy)
{
    const probe_e2e::Machine machine(probe_e2e::Fast(probe_e2e::CatalogueMachine("duo-2card"), 1));
    const struct {
        SweepArgs args;
        std::string why;
    } cases[] = {
        {{"-i", "-b", "-dt"}, "--brief and --detail cannot be given together: choose one"},
        {{"-v", "-h"}, "-h takes no other option: ask for a command's help with the command and -h alone"},
        {{"-bw", "-t", "foo"}, "the test type 'foo' is not h2d, d2h, d2d or p2p"},
        {{"-bw", "-t", "p2p", "-ds", "0"}, "--device-src and --device-dst are given together or not at all"},
        {{"-bw", "-d", "x"}, "the value 'x' of --device is not a device ID from 0 to 65535"},
        {{"-f", "-t", "xx"}, "the data type 'xx' is not bf16, fp16, fp32, hf32 or int8"},
        {{"-f", "-et", "9"}, "the value '9' of --execute-times is not a number from 10 to 80"},
        {{"-dg", "-i", "foo"},
         "the diagnosis item 'foo' is not one of driver, kora, device, network, aiflops, bandwidth, hbm"},
        {{"-dg", "-s"}, "--stress is taken on Corvane A2 training series devices only"},
        {{"-dg", "-r", "data"}, "the value 'data' of --result is not an absolute path"},
        {{"-c", "-p", "/nonexist"}, "the path /nonexist of --path cannot be used: it does not exist"},
        {{"-c", "-p", "opt/kora"}, "--path takes an absolute path, not 'opt/kora'"},
    };
    for (const auto& c : cases) {
        SweepArgs args = c.args;
        args.insert(args.end(), {"--fmt", "json"});
        SCOPED_TRACE(probe_e2e::Joined(args));
        const sandbox::Result r = Probe(machine, args);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(SweepJson::accept(r.out)) << r.out;
        EXPECT_EQ(SweepJson::parse(r.out), RefusalDocument(c.why));
        EXPECT_EQ(Outcome(), "Failed");
    }
}

// A file that the checked open refuses (a kernel file others may write) is
// named in the run log; in text its reason is also printed, in JSON the
// error document stands alone on standard output.
TEST_F(JsonRefusals, AFileTheCheckedOpenRefusesLeavesTheDocumentAlone)
{
    const probe_e2e::Machine machine(probe_e2e::Fast(probe_e2e::CatalogueMachine("duo-2card"), 1));
    const sandbox::TempDir kernels;
    const std::string shipped = std::string(TAMRIX_SIM_OPP_DIR) + "/test-ops/lib64";
    for (const std::string& name : FilesEndingIn(shipped, ".o")) {
        const std::string copy = kernels / name;
        sandbox::WriteFile(copy, sandbox::ReadFile(shipped + "/" + name), 0644);
        ASSERT_EQ(chmod(copy.c_str(), 0666), 0);
    }
    const auto run = [&](const SweepArgs& args) {
        sandbox::Options options = Prepare(machine);
        options.Bind(kernels.Path(), shipped);
        return probe_e2e::RunProbe(options, args);
    };
    const sandbox::Result json = run({"-f", "--fmt", "json"});
    ASSERT_TRUE(SweepJson::accept(json.out)) << json.out;
    EXPECT_EQ(SweepJson::parse(json.out)["error"]["code"], 2) << json.out;
    EXPECT_TRUE(RunLogHas(".o: Please check the write permission!"));
    EXPECT_EQ(Outcome(), "Failed");

    const sandbox::Result text = run({"-f"});
    EXPECT_EQ(text.out.rfind("Please check the write permission!\n", 0), 0u) << text.out;
}
