// tamrix-probe info and cardinfo end to end: the unmodified program on
// simulated machines (a 2-card inference server, an 8-chip training server,
// a server with an abnormal card and an unhealthy chip), each run in its own
// sandbox with the machine's sysfs tree at the real paths. Text output is
// compared with the files in expected/, JSON documents by their keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "failing_machines.hpp"
#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Args = std::vector<std::string>;
using probe_e2e::EndsWith;
using probe_e2e::INVALID;
using probe_e2e::Joined;
using probe_e2e::PROBE;
using Json = nlohmann::json;

// Both directories are macros that must expand to string literals; the build has to define them or
// the file does not compile.
const std::string EXPECTED_DIR = INFO_EXPECTED_DIR;
const std::string TEST_MACHINES = E2E_MACHINES_DIR;

const std::string ACCESS_DENIED = "<Access denied. Please switch to root and try again.>";
// The no-device answer is compared as the whole output, so the blank line at its end is part of
// what is expected.
const std::string NO_DEVICE_TEXT =
    "Error code [0x10000000] is displayed. Rectify the error based on the log information.\n"
    "Log file path: /var/log/tamrix-probe/tamrix-probe.log\n\n";
const std::string PARAMETER_TEXT = "The parameter is incorrect, please check and enter the correct parameter\n\n";
// The wording is matched against the program's output and its JSON, so it has to stay letter for
// letter as the program prints it.
const std::string NOT_SUPPORTED = "Driver and Firmware compatibility detection is not support!";

// A name without a slash is looked up through test_machines::Path; a name with one is taken as a
// path already. So "duo-2card.json" goes through the lookup, while TEST_MACHINES +
// "/abnormal-card.json" is used unchanged.
std::string DescriptionPath(const std::string& name)
{
    return name.find('/') == std::string::npos ? test_machines::Path(name) : name;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Counts matches that may overlap, because the search resumes one character after the last hit:
// "aa" is found twice in "aaa". Patterns that begin and end with a newline can therefore share it
// when two matching blocks follow each other.
size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Fixture for every test here. UseMachine has to come first: it creates the machine and resets the
// sandbox options that Probe, AsUser and RemoveLibrary then build on. The setup methods are public
// because the machine functions of the failure cases are free functions that receive the fixture
// by reference.
class InfoE2E : public testing::Test {
public:
    // Builds the fixture of a machine description, changed by `patch`, and
    // points the next runs at it.
    void UseMachine(const std::string& name, const std::function<void(Json&)>& patch = nullptr)
    {
        // The patch works on the parsed description before the fixture is built from it, so it may
        // edit single keys or replace the whole document, as the many-card and no-card machines
        // do.
        Json description = probe_e2e::ReadJson(DescriptionPath(name));
        if (patch) {
            patch(description);
        }
        machine = std::make_unique<probe_e2e::Machine>(description);
        // Starting from fresh options drops what an earlier machine or AsUser had set. For this
        // reason AsUser must be called after UseMachine, not before it, and a test may switch
        // machines halfway.
        base = sandbox::Options();
        machine->Apply(base);
    }

    // Takes one platform library away.
    void RemoveLibrary(const std::string& file) { std::remove((machine->LibraryDir() + "/" + file).c_str()); }

    // Runs as an unprivileged user whose logs go to home/var/log/tamrix-probe.
    void AsUser() { base.User(4242, 4242, "/home/op").Bind(home.Path(), "/home/op"); }

protected:
    sandbox::Result Probe(const Args& args)
    {
        // The log directory is set on a copy at the time of the run, so a FreshLogs between two
        // runs takes effect without touching the shared options.
        sandbox::Options options = base;
        options.logDir = logs->Path();
        return probe_e2e::RunProbe(options, args);
    }

    // The operation log holds this command line's two records, the last one
    // with the outcome.
    void ExpectRecords(const Args& args, const std::string& outcome, bool asUser = false)
    {
        // An unprivileged run writes below its home directory, which is bound from `home`, so its
        // records are looked for there and not in `logs`. FreshLogs does not renew that directory.
        probe_e2e::ExpectRecords(asUser ? home / "var/log/tamrix-probe" : logs->Path(), args, outcome);
    }

    // Counts lines, not occurrences: a line that holds the message twice adds one. It reads the
    // current `logs` directory only, so the figure covers the runs since the last FreshLogs and
    // none made through AsUser.
    size_t RunLogCount(const std::string& message) const
    {
        size_t count = 0;
        for (const std::string& line : sandbox::ReadLines(*logs / "tamrix-probe.log")) {
            count += Contains(line, message) ? 1 : 0;
        }
        return count;
    }

    // Runs a command that succeeds and prints one JSON document.
    std::string ProbeJsonText(const Args& args)
    {
        // Replacing the directory means that later log counts cover this run alone. Checks on the
        // log of an earlier run must therefore come before the call to ProbeJsonText or ProbeJson.
        FreshLogs();
        const sandbox::Result r = Probe(args);
        // A non-fatal check, since GoogleTest's ASSERT macros cannot be used in a function that
        // returns a value. The text is returned even when the status is wrong.
        EXPECT_EQ(r.status, 0) << Joined(args);
        ExpectRecords(args, "Success");
        return r.out;
    }
    // Output that is not JSON makes parse throw, which GoogleTest reports as a failure of the
    // running test.
    Json ProbeJson(const Args& args) { return Json::parse(ProbeJsonText(args)); }

    void FreshLogs() { logs = std::make_unique<sandbox::TempDir>(); }

    // Null until UseMachine has run; RemoveLibrary dereferences it without a check.
    std::unique_ptr<probe_e2e::Machine> machine;
    std::unique_ptr<sandbox::TempDir> logs = std::make_unique<sandbox::TempDir>();
    sandbox::TempDir home;
    // Options shared by the runs of one test: UseMachine resets and fills them, AsUser adds to
    // them, and Probe copies them.
    sandbox::Options base;
};

// ------------------------------------------------------------------ info

struct TableCase {
    std::string name;
    // Either a bare file name or a path, as DescriptionPath accepts.
    std::string machine;
    Args args;
    // File name inside EXPECTED_DIR; several cases may share one file when two spellings of a
    // command must print the same text.
    const char* expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages; without it the parameter would be shown as raw bytes.
void PrintTo(const TableCase& c, std::ostream* os)
{
    *os << c.name;
}

class InfoTables : public InfoE2E, public testing::WithParamInterface<TableCase> {};

TEST_P(InfoTables, MatchTheExpectedText)
{
    const TableCase& c = GetParam();
    UseMachine(c.machine);
    const sandbox::Result r = Probe(c.args);
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so spacing, frame characters and the final newline all count.
    EXPECT_EQ(r.out, sandbox::ReadFile(EXPECTED_DIR + "/" + c.expected));
    EXPECT_EQ(r.err, "");
    ExpectRecords(c.args, "Success");
    // A table's lines are as wide as its frame, whatever their cells hold
    // (a health word as wide as its column once pushed its border out).
    if (r.out.rfind("|=", 0) == 0) {
        // The search above is pinned to position 0, so it asks whether the output starts with
        // "|="; output that opens differently is not measured. The width is the offset of the
        // first newline, which is the length of the first line in bytes, and getline strips the
        // newline from the lines it is compared with.
        std::istringstream lines(r.out);
        const size_t width = r.out.find('\n');
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(line.size(), width) << line;
        }
    }
}

// Short and long spellings are paired on one expected file: "-i" with "--info --brief", and "-i
// -dt" with "--info --detail". The case names become part of the test names, so GoogleTest needs
// them to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Machines, InfoTables,
    testing::Values(
        TableCase{"BriefByCard", "duo-2card.json", {"-i"}, "info-brief-duo-2card.txt"},
        TableCase{"BriefOption", "duo-2card.json", {"--info", "--brief"}, "info-brief-duo-2card.txt"},
        TableCase{"BriefByChip", "training-740a.json", {"-i", "-b"}, "info-brief-training-740a.txt"},
        TableCase{"BriefAbnormal", TEST_MACHINES + "/abnormal-card.json", {"-i"}, "info-brief-abnormal-card.txt"},
        TableCase{"Detail", TEST_MACHINES + "/abnormal-card.json", {"-i", "-dt"}, "info-detail-abnormal-card.txt"},
        TableCase{"DetailOption",
                  TEST_MACHINES + "/abnormal-card.json",
                  {"--info", "--detail"},
                  "info-detail-abnormal-card.txt"},
        TableCase{"CardInfo", "duo-2card.json", {"--cardinfo"}, "cardinfo-duo-2card.txt"}),
    [](const testing::TestParamInfo<TableCase>& paramInfo) { return paramInfo.param.name; });

