// tamrix-probe diagnosis, end to end: the unmodified program on simulated
// machines with their fixture trees, the shipped config.json and error-code
// files beside the program, and the result folder on a host directory bound
// at /var/log (or the user's home) so that it can be looked at afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Args = std::vector<std::string>;
using Json = nlohmann::json;
using probe_e2e::INVALID;

// Goes with error code 21 in the JSON error document. The tests compare that document as a whole,
// so this text must match the program's wording to the letter.
const std::string BAD_PATH = "The specified path is invalid or does not exist.";

// Each name serves twice in SetUp: as the file to take from PROBE_CONFIG_DIR and as the name it
// gets beside the program's folder.
const char* const CONFIG_FILES[] = {"config.json", "520_error_config.json", "520P_error_config.json",
                                    "740_error_config.json"};

// Cuts the last component off a path: "/a/b/c" gives "/a/b". "/a" gives an empty string, and a
// text without a slash comes back whole, because substr then runs to the end. Probe applies it
// twice to get from the binary to the folder above its own.
std::string Parent(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// jq -e filter on a JSON text: true when the filter's last output is neither
// false nor null.
bool Jq(const std::string& document, const std::string& filter)
{
    // The directory must outlive the jq call, which reads the document from it. With -e, jq's exit
    // status reflects the last output; a filter that does not compile or a text that is not JSON
    // also ends in a nonzero status. A broken filter therefore reads as false and fails an
    // EXPECT_TRUE instead of slipping through.
    sandbox::TempDir temp;
    sandbox::WriteFile(temp / "doc.json", document);
    const sandbox::Result r = sandbox::Capture({"/usr/bin/jq", "-e", filter, temp / "doc.json"});
    return r.status == 0;
}

// The healthy two-card inference server: driver 23.0.3, the Kora stack
// installed and compatible, every chip healthy.
Json Healthy()
{
    // The chip is a reference into m, so the erasures change the description that is returned.
    // Erasing by key does nothing when the key is absent, so this also holds for a catalogue entry
    // without them.
    Json m = probe_e2e::CatalogueMachine("duo-2card");
    Json& chip = m["cards"][0]["chips"][1];
    chip.erase("health");
    chip.erase("error_codes");
    return m;
}

// One command line for CheckOptions. The log line is given without the "] " in front of it, which
// CheckOptions adds.
struct OptionCase {
    Args args;
    const char* logLine; // "" for a line that passes
};

// Drives one probe run after another on a simulated machine. SetUp prepares the configuration
// files, a test then calls UseMachine, and Probe puts both into the sandbox options. UseMachine
// has to come before Probe, which dereferences the machine, and Outcome and RunLogHas make sense
// only after a run. GoogleTest builds a new fixture for each test, so the kept folders start empty
// there, but they persist between the runs within one test.
class Diagnosis : public ::testing::Test {
protected:
    // Binds the four files as shipped, then puts a rewritten config.json in the place of the
    // shipped one.
    void SetUp() override
    {
        for (const char* name : CONFIG_FILES) {
            UseConfigFile(name, std::string(PROBE_CONFIG_DIR) + "/" + name);
        }
        // RunConfig is given the path of the shipped config.json, so the loop above must have
        // entered it first: operator[] on a missing key would insert and pass an empty path. The
        // assignment in the next step then replaces that entry, and the shipped file is no longer
        // bound.
        probe_e2e::WriteJson(configDir / "config.json", probe_e2e::RunConfig(configBinds["config.json"]));
        UseConfigFile("config.json", configDir / "config.json");
    }

    // A configuration file beside the program's folder, as installed.
    void UseConfigFile(const std::string& name, const std::string& source) { configBinds[name] = source; }

    // Replaces the machine of an earlier call, which lets a test loop over several descriptions.
    // Changes to the Json after this call need another UseMachine to take effect.
    void UseMachine(const Json& description) { machine = std::make_unique<probe_e2e::Machine>(description); }

    // Runs the probe: as root with /var/log/tamrix_check kept in varLog, or
    // as user 4242 whose home is kept in home.
    sandbox::Result Probe(const Args& args, const std::function<void(sandbox::Options&)>& more = nullptr)
    {
        // A new log directory for every run, so that as root the outcome and the log messages read
        // afterwards belong to the latest run alone. varLog and home are not renewed: result files
        // of an earlier run are still there for the next one, and so are the logs of a run as user
        // 4242, which lie below home.
        logs = std::make_unique<sandbox::TempDir>();
        sandbox::Options options;
        if (asUser) {
            options.User(4242, 4242, "/home/op").Bind(home.Path(), "/home/op");
        } else {
            options.Bind(varLog.Path(), "/var/log");
        }
        // The files go one level above the binary's folder: for a binary at /x/bin/probe,
        // config.json appears as /x/config.json.
        for (const auto& bind : configBinds) {
            options.Bind(bind.second, Parent(Parent(TAMRIX_PROBE_BINARY)) + "/" + bind.first);
        }
        // Set in both modes, but LogDir looks here only for runs as root.
        options.logDir = logs->Path();
        machine->Apply(options);
        // The simulated operator package, for the items that run kernels.
        options.Env("TAMRIX_OPP_PATH=" TAMRIX_SIM_OPP_DIR);
        // Applied last, when the other options are already in place, so a test can add its own
        // binds to the finished set.
        if (more) {
            more(options);
        }
        return probe_e2e::RunProbe(options, args);
    }

    // Where the latest run left its logs. As root it dereferences logs, which is null until the
    // first Probe. The answer follows asUser, so the flag must not change between a run and the
    // reading of its logs.
    std::string LogDir() const { return asUser ? home / "var/log/tamrix-probe" : logs->Path(); }
    std::string Outcome() const { return probe_e2e::LastOutcome(LogDir()); }
    // Matches the end of a logged message, not any part of it. Tests start the text with "] ",
    // which also pins where the message begins, so a longer message with the same ending does not
    // count.
    bool RunLogHas(const std::string& message) const { return probe_e2e::RunLogEndsWith(LogDir(), message); }

    // Runs a diagnosis that succeeds with JSON output, until its figures
    // hold (RunUntilFiguresHold); returns the document.
    std::string Document(const Args& args)
    {
        // The caller's arguments are copied and the output format is added here, so tests pass
        // their arguments without --fmt.
        Args all = args;
        all.insert(all.end(), {"--fmt", "json"});
        // The callback repeats the whole probe run. Since Probe renews the log directory, the
        // outcome checked below is that of the last repetition.
        const sandbox::Result r = probe_e2e::RunUntilFiguresHold([&] { return Probe(all); });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Json::accept(r.out)) << r.out;
        // back() on an empty string is undefined, so empty output is turned into a blank, which
        // fails the comparison with the newline. These are EXPECTs, not ASSERTs: the text is
        // returned even after a failure, and the caller's own checks still run on it.
        EXPECT_EQ(r.out.empty() ? ' ' : r.out.back(), '\n');
        EXPECT_EQ(Outcome(), "Success");
        return r.out;
    }

    void CheckOptions(const std::vector<OptionCase>& cases);

    // Maps the file name beside the program's folder to the host file bound there. Assigning to an
    // existing name swaps the source, which is how a test puts its own error-code file in the
    // place of a shipped one.
    std::map<std::string, std::string> configBinds;
    // Holds the rewritten config.json. It must last as long as the fixture, because each run binds
    // the file from here.
    sandbox::TempDir configDir;
    std::unique_ptr<probe_e2e::Machine> machine;
    std::unique_ptr<sandbox::TempDir> logs;
    // Seen as /var/log by runs as root, and by some tests a second time as /mnt/results.
    sandbox::TempDir varLog;
    sandbox::TempDir home;
    // Set before the first Probe: it decides the user, the bound directory and the place where the
    // logs are looked up.
    bool asUser = false;
};

