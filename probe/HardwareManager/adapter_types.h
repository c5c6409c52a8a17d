// Records that the device adapters answer with.
#ifndef TAMRIX_ADAPTER_TYPES_H
#define TAMRIX_ADAPTER_TYPES_H

#include <cstdint>
#include <string>

#include "Middleware/PCIeInfo/mid_pcie_info.h"

// A card's electronic label.
struct CardElabelInfo {
    std::string labelText1;
    std::string labelText2;
    std::string manufacturer;
    std::string serialNumber;
};

// A chip's PCIe address, and the same as "%04X:%02X:%02X.%X".
struct ChipPcieId {
    uint32_t domain = 0;
    uint32_t bus = 0;
    uint32_t device = 0;
    uint32_t function = 0;
    std::string busId;
};

struct AICoreInfo {
    int aiCoreCount = 0;
    int cubeCount = 0;
    int vectorCount = 0;
};

// The chip's die id as five words and as "%x-%x-%x-%x-%x".
struct ChipSocDie {
    uint32_t dieId[5] = {0, 0, 0, 0, 0};
    std::string dieText;
};

struct ChipErrorInfo {
    uint32_t errorCode = 0;
    std::string errorText;
};

// ECC state of one memory kind: 0 DDR, 1 SRAM, 2 HBM, 3 NPU.
struct TpbEccDetailInfo {
    int deviceType = 0;
    bool enableFlag = false;
    uint32_t singleBitErrCnt = 0;
    uint32_t doubleBitErrCnt = 0;
};

// memorySize in MB; memoryFrequency in MHz as the library reports it.
struct ChipMemoryInfo {
    uint64_t memorySize = 0;
    uint32_t memoryFrequency = 0;
};

// PCI ids, class code, bus numbers and link capability/status of a chip,
// with the names of the two link speeds.
struct ChipPcieCfgInfo : PcieCfgInfo {
    std::string lnkCapSpeedName;
    std::string lnkStaSpeedName;
};

#endif
