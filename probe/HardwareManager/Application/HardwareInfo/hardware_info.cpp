#include "hardware_info.h"

#include <mutex>
#include <string>

#include "Common/log.h"
#include "HardwareManager/card_type_predicates.h"
#include "Middleware/PCIeInfo/mid_pcie_info.h"
#include "Utils/utils.h"
#include "safestr.h"

// A record written in the name of one step of a record operation.
#define STEP_LOG(step, level) ::Common::CommonLog(__FILE__, (step), __LINE__, (level)).Stream()
#define STEP_ERROR(step) STEP_LOG(step, ::Common::LEVEL_ERROR)

namespace HardwareManager {

std::shared_ptr<HardwareInfo> HardwareInfoInstance;

namespace {

constexpr int GENERAL_FAILURE = 2;
constexpr int INVALID_PARAMETER = 3;
constexpr int COPY_FAILED = 17;
constexpr int MAX_DEVICE_ID = 64;
constexpr int MAX_CARD_ID = 16;
constexpr int CARD_TYPE_480_A2 = 2;
constexpr int CHIP_TYPE_520 = 0;
constexpr int CHIP_TYPE_520P = 12;

std::mutex HardwareInfoMutex;

bool IsValidDeviceId(int deviceId)
{
    return static_cast<unsigned int>(deviceId) <= MAX_DEVICE_ID;
}

// Card types 36 to 38 report no present power and no position or bus id.
bool IsModuleCardType(int cardType)
{
    return cardType >= 36 && cardType <= 38;
}

// Boards without PCIe data or card labels.
bool HasNoPcieData(int cardType)
{
    return cardType == CARD_TYPE_480_A2 || IsSocCardType(cardType);
}

}  // namespace

int HardwareInfo::GetInstance()
{
    std::lock_guard<std::mutex> lock(HardwareInfoMutex);
    if (!HardwareInfoInstance) {
        HardwareInfoInstance = std::make_shared<HardwareInfo>();
    }
    return HardwareInfoInstance ? 0 : GENERAL_FAILURE;
}

int HardwareInfo::Init()
{
    if (initialised) {
        return 0;
    }
    // An earlier Init that failed half-way left partial lists: start over.
    cards.clear();
    cardDevices.clear();
    deviceLocations.clear();
    deviceCardTypes.clear();

    std::vector<Card> listed;
    int ret = ListCardObjects(&listed);
    if (ret != 0 || listed.empty()) {
        TLOG_ERROR << "Set baseInfo func, getting cardList failed!";
        return GENERAL_FAILURE;
    }
    for (const Card& card : listed) {
        std::vector<int> ids;
        ret = card.ListChips(&ids);
        if (ret != 0) {
            TLOG_ERROR << "Set baseInfo func, getting chipList of card[" << card.cardId << "] failed!";
            return ret;
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            const int deviceId = ids[i];
            int type = CARD_TYPE_UNKNOWN;
            ret = QueryFirstCardType(deviceId, &type);
            if (ret != 0) {
                TLOG_ERROR << "Set baseInfo func, getting cardType of device[" << deviceId << "] failed!";
                return ret;
            }
            if (i == 0) {
                firstCardType = type;
            }
            deviceCardTypes[deviceId] = type;
            deviceLocations[deviceId] = DeviceLocation{card.cardId, static_cast<int>(i)};
        }
        cardDevices[card.cardId] = ids;
        cards.push_back(card);
    }
    initialised = true;
    return 0;
}

std::vector<int> HardwareInfo::GetDeviceIdList() const
{
    std::vector<int> ids;
    for (const auto& entry : cardDevices) {
        ids.insert(ids.end(), entry.second.begin(), entry.second.end());
    }
    return ids;
}

int HardwareInfo::GetCardType(const int& deviceId, int* cardType) const
{
    if (!IsValidDeviceId(deviceId)) {
        TLOG_ERROR << "DeviceId is invalid!";
        return INVALID_PARAMETER;
    }
    const auto it = deviceCardTypes.find(deviceId);
    if (it == deviceCardTypes.end()) {
        return INVALID_PARAMETER;
    }
    *cardType = it->second;
    return 0;
}

int HardwareInfo::GetChipList(const int& cardId, std::vector<int>* deviceIds) const
{
    if (static_cast<unsigned int>(cardId) > MAX_CARD_ID) {
        TLOG_ERROR << "cardId is invalid!";
        return INVALID_PARAMETER;
    }
    const auto it = cardDevices.find(cardId);
    if (it == cardDevices.end()) {
        return INVALID_PARAMETER;
    }
    *deviceIds = it->second;
    return 0;
}

int HardwareInfo::GetChipNoInCard(const int& deviceId, int* indexInCard) const
{
    if (!IsValidDeviceId(deviceId)) {
        TLOG_ERROR << "DeviceId is invalid!";
        return INVALID_PARAMETER;
    }
    const auto it = deviceLocations.find(deviceId);
    if (it == deviceLocations.end()) {
        return INVALID_PARAMETER;
    }
    *indexInCard = it->second.indexInCard;
    return 0;
}

int HardwareInfo::GetCardIdByDeviceId(const int& deviceId, int* cardId) const
{
    if (!IsValidDeviceId(deviceId)) {
        TLOG_ERROR << "DeviceId is invalid!";
        return INVALID_PARAMETER;
    }
    const auto it = deviceLocations.find(deviceId);
    if (it == deviceLocations.end()) {
        return INVALID_PARAMETER;
    }
    *cardId = it->second.cardId;
    return 0;
}

// ---------------------------------------------------------------- records

int HardwareInfo::GetProductInfo(TpbProductInfo* info) const
{
    info->cardType = firstCardType;
    std::string name;
    if (GetCardName(firstCardType, &name) != 0) {
        return GENERAL_FAILURE;
    }
    // The product name is cut to its field; the other texts must fit whole.
    int ret = strncpy_s(info->productName, sizeof(info->productName), name.c_str(), sizeof(info->productName) - 1);
    if (ret != 0) {
        TLOG_ERROR << "Copy product name failed. Error code: " << ret;
        return COPY_FAILED;
    }
    int32_t cardCount = 0;
    if (SizeToInt32(cards.size(), cardCount) != 0) {
        TLOG_ERROR << "an error occurred during cardList size convert to int";
        return GENERAL_FAILURE;
    }
    info->cardCount = cardCount;

    for (size_t k = 0; k < cards.size() && k < TPB_MAX_CARDS; ++k) {
        const Card& card = cards[k];
        TpbCardInfo& entry = info->cards[k];
        const auto devices = cardDevices.find(card.cardId);
        if (devices == cardDevices.end()) {
            return GENERAL_FAILURE;
        }
        entry.deviceCount = static_cast<int32_t>(devices->second.size());

        std::string cardName;
        if (card.GetCardName(&cardName) != 0) {
            STEP_ERROR("GetCardName") << "Get card name of card[" << card.cardId << "] failed!";
            return GENERAL_FAILURE;
        }
        ret = strcpy_s(entry.cardName, sizeof(entry.cardName), cardName.c_str());
        if (ret != 0) {
            STEP_ERROR("GetCardName") << "Copy card name failed. Error code: " << ret;
            return COPY_FAILED;
        }
        if (HasNoPcieData(firstCardType)) {
            continue;
        }

        CardElabelInfo label;
        if (card.GetCardElabelInfo(&label) != 0) {
            STEP_LOG("GetCardLabels", ::Common::LEVEL_WARN) << "Get card label of card[" << card.cardId << "] failed!";
        } else {
            ret = strcpy_s(entry.serialNumber, sizeof(entry.serialNumber), label.serialNumber.c_str());
            if (ret == 0) {
                ret = strcpy_s(entry.manufacturer, sizeof(entry.manufacturer), label.manufacturer.c_str());
            }
            if (ret != 0) {
                STEP_ERROR("GetCardLabels") << "Copy card label failed. Error code: " << ret;
                return COPY_FAILED;
            }
        }

        if (devices->second.size() > TPB_MAX_DEVICES_PER_CARD) {
            return GENERAL_FAILURE;
        }
        for (size_t i = 0; i < devices->second.size(); ++i) {
            entry.deviceIds[i] = devices->second[i];
        }
        entry.cardType = firstCardType;
        entry.cardId = card.cardId;
    }
    return 0;
}

int HardwareInfo::GetDeviceBaseInfo(const int& deviceId, TpbDeviceBaseInfo* info) const
{
    if (!IsValidDeviceId(deviceId)) {
        TLOG_ERROR << "DeviceId is invalid!";
        return INVALID_PARAMETER;
    }
    info->deviceId = deviceId;
    const Chip chip(deviceId);
    info->chipType = chip.chipType;

    std::string name;
    if (chip.GetChipName(&name) != 0) {
        STEP_ERROR("GetDeviceName") << "Get device name of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    int ret = strcpy_s(info->chipName, sizeof(info->chipName), name.c_str());
    if (ret != 0) {
        STEP_ERROR("GetDeviceName") << "Copy device name failed. Error code: " << ret;
        return COPY_FAILED;
    }

    ChipMemoryInfo memory;
    if (chip.GetChipMemoryInfo(&memory) != 0) {
        STEP_ERROR("GetDeviceMemInfo") << "Get device memoryInfo of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    info->memorySize = memory.memorySize;
    if (chip.GetChipMemoryUsage(&info->memoryUsage) != 0) {
        STEP_ERROR("GetDeviceMemInfo") << "Get device memoryUsage of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }

    int cardType = CARD_TYPE_UNKNOWN;
    ret = GetCardType(deviceId, &cardType);
    if (ret != 0) {
        return ret;
    }
    ret = GetCardIdByDeviceId(deviceId, &info->cardId);
    if (ret != 0) {
        return ret;
    }
    const Card card(info->cardId);

    double ratedPower = 0.0;
    if (chip.GetChipRatedPower(&ratedPower) != 0) {
        STEP_ERROR("GetDeviceRuntimeInfo") << "Get device ratePower of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    info->ratedPower = static_cast<float>(ratedPower);
    if (chip.GetChipAICoreUsage(&info->aiCoreUsage) != 0) {
        STEP_ERROR("GetDeviceRuntimeInfo") << "Get device AICoreUsage of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    if (!IsModuleCardType(cardType)) {
        // The 520 and 520P chips report their card's power.
        double power = 0.0;
        ret = chip.chipType == CHIP_TYPE_520 || chip.chipType == CHIP_TYPE_520P ? card.GetCardRealtimePower(&power)
                                                                                  : chip.GetChipRealtimePower(&power);
        if (ret == HW_VALUE_UNAVAILABLE) {
            info->realtimePower = 0.0F;
        } else if (ret == 0) {
            info->realtimePower = static_cast<float>(power);
        } else {
            STEP_ERROR("GetRealTimePowerInfo") << "Get device time power of device[" << deviceId << "] failed!";
            return GENERAL_FAILURE;
        }
    }
    double temperature = 0.0;
    if (chip.GetChipTemperature(&temperature) != 0) {
        STEP_ERROR("GetDeviceRuntimeInfo") << "Get device temperature of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    info->temperature = static_cast<float>(temperature);
    double voltage = 0.0;
    if (chip.GetChipVoltage(&voltage) != 0) {
        STEP_ERROR("GetDeviceRuntimeInfo") << "Get device voltage of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    info->voltage = static_cast<float>(voltage);
    if (chip.GetChipHealth(&info->health) != 0) {
        STEP_ERROR("GetDeviceRuntimeInfo") << "Get device health of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }

    if (IsModuleCardType(cardType)) {
        return 0;
    }
    ret = GetChipNoInCard(deviceId, &info->indexInCard);
    if (ret != 0) {
        return ret;
    }
    if (cardType == 39 || cardType == CARD_TYPE_480_A2) {
        return 0;
    }
    ChipPcieId pcieId;
    if (chip.GetPCIeId(&pcieId) != 0) {
        STEP_ERROR("GetDeviceBusId") << "Get device busId of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    ret = strcpy_s(info->busId, sizeof(info->busId), pcieId.busId.c_str());
    if (ret != 0) {
        STEP_ERROR("GetDeviceBusId") << "Copy device busId failed. Error code: " << ret;
        return COPY_FAILED;
    }
    return 0;
}

int HardwareInfo::GetDeviceDetailInfo(const int& deviceId, TpbDeviceDetailInfo* info) const
{
    if (!IsValidDeviceId(deviceId)) {
        TLOG_ERROR << "DeviceId is invalid!";
        return INVALID_PARAMETER;
    }
    const Chip chip(deviceId);
    int ret = GetDeviceBaseInfo(chip.chipId, &info->baseInfo);
    if (ret != 0) {
        return ret;
    }

    if (chip.GetChipAICoreInfo(&info->aiCoreInfo) != 0) {
        STEP_ERROR("GetDeviceExtStatisticsInfo") << "Get device AICoreInfo of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    if (chip.GetChipCPUInfo(info->cpuCounts) != 0) {
        STEP_ERROR("GetDeviceExtStatisticsInfo") << "Get device cpuInfo of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    if (chip.GetChipSocDie(&info->socDie) != 0) {
        STEP_ERROR("GetDeviceExtStatisticsInfo") << "Get device socDie of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }

    if (chip.GetChipAICoreUsage(&info->aiCpuUsage) != 0) {
        STEP_ERROR("GetDeviceExtDynamicInfo") << "Get device AICpuUsage of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    if (chip.GetChipFreq(&info->controlCpuFreq) != 0) {
        STEP_ERROR("GetDeviceExtDynamicInfo") << "Get device control cpu frequency of device[" << deviceId
                                              << "] failed!";
        return GENERAL_FAILURE;
    }
    if (chip.GetChipControlCpuUsage(&info->controlCpuUsage) != 0) {
        STEP_ERROR("GetDeviceExtDynamicInfo") << "Get device control cpu usage of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    if (chip.GetChipBandwidthUsage(&info->bandwidthUsage) != 0) {
        STEP_ERROR("GetDeviceExtDynamicInfo") << "Get device bandwidth usage of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    if (chip.GetChipMemoryInfo(&info->memoryInfo) != 0) {
        STEP_ERROR("GetDeviceExtDynamicInfo") << "Get device memoeryInfo of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }

    if (chip.ListChipEccInfo(&info->eccInfo) != 0) {
        TLOG_ERROR << "Get device ecc info of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }

    int cardType = CARD_TYPE_UNKNOWN;
    ret = GetCardType(deviceId, &cardType);
    if (ret != 0) {
        return ret;
    }
    if (HasNoPcieData(cardType)) {
        return 0;
    }

    ChipPcieId pcieId;
    if (chip.GetPCIeId(&pcieId) != 0) {
        STEP_ERROR("GetDeviceExtPcieInfo") << "Get device pcie domain of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    info->pcieDomain = pcieId.domain;
    info->pcieBus = pcieId.bus;
    info->pcieDevice = pcieId.device;
    info->pcieFunction = pcieId.function;
    if (chip.GetChipPcieCfgInfo(&info->pcieCfgInfo) != 0) {
        STEP_ERROR("GetDeviceExtPcieInfo") << "Get device PCIe config info of device[" << deviceId << "] failed!";
        return GENERAL_FAILURE;
    }
    PcieId address;
    address.domain = pcieId.domain;
    address.bus = pcieId.bus;
    address.dev = pcieId.device;
    address.func = pcieId.function;
    int node = 0;
    if (MidGetNumaNodeByPcieId(address, &node) != 0) {
        return GENERAL_FAILURE;
    }
    std::string cpus;
    ret = MidGetAffinityCpuInfoByNumaNone(node, &cpus);
    if (ret != 0) {
        return ret;
    }
    return strcpy_s(info->cpuAffinity, sizeof(info->cpuAffinity), cpus.c_str());
}

}  // namespace HardwareManager
