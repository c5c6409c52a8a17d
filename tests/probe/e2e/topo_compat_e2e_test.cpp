// tamrix-probe topology and compatible, end to end: the unmodified program
// against the simulated platform, with each machine's fixture tree (sysfs,
// install-info and version files) bound at the real paths in a sandbox.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Args = std::vector<std::string>;
using nlohmann::json;
using probe_e2e::Machine;
using probe_e2e::PROBE;
using probe_e2e::ReadJson;

// Matched as a prefix of standard output, so more text may follow it; the tests check separately
// that this text doesn't mention the withheld option.
const std::string UNSUPPORTED = "The command is not supported on this series. Please enter the supported commands!\n\n";

// Compared byte for byte as the tail of the topology table, so spacing and blank lines count. Its
// absence is also how a failed run is told from one that printed a matrix.
const std::string LEGEND =
    "Legend:\n"
    "\n"
    "  X    = Self\n"
    "  SYS  = Path traversing PCIe and NUMA nodes. Nodes are connected through SMP, such as QPI, UPI.\n"
    "  PHB  = Path traversing PCIe and the PCIe host bridge of a CPU.\n"
    "  PIX  = Path traversing PCIe and a PCIe switch.\n"
    "  QLNK = Connection traversing QLNK.\n";

// Each call of Probe is one run of the program with its own log directory. A test changes the
// conditions of later runs through base and osRelease, then reads the result and the logs of the
// latest run.
class TopoCompatE2E : public ::testing::Test {
protected:
    // Gives the runs a fixed os-release in place of the host's. The mode matters: with 0664 the
    // program refuses the file and loses its system information, which one test below relies on.
    void SetUp() override { sandbox::WriteFile(osRelease, "PRETTY_NAME=\"Test Linux 1\"\nID=test\n", 0644); }

    // Runs the program once on the given machine. With withFixtureTree false the machine's tree of
    // files is left out, and the program sees the sysfs of the host.
    sandbox::Result Probe(const Machine& machine, const Args& args, bool withFixtureTree = true)
    {
        // A new directory for each run keeps an outcome of an earlier run from satisfying a later
        // check. The old directory goes away here, so Outcome and RunLogHas speak of the latest
        // run only.
        logs = std::make_unique<sandbox::TempDir>();
        // Works on a copy, so the log directory and binds of this run don't pile up in base, while
        // what a test has put into base applies to all its later runs.
        sandbox::Options options = base;
        options.logDir = logs->Path();
        options.Bind(osRelease, "/etc/os-release");
        machine.Apply(options, withFixtureTree);
        return probe_e2e::RunProbe(options, args);
    }

    // Needs an earlier Probe in the same test, because logs is null until then.
    std::string Outcome() const { return probe_e2e::LastOutcome(logs->Path()); }

    bool RunLogHas(const std::string& message) const { return probe_e2e::RunLogEndsWith(logs->Path(), message); }

    // Must stay declared before osRelease, whose initialiser uses it: members are initialised in
    // order of declaration.
    sandbox::TempDir scratch;
    const std::string osRelease = scratch / "os-release";
    std::unique_ptr<sandbox::TempDir> logs;
    // Settings that persist from one Probe to the next within a test, such as environment, user or
    // a missing reader; each test starts with a new fixture object and so with defaults.
    sandbox::Options base;
};

// ---------------------------------------------------------------- topology

class Topology : public TopoCompatE2E {};

