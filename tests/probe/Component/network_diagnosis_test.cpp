// The network tool queries of the diagnosis, the network information file
// and the pieces of the network item that need no machine: a stand-in
// "xcnet_tool" script in a temporary folder prints, for each command line,
// the file named after it (nothing when there is none).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "Component/Capbility/network_health_thread.h"
#include "Component/Diagnosis/info_collection_diagnosis.h"
#include "Component/Diagnosis/network_health_diagnosis.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

namespace {

using Component::Capbility::NetworkHealthThread;
using Component::Diagnosis::NetworkHealthDiagnosis;

class NetworkTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe_test::ClearLogDirectory();
        sandbox::WriteFile(tools / "xcnet_tool",
                           "#!/bin/sh\n"
                           "f=\"$0.out$(printf '_%s' \"$@\")\"\n"
                           "if [ -f \"$f\" ]; then cat \"$f\"; fi\n"
                           "if [ -f \"$f.hang\" ]; then exec sleep 600; fi\n"
                           "if [ -f \"$f.status\" ]; then exit \"$(cat \"$f.status\")\"; fi\n",
                           0755);
    }

    // What the tool prints for card 0 and the options (between the card id
    // and "-g").
    void Answer(const std::string& options, const std::string& output)
    {
        sandbox::WriteFile(FileOf(options), output, 0644);
    }

    // The tool ends with `status` after printing its answer for the options.
    void Fail(const std::string& options, int status)
    {
        sandbox::WriteFile(FileOf(options) + ".status", std::to_string(status), 0644);
    }

    // The tool never ends for the options.
    void Hang(const std::string& options) { sandbox::WriteFile(FileOf(options) + ".hang", "", 0644); }

    std::string FileOf(const std::string& options) const
    {
        std::string name = "xcnet_tool.out_-i_0_";
        for (char c : options) {
            name += c == ' ' ? '_' : c;
        }
        return tools / (name + "_-g");
    }

    std::string ToolDir() const { return tools.Path() + "/"; }

    sandbox::TempDir tools;
    sandbox::TempDir results;
};

TEST(MatchFirstGroup, FindsTheFirstGroupOfTheFirstMatch)
{
    EXPECT_EQ(MatchFirstGroup("ipaddr:10.0.0.1\nnetmask:255.0.0.0\n", "netmask:(\\S+)"), "255.0.0.0");
    EXPECT_EQ(MatchFirstGroup("a:1\na:2\n", "a:(\\S+)"), "1");
    EXPECT_EQ(MatchFirstGroup("ipaddr:\nnetmask:x\n", "ipaddr:(\\S+)"), "");
    EXPECT_EQ(MatchFirstGroup("b", "(a)|b"), ""); // the group took no part
    EXPECT_EQ(MatchFirstGroup("abc", "abc"), ""); // no group
    probe_test::ClearLogDirectory();
    EXPECT_EQ(MatchFirstGroup("abc", "(a"), ""); // not a pattern
    EXPECT_TRUE(probe_test::RunLogHas(") for the pattern (a"));
    // A line too long for the matcher is passed over (it would overflow the
    // stack), the lines after it are searched.
    const std::string longLine = "ipaddr:" + std::string(1000000, 'x') + "\n";
    EXPECT_EQ(MatchFirstGroup(longLine, "ipaddr:(\\S+)"), "");
    EXPECT_EQ(MatchFirstGroup(longLine + "ipaddr:10.0.0.2", "ipaddr:(\\S+)"), "10.0.0.2");
    EXPECT_EQ(MatchFirstGroup("ipaddr:" + std::string(MATCH_LINE_LIMIT - 7, 'y'), "ipaddr:(\\S+)").size(),
              MATCH_LINE_LIMIT - 7);
}

TEST_F(NetworkTool, ShapingRate)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"rate: [5000 Mbps]\n", NETWORK_ADAPTER_LIMITED},
        {"rate: [9999 Mbps]\n", NETWORK_ADAPTER_LIMITED},
        {"rate: [10000 Mbps]\n", NETWORK_CHECK_OK},
        {"rate: [100000 Mbps]\n", NETWORK_CHECK_OK},
        {"rate: [ 20000 Mbps]\n", NETWORK_CHECK_OK}, // leading blanks skipped
        {"rate: [fast Mbps]\n", SHAPING_RATE_UNREADABLE},
        {"rate: [M]\n", SHAPING_RATE_UNREADABLE},
        {"rate: [99999999999 Mbps]\n", SHAPING_RATE_UNREADABLE},
        {"Max rate: [20000\n", NETWORK_CHECK_OK}, // "M" first: the rest of the output
        {"rate: [20000", NETWORK_CHECK_OK},       // no "M" at all
        {"rate: 20000 Mbps\n", NETWORK_ADAPTER_LIMITED},
        {"", NETWORK_ADAPTER_LIMITED},
    };
    XcnetTool tool(ToolDir());
    for (const auto& c : cases) {
        Answer("-shaping", c.first);
        EXPECT_EQ(CheckNetworkShaping(0, tool), c.second) << c.first;
    }
    EXPECT_EQ(tool.FailureCount(), 0u);
    // A tool that does not start gave no answer: nothing is judged.
    XcnetTool missing("/nonexistent/");
    EXPECT_EQ(CheckNetworkShaping(0, missing), XCNET_TOOL_FAILED);
    EXPECT_EQ(missing.FirstFailure().command, "-i 0 -shaping -g");
    EXPECT_EQ(missing.FirstFailure().reason, "it could not be started");
}

