/*
 * Reads PCI functions from sysfs and links them into chains of parent bridges. An address text is
 * matched, split into numbers and turned into the paths of the function's files; its config bytes
 * give class, bus numbers and link state, and further files give the NUMA data. MidPcieInit does
 * this for the host's functions and keeps the bridges in a process-wide table, which
 * MidAppendPcieParents walks upwards by bus number and MidPcieDeinit empties. The table has no
 * lock, so filling or emptying it must not overlap a walk.
 */
#include "mid_pcie_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/record_site.h"
#include "Common/result_code.h"
#include "Common/security_check.h"
#include "safestr.h"

namespace {

constexpr const char* PCI_DEVICES_DIR = "/sys/bus/pci/devices";
constexpr size_t PATH_BUFFER_SIZE = 256;
// realpath may write PATH_MAX bytes, 4096 on Linux with the terminator, so this buffer must not be
// smaller.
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
// Entries are aligned to 4 bytes, so the 192 bytes from 0x40 to 0xFF have room for 192 / 4 = 48 of
// them.
constexpr int MAX_CAPABILITIES = 48;

// The PCIe reader's own answers besides the program codes.
constexpr int NOT_AN_ADDRESS = 1;
// Equal to NOT_AN_ADDRESS, but returned by a different function, so the two meanings do not meet
// in one result.
constexpr int WALK_LIMIT_REACHED = 1;

constexpr size_t MAX_PCIE_DEVICES = 5000;
constexpr uint32_t MAX_CHAIN_PARENTS = 65535;
constexpr const char* PCIE_BUS_ID_PATTERN = "([0-9a-f]{4}):([0-9a-f]{2}):([0-9a-f]{2})\\.([0-f]{1})";

constexpr uint32_t BRIDGE_BASE_CLASS = 0x06;
// Bridges whose byte 0x19 is the number of a bus below them.
constexpr uint32_t PCI_TO_PCI_SUBCLASS = 0x04;
constexpr uint32_t CARDBUS_SUBCLASS = 0x07;
constexpr uint32_t SEMI_TRANSPARENT_PCI_SUBCLASS = 0x09;

// The host's PCI bridges, by the bus number below them.
struct BridgeTable {
    // Owns the records; the map below only points into them.
    std::vector<std::unique_ptr<PcieDevInfo>> bridges;
    std::map<uint32_t, const PcieDevInfo*> bySecondaryBus;
};

BridgeTable& GetBridgeTable()
{
    // Built on the first call and then shared by filling, walking and emptying.
    static BridgeTable table;
    return table;
}

uint32_t BaseClass(const PcieCfgInfo& cfg)
{
    // The class code holds base class, subclass and programming interface from high byte to low:
    // 0x060400 gives base class 0x06 here and subclass 0x04 in SubClass.
    return (cfg.classCode >> 16) & 0xFFu;
}
uint32_t SubClass(const PcieCfgInfo& cfg)
{
    return (cfg.classCode >> 8) & 0xFFu;
}

// Only these bridges have a bus of their own at byte 0x19. For every other
// bridge kind (host, ISA, ...) the byte belongs to a base address register,
// usually 0: taking it for a bus number would make the host bridge the
// parent of everything on bus 0, itself included.
bool LeadsToSecondaryBus(const PcieCfgInfo& cfg)
{
    const uint32_t subclass = SubClass(cfg);
    return BaseClass(cfg) == BRIDGE_BASE_CLASS && (subclass == PCI_TO_PCI_SUBCLASS || subclass == CARDBUS_SUBCLASS ||
                                                   subclass == SEMI_TRANSPARENT_PCI_SUBCLASS);
}

// The path of one of the function's files below /sys/bus/pci/devices: the
// snprintf_s result, negative (and logged for `function`) when it fails.
int FunctionFilePath(const PcieId& id, const char* file, char (&path)[PATH_BUFFER_SIZE], const char* function)
{
    // Domain 0, bus 0x3b, device 0, function 0 and file "config" give
    // "/sys/bus/pci/devices/0000:3b:00.0/config".
    const int formatted = snprintf_s(path, sizeof(path), sizeof(path) - 1, "%s/%04x:%02x:%02x.%1u/%s", PCI_DEVICES_DIR,
                                     id.domain, id.bus, id.dev, id.func, file);
    if (formatted < 0) {
        TLOG_NAMED(Common::LEVEL_ERROR, function)
            << function << " call snprintf_s error, domain:" << id.domain << ", bus:" << id.bus << ", dev:" << id.dev
            << ", func:" << id.func << ".";
    }
    return formatted;
}

// Lets a unique_ptr close the directory on every way out; it is not called for a null pointer.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// A hexadecimal field of a PCIe address as strtol reads it (leading blanks
// and a sign allowed); false when no digit is read.
bool ParseHexField(const std::string& text, long* value)
{
    if (text.empty()) {
        return false;
    }
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be taken for a failure of this call.
    errno = 0;
    char* end = nullptr;
    const long parsed = strtol(text.c_str(), &end, 16);
    if (end == text.c_str() || errno == ERANGE) {
        return false;
    }
    *value = parsed;
    return true;
}

// Resolves a sysfs path, checks the file (the check logs its reason) and
// opens it without following links: 0 with the descriptor; -1 when the path
// does not resolve; failureCode when the file is refused or does not open
// (openError is logged for the latter). Records name the asking reader.
int OpenCheckedFile(const Common::RecordSite& site, const std::string& path, const char* openError, int failureCode,
                    int* fd)
{
    char resolved[RESOLVED_PATH_SIZE] = {0};
    // Entries of /sys/bus/pci/devices are symbolic links, so the path is resolved first, and the
    // check and the open both work on the resolved one.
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
    // From here the caller owns the descriptor and has to close it; after any other result there
    // is none to close.
    return 0;
}

// Walks the capability list for the PCI Express capability; 0 when the
// function has none. The walk is bounded, so a looping list ends.
uint32_t FindPciExpressCapability(const uint8_t* config)
{
    // The two low bits of a list pointer are reserved and masked off. With 0x70 at byte 0x34, the
    // walk looks at byte 0x70: if that is 0x10 it returns 0x70, otherwise byte 0x71 gives the next
    // entry. A pointer below 0x40, such as the closing 0, ends the walk. The mask keeps offset at
    // 0xFC or less, so offset + 1 stays inside the 256 bytes.
    uint32_t offset = config[CAPABILITY_POINTER_OFFSET] & 0xFCu;
    for (int i = 0; i < MAX_CAPABILITIES && offset >= FIRST_CAPABILITY_OFFSET; ++i) {
        if (config[offset] == PCI_EXPRESS_CAPABILITY_ID) {
            return offset;
        }
        offset = config[offset + 1] & 0xFCu;
    }
    return 0;
}

} // namespace

