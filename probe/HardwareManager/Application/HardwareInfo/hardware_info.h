// The process-wide inventory of the machine's NPU devices: the cards, the
// device ids of each card, where each device sits and the card type that
// applies. Created with GetInstance and filled with Init before a command's
// output; queries made before a completed Init answer 3.
#ifndef TAMRIX_HARDWARE_INFO_H
#define TAMRIX_HARDWARE_INFO_H

#include <map>
#include <memory>
#include <vector>

#include "HardwareManager/Application/HardwareInfo/device_info_records.h"
#include "HardwareManager/chip.h"

namespace HardwareManager {

struct DeviceLocation {
    int cardId = -1;
    int indexInCard = -1; // position of the device id in its card's list
};

class HardwareInfo {
public:
    // Makes sure HardwareInfoInstance holds an inventory: 0, or 2.
    static int GetInstance();

    // Lists the cards (the first MAX_CARDS of the card list), their devices
    // and the card type once: 0, 2 when no card is listed, or the failing
    // query's code (a later Init starts over).
    int Init();

    // Device ids of all cards, in increasing card-id order.
    std::vector<int> GetDeviceIdList() const;
    // Device ids 0..MAX_DEVICES and card ids 0..MAX_CARDS are accepted
    // (device_limits.h); 3 otherwise, and 3 for an id the inventory does not
    // hold.
    int GetCardType(const int& deviceId, int* cardType) const;
    int GetChipList(const int& cardId, std::vector<int>* deviceIds) const;
    int GetChipNoInCard(const int& deviceId, int* indexInCard) const;
    int GetCardIdByDeviceId(const int& deviceId, int* cardId) const;

    // The records: 0; 2 for a failed query; 3 for an invalid device id; 17
    // when a text does not fit its field; or an inventory lookup's code.
    int GetProductInfo(TpbProductInfo* info) const;
    int GetDeviceBaseInfo(const int& deviceId, TpbDeviceBaseInfo* info) const;
    int GetDeviceDetailInfo(const int& deviceId, TpbDeviceDetailInfo* info) const;

    std::vector<Card> cards;
    std::map<int, std::vector<int>> cardDevices;
    std::map<int, DeviceLocation> deviceLocations;
    std::map<int, int> deviceCardTypes;
    // The first card's type as Init found it (QueryFirstCardType), the type
    // of every device; see InventoryFirstCardType.
    int firstCardType = CARD_TYPE_UNKNOWN;
    bool initialised = false;
};

// The inventory, once GetInstance has succeeded.
extern std::shared_ptr<HardwareInfo> HardwareInfoInstance;

// The first card's type that the inventory holds: what Init found, or
// CARD_TYPE_UNKNOWN before Init and without an inventory. The outputs made
// from the inventory's records ask this copy; GetFirstCardType (chip.h) asks
// the driver again.
int InventoryFirstCardType();

} // namespace HardwareManager

#endif
