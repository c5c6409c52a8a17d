// The cards tamrix-probe leaves out. The device lists (the inventory, the
// diagnosis, the power test's load and table) take the first MAX_CARDS
// cards of the driver's card list (device_limits.h); a machine may list
// more. What the driver says of those others, and what the commands say
// about them.
#ifndef TAMRIX_CARDS_NOT_EXAMINED_H
#define TAMRIX_CARDS_NOT_EXAMINED_H

#include <string>
#include <vector>

#include "HardwareManager/chip.h"

namespace HardwareManager {

// Appends the cards of the device lists to cards: the first MAX_CARDS
// cards that ListCardObjects gives. 0, or ListCardObjects' code (nothing
// appended).
int ListExaminedCardObjects(std::vector<Card>* cards);

// The number of cards in the driver's card list when it holds more than
// MAX_CARDS; 0 when it does not, and when the list cannot be read.
int CountDriverCardsBeyondLists();

// Adds to devices the devices that the driver counts on the cards of its
// card list beyond the first MAX_CARDS, which the device lists do not hold.
// An abnormal card (a negative entry) adds nothing: its devices are lost.
// Only the first MAX_DEVICES entries of the list are read (each card holds
// a device at least). 0, or 0x10000003 when the list or a card's device
// count cannot be read (logged); devices is then unchanged.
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
