// The topology relation: rules on two PCIe chains, rules on list positions
// of the QLNK card types, and the matrix built from them.
#include <gtest/gtest.h>

#include <memory>

#include "Business/TopologyCheck/tpb_topology_check.h"

namespace {

PcieDevInfo Function(uint32_t bus, uint32_t dev, int numaNode = 0)
{
    PcieDevInfo info;
    info.pcieId.bus = bus;
    info.pcieId.dev = dev;
    info.numa.numaNode = numaNode;
    return info;
}

// Two NPUs below a PCIe switch: downstream ports 0x3a:00/0x3a:01 below the
// upstream port 0x39:00 below the root port 0x00:01.
const PcieDevInfo ROOT_PORT = Function(0x00, 0x01);
const PcieDevInfo SECOND_ROOT_PORT = Function(0x00, 0x02);
const PcieDevInfo UPSTREAM = Function(0x39, 0x00);

TEST(PcieChainRelation, Rules)
{
    const PcieChain a = {Function(0x3b, 0), Function(0x3a, 0), UPSTREAM, ROOT_PORT};
    const PcieChain b = {Function(0x3c, 0), Function(0x3a, 1), UPSTREAM, ROOT_PORT};
    EXPECT_EQ(TpbGetPcieChainRelation(a, a), TPB_TOPO_SELF);
    EXPECT_EQ(TpbGetPcieChainRelation(a, b), TPB_TOPO_PIX);

    // One more switch level on one side: the chains differ in length.
    const PcieChain deeper = {Function(0x3d, 0), Function(0x3e, 0), Function(0x3f, 0),
                              Function(0x3a, 2), UPSTREAM,          ROOT_PORT};
    EXPECT_EQ(TpbGetPcieChainRelation(a, deeper), TPB_TOPO_PHB);

    // Same immediate bridge.
    const PcieChain sibling = {Function(0x3b, 1), Function(0x3a, 0), UPSTREAM, ROOT_PORT};
    EXPECT_EQ(TpbGetPcieChainRelation(a, sibling), TPB_TOPO_PHB);

    // Separate root ports.
    const PcieChain other = {Function(0x81, 0), SECOND_ROOT_PORT};
    EXPECT_EQ(TpbGetPcieChainRelation(a, other), TPB_TOPO_PHB);

    // Different NUMA nodes win over a shared bridge.
    PcieChain remote = b;
    remote[0].numa.numaNode = 1;
    EXPECT_EQ(TpbGetPcieChainRelation(a, remote), TPB_TOPO_SYS);

    // No bridge known: the NPU alone.
    EXPECT_EQ(TpbGetPcieChainRelation({Function(0x01, 0)}, {Function(0x02, 0)}), TPB_TOPO_PHB);
    EXPECT_EQ(TpbGetPcieChainRelation({}, a), TPB_TOPO_UNKNOWN);
}

struct GroupCase {
    uint32_t i;
    uint32_t j;
    uint32_t groupSize;
    int32_t relation;
};

void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << c.i << "," << c.j << " group " << c.groupSize;
}

class GroupRelationCases : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupRelationCases, Relation)
{
    const GroupCase& c = GetParam();
    EXPECT_EQ(TpbGetGroupRelation(c.i, c.j, c.groupSize), c.relation) << c.i << "," << c.j;
    EXPECT_EQ(TpbGetGroupRelation(c.j, c.i, c.groupSize), c.relation) << c.j << "," << c.i;
}

INSTANTIATE_TEST_SUITE_P(Table, GroupRelationCases,
                         ::testing::Values(GroupCase{0, 0, 8, TPB_TOPO_SELF}, GroupCase{0, 8, 8, TPB_TOPO_PIX},
                                           GroupCase{0, 12, 8, TPB_TOPO_SYS}, GroupCase{5, 12, 8, TPB_TOPO_PHB},
                                           GroupCase{0, 9, 8, TPB_TOPO_PHB}, GroupCase{1, 2, 8, TPB_TOPO_QLNK},
                                           GroupCase{9, 15, 8, TPB_TOPO_QLNK}, GroupCase{0, 1, 0, TPB_TOPO_QLNK},
                                           GroupCase{0, 4, 4, TPB_TOPO_PIX}, GroupCase{3, 5, 4, TPB_TOPO_PHB}));

TEST(LinkGroupSize, ByCardType)
{
    for (int type : {17, 18, 19, 20}) {
        EXPECT_EQ(TpbGetLinkGroupSize(type), 8u) << type;
    }
    for (int type : {21, 22, 23, 24}) {
        EXPECT_EQ(TpbGetLinkGroupSize(type), 4u) << type;
    }
    for (int type : {0, 13, 16, 25, 40}) {
        EXPECT_EQ(TpbGetLinkGroupSize(type), 0u) << type;
    }
}

TEST(FillTopoMatrix, SymmetricFromTheChainsWithoutCardType)
{
    // No device library here: the card type stays unknown and every pair
    // comes from the chains.
    const std::vector<PcieChain> chains = {
        {Function(0x3b, 0), Function(0x3a, 0), UPSTREAM, ROOT_PORT},
        {Function(0x3c, 0), Function(0x3a, 1), UPSTREAM, ROOT_PORT},
        {Function(0x81, 0, 1), SECOND_ROOT_PORT},
    };
    auto info = std::make_unique<TpbTopoInfo>();
    EXPECT_EQ(TpbFillTopoMatrix(chains, info.get()), 0);
    const int32_t expected[3][3] = {
        {TPB_TOPO_SELF, TPB_TOPO_PIX, TPB_TOPO_SYS},
        {TPB_TOPO_PIX, TPB_TOPO_SELF, TPB_TOPO_SYS},
        {TPB_TOPO_SYS, TPB_TOPO_SYS, TPB_TOPO_SELF},
    };
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(info->linkType[i][j], expected[i][j]) << i << "," << j;
        }
    }
    EXPECT_EQ(info->linkType[0][3], 0);
}

TEST(DeviceTopoInfo, NullRecord)
{
    EXPECT_EQ(TpbGetDeviceTopoInfo(nullptr), 5);
}

} // namespace