TEST_F(InfoE2E, AbnormalFiguresAreLogged)
{
    UseMachine(TEST_MACHINES + "/abnormal-card.json");
    // The output is ignored here, as only the run log matters for this step.
    Probe({"-i", "-dt"});
    // The second chip's HBM counter does not fit the report.
    EXPECT_EQ(RunLogCount("an error occurred during TpbEccDetailInfo.singleBitErrCnt convert to int32_t"), 1u);

    // 2500000000 MB used: the text computes it, JSON's 32-bit figure cannot.
    FreshLogs();
    // Used memory is total minus available: 5000000000 - 2500000000 = 2500000000, which is above
    // the signed 32-bit limit of 2147483647. The last chip of the last card is chosen, so the
    // other devices stay normal.
    UseMachine("duo-2card.json", [](Json& m) {
        m["cards"][1]["chips"][1]["memory"] = {{"total_mb", 5000000000}, {"available_mb", 2500000000}};
    });
    // Wider than its column, the figure keeps a blank before the border.
    EXPECT_TRUE(Contains(Probe({"-i"}).out, "| OK               2500000000MB/5000000000MB | 45C"));
    // Must be read before ProbeJson, which starts new logs: this zero belongs to the text run, and
    // the counts of one below belong to the JSON run.
    EXPECT_EQ(RunLogCount("abnormal value."), 0u);
    const Json doc = ProbeJson({"-i", "--fmt", "json"});
    EXPECT_EQ(doc["hardware_brief"]["cards"][1]["devices"][1]["memory_information"]["used"], "0 MB");
    EXPECT_EQ(RunLogCount("ConvertDeviceInfoToJson:"), 1u);
    EXPECT_EQ(RunLogCount("abnormal value."), 1u);
}

