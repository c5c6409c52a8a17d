#include "common_adapter.h"

#include <sys/utsname.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/format.hpp>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/DriverAdapters/adapter_helpers.h"
#include "HardwareManager/DriverAdapters/thread_usage.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/chip_pcie.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "Utils/utils.h"

namespace HardwareManager {

std::atomic<bool> UsageSamplingEnabled{false};
std::atomic<bool> MemoryUsageInvalid{false};

namespace {

constexpr int MAX_CARD_NUM_LIST = 64;
constexpr int MAX_CARD_LIST = 16;
constexpr int MAX_CHIPS_PER_CARD = 8;
constexpr int ERROR_CODE_CAPACITY = 128;
constexpr int ERROR_LIST_CAPACITY = 256;
constexpr int ERROR_TEXT_SIZE = 48;
constexpr int CPU_CONFIG_SIZE = 16;
constexpr int ZVCL_NOT_SUPPORTED = ZVCL_ERR_NOT_SUPPORT;
constexpr int MAX_CHIP_NAME_LENGTH = 32;
constexpr uint32_t VENDOR_ID = 0xE1F7;
constexpr uint32_t DEVICE_ID_D100 = 0xD100;
constexpr uint32_t DEVICE_ID_D500 = 0xD500;
constexpr const char* CHIP_FAMILY_PREFIX = "Tamrix ";

// The process-wide caches. Each builder fills its containers under
// AdapterMutex and publishes them by setting `built` (release); a reader that
// sees `built` (acquire) reads the finished containers without a lock.
struct CardIdCache {
    std::atomic<bool> built{false};
    std::vector<int> cardIds;
    void Clear() { cardIds.clear(); }
};

struct ChipLocationCache {
    std::atomic<bool> built{false};
    std::map<int, ChipLocation> locations;
    void Clear() { locations.clear(); }
};

struct PcieInfoCache {
    std::atomic<bool> built{false};
    std::map<int, zvcl_pcie_info_all> records;
    void Clear() { records.clear(); }
};

struct CardChipCache {
    std::atomic<bool> built{false};
    std::map<int, int> chipToCard;
    std::map<int, std::vector<int>> cardToChips;
    std::map<int, int> chipPositions;
    void Clear()
    {
        chipToCard.clear();
        cardToChips.clear();
        chipPositions.clear();
    }
};

using CardChipKey = std::pair<int, int>;

CardIdCache g_cardIds;
ChipLocationCache g_chipLocations;
PcieInfoCache g_pcieInfo;
CardChipCache g_cardChipMaps;

// Recursive: the builders nest, and InitCardChipMaps reaches the card-type
// detection (and with it the other builders) on the same thread.
std::recursive_mutex AdapterMutex;
// Taken after AdapterMutex, never before it.
std::mutex BoardIdMutex;
std::map<CardChipKey, int> g_boardIds;
std::map<CardChipKey, zvcl_board_info> g_boardInfos;

// Board id and board information per (card id, chip id in card), asked of
// the library once and kept when the query succeeds. The board-id cache is
// used with BoardIdMutex held by the caller; the board-info cache takes it.
int GetBoardIdCached(int cardId, int chipIdInCard, int* boardId)
{
    const CardChipKey key(cardId, chipIdInCard);
    const auto it = g_boardIds.find(key);
    if (it != g_boardIds.end()) {
        *boardId = it->second;
        return 0;
    }
    unsigned int value = 0;
    if (ZVCLClass::GetInstance().zvcl_get_device_board_id(cardId, chipIdInCard, &value) != 0) {
        return HW_LIBRARY_CALL_FAILED;
    }
    *boardId = static_cast<int>(value);
    g_boardIds[key] = *boardId;
    return 0;
}

int GetBoardInfoCached(int cardId, int chipIdInCard, zvcl_board_info* info)
{
    std::lock_guard<std::mutex> lock(BoardIdMutex);
    const CardChipKey key(cardId, chipIdInCard);
    const auto it = g_boardInfos.find(key);
    if (it != g_boardInfos.end()) {
        *info = it->second;
        return 0;
    }
    zvcl_board_info value{};
    if (ZVCLClass::GetInstance().zvcl_get_device_board_info(cardId, chipIdInCard, &value) != 0) {
        return HW_LIBRARY_CALL_FAILED;
    }
    *info = value;
    g_boardInfos[key] = value;
    return 0;
}

// Table rows by type; a missing row is recorded in the asking operation's name.
const CardTypeInfo* CardRow(const Common::RecordSite& site, int cardType)
{
    const CardTypeInfo* row = FindCardTypeRow(cardType);
    if (row == nullptr) {
        SITE_ERROR(site) << "Card tpye " << cardType << " unknown.";
    }
    return row;
}

const ChipTypeInfo* ChipRow(const Common::RecordSite& site, int chipType)
{
    const ChipTypeInfo* row = FindChipTypeRow(chipType);
    if (row == nullptr) {
        SITE_ERROR(site) << "Chip tpye " << chipType << " unknown.";
    }
    return row;
}

// The label texts of either version of the library's card label.
template <typename Label>
void CopyElabel(const Label& label, CardElabelInfo* info)
{
    info->labelText1 = TextField(label.product_name);
    info->labelText2 = TextField(label.model);
    info->manufacturer = TextField(label.manufacturer);
    info->serialNumber = TextField(label.serial_number);
}

// Locates the chip and makes one library call on its card id and chip id in
// card, recording a failed call in the asking operation's name.
template <typename Call>
int CallOnChip(const Common::RecordSite& site, const char* function, int chipId, Call call)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(site, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    const int ret = call(cardId, chipIdInCard);
    if (ret != 0) {
        SITE_ERROR(site) << "Call " << function << "(cardId = " << cardId << ") (chipId = " << chipIdInCard
                         << ") failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    return 0;
}

// ---------------------------------------------------------------- caches

// Builds a cache once. A caller that sees `built` (acquire) reads the
// finished containers without a lock; a build runs under AdapterMutex on
// emptied containers and publishes them (release) only when it succeeds, so
// a failed build is tried again by the next call.
template <typename Cache, typename Build>
int BuildOnce(Cache& cache, Build build)
{
    if (cache.built.load(std::memory_order_acquire)) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(AdapterMutex);
    if (cache.built.load(std::memory_order_acquire)) {
        return 0;
    }
    cache.Clear();
    const int ret = build();
    if (ret == 0) {
        cache.built.store(true, std::memory_order_release);
    }
    return ret;
}

int BuildCardIdList()
{
    int count = 0;
    int list[MAX_CARD_NUM_LIST] = {0};
    const int ret = ZVCLClass::GetInstance().zvcl_get_card_num_list(&count, list, MAX_CARD_NUM_LIST);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_card_num_list() failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    if (count <= 0) {
        TLOG_ERROR << "Get card number <= 0 by calling zvcl_get_card_num_list(), cardNum = " << count << ".";
        return HW_ID_NOT_PRESENT;
    }
    const int listed = count < MAX_CARD_NUM_LIST ? count : MAX_CARD_NUM_LIST;
    for (int i = 0; i < listed; ++i) {
        if (list[i] >= 0) {
            g_cardIds.cardIds.push_back(list[i]);
        }
    }
    if (g_cardIds.cardIds.empty()) {
        TLOG_WARN << "No device available on this environment.";
        return HW_GENERAL_FAILURE;
    }
    return 0;
}

int BuildChipIdList()
{
    auto& locations = g_chipLocations.locations;

    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    int ret = zvcl.zvcl_init();
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_init() failed, ret = " << ret << ".";
    }
    int cardNum = -1;
    int cards[MAX_CARD_LIST] = {0};
    ret = zvcl.zvcl_get_card_list(&cardNum, cards, MAX_CARD_LIST);
    if (ret != 0 || cardNum < 1) {
        TLOG_ERROR << "Call zvcl_get_card_list failed (cardNum = " << cardNum << "), ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    const int listed = cardNum < MAX_CARD_LIST ? cardNum : MAX_CARD_LIST;
    for (int i = 0; i < listed; ++i) {
        const int card = cards[i];
        if (card < 0) {
            continue;
        }
        int chipCount = -1;
        ret = zvcl.zvcl_get_device_num_in_card(card, &chipCount);
        if (ret != 0 || chipCount < 1) {
            TLOG_ERROR << "Call zvcl_get_device_num_in_card (cardId = " << card << ") (chipCountInCard = " << chipCount
                       << ") failed, ret = " << ret << ".";
            return HW_LIBRARY_CALL_FAILED;
        }
        for (int chipIdInCard = 0; chipIdInCard < chipCount; ++chipIdInCard) {
            int chipId = -1;
            ret = zvcl.zvcl_get_device_logic_id ? zvcl.zvcl_get_device_logic_id(&chipId, card, chipIdInCard)
                                                : ZVCL_ERR_NOT_SUPPORT;
            if (ret != 0 || chipId < 0) {
                TLOG_ERROR << "Call zvcl_get_device_logic_id (deviceLogicId = " << chipId << ") (cardId = " << card
                           << ") (chipId = " << chipIdInCard << ") failed, ret = " << ret << ".";
                return HW_LIBRARY_CALL_FAILED;
            }
            locations[chipId] = ChipLocation{card, chipIdInCard};
        }
    }
    if (locations.empty()) {
        TLOG_WARN << "No device available on this environment.";
        return HW_GENERAL_FAILURE;
    }
    return 0;
}

int BuildPcieInfoList()
{
    int ret = InitChipIdList();
    if (ret != 0) {
        return ret;
    }
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    for (const auto& entry : g_chipLocations.locations) {
        zvcl_pcie_info_all record{};
        ret = zvcl.zvcl_get_device_pcie_info_v2(entry.second.cardId, entry.second.chipIdInCard, &record);
        if (ret != 0) {
            return HW_LIBRARY_CALL_FAILED;
        }
        g_pcieInfo.records[entry.first] = record;
    }
    return 0;
}

int BuildCardChipMaps()
{
    int ret = InitChipIdList();
    if (ret != 0) {
        return ret;
    }
    int type = CARD_TYPE_UNKNOWN;
    if (GetFirstCardType(&type) != 0) {
        return HW_VALUE_UNAVAILABLE;
    }
    // SoC boards and the 480 A2 have no PCIe data to read.
    if (!IsSocCardType(type) && type != CARD_TYPE_480_A2) {
        ret = InitPcieInfoList();
        if (ret != 0) {
            return ret;
        }
    }
    for (const auto& entry : g_chipLocations.locations) {
        g_cardChipMaps.chipToCard[entry.first] = entry.second.cardId;
        g_cardChipMaps.cardToChips[entry.second.cardId].push_back(entry.first);
        g_cardChipMaps.chipPositions[entry.first] = entry.second.chipIdInCard;
    }
    return 0;
}

}  // namespace

int InitCardIdList()
{
    return BuildOnce(g_cardIds, BuildCardIdList);
}

int InitChipIdList()
{
    return BuildOnce(g_chipLocations, BuildChipIdList);
}

int InitPcieInfoList()
{
    return BuildOnce(g_pcieInfo, BuildPcieInfoList);
}

int InitCardChipMaps()
{
    return BuildOnce(g_cardChipMaps, BuildCardChipMaps);
}

// ---------------------------------------------------------------- lists and card type

int CommonAdapter::CheckCardId(int cardId)
{
    const int ret = InitCardIdList();
    if (ret != 0) {
        return ret;
    }
    for (const int id : g_cardIds.cardIds) {
        if (id == cardId) {
            return 0;
        }
    }
    return HW_ID_NOT_PRESENT;
}

int CommonAdapter::ListCardIds(std::vector<int>* cardIds)
{
    const int ret = InitCardIdList();
    if (ret != 0) {
        return ret;
    }
    *cardIds = g_cardIds.cardIds;
    return 0;
}

int CommonAdapter::CheckChipId(int chipId)
{
    const int ret = InitChipIdList();
    if (ret != 0) {
        return ret;
    }
    return g_chipLocations.locations.count(chipId) != 0 ? 0 : HW_ID_NOT_PRESENT;
}

int CommonAdapter::ListChipIds(std::vector<int>* chipIds)
{
    const int ret = InitChipIdList();
    if (ret != 0) {
        return ret;
    }
    chipIds->clear();
    for (const auto& entry : g_chipLocations.locations) {
        chipIds->push_back(entry.first);
    }
    return 0;
}

void CommonAdapter::GetCardNameByBoardId(const int& boardId, std::string* name)
{
    switch (boardId) {
        case 1:
        case 3:
        case 5:
            *name = "Corvane 260I-5210";
            break;
        case 4:
        case 1004:
        case 3004:
            *name = "Corvane 140 Model 5200";
            break;
        case 200:
            *name = "Corvane 260I-5200";
            break;
        default:
            break;
    }
}

int CommonAdapter::GetCardTypeByCardName(const std::string& name, int* cardType)
{
    const CardTypeInfo* row = FindCardTypeRowByName(name);
    if (row == nullptr) {
        return HW_NOT_IN_TABLE;
    }
    *cardType = row->cardType;
    return 0;
}

int CommonAdapter::GetCardTypeByDriverWay(int* cardType)
{
    int ret = InitPcieInfoList();
    if (ret != 0) {
        return ret;
    }
    zvcl_board_info boardInfo{};
    int chosenChip = -1;
    for (const auto& entry : g_chipLocations.locations) {
        ret = GetBoardInfoCached(entry.second.cardId, entry.second.chipIdInCard, &boardInfo);
        if (ret == 0) {
            chosenChip = entry.first;
            break;
        }
    }
    if (chosenChip < 0) {
        TLOG_WARN << "zvcl_get_device_board_info failed.";
        return ret;
    }
    const int boardId = static_cast<int>(boardInfo.board_id);
    std::string name;
    if (boardId == 1004 || boardId == 3004) {
        GetCardNameByBoardId(boardId, &name);
    } else {
        zvcl_pcie_info_all pcie{};
        const auto it = g_pcieInfo.records.find(chosenChip);
        if (it != g_pcieInfo.records.end()) {
            pcie = it->second;
        }
        if (pcie.venderid == VENDOR_ID && pcie.deviceid == DEVICE_ID_D100) {
            GetCardNameByBoardId(boardId, &name);
        } else if (pcie.venderid == VENDOR_ID && pcie.deviceid == DEVICE_ID_D500 && boardId == 150) {
            name = "Corvane 260V Pro";
        }
    }
    if (name.empty()) {
        return HW_NOT_IN_TABLE;
    }
    return GetCardTypeByCardName(name, cardType);
}

int CommonAdapter::GetCardType(int cardId, int* cardType)
{
    if (GetCardTypeByDriverWay(cardType) == 0) {
        return 0;
    }
    int boardId = 0;
    {
        std::lock_guard<std::mutex> lock(BoardIdMutex);
        int ret = GetBoardIdCached(cardId, 0, &boardId);
        if (ret != 0) {
            TLOG_ERROR << "Call zvcl_get_device_board_id(cardId = " << cardId << ") failed, ret = " << ret << ".";
            return HW_LIBRARY_CALL_FAILED;
        }
        // On these boards chip 1 carries the board id that tells the model.
        if (boardId == 4 || boardId == 40 || boardId == 100 || boardId == 104) {
            int secondBoardId = 0;
            ret = GetBoardIdCached(cardId, 1, &secondBoardId);
            if (ret == 0) {
                boardId = secondBoardId;
            } else {
                TLOG_WARN << "Call zvcl_get_device_board_id(cardId = " << cardId << ") failed, ret = " << ret << ".";
            }
        }
    }
    if (GetCardTypeByBoardIdRange(boardId, cardType)) {
        return 0;
    }
    struct utsname system {};
    if (uname(&system) != 0) {
        return HW_GENERAL_FAILURE;
    }
    const CardTypeInfo* row = FindCardTypeRowByBoardId(boardId, system.machine);
    if (row != nullptr) {
        *cardType = row->cardType;
        return 0;
    }
    TLOG_WARN << "boardType: " << boardId << " unknown, get default type.";
    return GetDefaultCardType(cardId, cardType);
}

int CommonAdapter::GetDefaultCardType(int cardId, int* cardType)
{
    zvcl_chip_info chipInfo{};
    const int ret = ZVCLClass::GetInstance().zvcl_get_device_chip_info(cardId, 0, &chipInfo);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_chip_info (cardId = " << cardId << ") (chipId = 0)failed, ret = " << ret
                   << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    const std::string chipName = TextField(chipInfo.chip_name);
    if (chipName.find("520P") != std::string::npos) {
        *cardType = CARD_TYPE_260I_PRO;
    } else if (chipName.find("740") != std::string::npos) {
        *cardType = CARD_TYPE_720_7400_740A;
    } else if (chipName.find("520") != std::string::npos) {
        *cardType = CARD_TYPE_260I_5200;
    } else {
        TLOG_ERROR << "Card type unknown.";
        return HW_NOT_IN_TABLE;
    }
    return 0;
}

// ---------------------------------------------------------------- health and error codes

int CommonAdapter::GetDeviceHealth(int deviceId, int cardId, unsigned int* health)
{
    unsigned int value = 0;
    const int ret = ZVCLClass::GetInstance().zvcl_get_device_health(cardId, deviceId, &value);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_health(cardId = " << cardId << ") failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    *health = value;
    return 0;
}

int CommonAdapter::GetDeviceErrorCode(int deviceId, int* errorCount, unsigned int* errorCodes)
{
    int type = CARD_TYPE_UNKNOWN;
    if (GetFirstCardType(&type) != 0) {
        return HW_GENERAL_FAILURE;
    }
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, deviceId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    int count = 0;
    if (zvcl.zvcl_get_device_errorcode_v2) {
        const int ret =
            zvcl.zvcl_get_device_errorcode_v2(cardId, chipIdInCard, &count, errorCodes, ERROR_CODE_CAPACITY);
        if (ret != 0) {
            TLOG_ERROR << "Call zvcl_get_device_errorcode_v2(cardId = " << cardId << ") (deviceId = " << chipIdInCard
                       << ")failed, ret = " << ret << ".";
            return HW_LIBRARY_CALL_FAILED;
        }
    } else if (zvcl.zvcl_get_device_errorcode) {
        int length = 0;
        const int ret = zvcl.zvcl_get_device_errorcode(cardId, chipIdInCard, &count, errorCodes, &length);
        if (ret != 0) {
            TLOG_ERROR << "Call zvcl_get_device_errorcode(cardId = " << cardId << ") (deviceId = " << chipIdInCard
                       << ")failed, ret = " << ret << ".";
            return HW_LIBRARY_CALL_FAILED;
        }
    } else {
        TLOG_ERROR << "Failed to get device error code: the library has no error-code query.";
        return HW_LIBRARY_CALL_FAILED;
    }
    *errorCount = count;
    return 0;
}

int CommonAdapter::GetDeviceErrorInfo(int deviceId, int cardId, const int* errorCode, char* text)
{
    const int ret = ZVCLClass::GetInstance().zvcl_get_device_errorinfo(
        cardId, deviceId, *errorCode, reinterpret_cast<unsigned char*>(text), ERROR_TEXT_SIZE);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_errorinfo(cardId = " << cardId << ") failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    return 0;
}

int CommonAdapter::GetChipPcieCfgInfo(int chipId, ChipPcieCfgInfo* info)
{
    PcieCfgInfo cfg{};
    if (MidGetPcieCfgInfoByDeviceId(chipId, &cfg) != 0) {
        return HW_GENERAL_FAILURE;
    }
    static_cast<PcieCfgInfo&>(*info) = cfg;
    info->lnkCapSpeedName = GetPcieLinkSpeedName(cfg.lnkCapSpeed);
    info->lnkStaSpeedName = GetPcieLinkSpeedName(cfg.lnkStaSpeed);
    return 0;
}

// ---------------------------------------------------------------- names and topology

int CommonAdapter::GetCardName(int cardType, std::string* name)
{
    const CardTypeInfo* row = CardRow(RECORD_SITE, cardType);
    if (row == nullptr) {
        return HW_NOT_IN_TABLE;
    }
    *name = row->cardName;
    return 0;
}

int CommonAdapter::GetCardShortName(int cardType, std::string* shortName)
{
    const CardTypeInfo* row = CardRow(RECORD_SITE, cardType);
    if (row == nullptr) {
        return HW_NOT_IN_TABLE;
    }
    *shortName = row->shortName;
    return 0;
}

int CommonAdapter::GetChipName(int chipType, std::string* name)
{
    const ChipTypeInfo* row = ChipRow(RECORD_SITE, chipType);
    if (row == nullptr) {
        return HW_NOT_IN_TABLE;
    }
    *name = row->chipName;
    if (name->empty() || name->size() > MAX_CHIP_NAME_LENGTH) {
        TLOG_ERROR << "The chipName is empty or the length is out of range.";
        return HW_GENERAL_FAILURE;
    }
    return 0;
}

int CommonAdapter::GetChipShortName(int chipType, std::string* shortName)
{
    const ChipTypeInfo* row = ChipRow(RECORD_SITE, chipType);
    if (row == nullptr) {
        return HW_NOT_IN_TABLE;
    }
    *shortName = row->chipShortName;
    return 0;
}

int CommonAdapter::GetChipCPUInfo(int chipType, int* cpuCounts)
{
    const ChipTypeInfo* row = ChipRow(RECORD_SITE, chipType);
    if (row == nullptr) {
        return HW_NOT_IN_TABLE;
    }
    cpuCounts[0] = row->cpuCountA;
    cpuCounts[1] = row->cpuCountB;
    return 0;
}

int CommonAdapter::GetCardElabelInfo(int cardId, CardElabelInfo* info)
{
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    if (zvcl.zvcl_get_card_elabel_v2) {
        zvcl_elabel_info label{};
        const int ret = zvcl.zvcl_get_card_elabel_v2(cardId, &label);
        if (ret != 0) {
            TLOG_ERROR << "Call zvcl_get_card_elabel_v2(cardId = " << cardId << ") failed, ret = " << ret << ".";
            return HW_LIBRARY_CALL_FAILED;
        }
        CopyElabel(label, info);
        return 0;
    }
    // Libraries without the second version answer through the first.
    zvcl_elabel_info_stru label{};
    const int ret = zvcl.zvcl_get_card_elabel(cardId, &label);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_card_elabel(cardId = " << cardId << ") failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    CopyElabel(label, info);
    return 0;
}

int CommonAdapter::GetChipCPUInfo(const int& deviceId, int* cpuCounts)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, deviceId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    if (!zvcl.zvcl_get_device_cpu_num_config) {
        TLOG_ERROR << "Failed to get device cpu num config.";
        return HW_LIBRARY_CALL_FAILED;
    }
    unsigned char config[CPU_CONFIG_SIZE] = {0};
    const int ret = zvcl.zvcl_get_device_cpu_num_config(cardId, chipIdInCard, config, CPU_CONFIG_SIZE);
    if (ret == ZVCL_NOT_SUPPORTED) {
        TLOG_WARN << "Call zvcl_get_device_cpu_num_config is not supported on Tamrix 740 series, (cardId = " << cardId
                  << ") (chipId = " << chipIdInCard << ").";
        return HW_VALUE_UNAVAILABLE;
    }
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_cpu_num_config (cardId = " << cardId << ") (chipId = " << chipIdInCard
                   << ")failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    cpuCounts[0] = config[2];
    cpuCounts[1] = config[0];
    return 0;
}

int CommonAdapter::GetChipName(const int& cardId, const int& chipIdInCard, std::string* name)
{
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    if (!zvcl.zvcl_get_device_chip_info) {
        TLOG_ERROR << "Failed to get device chip info.";
        return HW_LIBRARY_CALL_FAILED;
    }
    zvcl_chip_info chipInfo{};
    const int ret = zvcl.zvcl_get_device_chip_info(cardId, chipIdInCard, &chipInfo);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_chip_info (cardId = " << cardId << ") (chipId = " << chipIdInCard
                   << ")failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    *name = TextField(chipInfo.chip_name);
    if (name->find(CHIP_FAMILY_PREFIX) == std::string::npos) {
        name->insert(0, CHIP_FAMILY_PREFIX);
    }
    if (name->empty() || name->size() > MAX_CHIP_NAME_LENGTH) {
        TLOG_ERROR << "The chipName is empty or the length is out of range.";
        return HW_GENERAL_FAILURE;
    }
    return 0;
}

int CommonAdapter::GetChipType(int chipId, int* chipType)
{
    int cardId = -1;
    int ret = GetCardIdByChipId(chipId, &cardId);
    if (ret != 0) {
        return ret;
    }
    int cardType = CARD_TYPE_UNKNOWN;
    ret = GetCardType(cardId, &cardType);
    if (ret != 0) {
        return ret;
    }
    const CardTypeInfo* row = FindCardTypeRow(cardType);
    if (row == nullptr) {
        TLOG_ERROR << "card tpye " << cardType << " unknown.";
        return HW_NOT_IN_TABLE;
    }
    *chipType = row->chipType;
    return 0;
}

int CommonAdapter::GetCardIdByChipId(int chipId, int* cardId)
{
    int type = CARD_TYPE_UNKNOWN;
    if (GetFirstCardType(&type) != 0) {
        return HW_VALUE_UNAVAILABLE;
    }
    if (IsSocCardType(type)) {
        // On SoC boards the id is a chip index within a card.
        int ret = InitCardIdList();
        if (ret != 0) {
            return ret;
        }
        ZVCLClass& zvcl = ZVCLClass::GetInstance();
        for (const int card : g_cardIds.cardIds) {
            int count = 0;
            ret = zvcl.zvcl_get_device_num_in_card(card, &count);
            if (ret != 0) {
                TLOG_ERROR << "Call zvcl_get_device_num_in_card(cardNoId = " << card << ") failed, ret = " << ret
                           << ".";
                return HW_LIBRARY_CALL_FAILED;
            }
            if (chipId >= 0 && count > chipId) {
                *cardId = card;
                return 0;
            }
        }
        TLOG_ERROR << "Failed to get cardId by chipId. in card by chipId " << chipId << ".";
        return HW_VALUE_UNAVAILABLE;
    }
    const int ret = InitCardChipMaps();
    if (ret != 0) {
        return ret;
    }
    const auto it = g_cardChipMaps.chipToCard.find(chipId);
    if (it == g_cardChipMaps.chipToCard.end()) {
        TLOG_ERROR << "Chip " << chipId << " does not exist.";
        return HW_ID_NOT_PRESENT;
    }
    *cardId = it->second;
    return 0;
}

int CommonAdapter::GetCardChipIdByChipId(int chipId, int* chipIdInCard)
{
    const int ret = InitCardChipMaps();
    if (ret != 0) {
        return ret;
    }
    const auto it = g_cardChipMaps.chipPositions.find(chipId);
    if (it == g_cardChipMaps.chipPositions.end()) {
        TLOG_ERROR << "Failed to get cardChipId by chipId.";
        return HW_ID_NOT_PRESENT;
    }
    *chipIdInCard = it->second;
    return 0;
}

int CommonAdapter::GetChipNoInCard(int chipId, int* chipNo)
{
    int ret = InitCardChipMaps();
    if (ret != 0) {
        return ret;
    }
    const auto card = g_cardChipMaps.chipToCard.find(chipId);
    const auto chips =
        card == g_cardChipMaps.chipToCard.end() ? g_cardChipMaps.cardToChips.end() : g_cardChipMaps.cardToChips.find(card->second);
    if (chips == g_cardChipMaps.cardToChips.end()) {
        TLOG_ERROR << "Chip " << chipId << " does not exist.";
        return HW_ID_NOT_PRESENT;
    }
    int32_t count = 0;
    if (SizeToInt32(chips->second.size(), count) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    for (int32_t index = 0; index < count; ++index) {
        if (chips->second[index] == chipId) {
            *chipNo = index;
            return 0;
        }
    }
    TLOG_ERROR << "Failed to get chip No. in card by chipId " << chipId << ".";
    return HW_GENERAL_FAILURE;
}

int CommonAdapter::ListChips(int cardId, std::vector<int>* chipIds)
{
    const int ret = InitCardChipMaps();
    if (ret != 0) {
        return ret;
    }
    const auto it = g_cardChipMaps.cardToChips.find(cardId);
    if (it == g_cardChipMaps.cardToChips.end()) {
        TLOG_ERROR << "cardId " << cardId << " does not exist.";
        return HW_ID_NOT_PRESENT;
    }
    *chipIds = it->second;
    return 0;
}

int CommonAdapter::GetChipInfoOnCardByDeviceId(const int& deviceId, int* cardId, unsigned int* chipIdInCard)
{
    const int ret = InitChipIdList();
    if (ret != 0) {
        return ret;
    }
    const auto it = g_chipLocations.locations.find(deviceId);
    if (it == g_chipLocations.locations.end()) {
        TLOG_ERROR << "deviceId " << deviceId << " does not exist.";
        return HW_ID_NOT_PRESENT;
    }
    *cardId = it->second.cardId;
    *chipIdInCard = static_cast<unsigned int>(it->second.chipIdInCard);
    return 0;
}

int CommonAdapter::GetDevicesOnCardByDeviceId(const int& deviceId, std::vector<int>* deviceIds)
{
    const int ret = InitChipIdList();
    if (ret != 0) {
        return ret;
    }
    const auto& locations = g_chipLocations.locations;
    const auto given = locations.find(deviceId);
    if (given == locations.end()) {
        TLOG_ERROR << "deviceId " << deviceId << " does not exist.";
        return HW_ID_NOT_PRESENT;
    }
    deviceIds->clear();
    bool found = false;
    for (const auto& entry : locations) {
        if (entry.second.cardId == given->second.cardId) {
            deviceIds->push_back(entry.first);
            found = found || entry.first == deviceId;
        }
    }
    if (!found || deviceIds->size() > MAX_CHIPS_PER_CARD) {
        TLOG_ERROR << "Get devices error.";
        return HW_GENERAL_FAILURE;
    }
    return 0;
}

int CommonAdapter::GetPCIeId(int chipId, ChipPcieId* pcieId)
{
    int ret = InitCardChipMaps();
    if (ret != 0) {
        return ret;
    }
    int cardId = -1;
    ret = GetCardIdByChipId(chipId, &cardId);
    if (ret != 0) {
        return ret;
    }
    // A SoC chip index that is no logic chip id has no PCIe address.
    const auto position = g_cardChipMaps.chipPositions.find(chipId);
    if (position == g_cardChipMaps.chipPositions.end()) {
        TLOG_ERROR << "Chip " << chipId << " has no PCIe address.";
        return HW_ID_NOT_PRESENT;
    }
    zvcl_pcie_info_all record{};
    ret = ZVCLClass::GetInstance().zvcl_get_device_pcie_info_v2(cardId, position->second, &record);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_pcie_info_v2(cardId = " << cardId << ", chipId = " << position->second
                   << ") failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    uint32_t domain = 0;
    if (IntToUint32(record.domain, domain) != 0) {
        TLOG_ERROR << "an error occurred during zvclPCIeInfo.domain convert to unsigned int";
        return RESULT_GENERAL_FAILURE;
    }
    pcieId->domain = domain;
    pcieId->bus = record.bdf_busid;
    pcieId->device = record.bdf_deviceid;
    pcieId->function = record.bdf_funcid;
    pcieId->busId =
        (boost::format("%04X:%02X:%02X.%X") % domain % record.bdf_busid % record.bdf_deviceid % record.bdf_funcid).str();
    return 0;
}

// ---------------------------------------------------------------- sensors, health, errors

int CommonAdapter::GetChipVoltage(int chipId, double* volts)
{
    unsigned int reading = 0;
    const int ret = CallOnChip(RECORD_SITE, "zvcl_get_device_voltage", chipId, [&](int cardId, int chipIdInCard) {
        return ZVCLClass::GetInstance().zvcl_get_device_voltage(cardId, chipIdInCard, &reading);
    });
    if (ret == 0) {
        *volts = reading * 0.01;
    }
    return ret;
}

int CommonAdapter::GetChipTemperature(int chipId, double* celsius)
{
    int reading = 0;
    const int ret = CallOnChip(RECORD_SITE, "zvcl_get_device_temperature", chipId, [&](int cardId, int chipIdInCard) {
        return ZVCLClass::GetInstance().zvcl_get_device_temperature(cardId, chipIdInCard, &reading);
    });
    if (ret == 0) {
        *celsius = static_cast<double>(reading);
    }
    return ret;
}

int CommonAdapter::GetChipHealth(int chipId, unsigned int* health)
{
    return CallOnChip(RECORD_SITE, "zvcl_get_device_health", chipId, [&](int cardId, int chipIdInCard) {
        return ZVCLClass::GetInstance().zvcl_get_device_health(cardId, chipIdInCard, health);
    });
}

int CommonAdapter::GetChipNetworkHealth(int chipId, zvcl_rdfx_detect_result* health)
{
    return CallOnChip(RECORD_SITE, "zvcl_get_device_network_health", chipId, [&](int cardId, int chipIdInCard) {
        return ZVCLClass::GetInstance().zvcl_get_device_network_health(cardId, chipIdInCard, health);
    });
}

int CommonAdapter::GetChipFreq(int chipId, int frequencyType, unsigned int* frequency)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    const int ret = ZVCLClass::GetInstance().zvcl_get_device_frequency(cardId, chipIdInCard, frequencyType, frequency);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_frequency(cardId = " << cardId << ", chipId = " << chipIdInCard
                   << ", freqType = " << frequencyType << ") failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    return 0;
}

int CommonAdapter::GetChipAICoreInfo(const int& chipType, const int& chipId, AICoreInfo* info)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    int type = CARD_TYPE_UNKNOWN;
    const int ret = GetFirstCardType(&type);
    if (ret != 0) {
        return ret;
    }
    const int vectorFactor = IsBf16CapableCardType(type) ? 2 : 1;
    // A 520P device names its own variant, whose core count the chip type
    // alone does not tell.
    std::string name;
    if (GetChipName(cardId, chipIdInCard, &name) == 0 && Is520PVariantName(name)) {
        const ChipTypeInfo* variant = FindChipTypeRowByName(name);
        if (variant != nullptr) {
            info->aiCoreCount = variant->aiCoreCount;
            info->cubeCount = variant->aiCoreCount;
            info->vectorCount = variant->aiCoreCount;
            return 0;
        }
    }
    const ChipTypeInfo* row = FindChipTypeRow(chipType);
    if (row == nullptr) {
        TLOG_ERROR << "Failed to get chip aiCoreInfo, chipType = " << chipType << ", deviceId = " << chipId << ".";
        return HW_NOT_IN_TABLE;
    }
    info->aiCoreCount = row->aiCoreCount;
    info->cubeCount = row->aiCoreCount;
    info->vectorCount = row->aiCoreCount * vectorFactor;
    return 0;
}

int CommonAdapter::GetChipSocDie(int chipId, ChipSocDie* die)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    zvcl_die_id dieId{};
    const int ret = ZVCLClass::GetInstance().zvcl_get_device_die_v2(cardId, chipIdInCard, ZVCL_DIE_SOC, &dieId);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_die_v2(cardId = " << cardId << ") (chipId = " << chipIdInCard
                   << ")failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    for (int i = 0; i < ZVCL_DIE_ID_WORDS; ++i) {
        die->dieId[i] = dieId.soc_die[i];
    }
    die->dieText = (boost::format("%x-%x-%x-%x-%x") % dieId.soc_die[0] % dieId.soc_die[1] % dieId.soc_die[2] %
                    dieId.soc_die[3] % dieId.soc_die[4])
                       .str();
    return 0;
}

int CommonAdapter::ListChipErrors(int chipId, std::vector<ChipErrorInfo>* errors)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    int count = 0;
    std::vector<unsigned int> codes(ERROR_LIST_CAPACITY, 0);
    const int ret =
        zvcl.zvcl_get_device_errorcode_v2(cardId, chipIdInCard, &count, codes.data(), ERROR_LIST_CAPACITY);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_errorcode_v2(cardId = " << cardId << ") (chipId = " << chipIdInCard
                   << ")failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    errors->clear();
    const int listed = count < ERROR_LIST_CAPACITY ? count : ERROR_LIST_CAPACITY;
    for (int i = 0; i < listed; ++i) {
        ChipErrorInfo error;
        error.errorCode = codes[i];
        error.errorText = "<Query Error String Failed.>";
        unsigned char text[ERROR_TEXT_SIZE] = {0};
        if (zvcl.zvcl_get_device_errorcode_string(cardId, chipIdInCard, codes[i], text, ERROR_TEXT_SIZE) == 0) {
            error.errorText = TextField(text);
        }
        errors->push_back(error);
    }
    return 0;
}

int CommonAdapter::ListChipEccInfo(int chipId, std::vector<TpbEccDetailInfo>* eccInfo)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    static const int memoryKinds[] = {ZVCL_DEVICE_TYPE_DDR, ZVCL_DEVICE_TYPE_SRAM, ZVCL_DEVICE_TYPE_HBM,
                                      ZVCL_DEVICE_TYPE_NPU};
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    eccInfo->clear();
    for (const int kind : memoryKinds) {
        zvsl_ecc_info_stru ecc{};
        if (zvcl.zvcl_get_ecc_info(cardId, chipIdInCard, kind, &ecc) != 0) {
            continue;
        }
        TpbEccDetailInfo entry;
        entry.deviceType = kind;
        entry.enableFlag = ecc.enable_flag != 0;
        entry.singleBitErrCnt = ecc.single_bit_error_cnt;
        entry.doubleBitErrCnt = ecc.double_bit_error_cnt;
        eccInfo->push_back(entry);
    }
    return 0;
}

// The power and memory queries belong to the series adapters.

int CommonAdapter::GetCardRealtimePower(int, double*)
{
    return HW_NOT_IMPLEMENTED;
}

int CommonAdapter::GetChipMemoryInfo(int chipId, ChipMemoryInfo*)
{
    TLOG_ERROR << "Adapter not implemented, chipId = " << chipId;
    return HW_NOT_IMPLEMENTED;
}

int CommonAdapter::GetChipRatedPower(int chipId, double*)
{
    TLOG_ERROR << "Adapter not implemented, chipId = " << chipId;
    return HW_NOT_IMPLEMENTED;
}

int CommonAdapter::GetChipRatedPower(const std::string& chipName, double* watts)
{
    TLOG_ERROR << "Adapter not implemented, chipName = " << chipName << " power = " << *watts;
    return HW_NOT_IMPLEMENTED;
}

int CommonAdapter::GetChipRealtimePower(int chipId, double* watts)
{
    TLOG_ERROR << "Adapter not implemented, chipId = " << chipId << " power = " << *watts;
    return HW_NOT_IMPLEMENTED;
}

// ---------------------------------------------------------------- usage

namespace {

constexpr float USAGE_SCALE = 100000.0F;
// The largest total whose usage can be scaled without leaving float range.
constexpr float MAX_MEMORY_TOTAL = 3.4028236e33F;

// The used share of the chip's memory, scaled by 100000.
int calculateUsage(int cardId, int chipIdInCard, int* usage)
{
    zvcl_get_memory_info_stru memory{};
    const int ret = ZVCLClass::GetInstance().zvcl_get_device_memory_info_v3(cardId, chipIdInCard, &memory);
    if (ret != 0) {
        TLOG_ERROR << "zvcl_get_device_memory_info_v3 error, error = " << ret << ", cardId = " << cardId
                   << ", chipId = " << chipIdInCard;
        return RESULT_GENERAL_FAILURE;
    }
    const uint64_t total = memory.memory_size;
    const uint64_t available = memory.memory_available;
    if (total == 0) {
        TLOG_ERROR << "The memory size is empty.";
        return RESULT_GENERAL_FAILURE;
    }
    if (available > total) {
        MemoryUsageInvalid.store(true);
    }
    if (static_cast<float>(total) > MAX_MEMORY_TOTAL) {
        TLOG_ERROR << "The memory size is out of range.";
        return RESULT_GENERAL_FAILURE;
    }
    // More free than total memory counts as nothing used.
    const uint64_t used = available > total ? 0 : total - available;
    *usage = static_cast<int>(std::lround(static_cast<float>(used) / static_cast<float>(total) * USAGE_SCALE));
    return 0;
}

}  // namespace

int CommonAdapter::GetChipUsage(int chipId, int usageType, int* usage)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    int type = CARD_TYPE_UNKNOWN;
    const int ret = GetFirstCardType(&type);
    if (ret != 0) {
        return ret;
    }
    if (usageType == ZVCL_USAGE_MEMORY) {
        if (IsBf16CapableCardType(type)) {
            *usage = 0;
            return 0;
        }
        return calculateUsage(cardId, chipIdInCard, usage);
    }
    if (UsageSamplingEnabled.load() && !IsBf16CapableCardType(type) && !Is520PCardType(type)) {
        bool started = false;
        const std::shared_ptr<ThreadUsage> sampler = GetOrStartUsageSampler(cardId, chipIdInCard, usageType, &started);
        *usage = started ? 0 : static_cast<int>(sampler->GetMaxUsage());
        return 0;
    }
    if (usageType == ZVCL_USAGE_MEMORY_BANDWIDTH || usageType == ZVCL_USAGE_HBM_BANDWIDTH) {
        *usage = 0;
        return 0;
    }
    unsigned int rate = 0;
    const int rateRet =
        ZVCLClass::GetInstance().zvcl_get_device_utilization_rate(cardId, chipIdInCard, usageType, &rate);
    if (rateRet != 0) {
        TLOG_ERROR << "Call zvcl_get_device_utilization_rate(cardId = " << cardId << ", chipId = " << chipIdInCard
                   << ", usageType = " << usageType << ") failed, ret = " << rateRet << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    *usage = static_cast<int>(rate);
    return 0;
}

}  // namespace HardwareManager

HardwareManager::CommonAdapter* CreateCommonAdapter()
{
    static HardwareManager::CommonAdapter adapter;
    return &adapter;
}
