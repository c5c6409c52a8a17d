#include "HardwareManager/cards_not_examined.h"

#include <algorithm>
#include <cstddef>

#include "Common/log.h"
#include "HardwareManager/device_limits.h"
#include "HardwareManager/hardware_result_code.h"
#include "Middleware/DynamicLib/zvcl_class.h"

namespace HardwareManager {

int ListExaminedCardObjects(std::vector<Card>* cards)
{
    std::vector<Card> listed;
    const int ret = ListCardObjects(&listed);
    if (ret != 0) {
        return ret;
    }
    const size_t examined = std::min(listed.size(), static_cast<size_t>(MAX_CARDS));
    cards->insert(cards->end(), listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(examined));
    return 0;
}

namespace {

// The driver's card list: its first `capacity` entries into cards, and the
// number of cards it holds into count. 0, or 0x10000003 (logged).
int ReadCardList(int* cards, int capacity, int* count)
{
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    if (!zvcl.zvcl_get_card_list) {
        TLOG_ERROR << "Call zvcl_get_card_list() failed, the library is not loaded.";
        return HW_LIBRARY_CALL_FAILED;
    }
    const int ret = zvcl.zvcl_get_card_list(count, cards, capacity);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_card_list() failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    return 0;
}

} // namespace

int CountDriverCardsBeyondLists()
{
    int cards[MAX_CARDS] = {0};
    int count = 0;
    return ReadCardList(cards, MAX_CARDS, &count) == 0 && count > MAX_CARDS ? count : 0;
}

int CountDevicesOfCardsNotExamined(int* devices)
{
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    if (devices == nullptr || !zvcl.zvcl_get_device_num_in_card) {
        return HW_LIBRARY_CALL_FAILED;
    }
    int cards[MAX_DEVICES] = {0};
    int listed = 0;
    if (ReadCardList(cards, MAX_DEVICES, &listed) != 0) {
        return HW_LIBRARY_CALL_FAILED;
    }
    int counted = 0;
    for (int i = MAX_CARDS; i < std::min(listed, MAX_DEVICES); ++i) {
        if (cards[i] < 0) {
            continue;
        }
        int chips = -1;
        const int ret = zvcl.zvcl_get_device_num_in_card(cards[i], &chips);
        if (ret != 0 || chips < 0) {
            TLOG_ERROR << "Call zvcl_get_device_num_in_card (cardId = " << cards[i] << ") (chipCountInCard = " << chips
                       << ") failed, ret = " << ret << ".";
            return HW_LIBRARY_CALL_FAILED;
        }
        counted += chips;
    }
    *devices += counted;
    return 0;
}

std::string CardsNotExaminedText(int driverCards)
{
    return "Cards beyond the first " + std::to_string(MAX_CARDS) + " were not examined: the driver lists " +
           std::to_string(driverCards) + " cards";
}

std::string CardsShownNote()
{
    const int driverCards = CountDriverCardsBeyondLists();
    if (driverCards == 0) {
        return "";
    }
    return "The driver lists " + std::to_string(driverCards) + " cards; the first " + std::to_string(MAX_CARDS) +
           " are shown";
}

} // namespace HardwareManager