TEST_F(NetworkTool, AddressesOfEitherFamily)
{
    XcnetTool tool(ToolDir());
    // Nothing at all: the IPv4 answer, logged.
    EXPECT_EQ(InfoDetectIP(0, tool), IP_ADDRESS_MISSING);
    EXPECT_TRUE(probe_test::RunLogHas("InfoDetectIP: check ipv4 and ipv6 all not ok:11"));

    Answer("-ip", "ipaddr:10.0.0.1\nnetmask:255.0.0.0\n");
    EXPECT_EQ(InfoDetectIP(0, tool), NETDETECT_IP_MISSING);
    Answer("-netdetect", "netdetect address: \n");
    EXPECT_EQ(DetectIpFamily(0, tool, "ipaddr:", "netmask:", false), NETDETECT_IP_MISSING);
    Answer("-netdetect", "netdetect address: 10.0.0.254\n");
    EXPECT_EQ(InfoDetectIP(0, tool), NETWORK_CHECK_OK);
    Answer("-ip", "ipaddr:10.0.0.1\nnetmask:\n");
    EXPECT_EQ(DetectIpFamily(0, tool, "ipaddr:", "netmask:", false), IP_ADDRESS_MISSING);

    // IPv6 complete, IPv4 missing: fine, and nothing logged.
    probe_test::ClearLogDirectory();
    Answer("-ip -inet6", "ipv6_address:fe80::1\nprefix_length:64\n");
    Answer("-netdetect -inet6", "netdetect address: fe80::2\n");
    EXPECT_EQ(InfoDetectIP(0, tool), NETWORK_CHECK_OK);
    EXPECT_FALSE(probe_test::RunLogHas("InfoDetectIP"));
    EXPECT_EQ(tool.FailureCount(), 0u);
}

TEST_F(NetworkTool, TlsCertificate)
{
    XcnetTool tool(ToolDir());
    EXPECT_EQ(CheckTlsCertificate(0, tool), TLS_CERTIFICATE_MISSING);
    Answer("-tls", "TLS: no certificate\n");
    EXPECT_EQ(CheckTlsCertificate(0, tool), TLS_CERTIFICATE_MISSING);
    Answer("-tls", "tls switch[1]\n");
    EXPECT_EQ(CheckTlsCertificate(0, tool), NETWORK_CHECK_OK);
}

TEST_F(NetworkTool, QueriesWithoutAnAnswerJudgeNothing)
{
    XcnetTool tool(ToolDir());
    // A low rate, but the tool says its query failed: no verdict on the
    // adapter.
    Answer("-shaping", "rate: [5000 Mbps]\n");
    Fail("-shaping", 3);
    EXPECT_EQ(CheckNetworkShaping(0, tool), XCNET_TOOL_FAILED);
    // No IPv4 address, and the IPv6 query failed: nothing is claimed
    // missing; with a complete IPv4 address one exists either way.
    Fail("-ip -inet6", 1);
    EXPECT_EQ(InfoDetectIP(0, tool), XCNET_TOOL_FAILED);
    Answer("-ip", "ipaddr:10.0.0.1\nnetmask:255.0.0.0\n");
    Answer("-netdetect", "netdetect address: 10.0.0.254\n");
    EXPECT_EQ(InfoDetectIP(0, tool), NETWORK_CHECK_OK);
    Fail("-netdetect", 1);
    EXPECT_EQ(DetectIpFamily(0, tool, "ipaddr:", "netmask:", false), XCNET_TOOL_FAILED);
    Fail("-tls", 1);
    Answer("-tls", "tls switch[1]\n");
    EXPECT_EQ(CheckTlsCertificate(0, tool), XCNET_TOOL_FAILED);
    EXPECT_EQ(tool.FailureCount(), 5u);
    EXPECT_EQ(tool.FirstFailure().command, "-i 0 -shaping -g");
    EXPECT_EQ(tool.FirstFailure().reason, "exit status 3");
    EXPECT_TRUE(probe_test::RunLogHas("] xcnet_tool did not answer -i 0 -ip -inet6 -g: exit status 1"));
    // An answer that can not be read counts like one not given.
    tool.NoteUnreadable(0, {"-shaping"}, "no shaping rate in its output");
    EXPECT_EQ(tool.FailureCount(), 6u);

    // A hanging query ends at the device's deadline, and the queries after
    // it are not started.
    Hang("-stat");
    const auto start = std::chrono::steady_clock::now();
    XcnetTool bounded(ToolDir(), start + std::chrono::seconds(2), 2);
    EXPECT_FALSE(bounded.Query(0, {"-stat"}).answered);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_FALSE(bounded.Query(0, {"-tls"}).answered);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(bounded.FailureCount(), 2u);
    EXPECT_EQ(bounded.FirstFailure().command, "-i 0 -stat -g");
    EXPECT_EQ(bounded.FirstFailure().reason, "no answer within the 2 seconds allowed for the device");
}

