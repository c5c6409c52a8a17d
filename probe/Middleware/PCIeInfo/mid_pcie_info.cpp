#include "mid_pcie_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "Common/log.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/record_site.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "Utils/security_check.h"
#include "safestr.h"

namespace {

constexpr const char* PCI_DEVICES_DIR = "/sys/bus/pci/devices";
constexpr size_t PATH_BUFFER_SIZE = 256;
constexpr size_t RESOLVED_PATH_SIZE = 4096;
constexpr size_t FILE_SIZE_LIMIT_MIB = 10;
constexpr size_t LINE_BUFFER_SIZE = 4096;
constexpr unsigned int CONFIG_SPACE_SIZE = 256;
constexpr unsigned int CONFIG_FIELD_END = 255;

constexpr unsigned int CLASS_CODE_OFFSET = 0x09;
constexpr unsigned int PRIMARY_BUS_OFFSET = 0x18;
constexpr unsigned int SECONDARY_BUS_OFFSET = 0x19;
constexpr unsigned int CAPABILITY_POINTER_OFFSET = 0x34;
constexpr uint32_t PCI_EXPRESS_CAPABILITY_ID = 0x10;
constexpr unsigned int LINK_CAPABILITIES_OFFSET = 0x0C;
constexpr unsigned int LINK_STATUS_OFFSET = 0x12;
// Capabilities live after the 64-byte header; the list cannot hold more.
constexpr uint32_t FIRST_CAPABILITY_OFFSET = 0x40;
constexpr int MAX_CAPABILITIES = 48;

constexpr int GENERAL_FAILURE = 2;

// Resolves a sysfs path, checks the file (the check logs its reason) and
// opens it without following links: 0 with the descriptor; -1 when the path
// does not resolve; failureCode when the file is refused or does not open
// (openError is logged for the latter). Records name the asking reader.
int OpenCheckedFile(const HardwareManager::RecordSite& site, const std::string& path, const char* openError,
                    int failureCode, int* fd)
{
    char resolved[RESOLVED_PATH_SIZE] = {0};
    if (realpath(path.c_str(), resolved) == nullptr) {
        SITE_ERROR(site) << "Call realpath() failed.";
        return -1;
    }
    if (!CheckFileSecurity(resolved, FILE_SIZE_LIMIT_MIB, true, true)) {
        return failureCode;
    }
    *fd = SafeOpen(resolved, O_RDONLY);
    if (*fd < 0) {
        SITE_ERROR(site) << openError;
        return failureCode;
    }
    return 0;
}

// Walks the capability list for the PCI Express capability; 0 when the
// function has none. The walk is bounded, so a looping list ends.
uint32_t FindPciExpressCapability(const uint8_t* config)
{
    uint32_t offset = config[CAPABILITY_POINTER_OFFSET] & 0xFCu;
    for (int i = 0; i < MAX_CAPABILITIES && offset >= FIRST_CAPABILITY_OFFSET; ++i) {
        if (config[offset] == PCI_EXPRESS_CAPABILITY_ID) {
            return offset;
        }
        offset = config[offset + 1] & 0xFCu;
    }
    return 0;
}

}  // namespace

const char* GetPcieLinkSpeedName(unsigned int speed)
{
    switch (speed) {
        case 1:
            return "2.5GT/s";
        case 2:
            return "5.0GT/s";
        case 3:
            return "8.0GT/s";
        case 4:
            return "16.0GT/s";
        case 5:
            return "32.0GT/s";
        default:
            return "Unknown";
    }
}

int MidiGetConfigBytes(const uint8_t* buffer, unsigned int offset, unsigned int count, uint32_t* value)
{
    if (count > 4 || offset > CONFIG_FIELD_END || count > CONFIG_FIELD_END - offset) {
        TLOG_ERROR << "MidiGetConfigBytes offset = " << offset << ", len = " << count << ", is out of range.";
        return -1;
    }
    uint32_t result = 0;
    for (unsigned int i = count; i > 0; --i) {
        result = (result << 8) | buffer[offset + i - 1];
    }
    *value = result;
    return 0;
}

