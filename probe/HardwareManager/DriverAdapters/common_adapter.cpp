// The common adapter: device lists, card-type detection, device health and
// error codes, PCIe configuration. Its other queries are in
// common_adapter_names.cpp and common_adapter_sensors.cpp, its caches in
// common_adapter_caches.cpp (see common_adapter_internal.h).
#include "common_adapter.h"

#include <sys/utsname.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/DriverAdapters/adapter_helpers.h"
#include "HardwareManager/DriverAdapters/common_adapter_internal.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/cards_not_examined.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/chip_pcie.h"
#include "Middleware/DynamicLib/zvcl_class.h"

namespace HardwareManager {

namespace {

// The v2 error-code query is told it may write this many codes, so the array that a caller passes
// to GetDeviceErrorCode needs room for 128 entries.
constexpr int ERROR_CODE_CAPACITY = 128;
constexpr uint32_t VENDOR_ID = 0xE1F7;
constexpr uint32_t DEVICE_ID_D100 = 0xD100;
constexpr uint32_t DEVICE_ID_D500 = 0xD500;

} // namespace

// ---------------------------------------------------------------- lists and card type

// The cards are those of the device lists, from the one reading of the
// driver's card list: its other list of cards decides nothing.
int CommonAdapter::CheckCardId(int cardId)
{
    std::vector<int> ids;
    const int ret = ListCardIds(&ids);
    if (ret != 0) {
        return ret;
    }
    return std::find(ids.begin(), ids.end(), cardId) != ids.end() ? 0 : HW_ID_NOT_PRESENT;
}

int CommonAdapter::ListCardIds(std::vector<int>* cardIds)
{
    DriverCardList list;
    const int ret = ReadDriverCardList(&list);
    if (ret != 0) {
        return ret;
    }
    // Only distinct, non-negative ids reach `examined`, so a driver list with nothing but negative
    // entries also counts as empty. In that case cardIds is left untouched.
    if (list.examined.empty()) {
        TLOG_WARN << "No device available on this environment.";
        return HW_ID_NOT_PRESENT;
    }
    *cardIds = list.examined;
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
    // The map is ordered by chip id, so the result is ascending whatever card each chip sits on.
    // Clearing comes after the check, which leaves the caller's list intact on failure.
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
        // The name stays as the caller passed it. GetCardTypeByDriverWay relies on this: it passes
        // an empty string and reads a still empty one as no match.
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
    // Building the PCIe list also builds the chip locations used below. One chip whose PCIe query
    // fails is enough to fail this whole route, and GetCardType then falls back to board ids.
    int ret = InitPcieInfoList();
    if (ret != 0) {
        return ret;
    }
    zvcl_board_info boardInfo{};
    int chosenChip = -1;
    // Chips are tried in ascending id order and the first that answers decides: if chip 0 fails
    // and chip 1 answers, both the board id and the PCIe record are those of chip 1.
    for (const auto& entry : g_chipLocations.locations) {
        ret = GetBoardInfoCached(entry.second.cardId, entry.second.chipIdInCard, &boardInfo);
        if (ret == 0) {
            chosenChip = entry.first;
            break;
        }
    }
    // A successful build has at least one location, so the loop ran and `ret` holds the last
    // chip's failure code, not 0.
    if (chosenChip < 0) {
        TLOG_WARN << "zvcl_get_device_board_info failed.";
        return ret;
    }
    const int boardId = static_cast<int>(boardInfo.board_id);
    std::string name;
    // These two board ids name the card on their own; the others count only together with matching
    // PCIe ids.
    if (boardId == 1004 || boardId == 3004) {
        GetCardNameByBoardId(boardId, &name);
    } else {
        // Zeroed so that a chip without a record matches neither PCIe pair below and the name
        // stays empty.
        zvcl_pcie_info_all pcie{};
        const auto it = g_pcieInfo.records.find(chosenChip);
        if (it != g_pcieInfo.records.end()) {
            pcie = it->second;
        }
        // Board id 3 with device id 0xD100 gives "Corvane 260I-5210"; the same board id with
        // 0xD500 gives no name, since that device id is accepted only with board id 150.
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
    // This route takes no card id, so when it succeeds the answer is the same for each card asked
    // about. The steps below, which do look at cardId, run only after it fails.
    if (GetCardTypeByDriverWay(cardType) == 0) {
        return 0;
    }
    int boardId = 0;
    {
        // GetBoardIdCached does not lock, so its caller must hold BoardIdMutex. GetBoardInfoCached
        // takes this same non-recursive mutex itself and must not be called inside this block; the
        // driver route above finishes before the lock is taken.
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
                // Chip 0's board id stays in use, so a card whose chip 1 does not answer is still
                // classified.
                TLOG_WARN << "Call zvcl_get_device_board_id(cardId = " << cardId << ") failed, ret = " << ret << ".";
            }
        }
    }
    // Lookups go from board-id ranges to the table and last to the chip name; an earlier match
    // ends the search.
    if (GetCardTypeByBoardIdRange(boardId, cardType)) {
        return 0;
    }
    // The table lookup takes the machine name, such as "x86_64" or "aarch64", along with the board
    // id, so the host's architecture is needed first.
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
    // "520P" has to be tested before "520": "Tamrix 520P3" contains both and would otherwise be
    // taken for a CARD_TYPE_260I_5200 card.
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
    // The library writes to a local, so the caller's health value is unchanged on failure.
    // deviceId is handed over next to cardId as it is, without the LocateChip step that
    // GetDeviceErrorCode makes.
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
    // The library may lack either query, so each is tested before it is called. The older one is
    // used only when v2 is absent: a v2 call that fails is reported and not retried through it.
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
    // The library is told that `text` holds ERROR_TEXT_SIZE bytes, so the caller must provide a
    // buffer of at least that size.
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
    // The cast assigns only the base part of *info; the two speed names belong to the derived type
    // and are filled from the same record afterwards. A failed query returns before this, leaving
    // *info untouched.
    static_cast<PcieCfgInfo&>(*info) = cfg;
    info->lnkCapSpeedName = GetPcieLinkSpeedName(cfg.lnkCapSpeed);
    info->lnkStaSpeedName = GetPcieLinkSpeedName(cfg.lnkStaSpeed);
    return 0;
}

} // namespace HardwareManager

HardwareManager::CommonAdapter* CreateCommonAdapter()
{
    // Constructed on the first call and kept until the process ends; callers share this one object
    // and must not delete the pointer.
    static HardwareManager::CommonAdapter adapter;
    return &adapter;
}