// ------------------------------------------------------------ healthy runs

TEST_F(Diagnosis, HealthyMachineInText)
{
    UseMachine(Healthy());
    // The items are asked for in another order than they are printed: the text puts Hardware ahead
    // of Software, and device ahead of driver.
    const sandbox::Result r = Probe({"-dg", "-i", "kora,driver,device"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The time is the one part of the text that differs from run to run. A stamp such as
    // 20240131-09:05:07 becomes T, so that the rest can be compared as one string; a stamp of
    // another shape stays as it is and fails the comparison.
    const std::string text = std::regex_replace(r.out, std::regex("Time: [0-9]{8}-[0-9:]{8}\n"), "Time: T\n");
    EXPECT_EQ(text, "Summary: \n"
                    "    Arch: x86_64\n"
                    "    Mode: Corvane 260I Duo\n"
                    "    Time: T\n"
                    "\n"
                    "Hardware:\n"
                    "    device: \n"
                    "        HEALTH\n"
                    "\n"
                    "    driver: \n"
                    "        HEALTH\n"
                    "\n"
                    "Software:\n"
                    "    kora: \n"
                    "        PASS\n"
                    "\n");
    EXPECT_EQ(Outcome(), "Success");
    // Text output writes no environment file, but the folder is there.
    EXPECT_EQ(probe_test::ModeOf(varLog / "tamrix_check"), 0700);
    // ModeOf gives -1 for a file that does not exist, which is how the tests here state that
    // nothing was written.
    EXPECT_EQ(probe_test::ModeOf(varLog / "tamrix_check/environment_check_before.txt"), -1);
}

// Without -i every item runs, so this test fixes the full list, its order and its grouping.
TEST_F(Diagnosis, HealthyMachineInJsonWithEveryItem)
{
    UseMachine(Healthy());
    const std::string doc = Document({"--diagnosis"});
    EXPECT_TRUE(Jq(doc, R"([.DiagnosisItems[].group_name] == ["Hardware", "Software"])"));
    EXPECT_TRUE(Jq(doc, R"([.DiagnosisItems[0].sub_items[].item_name]
                           == ["driver", "device", "network", "aiflops", "bandwidth", "hbm"])"));
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].sub_items[:2] | map(.item_result) == ["HEALTH", "HEALTH"])"));
    // Items this version does not carry judge nothing.
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].sub_items | map(select(.item_name == "network" or .item_name == "hbm"))
                           | all(.item_result == "SKIP"))"));
    // The slice 3:5 takes the items at index 3 and 4. Comparing whole objects also proves that a
    // passing item carries no item_info.
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].sub_items[3:5] == [{"item_name": "aiflops", "item_result": "PASS"},
                                                                {"item_name": "bandwidth", "item_result": "PASS"}])"));
    // Skipped and passed items do not lower the group: HEALTH stands although network and hbm are
    // SKIP and the two measuring items are PASS.
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].group_results == "HEALTH")"));
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[1] == {"group_name": "Software", "group_results": "PASS",
                                                  "sub_items": [{"item_name": "kora", "item_result": "PASS"}]})"));
    EXPECT_TRUE(Jq(doc, R"(.Summary | .Arch == "x86_64" and .Mode == "Corvane 260I Duo"
                           and (.Time | test("^[0-9]{8}-[0-9]{2}:[0-9]{2}:[0-9]{2}$")))"));
    // jq returns the keys sorted, whatever their order in the document. The exact list also rules
    // out a "warnings" or "error" key in a clean run.
    EXPECT_TRUE(Jq(doc, R"(keys == ["DiagnosisItems", "Summary"])"));

    // The same text, without the newline, in the environment file.
    const std::string file = varLog / "tamrix_check/environment_check_before.txt";
    // The program prints one newline more than it writes to the file, hence the newline added
    // before comparing.
    EXPECT_EQ(sandbox::ReadFile(file) + "\n", doc);
    EXPECT_EQ(probe_test::ModeOf(file), 0600);
    EXPECT_EQ(probe_test::ModeOf(varLog / "tamrix_check"), 0700);
}