TEST_F(InfoE2E, DetailedReportInChipMode)
{
    // The description gives power in tenths of a watt, so 729 stands for 72.9 W. One chip is
    // changed so that the report shows two different figures.
    UseMachine("training-740a.json", [](Json& m) { m["cards"][0]["chips"][0]["power"] = 729; });
    const sandbox::Result r = Probe({"-i", "--detail"});
    EXPECT_EQ(r.status, 0);
    const std::string head = "================================Product Details===============================\n"
                             "tamrix-probe                             : 5.0.0\n"
                             "\n"
                             "Type                                     : Tamrix 740 A\n"
                             "NPU Count                                : 8\n"
                             "    Chip Name                            : Tamrix 740 A\n";
    // Compares just the beginning of the report, up to the first chip's name; the counts that
    // follow cover the rest of it.
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    // The newline and exactly four blanks tie the match to the indentation used in chip mode,
    // where chips are not nested under a card; one match is expected for each of the 8 chips.
    EXPECT_EQ(Count(r.out, "\n    Chip Name  "), 8u);
    // Whole watts: 72.9 W shows as 72.0.
    EXPECT_EQ(Count(r.out, "\n    Power Information\n        Real-time Power (W)              : 72.0\n"), 1u);
    // The seven chips left unpatched, which together with the one at 72.0 make up the eight.
    EXPECT_EQ(Count(r.out, "\n    Power Information\n        Real-time Power (W)              : 98.0\n"), 7u);
    EXPECT_EQ(Count(r.out, "\n        HBM                              : Enabled\n"), 8u);
    EXPECT_FALSE(Contains(r.out, "Card ID")) << "chip mode has no card headers";
    ExpectRecords({"-i", "--detail"}, "Success");
}

// Each card's own device count decides where its group starts.
TEST_F(InfoE2E, CardsOfDifferentSizes)
{
    // Moves the first chip of card 1 to the end of card 0, which gives cards of three and one
    // devices. Device ids run on across cards, so card 0 holds 0 to 2 and card 1 holds only 3.
    UseMachine("duo-2card.json", [](Json& m) {
        // Copied by value, so the erase below does not affect it.
        Json moved = m["cards"][1]["chips"][0];
        m["cards"][0]["chips"].push_back(moved);
        m["cards"][1]["chips"].erase(0);
    });
    const std::string out = Probe({"-i"}).out;
    // The chip at 0000:83:00.0 now has to appear as device 2 before the heading of card 1, and
    // 0000:84:00.0 as device 3. The positions in the text are compared to prove the grouping.
    const size_t device2 = out.find("\n|    2                    | 0000:83:00.0");
    const size_t card1 = out.find("\n| 1    Corvane 260I Duo   | 1                                    | 44.8W");
    const size_t device3 = out.find("\n|    3                    | 0000:84:00.0");
    ASSERT_NE(device2, std::string::npos) << out;
    ASSERT_NE(card1, std::string::npos) << out;
    EXPECT_LT(device2, card1);
    EXPECT_LT(card1, device3);
    EXPECT_TRUE(Contains(out, "\n| 0    Corvane 260I Duo   | 3                                    | 45.2W"));
}

// The detailed report stops after 16 devices.
TEST_F(InfoE2E, DetailedReportOfSixteenDevices)
{
    // Builds three cards of six chips, 18 devices in all, so the limit of 16 falls inside the last
    // card: card 2 holds devices 12 to 17 and the text ends at 15, its fourth chip.
    UseMachine("duo-2card.json", [](Json& m) {
        // Chip and card are copied before the card list is emptied; references into the list would
        // dangle after that.
        const Json chip = m["cards"][0]["chips"][0];
        const Json card = m["cards"][0];
        m["cards"] = Json::array();
        for (int c = 0; c < 3; ++c) {
            m["cards"].push_back(card);
            m["cards"][c]["id"] = c;
            m["cards"][c]["chips"] = Json::array();
            for (int i = 0; i < 6; ++i) {
                Json copy = chip;
                // Gives each chip its own bus address: 40 to 45 on card 0, 50 to 55 on card 1 and
                // 60 to 65 on card 2.
                copy["pcie"]["address"] = "0000:" + std::to_string(40 + 10 * c + i) + ":00.0";
                m["cards"][c]["chips"].push_back(copy);
            }
        }
    });
    const sandbox::Result r = Probe({"-i", "-dt"});
    EXPECT_TRUE(Contains(r.out, "Card Quantity                            : 3\n"));
    EXPECT_EQ(Count(r.out, "        Chip Name  "), 16u);
    EXPECT_TRUE(Contains(r.out, "        Device ID                        : 15\n"));
    EXPECT_FALSE(Contains(r.out, "        Device ID                        : 16\n"));
    // The limit applies to the text only: the JSON document lists all six devices of the third
    // card.
    EXPECT_EQ(
        Json::parse(ProbeJsonText({"-i", "-dt", "--fmt", "json"}))["hardware_details"]["cards"][2]["devices"].size(),
        6u);
}

