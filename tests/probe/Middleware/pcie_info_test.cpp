// The PCIe and NUMA readers against sysfs fixtures mounted in the test's
// own namespace.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Middleware/PCIeInfo/mid_pcie_info.h"
#include "pcie_config_space.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"

namespace {

// Builds small sysfs trees and checks what the PCIe and NUMA readers return, write out and log for
// them. The fixture covers the two sysfs directories with empty tmpfs mounts and makes one device
// directory. Each fixture test then adds the files it needs, calls a reader, and compares the
// result code and the output. Tables of cases hold the boundaries, and a case that expects a log
// record looks for it in the run log.
constexpr const char* DEVICE_DIR = "/sys/bus/pci/devices/0000:3b:00.0";
const PcieId DEVICE = {0, 0x3b, 0, 0};

class PcieReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        probe_test::ClearLogDirectory();
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test writes into the real
        // sysfs when a mount fails.
        ASSERT_TRUE(sandbox::MountTmpfs("/sys/bus/pci/devices"));
        ASSERT_TRUE(sandbox::MountTmpfs("/sys/devices/system/node"));
        // The directory is made after the mount, which would otherwise hide it. mkdir makes a
        // single level, so its parent has to be the mount point itself.
        ASSERT_EQ(mkdir(DEVICE_DIR, 0755), 0);
    }

    // Building the string from iterators keeps zero bytes, which a configuration space is full of;
    // a C string would end at the first one.
    static void WriteConfig(const std::vector<uint8_t>& bytes, mode_t mode = 0644)
    {
        sandbox::WriteFile(std::string(DEVICE_DIR) + "/config", std::string(bytes.begin(), bytes.end()), mode);
    }
};

// A configuration space whose capability list holds power management at 0x40
// and then, when pcieAt is not 0, the PCI Express capability there.
std::vector<uint8_t> ConfigSpaceWithExpressAt(uint8_t pcieAt)
{
    if (pcieAt == 0) {
        return pcie_test::ConfigSpace(0x120000, {{0x01, 0x40}});
    }
    // 0x104 and 0x83 are the link capability and link status values: the low four bits are the
    // speed code and the next six the width. 0x104 gives speed 4 and width 0x10 = 16, 0x83 gives
    // speed 3 and width 8.
    return pcie_test::ConfigSpace(0x120000, {{0x01, 0x40}, {0x10, pcieAt}}, 0x104, 0x83);
}

} // namespace

TEST(PcieFields, LinkSpeedNames)
{
    const char* expected[] = {"Unknown", "2.5GT/s", "5.0GT/s", "8.0GT/s", "16.0GT/s", "32.0GT/s"};
    // Sixteen codes cover the whole four-bit speed field; 0 and 6 to 15 have no name.
    for (unsigned int code = 0; code < 16; ++code) {
        EXPECT_STREQ(GetPcieLinkSpeedName(code), code < 6 ? expected[code] : "Unknown") << code;
    }
}

TEST_F(PcieReaders, ConfigFieldBounds)
{
    // Each byte holds its own offset, so the value shows which bytes were read and in what order:
    // four bytes from 0x10 give 0x13121110, lowest address in the lowest byte.
    std::vector<uint8_t> b(256);
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<uint8_t>(i);
    }
    // A read passes only while offset plus count stays below 256: 253 + 2 = 255 passes, 254 + 2 =
    // 256 does not. 0xFFFFFFFF + 2 wraps to 1 in 32 bits, which would slip past a check on the
    // plain sum. Five bytes do not fit the 32-bit output, and a count of 0 succeeds with 0.
    const struct {
        unsigned int offset, count;
        int result;
        uint32_t value;
    } cases[] = {
        {0x10, 4, 0, 0x13121110}, {0x10, 2, 0, 0x1110}, {0x10, 0, 0, 0}, {254, 1, 0, 0xFE},      {253, 2, 0, 0xFEFD},
        {254, 2, -1, 0},          {255, 1, -1, 0},      {0, 5, -1, 0},   {0xFFFFFFFF, 2, -1, 0},
    };
    for (const auto& c : cases) {
        uint32_t value = 0;
        EXPECT_EQ(MidiGetConfigBytes(b.data(), c.offset, c.count, &value), c.result) << c.offset << "+" << c.count;
        EXPECT_EQ(value, c.value) << c.offset << "+" << c.count;
    }
    EXPECT_TRUE(probe_test::RunLogHas("MidiGetConfigBytes offset = 254, len = 2, is out of range."));
}