TEST_F(Diagnosis, ResultFolderGivenAndRefused)
{
    UseMachine(Healthy());
    sandbox::TempDir results;
    const auto bindResults = [&results](sandbox::Options& o) { o.Bind(results.Path(), "/mnt/results"); };
    // The same folder with and without a trailing slash must lead to the same file. The first pass
    // creates the folder and the file, the second finds both in place and must rewrite the file,
    // since it has to equal the new output.
    for (const char* dir : {"/mnt/results/run", "/mnt/results/run/"}) {
        const sandbox::Result r = Probe({"-dg", "-i", "driver", "-r", dir, "--fmt", "json"}, bindResults);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(sandbox::ReadFile(results / "run/tamrix_check/environment_check_before.txt") + "\n", r.out) << dir;
    }
    EXPECT_EQ(probe_test::ModeOf(results / "run"), 0700);

    // An environment file of another user is left alone; the document is
    // printed all the same.
    const std::string file = results / "run/tamrix_check/environment_check_before.txt";
    sandbox::WriteFile(file, "theirs", 0644);
    // Giving a file to another user needs root's rights, so the test asserts it: without the
    // change of owner the checks below would say nothing.
    ASSERT_EQ(chown(file.c_str(), 4242, 4242), 0);
    const sandbox::Result r = Probe({"-dg", "-i", "driver", "-r", "/mnt/results/run", "--fmt", "json"}, bindResults);
    EXPECT_TRUE(Json::accept(r.out)) << r.out;
    EXPECT_EQ(sandbox::ReadFile(file), "theirs");
    EXPECT_TRUE(RunLogHas("] Failed to collect diagnostic information."));
    EXPECT_EQ(Outcome(), "Success");

    // A result folder that others may write, or a link in its place, is
    // refused, and the warnings after the help say so.
    ASSERT_EQ(chmod((results / "run/tamrix_check").c_str(), 0777), 0);
    const sandbox::Result open = Probe({"-dg", "-i", "driver", "-r", "/mnt/results/run"}, bindResults);
    // Searching backwards from position 0 can match only at the very start, so this says that the
    // output begins with the invalid-command message. The same idiom recurs throughout the file.
    EXPECT_EQ(open.out.rfind(INVALID, 0), 0u) << open.out;
    EXPECT_TRUE(probe_e2e::EndsWith(open.out, "\nWarning(s):\n - The result folder /mnt/results/run/tamrix_check/ "
                                              "was refused: it failed the file security check\n"))
        << open.out;
    EXPECT_TRUE(RunLogHas("] result path check failed."));
    // A second, properly closed parent folder, so that the entry named tamrix_check inside it is
    // the only thing that differs from an acceptable one: a link to the folder opened above.
    ASSERT_EQ(mkdir((results / "other").c_str(), 0700), 0);
    ASSERT_EQ(symlink((results / "run/tamrix_check").c_str(), (results / "other/tamrix_check").c_str()), 0);
    const sandbox::Result linked = Probe({"-dg", "-i", "driver", "-r", "/mnt/results/other"}, bindResults);
    EXPECT_EQ(linked.out.rfind(INVALID, 0), 0u) << linked.out;
    EXPECT_EQ(Outcome(), "Failed");
}

TEST_F(Diagnosis, AsAnotherUserTheResultsGoBelowTheHomeDirectory)
{
    UseMachine(Healthy());
    // Must be set before Probe, which reads it to choose the user and the bind of home.
    asUser = true;
    const sandbox::Result r = Probe({"-dg", "-i", "driver,device", "--fmt", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Jq(r.out, R"(.DiagnosisItems[0].group_results == "HEALTH")")) << r.out;
    // The default result folder keeps its var/log/tamrix_check path, but below the home directory.
    // For the program it is /home/op/var/log/tamrix_check.
    const std::string folder = home / "var/log/tamrix_check";
    EXPECT_EQ(probe_test::ModeOf(folder), 0700);
    EXPECT_EQ(probe_test::OwnerOf(folder), 4242);
    EXPECT_EQ(sandbox::ReadFile(folder + "/environment_check_before.txt") + "\n", r.out);
    EXPECT_EQ(probe_test::ModeOf(folder + "/environment_check_before.txt"), 0600);
    EXPECT_EQ(Outcome(), "Success");
}

TEST_F(Diagnosis, TheDefaultFolderIsCheckedLikeAGivenOne)
{
    UseMachine(Healthy());
    // The mode passed to mkdir is cut by the umask, so 0777 is set in a separate chmod, which is
    // not.
    ASSERT_EQ(mkdir((varLog / "tamrix_check").c_str(), 0700), 0);
    ASSERT_EQ(chmod((varLog / "tamrix_check").c_str(), 0777), 0);
    const sandbox::Result r = Probe({"-dg", "-i", "driver", "--fmt", "json"});
    // An ASSERT, because Json::parse throws on a text that is not JSON.
    ASSERT_TRUE(Json::accept(r.out)) << r.out;
    // The whole document is compared: beside the error and the warning there may be no
    // DiagnosisItems, which shows that the diagnosis did not go on after the refusal.
    EXPECT_EQ(Json::parse(r.out),
              Json({{"error", {{"code", 21}, {"description", BAD_PATH}}},
                    {"warnings",
                     {"The result folder /var/log/tamrix_check/ was refused: it failed the file security check"}}}));
    EXPECT_TRUE(RunLogHas("] result path check failed."));
    EXPECT_EQ(Outcome(), "Failed");
    EXPECT_EQ(probe_test::ModeOf(varLog / "tamrix_check/environment_check_before.txt"), -1);
}

// A result folder that cannot be made (its parent is on a read-only mount)
// refuses the command, and says why: in text after the invalid-command
// message and the help, in JSON as the one error document with the reason
// among its warnings.
TEST_F(Diagnosis, AResultFolderThatCannotBeMadeIsRefusedWithTheReason)
{
    UseMachine(Healthy());
    sandbox::TempDir results;
    // The read-only bind lets the parent folder exist while anything created in it fails, so the
    // refusal comes from the creation and not from a missing path.
    const auto readOnly = [&results](sandbox::Options& o) { o.RoBind(results.Path(), "/mnt/results"); };
    const std::string reason =
        "Failed to create result directory for file '/mnt/results/tamrix_check/', results will be lost.";

    const sandbox::Result text = Probe({"-dg", "-i", "driver", "-r", "/mnt/results"}, readOnly);
    // A refused command still exits with 0. The refusal shows only in the output and in the
    // outcome, so a check of the status alone would miss it.
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind(INVALID, 0), 0u) << text.out;
    EXPECT_NE(text.out.find("e.g., tamrix-probe --dg -i driver\n"), std::string::npos) << text.out;
    EXPECT_TRUE(probe_e2e::EndsWith(text.out, "\nWarning(s):\n - " + reason + "\n")) << text.out;
    EXPECT_EQ(Outcome(), "Failed");

    const sandbox::Result json = Probe({"-dg", "-i", "driver", "-r", "/mnt/results", "--fmt", "json"}, readOnly);
    EXPECT_EQ(json.status, 0) << json.err;
    ASSERT_TRUE(Json::accept(json.out)) << json.out;
    // The same reason as in the text output, now as the single entry of the warnings array, with
    // the error code and description of a refused result path.
    EXPECT_EQ(Json::parse(json.out),
              Json({{"error", {{"code", 21}, {"description", BAD_PATH}}}, {"warnings", {reason}}}));
    EXPECT_EQ(Outcome(), "Failed");
    EXPECT_TRUE(RunLogHas("] Failed to create result directory"));
}

