// PCIe and NUMA facts of a device, read from sysfs: configuration-space
// fields, the NUMA node of a PCIe function and the CPU list of a NUMA node.
//
// Results: 0 on success; 2 for a failed lookup, conversion, check or read;
// -1 for an unreadable configuration space or a field outside it; the
// negative snprintf_s result when a path cannot be formed.
#ifndef TAMRIX_MID_PCIE_INFO_H
#define TAMRIX_MID_PCIE_INFO_H

#include <cstdint>
#include <string>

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

// All eleven fields of a device (logic chip id), its ids from the
// device-management library.
int MidGetPcieCfgInfoByDeviceId(int deviceId, PcieCfgInfo* out);

// The first line (without its newline) of a small checked file.
int MidReadlineFromFile(const std::string& path, std::string* line);

// The NUMA node of a PCIe function; a negative node is reported as 0.
int MidGetNumaNodeByPcieId(const PcieId& id, int* numaNode);

// The CPU list of a NUMA node as the system writes it (e.g. "0-23").
int MidGetAffinityCpuInfoByNumaNone(int numaNode, std::string* cpuList);

#endif
