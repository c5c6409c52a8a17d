// PCIe facts of a device by its logic chip id: the device layer resolves the
// device to its card, chip and PCIe address, and the PCIe reader of
// Middleware/PCIeInfo (which knows only PCIe addresses) reads sysfs.
//
// Results: 0 on success; 2 when the device does not resolve; otherwise the
// PCIe reader's code (see Middleware/PCIeInfo/mid_pcie_info.h).
#ifndef TAMRIX_CHIP_PCIE_H
#define TAMRIX_CHIP_PCIE_H

#include <string>

#include "Middleware/PCIeInfo/mid_pcie_info.h"

// All eleven fields of a device, its ids from the device-management library.
int MidGetPcieCfgInfoByDeviceId(int deviceId, PcieCfgInfo* out);

// The PCIe address of a device: 0, or 2.
int MidGetPcieIdByDeviceId(int deviceId, PcieId* id);

// The cpulist of the device's NUMA node, exactly as the kernel wrote it
// (without its newline).
int MidGetAffinityCpuInfoByDeviceId(int deviceId, std::string* cpuList);

// The device's record (configuration fields from sysfs, its NUMA node and
// the cpulist of that node) and the records of the bridges above it,
// appended to chain. 0; the failing step's code with nothing appended; 1
// when the walk stops after 65535 parents (a loop among the bridges; the
// chain keeps what was appended). MidPcieInit builds the bridge table first.
int MidGetPcieChainByDeviceId(int deviceId, PcieChain& chain);

#endif