TEST_F(Diagnosis, AnEnvironmentFileThatCannotBeCreatedLeavesTheDocumentAlone)
{
    // The user's result folder passes its checks (root's, not writable by
    // others) but the user may not create files in it: the open is refused,
    // and standard output still carries the document alone.
    UseMachine(Healthy());
    asUser = true;
    // Made by the test's own user and not by user 4242, and mode 0755 keeps others from writing.
    // That meets the folder check and yet stops the probe from creating its file.
    ASSERT_EQ(mkdir((home / "res").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home / "res/tamrix_check").c_str(), 0755), 0);
    // For a user other than root the given result folder is taken below the home directory: /res
    // is the folder made above as home/res.
    const sandbox::Result r = Probe({"-dg", "-i", "driver", "-r", "/res", "--fmt", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Json::accept(r.out)) << r.out;
    EXPECT_TRUE(Jq(r.out, R"(.DiagnosisItems[0].sub_items[0].item_result == "HEALTH")")) << r.out;
    EXPECT_EQ(probe_test::ModeOf(home / "res/tamrix_check/environment_check_before.txt"), -1);
    EXPECT_TRUE(RunLogHas("] Failed to collect diagnostic information."));
    EXPECT_EQ(Outcome(), "Success");
}

TEST_F(Diagnosis, AResultFileWithASecondNameIsLeftAloneAndTheRefusalShown)
{
    // Both result files are hard links to files elsewhere: writing them
    // would rewrite those files. They are refused and untouched, and the
    // refusal is in the text output and in the JSON document's warnings.
    UseMachine(probe_e2e::NetworkMachine("training-740a", 1));
    ASSERT_EQ(mkdir((varLog / "tamrix_check").c_str(), 0700), 0);
    const std::string environment = "tamrix_check/environment_check_before.txt";
    const std::string network = "tamrix_check/npu_network_information.txt";
    for (const std::string& name : {environment, network}) {
        // Content, owner and mode are those of an ordinary private file, so the second link is the
        // one property left to refuse it for. The two names share a directory because a hard link
        // cannot cross file systems.
        sandbox::WriteFile(varLog / (name + ".elsewhere"), "not the probe's\n", 0600);
        ASSERT_EQ(link((varLog / (name + ".elsewhere")).c_str(), (varLog / name).c_str()), 0);
    }
    const auto refusal = [](const std::string& name) {
        return "The result file /var/log/" + name + " was not written: filePath has more than one link!";
    };

    // In text mode only the network refusal is expected, since the environment file is written for
    // JSON output alone.
    const sandbox::Result text = Probe({"-dg", "-i", "driver,network"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("    network: \n        PASS\n"), std::string::npos) << text.out;
    const size_t warnings = text.out.rfind("\nWarning(s):\n");
    // The position is asserted before use: substr throws when it is given npos.
    ASSERT_NE(warnings, std::string::npos) << text.out;
    // The comparison runs to the end of the output, so it also proves that no further warning
    // follows.
    EXPECT_EQ(text.out.substr(warnings), "\nWarning(s):\n - " + refusal(network) + "\n");
    EXPECT_EQ(Outcome(), "Success");

    const sandbox::Result json = Probe({"-dg", "-i", "driver,network", "--fmt", "json"});
    EXPECT_EQ(json.status, 0) << json.err;
    ASSERT_TRUE(Json::accept(json.out)) << json.out;
    // JSON output tries both files, and the warnings come in that order: the environment file
    // first, then the network one. The array is compared whole, so both position and number count.
    EXPECT_EQ(Json::parse(json.out)["warnings"], Json::array({refusal(environment), refusal(network)})) << json.out;
    EXPECT_TRUE(Jq(json.out, R"(.DiagnosisItems[0].sub_items | map(.item_result) == ["HEALTH", "PASS"])")) << json.out;
    EXPECT_EQ(Outcome(), "Success");

    // Read after both runs, so neither the text nor the JSON run may have touched the files.
    for (const std::string& name : {environment, network}) {
        EXPECT_EQ(sandbox::ReadFile(varLog / name), "not the probe's\n") << name;
    }
}

// ------------------------------------------------------------- findings

TEST_F(Diagnosis, LostDevices)
{
    // The two cards with two chips each show four devices. With a driver count of 6, 6 - 4 = 2
    // devices are missing, the figure expected in item_info.
    Json lost = Healthy();
    lost["all_device_count"] = 6;
    UseMachine(lost);
    const std::string doc = Document({"-dg", "-i", "device"});
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].sub_items[0] == {"item_name": "device", "item_result": "FAIL",
        "item_info": ["Error device count: 2", "The error device may be virtualized, lost or faulty"]})"))
        << doc;
    EXPECT_TRUE(RunLogHas("] Device may be virtualized, lost or faulty"));

    // Naming the devices skips the check.
    EXPECT_TRUE(Jq(Document({"-dg", "-i", "device", "-d", "0,3"}),
                   R"(.DiagnosisItems[0].sub_items[0].item_result == "HEALTH")"));
}

