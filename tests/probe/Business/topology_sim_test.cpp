// The topology relation of whole simulated machines: the device library is
// the simulated one and sysfs is the machine's fixture tree, mounted over
// the real folders in this test's own namespace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "Business/TopologyCheck/tpb_topology_check.h"
#include "fixture.h"
#include "machine.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

namespace {

// Mounts the sysfs part of the machine's fixture tree and points the device
// library at the simulated one with that machine.
void UseMachine(const std::string& machineFile, const sandbox::TempDir& temp)
{
    tamrix::sim::WriteFixtureTree(tamrix::sim::LoadMachineFile(machineFile), temp.Path());
    std::istringstream mounts(sandbox::ReadFile(temp / "mounts"));
    for (std::string kind, source, target; mounts >> kind >> source >> target;) {
        if (target.rfind("/sys/", 0) == 0) {
            ASSERT_TRUE(sandbox::BindMount(source, target)) << target;
        }
    }
    ASSERT_EQ(setenv("LD_LIBRARY_PATH", TAMRIX_SIM_LIB_DIR, 1), 0);
    ASSERT_EQ(setenv("TAMRIX_SIM_MACHINE", machineFile.c_str(), 1), 0);
}

class SimulatedTopology : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
    void Load(const std::string& machineFile)
    {
        UseMachine(machineFile, temp);
        info = std::make_unique<TpbTopoInfo>();
    }
    void ExpectMatrix(const std::vector<std::vector<int32_t>>& expected)
    {
        ASSERT_EQ(info->deviceCount, expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(info->deviceIds[i], static_cast<int32_t>(i));
            for (size_t j = 0; j < expected.size(); ++j) {
                EXPECT_EQ(info->linkType[i][j], expected[i][j]) << "NPU" << i << " NPU" << j;
            }
        }
    }
    sandbox::TempDir temp;
    std::unique_ptr<TpbTopoInfo> info;
};

constexpr int32_t X = TPB_TOPO_SELF;
constexpr int32_t SYS = TPB_TOPO_SYS;
constexpr int32_t PHB = TPB_TOPO_PHB;
constexpr int32_t PIX = TPB_TOPO_PIX;
constexpr int32_t QLNK = TPB_TOPO_QLNK;

TEST_F(SimulatedTopology, SwitchRootPortsAndNumaNodesOnAHostWithBridgesOnBusZero)
{
    Load(TOPO_MACHINES_DIR "/topo-x86-host.json");
    ASSERT_EQ(TpbGetDeviceTopoInfo(info.get()), 0);
    ExpectMatrix({
        {X, PIX, PHB, SYS},
        {PIX, X, PHB, SYS},
        {PHB, PHB, X, SYS},
        {SYS, SYS, SYS, X},
    });
    EXPECT_STREQ(info->cpuAffinity[0], "0-3");
    EXPECT_STREQ(info->cpuAffinity[2], "0-3");
    EXPECT_STREQ(info->cpuAffinity[3], "4-7");
}

TEST_F(SimulatedTopology, BridgeLoopEndsTheWalk)
{
    Load(TOPO_MACHINES_DIR "/topo-bridge-loop.json");
    EXPECT_EQ(TpbGetDeviceTopoInfo(info.get()), 1);
    EXPECT_TRUE(probe_test::RunLogHas("The loop exited due to reaching the maximum number of cycles: 65535"));
    EXPECT_EQ(info->deviceCount, 1u);
}

TEST_F(SimulatedTopology, A2ServerIsAllQlnk)
{
    Load(TAMRIX_SIM_MACHINES_DIR "/a2-server.json");
    ASSERT_EQ(TpbGetDeviceTopoInfo(info.get()), 0);
    std::vector<std::vector<int32_t>> expected(8, std::vector<int32_t>(8, QLNK));
    for (int i = 0; i < 8; ++i) {
        expected[i][i] = X;
    }
    ExpectMatrix(expected);
}

TEST_F(SimulatedTopology, Server740GroupsOfFourAreQlnk)
{
    Load(TAMRIX_SIM_MACHINES_DIR "/training-740a.json");
    ASSERT_EQ(TpbGetDeviceTopoInfo(info.get()), 0);
    ASSERT_EQ(info->deviceCount, 8u);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            if (i == j) {
                EXPECT_EQ(info->linkType[i][j], X);
            } else if ((i < 4) == (j < 4)) {
                EXPECT_EQ(info->linkType[i][j], QLNK) << i << "," << j;
            } else {
                EXPECT_NE(info->linkType[i][j], QLNK) << i << "," << j;  // from the PCIe chains
                EXPECT_EQ(info->linkType[i][j], info->linkType[j][i]);
            }
        }
    }
}

TEST_F(SimulatedTopology, IncompleteLibraryIsRefused)
{
    // A machine whose library lacks the PCIe query: not fully loaded.
    const std::string libs = temp / "lib64";
    tamrix::sim::InstallLibraries(TAMRIX_SIM_LIB_DIR, libs, {"zvcl_get_device_pcie_info_v2"});
    UseMachine(TOPO_MACHINES_DIR "/topo-x86-host.json", temp);
    ASSERT_EQ(setenv("LD_LIBRARY_PATH", libs.c_str(), 1), 0);
    auto record = std::make_unique<TpbTopoInfo>();
    EXPECT_EQ(TpbGetDeviceTopoInfo(record.get()), 19);
    EXPECT_EQ(record->deviceCount, 0u);
}

}  // namespace
