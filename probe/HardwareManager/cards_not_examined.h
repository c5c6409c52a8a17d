// The cards tamrix-probe holds, and those it leaves out. The driver's card
// list is read once per process (ReadDriverCardList) and every reader takes
// that one reading: the device lists (the inventory, the chip ids, the
// diagnosis, the power test's load and table) hold its first MAX_CARDS
// cards (device_limits.h), the notes and counts below speak of the cards
// after them. A negative entry of the list is an abnormal card: neither a
// card examined nor a card beyond the lists, and no card the driver lists.
// A card the list names twice is one card, at its first entry. The driver's
// other list of cards (zvcl_get_card_num_list) decides nothing: the run log
// says once when it names other cards.
#ifndef TAMRIX_CARDS_NOT_EXAMINED_H
#define TAMRIX_CARDS_NOT_EXAMINED_H

#include <string>
#include <vector>

#include "HardwareManager/chip.h"

namespace HardwareManager {

// The driver's card list (zvcl_get_card_list), its first MAX_DEVICES entries
// read (each card holds a device at least).
struct DriverCardList {
    // The number of entries the driver gives, abnormal ones included.
    int entries = 0;
    // The cards of the device lists: the first MAX_CARDS cards of the
    // non-negative entries, in list order, each once.
    std::vector<int> examined;
    // The cards of the entries read after those, each once.
    std::vector<int> beyond;
    // Negative entries among those read.
    int abnormal = 0;

    // The cards the driver lists: those examined, those beyond, and the
    // entries past the first MAX_DEVICES, which are not read (nor checked
    // for repeats).
    int CardCount() const;
};

// The driver's card list, read at the first call and kept for the process
// (a reading that failed is tried again at the next call). 0, or 0x10000003
// when the library cannot be called or the call fails (logged); list is then
// unchanged.
int ReadDriverCardList(DriverCardList* list);

// Appends to cards one Card per card of the device lists (examined, in list
// order). 0, or ReadDriverCardList's code (nothing appended).
int ListExaminedCardObjects(std::vector<Card>* cards);

// The number of cards the driver lists when it lists more than MAX_CARDS;
// 0 when it does not, and when the list cannot be read.
int CountDriverCardsBeyondLists();

// Adds to devices the devices that the driver counts on the cards beyond
// the device lists (those read). 0, or 0x10000003 when the list or a card's
// device count cannot be read (logged); devices is then unchanged.
int CountDevicesOfCardsNotExamined(int* devices);

// Said where a command's findings would cover every card: "Cards beyond the
// first 16 were not examined: the driver lists <driverCards> cards".
std::string CardsNotExaminedText(int driverCards);

// Said under a report of the cards when the driver lists more than
// MAX_CARDS: "The driver lists <cards> cards; the first 16 are shown"; ""
// when it does not.
std::string CardsShownNote();

} // namespace HardwareManager

#endif