// A lost device does not hide what the visible ones show.
TEST_F(Diagnosis, LostDevicesBesideAnUnhealthyVisibleOne)
{
    Json m = Healthy();
    // Five counted against four visible leaves one error device. The unhealthy chip is the second
    // of card 1, hence device 3 (two devices on card 0, then 2 and 3).
    m["all_device_count"] = 5;
    m["cards"][1]["chips"][1]["health"] = 2;
    m["cards"][1]["chips"][1]["error_codes"] = {{{"code", "0x80E01801"}}};
    UseMachine(m);
    const std::string doc = Document({"-dg", "-i", "device"});
    // FAIL for the lost device outranks the IMPORTANT_WARN of the visible one. The item_info mixes
    // two plain strings with one object, and the length of 3 rules out entries for the healthy
    // devices. The error code is printed in lower case although the machine gives it in upper
    // case.
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].sub_items[0] | .item_result == "FAIL"
        and .item_info[:2] == ["Error device count: 1", "The error device may be virtualized, lost or faulty"]
        and (.item_info[2] | .device_id == 3 and .health == "IMPORTANT_WARN" and .error_code == "0x80e01801")
        and (.item_info | length) == 3)"))
        << doc;
}

// A health code outside the table is said ahead of the device's own error
// codes, apart from the entries of the device before it.
TEST_F(Diagnosis, AnUnknownHealthCodeStandsWithItsDeviceInText)
{
    Json m = Healthy();
    // Device 1 gets a known health code, and device 2, the first chip of card 1, gets 7, which is
    // outside the table. With two unhealthy neighbours the place of the notice between their
    // entries can be checked.
    m["cards"][0]["chips"][1]["health"] = 1;
    m["cards"][0]["chips"][1]["error_codes"] = {{{"code", "0x80E01801"}}};
    m["cards"][1]["chips"][0]["health"] = 7;
    m["cards"][1]["chips"][0]["error_codes"] = {{{"code", "0x81318003"}}};
    UseMachine(m);
    const sandbox::Result r = Probe({"-dg", "-i", "device"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The repeated group takes the indented lines of device 1 and stops at the first empty line,
    // because the dot does not match a newline. The notice must follow with an empty line on
    // either side, and then the block of device 2.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("        Device: 1\n(        .*\n)+"
                                                    "\n        \\*\\*\\* The health code 7 of device 2 is unknown\n"
                                                    "\n        Device: 2\n        Health: Unknown\n")))
        << r.out;
}

// Seventeen cards: the device lists take the first sixteen; the items say
// plainly that the seventeenth (with its emergency and its 64 isolated
// rows) was not examined, instead of passing it, and the device item does
// not count it as an error device.
TEST_F(Diagnosis, CardsBeyondTheListedOnesAreNamedAsNotExamined)
{
    Json m = probe_e2e::ManyCardMachine("training-740a", 17);
    // Index 16 is the seventeenth card, the first one beyond the list. Its bad state would show in
    // both items if it were examined.
    m["cards"][16]["chips"][0]["health"] = 3;
    m["cards"][16]["chips"][0]["ecc_info"] = {{"hbm", {{"history_isolated_rows", 64}}}};
    UseMachine(m);
    const std::string doc = Document({"-dg", "-i", "device,hbm"});
    const char* const notExamined = "Cards beyond the first 16 were not examined: the driver lists 17 cards";
    // Comparing the full sub_items makes sure that the notice is the only entry: no error device
    // count for the device item, no verdict on the isolated rows for hbm.
    EXPECT_TRUE(Jq(doc, std::string(R"(.DiagnosisItems[0].sub_items == [
        {"item_name": "device", "item_result": "WARN", "item_info": [")") +
                            notExamined + R"("]},
        {"item_name": "hbm", "item_result": "WARN", "item_info": [")" +
                            notExamined + R"("]}])"))
        << doc;
}

