// The common adapter's process-wide caches and their builders.
#include "HardwareManager/DriverAdapters/common_adapter_internal.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Common/log.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/cards_not_examined.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/device_limits.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "Utils/utils.h"

namespace HardwareManager {

ChipLocationCache g_chipLocations;
PcieInfoCache g_pcieInfo;
CardChipCache g_cardChipMaps;
std::mutex BoardIdMutex;

void LogPcieQueryFailure(int cardId, int chipIdInCard, int ret)
{
    TLOG_ERROR << "Call zvcl_get_device_pcie_info_v2(cardId = " << cardId << ", chipId = " << chipIdInCard
               << ") failed, ret = " << ret << ".";
}

namespace {

using CardChipKey = std::pair<int, int>;

// Recursive: the builders nest, and InitCardChipMaps reaches the card-type
// detection (and with it the other builders) on the same thread.
std::recursive_mutex AdapterMutex;
std::map<CardChipKey, int> g_boardIds;
std::map<CardChipKey, zvcl_board_info> g_boardInfos;

// The driver's card list, the one reading of it that every list of cards
// and devices takes (cards_not_examined.h).
struct DriverCardListCache {
    std::atomic<bool> built{false};
    DriverCardList list;
    void Clear() { list = DriverCardList(); }
};
DriverCardListCache g_driverCards;

// Builds a cache once. A caller that sees `built` (acquire) reads the
// finished containers without a lock; a build runs under AdapterMutex on
// emptied containers and publishes them (release) only when it succeeds, so
// a failed build is tried again by the next call.
template <typename Cache, typename Build> int BuildOnce(Cache& cache, Build build)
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

// The cards that one of the driver's lists of cards names among its first
// `listed` entries: the non-negative ids, each once, in the order of their
// first entries. `repeated` (unless null) receives the ids named more than
// once.
std::vector<int> DistinctCardIds(const int* ids, int listed, std::vector<int>* repeated)
{
    std::vector<int> distinct;
    for (int i = 0; i < listed; ++i) {
        if (ids[i] < 0) {
            continue;
        }
        if (std::find(distinct.begin(), distinct.end(), ids[i]) == distinct.end()) {
            distinct.push_back(ids[i]);
        } else if (repeated != nullptr && std::find(repeated->begin(), repeated->end(), ids[i]) == repeated->end()) {
            repeated->push_back(ids[i]);
        }
    }
    return distinct;
}

std::string IdText(const std::vector<int>& ids)
{
    std::vector<std::string> words;
    for (const int id : ids) {
        words.push_back(std::to_string(id));
    }
    return words.empty() ? "none" : JoinWords(words);
}

// The driver's other list of cards (zvcl_get_card_num_list) is not asked
// which cards exist: the card list alone says it. Where the two disagree on
// the cards they name, the run log says so.
void CompareWithCardNumList(const std::vector<int>& cards)
{
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    int count = -1;
    int listed[MAX_DEVICES] = {0};
    const int ret =
        zvcl.zvcl_get_card_num_list ? zvcl.zvcl_get_card_num_list(&count, listed, MAX_DEVICES) : HW_LIBRARY_CALL_FAILED;
    if (ret != 0) {
        TLOG_WARN << "Call zvcl_get_card_num_list() failed, ret = " << ret
                  << ". The cards are those of zvcl_get_card_list.";
        return;
    }
    std::vector<int> numbered = DistinctCardIds(listed, std::max(std::min(count, MAX_DEVICES), 0), nullptr);
    std::vector<int> sortedCards = cards;
    std::sort(sortedCards.begin(), sortedCards.end());
    std::sort(numbered.begin(), numbered.end());
    if (numbered != sortedCards) {
        TLOG_WARN << "The driver's lists of cards disagree: zvcl_get_card_list names the cards " << IdText(sortedCards)
                  << ", zvcl_get_card_num_list the cards " << IdText(numbered)
                  << ". The cards are those of zvcl_get_card_list.";
    }
}

int BuildDriverCardList()
{
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    if (!zvcl.zvcl_get_card_list) {
        TLOG_ERROR << "Call zvcl_get_card_list failed, the library is not loaded.";
        return HW_LIBRARY_CALL_FAILED;
    }
    int entries = -1;
    int cards[MAX_DEVICES] = {0};
    const int ret = zvcl.zvcl_get_card_list(&entries, cards, MAX_DEVICES);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_card_list failed (cardNum = " << entries << "), ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    DriverCardList& list = g_driverCards.list;
    list.entries = entries;
    const int read = std::max(std::min(entries, MAX_DEVICES), 0);
    list.abnormal = static_cast<int>(std::count_if(cards, cards + read, [](int id) { return id < 0; }));
    // A card named twice is one card.
    std::vector<int> repeated;
    const std::vector<int> distinct = DistinctCardIds(cards, read, &repeated);
    if (!repeated.empty()) {
        TLOG_WARN << "The driver's card list names " << (repeated.size() == 1 ? "card " : "cards ") << IdText(repeated)
                  << " more than once: each is one card.";
    }
    for (const int id : distinct) {
        (list.examined.size() < static_cast<size_t>(MAX_CARDS) ? list.examined : list.beyond).push_back(id);
    }
    CompareWithCardNumList(distinct);
    return 0;
}

int InitDriverCardList()
{
    return BuildOnce(g_driverCards, BuildDriverCardList);
}

int BuildChipIdList()
{
    auto& locations = g_chipLocations.locations;

    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    int ret = zvcl.zvcl_init();
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_init() failed, ret = " << ret << ".";
    }
    ret = InitDriverCardList();
    if (ret != 0) {
        return ret;
    }
    const DriverCardList& cardList = g_driverCards.list;
    if (cardList.entries < 1) {
        TLOG_ERROR << "Call zvcl_get_card_list failed (cardNum = " << cardList.entries << "), ret = 0.";
        return HW_LIBRARY_CALL_FAILED;
    }
    for (const int card : cardList.examined) {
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
            // Every chip's maps wait for this list: name the chip that failed.
            LogPcieQueryFailure(entry.second.cardId, entry.second.chipIdInCard, ret);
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
    if (!IsNoPcieDataCardType(type)) {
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

} // namespace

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

int ReadDriverCardList(DriverCardList* list)
{
    const int ret = InitDriverCardList();
    if (ret == 0) {
        *list = g_driverCards.list;
    }
    return ret;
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

} // namespace HardwareManager
