// The virtual-machine test on the system-firmware vendor files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Component/Diagnosis/driver_diagnosis.h"
#include "sandbox.hpp"

namespace {

// Checks how a virtual machine is told from a physical one by words in the vendor files of this
// folder. The fixture mounts a tmpfs over /sys/devices/virtual and makes the folder anew, so the
// answer depends on the files a test writes and not on the machine it runs on.
constexpr const char* DMI = "/sys/devices/virtual/dmi/id";

class VendorFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox::MountTmpfs("/sys/devices/virtual"));
        std::filesystem::create_directories(DMI);
    }
    static std::string Vendor(const char* name, const std::string& text, mode_t mode = 0444)
    {
        const std::string path = std::string(DMI) + "/" + name;
        sandbox::WriteFile(path, text, mode);
        return path;
    }
};

TEST_F(VendorFiles, PhysicalMachine)
{
    EXPECT_FALSE(IsVirtualMachine()); // no files at all
    Vendor("bios_vendor", "American Megatrends Inc.\n");
    Vendor("sys_vendor", "Supermicro\n");
    EXPECT_FALSE(IsVirtualMachine());
}

TEST_F(VendorFiles, AnyFileNamingAHypervisor)
{
    Vendor("bios_vendor", "SeaBIOS\n");
    Vendor("sys_vendor", "QEMU\n");
    EXPECT_TRUE(IsVirtualMachine());
    Vendor("sys_vendor", "Dell\n");
    Vendor("chassis_vendor", "VMware, Inc.\n");
    EXPECT_TRUE(IsVirtualMachine());
}

TEST_F(VendorFiles, UntrustedFilesAreIgnored)
{
    const std::string path = Vendor("sys_vendor", "OpenStack Foundation\n", 0666);
    EXPECT_FALSE(IsVirtualMachine());
    // The text stays the same throughout: it is passed over first for its mode, then for its
    // owner, and counts once root owns the file and others cannot write it.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
    EXPECT_FALSE(IsVirtualMachine());
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    EXPECT_TRUE(IsVirtualMachine());
}

TEST_F(VendorFiles, WordsAreSoughtWithinOneChunk)
{
    EXPECT_TRUE(FileMentionsHypervisor(Vendor("bios_vendor", std::string(2000, ' ') + "Xen\n")));
    // The word covers offsets 1022 to 1024, so the cut parts "kv" from "m" and neither chunk holds
    // it whole.
    EXPECT_FALSE(FileMentionsHypervisor(Vendor("bios_vendor", std::string(1022, ' ') + "kvm\n"))); // split at 1024
    EXPECT_FALSE(FileMentionsHypervisor(std::string(DMI) + "/missing"));
}

} // namespace