// The PCI Express capability is found by walking the capability list.
TEST_F(PcieReaders, ReadsLinkFieldsFromThePciExpressCapability)
{
    WriteConfig(ConfigSpaceWithExpressAt(0x60));
    PcieCfgInfo cfg;
    // Set before the call, so that a reader overwriting it would show up below.
    cfg.vendorId = 0xE1F7;
    ASSERT_EQ(MidGetPcieCfgByPcieId(DEVICE, &cfg), 0);
    EXPECT_EQ(cfg.classCode, 0x120000u);
    EXPECT_EQ(cfg.primaryBus, 0x3au);
    EXPECT_EQ(cfg.secondaryBus, 0x3bu);
    EXPECT_EQ(cfg.lnkCapSpeed, 4u);
    EXPECT_EQ(cfg.lnkCapWidth, 16u);
    EXPECT_EQ(cfg.lnkStaSpeed, 3u);
    EXPECT_EQ(cfg.lnkStaWidth, 8u);
    EXPECT_EQ(cfg.vendorId, 0xE1F7u); // the library's ids are not touched
}

TEST_F(PcieReaders, ConfigSpaceCases)
{
    std::vector<uint8_t> looping = ConfigSpaceWithExpressAt(0);
    // Byte 0x41 is the next pointer of the capability at 0x40. Pointing it at itself makes a list
    // without an end, which the reader has to leave by itself.
    looping[0x41] = 0x40;
    std::vector<uint8_t> shortRead = ConfigSpaceWithExpressAt(0x60);
    // 64 bytes end before the capability at 0x60, so the link fields stay 0 although the call
    // succeeds.
    shortRead.resize(64);

    // A missing link capability is a success with speed 0; only bad bounds or permissions give -1.
    // With the capability at 0xF0 its link register lies 12 bytes on, at 252, and 252 + 4 reaches
    // the limit of 256.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        mode_t mode;
        int result;
        uint32_t capSpeed;
        const char* record;
    } cases[] = {
        {"no PCI Express capability", ConfigSpaceWithExpressAt(0), 0644, 0, 0, ""},
        {"looping capability list", looping, 0644, 0, 0, ""},
        {"capability too close to the end", ConfigSpaceWithExpressAt(0xF0), 0644, -1, 0,
         "MidiGetConfigBytes offset = 252, len = 4, is out of range."},
        {"short read of an unprivileged reader", shortRead, 0644, 0, 0,
         "Call read function error or Non-root users have low read permission, ret:64"},
        {"group-writable file", ConfigSpaceWithExpressAt(0x60), 0664, -1, 0, "Please check the write permission!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        probe_test::ClearLogDirectory();
        WriteConfig(c.bytes, c.mode);
        // chmod ignores the umask and also acts on the file left by the previous case, so 0664
        // really is group-writable.
        ASSERT_EQ(chmod((std::string(DEVICE_DIR) + "/config").c_str(), c.mode), 0);
        PcieCfgInfo cfg;
        EXPECT_EQ(MidGetPcieCfgByPcieId(DEVICE, &cfg), c.result);
        EXPECT_EQ(cfg.lnkCapSpeed, c.capSpeed);
        // An empty record means that the log is not checked, not that it has to be empty.
        if (c.record[0] != '\0') {
            bool found = false;
            for (const auto& line : probe_test::RunLogLines()) {
                found = found || line.find(c.record) != std::string::npos;
            }
            EXPECT_TRUE(found) << c.record;
        }
    }

    PcieCfgInfo cfg;
    // No directory exists for bus 0x77, so resolving its path fails.
    EXPECT_EQ(MidGetPcieCfgByPcieId(PcieId{0, 0x77, 0, 0}, &cfg), -1);
    EXPECT_TRUE(probe_test::RunLogHas("Call realpath() failed."));
    uint8_t buffer[4];
    // The buffer only lends its size: a null destination is refused even with a plausible length.
    EXPECT_EQ(MidReadPcieConfigData(DEVICE, nullptr, sizeof(buffer)), -1);
}