// The four chips cover each kind of path except QLNK: NPU0 and NPU1 share a switch, NPU2 shares
// only the host bridge with them, and NPU3, with CPUs 4-7 instead of 0-3, is reached across nodes.
// The matrix is symmetric, so NPU0 to NPU2 and NPU2 to NPU0 are both PHB.
TEST_F(Topology, MatrixOfAHostWithSwitchRootPortsNumaNodesAndBridgesOnBusZero)
{
    const Machine machine(ReadJson(TOPO_MACHINES_DIR "/topo-x86-host.json"));
    const sandbox::Result text = Probe(machine, {"-topo"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "        NPU0    NPU1    NPU2    NPU3    CPU Affinity\n"
                        "NPU0     X      PIX     PHB     SYS     0-3\n"
                        "NPU1    PIX      X      PHB     SYS     0-3\n"
                        "NPU2    PHB     PHB      X      SYS     0-3\n"
                        "NPU3    SYS     SYS     SYS      X      4-7\n"
                        "\n" +
                            LEGEND);
    EXPECT_EQ(Outcome(), "Success");

    const sandbox::Result doc = Probe(machine, {"--topology", "--fmt", "json"});
    EXPECT_EQ(doc.status, 0) << doc.err;
    // ordered_json keeps the keys in the order the program wrote them, which the begin() checks
    // below depend on. Plain json sorts keys, so "legend" would come before "links" and "PHB"
    // before "X", whatever was printed.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(doc.out);
    const auto& links = parsed.at("topology").at("links");
    // Has to be an ASSERT: indexing a const array past its end is undefined, so the test must stop
    // here if entries are missing.
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0].dump(), R"({"NPU0":{"NPU0":"X","NPU1":"PIX","NPU2":"PHB","NPU3":"SYS","cpu_affinity":"0-3"}})");
    EXPECT_EQ(links[3].at("NPU3").at("cpu_affinity"), "4-7");
    EXPECT_EQ(parsed.at("topology").begin().key(), "links");
    EXPECT_EQ(parsed.at("topology").at("legend").begin().key(), "X");
    EXPECT_EQ(doc.out.back(), '\n');
    EXPECT_EQ(Outcome(), "Success");
}

TEST_F(Topology, WithheldOnVirtualMachinesAndUnsupportedCards)
{
    json vm = ReadJson(TOPO_MACHINES_DIR "/topo-x86-host.json");
    // Only the DMI strings differ from the machine whose matrix is shown above, so the refusal can
    // come from nothing else in the description.
    vm["host"]["dmi"] = {{"bios_vendor", "SeaBIOS"}, {"sys_vendor", "QEMU"}};
    const Machine virtualMachine(vm);
    const Machine card2(ReadJson(TAMRIX_SIM_MACHINES_DIR "/a2-480.json"));
    // The list holds pointers because an initializer list copies its elements, and the machines
    // should be neither copied nor set up again.
    for (const Machine* machine : {&virtualMachine, &card2}) {
        for (const char* name : {"-topo", "--topology"}) {
            const sandbox::Result r = Probe(*machine, {name});
            EXPECT_EQ(r.status, 1) << name;
            // rfind with position 0 can match only at the start, so a result of 0 means the output
            // begins with the message.
            EXPECT_EQ(r.out.rfind(UNSUPPORTED, 0), 0u) << r.out;
            // The text after the message must not offer the very option that was just refused.
            EXPECT_EQ(r.out.find("--topology"), std::string::npos) << r.out;
            EXPECT_TRUE(RunLogHas("topo option is not supported on this series or on the virtual machine."));
        }
    }
}

TEST_F(Topology, QlnkServer)
{
    const Machine machine(ReadJson(TAMRIX_SIM_MACHINES_DIR "/a2-server.json"));
    const sandbox::Result r = Probe(machine, {"-topo"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Looks for NPU0's row up to its seventh peer and stops short of the affinity column, so the
    // test doesn't depend on the CPU list of this machine.
    EXPECT_NE(r.out.find("NPU0     X      QLNK    QLNK    QLNK    QLNK    QLNK    QLNK    QLNK    "), std::string::npos)
        << r.out;
}

TEST_F(Topology, FailuresAreReportedOnceAndRecordedAsFailed)
{
    // The device-management library cannot be loaded at all.
    const Machine machine(ReadJson(TOPO_MACHINES_DIR "/topo-x86-host.json"));
    // scratch holds only the os-release file, so the loader finds no libzvcl.so there. The setting
    // stays in base and covers both runs of the loop.
    base.Env("LD_LIBRARY_PATH=" + scratch.Path());
    for (const Args& args : {Args{"-topo"}, Args{"-topo", "--fmt", "json"}}) {
        const sandbox::Result r = Probe(machine, args);
        // The exit status is 0 even though loading failed; the failure shows only in the output
        // and in the recorded outcome.
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Failed to load the libzvcl.so dynamic library."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Legend"), std::string::npos) << r.out;
        // Only the second argument list, with three entries, asks for JSON. accept takes exactly
        // one JSON value, so a second report of the error or plain text around it would fail the
        // check.
        if (args.size() > 1) {
            EXPECT_TRUE(json::accept(r.out)) << r.out; // the error document alone
        }
        EXPECT_EQ(Outcome(), "Failed");
    }
}