// A driver that lists more cards than the device lists take: the reports
// show the first 16 and say how many the driver lists, in text under the
// report and in the JSON document's warnings; the inventory holds its 16
// cards whole.
TEST_F(InfoE2E, CardsBeyondSixteenAreSaidToBeLeftOut)
{
    // One command on one oversized machine, run first as text and then as JSON. A null `rows`
    // means that the list is found under the document's first key instead of by a fixed path.
    struct Case {
        const char* machine;
        int cards;
        Args text;
        std::string textEnd; // the end of the text report
        const char* shown;   // the last card or device shown
        const char* hidden;  // the next one
        const char* rows;    // the JSON document's list of cards or devices
    };
    // The detailed text ends at card 7 although 16 cards are kept, because it also stops after 16
    // devices, which two devices to a card use up after eight cards. The other two commands print
    // one row per device and end at row 15.
    const Case cases[] = {
        {"training-740a",
         32,
         {"-i"},
         "======================+\n",
         "\n| 15                      | OK",
         "\n| 16  ",
         "/hardware_brief/server/devices"},
        {"duo-2card",
         17,
         {"-i", "-dt"},
         "\n",
         "\n    Card ID                              : 7\n",
         "\n    Card ID                              : 8\n",
         nullptr},
        {"training-740a",
         32,
         {"-ci"},
         "=====|\n",
         "\n| 15                  | 7.1",
         "\n| 16  ",
         "/All Card Compatibility Result/details"},
    };
    for (const Case& c : cases) {
        // The patch throws away the description that was read and puts the generated machine in
        // its place. Capturing `c` by reference is fine because UseMachine calls the patch before
        // it returns.
        UseMachine(c.machine, [&c](Json& m) { m = probe_e2e::ManyCardMachine(c.machine, c.cards); });
        const std::string note = "The driver lists " + std::to_string(c.cards) + " cards; the first 16 are shown";
        // The loop reuses one fixture, and the JSON run of the previous round has left its records
        // in `logs`.
        FreshLogs();
        const sandbox::Result r = Probe(c.text);
        // The note has to follow the report's last line directly and be the last thing printed, so
        // frame end, note and newline are matched as one string.
        EXPECT_TRUE(EndsWith(r.out, c.textEnd + note + "\n")) << c.machine << "\n" << r.out;
        EXPECT_TRUE(Contains(r.out, c.shown)) << c.machine << "\n" << r.out;
        EXPECT_FALSE(Contains(r.out, c.hidden)) << c.machine << "\n" << r.out;
        ExpectRecords(c.text, "Success");
        EXPECT_EQ(RunLogCount("Init hardware infomation failed."), 0u) << c.machine;
        EXPECT_EQ(RunLogCount("does not exist."), 0u) << c.machine; // no card beyond the lists is asked for

        // The same command with the format added, so that text and JSON are judged on one machine.
        Args jsonArgs = c.text;
        jsonArgs.insert(jsonArgs.end(), {"--fmt", "json"});
        const Json doc = ProbeJson(jsonArgs);
        EXPECT_EQ(doc["warnings"], Json::array({note})) << doc.dump();
        // The JSON library keeps object keys sorted, so begin() yields the report itself, whose
        // key "hardware_details" sorts before "warnings".
        const Json& rows = c.rows != nullptr ? doc.at(Json::json_pointer(c.rows)) : doc.begin().value()["cards"];
        EXPECT_EQ(rows.size(), 16u) << doc.dump();
    }
}

// SoC boards: one "Type" line per card, no PCIe part, the server form in JSON.
TEST_F(InfoE2E, SocBoard)
{
    UseMachine("soc-140-5200-rc.json"); // card type 36, a "Tamrix 520" chip
    const sandbox::Result r = Probe({"-i", "-dt"});
    // The three lines must stand together, which shows that the board's type comes straight after
    // the device count with no card heading between them.
    const std::string head = "Device Quantity                          : 1\n"
                             "        Type                             : Corvane 140-5200-RC\n"
                             "        Chip Name                        : Tamrix 520\n";
    EXPECT_TRUE(Contains(r.out, head)) << r.out;
    EXPECT_FALSE(Contains(r.out, "PCIe Information"));
    EXPECT_FALSE(Contains(r.out, "Card ID"));
    ExpectRecords({"-i", "-dt"}, "Success");

    // A single-device board is reported under "server", as in chip mode, and not under "cards".
    const Json device = ProbeJson({"-i", "--fmt", "json"})["hardware_brief"]["server"]["devices"][0];
    EXPECT_EQ(device["chip_name"], "Tamrix 520");
    EXPECT_FALSE(device.contains("pcie_information"));
    EXPECT_FALSE(device.contains("power_information"));
}

TEST_F(InfoE2E, BriefJsonByCardAndByServer)
{
    UseMachine("duo-2card.json");
    const sandbox::Result r = Probe({"-i", "--fmt", "json"});
    // Parsing would lose the layout, so the raw text is checked first: info documents are indented
    // by four blanks.
    EXPECT_EQ(r.out.rfind("{\n    \"hardware_brief\": {\n", 0), 0u) << r.out;
    const Json doc = Json::parse(r.out);
    const Json& cards = doc["hardware_brief"]["cards"];
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1]["card_id"], 1);
    EXPECT_EQ(cards[1]["type"], "Corvane 260I Duo");
    EXPECT_EQ(cards[1]["card_serial_number"], "2102313LNU10P210001");
    // The text forms of single-precision numbers: 44.8 is stored as about 44.7999992 and shows as
    // 44.799999 with six decimals, and 0.85 V below shows as 0.850000024 with nine significant
    // digits. A change of type or formatting would alter these strings.
    EXPECT_EQ(cards[1]["power"], "44.799999 W");
    const Json& device = cards[0]["devices"][1];
    EXPECT_EQ(device["device_id"], 1);
    EXPECT_EQ(device["chip_id"], 1);
    EXPECT_EQ(device["health"], "General Warning");
    EXPECT_EQ(device["voltage"], "0.850000024 V");
    EXPECT_EQ(device["memory_information"], Json({{"total", "24576 MB"}, {"used", "2047 MB"}}));
    EXPECT_TRUE(device["ai_core_information"]["ai_core_usage"].is_number());
    EXPECT_EQ(device["pcie_information"]["bus_id"], "0000:3C:00.0");
    EXPECT_FALSE(device.contains("power_information")) << "520P chips have their card's power";
    EXPECT_FALSE(doc.contains("warnings"));
    ExpectRecords({"-i", "--fmt", "json"}, "Success");

    // Switches the same test to a machine in chip mode, where devices are listed under "server"
    // and carry their own power.
    UseMachine("training-740a.json");
    const Json server = ProbeJson({"--info", "--format", "json"})["hardware_brief"]["server"];
    EXPECT_EQ(server["type"], "Tamrix 740 A");
    ASSERT_EQ(server["devices"].size(), 8u);
    EXPECT_EQ(server["devices"][7]["device_id"], 7);
    // 98 is exact in single precision, so no rounding shows here.
    EXPECT_EQ(server["devices"][7]["power_information"]["realtime_power"], "98.000000 W");
}

