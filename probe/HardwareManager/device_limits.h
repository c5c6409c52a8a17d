// How many cards and devices tamrix-probe takes in: the lengths of the lists
// it asks the driver for, of its records, matrices and reports, and the ids
// its inventory accepts. Header-only, beside the card types (target
// probe_card_types), so that every layer sizes its lists from one number.
#ifndef TAMRIX_DEVICE_LIMITS_H
#define TAMRIX_DEVICE_LIMITS_H

namespace HardwareManager {

// Cards: the device lists (the inventory, the diagnosis) take the first this
// many cards of the driver's card list, and a report holds this many card
// records. The inventory accepts card ids 0..MAX_CARDS.
constexpr int MAX_CARDS = 16;

// Devices (logic chip ids): the lists, records and matrices hold this many,
// and so do the driver's lists of cards and card numbers as they are read
// (each card holds a device at least) and a card's chip records.
// Device ids 0..MAX_DEVICES - 1 are measured; the inventory accepts
// 0..MAX_DEVICES.
constexpr int MAX_DEVICES = 64;

// Devices of one card.
constexpr int MAX_DEVICES_PER_CARD = 8;

} // namespace HardwareManager

#endif