int MidReadPcieConfigData(const PcieId& id, uint8_t* buffer, unsigned int size)
{
    if (buffer == nullptr) {
        return -1;
    }
    char path[PATH_BUFFER_SIZE] = {0};
    const int formatted = snprintf_s(path, sizeof(path), sizeof(path) - 1, "%s/%04x:%02x:%02x.%1u/config",
                                     PCI_DEVICES_DIR, id.domain, id.bus, id.dev, id.func);
    if (formatted < 0) {
        TLOG_ERROR << "MidReadPcieConfigData call snprintf_s error, domain:" << id.domain << ", bus:" << id.bus
                   << ", dev:" << id.dev << ", func:" << id.func << ".";
        return formatted;
    }
    int fd = -1;
    const int opened = OpenCheckedFile(RECORD_SITE, path, "MidReadPcieConfigData open error.", -1, &fd);
    if (opened != 0) {
        return opened;
    }
    const ssize_t got = read(fd, buffer, size);
    close(fd);
    if (got < 0) {
        TLOG_ERROR << "Failed to read file.";
        return -1;
    }
    if (static_cast<size_t>(got) < size) {
        TLOG_WARN << "Call read function error or Non-root users have low read permission, ret:" << got;
    }
    return 0;
}

int MidGetPcieCfgByPcieId(const PcieId& id, PcieCfgInfo* cfg)
{
    uint8_t config[CONFIG_SPACE_SIZE] = {0};
    const int ret = MidReadPcieConfigData(id, config, CONFIG_SPACE_SIZE);
    if (ret != 0) {
        return ret;
    }
    uint32_t bus = 0;
    if (MidiGetConfigBytes(config, CLASS_CODE_OFFSET, 3, &cfg->classCode) != 0 ||
        MidiGetConfigBytes(config, PRIMARY_BUS_OFFSET, 1, &bus) != 0) {
        return -1;
    }
    cfg->primaryBus = bus;
    if (MidiGetConfigBytes(config, SECONDARY_BUS_OFFSET, 1, &bus) != 0) {
        return -1;
    }
    cfg->secondaryBus = bus;

    const uint32_t capability = FindPciExpressCapability(config);
    if (capability == 0) {
        return 0;
    }
    uint32_t linkCapabilities = 0;
    if (MidiGetConfigBytes(config, capability + LINK_CAPABILITIES_OFFSET, 4, &linkCapabilities) != 0) {
        return -1;
    }
    cfg->lnkCapSpeed = linkCapabilities & 0xFu;
    cfg->lnkCapWidth = (linkCapabilities >> 4) & 0x3Fu;
    uint32_t linkStatus = 0;
    if (MidiGetConfigBytes(config, capability + LINK_STATUS_OFFSET, 2, &linkStatus) != 0) {
        return -1;
    }
    cfg->lnkStaSpeed = linkStatus & 0xFu;
    cfg->lnkStaWidth = (linkStatus >> 4) & 0x3Fu;
    return 0;
}

