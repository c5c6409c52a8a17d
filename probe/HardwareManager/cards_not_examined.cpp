/*
 * Turns the driver's card list into card objects, counts and notes for the user. Each reader fills
 * its own DriverCardList through ReadDriverCardList and looks at the examined or beyond ids in it.
 * The shown note rests on the card count, while the device count asks the driver about each beyond
 * card in turn.
 */
#include "HardwareManager/cards_not_examined.h"

#include <algorithm>

#include "Common/log.h"
#include "HardwareManager/device_limits.h"
#include "HardwareManager/hardware_result_code.h"
#include "Middleware/DynamicLib/zvcl_class.h"

namespace HardwareManager {

int DriverCardList::CardCount() const
{
    // Entries past the read limit count as one card each: with MAX_DEVICES + 2 entries, unread is
    // 2. The max keeps a shorter list from subtracting cards.
    const int unread = std::max(entries - MAX_DEVICES, 0);
    return static_cast<int>(examined.size() + beyond.size()) + unread;
}

int ListExaminedCardObjects(std::vector<Card>* cards)
{
    DriverCardList list;
    const int ret = ReadDriverCardList(&list);
    if (ret != 0) {
        return ret;
    }
    for (const int id : list.examined) {
        cards->emplace_back(id);
    }
    return 0;
}

int CountDriverCardsBeyondLists()
{
    DriverCardList list;
    if (ReadDriverCardList(&list) != 0) {
        return 0;
    }
    const int cards = list.CardCount();
    // Exactly MAX_CARDS cards gives 0, since none is left out.
    return cards > MAX_CARDS ? cards : 0;
}

int CountDevicesOfCardsNotExamined(int* devices)
{
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    if (devices == nullptr || !zvcl.zvcl_get_device_num_in_card) {
        return HW_LIBRARY_CALL_FAILED;
    }
    DriverCardList list;
    if (ReadDriverCardList(&list) != 0) {
        return HW_LIBRARY_CALL_FAILED;
    }
    // Summed apart from the output, so a failure at a later card leaves no partial total behind.
    int counted = 0;
    for (const int card : list.beyond) {
        // Starting at -1 makes a call that returns 0 without writing a count fail the check below.
        int chips = -1;
        const int ret = zvcl.zvcl_get_device_num_in_card(card, &chips);
        if (ret != 0 || chips < 0) {
            TLOG_ERROR << "Call zvcl_get_device_num_in_card (cardId = " << card << ") (chipCountInCard = " << chips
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