TEST_F(InfoE2E, DetailJson)
{
    UseMachine(TEST_MACHINES + "/abnormal-card.json");
    const Json doc = ProbeJson({"-i", "-dt", "--fmt", "json"});
    const Json& card = doc["hardware_details"]["cards"][0];
    EXPECT_EQ(doc["hardware_details"]["cards"].size(), 1u) << "the abnormal card is not listed";
    EXPECT_EQ(card["power"], "0.000000 W");
    // The second chip of the remaining card holds the abnormal figures; the first one, device 0,
    // serves as the healthy comparison.
    const Json& sick = card["devices"][1];
    EXPECT_EQ(sick["health"], "Important Warning");
    EXPECT_EQ(sick["die_id"], "1a001-0-5c11-10-2");
    // 4294967295 is the largest unsigned 32-bit number. The detailed document prints it as text
    // with a percent sign, the brief document at the end of this test as a plain number.
    EXPECT_EQ(sick["ai_core_information"]["ai_core_usage"], "4294967295%") << "not available";
    EXPECT_EQ(card["devices"][0]["ai_core_information"]["ai_core_usage"], "3%");
    EXPECT_EQ(sick["cpu_information"]["control_cpu_frequency"], "1900 MHz");
    EXPECT_EQ(sick["memory_information"]["used"], "NA") << "a chip reported more free than total memory";
    EXPECT_EQ(sick["memory_information"]["bandwidth_usage"], "0%");
    EXPECT_EQ(sick["error_information"]["error_count"], 2);
    // The code is a JSON number, not a hexadecimal string. It is above 2147483647, so it needs an
    // unsigned or wider type.
    EXPECT_EQ(sick["error_information"]["errors"][0],
              Json({{"code", 0x80CB8009u}, {"description", "AI core operator execution timed out."}}));
    // The counter appears in full here, though it exceeds the signed 32-bit limit; for this
    // machine the detailed text report logs a conversion error instead.
    EXPECT_EQ(sick["ecc_information"]["HBM"]["singlebit_error_count"], 3000000000u);
    EXPECT_EQ(sick["ecc_information"]["DDR"]["doublebit_error_count"], 1);
    const Json& pcie = card["devices"][0]["pcie_information"];
    EXPECT_EQ(pcie["lnksta_speed"], "8.0GT/s");
    EXPECT_EQ(pcie["lnksta_width"], "4x");
    EXPECT_EQ(pcie["subvendor_id"], "0xe1f7");
    EXPECT_EQ(pcie["cpu_affinity"], "0-3");
    // A chip without errors still has both keys, with a zero and an empty list, so readers of the
    // document need not test for them.
    EXPECT_EQ(card["devices"][0]["error_information"], Json({{"error_count", 0}, {"errors", Json::array()}}));

    const Json brief = ProbeJson({"-i", "--fmt", "json"});
    EXPECT_EQ(brief["hardware_brief"]["cards"][0]["devices"][1]["ai_core_information"]["ai_core_usage"], 4294967295u);
}

TEST_F(InfoE2E, LinkFieldsAreForRootOnly)
{
    UseMachine("duo-2card.json");
    // Comes after UseMachine, which would otherwise reset the user and the bound home directory.
    AsUser();
    const sandbox::Result r = Probe({"-i", "-dt"});
    EXPECT_EQ(r.status, 0);
    // Four link fields on each of the 2 x 2 devices are hidden, which gives 4 matches for one
    // field and 16 for the four together. CPU affinity and the bus address stay readable for this
    // user.
    EXPECT_EQ(Count(r.out, "LnkCap Speed                 : " + ACCESS_DENIED + "\n"), 4u);
    EXPECT_EQ(Count(r.out, " : " + ACCESS_DENIED + "\n"), 16u);
    EXPECT_EQ(Count(r.out, "CPU Affinity                 : 0-3\n"), 2u);
    ExpectRecords({"-i", "-dt"}, "Success", true);

    const Json doc = Json::parse(Probe({"-i", "-dt", "--fmt", "json"}).out);
    const Json& pcie = doc["hardware_details"]["cards"][0]["devices"][0]["pcie_information"];
    // JSON puts the same sentence in the place of each value, so the keys are present for any
    // user.
    for (const char* key : {"lnkcap_speed", "lnkcap_width", "lnksta_speed", "lnksta_width"}) {
        EXPECT_EQ(pcie[key], ACCESS_DENIED) << key;
    }
    EXPECT_EQ(pcie["bus_id"], "0000:3B:00.0");
}