// Sixty-four cards of one device each: the 48 cards beyond the device lists
// are not error devices, while a device the driver counts beyond those of
// all its cards still is one.
TEST_F(Diagnosis, DevicesOfCardsNotExaminedAreNotErrorDevices)
{
    const char* const notExamined = "Cards beyond the first 16 were not examined: the driver lists 64 cards";
    struct Case {
        int allDevices;
        std::string subItems;
    };
    // With 64 devices on 64 cards nothing is lost, so the result is WARN with the notice alone.
    // With 65 counted, 65 - 64 = 1 is an error device; the result rises to FAIL, and the notice
    // stays first in item_info.
    for (const Case& c : {Case{64, std::string(R"([{"item_name": "device", "item_result": "WARN", "item_info": [")") +
                                       notExamined + R"("]}])"},
                          Case{65, std::string(R"([{"item_name": "device", "item_result": "FAIL", "item_info": [")") +
                                       notExamined + R"(", "Error device count: 1",
                                       "The error device may be virtualized, lost or faulty"]}])"}}) {
        Json m = probe_e2e::ManyCardMachine("training-740a", 64);
        m["all_device_count"] = c.allDevices;
        UseMachine(m);
        const std::string doc = Document({"-dg", "-i", "device"});
        EXPECT_TRUE(Jq(doc, ".DiagnosisItems[0].sub_items == " + c.subItems)) << c.allDevices << "\n" << doc;
    }
}

// Every shipped description passes the Kora item (the README's word).
TEST_F(Diagnosis, EveryShippedMachinePassesKora)
{
    for (const char* name : {"inference-2card", "inference-5210", "training-740a", "a2-server", "a2-480",
                             "soc-140i-dk-a2", "soc-140-5200-rc", "soc-140i-soc-a1", "aarch64-480-5200"}) {
        // Only kora is asked for, so the Hardware group is absent and Software stands at index 0.
        // Tests that also ask for a hardware item find it at index 1.
        UseMachine(probe_e2e::CatalogueMachine(name));
        EXPECT_TRUE(Jq(Document({"-dg", "-i", "kora"}),
                       R"(.DiagnosisItems[0].sub_items == [{"item_name": "kora", "item_result": "PASS"}])"))
            << name;
    }
}

TEST_F(Diagnosis, VirtualMachine)
{
    Json vm = Healthy();
    // The firmware and system vendor mark the machine as virtual, and the device count query is
    // made to fail as well. The device item must then stay HEALTH with a notice instead of
    // reporting lost cards.
    vm["host"]["dmi"] = {{"bios_vendor", "SeaBIOS"}, {"sys_vendor", "QEMU"}};
    vm["faults"] = {{{"function", "zvcl_get_all_device_count"}, {"result", -8002}}};
    UseMachine(vm);
    const std::string doc = Document({"-dg", "-i", "device,driver"});
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].sub_items == [
        {"item_name": "device", "item_result": "HEALTH",
         "item_info": ["Notice: Lost card diagnosis is not support on docker and virtual machine"]},
        {"item_name": "driver", "item_result": "HEALTH"}])"))
        << doc;
}

TEST_F(Diagnosis, UnhealthyDeviceExplainedFromTheSectionOfTheDriverVersion)
{
    Json m = probe_e2e::CatalogueMachine("training-740a");
    // Version 21.0.2 has no section of its own in the file written below; the expected choice is
    // 21.0.3_before, neither 21.0.3 nor 23.0.
    m["host"]["files"]["/usr/local/Tamrix/driver/version.info"]["Version"] = "21.0.2";
    Json& chip = m["cards"][3]["chips"][0];
    chip["health"] = 2;
    chip["error_codes"] = {{{"code", "0x80E18402"}}, {{"code", "0x80CB8009"}}};
    UseMachine(m);
    sandbox::TempDir config;
    Json sections;
    // Every section holds the same codes, with the section's name at the front of the description,
    // so the output itself tells which section was read.
    for (const char* section : {"21.0.3", "21.0.3_before", "23.0"}) {
        // Broken entries name no code and hide none behind them.
        sections[section] = {5, {{"error_code", "0xZZ"}}, {{"description", "no code"}}};
        // One code is written with 0x in lower case, the other without the prefix in upper case.
        // Both must match the codes the chip reports, so neither prefix nor case may matter in the
        // lookup.
        for (const char* code : {"0x80e18402", "80CB8009"}) {
            sections[section].push_back({{"error_code", code},
                                         {"description", std::string(section) + " " + code},
                                         {"possible_cause", {"cause"}},
                                         {"suggestion", {"suggestion"}}});
        }
    }
    sandbox::WriteFile(config / "740.json", sections.dump());
    // The map key sets the name the program sees, so the host file may be called 740.json. The
    // bind takes effect with the next Probe.
    UseConfigFile("740_error_config.json", config / "740.json");

    const std::string doc = Document({"-dg", "-i", "device"});
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].sub_items[0] | .item_result == "IMPORTANT_WARN"
        and .item_info == [
          {"device_id": 3, "health": "IMPORTANT_WARN", "error_code": "0x80e18402",
           "description": "21.0.3_before 0x80e18402", "possible_causes": ["cause"], "suggestion": ["suggestion"]},
          {"device_id": 3, "health": "IMPORTANT_WARN", "error_code": "0x80cb8009",
           "description": "21.0.3_before 80CB8009", "possible_causes": ["cause"], "suggestion": ["suggestion"]}])"))
        << doc;

    // The text form names the device, its health, the code, the causes and the suggestions, but
    // not the description that JSON carries. Labels and the blank before the line ends are
    // compared byte for byte.
    const sandbox::Result text = Probe({"-dg", "-i", "device"});
    EXPECT_TRUE(Contains(text.out, "        IMPORTANT_WARN\n\n"
                                   "        Device: 3\n"
                                   "        Health: IMPORTANT_WARN\n"
                                   "        Error_code: 0x80e18402\n"
                                   "        Possibale_cases:\n"
                                   "        *** cause \n"
                                   "        Suggestion:\n"
                                   "        *** suggestion \n"))
        << text.out;
}

