// The topology relation of whole simulated machines: the device library is
// the simulated one and sysfs is the machine's fixture tree, mounted over
// the real folders in this test's own namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "Business/TopologyCheck/tpb_topology_check.h"
#include "probe_test_support.hpp"
#include "sim_machine.h"

namespace {

nlohmann::json MachineFile(const std::string& path)
{
    std::ifstream in(path);
    // The arguments are no callback, exceptions on and comments ignored, so a machine file may
    // hold comments. A missing or malformed file throws here and fails the test instead of giving
    // an empty machine.
    return nlohmann::json::parse(in, nullptr, true, true);
}

class SimulatedTopology : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
    // The machine has to be chosen before its tree is mounted. Each call also makes a new zeroed
    // record, so results from an earlier machine can't leak into a check. Names in omit are
    // functions the simulated library will lack.
    void Load(const nlohmann::json& machine, const std::vector<std::string>& omit = {})
    {
        sim_test::UseMachine(machine, omit);
        sim_test::MountFixtureTree();
        info = std::make_unique<TpbTopoInfo>();
    }
    void ExpectMatrix(const std::vector<std::vector<int32_t>>& expected)
    {
        // Fatal on purpose: with a wrong count the cells below would compare unrelated entries.
        // The expected matrix must be square, because its row count bounds both loops.
        ASSERT_EQ(info->deviceCount, expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(info->deviceIds[i], static_cast<int32_t>(i));
            for (size_t j = 0; j < expected.size(); ++j) {
                EXPECT_EQ(info->linkType[i][j], expected[i][j]) << "NPU" << i << " NPU" << j;
            }
        }
    }
    std::unique_ptr<TpbTopoInfo> info;
};

// Short names keep the expected matrices readable as tables; X marks the diagonal.
constexpr int32_t X = TPB_TOPO_SELF;
constexpr int32_t SYS = TPB_TOPO_SYS;
constexpr int32_t PHB = TPB_TOPO_PHB;
constexpr int32_t PIX = TPB_TOPO_PIX;
constexpr int32_t QLNK = TPB_TOPO_QLNK;

TEST_F(SimulatedTopology, SwitchRootPortsAndNumaNodesOnAHostWithBridgesOnBusZero)
{
    Load(MachineFile(TOPO_MACHINES_DIR "/topo-x86-host.json"));
    ASSERT_EQ(TpbGetDeviceTopoInfo(info.get()), 0);
    ExpectMatrix({
        {X, PIX, PHB, SYS},
        {PIX, X, PHB, SYS},
        {PHB, PHB, X, SYS},
        {SYS, SYS, SYS, X},
    });
    // The CPU ranges agree with the matrix: devices 0 and 2 share "0-3" and are PHB, while device
    // 3 has "4-7" and is SYS to all the others.
    EXPECT_STREQ(info->cpuAffinity[0], "0-3");
    EXPECT_STREQ(info->cpuAffinity[2], "0-3");
    EXPECT_STREQ(info->cpuAffinity[3], "4-7");
}

// A chain that never reaches a root is cut off at the limit and the call gives 1. The device count
// is already filled in by then, so a non-zero count does not mean the matrix is complete.
TEST_F(SimulatedTopology, BridgeLoopEndsTheWalk)
{
    Load(MachineFile(TOPO_MACHINES_DIR "/topo-bridge-loop.json"));
    EXPECT_EQ(TpbGetDeviceTopoInfo(info.get()), 1);
    EXPECT_TRUE(probe_test::RunLogHas("The loop exited due to reaching the maximum number of cycles: 65535"));
    EXPECT_EQ(info->deviceCount, 1u);
}

TEST_F(SimulatedTopology, A2ServerIsAllQlnk)
{
    Load(sim_test::LoadMachine("a2-server"));
    ASSERT_EQ(TpbGetDeviceTopoInfo(info.get()), 0);
    // Every cell starts as QLNK and only the diagonal is changed, so the PCIe chains must not show
    // through for any pair of the eight.
    std::vector<std::vector<int32_t>> expected(8, std::vector<int32_t>(8, QLNK));
    for (int i = 0; i < 8; ++i) {
        expected[i][i] = X;
    }
    ExpectMatrix(expected);
}

TEST_F(SimulatedTopology, Server740GroupsOfFourAreQlnk)
{
    Load(sim_test::LoadMachine("training-740a"));
    ASSERT_EQ(TpbGetDeviceTopoInfo(info.get()), 0);
    ASSERT_EQ(info->deviceCount, 8u);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            if (i == j) {
                // Two positions are in one group when both are below 4 or both are not: 1 and 3
                // are linked, 3 and 4 are not. Pairs across the groups depend on the fixture's
                // PCIe layout, so only the absence of QLNK and the symmetry are checked.
                EXPECT_EQ(info->linkType[i][j], X);
            } else if ((i < 4) == (j < 4)) {
                EXPECT_EQ(info->linkType[i][j], QLNK) << i << "," << j;
            } else {
                EXPECT_NE(info->linkType[i][j], QLNK) << i << "," << j; // from the PCIe chains
                EXPECT_EQ(info->linkType[i][j], info->linkType[j][i]);
            }
        }
    }
}

TEST_F(SimulatedTopology, IncompleteLibraryIsRefused)
{
    // A machine whose library lacks the PCIe query: not fully loaded.
    Load(MachineFile(TOPO_MACHINES_DIR "/topo-x86-host.json"), {"zvcl_get_device_pcie_info_v2"});
    // The call must stop before it writes anything: the new record starts at zero and its count is
    // still zero after the refusal.
    auto record = std::make_unique<TpbTopoInfo>();
    EXPECT_EQ(TpbGetDeviceTopoInfo(record.get()), 19);
    EXPECT_EQ(record->deviceCount, 0u);
}

} // namespace
