/*
 * Fills the topology record from the device list. TpbGetDeviceTopoInfo checks the library, builds
 * the bridge table and hands over to TpbGetDeviceTopoInfoProc, which reads the device ids, then
 * the PCIe chains, then derives the matrix and the CPU lists. A device's position in the list is
 * the shared index of ids, chains, matrix rows and affinity texts. Depending on the card type, a
 * pair's relation comes from the two positions, the two chains or a mix of both.
 */
#include "Business/TopologyCheck/tpb_topology_check.h"

#include <algorithm>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/chip_pcie.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "safestr.h"

namespace {

// The topology's own answer for a device without a PCIe chain.
constexpr int RESULT_EMPTY_CHAIN = 1;

// Positions of the QLNK groups of the 740 servers: 0-3 and 4-7.
constexpr uint32_t SERVER_QLNK_GROUP = 4;

struct GroupSizeRow {
    bool (*family)(int cardType);
    uint32_t groupSize;
};

const GroupSizeRow LINK_GROUP_SIZES[] = {
    {IsAxA1CardType, 8},
    {Is260TA2CardType, 4},
};

// Relation of the pair at positions (i, j), i <= j.
int32_t PairRelation(const std::vector<PcieChain>& chains, uint32_t i, uint32_t j, int cardType, uint32_t groupSize)
{
    // These types are judged by position alone, so even a pair with an empty chain gets a relation
    // here.
    if (IsA2TrainingCardType(cardType)) {
        return TpbGetGroupRelation(i, j, groupSize);
    }
    // The diagonal is left out so that it is still answered by the chain comparison. Positions 2
    // and 3 give QLNK, while 3 and 4 lie in different groups and fall through to their chains.
    if (Is740ServerCardType(cardType) && i != j && ((i < SERVER_QLNK_GROUP) == (j < SERVER_QLNK_GROUP))) {
        return TPB_TOPO_QLNK;
    }
    return TpbGetPcieChainRelation(chains[i], chains[j]);
}

} // namespace

uint32_t TpbGetLinkGroupSize(int cardType)
{
    for (const GroupSizeRow& row : LINK_GROUP_SIZES) {
        if (row.family(cardType)) {
            return row.groupSize;
        }
    }
    return 0;
}

int32_t TpbGetCrossGroupRelation(uint32_t i, uint32_t j, uint32_t groupSize)
{
    const uint32_t high = std::max(i, j);
    const uint32_t low = std::min(i, j);
    // With groups of 8, positions 2 and 10 are partners and give PIX. Otherwise 5 and 12 give PHB,
    // since both tests below are true, and 1 and 12 give SYS, since they differ.
    if (high - low == groupSize) {
        return TPB_TOPO_PIX;
    }
    return ((high > 11) == (low > 3)) ? TPB_TOPO_PHB : TPB_TOPO_SYS;
}

int32_t TpbGetGroupRelation(uint32_t i, uint32_t j, uint32_t groupSize)
{
    if (i == j) {
        return TPB_TOPO_SELF;
    }
    // A group size of 0 means the positions are not split, so two different ones are QLNK.
    if (groupSize != 0 && ((i < groupSize) != (j < groupSize))) {
        return TpbGetCrossGroupRelation(i, j, groupSize);
    }
    return TPB_TOPO_QLNK;
}

int32_t TpbGetPcieChainRelation(const PcieChain& a, const PcieChain& b)
{
    // Must come first, because front() and back() are undefined on an empty vector.
    if (a.empty() || b.empty()) {
        return TPB_TOPO_UNKNOWN;
    }
    if (a.front().pcieId == b.front().pcieId) {
        return TPB_TOPO_SELF;
    }
    if (a.front().numa.numaNode != b.front().numa.numaNode) {
        return TPB_TOPO_SYS;
    }
    if (!(a.back().pcieId == b.back().pcieId)) {
        return TPB_TOPO_PHB;
    }
    const size_t n = a.size();
    // The length test also protects the access to element 1. Chains d1-p1-s-r and d2-p2-s-r give
    // PIX: they part at element 1 and agree from element 2 on. With two elements each the answer
    // is PHB.
    if (n != b.size() || n < 3 || a[1].pcieId == b[1].pcieId) {
        return TPB_TOPO_PHB;
    }
    for (size_t k = 2; k < n; ++k) {
        if (!(a[k].pcieId == b[k].pcieId)) {
            return TPB_TOPO_PHB;
        }
    }
    return TPB_TOPO_PIX;
}

int TpbFillTopoMatrix(const std::vector<PcieChain>& chains, TpbTopoInfo* info)
{
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    (void)HardwareManager::GetFirstCardType(&cardType);
    const uint32_t groupSize = TpbGetLinkGroupSize(cardType);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chains.size(), HardwareManager::MAX_DEVICES));
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) {
            // Rows are filled in ascending order, so cell [2][1] copies [1][2] from a finished
            // row. This also keeps i <= j for PairRelation.
            info->linkType[i][j] = (j < i) ? info->linkType[j][i] : PairRelation(chains, i, j, cardType, groupSize);
        }
    }
    return RESULT_OK;
}

int TpbGetDeviceTopoInfoProc(TpbTopoInfo* info, std::vector<PcieChain>& chains)
{
    std::vector<HardwareManager::Chip> chips;
    const int listed = HardwareManager::ListChipObjects(&chips);
    if (listed != 0) {
        TLOG_ERROR << "ListChips error! Errno: " << listed;
        return RESULT_GENERAL_FAILURE;
    }
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(chips.size(), HardwareManager::MAX_DEVICES));
    for (uint32_t i = 0; i < count; ++i) {
        info->deviceIds[i] = chips[i].chipId;
    }
    info->deviceCount = count;

    for (uint32_t i = 0; i < count; ++i) {
        chains.emplace_back();
        const int ret = MidGetPcieChainByDeviceId(info->deviceIds[i], chains.back());
        if (ret != 0) {
            return ret;
        }
    }
    (void)TpbFillTopoMatrix(chains, info);

    for (uint32_t p = 0; p < count; ++p) {
        // The ids and the matrix are already written when this returns; the check keeps front()
        // off an empty chain.
        if (chains[p].empty()) {
            return RESULT_EMPTY_CHAIN;
        }
        const int copied =
            strcpy_s(info->cpuAffinity[p], TPB_TOPO_AFFINITY_SIZE, chains[p].front().numa.cpuList.c_str());
        if (copied != 0) {
            TLOG_WARN << "copy affinity cpu info failed, ret: " << copied;
        }
    }
    return RESULT_OK;
}

int TpbGetDeviceTopoInfo(TpbTopoInfo* info)
{
    if (info == nullptr) {
        return RESULT_MISSING_OBJECT;
    }
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    if (!zvcl.allSymbolsLoaded) {
        return zvcl.ReportNotLoaded();
    }
    const int ret = MidPcieInit();
    if (ret != 0) {
        TLOG_ERROR << "MidPcieInit failed, ret: " << ret;
        (void)MidPcieDeinit();
        return ret;
    }
    int result = RESULT_OK;
    {
        // The inner scope destroys the chains before the bridge table is emptied.
        std::vector<PcieChain> chains;
        result = TpbGetDeviceTopoInfoProc(info, chains);
    }
    (void)MidPcieDeinit();
    return result;
}
