// The network side of the simulated machine: the "xcnet_tool" and "network"
// sections of a description, the fixture builder's copy of the tool, and
// what the tool answers.
#include "fixture.h"
#include "machine.h"
#include "sandbox.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Parses descriptions with network sections, has the fixture builder install the tool from one of
// them, then runs the tool and compares its output, error text and exit status. The description
// below serves both the parsing and the tool test: card 0 has no network section and shows the
// defaults, card 3 overrides many of them. The tree must be written before the tool can run, and
// the environment then points the tool to the same JSON file and to a trace file.
const char *const kMachine = R"({
  "xcnet_tool": {"mode": "0750"},
  "cards": [
    {"id": 0, "chips": [{}]},
    {"id": 3, "chips": [{}], "network": {
      "rate_mbps": 5000, "ipv4": null, "ipv6": {"address": "fe80::3", "prefix_length": 64},
      "netdetect6": "fe80::1", "tls": false,
      "roce_tx_err_pkt_num": {"start": 7, "per_second": 0}, "roce_rx_cnp_pkt_num": 2,
      "outputs": {"tls": "custom\n"}, "fail": ["netdetect"]}}
  ],
  "host": {"files": {"/etc/tamrix_install.info": {"Driver_Install_Path_Param": "/opt/drv"}}}
})";

TEST(NetworkDescription, RefusesWhatItDoesNotKnow)
{
    // The refused inputs include unknown keys, a mode that is not a number, an unknown query name
    // and a negative counter.
    for (const char *bad : {R"({"xcnet_tool": {"owner": 0}})", R"({"xcnet_tool": {"mode": "rwx"}})",
                            R"({"cards": [{"id": 0, "network": {"rate": 1}}]})",
                            R"({"cards": [{"id": 0, "network": {"fail": ["ping"]}}]})",
                            R"({"cards": [{"id": 0, "network": {"hang": "stat"}}]})",
                            R"({"cards": [{"id": 0, "network": {"roce_tx_err_pkt_num": -1}}]})"}) {
        EXPECT_THROW(tamrix::sim::ParseMachine(bad), std::runtime_error) << bad;
    }
    // The loop above already requires this input to throw; parsing it again gives access to the
    // message, which must name both the place and the key.
    try {
        tamrix::sim::ParseMachine(R"({"cards": [{"id": 0, "network": {"rate": 1}}]})");
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "cards[0].network: unknown key \"rate\"");
    }
}

TEST(NetworkDescription, CardsWithoutASectionAreHealthy)
{
    const tamrix::sim::Machine m = tamrix::sim::ParseMachine(kMachine);
    ASSERT_TRUE(m.network.tool.has_value());
    EXPECT_EQ(m.network.tool->mode, 0750u);
    // Card 0 gets an entry although it has no network section, so lookups by card need no special
    // case.
    const tamrix::sim::CardNetwork &healthy = m.network.cards.at(0);
    EXPECT_EQ(healthy.rateMbps, 100000);
    EXPECT_EQ(healthy.ipv4->address, "192.168.0.199");
    EXPECT_EQ(*healthy.netdetect, "192.168.0.1");
    EXPECT_TRUE(healthy.tls);
    // Without an "xcnet_tool" section there is no tool at all, unlike the network settings, which
    // fall back to defaults.
    EXPECT_FALSE(tamrix::sim::ParseMachine(R"({"cards": [{"id": 0}]})").network.tool.has_value());
}

TEST(SimNetworkTool, IsInstalledWhereTheDriverIsAndAnswersFromTheDescription)
{
    sandbox::TempDir dir;
    sandbox::WriteFile(dir / "machine.json", kMachine);
    const tamrix::sim::Machine m = tamrix::sim::LoadMachineFile(dir / "machine.json");
    tamrix::sim::WriteFixtureTree(m, dir / "fixture");
    // The path follows from the description: the /opt/drv set in the install file, placed under
    // the tree's root, plus driver/tools.
    const std::string tool = dir / "fixture/root/opt/drv/driver/tools/xcnet_tool";
    struct stat st {};
    ASSERT_EQ(stat(tool.c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // The driver directory is not at the usual path here, so the mount list has to follow the
    // install file as well.
    bool mounted = false;
    for (const auto &mount : tamrix::sim::ReadFixtureMounts(dir / "fixture")) {
        mounted = mounted || (mount.directory && mount.target == "/opt/drv");
    }
    EXPECT_TRUE(mounted);

    // The / binds tighter than +, so the path is joined first and the variable name is put in
    // front of it.
    const std::vector<std::string> env = {"TAMRIX_SIM_MACHINE=" + dir / "machine.json",
                                          "TAMRIX_SIM_TRACE=" + dir / "trace"};
    auto run = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), args.begin(), args.end());
        return sandbox::Capture(argv, &env);
    };
    EXPECT_NE(run({"-h"}).out.find("net_health"), std::string::npos);
    EXPECT_EQ(run({"-i", "3", "-shaping", "-g"}).out, "port shaping rate: [5000 Mbps]\n");
    // A null ipv4 yields empty output, while the IPv6 query below still answers.
    EXPECT_EQ(run({"-i", "3", "-ip", "-g"}).out, "");
    EXPECT_EQ(run({"-i", "3", "-ip", "-inet6", "-g"}).out, "ipv6_address:fe80::3\nprefix_length:64\n");
    EXPECT_EQ(run({"-i", "3", "-netdetect", "-inet6", "-g"}).out, "netdetect address: fe80::1\n");
    // Text under "outputs" replaces the generated answer, so the "tls": false of this card does
    // not show. Card 0 has no such entry and prints the normal text.
    EXPECT_EQ(run({"-i", "3", "-tls", "-g"}).out, "custom\n");
    EXPECT_EQ(run({"-i", "0", "-tls", "-g"}).out.find("tls switch"), 0u);
    // "fail" lists netdetect, yet the -inet6 form above answered: the entry applies to the plain
    // query only.
    const sandbox::Result failed = run({"-i", "3", "-netdetect", "-g"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "xcnet_tool: the netdetect query failed on card 3\n");
    const std::string stat = run({"-i", "3", "-stat", "-g"}).out;
    // Matching across the line break also fixes the order of the counters. With per_second 0 the
    // counter stays at its start of 7 whenever the tool runs.
    EXPECT_NE(stat.find("roce_tx_err_pkt_num:7\nroce_cqe_num:"), std::string::npos) << stat;
    EXPECT_NE(stat.find("roce_rx_cnp_pkt_num:2\nroce_tx_cnp_pkt_num:"), std::string::npos) << stat;
    // Bad usage exits with 2, apart from the 1 of a failed query: a missing -g, a card that is not
    // a number, an unknown query and no arguments.
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"-i", "3", "-stat"}, {"-i", "x", "-stat", "-g"}, {"-i", "3", "-ping", "-g"}, {}}) {
        EXPECT_EQ(run(bad).status, 2);
    }
    EXPECT_EQ(run({"-i", "5", "-stat", "-g"}).err, "xcnet_tool: card 5 does not exist\n");
    // The failed query ran before several others, so finding it here shows that later runs leave
    // earlier records in place. The record ends with the exit status.
    const std::string trace = sandbox::ReadFile(dir / "trace");
    EXPECT_NE(trace.find(" 0 xcnet_tool(\"-i\", \"3\", \"-netdetect\", \"-g\") = 1\n"), std::string::npos) << trace;
}

} // namespace