TEST_F(InfoE2E, RefusedOptions)
{
    UseMachine("duo-2card.json");
    // Runs one refused command in new logs and checks that it is recorded as failed. The returned
    // path names the current log directory, which the next call replaces, so a result has to be
    // examined before another run.
    const auto run = [this](const Args& args) {
        FreshLogs();
        sandbox::Result result = Probe(args);
        ExpectRecords(args, "Failed");
        return probe_e2e::ProbeRun{std::move(result), logs->Path()};
    };
    probe_e2e::ExpectRefusals(
        {{{"-i", "-b", "-dt"}, ""}, {{"-i", "--format", "xml"}, ""}, {{"-i", "-ci"}, ""}}, "e.g., tamrix-probe -i -b\n",
        run, [](const sandbox::Result& r) {
            EXPECT_EQ(r.out.rfind(INVALID + "\nUsage: tamrix-probe <--info|-i> <option> [args]\n", 0), 0u) << r.out;
            EXPECT_TRUE(EndsWith(r.out, "e.g., tamrix-probe -i -b\n")) << r.out;
        });
    // In JSON the refusal is one error document that says why.
    const Args inJson = {"--info", "--brief", "--detail", "--fmt", "json"};
    // Called directly, not through ExpectRefusals, because the answer is a document and not the
    // usage text checked above.
    const sandbox::Result r = run(inJson).result;
    // Fatal, so that the parse below is not reached with text that would make it throw.
    ASSERT_TRUE(Json::accept(r.out)) << r.out;
    EXPECT_EQ(Json::parse(r.out)["warnings"],
              Json({"The command line was refused: --brief and --detail cannot be given together: choose one."}));
}

// -------------------------------------------------------------- cardinfo

TEST_F(InfoE2E, CardInfoJson)
{
    UseMachine("duo-2card.json");
    const sandbox::Result r = Probe({"-ci", "--fmt", "json"});
    // This document is indented by three blanks, unlike the four of the info documents, which only
    // the raw text can show.
    EXPECT_EQ(r.out.rfind("{\n   \"All Card Compatibility Result\": {\n      \"details\": [\n", 0), 0u) << r.out;
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["Card Information"]["Public Information"],
              Json({{"Component", "uefi"}, {"Driver version", "23.0.3"}}));
    const Json& rows = doc["All Card Compatibility Result"]["details"];
    // One row per device, numbered across both cards, so the last chip of card 1 is device 3. The
    // ids are strings here, while info gives them as numbers.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3], Json({{"Device_id", "3"}, {"Firmware version", "7.1.0.2.220"}, {"Compatibility", "OK"}}));
    ExpectRecords({"-ci", "--fmt", "json"}, "Success");
}

// Component 11 gives the versions: component 8 stops at card 0, whose last
// chip has none, so card 1's version of it is never asked for. Verdicts come
// from the device and from the version's beginning.
TEST_F(InfoE2E, CardInfoVerdicts)
{
    UseMachine("duo-2card.json", [](Json& m) {
        // Without the default versions, a chip has only those given to it below.
        m["defaults"].erase("versions");
        // A copy of the last chip under a new address becomes the third on card 1, which makes
        // five devices: 0 and 1 on card 0, and 2 to 4 on card 1.
        Json extra = m["cards"][1]["chips"][1];
        extra["pcie"]["address"] = "0000:85:00.0";
        m["cards"][1]["chips"].push_back(extra);
        // Each pair is a version and the device's own answer. Answer 1 leads to OK for 11.77 but
        // to NO OK for 1.80.12 and 6.21, so the version can overrule the device; 11.77 also shows
        // that a leading "1" alone is not enough to refuse it. Answer 2 gives NO OK and answer 5
        // gives UNKNOWN.
        const std::pair<const char*, int> chips[] = {
            {"1.80.12", 1}, {"11.77", 1}, {"7.0", 2}, {"7.1.0", 5}, {"6.21", 1}};
        for (int i = 0; i < 5; ++i) {
            // Maps the running device number to card and chip: 0 and 1 go to card 0, and 4 becomes
            // chip 4 - 2 = 2 of card 1.
            Json& chip = m["cards"][i < 2 ? 0 : 1]["chips"][i < 2 ? i : i - 2];
            chip["versions"] = {{"tboot1a", chips[i].first}};
            chip["compatibility"] = chips[i].second;
        }
        // Has to follow the loop, which assigns the whole "versions" object and would wipe this
        // entry out.
        m["cards"][1]["chips"][0]["versions"]["imu"] = "2.0";
    });
    const Json doc = ProbeJson({"-ci", "--fmt", "json"});
    EXPECT_EQ(doc["Card Information"]["Public Information"]["Component"], "tboot1a");
    const std::pair<const char*, const char*> expected[] = {
        {"1.80.12", "NO OK"}, {"11.77", "OK"}, {"7.0", "NO OK"}, {"7.1.0", "UNKNOWN"}, {"6.21", "NO OK"}};
    const Json& rows = doc["All Card Compatibility Result"]["details"];
    ASSERT_EQ(rows.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i], Json({{"Device_id", std::to_string(i)},
                                 {"Firmware version", expected[i].first},
                                 {"Compatibility", expected[i].second}}));
    }
}

// A library without the compatibility query cannot judge: one row says so
// and no component is named.
TEST_F(InfoE2E, CardInfoWithoutCompatibilityQuery)
{
    UseMachine("duo-2card.json", [](Json& m) { m["omit_symbols"] = {"zvcl_get_device_compatibility"}; });
    const sandbox::Result r = Probe({"-ci"});
    // Being unable to judge is not a failure: the status is 0 and the operation log says Success.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "\n| Component" + std::string(116, ' ') + "|\n")) << r.out;
    // A single row stands for the whole machine, not one for each of its four devices.
    EXPECT_EQ(Count(r.out, "| NA                  | NA                | " + NOT_SUPPORTED), 1u) << r.out;
    ExpectRecords({"-ci"}, "Success");

    const Json doc = ProbeJson({"-ci", "--fmt", "json"});
    EXPECT_EQ(doc["Card Information"]["Public Information"]["Component"], "");
    EXPECT_EQ(doc["All Card Compatibility Result"]["details"],
              Json::array({{{"Device_id", "NA"}, {"Firmware version", "NA"}, {"Compatibility", NOT_SUPPORTED}}}));
}

