// The machine description of the simulated platform: cards, chips, the
// values every device-management query answers, the copy links and compute
// peaks of the runtime, the fault rules, and what the fixture-tree builder
// writes to sysfs and the install files. Parsed from the JSON file that
// TAMRIX_SIM_MACHINE names (format: sim/README.md).
#pragma once

#include "chipctl_spec.h"
#include "network_spec.h"
#include "tamrix_platform_abi.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamrix::sim {

struct ErrorCode {
    uint32_t code = 0;
    std::string text;
};

struct EccKind {
    int type = 0;
    bool enabled = true;
    uint32_t singleBit = 0;
    uint32_t doubleBit = 0;
};

struct EccRecord {
    uint32_t hbmc = 0;
    uint16_t row = 0;
    uint32_t bank = 0;
    uint32_t sid = 0;
};

struct Elabel {
    std::string productName, model, manufacturer, manufactureDate, serialNumber;
};

// One copy direction of a device: latency per copy plus bytes / rate.
// A rate of 0 leaves copies uncapped (they run at memcpy speed).
struct LinkSpec {
    double bytesPerSecond = 0;
    double latencySeconds = 0;
};

struct PcieLink {
    uint32_t capSpeed = 3, capWidth = 16, staSpeed = 3, staWidth = 16;
};

// sysfs view of one PCI function (NPU or bridge), for the fixture builder.
struct PciFunction {
    uint32_t domain = 0, bus = 0, dev = 0, func = 0;
    uint32_t vendor = 0, device = 0, subvendor = 0, subdevice = 0;
    uint32_t classCode = 0; // base class << 16 | subclass << 8 | prog-if
    uint32_t primaryBus = 0, secondaryBus = 0;
    bool hasPcieCapability = true;
    PcieLink link;
    int numaNode = 0;
    std::string localCpuList;

    std::string Address() const; // "0000:3b:00.0"
};

struct ChipSpec {
    int cardId = 0;
    int index = 0;   // chip index within the card
    int logicId = 0; // device id of the runtime and the probe
    unsigned phyId = 0;

    std::string chipType = "Tamrix";
    std::string name;
    std::string version = "V1";
    zvcl_board_info boardInfo{};
    bool hasPcie = false;
    PciFunction pci;

    uint64_t memoryTotalMb = 0;
    uint64_t memoryAvailableMb = 0;
    uint32_t memoryFrequency = 0;
    uint64_t hugepageSizeKb = 0, hugepagesTotal = 0, hugepagesFree = 0;

    std::map<int, uint32_t> frequency;                    // zvcl_freq_type -> MHz
    std::map<int, std::vector<uint32_t>> utilization;     // usage kind -> sequence
    std::map<int, std::vector<uint32_t>> busyUtilization; // while kernels run
    std::array<uint32_t, ZVCL_DIE_ID_WORDS> dieId{};
    std::optional<std::array<uint8_t, 16>> cpuConfig; // nullopt: not supported
    uint32_t voltage = 0;                             // hundredths of a volt
    uint32_t busyVoltage = 0;
    int temperature = 0; // degrees Celsius
    int busyTemperature = 0;
    std::optional<int> power; // tenths of a watt; nullopt: not supported
    std::optional<int> busyPower;
    uint32_t health = 0;
    int32_t networkHealth = 0;
    std::vector<ErrorCode> errorCodes;
    std::vector<EccKind> ecc;
    std::map<int, zvcl_ecc_info> eccInfo; // zvcl_device_type -> counters
    std::map<int, std::string> versions;  // component -> version text
    std::optional<int32_t> compatibility;

    // Runtime side.
    LinkSpec h2d, d2h, d2d, p2p;
    std::map<std::string, double> peakOpsPerSecond; // "fp16", "int8", ...
    double kernelLatencySeconds = 0;
};

struct CardSpec {
    int id = 0;
    std::optional<int> deviceNum; // overrides the chip count answered
    std::optional<int> mcuPower;  // tenths of a watt
    std::optional<int> busyMcuPower;
    std::optional<Elabel> elabelV2;
    std::optional<Elabel> elabelV1;
    std::vector<EccRecord> eccRecords;
    std::vector<size_t> chips;          // indexes into Machine::chips
    std::optional<ChipctlSpec> chipctl; // what the simulated chipctl answers for the card
};

struct FaultRule {
    std::string function;
    std::optional<int> card, chip, device;
    int result = 0;
    uint64_t after = 0;            // matching calls that still succeed
    std::optional<uint64_t> count; // failing calls after those; nullopt: all
};

// Install files the fixture builder writes (the driver's and the software
// stack's install-info and version files).
struct InstallFile {
    std::string path; // absolute path on the simulated host
    std::string content;
    unsigned mode = 0644;
};

struct Machine {
    std::string description;
    std::vector<CardSpec> cards;  // abnormal cards have negative ids
    std::vector<int> cardNumList; // zvcl_get_card_num_list
    std::vector<int> cardList;    // zvcl_get_card_list
    std::vector<ChipSpec> chips;
    std::string driverVersion;
    uint32_t driverHealth = 0;
    std::vector<uint32_t> driverErrorCodes;
    int allDeviceCount = 0;
    std::map<uint32_t, std::string> errorTexts;
    tmcrtRunMode runMode = TMCRT_RUN_MODE_HOST;
    // runtime.stream_start "launch": a copy queued on an idle stream joins its
    // link, and an event recorded on an idle stream takes its time stamp,
    // when the host queues it (as a device queue would), not when the
    // stream's worker thread gets to it.
    bool streamStartOnLaunch = false;
    std::vector<FaultRule> faults;
    std::vector<std::string> omitSymbols; // left out of the libraries the fixture builder installs

    // Fixture-tree side.
    std::vector<PciFunction> bridges;
    std::map<int, std::string> numaCpuLists;
    std::map<std::string, std::string> dmi; // bios_vendor, chassis_vendor, sys_vendor
    std::vector<InstallFile> installFiles;
    NetworkDescription network; // the network tool and each card's network

    const CardSpec *FindCard(int cardId) const;
    const ChipSpec *FindChip(int cardId, int index) const;
    const ChipSpec *FindByPhyId(unsigned phyId) const;
};

// Parses a description. Throws std::runtime_error naming the key at fault.
Machine ParseMachine(const std::string &jsonText);
Machine LoadMachineFile(const std::string &path);

// True for the name of a function of the three platform libraries.
bool IsPlatformFunction(const std::string &name);

// Named values accepted wherever the description takes a kind.
int ParseUsageKind(const std::string &name);     // "aicore" -> ZVCL_USAGE_AICORE
int ParseFrequencyKind(const std::string &name); // "ctrl_cpu" -> ZVCL_FREQ_CTRL_CPU
int ParseComponent(const std::string &name);     // "uefi" -> ZVCL_COMPONENT_UEFI
int ParseMemoryKind(const std::string &name);    // "hbm" -> ZVCL_DEVICE_TYPE_HBM

} // namespace tamrix::sim
