// The common adapter's names, CPU counts, labels and topology queries.
#include "common_adapter.h"

#include <boost/format.hpp>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/DriverAdapters/adapter_helpers.h"
#include "HardwareManager/DriverAdapters/common_adapter_internal.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/device_limits.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "Utils/utils.h"

namespace HardwareManager {

namespace {

// Bytes handed to the library's CPU count query. GetChipCPUInfo reads entries 0 and 2 of that
// buffer, so the size has to stay above 2.
constexpr int CPU_CONFIG_SIZE = 16;
// Longest chip name that either GetChipName overload accepts, counted in bytes and including the
// family prefix where one is added.
constexpr int MAX_CHIP_NAME_LENGTH = 32;
constexpr const char* CHIP_FAMILY_PREFIX = "Tamrix ";

// Table rows by type; a missing row is recorded in the asking operation's name.
const CardTypeInfo* CardRow(const Common::RecordSite& site, int cardType)
{
    const CardTypeInfo* row = FindCardTypeRow(cardType);
    // The null row is still returned after the record, so a caller has to test it before use; the
    // callers here turn it into HW_NOT_IN_TABLE.
    if (row == nullptr) {
        SITE_ERROR(site) << "Card tpye " << cardType << " unknown.";
    }
    return row;
}

// Same contract as CardRow for chip types: null means no row, and the failure is already recorded,
// so callers add no message of their own.
const ChipTypeInfo* ChipRow(const Common::RecordSite& site, int chipType)
{
    const ChipTypeInfo* row = FindChipTypeRow(chipType);
    if (row == nullptr) {
        SITE_ERROR(site) << "Chip tpye " << chipType << " unknown.";
    }
    return row;
}

// The label texts of either version of the library's card label.
template <typename Label> void CopyElabel(const Label& label, CardElabelInfo* info)
{
    // A template because the two label versions are separate structs; both only need these four
    // text fields.
    info->labelText1 = TextField(label.product_name);
    info->labelText2 = TextField(label.model);
    info->manufacturer = TextField(label.manufacturer);
    info->serialNumber = TextField(label.serial_number);
}

} // namespace

// The output string is assigned only once the row is found, so an unknown type leaves the caller's
// text as it was.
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

// Answers from the chip table alone, without asking the device. The name is assigned before its
// length is checked, so it may be used only when the return is 0.
int CommonAdapter::GetChipName(int chipType, std::string* name)
{
    const ChipTypeInfo* row = ChipRow(RECORD_SITE, chipType);
    if (row == nullptr) {
        return HW_NOT_IN_TABLE;
    }
    *name = row->chipName;
    // The limit is inclusive: 32 bytes pass, 33 fail, and an empty table entry fails as well.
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

// Reads the counts from the chip table; cpuCounts must have room for two ints. The overload that
// takes a device id asks the library instead.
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
    // A null function pointer means the loaded library lacks this version. Where it exists its
    // answer is final: a failed call returns an error and does not fall back to the first version.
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

// Translates the device id into card id and chip id in card, then reads the counts from the
// library's byte buffer. cpuCounts must hold two ints and is written only on success.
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
    // Tested before the general failure check so that an unsupported query is logged as a warning
    // and reported as HW_VALUE_UNAVAILABLE, which callers can tell from a call that really failed.
    if (ret == ZVCL_ERR_NOT_SUPPORT) {
        TLOG_WARN << "Call zvcl_get_device_cpu_num_config is not supported on Tamrix 740 series, (cardId = " << cardId
                  << ") (chipId = " << chipIdInCard << ").";
        return HW_VALUE_UNAVAILABLE;
    }
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_cpu_num_config (cardId = " << cardId << ") (chipId = " << chipIdInCard
                   << ")failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    // The order is swapped against the buffer: entry 2 goes to the first slot and entry 0 to the
    // second. A buffer starting 1, 0, 7 gives {7, 1}.
    cpuCounts[0] = config[2];
    cpuCounts[1] = config[0];
    return 0;
}

// Asks the device itself for its name, where the overload with a chip type reads the table.
// GetChipAICoreInfo depends on this to recognise variants.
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
    // The prefix is added only if it occurs nowhere in the name, so a name that already carries it
    // is not prefixed twice.
    if (name->find(CHIP_FAMILY_PREFIX) == std::string::npos) {
        name->insert(0, CHIP_FAMILY_PREFIX);
    }
    // Checked after the insertion, so the seven bytes of the prefix count: a bare name of 25 bytes
    // still fits in 32, one of 26 does not.
    if (name->empty() || name->size() > MAX_CHIP_NAME_LENGTH) {
        TLOG_ERROR << "The chipName is empty or the length is out of range.";
        return HW_GENERAL_FAILURE;
    }
    return 0;
}

// Goes from chip to card, from card to card type, and takes the chip type from that card type's
// table row. Codes from the first two steps are passed on unchanged, and chipType is written only
// at the end.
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

// The first card's type decides how chipId is read: as an index within a card on SoC boards,
// otherwise as a key of the cached chip-to-card map.
int CommonAdapter::GetCardIdByChipId(int chipId, int* cardId)
{
    int type = CARD_TYPE_UNKNOWN;
    if (GetFirstCardType(&type) != 0) {
        return HW_VALUE_UNAVAILABLE;
    }
    if (IsSocCardType(type)) {
        // On SoC boards the id is a chip index within a card.
        std::vector<int> cards;
        int ret = ListCardIds(&cards);
        if (ret != 0) {
            return ret;
        }
        ZVCLClass& zvcl = ZVCLClass::GetInstance();
        for (const int card : cards) {
            int count = 0;
            // A failed count ends the whole search, even if a later card would have matched.
            ret = zvcl.zvcl_get_device_num_in_card(card, &count);
            if (ret != 0) {
                TLOG_ERROR << "Call zvcl_get_device_num_in_card(cardNoId = " << card << ") failed, ret = " << ret
                           << ".";
                return HW_LIBRARY_CALL_FAILED;
            }
            // Takes the first card with more chips than the index. With counts 1 and 4, index 2
            // skips the first card (1 > 2 is false) and picks the second. The test for zero or
            // more keeps a negative id from matching the first card.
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

// Has no SoC branch: chipId is looked up as a key of the cached positions, so an index that
// GetCardIdByChipId accepts on a SoC board can still be absent here.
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

// Returns the chip's index in its card's cached list, not the stored position that
// GetCardChipIdByChipId gives. If the list is {4, 5, 6}, chip 5 has number 1.
int CommonAdapter::GetChipNoInCard(int chipId, int* chipNo)
{
    int ret = InitCardChipMaps();
    if (ret != 0) {
        return ret;
    }
    const auto card = g_cardChipMaps.chipToCard.find(chipId);
    // An unknown chip and a card without a list both end up as the end iterator of cardToChips, so
    // the single test below covers the two cases.
    const auto chips = card == g_cardChipMaps.chipToCard.end() ? g_cardChipMaps.cardToChips.end()
                                                               : g_cardChipMaps.cardToChips.find(card->second);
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
    // Reached only if the two maps disagree, with the chip assigned to a card whose list does not
    // hold it; hence a general failure and not an absent id.
    TLOG_ERROR << "Failed to get chip No. in card by chipId " << chipId << ".";
    return HW_GENERAL_FAILURE;
}

// The caller gets its own copy of the list, so changing it does not touch the shared cache.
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

// Works on the chip location cache, not the card and chip maps, so InitChipIdList has to succeed
// before the lookup.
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

// Finds the given device's card and collects the devices located on it, the given one included.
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
    // The map is ordered by device id, so the result is ascending. With devices 0 and 1 on card 0
    // and device 2 on card 1, asking for device 1 gives {0, 1}.
    for (const auto& entry : locations) {
        if (entry.second.cardId == given->second.cardId) {
            deviceIds->push_back(entry.first);
            found = found || entry.first == deviceId;
        }
    }
    // The list is already filled when this check fails, so its content counts only with a return
    // of 0.
    if (!found || deviceIds->size() > MAX_DEVICES_PER_CARD) {
        TLOG_ERROR << "Get devices error.";
        return HW_GENERAL_FAILURE;
    }
    return 0;
}

int CommonAdapter::GetPCIeId(int chipId, ChipPcieId* pcieId)
{
    // Needed even though GetCardIdByChipId follows: on SoC boards that method returns without
    // building the maps, and chipPositions is read below.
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
        LogPcieQueryFailure(cardId, position->second, ret);
        return HW_LIBRARY_CALL_FAILED;
    }
    uint32_t domain = 0;
    // The record's domain is converted with a check before anything is written to pcieId, so a
    // failed conversion leaves the output untouched.
    if (IntToUint32(record.domain, domain) != 0) {
        TLOG_ERROR << "an error occurred during zvclPCIeInfo.domain convert to unsigned int";
        return RESULT_GENERAL_FAILURE;
    }
    pcieId->domain = domain;
    pcieId->bus = record.bdf_busid;
    pcieId->device = record.bdf_deviceid;
    pcieId->function = record.bdf_funcid;
    // Upper-case hex, with the domain padded to four digits and bus and device to two: domain 0,
    // bus 59, device 0, function 0 gives 0000:3B:00.0.
    pcieId->busId =
        (boost::format("%04X:%02X:%02X.%X") % domain % record.bdf_busid % record.bdf_deviceid % record.bdf_funcid)
            .str();
    return 0;
}

} // namespace HardwareManager