TEST_F(InfoE2E, CardInfoNoComponent)
{
    // With no versions at all, no component answers. The document still names one, and a single NA
    // row gives the reason in the verdict column; the command counts as a success.
    UseMachine("duo-2card.json", [](Json& m) { m["defaults"].erase("versions"); });
    const Json doc = ProbeJson({"-ci", "--fmt", "json"});
    EXPECT_EQ(doc["Card Information"]["Public Information"]["Component"], "trelink");
    EXPECT_EQ(doc["All Card Compatibility Result"]["details"],
              Json::array({{{"Device_id", "NA"},
                            {"Firmware version", "NA"},
                            {"Compatibility", "No corresponding component in device!"}}}));
}

// A version that fills the 64-byte answer without a terminator is read
// within the answer.
TEST_F(InfoE2E, CardInfoFullLengthVersion)
{
    // 60 ones and the 10 characters of ".2.3-extra" make 70, so the 64 bytes that fit end with
    // ".2.3" and "-extra" is lost.
    const std::string version = std::string(60, '1') + ".2.3-extra";
    UseMachine("duo-2card.json", [&](Json& m) { m["defaults"]["versions"]["uefi"] = version; });
    const Json doc = ProbeJson({"-ci", "--fmt", "json"});
    EXPECT_EQ(doc["All Card Compatibility Result"]["details"][0]["Firmware version"], version.substr(0, 64));
}

// A version cut inside a multi-byte character cannot be written as JSON:
// nothing is printed but the reason, and the command failed.
TEST_F(InfoE2E, CardInfoUnprintableDocumentFails)
{
    UseMachine("duo-2card.json", [](Json& m) { m["defaults"]["versions"]["uefi"] = probe_e2e::CUT_VERSION; });
    const sandbox::Result r = Probe({"-ci", "--fmt", "json"});
    // The exit status stays 0 even though the command failed; the failure shows in the error
    // document and in the operation log.
    EXPECT_EQ(r.status, 0);
    // One error document in the document's place.
    ASSERT_TRUE(Json::accept(r.out)) << r.out;
    EXPECT_EQ(Json::parse(r.out), Json({{"error", {{"code", 2}, {"description", "Json data error."}}}}));
    EXPECT_GE(RunLogCount("Json data error."), 1u);
    ExpectRecords({"-ci", "--fmt", "json"}, "Failed");
}