TEST_F(Diagnosis, DriverHealthAndErrorCodes)
{
    Json m = Healthy();
    m["driver"]["health"] = 2;
    // The third code has no entry in the shipped file. It must still be listed, with an empty
    // description and no causes, rather than be dropped.
    m["driver"]["error_codes"] = {"0x80CB8009", "0x81318003", "0x12345"};
    UseMachine(m);
    const std::string doc = Document({"-dg", "-i", "driver"});
    // The health belongs to the driver as a whole, so each of the three entries repeats it; unique
    // reduces them to one value.
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].sub_items[0] | .item_result == "IMPORTANT_WARN"
        and (.item_info | map(.error_code) == ["0x80cb8009", "0x81318003", "0x12345"])
        and (.item_info | map(.health) | unique == ["IMPORTANT_WARN"])
        and .item_info[0].description == "AI core operator execution timed out."
        and .item_info[2].description == "" and .item_info[2].possible_causes == [])"))
        << doc;
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].group_results == "IMPORTANT_WARN")"));
}

TEST_F(Diagnosis, KoraWithAnIncompatiblePackage)
{
    Json m = Healthy();
    // Only the toolkit's install record is changed; the rest of the stack keeps its versions. That
    // is why the finding names the toolkit and nothing else.
    m["host"]["files"]["/usr/local/Tamrix/kora/toolkit/tamrix_toolkit_install.info"]["compatible_version"] =
        "[V100R001C30]";
    m["host"]["files"]["/usr/local/Tamrix/kora/toolkit/tamrix_toolkit_install.info"]["innerversion"] =
        "V100R001C30B300";
    UseMachine(m);
    const std::string doc = Document({"-dg", "-i", "kora,driver"});
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[1] == {"group_name": "Software", "group_results": "FAIL",
        "sub_items": [{"item_name": "kora", "item_result": "FAIL",
                       "item_info": ["toolkit status is incompatible package"]}]})"))
        << doc;
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].group_results == "HEALTH")"));

    // A software path that is not the stack's: no key package there.
    const std::string other = Document({"-dg", "-i", "kora", "-p", "/usr/local/Tamrix/driver"});
    EXPECT_TRUE(Jq(other, R"(.DiagnosisItems[0].sub_items[0] == {"item_name": "kora", "item_result": "FAIL",
        "item_info": ["KORA-Compatibility test failed!"]})"))
        << other;
}

TEST_F(Diagnosis, KoraOnACardOfUnreadableTypeIsNotLeftWithoutAVerdict)
{
    Json m = Healthy();
    // Both board queries fail, so the card type cannot be read by either. The item must then end
    // in FAIL with a reason, not in a group without a result.
    m["faults"] = {{{"function", "zvcl_get_device_board_info"}, {"result", -1}},
                   {{"function", "zvcl_get_device_board_id"}, {"result", -1}}};
    UseMachine(m);
    const std::string doc = Document({"-dg", "-i", "kora"});
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0] == {"group_name": "Software", "group_results": "FAIL",
        "sub_items": [{"item_name": "kora", "item_result": "FAIL",
                       "item_info": ["KORA-Compatibility test failed!"]}]})"))
        << doc;
    // The card type's query failed (0x10000003), not the check.
    EXPECT_TRUE(RunLogHas("] KORA-Compatibility test failed! error: 268435459"));
}

TEST_F(Diagnosis, MissingRuntimeLibrary)
{
    UseMachine(Healthy());
    // Has to come after UseMachine, because the library is removed from that machine's own
    // directory. The driver and kora items keep their results, which shows that they do not depend
    // on this library.
    std::remove((machine->LibraryDir() + "/libtamrixcl.so").c_str());
    const std::string doc = Document({"-dg", "-i", "device,driver,kora"});
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].sub_items == [
        {"item_name": "device", "item_result": "FAIL",
         "item_info": ["Failed to load the libtamrixcl.so dynamic library"]},
        {"item_name": "driver", "item_result": "HEALTH"}])"))
        << doc;
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[1].group_results == "PASS")"));
}

// The runtime library loaded but its initialisation fails: every item that
// needs the runtime names the call and its code, in text and in JSON.
TEST_F(Diagnosis, FailedRuntimeInitialisationNamesTheCall)
{
    Json m = Healthy();
    m["faults"] = {{{"function", "tmcInit"}, {"result", 7}}};
    UseMachine(m);
    const std::string named = "Failed to initialize the runtime: tmcInit returned 7";
    const std::string doc = Document({"-dg", "-i", "driver,device,network,aiflops,bandwidth,hbm"});
    // The length is checked along with all, since all is true for an empty list and would pass if
    // the items were missing.
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].sub_items | map(select(.item_name != "driver"))
                           | length == 5 and all(.item_result == "FAIL" and .item_info == [")" +
                            named + R"("]))"))
        << doc;
    EXPECT_TRUE(Jq(doc, R"(.DiagnosisItems[0].sub_items | map(select(.item_name == "driver"))
                           == [{"item_name": "driver", "item_result": "HEALTH"}])"))
        << doc;
    // Keeps this failure apart from that of a missing library, whose message speaks of the dynamic
    // library.
    EXPECT_FALSE(Contains(doc, "dynamic library")) << doc;

    const sandbox::Result r = Probe({"-dg", "-i", "aiflops"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "    aiflops: \n        FAIL\n        *** " + named + "\n")) << r.out;
    EXPECT_EQ(Outcome(), "Success");
}

// ---------------------------------------------------------- option checks

