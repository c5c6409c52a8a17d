// The NPU topology: the relation of every pair of NPUs (itself, across NUMA
// nodes, through a host bridge, through a PCIe switch, over QLNK) and the
// CPU list of each NPU's NUMA node.
#ifndef TAMRIX_TPB_TOPOLOGY_CHECK_H
#define TAMRIX_TPB_TOPOLOGY_CHECK_H

#include <cstdint>
#include <vector>

#include "HardwareManager/device_limits.h"
#include "Middleware/PCIeInfo/mid_pcie_info.h"

constexpr uint32_t TPB_TOPO_AFFINITY_SIZE = 128;

// Relation codes of linkType.
enum TpbTopoLinkType : int32_t {
    TPB_TOPO_SELF = 0,
    TPB_TOPO_SYS = 1,  // the path crosses NUMA nodes
    TPB_TOPO_PHB = 2,  // the path crosses the PCIe host bridge of a CPU
    TPB_TOPO_PIX = 3,  // the path crosses a PCIe switch
    TPB_TOPO_QLNK = 4, // the chip-to-chip interconnect
    TPB_TOPO_UNKNOWN = 5,
};

// The topology record; the caller allocates it zero-filled.
struct TpbTopoInfo {
    uint32_t deviceCount;                                                         // at most MAX_DEVICES
    int32_t deviceIds[HardwareManager::MAX_DEVICES];                              // in list order
    char cpuAffinity[HardwareManager::MAX_DEVICES][TPB_TOPO_AFFINITY_SIZE];       // per position
    int32_t linkType[HardwareManager::MAX_DEVICES][HardwareManager::MAX_DEVICES]; // [row][column]
};

// Fills the record: 0; 5 null record; 19 the device-management library is
// not fully loaded; the bridge table's or a device chain's code; 2 when the
// NPUs cannot be listed. The bridge table is built and emptied here.
int TpbGetDeviceTopoInfo(TpbTopoInfo* info);

// Lists the NPUs and fills the chains (one per NPU), the matrix and the
// affinity texts. The bridge table must be built.
int TpbGetDeviceTopoInfoProc(TpbTopoInfo* info, std::vector<PcieChain>& chains);

// The matrix of the first min(chains, 64) positions; always 0.
int TpbFillTopoMatrix(const std::vector<PcieChain>& chains, TpbTopoInfo* info);

// Relation of two NPUs from their PCIe chains.
int32_t TpbGetPcieChainRelation(const PcieChain& a, const PcieChain& b);

// Relation of two positions of the device list on QLNK card types.
int32_t TpbGetGroupRelation(uint32_t i, uint32_t j, uint32_t groupSize);
int32_t TpbGetCrossGroupRelation(uint32_t i, uint32_t j, uint32_t groupSize);

// 8 for card types 17-20, 4 for 21-24, else 0.
uint32_t TpbGetLinkGroupSize(int cardType);

#endif
