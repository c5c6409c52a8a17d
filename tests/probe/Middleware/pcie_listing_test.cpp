// The sysfs listing behind the bridge table: entry names that look like PCIe
// addresses, the full record of one entry, and the limit on entries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "Middleware/PCIeInfo/mid_pcie_info.h"
#include "pcie_config_space.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

namespace {

// Checks how PCIe devices are listed from sysfs and how one directory entry becomes a full record.
// The fixture mounts empty trees and fills in two NUMA nodes with different CPU lists; a helper
// then adds devices with the three files a record is read from. The tests go from filtering names,
// through reading one record, to an initialisation that meets too many entries.
constexpr const char* DEVICES = "/sys/bus/pci/devices";

using pcie_test::ConfigSpace;

class PcieSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe_test::ClearLogDirectory();
        ASSERT_TRUE(sandbox::MountTmpfs(DEVICES));
        ASSERT_TRUE(sandbox::MountTmpfs("/sys/devices/system/node"));
        Write("/sys/devices/system/node/node0/cpulist", "0-23\n");
        Write("/sys/devices/system/node/node1/cpulist", "24-47\n");
    }
    static void Write(const std::string& path, const std::string& content)
    {
        // Parent directories are made from the path up to its last slash, so callers can name a
        // file in a tree that does not exist yet.
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        sandbox::WriteFile(path, content, 0444);
    }
    static void Function(const std::string& address, const std::vector<uint8_t>& config,
                         const std::string& numaNode = "0")
    {
        const std::string dir = std::string(DEVICES) + "/" + address;
        Write(dir + "/config", std::string(config.begin(), config.end()));
        Write(dir + "/numa_node", numaNode + "\n");
        // This list differs from those of both nodes, so a record that mixed up the two sources
        // would be noticed.
        Write(dir + "/local_cpulist", "0-11\n");
    }
};

PcieId Address(uint32_t domain, uint32_t bus, uint32_t dev, uint32_t func)
{
    PcieId id;
    id.domain = domain;
    id.bus = bus;
    id.dev = dev;
    id.func = func;
    return id;
}

TEST_F(PcieSysfs, EntryNamesThatLookLikeAddresses)
{
    // Upper-case hex and the short bus name are left out of the list. "x0001:00:01.0" is listed,
    // yet its record is refused below.
    for (const char* name :
         {"0000:00:00.0", "0000:3b:00.1", "0000:3B:00.0", "x0001:00:01.0", "pci0000:00", "0000:00:1f.f"}) {
        ASSERT_EQ(mkdir((std::string(DEVICES) + "/" + name).c_str(), 0755), 0) << name;
    }
    std::vector<std::string> names;
    EXPECT_EQ(MidGetPcieDirList(DEVICES, &names), 0);
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0000:00:00.0", "0000:00:1f.f", "0000:3b:00.1", "x0001:00:01.0"}));

    std::vector<std::string> none;
    // A directory that does not exist counts as an empty list, not as a failure.
    EXPECT_EQ(MidGetPcieDirList("/sys/bus/pci/none", &none), 0);
    EXPECT_TRUE(none.empty());

    PcieDevInfo info;
    EXPECT_EQ(MidGetPcieDevInfoFromDbf("pci0000:00", &info), 1);
    EXPECT_EQ(MidGetPcieDevInfoFromDbf("x0001:00:01.0", &info), 1); // fields read at fixed places
}

TEST_F(PcieSysfs, DeviceRecordWithNuma)
{
    // In 0x43 the low four bits give speed 3 and the bits above them width 4.
    Function("0000:81:00.0", ConfigSpace(0x120000, {{0x10, 0x40}}, 0x43, 0x43), "1");
    PcieDevInfo info;
    ASSERT_EQ(MidGetPcieDevInfoFromDbf("0000:81:00.0", &info), 0);
    EXPECT_TRUE(info.pcieId == Address(0, 0x81, 0, 0));
    EXPECT_EQ(info.cfg.lnkCapWidth, 4u);
    EXPECT_EQ(info.numa.numaNode, 1);
    EXPECT_EQ(info.numa.cpuList, "24-47");
    EXPECT_EQ(info.numa.localCpuList, "0-11");

    // No NUMA information (-1): node 0.
    Function("0000:82:00.0", ConfigSpace(0x120000, {}), "-1");
    // The record still holds node 1 and "24-47" from the first device, so the fallback has to
    // overwrite both.
    ASSERT_EQ(MidGetPcieDevInfoFromDbf("0000:82:00.0", &info), 0);
    EXPECT_EQ(info.numa.numaNode, 0);
    EXPECT_EQ(info.numa.cpuList, "0-23");
    EXPECT_TRUE(probe_test::RunLogHas("Get NUMA node from /sys/bus/pci/devices/0000:82:00.0/numa_node is -1, "
                                      "invalid NUMA node, set default to 0"));
}

TEST_F(PcieSysfs, TooManyEntries)
{
    // Eight functions per device and 32 devices per bus keep the names unique: i = 5000 gives bus
    // 0x13, device 0x11, function 0.
    for (int i = 0; i < 5001; ++i) {
        char name[64];
        snprintf(name, sizeof(name), "%s/0000:%02x:%02x.%x", DEVICES, i / 256, (i / 8) % 32, i % 8);
        ASSERT_EQ(mkdir(name, 0755), 0) << name;
    }
    EXPECT_EQ(MidPcieInit(), 2);
    EXPECT_TRUE(probe_test::RunLogHas("The pcieDirList of size is more than maxPcieDevice:5001"));
    // Deinitialising succeeds even after the refused initialisation.
    EXPECT_EQ(MidPcieDeinit(), 0);
}

} // namespace
