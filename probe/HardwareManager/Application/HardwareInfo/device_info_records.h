// Fixed-layout records of the machine, its cards and its devices, filled by
// the hardware inventory for the information, power and compute-power
// output. Text fields are NUL-terminated; callers zero-fill the records.
#ifndef TAMRIX_DEVICE_INFO_RECORDS_H
#define TAMRIX_DEVICE_INFO_RECORDS_H

#include <cstdint>
#include <vector>

#include "HardwareManager/adapter_types.h"
#include "HardwareManager/device_limits.h"

struct TpbCardInfo {
    int32_t cardType;
    char cardName[32];
    char manufacturer[256]; // "Card Manufacturer" of the electronic label
    char serialNumber[256]; // "Card Serial Number" of the electronic label
    int32_t cardId;
    int32_t deviceCount;
    int32_t deviceIds[HardwareManager::MAX_DEVICES_PER_CARD];
};

struct TpbProductInfo {
    int32_t cardType; // the type of the machine's first card
    char productName[32];
    int32_t cardCount;
    TpbCardInfo cards[HardwareManager::MAX_CARDS];
};

struct TpbDeviceBaseInfo {
    int32_t deviceId; // logic chip id
    int32_t chipType;
    char chipName[32];
    int32_t cardId;
    int32_t indexInCard;
    uint64_t memorySize; // MB
    int32_t memoryUsage; // used share of memory scaled by 100000
    float ratedPower;    // W
    float realtimePower; // W
    int32_t aiCoreUsage; // percent
    float temperature;   // degrees Celsius
    float voltage;       // V
    uint32_t health;
    char busId[16]; // "%04X:%02X:%02X.%X"
};

struct TpbDeviceDetailInfo {
    TpbDeviceBaseInfo baseInfo{};
    std::vector<TpbEccDetailInfo> eccInfo;
    AICoreInfo aiCoreInfo;
    int32_t cpuCounts[2] = {0, 0}; // AI CPUs, control CPUs
    ChipSocDie socDie;
    ChipPcieCfgInfo pcieCfgInfo;
    ChipMemoryInfo memoryInfo;
    int32_t aiCpuUsage = 0;      // percent
    uint32_t controlCpuFreq = 0; // MHz
    int32_t controlCpuUsage = 0; // percent
    int32_t bandwidthUsage = 0;  // percent
    uint32_t pcieDomain = 0;
    uint32_t pcieBus = 0;
    uint32_t pcieDevice = 0;
    uint32_t pcieFunction = 0;
    char cpuAffinity[128] = {0}; // CPU list of the device's NUMA node
};

#endif