TEST_F(NetworkTool, SectionsOfTheNetworkFile)
{
    ASSERT_EQ(mkdir((results / "tamrix_check").c_str(), 0700), 0);
    const std::string file = results / "tamrix_check/npu_network_information.txt";
    sandbox::WriteFile(file, "an earlier run\n", 0600);

    XcnetTool tool(ToolDir());
    EXPECT_TRUE(::InfoCollection(0, results.Path(), tool, NetworkFileMode::TRUNCATE));
    const std::string empty = "0The ip information is empty.\nThe packet information is empty.\n"
                              "The TLS information is empty.\n";
    EXPECT_EQ(sandbox::ReadFile(file), empty);

    Answer("-ip -inet6", "ipv6_address:fe80::1\n");
    Answer("-stat", "roce_tx_err_pkt_num:0\n");
    Answer("-tls", "tls switch[1]\n");
    EXPECT_TRUE(::InfoCollection(0, results.Path(), tool, NetworkFileMode::APPEND));
    Answer("-ip", "ipaddr:10.0.0.1\n");
    EXPECT_TRUE(::InfoCollection(0, results.Path(), tool, NetworkFileMode::APPEND));
    EXPECT_EQ(sandbox::ReadFile(file), empty + "0ipv6_address:fe80::1\nroce_tx_err_pkt_num:0\ntls switch[1]\n" +
                                           "0ipaddr:10.0.0.1\nroce_tx_err_pkt_num:0\ntls switch[1]\n");
    EXPECT_EQ(probe_test::ModeOf(file), 0600);

    // A refused file keeps what it holds; a relative folder names no file;
    // a missing folder is not created.
    ASSERT_EQ(chmod(file.c_str(), 0606), 0);
    EXPECT_FALSE(::InfoCollection(0, results.Path(), tool, NetworkFileMode::TRUNCATE));
    EXPECT_NE(sandbox::ReadFile(file), "");
    EXPECT_FALSE(::InfoCollection(0, "relative", tool, NetworkFileMode::TRUNCATE));
    EXPECT_TRUE(probe_test::RunLogHas("] The network file path does not exist."));
    EXPECT_FALSE(::InfoCollection(0, results / "missing", tool, NetworkFileMode::TRUNCATE));
    EXPECT_TRUE(probe_test::RunLogHas("] Open networkFilePath failed, please check the permission of path: " +
                                      results / "missing/tamrix_check/npu_network_information.txt"));
}

TEST(RoceCounters, AreCutBetweenTheLabels)
{
    std::string errors = "old";
    std::string cnp = "old";
    EXPECT_TRUE(NetworkHealthThread::CutRoceCounters(
        "roce_tx_err_pkt_num:12\nroce_cqe_num:5\nroce_rx_cnp_pkt_num:7\nroce_tx_cnp_pkt_num:0\n", errors, cnp));
    EXPECT_EQ(errors, "12");
    EXPECT_EQ(cnp, "7");
    // Without the following labels the values run to the end.
    EXPECT_TRUE(NetworkHealthThread::CutRoceCounters("roce_rx_cnp_pkt_num:7\nroce_tx_err_pkt_num:3\n", errors, cnp));
    EXPECT_EQ(errors, "3\n");
    EXPECT_EQ(cnp, "7\nroce_tx_err_pkt_num:3\n");
    // Without the transmit-error label nothing is read.
    EXPECT_FALSE(NetworkHealthThread::CutRoceCounters("roce_rx_cnp_pkt_num:7\nroce_tx_cnp_pkt_num:0\n", errors, cnp));
    EXPECT_EQ(errors, "");
    EXPECT_EQ(cnp, "");
    EXPECT_TRUE(NetworkHealthThread::CutRoceCounters("roce_tx_err_pkt_num:roce_cqe_num", errors, cnp));
    EXPECT_EQ(errors, "");
}

TEST(NetworkDetectMessage, CoversTheTableAndNothingElse)
{
    EXPECT_EQ(NetworkHealthDiagnosis::GetNetworkDetectMessage(1), "Failed to create the sock");
    EXPECT_EQ(NetworkHealthDiagnosis::GetNetworkDetectMessage(8), "Detect ip set");
    EXPECT_EQ(NetworkHealthDiagnosis::GetNetworkDetectMessage(12), "The number of error packets increases");
    EXPECT_EQ(NetworkHealthDiagnosis::GetNetworkDetectMessage(13),
              "Xcnet_tool no certificate found, the TLS is not supported on container and virtual machine");
    for (int code : {0, 14, 255, -1}) {
        EXPECT_EQ(NetworkHealthDiagnosis::GetNetworkDetectMessage(code), "Unknown error") << code;
    }
}

} // namespace