// Commands that fail: what they print, a run-log record of the cause (for
// root), and "Failed" in the operation log.
struct ErrorCase {
    std::string name;
    // Prepares the machine through the fixture's public methods and must call UseMachine before
    // anything else.
    std::function<void(InfoE2E&)> machine;
    Args args;
    std::string out;
    // Part of a run-log line; not looked at when `asUser` is set.
    std::string runLog;
    bool asUser = false;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class Failures : public InfoE2E, public testing::WithParamInterface<ErrorCase> {};

TEST_P(Failures, PrintWhyAndFail)
{
    const ErrorCase& c = GetParam();
    // The machine comes before AsUser because UseMachine resets the options that AsUser extends.
    c.machine(*this);
    if (c.asUser) {
        AsUser();
    }
    const sandbox::Result r = Probe(c.args);
    // These failures also end with status 0, so a script has to read the output or the operation
    // log to notice them.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    // RunLogCount reads `logs`, whereas an unprivileged run writes its log below `home`.
    if (!c.asUser) {
        EXPECT_GE(RunLogCount(c.runLog), 1u) << c.runLog;
    }
    ExpectRecords(c.args, "Failed", c.asUser);
}

void WithoutLibraries(InfoE2E& test)
{
    // The fixture has to exist before a file can be taken out of its library directory.
    test.UseMachine("duo-2card.json");
    test.RemoveLibrary("libzvcl.so");
}

void BadDeviceId(InfoE2E& test)
{
    // Only the second chip of card 0 gets the bad id, yet the cases expect the whole report to be
    // refused.
    test.UseMachine(TEST_MACHINES + "/abnormal-card.json", [](Json& m) { m["cards"][0]["chips"][1]["logic_id"] = 65; });
}

void TwoCards(InfoE2E& test)
{
    // A machine with nothing wrong, for cases where the unprivileged user alone is the reason for
    // the failure.
    test.UseMachine("duo-2card.json");
}

void WithoutDriverVersion(InfoE2E& test)
{
    // Only the driver version query fails, so the cards themselves can still be read.
    test.UseMachine("duo-2card.json", [](Json& m) {
        m["faults"] = {{{"function", "zvcl_get_driver_version"}, {"result", -8005}}};
    });
}

void NoCards(InfoE2E& test)
{
    test.UseMachine("duo-2card.json", [](Json& m) { m = probe_e2e::NoCardMachine(); });
}

// Card 1's chips cannot be read: their logic ids and chip information fail.
void UnreadableChips(InfoE2E& test)
{
    // The "card" key limits both faults to card 1. Card 0 still answers, and the case that uses
    // this expects cardinfo to fail as a whole instead of listing half the machine.
    test.UseMachine("duo-2card.json", [](Json& m) {
        m["faults"] = {{{"function", "zvcl_get_device_logic_id"}, {"card", 1}, {"result", -8005}},
                       {{"function", "zvcl_get_device_chip_info"}, {"card", 1}, {"result", -8005}}};
    });
}

void CardWithoutDevices(InfoE2E& test)
{
    // Card 1 stays in the list but holds an empty array of chips, which is different from a card
    // that is missing.
    test.UseMachine("duo-2card.json", [](Json& m) { m["cards"][1]["chips"] = Json::array(); });
}

// The card list names a card 5 that the machine does not have.
void CardListWithAnUnknownCard(InfoE2E& test)
{
    test.UseMachine("duo-2card.json", [](Json& m) { m["card_list"] = {0, 1, 5}; });
}

// Builds the exact text of an error document: four blanks of indentation, sorted keys and one
// final newline. The failure cases compare whole strings, so the layout matters as much as the
// content.
std::string JsonError(int code, const std::string& description)
{
    return Json({{"error", {{"code", code}, {"description", description}}}}).dump(4) + "\n";
}

// The _TEXT strings carry no line ends because JSON descriptions use them as they are; the text
// output adds its own newlines to them in NOT_ROOT and NO_CARD_INFO.
const std::string NOT_ROOT_TEXT =
    "This command can only be executed by the root user! Please switch to root and try again.";
const std::string NO_CARD_INFO_TEXT = "Get allCardInfo failed! Check the installation status of driver!";
const std::string NO_DRIVER_TEXT = "Get driverInfo failed. Check the installation of driver!";
// Built from a string defined above it. Within one source file such constants are initialized in
// the order they are written, so the _TEXT definitions must stay first.
const std::string NOT_ROOT = NOT_ROOT_TEXT + "\n\n\n";
const std::string NO_CARD_INFO = NO_CARD_INFO_TEXT + "\n\n\n";
const std::string NO_LIBRARY_TEXT =
    "Failed to load the libzvcl.so dynamic library. Check the environment configuration dependency.";

// Where a text case and a JSON case share a machine, both must give the same sentence, the latter
// with a code: 19 for the missing library, 3 for a bad device id and 2 for the cardinfo failures.
// As the cardinfo cases share one code and often one sentence, the expected run-log line says more
// about the cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    testing::Values(
        // Without the device library every output gives the one code, 19.
        ErrorCase{"MissingLibrary", WithoutLibraries, {"-i"}, NO_LIBRARY_TEXT + "\n\n", "Load libzvcl.so failed!"},
        ErrorCase{"MissingLibraryDetail",
                  WithoutLibraries,
                  {"-i", "-dt"},
                  NO_LIBRARY_TEXT + "\n\n",
                  "Load libzvcl.so failed!"},
        ErrorCase{"MissingLibraryJson",
                  WithoutLibraries,
                  {"-i", "--fmt", "json"},
                  JsonError(19, NO_LIBRARY_TEXT),
                  "Load libzvcl.so failed!"},
        ErrorCase{"NoCards", NoCards, {"-i"}, NO_DEVICE_TEXT, "Init hardware infomation failed."},
        ErrorCase{"BadDeviceId", BadDeviceId, {"-i"}, PARAMETER_TEXT, "DeviceId is invalid!"},
        ErrorCase{"BadDeviceIdDetail", BadDeviceId, {"-i", "-dt"}, PARAMETER_TEXT, "DeviceId is invalid!"},
        ErrorCase{"BadDeviceIdJson",
                  BadDeviceId,
                  {"-i", "--fmt", "json"},
                  JsonError(3, "The parameter is incorrect, please check and enter the correct parameter"),
                  "DeviceId is invalid!"},
        ErrorCase{"CardInfoUser", TwoCards, {"-ci"}, NOT_ROOT, "", true},
        // With --fmt json every refusal of cardinfo is one error document.
        ErrorCase{"CardInfoUserJson", TwoCards, {"--cardinfo", "--fmt", "json"}, JsonError(2, NOT_ROOT_TEXT), "", true},
        ErrorCase{"CardInfoMissingLibrary", WithoutLibraries, {"-ci"}, NO_CARD_INFO, "Get allCardInfo failed!"},
        ErrorCase{"CardInfoDriverVersion",
                  WithoutDriverVersion,
                  {"-ci", "--fmt", "json"},
                  JsonError(2, NO_DRIVER_TEXT),
                  "Get driverInfo failed!"},
        // A machine without cards has no card information to show.
        ErrorCase{"CardInfoNoCards", NoCards, {"-ci"}, NO_CARD_INFO, "Version compat test get card list failed!"},
        ErrorCase{"CardInfoNoCardsJson",
                  NoCards,
                  {"-ci", "--fmt", "json"},
                  JsonError(2, NO_CARD_INFO_TEXT),
                  "Version compat test get card list failed!"},
        ErrorCase{"CardInfoUnreadableChipsJson",
                  UnreadableChips,
                  {"-ci", "--fmt", "json"},
                  JsonError(2, NO_CARD_INFO_TEXT),
                  "Get allCardInfo failed!"},
        ErrorCase{"CardInfoCardWithoutDevicesJson",
                  CardWithoutDevices,
                  {"-ci", "--fmt", "json"},
                  JsonError(2, NO_CARD_INFO_TEXT),
                  "Version compat test get chip list in card [0] failed!"},
        ErrorCase{"CardInfoUnknownCardJson",
                  CardListWithAnUnknownCard,
                  {"-ci", "--fmt", "json"},
                  JsonError(2, NO_CARD_INFO_TEXT),
                  "Version compat test get chip list in card [0] failed!"}),
    [](const testing::TestParamInfo<ErrorCase>& paramInfo) { return paramInfo.param.name; });

} // namespace