TEST_F(Topology, UnserialisableJsonIsRecordedAsFailed)
{
    const Machine machine(ReadJson(TOPO_MACHINES_DIR "/topo-x86-host.json"));
    // The byte 0xff can't occur in UTF-8, so the JSON library refuses to serialise the string. The
    // file is NPU3's CPU list and is overwritten in the machine's tree after the machine is built
    // and before the program runs.
    sandbox::WriteFile(machine.Root("/sys/devices/system/node/node1/cpulist"), "4-7\xff\n", 0444);
    const sandbox::Result r = Probe(machine, {"-topo", "--fmt", "json"});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    // Nothing of the topology may remain: the error document replaces the whole result, and the
    // exit status is still 0.
    EXPECT_EQ(json::parse(r.out), json({{"error", {{"code", 2}, {"description", "Json data error."}}}}));
    EXPECT_EQ(Outcome(), "Failed");
}

// The host's own sysfs: its host bridge sits on bus 0 with a byte 0x19 that
// is no bus number. The chips take the addresses of the host bridge and of
// another function on bus 0, so every chain walk starts on bus 0.
TEST_F(Topology, RealSysfsWithAHostBridgeOnBusZero)
{
    std::vector<std::string> busZero;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/pci/devices")) {
        const std::string name = entry.path().filename();
        // The prefix stands for PCI domain 0 and bus 0; devices on other buses are passed over.
        if (name.rfind("0000:00:", 0) == 0) {
            busZero.push_back(name);
        }
    }
    // Directory iteration has no defined order. After sorting, 0000:00:00.0 comes first if it
    // exists, so the check of busZero[0] below is enough to find it.
    std::sort(busZero.begin(), busZero.end());
    // The order of the conditions matters: the size is checked before the first element is read,
    // and the class file is read only once its device is known to exist. A class beginning with
    // 0x0600 is a PCI host bridge.
    if (busZero.size() < 2 || busZero[0] != "0000:00:00.0" ||
        sandbox::ReadFile("/sys/bus/pci/devices/0000:00:00.0/class").rfind("0x0600", 0) != 0) {
        GTEST_SKIP() << "no host bridge at 0000:00:00.0";
    }
    json description = ReadJson(TOPO_MACHINES_DIR "/topo-x86-host.json");
    // Without the host section, and with the fixture tree turned off in the call of Probe, the
    // simulated chips are looked up in the real sysfs.
    description.erase("host");
    // One card with two chips, placed at the first two addresses on bus 0. The second may be any
    // kind of device, since only its place on the bus counts.
    description["cards"] = json::array(
        {{{"id", 0}, {"chips", {{{"pcie", {{"address", busZero[0]}}}}, {{"pcie", {{"address", busZero[1]}}}}}}}});
    const Machine machine(description);
    const sandbox::Result r = Probe(machine, {"-topo"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    // Compares the header and the first cell only. The link to NPU1 and the affinity depend on the
    // host the test runs on, so they are left open.
    EXPECT_EQ(r.out.rfind("        NPU0    NPU1    CPU Affinity\nNPU0     X      ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("Error code"), std::string::npos) << r.out;
    EXPECT_EQ(Outcome(), "Success");
}

// -------------------------------------------------------------- compatible

// The shipped two-card inference machine: driver 23.0.3 whose version.info
// names [V100R001C21],[V100R001C23]; xeng, xrun, toolkit and toolbox 7.0.0.
json InferenceMachine()
{
    return probe_e2e::CatalogueMachine("duo-2card");
}

// Returns a reference into the caller's description, so assignments and erasures through it change
// that machine. Indexing creates an entry that is absent, which lets tests add files as well as
// edit them.
json& Files(json& description)
{
    return description["host"]["files"];
}

// These paths serve as keys of the description's files and, through Machine::Root, as places in
// the machine's tree, so they have to match the paths in the machine description exactly.
const char* const DRIVER_VERSION = "/usr/local/Tamrix/driver/version.info";
const char* const XENG = "/usr/local/Tamrix/kora/xeng/tamrix_xeng_install.info";
const char* const XRUN = "/usr/local/Tamrix/kora/xrun/tamrix_xrun_install.info";
const char* const TOOLKIT = "/usr/local/Tamrix/kora/toolkit/tamrix_toolkit_install.info";
const char* const TOOLBOX = "/usr/local/Tamrix/toolbox/tamrix_toolbox_install.info";

class Compatible : public TopoCompatE2E {
protected:
    // {package: status} of the JSON result, and the result word.
    std::map<std::string, std::string> Statuses(const sandbox::Result& r, std::string* result = nullptr)
    {
        // A map makes the comparison independent of the order of the packages, and comparing it
        // whole also catches a package that is missing or unexpected. A package listed twice would
        // keep only its last status.
        std::map<std::string, std::string> statuses;
        const json doc = json::parse(r.out);
        for (const json& entry : doc.at("compatibility").at("compatibility_check").at("details")) {
            statuses[entry.at("package")] = entry.at("status");
        }
        // The result word is optional, for callers that care only about the statuses.
        if (result != nullptr) {
            *result = doc.at("compatibility").at("compatibility_check").at("result");
        }
        return statuses;
    }
};

TEST_F(Compatible, MatchingPackagesAsTables)
{
    const Machine machine(InferenceMachine());
    const sandbox::Result r = Probe(machine, {"-c"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string sep = "+---------------------+-------------------+---------------------------+"
                            "---------------------------+----------------------------+\n";
    // The inner width is 126: columns of 21, 19, 27, 27 and 28 plus the four separators between
    // them. The titles are padded to the same width, for example 52 + 18 + 56 around "System
    // Information".
    const std::string frame = "|" + std::string(126, '=') + "|\n";
    const std::string expected =
        frame + "|" + std::string(52, ' ') + "System Information" + std::string(56, ' ') + "|\n" + frame +
        "| Architecture        | x86_64" + std::string(97, ' ') + "|\n" + "+---------------------+" +
        std::string(104, '-') + "+\n" + "| Type                | Corvane 260I Duo" + std::string(87, ' ') + "|\n" +
        frame + "|" + std::string(42, ' ') + "Compatibility Check Result: Compatible" + std::string(46, ' ') + "|\n" +
        frame +
        "| Package             | Version           | Status                    | Innerversion              | "
        "Dependencies               |\n" +
        sep +
        "| npu-driver          | 23.0.3            | OK                        | V100R001C23SPC003B230     | NA  "
        "                       |\n" +
        sep +
        "| npu-firmware        | 7.1.0.2.220       | OK                        | NA                        | NA  "
        "                       |\n" +
        sep;
    // The output is compared in two parts, so a mismatch in the fixed head is reported apart from
    // one in the package rows. For output shorter than the head this check fails, and the substr
    // below then throws out_of_range.
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    // The part shared by the four package rows, starting with the last padding blank of the name
    // column. The final row is closed by the frame, not by the thin separator.
    const std::string package =
        " | 7.0.0             | OK                        | V100R001C23B230           | NA                         |\n";
    EXPECT_EQ(r.out.substr(expected.size()), "| xeng               " + package + sep + "| xrun               " +
                                                 package + sep + "| toolkit            " + package + sep +
                                                 "| toolbox            " + package + frame);
    EXPECT_EQ(Outcome(), "Success");
}

TEST_F(Compatible, PackageSetsJudgedAgainstTheDriver)
{
    // One variation of the inference machine: change edits its description, statuses is the
    // complete set of packages expected in the result, and result is the overall word.
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        std::map<std::string, std::string> statuses;
        const char* result;
    };
    // The toolbox is OK in each case, even where the driver is NA and xeng, xrun and toolkit
    // become NA with it. An NA for driver or firmware also makes the overall word Incompatible.
    const std::vector<Case> cases = {
        {"as installed",
         [](json&) {},
         {{"npu-driver", "OK"},
          {"npu-firmware", "OK"},
          {"xeng", "OK"},
          {"xrun", "OK"},
          {"toolkit", "OK"},
          {"toolbox", "OK"}},
         "Compatible"},
        {"driver names a range; packages inside, outside and merely beginning alike",
         [](json& d) {
             // A comma inside one pair of brackets makes a range, here C21 to C23 with C22
             // included. The shipped file has separate brackets, which name single versions.
             Files(d)[DRIVER_VERSION]["compatible_version"] = "[V100R001C21,V100R001C23]";
             // C15 lies below the driver's range, and xeng's own list doesn't name the driver's
             // C23 either, so neither side accepts the other.
             Files(d)[XENG]["innerversion"] = "V100R001C15B230";
             Files(d)[XENG]["compatible_version"] = "[V100R001C15]";
             // C22 lies inside the range. The driver's word is enough: xrun's own list names only
             // C22, not the driver's C23, and the package is still OK.
             Files(d)[XRUN]["innerversion"] = "V100R001C22B010";
             Files(d)[XRUN]["compatible_version"] = "[V100R001C22]";
             // C230 begins with the text C23 but is a different version, so a mere prefix
             // comparison would wrongly accept it.
             Files(d)[TOOLKIT]["innerversion"] = "V100R001C230B010";
             Files(d)[TOOLKIT]["compatible_version"] = "[V100R001C30]";
         },
         {{"npu-driver", "OK"},
          {"npu-firmware", "OK"},
          {"xeng", "INCOMPATIBLE PACKAGE"},
          {"xrun", "OK"},
          {"toolkit", "INCOMPATIBLE PACKAGE"},
          {"toolbox", "OK"}},
         "Incompatible"},
        {"package names the driver",
         [](json& d) {
             // The driver now names only C09 and so accepts none of the C23 packages. The verdict
             // is left to each package's own list, which is compared with the driver's C23.
             Files(d)[DRIVER_VERSION]["compatible_version"] = "[V100R001C09]";
             Files(d)[XENG]["compatible_version"] = "[V100R001C30]";
             Files(d)[XRUN]["compatible_version"] = "[V100R001C2]"; // not C23
             // A range works on the package's side too: C23 lies between C20 and C25, so the
             // toolkit is OK although the driver doesn't name it.
             Files(d)[TOOLKIT]["compatible_version"] = "[V100R001C20,V100R001C25]";
         },
         {{"npu-driver", "OK"},
          {"npu-firmware", "OK"},
          {"xeng", "INCOMPATIBLE PACKAGE"},
          {"xrun", "INCOMPATIBLE PACKAGE"},
          {"toolkit", "OK"},
          {"toolbox", "OK"}},
         "Incompatible"},
        {"running driver differs from its version.info",
         [](json& d) { d["driver"]["version"] = "23.0.5"; },
         {{"npu-driver", "NA"},
          {"npu-firmware", "OK"},
          {"xeng", "NA"},
          {"xrun", "NA"},
          {"toolkit", "NA"},
          {"toolbox", "OK"}},
         "Incompatible"},
        {"no driver install-info file: the default directory",
         [](json& d) { Files(d).erase("/etc/tamrix_install.info"); },
         {{"npu-driver", "OK"},
          {"npu-firmware", "OK"},
          {"xeng", "OK"},
          {"xrun", "OK"},
          {"toolkit", "OK"},
          {"toolbox", "OK"}},
         "Compatible"},
        {"no driver version file",
         [](json& d) { Files(d).erase(DRIVER_VERSION); },
         {{"npu-driver", "NA"},
          {"npu-firmware", "OK"},
          {"xeng", "NA"},
          {"xrun", "NA"},
          {"toolkit", "NA"},
          {"toolbox", "OK"}},
         "Incompatible"},
        {"firmware versions differ between the chips of a card",
         [](json& d) {
             // Changes only the second chip of the first card, so the two chips disagree and no
             // single firmware version can be given. The packages judged against the driver keep
             // their OK.
             d["cards"][0]["chips"][1]["versions"] = {
                 {"uefi", "7.1.0.3"}, {"imu", "7.1.0.3"}, {"tboot1a", "7.1.0.3"}, {"trelink", "7.1.0.3"}};
         },
         {{"npu-driver", "OK"},
          {"npu-firmware", "NA"},
          {"xeng", "OK"},
          {"xrun", "OK"},
          {"toolkit", "OK"},
          {"toolbox", "OK"}},
         "Incompatible"},
        {"only the toolbox is installed",
         [](json& d) {
             // Packages that aren't installed are left out of the details instead of being listed
             // as NA. The driver has the status INCOMPATIBLE PACKAGE here while the overall word
             // is Compatible, so the word can't be derived from the statuses alone.
             for (const char* file : {XENG, XRUN, TOOLKIT}) {
                 Files(d).erase(file);
             }
         },
         {{"npu-driver", "INCOMPATIBLE PACKAGE"}, {"npu-firmware", "OK"}, {"toolbox", "OK"}},
         "Compatible"},
    };
    for (const Case& c : cases) {
        // Each case starts from a new description, so the edits of one case can't reach the next.
        json description = InferenceMachine();
        c.change(description);
        const Machine machine(description);
        const sandbox::Result r = Probe(machine, {"-c", "--fmt", "json"});
        ASSERT_EQ(r.status, 0) << c.what << r.err;
        std::string result;
        EXPECT_EQ(Statuses(r, &result), c.statuses) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        // An Incompatible verdict still counts as Success with exit status 0: the outcome records
        // that the check was carried out, not what it found.
        EXPECT_EQ(Outcome(), "Success") << c.what;
    }
}

TEST_F(Compatible, RunningDriverShownWithTheFileVersionNotChecked)
{
    json description = InferenceMachine();
    description["driver"]["version"] = "23.0.5";
    const Machine machine(description);
    const json doc = json::parse(Probe(machine, {"-c", "--fmt", "json"}).out);
    const json& driver = doc.at("compatibility").at("compatibility_check").at("details").at(0);
    // The version shown is that of the running driver, not the 23.0.3 of version.info. The
    // innerversion is known only from that file, so it is given as NA once the two disagree.
    EXPECT_EQ(driver.at("version"), "23.0.5");
    EXPECT_EQ(driver.at("innerversion"), "NA");
    EXPECT_TRUE(RunLogHas("The running driver version is inconsistent with driver's version.info."));
}

TEST_F(Compatible, UnreadableSystemInformationLeavesDriverAndFirmwareUnchecked)
{
    sandbox::WriteFile(osRelease, "PRETTY_NAME=\"Test Linux 1\"\n", 0664); // group-writable: refused
    const Machine machine(InferenceMachine());
    const sandbox::Result r = Probe(machine, {"-c", "--fmt", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string result;
    // xeng, xrun and toolkit are judged against the driver and lose their verdict with it; the
    // toolbox keeps its own.
    const std::map<std::string, std::string> expected = {{"npu-driver", "NA"}, {"npu-firmware", "NA"},
                                                         {"xeng", "NA"},       {"xrun", "NA"},
                                                         {"toolkit", "NA"},    {"toolbox", "OK"}};
    EXPECT_EQ(Statuses(r, &result), expected);
    EXPECT_EQ(result, "Incompatible");
    EXPECT_TRUE(RunLogHas("MidGetSystemInfo failed! Error: 2"));

    const sandbox::Result table = Probe(machine, {"-c"});
    EXPECT_NE(table.out.find("| npu-driver          | NA                | NA                        | NA"),
              std::string::npos)
        << table.out;

    // Neither half: nothing to show.
    json bare = InferenceMachine();
    // The os-release file is still the refused one, so driver and firmware are unknown as before.
    // With the four package files gone too, the program reports an error instead of a table of NA
    // rows.
    for (const char* file : {XENG, XRUN, TOOLKIT, TOOLBOX}) {
        Files(bare).erase(file);
    }
    const Machine empty(bare);
    for (const Args& args : {Args{"-c"}, Args{"-c", "--fmt", "json"}}) {
        const sandbox::Result failed = Probe(empty, args);
        EXPECT_EQ(failed.status, 0);
        EXPECT_NE(failed.out.find("No package found."), std::string::npos) << failed.out;
        EXPECT_EQ(failed.out.find("npu-driver"), std::string::npos) << failed.out;
        EXPECT_EQ(Outcome(), "Failed");
    }
}

TEST_F(Compatible, SocCardsReadTheirVersionFromVarMervin)
{
    json description = ReadJson(TAMRIX_SIM_MACHINES_DIR "/soc-140i-dk-a2.json"); // card type 37
    // The version agrees with the running driver, and the innerversion is a recognisable one, so
    // finding it in the result shows that this file was read.
    Files(description)["/var/mervin/firmware/version.info"] = {{"Version", "23.0.3"},
                                                               {"innerversion", "V100R001C23SPC007B100"}};
    const Machine machine(description);
    json driver = json::parse(Probe(machine, {"-c", "--fmt", "json"}).out)
                      .at("compatibility")
                      .at("compatibility_check")
                      .at("details")
                      .at(0);
    EXPECT_EQ(driver.at("status"), "OK");
    EXPECT_EQ(driver.at("innerversion"), "V100R001C23SPC007B100");

    // Without them the driver's folder below /usr/local is not consulted.
    Files(description).erase("/var/mervin/firmware/version.info");
    Files(description).erase("/var/mervin/driver/version.info");
    const Machine without(description);
    driver = json::parse(Probe(without, {"-c", "--fmt", "json"}).out)
                 .at("compatibility")
                 .at("compatibility_check")
                 .at("details")
                 .at(0);
    // The version is NA as well as the status, so no version of the driver is shown without these
    // files.
    EXPECT_EQ(driver.at("status"), "NA");
    EXPECT_EQ(driver.at("version"), "NA");
}

TEST_F(Compatible, InstallInfoFilesOfAUserOtherThanRoot)
{
    json description = InferenceMachine();
    // Version has to equal the running driver's 23.0.3, or the innerversion would be reported as
    // NA. The innerversion SPC009B999 differs from the default folder's SPC003B230 and so tells
    // which file was used.
    Files(description)["/opt/drv/driver/version.info"] = {
        {"Version", "23.0.3"}, {"innerversion", "V100R001C23SPC009B999"}, {"compatible_version", "[V100R001C23]"}};
    // A decoy: version 9.9.9 would appear in the result if the user's software folder were
    // preferred.
    Files(description)["/opt/kora-home/toolkit/tamrix_toolkit_install.info"] = {{"version", "9.9.9"}};
    const Machine machine(description);
    sandbox::TempDir local;
    sandbox::WriteFile(local / "tamrix_install.info", "Driver_Install_Path_Param=/opt/drv\n", 0644);
    sandbox::WriteFile(local / "tamrix_kora_install.info", "Install_Path=/opt/kora-home\n", 0644);
    // Runs the program as an ordinary user whose home holds the two files written above. The
    // settings stay in base, so both calls of details use them.
    base.Tmpfs("/home").Bind(local.Path(), "/home/op/.local").User(4242, 4242, "/home/op");

    // Runs the program anew at each call, so the second call sees the file mode changed in
    // between.
    auto details = [&] {
        const sandbox::Result r = Probe(machine, {"-c", "--fmt", "json"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return json::parse(r.out).at("compatibility").at("compatibility_check").at("details");
    };
    // The user's driver install-info file names the driver's folder; the
    // software folder of /etc/Tamrix wins over the user's.
    json found = details();
    EXPECT_EQ(found.at(0).at("innerversion"), "V100R001C23SPC009B999");
    // Entry 4 follows driver, firmware, xeng and xrun, so this also confirms that all the packages
    // are listed.
    EXPECT_EQ(found.at(4).at("package"), "toolkit");
    EXPECT_EQ(found.at(4).at("version"), "7.0.0");

    // A user file that others may change is not used.
    ASSERT_EQ(chmod((local / "tamrix_install.info").c_str(), 0664), 0);
    found = details();
    // With the user's file rejected, the driver is looked up in the default folder again, whose
    // innerversion ends in SPC003B230.
    EXPECT_EQ(found.at(0).at("innerversion"), "V100R001C23SPC003B230");
}

TEST_F(Compatible, PathOption)
{
    json description = InferenceMachine();
    Files(description)["/opt/kora/toolkit/tamrix_toolkit_install.info"] = {
        {"version", "8.0.0"}, {"innerversion", "V100R001C23B300"}, {"arch", "x86_64"}, {"os", "linux"}};
    const Machine machine(description);

    // The option moves the search for the software packages to the given folder. xeng and xrun
    // don't exist there and drop out, while driver, firmware and toolbox are still found.
    const sandbox::Result r = Probe(machine, {"-c", "-p", "/opt/kora", "--fmt", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json details = json::parse(r.out).at("compatibility").at("compatibility_check").at("details");
    ASSERT_EQ(details.size(), 4u); // driver, firmware, the toolkit there and the toolbox
    EXPECT_EQ(details[2].at("package"), "toolkit");
    EXPECT_EQ(details[2].at("version"), "8.0.0");

    const std::string kora = machine.Root("/opt/kora");
    // Comes after the successful run on purpose: from here on the folder is group-writable and
    // would be refused there too.
    ASSERT_EQ(chmod(kora.c_str(), 0775), 0);
    probe_e2e::ExpectRefusals(
        {
            {{"-c", "-p", "opt/kora"}, "fail to check path."},     // relative, though it exists
            {{"-c", "--path", "/opt/kora"}, "path check failed."}, // group-writable
            {{"-c", "-p", "/opt/none"}, "fileName does not exist!"},
            {{"-c", "--device", "0"}, "Parse Exception."},
        },
        "e.g., tamrix-probe -c -p /usr/local/Tamrix\n", [&](const Args& args) {
            // Probe must run before logs is read, because it replaces the log directory; the path
            // handed on then belongs to this very run.
            sandbox::Result result = Probe(machine, args);
            return probe_e2e::ProbeRun{std::move(result), logs->Path()};
        });
}

TEST_F(Compatible, UnserialisableJsonIsRecordedAsFailed)
{
    const Machine machine(InferenceMachine());
    // Overwrites the toolkit's file in the machine's tree after the machine is built. The version
    // is copied into the details, and its byte 0xff isn't valid UTF-8, so the result can't be
    // serialised.
    sandbox::WriteFile(machine.Root(TOOLKIT), "version=7.0.\xff\ninnerversion=V100R001C23B230\n", 0644);
    const sandbox::Result r = Probe(machine, {"-c", "--fmt", "json"});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    EXPECT_EQ(json::parse(r.out), json({{"error", {{"code", 2}, {"description", "Json data error."}}}}));
    EXPECT_EQ(Outcome(), "Failed");
}

// ------------------------------------------------ what every command shares

// A device-management library without a required function is reported by
// the library's name.
TEST_F(TopoCompatE2E, MissingRequiredFunctionIsReportedWithItsLibrary)
{
    json description = InferenceMachine();
    // The library itself can be found here; only this one function is absent. The user gets the
    // same message as for a library that can't be loaded.
    description["omit_symbols"] = {"zvcl_get_device_pcie_info_v2"};
    const Machine machine(description);
    for (const Args& args : {Args{"-topo"}, Args{"-c"}, Args{"-bw", "-t", "h2d", "-s", "1024"}}) {
        const sandbox::Result r = Probe(machine, args);
        // Compares the whole output, so no command may print part of its result before or after
        // the message.
        EXPECT_EQ(r.out, "Failed to load the libzvcl.so dynamic library. Check the environment configuration "
                         "dependency.\n\n")
            << args[0];
        EXPECT_TRUE(RunLogHas("Load libzvcl.so failed!")) << args[0];
        EXPECT_EQ(Outcome(), "Failed");
    }
}

// Output that never reached its reader (standard output a pipe nobody reads)
// is no success, though the program printed it before its final record.
TEST_F(TopoCompatE2E, OutputThatNeverArrivedIsRecordedAsFailed)
{
    json description = InferenceMachine();
    description["runtime"]["links"]["h2d"] = {{"gbps", 0}, {"latency_us", 0}};
    const Machine machine(description);
    for (const Args& args : {Args{"-topo"}, Args{"-c"}, Args{"-bw", "-t", "h2d", "-s", "1024"}}) {
        // Restores a working standard output: StdoutReaderGone from the previous round would
        // otherwise still be set and spoil the run with a reader.
        base = sandbox::Options{};
        EXPECT_EQ(Probe(machine, args).status, 0);
        EXPECT_EQ(Outcome(), "Success") << args[0] << " with a reader";
        base.StdoutReaderGone();
        const sandbox::Result r = Probe(machine, args);
        // The exit status is the same with and without a reader; only the recorded outcome tells
        // the two runs apart.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Outcome(), "Failed") << args[0] << " without a reader";
    }
}

} // namespace
