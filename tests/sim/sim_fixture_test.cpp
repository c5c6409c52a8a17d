// The fixture-tree builder: configuration space laid out where the probe
// reads it, a bridge chain that walks up to a root port, NUMA and install
// files, kernel files the probe's checks accept, and a tree that works when
// bind-mounted at the real paths.
#include "elf_symbols.h"
#include "fixture.h"
#include "kernel_file.h"
#include "sandbox.hpp"
#include "sim_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using namespace tamrix::simtest;
using tamrix::sim::PciFunction;

// Builds configuration spaces and whole fixture trees, then reads them back as a consumer would:
// by register offset, by capability pointer, by bus number and through bind mounts. The reader
// below assembles little-endian registers, and its at() throws when a field would run past the
// buffer. The tree tests write into a temporary directory that holds the files under root and a
// list of mounts beside it. The last test hands that list to a sandbox and reads the real paths
// from inside. Kernel files come from a directory fixed at compile time and are parsed one by one.
uint32_t Bytes(const std::vector<uint8_t> &b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(b.at(at + i)) << (8 * i);
    return v;
}

TEST(ConfigSpace, HoldsIdsClassBusesAndTheLinkRegistersWhereTheyAreRead)
{
    PciFunction npu;
    npu.vendor = 0xE1F7;
    npu.device = 0xD105;
    npu.subvendor = 0xE1F7;
    npu.subdevice = 0x0151;
    npu.classCode = 0x120000;
    // Link speed and width as the device's maximum (4, 16), then as currently running (3, 8). Four
    // different values make a swapped field show up.
    npu.link = {4, 16, 3, 8};
    const std::vector<uint8_t> b = tamrix::sim::ConfigSpace(npu);
    ASSERT_EQ(b.size(), 256u);
    EXPECT_EQ(Bytes(b, 0x00, 2), 0xE1F7u);
    EXPECT_EQ(Bytes(b, 0x02, 2), 0xD105u);
    // The class code takes three bytes with the base class last, so 0x12 lands at 0x0B. WalkUp
    // tests that same byte for 0x06 to find bridges.
    EXPECT_EQ(Bytes(b, 0x09, 3), 0x120000u);
    EXPECT_EQ(Bytes(b, 0x2E, 2), 0x0151u);
    // The byte at 0x34 holds the offset of the first capability. The link registers are found
    // relative to it, so the test does not depend on where the builder puts the capability.
    const uint32_t cap = b[0x34];
    EXPECT_EQ(b[cap], 0x10) << "the list starts with the PCI Express capability";
    const uint32_t linkCap = Bytes(b, cap + 0x0C, 4), linkSta = Bytes(b, cap + 0x12, 2);
    EXPECT_EQ(linkCap & 0xF, 4u);
    // Speed is in bits 0 to 3 and width in the six bits above. Speed 4 and width 16 are stored as
    // 0x104, and 0x104 >> 4 & 0x3F gives 16 back; the status register holds 0x83 for speed 3 and
    // width 8.
    EXPECT_EQ(linkCap >> 4 & 0x3F, 16u);
    EXPECT_EQ(linkSta & 0xF, 3u);
    EXPECT_EQ(linkSta >> 4 & 0x3F, 8u);
    // The second byte of a capability is the offset of the next one, and zero ends the chain.
    const uint32_t next = b[cap + 1];
    EXPECT_EQ(b[next], 0x01) << "then power management";
    EXPECT_EQ(b[next + 1], 0x00) << "end of the list";

    PciFunction bridge;
    // A PCI-to-PCI bridge class must switch the builder to the type-1 header, where 0x18 and 0x19
    // hold bus numbers.
    bridge.classCode = 0x060400;
    bridge.primaryBus = 0x3a;
    bridge.secondaryBus = 0x3b;
    const std::vector<uint8_t> c = tamrix::sim::ConfigSpace(bridge);
    EXPECT_EQ(c[0x0E], 0x01) << "type-1 header";
    EXPECT_EQ(c[0x18], 0x3a);
    EXPECT_EQ(c[0x19], 0x3b);

    PciFunction legacy = npu;
    legacy.hasPcieCapability = false;
    const std::vector<uint8_t> d = tamrix::sim::ConfigSpace(legacy);
    EXPECT_EQ(d[d[0x34]], 0x01) << "without the PCI Express capability first, the head is another one";
}

