// PCIe and NUMA facts of a PCIe function, read from sysfs: configuration-space
// fields, the NUMA node of a function and the CPU list of a NUMA node, and the
// host's bridges. Everything here is keyed by PCIe address and knows nothing
// of the device layer; the same facts by a device's logic id are in
// HardwareManager/chip_pcie.h.
//
// Results: 0 on success; 2 for a failed lookup, conversion, check or read;
// -1 for an unreadable configuration space or a field outside it; the
// negative snprintf_s result when a path cannot be formed.
#ifndef TAMRIX_MID_PCIE_INFO_H
#define TAMRIX_MID_PCIE_INFO_H

#include <cstdint>
#include <string>
#include <vector>

// The PCIe address of one function.
struct PcieId {
    uint32_t domain = 0;
    uint32_t bus = 0;
    uint32_t dev = 0;
    uint32_t func = 0;

    bool operator==(const PcieId& other) const
    {
        return domain == other.domain && bus == other.bus && dev == other.dev && func == other.func;
    }
};

struct PcieCfgInfo {
    uint32_t deviceId = 0;     // from the device-management library
    uint32_t vendorId = 0;     // from the device-management library
    uint32_t subvendorId = 0;  // from the device-management library
    uint32_t subdeviceId = 0;  // from the device-management library
    uint32_t classCode = 0;    // bytes 0x09-0x0B: interface, subclass, base class
    uint32_t primaryBus = 0;   // byte 0x18
    uint32_t secondaryBus = 0; // byte 0x19
    uint32_t lnkCapSpeed = 0;  // Link Capabilities bits 0-3
    uint32_t lnkCapWidth = 0;  // Link Capabilities bits 4-9
    uint32_t lnkStaSpeed = 0;  // Link Status bits 0-3
    uint32_t lnkStaWidth = 0;  // Link Status bits 4-9
};

// "2.5GT/s" .. "32.0GT/s" for the speed codes 1 to 5, else "Unknown".
const char* GetPcieLinkSpeedName(unsigned int speed);

// The little-endian value of count (0..4) bytes at offset of a 256-byte
// configuration buffer; -1 when offset + count passes byte 255.
int MidiGetConfigBytes(const uint8_t* buffer, unsigned int offset, unsigned int count, uint32_t* value);

// Reads size bytes of the function's configuration space into buffer; a
// short read (as for a reader without privileges) leaves the rest as it was.
int MidReadPcieConfigData(const PcieId& id, uint8_t* buffer, unsigned int size);

// Fills classCode .. lnkStaWidth from the function's configuration space;
// the library ids are left as they are. A function without a PCI Express
// capability keeps link fields of 0.
int MidGetPcieCfgByPcieId(const PcieId& id, PcieCfgInfo* cfg);

// The first line (without its newline) of a small checked file.
int MidReadlineFromFile(const std::string& path, std::string* line);

// The NUMA node of a PCIe function; a negative node is reported as 0.
int MidGetNumaNodeByPcieId(const PcieId& id, int* numaNode);

// The CPU list of a NUMA node as the system writes it (e.g. "0-23").
int MidGetAffinityCpuInfoByNumaNone(int numaNode, std::string* cpuList);

// NUMA facts of one PCIe function.
struct PcieNumaInfo {
    int32_t numaNode = 0;
    std::string cpuList;      // "cpulist" of the function's NUMA node
    std::string localCpuList; // the function's own "local_cpulist"
};

// One PCIe function as sysfs describes it.
struct PcieDevInfo {
    PcieId pcieId;
    PcieCfgInfo cfg;
    PcieNumaInfo numa;
};

// A device and the bridges above it: element 0 is the device, each further
// element the bridge directly above the one before, the last the topmost
// bridge the bridge table knows.
using PcieChain = std::vector<PcieDevInfo>;

// Builds the process-wide table of the host's PCI bridges from
// "/sys/bus/pci/devices": every function of base class 0x06 is kept, and
// those that lead to a bus of their own (PCI-to-PCI and CardBus bridges)
// are found by that bus number (the first one read wins; the domain is not
// part of the key). 0; 2 for more than 5000 entries. An entry that cannot be
// read only costs its own record (WARN). The table is not emptied first.
int MidPcieInit();
// Deletes every bridge record of the table; returns 0.
int MidPcieDeinit();

// Appends to chain (not empty) the records of the bridges above its last
// element, from the table MidPcieInit built: 0; 1 when the walk stops after
// 65535 parents (a loop among the bridges; the chain keeps what was
// appended).
int MidAppendPcieParents(PcieChain& chain);

// The function's own "local_cpulist" line.
int MidGetLocalCpuListByPcieId(const PcieId& id, std::string* cpuList);

// The NUMA node, its cpulist and the function's local_cpulist; the first
// failing step's code.
int MidGetNumaInfoByPcieId(const PcieId& id, PcieNumaInfo* numa);

// The full record of a sysfs entry name ("0000:3b:00.0"): 0; 1 when the
// name is not a PCIe address or a field is not hexadecimal; 2 for a negative
// field; the configuration or NUMA reader's code.
int MidGetPcieDevInfoFromDbf(const std::string& busIdName, PcieDevInfo* info);

// Appends the entry names of directory that look like PCIe addresses, in
// directory order. A directory that cannot be opened gives none; 0.
int MidGetPcieDirList(const std::string& directory, std::vector<std::string>* names);

// Whether text holds a PCIe address "dddd:bb:dd.f" (hexadecimal, lower
// case) anywhere. Returns the pattern's compile result (0 when it compiled).
int MidMatchPcieBusId(const std::string& text, bool* matched);

#endif
