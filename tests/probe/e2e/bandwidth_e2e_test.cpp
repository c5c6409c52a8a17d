// tamrix-probe bandwidth, end to end: the unmodified program against
// simulated machines (their fixture trees bound at the real paths in a
// sandbox), in text and JSON, with the option errors and their codes,
// injected failures, a missing optional symbol, stop requests, and the
// simulator's trace showing that every buffer, stream and event was released.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "failing_machines.hpp"
#include "sandbox.hpp"
#include "sim_machine_fixture.hpp"

namespace {

using Args = std::vector<std::string>;
using nlohmann::json;
using probe_e2e::CatalogueMachine;
using probe_e2e::Fast;
using probe_e2e::INVALID;
using probe_e2e::PeerFaultMachine;
using probe_e2e::PROBE;
using probe_e2e::StalledLinkMachine;
using probe_e2e::StalledPeerLinkMachine;

const std::string DASHES_67 = std::string(67, '-') + "\n";
const std::string DASHES_64 = std::string(64, '-') + "\n";
const std::string ONE_SIZE_HEADER = " ID  Size(Bytes)  Execute Times  Bandwidth(GB/s)  Elapsed Time(us) \n";
const std::string LADDER_HEADER = " Size(Bytes)  Execute Times  Bandwidth(GB/s)   Elapsed Time(us)\n";

using probe_e2e::Machine;

using BandwidthE2E = probe_e2e::TracedProbeTest;

// The rows of a table: the lines between the second dash line and the closing one.
std::vector<std::string> TableRows(const std::string& text, const std::string& title)
{
    std::vector<std::string> rows;
    const size_t start = text.find(title);
    if (start == std::string::npos) {
        return rows;
    }
    std::istringstream lines(text.substr(start));
    std::string line;
    int dashLines = 0;
    while (std::getline(lines, line) && dashLines < 3) {
        if (!line.empty() && line.find_first_not_of('-') == std::string::npos) {
            ++dashLines;
        } else if (dashLines == 2) {
            rows.push_back(line);
        }
    }
    return rows;
}

// The pattern of the two matrices of a run whose pairs fare alike in both
// directions: `rows` from the column header on.
std::string MatricesPattern(const std::string& rows)
{
    return "Unidirectional Peer to Peer Test Bandwidth Matrix \\(GB/s\\)\n" + rows + "\n\n" +
           "Bidirectional Peer to Peer Test Bandwidth Matrix \\(GB/s\\)\n" + rows + "\n\n";
}

double Number(const std::string& text)
{
    return std::stod(text.substr(0, text.find(' ')));
}

} // namespace