TEST_F(PcieReaders, NumaNodes)
{
    // Leading blanks and text after the number are accepted, and -1 becomes node 0 with success.
    // Text that is no number, a number too big for int and an empty file return 2.
    const struct {
        const char* content;
        int result;
        int node;
        const char* record;
    } cases[] = {
        {"1\n", 0, 1, ""},
        {" 3 extra\n", 0, 3, ""},
        {"-1\n", 0, 0,
         "Get NUMA node from /sys/bus/pci/devices/0000:3b:00.0/numa_node is -1, invalid NUMA node, set default to 0"},
        {"x\n", 2, 42, "failed to convert content to int type, with err: invalid argument"},
        {"99999999999\n", 2, 42, "failed to convert content to int type, with err: out of range"},
        {"", 2, 42, "file is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        probe_test::ClearLogDirectory();
        sandbox::WriteFile(std::string(DEVICE_DIR) + "/numa_node", c.content, 0444);
        // No case yields 42 as a node, so finding it afterwards proves that a failed read left the
        // output alone.
        int node = 42;
        EXPECT_EQ(MidGetNumaNodeByPcieId(DEVICE, &node), c.result);
        EXPECT_EQ(node, c.node);
        if (c.record[0] != '\0') {
            EXPECT_TRUE(probe_test::RunLogHas(c.record));
        }
    }
}

TEST_F(PcieReaders, NodeCpuLists)
{
    ASSERT_EQ(mkdir("/sys/devices/system/node/node1", 0755), 0);
    sandbox::WriteFile("/sys/devices/system/node/node1/cpulist", "0-23,48-71\n", 0444);
    std::string cpus;
    EXPECT_EQ(MidGetAffinityCpuInfoByNumaNone(1, &cpus), 0);
    EXPECT_EQ(cpus, "0-23,48-71");
    // Only node1 was created, so node 2 has no list to read.
    EXPECT_EQ(MidGetAffinityCpuInfoByNumaNone(2, &cpus), -1);
}

TEST_F(PcieReaders, FirstLineOfAFile)
{
    sandbox::TempDir dir;
    // Content of 4095 bytes is the longest accepted here, 4096 is refused. A lone newline is a
    // valid empty line, while a file without any bytes is an error; failures leave the output
    // unchanged.
    const struct {
        const char* name;
        std::string content;
        mode_t mode;
        int result;
        std::string line;
    } cases[] = {
        {"newline only", "\n", 0644, 0, ""},
        {"two lines", "abc\ndef\n", 0644, 0, "abc"},
        {"no newline", "abc", 0644, 0, "abc"},
        {"4095 bytes", std::string(4095, 'a'), 0644, 0, std::string(4095, 'a')},
        {"4096 bytes", std::string(4096, 'a'), 0644, 2, "unchanged"},
        {"empty", "", 0644, 2, "unchanged"},
        {"group-writable", "abc\n", 0664, 2, "unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "file";
        sandbox::WriteFile(path, c.content, c.mode);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        std::string line = "unchanged";
        EXPECT_EQ(MidReadlineFromFile(path, &line), c.result);
        EXPECT_EQ(line, c.line);
    }
    std::string line;
    // An empty path gives 2 and a missing file -1, so callers can tell them apart.
    EXPECT_EQ(MidReadlineFromFile("", &line), 2);
    EXPECT_TRUE(probe_test::RunLogHas("filePath not exist."));
    EXPECT_EQ(MidReadlineFromFile(dir / "missing", &line), -1);
}
