/*
 * Keeps an inventory of the machine's cards and devices and fills the product, base and detail
 * records from it. GetInstance creates the one shared object empty; Init then lists the cards,
 * their devices and each device's card type, and the lookups answer from those stored maps without
 * asking the hardware again. The record methods combine these lookups with live queries on Card
 * and Chip objects. They stop at the first required step that fails, so a record may be partly
 * filled when the code is not 0.
 */
#include "hardware_info.h"

#include <mutex>
#include <string>

#include "Common/log.h"
#include "Common/record_site.h"
#include "Common/result_code.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/cards_not_examined.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/device_limits.h"
#include "Middleware/PCIeInfo/mid_pcie_info.h"
#include "Utils/utils.h"
#include "safestr.h"

namespace HardwareManager {

// Null until GetInstance has run. It is shared, so a reader that holds its own copy keeps the
// inventory alive.
std::shared_ptr<HardwareInfo> HardwareInfoInstance;

namespace {

std::mutex HardwareInfoMutex;

bool IsValidDeviceId(int deviceId)
{
    // The cast turns a negative id into a very large number, so one comparison also rejects -1,
    // which becomes 4294967295.
    return static_cast<unsigned int>(deviceId) <= MAX_DEVICES;
}

// Looks a device id up in one of the inventory's maps: 3 for an id out of
// range (with a record in the name of the asking query) and for an id the
// inventory does not hold.
template <typename Value, typename Store>
int LookupDevice(const Common::RecordSite& site, const std::map<int, Value>& map, int deviceId, Store store)
{
    if (!IsValidDeviceId(deviceId)) {
        SITE_ERROR(site) << "DeviceId is invalid!";
        return RESULT_BAD_PARAMETER;
    }
    const auto it = map.find(deviceId);
    if (it == map.end()) {
        return RESULT_BAD_PARAMETER;
    }
    // Runs only on a hit, so a caller's output variable keeps its old value on both failure paths.
    store(it->second);
    return 0;
}

// Records a failed query of a record step as "Get device <what> of
// device[<id>] failed!" in the step's name; true when ret is a failure.
bool QueryFailed(const char* step, const char* what, int deviceId, int ret)
{
    // Callers put the query itself in the argument list, so it has already run and ret is its
    // result. The original code appears nowhere in the record, and callers mostly replace it with
    // RESULT_GENERAL_FAILURE.
    if (ret != 0) {
        SITE_ERROR(STEP_SITE(step)) << "Get device " << what << " of device[" << deviceId << "] failed!";
    }
    return ret != 0;
}

} // namespace

int InventoryFirstCardType()
{
    const auto inventory = HardwareInfoInstance;
    // Before GetInstance has created the inventory, the answer is CARD_TYPE_UNKNOWN rather than an
    // error.
    return inventory ? inventory->firstCardType : CARD_TYPE_UNKNOWN;
}

int HardwareInfo::GetInstance()
{
    // The lock spans both the test and the creation, so two threads calling at once can not each
    // make an inventory.
    std::lock_guard<std::mutex> lock(HardwareInfoMutex);
    if (!HardwareInfoInstance) {
        HardwareInfoInstance = std::make_shared<HardwareInfo>();
    }
    return HardwareInfoInstance ? 0 : RESULT_GENERAL_FAILURE;
}

int HardwareInfo::Init()
{
    // After one success, later calls return at once and the lists stay as first read; cards added
    // afterwards do not show up.
    if (initialised) {
        return 0;
    }
    // An earlier Init that failed half-way left partial lists: start over.
    cards.clear();
    cardDevices.clear();
    deviceLocations.clear();
    deviceCardTypes.clear();

    // The cards of the device lists: a machine that lists more cards holds
    // the others in no list of devices.
    std::vector<Card> listed;
    int ret = ListExaminedCardObjects(&listed);
    // An empty list counts as a failure even when the query returned 0, so a successful Init
    // guarantees at least one listed card.
    if (ret != 0 || listed.empty()) {
        TLOG_ERROR << "Set baseInfo func, getting cardList failed!";
        return RESULT_GENERAL_FAILURE;
    }
    for (const Card& card : listed) {
        std::vector<int> ids;
        ret = card.ListChips(&ids);
        if (ret != 0) {
            TLOG_ERROR << "Set baseInfo func, getting chipList of card[" << card.cardId << "] failed!";
            return ret;
        }
        // The position in the card's list becomes the device's index in the card. If a card lists
        // devices 4 and 5, device 5 is stored with index 1.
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
        // The card joins the lists only after every one of its devices has answered.
        // GetProductInfo relies on each entry of cards having its device list here.
        cardDevices[card.cardId] = ids;
        cards.push_back(card);
    }
    // Set last, so that an early return above leaves it false and the next call reads everything
    // again.
    initialised = true;
    return 0;
}

std::vector<int> HardwareInfo::GetDeviceIdList() const
{
    // Joins the device lists card by card: lists {0, 1} and {2, 3} give 0, 1, 2, 3. Before a
    // successful Init the result may be empty or partial.
    std::vector<int> ids;
    for (const auto& entry : cardDevices) {
        ids.insert(ids.end(), entry.second.begin(), entry.second.end());
    }
    return ids;
}

int HardwareInfo::GetCardType(const int& deviceId, int* cardType) const
{
    // RECORD_SITE is expanded here and not inside LookupDevice, so that the log record names this
    // query.
    return LookupDevice(RECORD_SITE, deviceCardTypes, deviceId, [cardType](int type) { *cardType = type; });
}

int HardwareInfo::GetChipList(const int& cardId, std::vector<int>* deviceIds) const
{
    if (static_cast<unsigned int>(cardId) > MAX_CARDS) {
        TLOG_ERROR << "cardId is invalid!";
        return RESULT_BAD_PARAMETER;
    }
    // A card number within range but not in the inventory gives the same code as one out of range,
    // but without a log record. In both cases deviceIds is left unchanged.
    const auto it = cardDevices.find(cardId);
    if (it == cardDevices.end()) {
        return RESULT_BAD_PARAMETER;
    }
    *deviceIds = it->second;
    return 0;
}

int HardwareInfo::GetChipNoInCard(const int& deviceId, int* indexInCard) const
{
    return LookupDevice(RECORD_SITE, deviceLocations, deviceId,
                        [indexInCard](const DeviceLocation& location) { *indexInCard = location.indexInCard; });
}

int HardwareInfo::GetCardIdByDeviceId(const int& deviceId, int* cardId) const
{
    return LookupDevice(RECORD_SITE, deviceLocations, deviceId,
                        [cardId](const DeviceLocation& location) { *cardId = location.cardId; });
}

// ---------------------------------------------------------------- records

int HardwareInfo::GetProductInfo(TpbProductInfo* info) const
{
    info->cardType = firstCardType;
    std::string name;
    if (GetCardName(firstCardType, &name) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    // The product name is cut to its field; the other texts must fit whole.
    int ret = strncpy_s(info->productName, sizeof(info->productName), name.c_str(), sizeof(info->productName) - 1);
    // The field has 32 bytes, so at most 31 characters are copied and one byte stays for the NUL:
    // a name of 40 characters keeps its first 31.
    if (ret != 0) {
        TLOG_ERROR << "Copy product name failed. Error code: " << ret;
        return RESULT_COPY_FAILED;
    }
    int32_t cardCount = 0;
    if (SizeToInt32(cards.size(), cardCount) != 0) {
        TLOG_ERROR << "an error occurred during cardList size convert to int";
        return RESULT_GENERAL_FAILURE;
    }
    info->cardCount = cardCount;

    // The second bound keeps k inside info->cards, which has MAX_CARDS entries.
    for (size_t k = 0; k < cards.size() && k < MAX_CARDS; ++k) {
        const Card& card = cards[k];
        TpbCardInfo& entry = info->cards[k];
        const auto devices = cardDevices.find(card.cardId);
        if (devices == cardDevices.end()) {
            return RESULT_GENERAL_FAILURE;
        }
        entry.deviceCount = static_cast<int32_t>(devices->second.size());

        std::string cardName;
        if (card.GetCardName(&cardName) != 0) {
            SITE_ERROR(STEP_SITE("GetCardName")) << "Get card name of card[" << card.cardId << "] failed!";
            return RESULT_GENERAL_FAILURE;
        }
        // strcpy_s refuses a text that does not fit instead of cutting it: with 32 bytes, a name
        // of 32 characters fails because the NUL has no room.
        ret = strcpy_s(entry.cardName, sizeof(entry.cardName), cardName.c_str());
        if (ret != 0) {
            SITE_ERROR(STEP_SITE("GetCardName")) << "Copy card name failed. Error code: " << ret;
            return RESULT_COPY_FAILED;
        }
        // For these types the entry ends with its device count and name; the fields set further
        // down keep what the caller put there, which is zero for a zero-filled record.
        if (IsNoPcieDataCardType(firstCardType)) {
            continue;
        }

        CardElabelInfo label;
        // A label that can not be read is only a warning: both label texts stay as they were and
        // the card is still reported. A label that was read but does not fit its field ends the
        // whole query.
        if (card.GetCardElabelInfo(&label) != 0) {
            SITE_WARN(STEP_SITE("GetCardLabels")) << "Get card label of card[" << card.cardId << "] failed!";
        } else {
            ret = strcpy_s(entry.serialNumber, sizeof(entry.serialNumber), label.serialNumber.c_str());
            if (ret == 0) {
                ret = strcpy_s(entry.manufacturer, sizeof(entry.manufacturer), label.manufacturer.c_str());
            }
            if (ret != 0) {
                SITE_ERROR(STEP_SITE("GetCardLabels")) << "Copy card label failed. Error code: " << ret;
                return RESULT_COPY_FAILED;
            }
        }

        // Checked before the loop below, which would otherwise write past deviceIds. A card with
        // too many devices fails the query rather than losing some of them.
        if (devices->second.size() > MAX_DEVICES_PER_CARD) {
            return RESULT_GENERAL_FAILURE;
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
    // Fields are filled in the order of the queries, so after a failure those already read stay in
    // the record. Failed hardware queries become RESULT_GENERAL_FAILURE, while the inventory
    // lookups pass their own code on.
    if (!IsValidDeviceId(deviceId)) {
        TLOG_ERROR << "DeviceId is invalid!";
        return RESULT_BAD_PARAMETER;
    }
    info->deviceId = deviceId;
    const Chip chip(deviceId);
    info->chipType = chip.chipType;

    std::string name;
    if (QueryFailed("GetDeviceName", "name", deviceId, chip.GetChipName(&name))) {
        return RESULT_GENERAL_FAILURE;
    }
    int ret = strcpy_s(info->chipName, sizeof(info->chipName), name.c_str());
    if (ret != 0) {
        SITE_ERROR(STEP_SITE("GetDeviceName")) << "Copy device name failed. Error code: " << ret;
        return RESULT_COPY_FAILED;
    }

    ChipMemoryInfo memory;
    if (QueryFailed("GetDeviceMemInfo", "memoryInfo", deviceId, chip.GetChipMemoryInfo(&memory))) {
        return RESULT_GENERAL_FAILURE;
    }
    info->memorySize = memory.memorySize;
    if (QueryFailed("GetDeviceMemInfo", "memoryUsage", deviceId, chip.GetChipMemoryUsage(&info->memoryUsage))) {
        return RESULT_GENERAL_FAILURE;
    }

    int cardType = CARD_TYPE_UNKNOWN;
    // The card type decides which of the later fields apply. It comes from the inventory, so a
    // device Init did not list fails here with RESULT_BAD_PARAMETER, even though its name and
    // memory have been read.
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
    if (QueryFailed("GetDeviceRuntimeInfo", "ratePower", deviceId, chip.GetChipRatedPower(&ratedPower))) {
        return RESULT_GENERAL_FAILURE;
    }
    info->ratedPower = static_cast<float>(ratedPower);
    if (QueryFailed("GetDeviceRuntimeInfo", "AICoreUsage", deviceId, chip.GetChipAICoreUsage(&info->aiCoreUsage))) {
        return RESULT_GENERAL_FAILURE;
    }
    // On the 140 series no power is queried, and realtimePower keeps the caller's value.
    if (!Is140SeriesSocCardType(cardType)) {
        // The 520 and 520P chips report their card's power.
        double power = 0.0;
        ret =
            Is520Or520PChipType(chip.chipType) ? card.GetCardRealtimePower(&power) : chip.GetChipRealtimePower(&power);
        // A reading the hardware can not offer is reported as 0 W and the remaining queries go on.
        // Only other non-zero codes reach QueryFailed, so that branch always ends the method.
        if (ret == HW_VALUE_UNAVAILABLE) {
            info->realtimePower = 0.0F;
        } else if (ret == 0) {
            info->realtimePower = static_cast<float>(power);
        } else if (QueryFailed("GetRealTimePowerInfo", "time power", deviceId, ret)) {
            return RESULT_GENERAL_FAILURE;
        }
    }
    double temperature = 0.0;
    if (QueryFailed("GetDeviceRuntimeInfo", "temperature", deviceId, chip.GetChipTemperature(&temperature))) {
        return RESULT_GENERAL_FAILURE;
    }
    info->temperature = static_cast<float>(temperature);
    double voltage = 0.0;
    if (QueryFailed("GetDeviceRuntimeInfo", "voltage", deviceId, chip.GetChipVoltage(&voltage))) {
        return RESULT_GENERAL_FAILURE;
    }
    info->voltage = static_cast<float>(voltage);
    if (QueryFailed("GetDeviceRuntimeInfo", "health", deviceId, chip.GetChipHealth(&info->health))) {
        return RESULT_GENERAL_FAILURE;
    }

    // These cards are complete at this point: index in card and bus id keep the caller's values,
    // and the result is still 0.
    if (Is140SeriesSocCardType(cardType)) {
        return 0;
    }
    ret = GetChipNoInCard(deviceId, &info->indexInCard);
    if (ret != 0) {
        return ret;
    }
    // The boards left here without a bus id are 39 and the 480 A2.
    if (IsNoPcieDataCardType(cardType)) {
        return 0;
    }
    ChipPcieId pcieId;
    if (QueryFailed("GetDeviceBusId", "busId", deviceId, chip.GetPCIeId(&pcieId))) {
        return RESULT_GENERAL_FAILURE;
    }
    // The text fits its 16 bytes with room to spare: an id such as 0000:3B:00.0 has 12 characters
    // and needs 13 bytes with its NUL.
    ret = strcpy_s(info->busId, sizeof(info->busId), pcieId.busId.c_str());
    if (ret != 0) {
        SITE_ERROR(STEP_SITE("GetDeviceBusId")) << "Copy device busId failed. Error code: " << ret;
        return RESULT_COPY_FAILED;
    }
    return 0;
}

int HardwareInfo::GetDeviceDetailInfo(const int& deviceId, TpbDeviceDetailInfo* info) const
{
    if (!IsValidDeviceId(deviceId)) {
        TLOG_ERROR << "DeviceId is invalid!";
        return RESULT_BAD_PARAMETER;
    }
    const Chip chip(deviceId);
    // The base record comes first and its code is returned unchanged, so a device that fails there
    // gets no detail queries.
    int ret = GetDeviceBaseInfo(chip.chipId, &info->baseInfo);
    if (ret != 0) {
        return ret;
    }

    if (QueryFailed("GetDeviceExtStatisticsInfo", "AICoreInfo", deviceId, chip.GetChipAICoreInfo(&info->aiCoreInfo))) {
        return RESULT_GENERAL_FAILURE;
    }
    // Fills both array elements in one call: AI CPUs at index 0, control CPUs at index 1.
    if (QueryFailed("GetDeviceExtStatisticsInfo", "cpuInfo", deviceId, chip.GetChipCPUInfo(info->cpuCounts))) {
        return RESULT_GENERAL_FAILURE;
    }
    if (QueryFailed("GetDeviceExtStatisticsInfo", "socDie", deviceId, chip.GetChipSocDie(&info->socDie))) {
        return RESULT_GENERAL_FAILURE;
    }

    if (QueryFailed("GetDeviceExtDynamicInfo", "AICpuUsage", deviceId, chip.GetChipAICoreUsage(&info->aiCpuUsage))) {
        return RESULT_GENERAL_FAILURE;
    }
    if (QueryFailed("GetDeviceExtDynamicInfo", "control cpu frequency", deviceId,
                    chip.GetChipFreq(&info->controlCpuFreq))) {
        return RESULT_GENERAL_FAILURE;
    }
    if (QueryFailed("GetDeviceExtDynamicInfo", "control cpu usage", deviceId,
                    chip.GetChipControlCpuUsage(&info->controlCpuUsage))) {
        return RESULT_GENERAL_FAILURE;
    }
    if (QueryFailed("GetDeviceExtDynamicInfo", "bandwidth usage", deviceId,
                    chip.GetChipBandwidthUsage(&info->bandwidthUsage))) {
        return RESULT_GENERAL_FAILURE;
    }
    // The memory record is queried a second time because the base record keeps only its size,
    // while this one holds the whole structure.
    if (QueryFailed("GetDeviceExtDynamicInfo", "memoeryInfo", deviceId, chip.GetChipMemoryInfo(&info->memoryInfo))) {
        return RESULT_GENERAL_FAILURE;
    }

    if (QueryFailed("GetDeviceDetailInfo", "ecc info", deviceId, chip.ListChipEccInfo(&info->eccInfo))) {
        return RESULT_GENERAL_FAILURE;
    }

    int cardType = CARD_TYPE_UNKNOWN;
    ret = GetCardType(deviceId, &cardType);
    if (ret != 0) {
        return ret;
    }
    // Without PCIe data the method succeeds early; in a freshly constructed record the PCIe
    // numbers then remain 0 and cpuAffinity an empty string.
    if (IsNoPcieDataCardType(cardType)) {
        return 0;
    }

    ChipPcieId pcieId;
    if (QueryFailed("GetDeviceExtPcieInfo", "pcie domain", deviceId, chip.GetPCIeId(&pcieId))) {
        return RESULT_GENERAL_FAILURE;
    }
    info->pcieDomain = pcieId.domain;
    info->pcieBus = pcieId.bus;
    info->pcieDevice = pcieId.device;
    info->pcieFunction = pcieId.function;
    if (QueryFailed("GetDeviceExtPcieInfo", "PCIe config info", deviceId,
                    chip.GetChipPcieCfgInfo(&info->pcieCfgInfo))) {
        return RESULT_GENERAL_FAILURE;
    }
    // The PCIe middleware takes its own address type, so the four parts are copied over one by
    // one.
    PcieId address;
    address.domain = pcieId.domain;
    address.bus = pcieId.bus;
    address.dev = pcieId.device;
    address.func = pcieId.function;
    int node = 0;
    // Two steps lead from the address to the CPU list: first the NUMA node of the device, then the
    // CPUs of that node. A failure of the first is reported as RESULT_GENERAL_FAILURE, one of the
    // second with its own code.
    if (MidGetNumaNodeByPcieId(address, &node) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    std::string cpus;
    ret = MidGetAffinityCpuInfoByNumaNone(node, &cpus);
    if (ret != 0) {
        return ret;
    }
    // The copy's own code is the method's result: 0 when the list fits, non-zero when it has more
    // than 127 characters.
    return strcpy_s(info->cpuAffinity, sizeof(info->cpuAffinity), cpus.c_str());
}

} // namespace HardwareManager
