// The state of every card and chip during the power test, gathered about
// twenty times a second into one fixed-size report that the power command
// prints every sampling interval, and the smoother of the cards' AI-core
// usage: each card shows the highest usage of its first chip over the
// current interval and a short window of earlier intervals.
#ifndef TAMRIX_DEVICE_REALTIME_STATE_REPORTER_H
#define TAMRIX_DEVICE_REALTIME_STATE_REPORTER_H

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "HardwareManager/Application/HardwareInfo/device_info_records.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/device_limits.h"

// A report holds MAX_CARDS card records (the smoother as many card slots),
// a card record MAX_DEVICES chip records (device_limits.h).
constexpr size_t TPB_POWER_NAME_LENGTH = 32;
// aiCoreUsage of a chip whose usage is not available.
constexpr uint32_t TPB_USAGE_NOT_AVAILABLE = 0xFFFFFFFF;

// Name fields hold at most 32 characters: shorter names end in zero bytes, a
// name of exactly 32 characters has no terminator.
struct TpbChipPowerInfo {
    char chipName[TPB_POWER_NAME_LENGTH];
    int32_t deviceId;
    int32_t chipIndex;    // the device's index within its card
    int32_t health;       // 0 OK .. 3
    uint32_t aiCoreUsage; // percent; the first chip of a card holds the card's smoothed value
    float temperature;    // degrees C
    float voltage;        // V
    // Not 0: the device's state could not be read (health, usage,
    // temperature and voltage are shown as not available).
    uint8_t stateUnavailable;
    // Not 0: the device's load of the power test failed (its operator
    // kernels stopped).
    uint8_t loadFailed;
};

struct TpbCardPowerInfo {
    char cardName[TPB_POWER_NAME_LENGTH];
    int32_t cardId;
    int32_t chipCount;   // devices of the card (may exceed the records kept)
    float power;         // W
    int32_t temperature; // average chip temperature, whole degrees
    float voltage;       // average chip voltage
    // Not 0: the card's power could not be read (shown as not available).
    uint8_t powerUnavailable;
    TpbChipPowerInfo chips[HardwareManager::MAX_DEVICES];
};

// One sample; holds no pointers, so it is copied and cleared as a whole.
struct TpbPowerReport {
    int32_t cardCount;                                  // cards of the reporter (may exceed the 16 records kept)
    TpbCardPowerInfo cards[HardwareManager::MAX_CARDS]; // increasing card id
    // The cards of the driver's card list when it holds more than the
    // reporter's cards can be (MAX_CARDS): the others were not examined.
    // 0 otherwise.
    int32_t driverCardCount;
};

namespace Component {
namespace Capbility {

class AiCoreUsageSmoother {
public:
    // The process-wide smoother, made on the first call after a Release with
    // a window of 4 / intervalSeconds earlier intervals; later calls ignore
    // their argument.
    static AiCoreUsageSmoother* GetInstance(int32_t intervalSeconds);
    // The smoother when one exists, else null.
    static AiCoreUsageSmoother* Current();
    static void Release();

    // Closes the current interval of every card slot.
    void PushCurrentMax();

    int32_t window = 0;
    std::array<std::deque<uint32_t>, HardwareManager::MAX_CARDS> history; // newest first
    std::array<uint32_t, HardwareManager::MAX_CARDS> currentMax{};
};

// Raises usage to the highest of: itself, the card slot's readings since the
// last push, and the slot's window. A slot above 15 changes nothing.
void AiCoreUsageSmoothWithPre(AiCoreUsageSmoother& smoother, int32_t cardIndex, uint32_t& usage);

class DeviceRealTimeStateReporter {
public:
    explicit DeviceRealTimeStateReporter(const std::vector<HardwareManager::Card>& cards);
    virtual ~DeviceRealTimeStateReporter() = default;

    // Fills the report from the device inventory and the cards' power (the
    // smoother adjusts each card's usage when it exists): 0, or the failing
    // step's code (logged). A card or device that cannot be read is in the
    // report all the same, marked unavailable, so that one faulty sensor
    // does not hide the others.
    int GeneratePowerReport(TpbPowerReport& report);
    // The inventory records of every device, per card id: 0; 2 when the
    // inventory is unavailable or a card's chips or a device's record could
    // not be read. A card without its chip list has no records; a device
    // without its record has one that holds its id and position only, and
    // its id is in unreadableDevices.
    int GenerateBaseReport(std::map<int32_t, std::vector<TpbDeviceBaseInfo>>& baseInfos);
    // The card's chip records (at most 64) and its temperature and voltage
    // averages over all its devices.
    static void CopyDeviceInfo(TpbCardPowerInfo& card, const std::vector<TpbDeviceBaseInfo>& baseInfos);

    std::vector<HardwareManager::Card> cards;
    // CountDriverCardsBeyondLists (cards_not_examined.h) at construction;
    // every report carries it.
    int32_t driverCardCount;
    // The devices of the last GenerateBaseReport whose record was not read.
    std::set<int32_t> unreadableDevices;
};

} // namespace Capbility
} // namespace Component

#endif