// The probe keeps every class-0x06 function by its secondary bus (first one
// wins) and walks from a function's bus to the bridge above it.
std::vector<std::string> WalkUp(const std::string &sysfs, const std::string &start)
{
    std::map<uint32_t, std::string> bySecondary;
    for (const std::string &name : ReadLines(sysfs + "/.list")) {
        const std::string config = ReadFile(sysfs + "/" + name + "/config");
        const std::vector<uint8_t> b(config.begin(), config.end());
        // The size test comes first because it guards the indexing; an entry whose config is
        // missing or short is left out of the map.
        if (b.size() == 256 && b[0x0B] == 0x06) bySecondary.emplace(b[0x19], name);
    }
    std::vector<std::string> chain = {start};
    // The bound ends the walk even if bus numbers form a loop: the chain gets at most 16 entries
    // beyond the start.
    for (int guard = 0; guard < 16; ++guard) {
        unsigned bus = 0;
        // Skips the domain and reads the bus as hex, so "0000:3b:00.0" gives 0x3b. The bridge
        // whose secondary bus is 0x3b comes next, and its own address supplies the bus for the
        // following step.
        std::sscanf(chain.back().c_str(), "%*x:%x", &bus);
        const auto it = bySecondary.find(bus);
        if (it == bySecondary.end()) break;
        chain.push_back(it->second);
    }
    return chain;
}

TEST(FixtureTree, WritesSysfsInstallFilesAndMounts)
{
    TempDir dir;
    const tamrix::sim::Machine m = tamrix::sim::LoadMachineFile(Machine("duo-2card.json"));
    tamrix::sim::WriteFixtureTree(m, dir.Path());
    const std::string root = dir.Path() + "/root";
    const std::string sysfs = root + "/sys/bus/pci/devices";

    EXPECT_EQ(ReadFile(sysfs + "/0000:3b:00.0/numa_node"), "0\n");
    EXPECT_EQ(ReadFile(sysfs + "/0000:84:00.0/numa_node"), "1\n");
    EXPECT_EQ(ReadFile(sysfs + "/0000:84:00.0/local_cpulist"), "4-7\n");
    EXPECT_EQ(ReadFile(root + "/sys/devices/system/node/node1/cpulist"), "4-7\n");
    EXPECT_EQ(ReadFile(root + "/sys/devices/virtual/dmi/id/sys_vendor"), "Corvane\n");
    // The check returns text, and an empty string is the accepting result.
    EXPECT_EQ(ProbeFileCheck(sysfs + "/0000:3b:00.0/config"), "");

    // WalkUp takes its device names from a .list file, so that file has to be written before the
    // first walk. Chips are listed along with bridges, and the class test in WalkUp filters them
    // out.
    std::string names;
    for (const auto &chip : m.chips)
        names += chip.pci.Address() + "\n";
    for (const auto &bridge : m.bridges)
        names += bridge.Address() + "\n";
    sandbox::WriteFile(sysfs + "/.list", names);
    EXPECT_EQ(WalkUp(sysfs, "0000:3b:00.0"),
              (std::vector<std::string>{"0000:3b:00.0", "0000:3a:00.0", "0000:39:00.0", "0000:00:02.0"}))
        << "up to the root port; the host bridge stays out of the walk";
    EXPECT_EQ(WalkUp(sysfs, "0000:84:00.0"),
              (std::vector<std::string>{"0000:84:00.0", "0000:82:01.0", "0000:81:00.0", "0000:80:02.0"}));

    EXPECT_EQ(ReadFile(root + "/etc/tamrix_install.info"), "Driver_Install_Path_Param=/usr/local/Tamrix\n");
    EXPECT_NE(ReadFile(root + "/usr/local/Tamrix/driver/version.info").find("Version=23.0.3\n"), std::string::npos);
    EXPECT_EQ(ProbeFileCheck(root + "/usr/local/Tamrix/kora/xeng/tamrix_xeng_install.info"), "");

    // Each line holds the kind, the source under the tree and the target path. Searching for whole
    // lines, newline included, checks all three fields without fixing the order of the mounts.
    const std::string mounts = ReadFile(dir.Path() + "/mounts");
    for (const std::string &line :
         {"dir " + sysfs + " /sys/bus/pci/devices\n",
          "dir " + root + "/sys/devices/system/node /sys/devices/system/node\n",
          "file " + root + "/etc/tamrix_install.info /etc/tamrix_install.info\n",
          "dir " + root + "/etc/Tamrix /etc/Tamrix\n", "dir " + root + "/usr/local/Tamrix /usr/local/Tamrix\n"}) {
        EXPECT_NE(mounts.find(line), std::string::npos) << line << " in\n" << mounts;
    }
}