TEST_F(BandwidthE2E, DefaultRunsTheThreeTestsOverTheLadder)
{
    const Machine machine(Fast(CatalogueMachine("duo-2card"), 1));
    const sandbox::Result r = Probe(machine, {"--bw"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Outcome(), "Success");
    const size_t d2d = r.out.find("\nDevice to Device Test\nDevice  0: Tamrix 520P.\n" + DASHES_64 + LADDER_HEADER);
    const size_t d2h = r.out.find("Device to Host Test\nDevice  0: Tamrix 520P.\n" + DASHES_64 + LADDER_HEADER);
    const size_t h2d = r.out.find("Host to Device Test\nDevice  0: Tamrix 520P.\n" + DASHES_64 + LADDER_HEADER);
    ASSERT_EQ(d2d, 0u) << r.out;
    EXPECT_LT(d2d, d2h);
    EXPECT_LT(d2h, h2d);
    ASSERT_NE(h2d, std::string::npos);
    for (const char* title : {"Device to Device Test", "Device to Host Test", "Host to Device Test"}) {
        const std::vector<std::string> rows = TableRows(r.out, title);
        ASSERT_EQ(rows.size(), 25u) << title << "\n" << r.out;
        EXPECT_TRUE(std::regex_match(rows[0], std::regex(R"( {9}2 {10}5 +\d+\.\d{6} +\d+\.\d{2})"))) << rows[0];
        EXPECT_TRUE(std::regex_match(rows[24], std::regex(R"(  33554432 {10}5 +\d+\.\d{6} +\d+\.\d{2})"))) << rows[24];
    }
    EXPECT_EQ(r.out.substr(r.out.size() - 1 - DASHES_64.size()), DASHES_64 + "\n");
}

TEST_F(BandwidthE2E, EachSingleDeviceTestInTextAndJson)
{
    const Machine machine(Fast(CatalogueMachine("duo-2card")));
    struct Case {
        const char* type;
        const char* title;
    };
    const Case cases[] = {
        {"d2d", "Device to Device Test"}, {"d2h", "Device to Host Test"}, {"h2d", "Host to Device Test"}};
    for (const Case& c : cases) {
        sandbox::Result r = Probe(machine, {"--bw", "-t", c.type, "-d", "3", "-s", "200000", "-et", "2"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(
            r.out.find(std::string(c.title) + "\nDevice  3: Tamrix 520P.\n" + DASHES_67 + ONE_SIZE_HEADER + DASHES_67),
            0u)
            << r.out;
        const std::vector<std::string> rows = TableRows(r.out, c.title);
        ASSERT_EQ(rows.size(), 1u) << r.out;
        EXPECT_TRUE(std::regex_match(rows[0], std::regex(R"(  3      200000          2 +\d+\.\d{6} +\d+\.\d{2})")))
            << rows[0];
        EXPECT_EQ(Outcome(), "Success");

        r = Probe(machine, {"--bw", "-t", c.type, "-d", "3", "-s", "200000", "-et", "2", "--fmt", "json"});
        ASSERT_EQ(r.status, 0) << r.out;
        const json doc = json::parse(r.out);
        ASSERT_EQ(doc["bandwidths"].size(), 1u) << r.out;
        const json& test = doc["bandwidths"][0];
        EXPECT_EQ(test["type"], c.title);
        EXPECT_EQ(test["device_id"], 3);
        EXPECT_EQ(test["device_type"], "Tamrix 520P");
        ASSERT_EQ(test["results"].size(), 1u);
        const json& row = test["results"][0];
        EXPECT_EQ(row["size"], "200000 Bytes");
        EXPECT_EQ(row["execute_times"], 2);
        EXPECT_TRUE(std::regex_match(row["bandwidth"].get<std::string>(), std::regex(R"(\d+\.\d{6} GB/s)")));
        EXPECT_TRUE(std::regex_match(row["elapsed_time"].get<std::string>(), std::regex(R"(\d+\.\d{2} us)")));
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(r.out.find("    \"bandwidths\""), 2u); // indent 4
    }
}

TEST_F(BandwidthE2E, JsonOfTheThreeTestsInOrder)
{
    const Machine machine(Fast(CatalogueMachine("duo-2card"), 1));
    const sandbox::Result r = Probe(machine, {"--bw", "-s", "300000", "--fmt", "json"});
    ASSERT_EQ(r.status, 0) << r.out;
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc["bandwidths"].size(), 3u);
    EXPECT_EQ(doc["bandwidths"][0]["type"], "Device to Device Test");
    EXPECT_EQ(doc["bandwidths"][1]["type"], "Device to Host Test");
    EXPECT_EQ(doc["bandwidths"][2]["type"], "Host to Device Test");
    // A size alone runs forty copies.
    EXPECT_EQ(doc["bandwidths"][2]["results"][0]["execute_times"], 40);
    EXPECT_EQ(doc["bandwidths"][2]["results"][0]["size"], "300000 Bytes");
}

TEST_F(BandwidthE2E, KernelD2DOnATrainingCardShowsGigabytes)
{
    const Machine machine(Fast(CatalogueMachine("a2-server"), 2));
    sandbox::Result r = Probe(machine, {"--bw", "-t", "d2d", "-d", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> rows = TableRows(r.out, "Device to Device Test");
    ASSERT_EQ(rows.size(), 25u) << r.out;
    EXPECT_NE(r.out.find("    Size(GB)  Execute Times  Bandwidth(GB/s)   Elapsed Time(us)\n"), std::string::npos);
    EXPECT_TRUE(std::regex_match(rows[0], std::regex(R"(   26\.21            1 +\d+\.\d{6} +\d+\.\d{2})"))) << rows[0];
    EXPECT_EQ(TraceCalls("tmcopCreateKernel"), 1u);

    r = Probe(machine, {"--bw", "-t", "d2d", "-d", "1", "--fmt", "json"});
    ASSERT_EQ(r.status, 0) << r.out;
    const json row = json::parse(r.out)["bandwidths"][0]["results"][0];
    EXPECT_EQ(row["size"], "26.21 GB");
    EXPECT_EQ(row["execute_times"], 1);
    EXPECT_GT(Number(row["bandwidth"]), 0);

    // Size and execute times are fixed for this test here.
    r = Probe(machine, {"--bw", "-t", "d2d", "-s", "1024"});
    EXPECT_EQ(r.out.find(INVALID), 0u) << r.out;
    EXPECT_EQ(Outcome(), "Failed");
    EXPECT_TRUE(RunLogHas("found size and excutetimes options in 740B d2d mode. that is illegal!"));
}

TEST_F(BandwidthE2E, The520BFamilyOffersTheDeviceOptionOnly)
{
    const Machine machine(Fast(CatalogueMachine("a2-480")));
    sandbox::Result r = Probe(machine, {"--bw", "--fmt", "json"});
    ASSERT_EQ(r.status, 0) << r.out;
    const json test = json::parse(r.out)["bandwidths"][0];
    EXPECT_EQ(test["type"], "Device to Device Test");
    EXPECT_EQ(test["results"][0]["size"], "0.97 GB");

    r = Probe(machine, {"--bw", "-t", "h2d"});
    EXPECT_EQ(r.out.find(INVALID), 0u) << r.out;
    EXPECT_NE(r.out.find("e.g., tamrix-probe --bw -d 0\n"), std::string::npos);

    r = Probe(machine, {"--bw", "-h"});
    EXPECT_NE(r.out.find("e.g., tamrix-probe --bw -d 0\n\n*Note*\nThe d2d step is set to a fixed value of 0.97 GB.\n"
                         "The execute time is set to a fixed value of 1.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("--type"), std::string::npos);
}

TEST_F(BandwidthE2E, PeerPairInTextAndJson)
{
    const Machine machine(CatalogueMachine("training-740a"));
    sandbox::Result r = Probe(machine, {"--bw", "-t", "p2p", "-ds", "0", "-dd", "5", "-s", "65536", "-et", "2"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Unidirectional Peer to Peer Test\nDevice  0 (Tamrix 740 A) to Device  5 (Tamrix 740 A)\n" +
                         DASHES_67 + ONE_SIZE_HEADER + DASHES_67),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("Bidirectional Peer to Peer Test\nTransfer between Device  0 (Tamrix 740 A) and Device  5 "
                         "(Tamrix 740 A)\n" +
                         DASHES_67 + ONE_SIZE_HEADER + DASHES_67),
              std::string::npos)
        << r.out;
    const std::vector<std::string> rows = TableRows(r.out, "Bidirectional Peer to Peer Test");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(std::regex_match(rows[0], std::regex(R"(  0       65536          2 +\d+\.\d{6} +\d+\.\d{2})")))
        << rows[0];
    // Routed through device 4 on this card type.
    EXPECT_TRUE(std::any_of(traceLines.begin(), traceLines.end(), [](const std::string& line) {
        return std::regex_search(line, std::regex(R"( tmcrtMemcpyAsync\(D5#\d+, 32768, D4#)"));
    }));

    r = Probe(machine, {"--bw", "-t", "p2p", "-ds", "0", "-dd", "5", "-s", "65536", "-et", "2", "--fmt", "json"});
    ASSERT_EQ(r.status, 0) << r.out;
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc["bandwidths"].size(), 2u);
    for (const json& test : doc["bandwidths"]) {
        EXPECT_EQ(test["source_device_id"], 0);
        EXPECT_EQ(test["target_device_id"], 5);
        EXPECT_EQ(test["target_device_type"], "Tamrix 740 A");
        EXPECT_EQ(test["results"][0]["execute_times"], 2);
    }
    EXPECT_EQ(doc["bandwidths"][0]["type"], "Unidirectional Peer to Peer Test");
    EXPECT_EQ(doc["bandwidths"][1]["type"], "Bidirectional Peer to Peer Test");
    EXPECT_GT(Number(doc["bandwidths"][0]["results"][0]["bandwidth"]), 0);
    EXPECT_GT(Number(doc["bandwidths"][1]["results"][0]["bandwidth"]), 0);
}

// The matrix shows a pair that failed as "NA", and a warning names it and
// why; the command still fails. In JSON one document holds each pair's two
// test objects (none of the failed pair's has results), the error and the
// warning.
TEST_F(BandwidthE2E, MatrixShowsAFailedPairAsNotAvailable)
{
    const Machine machine(probe_e2e::FailedPeerAccessMachine());
    sandbox::Result r = Probe(machine, {"--bw", "-t", "p2p"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string abnormal = "The status of the device that corresponds to the ID is abnormal.";
    const std::string failed =
        "The peer-to-peer pair 0 -> 1 failed: peer access between device 0 and device 1 could not be enabled";
    const std::regex matrix(MatricesPattern("   D\\\\D   0     1     \n"
                                            "   0     \\*\\*\\*   NA    \n"
                                            "   1     \\d+\\.\\d\\d *\\*\\*\\*   \n") +
                            abnormal + "\n\n\nWarning\\(s\\):\n - " + failed + "\n");
    EXPECT_TRUE(std::regex_match(r.out, matrix)) << r.out;
    EXPECT_EQ(Outcome(), "Failed");

    r = Probe(machine, {"--bw", "-t", "p2p", "--fmt", "json"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["error"], json({{"code", 11}, {"description", abnormal}})) << r.out;
    EXPECT_EQ(doc["warnings"], json({failed}));
    const json& tests = doc["bandwidths"];
    ASSERT_EQ(tests.size(), 4u) << r.out;
    for (size_t i = 0; i < tests.size(); ++i) {
        const json& test = tests[i];
        EXPECT_EQ(test["type"], i % 2 == 0 ? "Unidirectional Peer to Peer Test" : "Bidirectional Peer to Peer Test");
        EXPECT_EQ(test["source_device_id"], i < 2 ? 0 : 1);
        EXPECT_EQ(test["target_device_id"], i < 2 ? 1 : 0);
        ASSERT_EQ(test.contains("results"), i >= 2) << r.out;
        if (i >= 2) {
            EXPECT_EQ(test["results"][0]["size"], "134217728 Bytes");
            EXPECT_GT(Number(test["results"][0]["bandwidth"]), 0);
        }
    }
    EXPECT_EQ(Outcome(), "Failed");
}

// The notice succeeds as the command's answer; in JSON it is the warning of
// a document without tests, the pair's and the matrix's alike.
TEST_F(BandwidthE2E, PeerTestOnlyOnTrainingCards)
{
    const Machine machine(Fast(CatalogueMachine("duo-2card"), 1));
    const std::string notice = "The P2P bandwidth is only supported on training devices with Tamrix 740 series chips.";
    sandbox::Result r = Probe(machine, {"--bw", "-t", "p2p", "-ds", "0", "-dd", "1"});
    EXPECT_EQ(r.out, notice + "\n\n");
    EXPECT_EQ(Outcome(), "Success");
    for (const Args& args : {Args{"--bw", "-t", "p2p", "-ds", "0", "-dd", "1", "--fmt", "json"},
                             Args{"--bw", "-t", "p2p", "--fmt", "json"}}) {
        r = Probe(machine, args);
        ASSERT_TRUE(json::accept(r.out)) << r.out;
        EXPECT_EQ(json::parse(r.out), json({{"bandwidths", json::array()}, {"warnings", {notice}}}));
        EXPECT_EQ(Outcome(), "Success");
    }
}

// The board of eight routes a pair across its two groups of four through
// the source's partner, device i + 4 or i - 4. On a machine that lacks the
// partner the pair is copied directly, as the pairs within a group are; a
// partner that is there still carries the copies, on five cards as on eight.
TEST_F(BandwidthE2E, PeerPairsRouteOnlyThroughDevicesThatAreThere)
{
    // The hops of the last run: the peer copies from a device to another.
    const auto copied = [this](int source, int destination) {
        const std::regex copy(" tmcrtMemcpyAsync\\(D" + std::to_string(destination) + "#\\d+, \\d+, D" +
                              std::to_string(source) + "#");
        return std::any_of(traceLines.begin(), traceLines.end(),
                           [&](const std::string& line) { return std::regex_search(line, copy); });
    };
    const auto measured = [](const sandbox::Result& r) {
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(json::accept(r.out)) << r.out;
        const json doc = json::parse(r.out);
        EXPECT_FALSE(doc.contains("error")) << r.out;
        EXPECT_FALSE(doc.contains("warnings")) << r.out;
        ASSERT_EQ(doc["bandwidths"].size(), 2u) << r.out;
        for (const json& test : doc["bandwidths"]) {
            EXPECT_GT(Number(test["results"][0]["bandwidth"]), 0) << r.out;
        }
    };
    const Args pair{"--bw", "-t", "p2p", "-s", "4096", "-et", "2", "--fmt", "json", "-ds"};
    const Machine five(Fast(CatalogueMachine("training-740a"), 5));
    for (const int source : {1, 2, 3}) {
        SCOPED_TRACE(source);
        Args args = pair;
        args.insert(args.end(), {std::to_string(source), "-dd", "4"});
        measured(Probe(five, args));
        EXPECT_EQ(Outcome(), "Success");
        EXPECT_TRUE(copied(source, 4));
        EXPECT_FALSE(TraceNamesDevice(source + 4));
    }
    Args back = pair;
    back.insert(back.end(), {"4", "-dd", "1"});
    measured(Probe(five, back));
    EXPECT_TRUE(copied(4, 0) && copied(0, 1));
    EXPECT_FALSE(copied(4, 1));

    const Machine eight(Fast(CatalogueMachine("training-740a")));
    Args across = pair;
    across.insert(across.end(), {"1", "-dd", "4"});
    measured(Probe(eight, across));
    EXPECT_TRUE(copied(1, 5) && copied(5, 4));
    EXPECT_FALSE(copied(1, 4));
}

// Devices 1 and 4 of the board, its other modules absent: the matrix
// measures both pairs, each routed through an absent device on the full
// board, directly.
TEST_F(BandwidthE2E, MatrixMeasuresPairsWhoseRouteDeviceIsAbsent)
{
    json description = Fast(CatalogueMachine("training-740a"));
    description["runtime"]["links"]["p2p"] = {{"gbps", 0}, {"latency_us", 0}};
    description["cards"] = {description["cards"][1], description["cards"][4]};
    description["cards"][0]["chips"][0]["logic_id"] = 1;
    description["cards"][1]["chips"][0]["logic_id"] = 4;
    const Machine machine(description);
    const sandbox::Result r = Probe(machine, {"--bw", "-t", "p2p"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex matrix(MatricesPattern("   D\\\\D   1     4     \n"
                                            "   1     \\*\\*\\*   \\d+\\.\\d\\d *\n"
                                            "   4     \\d+\\.\\d\\d *\\*\\*\\*   \n"));
    EXPECT_TRUE(std::regex_match(r.out, matrix)) << r.out;
    EXPECT_EQ(Outcome(), "Success");
    EXPECT_FALSE(TraceNamesDevice(0));
    EXPECT_FALSE(TraceNamesDevice(5));
}

TEST_F(BandwidthE2E, OptionErrorsAndTheirCodes)
{
    const Machine machine(Fast(CatalogueMachine("duo-2card"), 1));
    // Refused by the command's checks: the invalid-command message.
    ExpectRefused(machine,
                  {
                      {{"--bw", "-t", "D2D"}, ""},
                      {{"--bw", "-t", "p2p", "-ds", "0"}, ""},
                      {{"--bw", "-t", "p2p", "-ds", "1", "-dd", "1"}, ""},
                      {{"--bw", "-t", "p2p", "-d", "0"}, ""},
                      {{"--bw", "-t", "h2d", "-ds", "0", "-dd", "1"}, ""},
                      {{"--bw", "-et", "70000"}, ""},
                      {{"--bw", "-s", "4294967296"}, ""},
                      {{"--bw", "-d", "x"}, ""},
                  },
                  "e.g., tamrix-probe --bw -t d2d -d 0\n", "tmcrtMemcpy");
    // Accepted by the command, refused by the test: the code's message.
    struct Case {
        Args args;
        const char* message;
    };
    const Case failing[] = {
        {{"--bw", "-t", "h2d", "-et", "2000"},
         "The number of execution times is invalid. For details about the value range, see the Help information.\n\n"},
        {{"--bw", "-t", "d2h", "-s", "0"},
         "The size of data to be transferred is invalid. For details about the value range, see the Help "
         "information.\n\n"},
        {{"--bw", "-t", "d2d", "-s", "536870913"},
         "The size of data to be transferred is invalid. For details about the value range, see the Help "
         "information.\n\n"},
        {{"--bw", "-t", "d2d", "-d", "64"},
         "The device ID does not exist or is invalid. For details about the value range, see the help "
         "information.\n\n"},
    };
    for (const Case& c : failing) {
        const sandbox::Result r = Probe(machine, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.message) << c.args[2];
        EXPECT_EQ(Outcome(), "Failed");
    }
    const sandbox::Result json = Probe(machine, {"--bw", "-t", "h2d", "-et", "0", "--fmt", "json"});
    EXPECT_EQ(json::parse(json.out)["error"]["code"], 12) << json.out;
    EXPECT_TRUE(probe_e2e::EndsWith(json.out, "}\n")) << json.out;
}

TEST_F(BandwidthE2E, AxServerRefusesPairsAcrossItsHalves)
{
    json description = Fast(CatalogueMachine("a2-server"), 2);
    description["defaults"]["board_id"] = 80; // card type 17
    const Machine machine(description);
    sandbox::Result r = Probe(machine, {"--bw", "-t", "p2p", "-ds", "3", "-dd", "12"});
    EXPECT_EQ(r.out, "740B AX 8 pcs copy is not supported.!! \n\n"
                     "The parameter is incorrect, please check and enter the correct parameter\n\n");
    EXPECT_EQ(Outcome(), "Failed");
    // In JSON the notice is a warning of the error's document.
    r = Probe(machine, {"--bw", "-t", "p2p", "-ds", "3", "-dd", "12", "--fmt", "json"});
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    EXPECT_EQ(json::parse(r.out),
              json({{"error",
                     {{"code", 3},
                      {"description", "The parameter is incorrect, please check and enter the correct parameter"}}},
                    {"warnings", {"740B AX 8 pcs copy is not supported.!!"}}}));
    EXPECT_EQ(Outcome(), "Failed");
}

TEST_F(BandwidthE2E, InjectedCopyFailureIsReportedNotMeasuredAsZero)
{
    const Machine machine(
        Fast(CatalogueMachine("duo-2card"), 1, {{{"function", "tmcrtMemcpy"}, {"device", 1}, {"result", 507899}}}));
    sandbox::Result r = Probe(machine, {"--bw", "-t", "h2d", "-d", "1", "-s", "200000"});
    EXPECT_EQ(r.out.find("Error code [0x2] is displayed."), 0u) << r.out;
    EXPECT_EQ(r.out.find("Host to Device Test\n"), std::string::npos);
    EXPECT_EQ(Outcome(), "Failed");
    EXPECT_TRUE(RunLogHas("No copy of 200000 bytes succeeded on device 1."));
    // The warning names the test, the device and the copies.
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\nWarning\\(s\\):\n - Host to Device Test: ([0-9]+) of \\1 copies failed on device 1 "
                          "\\(200000 bytes\\)\n")))
        << r.out;

    // Another device of the machine is measured as usual.
    r = Probe(machine, {"--bw", "-t", "h2d", "-d", "0", "-s", "200000"});
    EXPECT_EQ(r.out.find("Host to Device Test"), 0u) << r.out;
    EXPECT_EQ(Outcome(), "Success");
}

// Copies that fail among others that succeed: the figure of the others is
// printed with a warning that counts the failed ones, and the command fails.
TEST_F(BandwidthE2E, PartlyFailedCopiesAreCountedBesideTheFigure)
{
    const Machine machine(Fast(CatalogueMachine("duo-2card"), 1,
                               {{{"function", "tmcrtMemcpyAsync"}, {"device", 1}, {"result", 207001}, {"count", 4}}}));
    const Args args{"--bw", "-t", "d2d", "-d", "1", "-s", "1048576", "-et", "5"};
    sandbox::Result r = Probe(machine, args);
    EXPECT_EQ(TableRows(r.out, "Device to Device Test").size(), 1u) << r.out;
    EXPECT_TRUE(probe_e2e::EndsWith(
        r.out, "\nWarning(s):\n - Device to Device Test: 4 of 5 copies failed on device 1 (1048576 bytes)\n"))
        << r.out;
    EXPECT_EQ(Outcome(), "Failed");

    Args json_args = args;
    json_args.insert(json_args.end(), {"--fmt", "json"});
    r = Probe(machine, json_args);
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["bandwidths"][0]["results"].size(), 1u);
    EXPECT_EQ(doc["warnings"], json({"Device to Device Test: 4 of 5 copies failed on device 1 (1048576 bytes)"}));
    EXPECT_EQ(Outcome(), "Failed");
}

// Device 1 stops starting copies after its sixth: the pair 1 -> 0, whose
// backward copies device 1 starts, gives no figure (the events around the
// copies that never ran would time nothing), fails, and a warning names the
// pair and what device 1 failed to do; in text and in JSON.
TEST_F(BandwidthE2E, FailedPeerCopiesFailThePairWithoutAFigure)
{
    const Machine machine(PeerFaultMachine("tmcrtMemcpyAsync", 6));
    const std::string failed = "The peer-to-peer pair 1 -> 0 failed: device 1 did not start a copy (error 507899)";
    sandbox::Result r = Probe(machine, {"--bw", "-t", "p2p", "-ds", "1", "-dd", "0"});
    // Copies from device 0 to device 1 that device 1 did not start.
    EXPECT_TRUE(std::any_of(traceLines.begin(), traceLines.end(), [](const std::string& line) {
        return line.find(" tmcrtMemcpyAsync(D1#") != std::string::npos && line.find(", D0#") != std::string::npos &&
               probe_e2e::EndsWith(line, " = 507899 fault");
    }));
    EXPECT_EQ(r.out.find("Error code [0x2] is displayed."), 0u) << r.out;
    EXPECT_TRUE(probe_e2e::EndsWith(r.out, "\n\nWarning(s):\n - " + failed + "\n")) << r.out;
    EXPECT_EQ(r.out.find("Peer to Peer Test"), std::string::npos) << r.out;
    EXPECT_EQ(Outcome(), "Failed");

    r = Probe(machine, {"--bw", "-t", "p2p", "-ds", "1", "-dd", "0", "--fmt", "json"});
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["error"]["code"], 2) << r.out;
    EXPECT_EQ(doc["warnings"], json({failed}));
    EXPECT_FALSE(doc.contains("bandwidths")) << r.out;
    EXPECT_EQ(Outcome(), "Failed");
}

// A runtime call of the peer copies that fails on device 1 after some that
// succeeded: a copy (or the read-back that checks one), a time stamp, the
// wait for the copies, their time. The matrix shows NA for every figure
// that device 1 took part in; the unidirectional 1 -> 0, whose copies run
// on device 0, keeps its figure. A warning names the pairs, the device and
// what it failed to do.
TEST_F(BandwidthE2E, MatrixNamesThePairsAndTheDeviceOfFailedPeerCalls)
{
    struct Case {
        const char* function;
        int after;
        std::vector<std::string> warnings;
    };
    const std::string both = "The peer-to-peer pairs 0 -> 1 and 1 -> 0 failed: device 1 did not ";
    const Case cases[] = {
        {"tmcrtMemcpyAsync",
         6,
         {"The peer-to-peer pair 0 -> 1 failed: device 1 did not read back a copy (error 507899)",
          "The peer-to-peer pair 1 -> 0 failed: device 1 did not start a copy (error 507899)"}},
        {"tmcrtEventElapsedTime", 2, {both + "give the time of the copies (error 507899)"}},
        {"tmcrtSynchronizeStream", 4, {both + "complete the copies (error 507899)"}},
        {"tmcrtRecordEvent", 3, {both + "record a time stamp of the copies (error 507899)"}},
    };
    const std::regex matrices("Unidirectional Peer to Peer Test Bandwidth Matrix \\(GB/s\\)\n"
                              "   D\\\\D   0     1     \n"
                              "   0     \\*\\*\\*   NA    \n"
                              "   1     [0-9]+\\.[0-9]{2} *\\*\\*\\*   \n\n\n"
                              "Bidirectional Peer to Peer Test Bandwidth Matrix \\(GB/s\\)\n"
                              "   D\\\\D   0     1     \n"
                              "   0     \\*\\*\\*   NA    \n"
                              "   1     NA    \\*\\*\\*   \n\n\n"
                              "Error code \\[0x2\\] is displayed\\.[^\n]*\n[^\n]*\n\n\n"
                              "Warning\\(s\\):\n([\\s\\S]*)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const Machine machine(PeerFaultMachine(c.function, c.after));
        const sandbox::Result r = Probe(machine, {"--bw", "-t", "p2p"});
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(r.out, parts, matrices)) << r.out;
        std::string warnings;
        for (const std::string& warning : c.warnings) {
            warnings += " - " + warning + "\n";
        }
        EXPECT_EQ(parts[1].str(), warnings);
        EXPECT_EQ(Outcome(), "Failed");
    }
}

// ------------------------------------------------------------ stop requests

const std::string STOPPED = "The test was stopped on request before it finished.\n\n";

// A JSON run that a stop ended: the notice alone on standard error, the
// error document of the stop alone on standard output.
void ExpectStoppedDocument(const sandbox::Result& r)
{
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Waiting for finish.\n");
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    EXPECT_EQ(json::parse(r.out)["error"]["code"], 29);
    EXPECT_EQ(r.out.back(), '\n');
}

// Eight devices whose peer copies of the matrix's 128 MiB take half a second
// each: the whole matrix (56 pairs, 6 samples each) would take minutes.
json SlowPeerMachine()
{
    json machine = Fast(CatalogueMachine("training-740a"));
    machine["runtime"]["links"]["p2p"] = {{"gbps", 0.25}, {"latency_us", 0}};
    return machine;
}

// SIGTERM during the all-pairs matrix: the pair in hand ends its sample, the
// devices and memory are released (the trace shows nothing left), the
// matrix shows what was measured, and the command ends as failed.
TEST_F(BandwidthE2E, StopRequestEndsTheMatrixAfterTheUnitInHand)
{
    const Machine machine(SlowPeerMachine());
    std::chrono::duration<double> stoppedAfter{};
    const sandbox::Result r = ProbeStopped(machine, {"--bw", "-t", "p2p"}, R"( tmcrtMemcpyAsync\()", 1, &stoppedAfter);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    probe_e2e::ExpectStoppedWithin(stoppedAfter);
    EXPECT_EQ(r.out.find("Waiting for finish.\n"), 0u) << r.out;
    const size_t uni = r.out.find("Unidirectional Peer to Peer Test Bandwidth Matrix (GB/s)\n");
    const size_t bi = r.out.find("Bidirectional Peer to Peer Test Bandwidth Matrix (GB/s)\n");
    ASSERT_NE(uni, std::string::npos) << r.out;
    ASSERT_NE(bi, std::string::npos) << r.out;
    EXPECT_NE(r.out.substr(uni, bi - uni).find("NA    "), std::string::npos) << "pairs left unmeasured";
    EXPECT_TRUE(probe_e2e::EndsWith(r.out, STOPPED)) << r.out;
    EXPECT_EQ(Outcome(), "Failed");
    EXPECT_TRUE(RunLogHas("was interrupted by a stop request."));
    EXPECT_GT(TraceCalls("tmcrtResetDeviceWithoutTsdVXX"), 0u);
}

// A second SIGTERM while the first is honoured ends the program at once, by
// the signal itself; the operation log still gets its last word.
TEST_F(BandwidthE2E, SecondStopSignalEndsTheProgramAtOnce)
{
    const Machine machine(SlowPeerMachine());
    std::chrono::duration<double> stoppedAfter{};
    const sandbox::Result r = ProbeStopped(machine, {"--bw", "-t", "p2p"}, R"( tmcrtMemcpyAsync\()", 2, &stoppedAfter);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out;
    probe_e2e::ExpectStoppedWithin(stoppedAfter);
    probe_e2e::ExpectRecords(logs->Path(), {"--bw", "-t", "p2p"}, "Failed");
}

// A run stopped by two SIGTERMs while the operation log is locked by another
// writer (as a rotation in another process locks it): the second signal
// comes once the stopped command waits to write its outcome.
struct OutcomeHeldRun {
    sandbox::Result result;
    bool endedWhileHeld = false;                 // within a second of the second signal
    std::chrono::duration<double> afterSecond{}; // from the second signal to the end
};

// The second stop signal waits for the outcome record in hand instead of
// ending the program under it, and the record waits for the log's lock
// within a bound: released in time, the log says "Failed" and the signal
// then ends the program; never released, the record is written without the
// lock once the bound is over, and the program ends as well.
TEST_F(BandwidthE2E, SecondStopSignalWaitsForTheOutcomeInHand)
{
    json description = Fast(CatalogueMachine("duo-2card"), 1);
    description["runtime"]["links"]["h2d"] = {{"gbps", 0.02}, {"latency_us", 0}};
    const Machine machine(description);
    const Args args{"--bw", "-t", "h2d"};
    // Waits until the program has ended or the time is `until`.
    const auto awaitEnd = [](const std::atomic<bool>& ended, std::chrono::steady_clock::time_point until) {
        while (!ended && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    const auto heldRun = [&](bool release) {
        OutcomeHeldRun run;
        std::atomic<bool> ended{false};
        std::thread probe = StartProbe(machine, args, run.result, ended);
        const pid_t pid = AwaitTrace(R"( tmcrtMemcpy\(D0#)", ended);
        probe_e2e::FileLock opLog(*logs / "tamrix-probe-operation.log");
        EXPECT_GT(pid, 0);
        if (pid > 0) {
            kill(pid, SIGTERM);
            (void)opLog.AwaitWaiter(ended);
            kill(pid, SIGTERM);
            const auto second = std::chrono::steady_clock::now();
            awaitEnd(ended, second + std::chrono::seconds(1));
            run.endedWhileHeld = ended;
            if (!release) {
                // The bound, with time to spare for a busy host; the lock is
                // given up then at the latest.
                awaitEnd(ended, second + std::chrono::seconds(60));
            }
            opLog.Release();
            probe.join();
            run.afterSecond = std::chrono::steady_clock::now() - second;
        } else {
            probe.join();
        }
        return run;
    };
    // Under ThreadSanitizer a signal may be dropped (see ProbeStopped): a run
    // that does not end by the signal is run again, three runs at most.
    const auto heldRunEndingBySignal = [&](bool release) {
        OutcomeHeldRun run = heldRun(release);
        for (int attempt = 1; probe_e2e::kSignalsMayBeDropped && run.result.status != 128 + SIGTERM && attempt < 3;
             ++attempt) {
            run = heldRun(release);
        }
        return run;
    };

    OutcomeHeldRun run = heldRunEndingBySignal(true);
    EXPECT_FALSE(run.endedWhileHeld);
    EXPECT_EQ(run.result.status, 128 + SIGTERM) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.out.rfind("Waiting for finish.\n", 0), 0u) << run.result.out;
    probe_e2e::ExpectRecords(logs->Path(), args, "Failed");

    run = heldRunEndingBySignal(false);
    EXPECT_FALSE(run.endedWhileHeld);
    EXPECT_EQ(run.result.status, 128 + SIGTERM) << run.result.out << run.result.err;
    // The record waited for the lock (three seconds from before the second
    // signal) and then for nothing more.
    EXPECT_GE(run.afterSecond, std::chrono::seconds(2)) << "the write in hand is waited for";
    probe_e2e::ExpectStoppedWithin(run.afterSecond);
    probe_e2e::ExpectRecords(logs->Path(), args, "Failed");
    EXPECT_TRUE(RunLogHas("Another process held the lock of the operation log for more than 3 s: the record was "
                          "written without it."));
    EXPECT_FALSE(RunLogHas("The outcome of the command line was not written within"));
}

// A stop that comes before the command has read its options (held there by
// a run log that another writer has locked): in JSON the notice still goes
// to standard error, and standard output holds the error document alone.
TEST_F(BandwidthE2E, EarlyStopInJsonLeavesTheDocumentAlone)
{
    const Machine machine(Fast(CatalogueMachine("duo-2card"), 1));
    const Args args{"--bw", "-t", "h2d", "-d", "0", "--fmt", "json"};
    const sandbox::Result r = ProbeStoppedAfterExecuting(machine, args);
    ExpectStoppedDocument(r);
    EXPECT_EQ(Outcome(), "Failed");
}

// A stopped ladder prints the sizes it measured in text; in JSON the error
// document stays alone on standard output, the notice going to standard
// error.
TEST_F(BandwidthE2E, StoppedLadderShowsTheSizesMeasured)
{
    json description = Fast(CatalogueMachine("duo-2card"), 1);
    description["runtime"]["links"]["h2d"] = {{"gbps", 0.02}, {"latency_us", 0}};
    const Machine machine(description);
    // The copies of 131072 bytes: sizes 2 .. 65536 are measured by then.
    std::chrono::duration<double> stoppedAfter{};
    sandbox::Result r = ProbeStopped(machine, {"--bw", "-t", "h2d"},
                                     R"( tmcrtMemcpy\(D0#\d+, 131072, H#\d+, 131072, 1\))", 1, &stoppedAfter);
    ASSERT_EQ(r.status, 0) << r.err;
    probe_e2e::ExpectStoppedWithin(stoppedAfter);
    EXPECT_EQ(r.out.find("Waiting for finish.\nHost to Device Test\nDevice  0: "), 0u) << r.out;
    const std::vector<std::string> rows = TableRows(r.out, "Host to Device Test");
    EXPECT_GE(rows.size(), 16u) << r.out;
    EXPECT_LT(rows.size(), 25u) << r.out;
    for (const std::string& row : rows) {
        EXPECT_TRUE(std::regex_match(row, std::regex(R"( +\d+ +5 +\d+\.\d{6} +\d+\.\d{2})"))) << row;
    }
    EXPECT_TRUE(probe_e2e::EndsWith(r.out, STOPPED)) << r.out;
    EXPECT_EQ(Outcome(), "Failed");

    r = ProbeStopped(machine, {"--bw", "-t", "h2d", "--fmt", "json"}, R"( tmcrtMemcpy\(D0#)", 1, &stoppedAfter);
    ExpectStoppedDocument(r);
    EXPECT_EQ(Outcome(), "Failed");
}

// One device's failed query is reported as what happened, not as the
// absence of the device asked for; an absent device still is one.
TEST_F(BandwidthE2E, FailedQueryOfAnotherDeviceIsNotReportedAsAbsence)
{
    const Machine machine(
        Fast(CatalogueMachine("duo-2card"), 0,
             {{{"function", "zvcl_get_device_pcie_info_v2"}, {"card", 1}, {"chip", 0}, {"result", -8005}}}));
    sandbox::Result r = Probe(machine, {"--bw", "-t", "h2d", "-d", "0", "-s", "1024"});
    EXPECT_EQ(r.out.find("Error code [0x10000003] is displayed."), 0u) << r.out;
    EXPECT_TRUE(RunLogHas("Call zvcl_get_device_pcie_info_v2(cardId = 1, chipId = 0) failed, ret = -8005."));
    EXPECT_TRUE(RunLogHas("Device 0 cannot be tested: a device query failed, ret = 0x10000003."));
    EXPECT_EQ(Outcome(), "Failed");

    r = Probe(machine, {"--bw", "-t", "h2d", "-d", "9", "-s", "1024"});
    EXPECT_EQ(r.out, "The device ID does not exist or is invalid. For details about the value range, see the help "
                     "information.\n\n");
}

TEST_F(BandwidthE2E, MissingOptionalExecutionEntryIsAnError)
{
    json description = Fast(CatalogueMachine("a2-server"), 1);
    description["omit_symbols"] = {"tmcopExecuteV2"};
    const Machine machine(description);
    const sandbox::Result r = Probe(machine, {"--bw", "-t", "d2d", "--fmt", "json"});
    EXPECT_EQ(json::parse(r.out)["error"]["code"], 2) << r.out;
    EXPECT_EQ(Outcome(), "Failed");
    EXPECT_TRUE(RunLogHas("tmcopExecuteV2 is not available in libtamrixcl.so."));
    EXPECT_EQ(TraceCalls("tmcopExecuteV2"), 0u);
}

// ------------------------------------------------------------ stalled links

// A copy that misses the "BandWidth" limit fails the test, naming the copy
// and the device, in text and in JSON.
TEST_F(BandwidthE2E, ACopyPastItsTimeLimitFailsTheTest)
{
    stalledChip = true;
    const Machine machine(StalledLinkMachine("h2d"));
    config = R"({"TimeOut": {"BandWidth": 2}})";
    const std::string late = "The host-to-device copy on device 0 did not finish within 2 s.";
    sandbox::Result r = Probe(machine, {"--bw", "-t", "h2d", "-d", "0", "-s", "33554432"});
    EXPECT_TRUE(probe_e2e::EndsWith(r.out, late + "\n\n")) << r.out;
    EXPECT_EQ(Outcome(), "Failed");
    r = Probe(machine, {"--bw", "-t", "h2d", "-d", "0", "-s", "33554432", "--fmt", "json"});
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    EXPECT_EQ(json::parse(r.out), json({{"error", {{"code", 30}, {"description", late}}}}));
    EXPECT_EQ(Outcome(), "Failed");
}

// The device-to-device kernel of a training card that misses the limit fails
// the test the same way; nothing of its launch is released under it.
TEST_F(BandwidthE2E, AKernelPastItsTimeLimitIsLeftToTheRuntime)
{
    stalledChip = true;
    const Machine machine(StalledLinkMachine("d2d", "a2-server"));
    config = R"({"TimeOut": {"BandWidth": 2}})";
    const sandbox::Result r = Probe(machine, {"--bw", "-t", "d2d", "-d", "0"});
    const std::string late = "The device-to-device kernel on device 0 did not finish within 2 s.";
    EXPECT_TRUE(probe_e2e::EndsWith(r.out, late + "\n\n")) << r.out;
    EXPECT_EQ(Outcome(), "Failed");
    EXPECT_TRUE(RunLogHas("The stream and memory of the device-to-device kernel on device 0 are left to the runtime."));
    EXPECT_EQ(TraceCalls("tmcopExecuteV2"), 1u);
    for (const char* release : {"tmcrtDestroyStream", "tmcrtDestroyEvent", "tmcDestroyDataBuffer",
                                "tmcDestroyTensorDesc", "tmcopDestroyAttr"}) {
        EXPECT_EQ(TraceCalls(release), 0u) << release;
    }
}

// A copy or kernel given up is left as it is, and so is its device: after
// its launch the trace shows no release and no reset, in each test of one
// device.
TEST_F(BandwidthE2E, AGivenUpCopyOrKernelLeavesItsDeviceAlone)
{
    stalledChip = true;
    config = R"({"TimeOut": {"BandWidth": 2}})";
    struct Case {
        json machine;
        Args args;
        const char* launch;             // the trace line that starts the work given up
        std::vector<std::string> after; // the runtime's calls after it
    };
    const Case cases[] = {
        {StalledLinkMachine("d2d"), {"--bw", "-t", "d2d", "-d", "0", "-s", "33554432"}, R"( tmcrtMemcpyAsync\()", {}},
        // The host copies (d2h the same way) run on threads that select the
        // device first.
        {StalledLinkMachine("h2d"), {"--bw", "-t", "h2d", "-d", "0", "-s", "33554432"}, R"( tmcrtSetDevice\()", {}},
        {StalledLinkMachine("d2d", "a2-server"),
         {"--bw", "-t", "d2d", "-d", "0"},
         R"( tmcopExecuteV2\()",
         {"tmcrtRecordEvent"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(probe_e2e::Joined(c.args) + " on " + c.machine["description"].get<std::string>());
        const Machine machine(c.machine);
        const sandbox::Result r = Probe(machine, c.args);
        EXPECT_TRUE(probe_e2e::EndsWith(r.out, "on device 0 did not finish within 2 s.\n\n")) << r.out;
        EXPECT_EQ(Outcome(), "Failed");
        EXPECT_EQ(RuntimeCallNamesAfter(c.launch), c.after);
    }
}

// A matrix whose first device stalls (its outgoing peer-to-peer link moves
// 10 kB/s): the first copy out of it is given up after the time limit, and
// both devices of that copy, the stalled one and the one whose stream holds
// the copy, take no more work. Every pair shows NA (each pair involves one of
// them, and the first copy measured nothing), the warnings name the pairs
// left out for each device and the copy it holds, and the stalled chip costs
// the run one time limit, not one per pair; after the copy given up, the
// trace shows no call on any device.
TEST_F(BandwidthE2E, AStalledDeviceCostsTheMatrixOneTimeLimit)
{
    stalledChip = true;
    constexpr int LIMIT = 4;
    config = json({{"TimeOut", {{"BandWidth", LIMIT}}}}).dump();
    json description = Fast(CatalogueMachine("training-740a"), 3);
    description["runtime"]["links"]["p2p"] = {{"gbps", 0}, {"latency_us", 0}};
    description["cards"][0]["chips"][0]["links"] = {{"p2p", {{"gbps", 0.00001}, {"latency_us", 0}}}};
    const Machine machine(description);
    sandbox::Result r;
    const double seconds = sandbox::Fastest(
        [&] {
            const auto start = std::chrono::steady_clock::now();
            r = Probe(machine, {"--bw", "-t", "p2p"});
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        },
        3 * LIMIT);
    EXPECT_GE(seconds, LIMIT);
    if (sandbox::kTimingChecks) {
        // Each of the four pairs that copy out of device 0 would cost one.
        EXPECT_LT(seconds, 3 * LIMIT);
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex output(MatricesPattern("   D\\\\D   0     1     2     \n"
                                            "   0     \\*\\*\\*   NA    NA    \n"
                                            "   1     NA    \\*\\*\\*   NA    \n"
                                            "   2     NA    NA    \\*\\*\\*   \n") +
                            "The peer-to-peer copy from device 0 to device 1 did not finish within 4 s.\n\n"
                            "\nWarning\\(s\\):\n"
                            " - The peer-to-peer pairs 0 -> 2 and 2 -> 0 were not measured: device 0 still holds "
                            "work that did not finish \\(the peer-to-peer copy from device 0 to device 1\\)\n"
                            " - The peer-to-peer pairs 1 -> 0, 1 -> 2 and 2 -> 1 were not measured: device 1 still "
                            "holds work that did not finish \\(the peer-to-peer copy from device 0 to device 1\\)\n");
    EXPECT_TRUE(std::regex_match(r.out, output)) << r.out;
    EXPECT_EQ(Outcome(), "Failed");
    size_t givenUp = 0;
    for (const std::string& line : sandbox::ReadLines(*logs / "tamrix-probe.log")) {
        givenUp += line.find("The streams and memory of the copies between device") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(givenUp, 1u);
    // The launch of the copy out of device 0 that was given up.
    for (const std::string& line : RuntimeCallsAfter(R"( tmcrtMemcpyAsync\(D\d+#\d+, \d+, D0#)")) {
        EXPECT_FALSE(NamesDevice(line, 0) || NamesDevice(line, 1) || NamesDevice(line, 2)) << line;
    }
}

namespace {

const std::string STALLED_COPY = "The peer-to-peer copy from device 1 to device 0 did not finish within 4 s.";
// The pairs left out for each device of that copy: both may still hold it.
const std::vector<std::string> LEFT_OUT_FOR_THE_COPY = {
    "The peer-to-peer pairs 0 -> 2 and 2 -> 0 were not measured: device 0 still holds work that did not finish "
    "(the peer-to-peer copy from device 1 to device 0)",
    "The peer-to-peer pairs 1 -> 0, 1 -> 2 and 2 -> 1 were not measured: device 1 still holds work that did not "
    "finish (the peer-to-peer copy from device 1 to device 0)",
};

} // namespace

// A stalled link between two of three devices: the matrix measures 0 -> 1
// one way, then in the bidirectional pass device 1's copy to device 0 is
// given up after the time limit. The message names the copy by both
// devices, the figure measured before it stays (only what was not measured
// is NA), the pairs of both devices of the copy are left out (the healthy
// 0 <-> 2 too: device 0 may still hold the copy), and the warnings name the
// pairs and the copy; nothing reaches a device after the copy. In text, then
// in JSON as one document that carries the pairs, the error and the warnings.
TEST_F(BandwidthE2E, AStalledPeerLinkKeepsTheFiguresMeasuredBeforeIt)
{
    stalledChip = true;
    config = json({{"TimeOut", {{"BandWidth", 4}}}}).dump();
    const Machine machine(StalledPeerLinkMachine());
    sandbox::Result r = Probe(machine, {"--bw", "-t", "p2p"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string notMeasured = "   1     NA    \\*\\*\\*   NA    \n"
                                    "   2     NA    NA    \\*\\*\\*   \n\n\n";
    const std::regex matrices("Unidirectional Peer to Peer Test Bandwidth Matrix \\(GB/s\\)\n"
                              "   D\\\\D   0     1     2     \n"
                              "   0     \\*\\*\\*   [0-9]+\\.[0-9]{2} *NA    \n" +
                              notMeasured +
                              "Bidirectional Peer to Peer Test Bandwidth Matrix \\(GB/s\\)\n"
                              "   D\\\\D   0     1     2     \n"
                              "   0     \\*\\*\\*   NA    NA    \n" +
                              notMeasured);
    const std::string end =
        STALLED_COPY + "\n\n\nWarning(s):\n - " + LEFT_OUT_FOR_THE_COPY[0] + "\n - " + LEFT_OUT_FOR_THE_COPY[1] + "\n";
    ASSERT_GT(r.out.size(), end.size()) << r.out;
    EXPECT_TRUE(std::regex_match(r.out.substr(0, r.out.size() - end.size()), matrices)) << r.out;
    EXPECT_TRUE(probe_e2e::EndsWith(r.out, end)) << r.out;
    EXPECT_EQ(Outcome(), "Failed");
    // The last launch of a copy from device 1 to device 0.
    for (const std::string& line : RuntimeCallsAfter(R"( tmcrtMemcpyAsync\(D0#\d+, \d+, D1#)")) {
        EXPECT_FALSE(NamesDevice(line, 0) || NamesDevice(line, 1) || NamesDevice(line, 2)) << line;
    }

    r = Probe(machine, {"--bw", "-t", "p2p", "--fmt", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["error"], json({{"code", 30}, {"description", STALLED_COPY}}));
    EXPECT_EQ(doc["warnings"], json(LEFT_OUT_FOR_THE_COPY));
    const json& tests = doc["bandwidths"];
    const std::pair<int, int> pairs[] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    ASSERT_EQ(tests.size(), 2 * std::size(pairs)) << r.out;
    for (size_t i = 0; i < tests.size(); ++i) {
        const json& test = tests[i];
        SCOPED_TRACE(test.dump());
        EXPECT_EQ(test["type"], i % 2 == 0 ? "Unidirectional Peer to Peer Test" : "Bidirectional Peer to Peer Test");
        EXPECT_EQ(test["source_device_id"], pairs[i / 2].first);
        EXPECT_EQ(test["target_device_id"], pairs[i / 2].second);
        EXPECT_EQ(test["target_device_type"], "Tamrix 740 A");
        // Only 0 -> 1 one way was measured.
        EXPECT_EQ(test.contains("results"), i == 0);
    }
    ASSERT_EQ(tests[0]["results"].size(), 1u);
    const json& measured = tests[0]["results"][0];
    EXPECT_EQ(measured["size"], "134217728 Bytes");
    EXPECT_EQ(measured["execute_times"], 3);
    EXPECT_GT(Number(measured["bandwidth"]), 0);
    EXPECT_EQ(Outcome(), "Failed");
}

// One pair whose backward copies stall (device 0's outgoing link takes an
// hour): in JSON, as in text, the pair keeps the unidirectional ladder it
// measured before, in one document with the error that names the copy.
TEST_F(BandwidthE2E, AStalledPairKeepsItsLadderInJson)
{
    stalledChip = true;
    config = json({{"TimeOut", {{"BandWidth", 2}}}}).dump();
    json description = Fast(CatalogueMachine("training-740a"), 2);
    description["cards"][0]["chips"][0]["links"] = {{"p2p", {{"gbps", 0}, {"latency_us", 3600000000u}}}};
    const Machine machine(description);
    const sandbox::Result r = Probe(machine, {"--bw", "-t", "p2p", "-ds", "1", "-dd", "0", "--fmt", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(json::accept(r.out)) << r.out;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["error"], json({{"code", 30},
                                  {"description", "The peer-to-peer copy from device 0 to device 1 did not finish "
                                                  "within 2 s."}}));
    const json& tests = doc["bandwidths"];
    ASSERT_EQ(tests.size(), 2u) << r.out;
    EXPECT_EQ(tests[0]["type"], "Unidirectional Peer to Peer Test");
    EXPECT_EQ(tests[0]["source_device_id"], 1);
    EXPECT_EQ(tests[0]["target_device_id"], 0);
    ASSERT_EQ(tests[0]["results"].size(), 25u) << r.out;
    EXPECT_EQ(tests[0]["results"][24]["size"], "33554432 Bytes");
    EXPECT_GT(Number(tests[0]["results"][24]["bandwidth"]), 0);
    EXPECT_EQ(tests[1]["type"], "Bidirectional Peer to Peer Test");
    EXPECT_FALSE(tests[1].contains("results")) << r.out;
    EXPECT_EQ(Outcome(), "Failed");
}

// SIGTERM while copies stall, inside a device and between devices: each
// test ends within seconds as stopped, leaving the copy to the runtime.
TEST_F(BandwidthE2E, SigtermEndsATestWhoseCopiesStall)
{
    stalledChip = true;
    struct Case {
        json machine;
        Args args;
        const char* late;
    };
    const Case cases[] = {
        {StalledLinkMachine("d2d"),
         {"--bw", "-t", "d2d", "-d", "0", "-s", "33554432"},
         "The device-to-device copy on device 0 did not finish within 3 s after it was stopped."},
        {StalledLinkMachine("p2p", "training-740a", 0),
         {"--bw", "-t", "p2p"},
         "The peer-to-peer copy from device 0 to device 1 did not finish within 3 s after it was stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const Machine machine(c.machine);
        std::chrono::duration<double> stoppedAfter{};
        const sandbox::Result r = ProbeStopped(machine, c.args, R"( tmcrtMemcpyAsync\()", 1, &stoppedAfter);
        EXPECT_EQ(r.status, 0) << r.err;
        probe_e2e::ExpectStoppedWithin(stoppedAfter);
        EXPECT_EQ(r.out.find("Waiting for finish.\n"), 0u) << r.out;
        EXPECT_TRUE(probe_e2e::EndsWith(r.out, STOPPED)) << r.out;
        EXPECT_EQ(Outcome(), "Failed");
        EXPECT_TRUE(RunLogHas(c.late));
    }
}