// Takes the 4-bit speed code that MidGetPcieCfgByPcieId stores for the link's capability or its
// status. A code outside the table, such as 0 or 6, gives "Unknown". The strings are literals and
// must not be freed.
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
    // The offset is tested before the subtraction, which is unsigned and would wrap round for an
    // offset above 255. More than 4 bytes would not fit the 32-bit result.
    if (count > 4 || offset > CONFIG_FIELD_END || count > CONFIG_FIELD_END - offset) {
        TLOG_ERROR << "MidiGetConfigBytes offset = " << offset << ", len = " << count << ", is out of range.";
        return -1;
    }
    uint32_t result = 0;
    // Config space is little-endian, so the bytes are taken from the last to the first: 00 04 06
    // at offsets 9 to 11 become 0x060400.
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
    const int formatted = FunctionFilePath(id, "config", path, __func__);
    if (formatted < 0) {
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
    // A short read still counts as success, and the rest of the buffer keeps what the caller put
    // there. Linux gives users without privileges only the first 64 bytes of most functions, so
    // the caller should pass a zeroed buffer.
    if (static_cast<size_t>(got) < size) {
        TLOG_WARN << "Call read function error or Non-root users have low read permission, ret:" << got;
    }
    return 0;
}

int MidGetPcieCfgByPcieId(const PcieId& id, PcieCfgInfo* cfg)
{
    // Zeroed because the read may be short: bytes that were not read then look like an empty
    // capability list, and no link data is made up from them.
    uint8_t config[CONFIG_SPACE_SIZE] = {0};
    const int ret = MidReadPcieConfigData(id, config, CONFIG_SPACE_SIZE);
    if (ret != 0) {
        return ret;
    }
    // Both bus bytes are stored for any function, but they are bus numbers only for bridges; test
    // LeadsToSecondaryBus before using secondaryBus as one.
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
    // Not an error: conventional PCI functions lack this capability, and a short read hides it.
    // The link fields of cfg are then left as the caller had them.
    if (capability == 0) {
        return 0;
    }
    uint32_t linkCapabilities = 0;
    // A capability close to the end of config space makes this fail: 0xF4 would put the field at
    // 0x100, which MidiGetConfigBytes refuses.
    if (MidiGetConfigBytes(config, capability + LINK_CAPABILITIES_OFFSET, 4, &linkCapabilities) != 0) {
        return -1;
    }
    cfg->lnkCapSpeed = linkCapabilities & 0xFu;
    cfg->lnkCapWidth = (linkCapabilities >> 4) & 0x3Fu;
    uint32_t linkStatus = 0;
    if (MidiGetConfigBytes(config, capability + LINK_STATUS_OFFSET, 2, &linkStatus) != 0) {
        return -1;
    }
    // Bits 0 to 3 are the speed code and bits 4 to 9 the lane count: 0x1103 gives speed 3
    // (8.0GT/s) and width 0x10, which is 16 lanes.
    cfg->lnkStaSpeed = linkStatus & 0xFu;
    cfg->lnkStaWidth = (linkStatus >> 4) & 0x3Fu;
    return 0;
}