TEST(KernelFiles, EveryOperatorHasAFileTheProbesChecksAccept)
{
    const std::string dir = std::string(TAMRIX_SIM_OPP_DIR) + "/test-ops/lib64";
    std::vector<std::string> expected = {"d2d_bandwidth_test.o", "d2d_bandwidth_test_520b.o", "hbm_test_0.o",
                                         "hbm_test_1.o", "hbm_test_2.o"};
    for (const char *op :
         {"infer_mmad_model", "infer_mmad_v200_model", "infer_520b_model", "train_mmad_vec_model", "train_mmad_model",
          "infer_mmad_model_int8", "infer_mmad_v200_model_int8", "infer_520b_model_int8", "train_mmad_vec_model_int8",
          "train_mmad_model_int8", "train_matmul_model", "vector_multiplication", "train_matmul_model_fp32",
          "vector_multiplication_fp32", "train_matmul_model_hf32", "train_matmul_model_int8"}) {
        expected.push_back(std::string(op) + ".o");
    }
    for (const std::string &file : expected) {
        SCOPED_TRACE(file);
        const std::string path = dir + "/" + file;
        EXPECT_EQ(ProbeFileCheck(path), "");
        const std::string bytes = ReadFile(path);
        ASSERT_GT(bytes.size(), 0u);
        EXPECT_LT(bytes.size(), 4096u);
        std::string why;
        const auto kernel = tamrix::sim::ParseKernelFile(bytes.data(), bytes.size(), &why);
        ASSERT_TRUE(kernel.has_value()) << why;
        // The kernel symbol is the op name up to ".o" plus a suffix: "hbm_test_0.o" gives
        // "hbm_test_0__kernel0". If there is no ".o", find returns npos and substr keeps the whole
        // name.
        EXPECT_EQ(kernel->kernel, kernel->op.substr(0, kernel->op.find(".o")) + "__kernel0");
    }
    // 5 names plus 16 operators make 21. The equal count means that a kernel added to the
    // catalogue also has to be added to this list.
    EXPECT_EQ(tamrix::sim::KernelCatalogue().size(), expected.size());
}

// What `all` writes, bind-mounted by the sandbox as the mounts file says, is
// what a program there finds at the real paths, including paths the host does
// not have (/etc/tamrix_install.info, /usr/local/Tamrix).
TEST(FixtureTree, SandboxMountsTheTreeAtTheRealPaths)
{
    TempDir dir;
    const std::string tool = TAMRIX_SIM_FIXTURE_TOOL;
    // The tool must finish before the mounts file can be read. It also builds the libraries,
    // leaving out the one function named by --omit, which the export checks below rely on.
    ASSERT_EQ(std::system((tool + " all --machine " + Machine("inference-5210.json") + " --from " + TAMRIX_SIM_LIB_DIR +
                           " --out " + dir.Path() + " --omit zvcl_get_card_elabel_v2")
                              .c_str()),
              0);
    sandbox::Options options;
    for (const tamrix::sim::FixtureMount &m : tamrix::sim::ReadFixtureMounts(dir.Path())) {
        options.Bind(m.source, m.target);
    }
    const sandbox::Result r =
        sandbox::Run(options, {"/bin/sh", "-c",
                               "cat /sys/bus/pci/devices/0000:af:00.0/numa_node /sys/devices/system/node/node1/cpulist "
                               "/etc/tamrix_install.info /usr/local/Tamrix/driver/version.info"});
    ASSERT_EQ(r.status, 0) << r.err;
    // cat joins the files in argument order: "1\n" is two characters, "4-7\n" four, and "D" starts
    // the install file, seven in all.
    EXPECT_EQ(r.out.substr(0, 7), "1\n4-7\nD");
    EXPECT_NE(r.out.find("Driver_Install_Path_Param=/usr/local/Tamrix\n"), std::string::npos);
    EXPECT_NE(r.out.find("Version=23.0.3\n"), std::string::npos);
    // Read outside the sandbox, so this also needs a host without such a file.
    EXPECT_EQ(ReadFile("/etc/tamrix_install.info"), "") << "the host keeps its own /etc";

    EXPECT_EQ(ProbeFileCheck(dir.Path() + "/lib64/libzvcl.so"), "");
    const auto exported = tamrix::sim::ExportedFunctions(dir.Path() + "/lib64/libzvcl.so");
    EXPECT_EQ(std::count(exported.begin(), exported.end(), "zvcl_get_card_elabel_v2"), 0);
    // The exact count catches an omission that removes more than the named function.
    EXPECT_EQ(exported.size(), 36u);
    EXPECT_EQ(ProbeFileCheck(dir.Path() + "/opp/test-ops/lib64/hbm_test_0.o"), "");
}

} // namespace
