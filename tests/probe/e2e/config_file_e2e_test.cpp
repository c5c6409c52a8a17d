// config.json that cannot be read, end to end: every command that reads it
// names the file and why, once, in the warnings of its text output and of
// its JSON document; the power test, which cannot start without its time
// limit, says so in words. A refused "Diagnosis" limit is named by every
// diagnosis, whatever its items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "failing_machines.hpp"
#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using ConfigArgs = std::vector<std::string>;
using ConfigJson = nlohmann::json;

class ConfigFileE2E : public probe_e2e::TracedProbeTest {
protected:
    // The shipped config.json as the probe's tests use it.
    static std::string Shipped() { return sandbox::ReadFile(std::string(PROBE_CONFIG_DIR) + "/config.json"); }

    // Where the program finds config.json: the parent of its own folder.
    static std::string ConfigPath()
    {
        const std::string folder = probe_e2e::PROBE.substr(0, probe_e2e::PROBE.rfind('/'));
        return folder.substr(0, folder.rfind('/')) + "/config.json";
    }

    // The warnings of a JSON document; the document must be one.
    static ConfigJson Warnings(const sandbox::Result& r)
    {
        EXPECT_TRUE(ConfigJson::accept(r.out)) << r.out;
        return ConfigJson::accept(r.out) ? ConfigJson::parse(r.out).value("warnings", ConfigJson::array())
                                         : ConfigJson();
    }

    // One card of the training machine, copies uncapped, kernels of some
    // milliseconds.
    const probe_e2e::Machine machine{[] {
        ConfigJson description = probe_e2e::Fast(probe_e2e::CatalogueMachine("training-740a"), 1);
        probe_e2e::FastKernels(description);
        return description;
    }()};
};

} // namespace

// One key unquoted: the flops, bandwidth and diagnosis commands run on the
// default limits and say, once, which file could not be read and why; the
// power test does not start and says why in words, not by a bare code.
TEST_F(ConfigFileE2E, EveryCommandNamesAnUnreadableFileOnce)
{
    std::string text = Shipped();
    text.replace(text.find("\"Flop\""), 6, "Flop");
    config = text;
    const std::string problem = "The configuration file " + ConfigPath() +
                                " could not be read (it is not valid JSON: the error is at line 4, column 9).";
    const std::string warnings = "\nWarning(s):\n - " + problem + "\n";

    const ConfigArgs textLines[] = {{"-f", "-d", "0", "-et", "10"}, {"-bw", "-t", "h2d", "-s", "4096", "-et", "2"}};
    for (const ConfigArgs& args : textLines) {
        const sandbox::Result r = Probe(machine, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(probe_e2e::EndsWith(r.out, warnings)) << probe_e2e::Joined(args) << "\n" << r.out;
        EXPECT_EQ(probe_e2e::Occurrences(r.out, problem), 1u) << r.out;
        EXPECT_EQ(Outcome(), "Success") << probe_e2e::Joined(args);
    }
    const ConfigArgs jsonLines[] = {{"-f", "-d", "0", "-et", "10", "--fmt", "json"},
                                    {"-bw", "-t", "h2d", "-s", "4096", "-et", "2", "--fmt", "json"},
                                    {"-dg", "-i", "driver", "--fmt", "json"}};
    for (const ConfigArgs& args : jsonLines) {
        const sandbox::Result r = Probe(machine, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Warnings(r), ConfigJson::array({problem})) << probe_e2e::Joined(args) << "\n" << r.out;
    }
    // The diagnosis's thresholds are in the same file: its items fail.
    const sandbox::Result dg = Probe(machine, {"-dg", "-i", "aiflops"});
    EXPECT_NE(dg.out.find("Read AI flops warn threshold failed from configuration file!"), std::string::npos) << dg.out;
    EXPECT_TRUE(probe_e2e::EndsWith(dg.out, warnings)) << dg.out;
    EXPECT_TRUE(RunLogHas(problem.substr(0, problem.size() - 1) + ": 600 s are used."));

    const sandbox::Result power = Probe(machine, {"-p", "--dur", "60"});
    EXPECT_EQ(power.status, 0) << power.err;
    EXPECT_EQ(power.out, "The power test did not start. " + problem + "\n\n" + warnings) << power.out;
    EXPECT_EQ(Outcome(), "Failed");
    EXPECT_EQ(TraceCalls("tmcopExecute"), 0u);
}

// Why each broken file is refused, as the power test (which needs its
// limit) and a JSON document say it; a file that is missing is a missing
// limit, which the power test names too.
TEST_F(ConfigFileE2E, WhyAFileCouldNotBeRead)
{
    const std::string shipped = Shipped();
    ConfigJson oversized = ConfigJson::parse(shipped);
    oversized["Padding"] = std::string(2 << 20, 'x');
    ConfigJson listed = ConfigJson::parse(shipped);
    listed["TimeOut"] = {5, 5};
    ConfigJson texted = ConfigJson::parse(shipped);
    texted["TimeOut"] = "5";
    const std::string file = "The configuration file " + ConfigPath();
    const struct {
        std::string content;
        std::string problem;
    } cases[] = {
        {shipped + "{\"TimeOut\": {}}\n",
         file + " could not be read (it holds more than one JSON value: the second begins at line " +
             std::to_string(probe_e2e::Occurrences(shipped, "\n") + 1) + ", column 1)"},
        {oversized.dump(), file + " could not be read (it has " + std::to_string(oversized.dump().size()) +
                               " bytes, more than the 1048575 bytes allowed)"},
        {listed.dump(), "The time limits 'TimeOut' in the configuration file " + ConfigPath() +
                            " are not valid ([5,5] is not an object)"},
        {texted.dump(), "The time limits 'TimeOut' in the configuration file " + ConfigPath() +
                            " are not valid (\"5\" is not an object)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        config = c.content;
        const sandbox::Result power = Probe(machine, {"-p", "--dur", "60"});
        EXPECT_EQ(power.out,
                  "The power test did not start. " + c.problem + ".\n\n\nWarning(s):\n - " + c.problem + ".\n");
        EXPECT_EQ(Outcome(), "Failed");
        EXPECT_EQ(Warnings(Probe(machine, {"-bw", "-t", "h2d", "-s", "4096", "-et", "2", "--fmt", "json"})),
                  ConfigJson::array({c.problem + "."}));
    }

    config = R"({"TimeOut": {"Flop": 600}})";
    const sandbox::Result power = Probe(machine, {"-p", "--dur", "60"});
    EXPECT_EQ(power.out, "The power test did not start. No time limit 'Power' in the configuration.\n\n");
    EXPECT_EQ(Outcome(), "Failed");
}

// A refused "Diagnosis" limit is named by every diagnosis, not only by one
// that runs the HBM stress (the one work that waits under it).
TEST_F(ConfigFileE2E, EveryDiagnosisNamesARefusedDiagnosisLimit)
{
    const struct {
        const char* value;
        const char* why;
    } cases[] = {
        {"-0", "0 is not above 0"},
        {"9223372036854775808", "9223372036854775808 is more than the longest limit of 604800 seconds"},
        {"null", "null is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        config = std::string(R"({"TimeOut": {"Flop": 600, "BandWidth": 600, "Diagnosis": )") + c.value + "}}";
        const std::string refused = std::string("The time limit 'Diagnosis' in the configuration is not valid (") +
                                    c.why + "): 600 s are used.";
        EXPECT_EQ(Warnings(Probe(machine, {"-dg", "-i", "driver", "--fmt", "json"})), ConfigJson::array({refused}));
    }
}