// Each line on the machine: a refused one prints the invalid-command message
// and the short help, logs its reason and is recorded as failed.
void Diagnosis::CheckOptions(const std::vector<OptionCase>& cases)
{
    // The log directory is asked for after Probe has returned, since each run replaces it. varLog
    // is bound a second time as /mnt/results, which gives the cases an absolute path to use with
    // -r.
    const auto run = [this](const Args& args) {
        sandbox::Result result = Probe(args, [this](sandbox::Options& o) { o.Bind(varLog.Path(), "/mnt/results"); });
        return probe_e2e::ProbeRun{std::move(result), LogDir()};
    };
    for (const OptionCase& c : cases) {
        // An empty log line marks a case that must pass. The others go to ExpectRefusals one at a
        // time, and the continue keeps them away from the success checks below.
        if (*c.logLine != '\0') {
            probe_e2e::ExpectRefusals({{c.args, std::string("] ") + c.logLine}}, "e.g., tamrix-probe --dg -i driver\n",
                                      run);
            continue;
        }
        const std::string line = probe_e2e::Joined(c.args);
        const sandbox::Result r = run(c.args).result;
        EXPECT_EQ(r.status, 0) << line << r.err;
        EXPECT_EQ(Outcome(), "Success") << line << "\n" << r.out;
        EXPECT_EQ(r.out.find(INVALID), std::string::npos) << line << "\n" << r.out;
    }
}

TEST_F(Diagnosis, OptionChecksOfDevicesAndPaths)
{
    UseMachine(Healthy());
    // In a device list an empty entry between commas passes, while a comma at either end does not.
    // 65535 is the highest number accepted, 65536 is refused, and so is hexadecimal. A software
    // path is refused for driver alone, though /usr exists, but accepted once kora is among the
    // items. A relative path and a missing one are logged with different messages.
    CheckOptions({
        {{"-dg", "-i", "hbm", "-d", "0,,1"}, ""},
        {{"-dg", "-i", "hbm", "-d", "65535,-1"}, ""},
        {{"-dg", "-i", "hbm", "-d", "65536"}, "fail to check device."},
        {{"-dg", "-i", "hbm", "-d", "0,"}, "fail to check device."},
        {{"-dg", "-i", "hbm", "-d", ",0"}, "fail to check device."},
        {{"-dg", "-i", "hbm", "-d", "0x1"}, "fail to check device."},
        {{"-dg", "-i", "driver", "-p", "/usr"}, "fail to check path."},
        {{"-dg", "-i", "kora", "-p", "opt/x"}, "fail to check path."},
        {{"-dg", "-i", "kora", "-p", "/no/such/dir"}, "path check failed."},
        {{"-dg", "-i", "kora,hbm", "-p", "/usr/local/Tamrix/kora"}, ""},
    });
}

TEST_F(Diagnosis, OptionChecksOfResultsItemsAndStress)
{
    UseMachine(Healthy());
    // Item names are case-sensitive, and a result path must be absolute, though two missing levels
    // are created. A stress time without -s is refused. With -s, the value 5 passes for driver,
    // although it is below the lower limit tested for hbm: the stress options are not judged when
    // hbm is not among the items.
    CheckOptions({
        {{"-dg", "-i", "hbm", "-r", "data"}, "fail to check result path."},
        {{"-dg", "-i", "hbm", "-r", "/mnt/results/new/deeper"}, ""},
        {{"-dg", "-i", "Driver"}, "fail to check items."},
        {{"-dg", "-i", "driver,,disk"}, "fail to check items."},
        {{"-dg", "-i", "hbm", "-st", "60"}, "fail to check stress option."},
        {{"-dg", "-i", "driver", "-s", "-st", "5"}, ""},
    });
}

TEST_F(Diagnosis, StressTimeOnTheA2TrainingSeries)
{
    // The stress ends at once: its kernel never registers.
    Json m = probe_e2e::CatalogueMachine("a2-server");
    m["faults"] = {{{"function", "tmcopRegisterCompileFunc"}, {"result", 100000}}};
    UseMachine(m);
    // Both ends of the range are included: 60 and 604800 pass, 59 and 604801 do not. Leaving out
    // -st is allowed. The fault set above is what lets the accepted lines return at once instead
    // of running for the time they name.
    CheckOptions({
        {{"-dg", "-i", "hbm", "-s", "-st", "59"}, "fail to check stress option."},
        {{"-dg", "-i", "hbm", "-s", "-st", "60"}, ""},
        {{"-dg", "-i", "hbm", "-s", "-st", "604800"}, ""},
        {{"-dg", "-i", "hbm", "-s", "-st", "604801"}, "fail to check stress option."},
        {{"-dg", "-i", "hbm", "-s", "-st", "-60"}, "fail to check stress option."},
        {{"-dg", "-i", "hbm", "-s"}, ""},
    });
}

TEST_F(Diagnosis, AFolderIsCreatedEvenWhenALaterCheckFails)
{
    UseMachine(Healthy());
    const auto bindResults = [this](sandbox::Options& o) { o.Bind(varLog.Path(), "/mnt/results"); };
    // The item name is the fault here, the result path is a good one. The folder appears
    // nevertheless, so the result path is handled before the items are checked.
    const sandbox::Result r = Probe({"-dg", "-i", "disk", "-r", "/mnt/results/made"}, bindResults);
    EXPECT_NE(r.out.find(INVALID), std::string::npos);
    EXPECT_EQ(probe_test::ModeOf(varLog / "made/tamrix_check"), 0700);
}

TEST_F(Diagnosis, StressOutsideTheA2TrainingSeriesIsExplained)
{
    UseMachine(Healthy());
    // Without -i the items include hbm, so the machine's series matters here, unlike in the
    // accepted case with driver alone.
    const sandbox::Result r = Probe({"-dg", "-s"});
    // The explanation comes ahead of the invalid-command message, with two empty lines between
    // them. The log then holds both the explanation and the general refusal, each as its own
    // message.
    EXPECT_EQ(
        r.out.rfind(std::string("The hbm stress test is only support on Corvane A2 training series device.\n\n\n") +
                        INVALID,
                    0),
        0u)
        << r.out;
    EXPECT_TRUE(RunLogHas("] The hbm stress test is only support on Corvane A2 training series device."));
    EXPECT_TRUE(RunLogHas("] fail to check stress option."));
    EXPECT_EQ(Outcome(), "Failed");
}

} // namespace