int MidReadlineFromFile(const std::string& path, std::string* line)
{
    if (path.empty()) {
        TLOG_ERROR << "filePath not exist.";
        return RESULT_GENERAL_FAILURE;
    }
    int fd = -1;
    const int opened = OpenCheckedFile(RECORD_SITE, path, "Failed to open file.", RESULT_GENERAL_FAILURE, &fd);
    if (opened != 0) {
        return opened;
    }
    std::vector<char> buffer(LINE_BUFFER_SIZE, 0);
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    close(fd);
    // A read that fills all 4096 bytes is refused, since the text may go on beyond the buffer;
    // 4095 bytes is the most that is accepted.
    if (got < 0 || static_cast<size_t>(got) > LINE_BUFFER_SIZE - 1) {
        TLOG_ERROR << "Failed to read file.";
        return RESULT_GENERAL_FAILURE;
    }
    const std::vector<std::string> pieces = SplitString(std::string(buffer.data(), static_cast<size_t>(got)), "\n");
    if (pieces.empty()) {
        TLOG_ERROR << "file is empty.";
        return RESULT_GENERAL_FAILURE;
    }
    *line = pieces.front();
    return 0;
}

int MidGetNumaNodeByPcieId(const PcieId& id, int* numaNode)
{
    char path[PATH_BUFFER_SIZE] = {0};
    const int formatted = FunctionFilePath(id, "numa_node", path, __func__);
    if (formatted < 0) {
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
    // No digit was read. Text after the number is not looked at.
    if (end == content.c_str()) {
        TLOG_ERROR << "failed to convert content to int type, with err: invalid argument";
        return RESULT_GENERAL_FAILURE;
    }
    // Where long has 64 bits, strtol accepts 3000000000 without ERANGE, so the int range needs its
    // own test before the cast.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        TLOG_ERROR << "failed to convert content to int type, with err: out of range";
        return RESULT_GENERAL_FAILURE;
    }
    int node = static_cast<int>(value);
    // The kernel reports -1 for a device without a NUMA node. It becomes 0, so that the result can
    // go straight into the node path of MidGetAffinityCpuInfoByNumaNone.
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

int MidGetLocalCpuListByPcieId(const PcieId& id, std::string* cpuList)
{
    char path[PATH_BUFFER_SIZE] = {0};
    const int formatted = FunctionFilePath(id, "local_cpulist", path, __func__);
    if (formatted < 0) {
        return formatted;
    }
    return MidReadlineFromFile(path, cpuList);
}

// The node number has to come first, because the path of the node's CPU list is built from it. The
// first failure ends the sequence and leaves the later fields of numa untouched.
int MidGetNumaInfoByPcieId(const PcieId& id, PcieNumaInfo* numa)
{
    int ret = MidGetNumaNodeByPcieId(id, &numa->numaNode);
    if (ret != 0) {
        return ret;
    }
    ret = MidGetAffinityCpuInfoByNumaNone(numa->numaNode, &numa->cpuList);
    if (ret != 0) {
        return ret;
    }
    return MidGetLocalCpuListByPcieId(id, &numa->localCpuList);
}

int MidMatchPcieBusId(const std::string& text, bool* matched)
{
    regex_t pattern;
    const int compiled = regcomp(&pattern, PCIE_BUS_ID_PATTERN, REG_EXTENDED | REG_NOSUB);
    // regcomp's own code is returned, so callers can tell a pattern that did not compile from a
    // text that did not match. There is nothing to free in that case.
    if (compiled != 0) {
        *matched = false;
        return compiled;
    }
    *matched = regexec(&pattern, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&pattern);
    return 0;
}

int MidGetPcieDirList(const std::string& directory, std::vector<std::string>* names)
{
    const std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    // A directory that does not open gives 0 and adds no names, so on a host without it
    // MidPcieInit succeeds with nothing to record.
    if (!dir) {
        return 0;
    }
    for (const dirent* entry = readdir(dir.get()); entry != nullptr; entry = readdir(dir.get())) {
        bool matched = false;
        // The match also drops the entries "." and "..".
        if (MidMatchPcieBusId(entry->d_name, &matched) == 0 && matched) {
            names->emplace_back(entry->d_name);
        }
    }
    return 0;
}

int MidGetPcieDevInfoFromDbf(const std::string& busIdName, PcieDevInfo* info)
{
    bool matched = false;
    const int compiled = MidMatchPcieBusId(busIdName, &matched);
    if (compiled != 0) {
        return compiled;
    }
    if (!matched) {
        return NOT_AN_ADDRESS;
    }
    struct Field {
        size_t offset;
        size_t length;
        uint32_t* target;
        const char* name;
    };
    // Position and length of each number in the address: "0000:3b:00.0" gives domain 0, bus 0x3b
    // (59), device 0 and function 0.
    const Field fields[] = {
        {0, 4, &info->pcieId.domain, "domain"},
        {5, 2, &info->pcieId.bus, "bus"},
        {8, 2, &info->pcieId.dev, "dev"},
        {11, 1, &info->pcieId.func, "func"},
    };
    for (const Field& field : fields) {
        long value = 0;
        // The offset is tested before substr, which throws when it starts beyond the end of the
        // text.
        if (field.offset >= busIdName.size() || !ParseHexField(busIdName.substr(field.offset, field.length), &value)) {
            return NOT_AN_ADDRESS;
        }
        if (value < 0) {
            TLOG_ERROR << "an error occurred during pcieDevInfo.pcieId." << field.name << " convert to uint32_t";
            Notice(RESULTS_MAY_BE_WRONG_TEXT, "");
            return RESULT_GENERAL_FAILURE;
        }
        *field.target = static_cast<uint32_t>(value);
    }
    // The sysfs paths are built from pcieId, so all four numbers must be stored by now. A failure
    // from here on leaves info partly filled.
    const int ret = MidGetPcieCfgByPcieId(info->pcieId, &info->cfg);
    if (ret != 0) {
        return ret;
    }
    return MidGetNumaInfoByPcieId(info->pcieId, &info->numa);
}

int MidPcieInit()
{
    std::vector<std::string> names;
    (void)MidGetPcieDirList(PCI_DEVICES_DIR, &names);
    // Tested before any function is read, so a refusal leaves the table as it was.
    if (names.size() > MAX_PCIE_DEVICES) {
        TLOG_ERROR << "The pcieDirList of size is more than maxPcieDevice:" << names.size();
        return RESULT_GENERAL_FAILURE;
    }
    BridgeTable& table = GetBridgeTable();
    for (const std::string& name : names) {
        PcieDevInfo record;
        const int ret = MidGetPcieDevInfoFromDbf(name, &record);
        // One function that cannot be read, even if only its NUMA files fail, does not stop the
        // scan. If it was a bridge, chains end below it.
        if (ret != 0) {
            TLOG_WARN << "MidGetPcieDevInfoFromDbf " << name << "failed, ret:" << ret;
            continue;
        }
        if (BaseClass(record.cfg) != BRIDGE_BASE_CLASS) {
            continue;
        }
        // Each record has its own allocation, so the pointers in bySecondaryBus stay valid while
        // the vector grows. Record is moved from here and must be read through bridge afterwards.
        table.bridges.push_back(std::make_unique<PcieDevInfo>(std::move(record)));
        const PcieDevInfo* bridge = table.bridges.back().get();
        if (LeadsToSecondaryBus(bridge->cfg)) {
            table.bySecondaryBus.emplace(bridge->cfg.secondaryBus, bridge);
        }
    }
    return 0;
}

int MidPcieDeinit()
{
    BridgeTable& table = GetBridgeTable();
    // The pointers go before the records they point to, so the map never holds a dangling one.
    table.bySecondaryBus.clear();
    table.bridges.clear();
    return 0;
}

// The chain must already hold the starting function, since back() is undefined on an empty one.
// Starting on bus 0x3b, the walk appends the bridge whose secondary bus is 0x3b; if that bridge
// sits on bus 0, it looks for bus 0 next and ends when no bridge leads there. The order is
// therefore from the function up to its topmost bridge.
int MidAppendPcieParents(PcieChain& chain)
{
    const BridgeTable& table = GetBridgeTable();
    for (uint32_t parents = 0; parents < MAX_CHAIN_PARENTS; ++parents) {
        const auto parent = table.bySecondaryBus.find(chain.back().pcieId.bus);
        if (parent == table.bySecondaryBus.end()) {
            return 0;
        }
        // The chain takes a copy, so it does not depend on the table after MidPcieDeinit.
        chain.push_back(*parent->second);
    }
    // Reached when bus numbers form a loop, for example a bridge whose own bus equals its
    // secondary bus. The parents appended so far stay in the chain.
    TLOG_ERROR << "The loop exited due to reaching the maximum number of cycles: " << MAX_CHAIN_PARENTS;
    return WALK_LIMIT_REACHED;
}