int MidGetPcieCfgInfoByDeviceId(int deviceId, PcieCfgInfo* out)
{
    const HardwareManager::Chip chip(deviceId);
    int cardId = -1;
    int ret = chip.GetCardIdByChipId(&cardId);
    if (ret != 0) {
        TLOG_ERROR << "Failed to get card ID, ret = " << ret << ".";
        return GENERAL_FAILURE;
    }
    int chipIdInCard = -1;
    ret = chip.GetCardChipIdByChipId(&chipIdInCard);
    if (ret != 0) {
        TLOG_ERROR << "Failed to get zvclchip ID, ret = " << ret << ".";
        return GENERAL_FAILURE;
    }
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    zvcl_pcie_info_all record{};
    ret = zvcl.zvcl_get_device_pcie_info_v2 ? zvcl.zvcl_get_device_pcie_info_v2(cardId, chipIdInCard, &record)
                                            : ZVCL_ERR_NOT_SUPPORT;
    if (ret != 0) {
        TLOG_WARN << "Failed to get PCIe ID, ret = " << ret << ".";
        return GENERAL_FAILURE;
    }
    if (record.domain < 0) {
        TLOG_ERROR << "an error occurred during pcieId.domain convert to int";
        return GENERAL_FAILURE;
    }
    out->deviceId = record.deviceid;
    out->vendorId = record.venderid;
    out->subvendorId = record.subvenderid;
    out->subdeviceId = record.subdeviceid;
    PcieId id;
    id.domain = static_cast<uint32_t>(record.domain);
    id.bus = record.bdf_busid;
    id.dev = record.bdf_deviceid;
    id.func = record.bdf_funcid;
    return MidGetPcieCfgByPcieId(id, out);
}

int MidReadlineFromFile(const std::string& path, std::string* line)
{
    if (path.empty()) {
        TLOG_ERROR << "filePath not exist.";
        return GENERAL_FAILURE;
    }
    int fd = -1;
    const int opened = OpenCheckedFile(RECORD_SITE, path, "Failed to open file.", GENERAL_FAILURE, &fd);
    if (opened != 0) {
        return opened;
    }
    std::vector<char> buffer(LINE_BUFFER_SIZE, 0);
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    close(fd);
    if (got < 0 || static_cast<size_t>(got) > LINE_BUFFER_SIZE - 1) {
        TLOG_ERROR << "Failed to read file.";
        return GENERAL_FAILURE;
    }
    const std::vector<std::string> pieces = SplitString(std::string(buffer.data(), static_cast<size_t>(got)), "\n");
    if (pieces.empty()) {
        TLOG_ERROR << "file is empty.";
        return GENERAL_FAILURE;
    }
    *line = pieces.front();
    return 0;
}

int MidGetNumaNodeByPcieId(const PcieId& id, int* numaNode)
{
    char path[PATH_BUFFER_SIZE] = {0};
    const int formatted = snprintf_s(path, sizeof(path), sizeof(path) - 1, "%s/%04x:%02x:%02x.%1u/numa_node",
                                     PCI_DEVICES_DIR, id.domain, id.bus, id.dev, id.func);
    if (formatted < 0) {
        TLOG_ERROR << "MidGetNumaNodeByPcieId call snprintf_s error, domain:" << id.domain << ", bus:" << id.bus
                   << ", dev:" << id.dev << ", func:" << id.func << ".";
        return formatted;
    }
    std::string content;
    const int ret = MidReadlineFromFile(path, &content);
    if (ret != 0) {
        return ret;
    }
    errno = 0;
    char* end = nullptr;
    const long value = strtol(content.c_str(), &end, 10);
    if (end == content.c_str()) {
        TLOG_ERROR << "failed to convert content to int type, with err: invalid argument";
        return GENERAL_FAILURE;
    }
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        TLOG_ERROR << "failed to convert content to int type, with err: out of range";
        return GENERAL_FAILURE;
    }
    int node = static_cast<int>(value);
    if (node < 0) {
        TLOG_WARN << "Get NUMA node from " << path << " is " << node << ", invalid NUMA node, set default to " << 0;
        node = 0;
    }
    *numaNode = node;
    return 0;
}

int MidGetAffinityCpuInfoByNumaNone(int numaNode, std::string* cpuList)
{
    char path[PATH_BUFFER_SIZE] = {0};
    const int formatted =
        snprintf_s(path, sizeof(path), sizeof(path) - 1, "/sys/devices/system/node/node%d/cpulist", numaNode);
    if (formatted < 0) {
        TLOG_ERROR << "MidGetAffinityCpuInfoByNumaNone call snprintf_s error, nomaNode:" << numaNode << ".";
        return formatted;
    }
    return MidReadlineFromFile(path, cpuList);
}
