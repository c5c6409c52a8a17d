/*
 * Gathers one sample of all cards into a fixed-size report. GeneratePowerReport has
 * GenerateBaseReport read the inventory records per card, condenses them with CopyDeviceInfo, adds
 * each card's power and name, and lets the smoother raise the usage of the first chip. A card or
 * device that cannot be read keeps its place, marked unavailable, and the failure shows in the
 * return code. The smoother is process-wide state: GetInstance must have made it before a report
 * for smoothing to happen, and PushCurrentMax closes an interval between reports.
 */
#include "Component/Capbility/device_realtime_state_reporter.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "HardwareManager/cards_not_examined.h"
#include "Utils/utils.h"
#include "safestr.h"

namespace Component {
namespace Capbility {

namespace {

constexpr int32_t USAGE_WINDOW_SECONDS = 4;

// The function-local static holds the one smoother of the process. It is returned by reference so
// that GetInstance can fill it and Release can empty it; pointers handed out earlier are dangling
// after a Release.
std::unique_ptr<AiCoreUsageSmoother>& SmootherInstance()
{
    static std::unique_ptr<AiCoreUsageSmoother> instance;
    return instance;
}

// The temperature sum kept in whole degrees: the sum plus the value,
// truncated towards zero (never below 0).
uint32_t AddTemperature(uint32_t sum, float temperature)
{
    const float total = static_cast<float>(sum) + temperature;
    // Converting a negative float to an unsigned type is undefined in general, hence the floor at
    // 0.
    return total > 0.0f ? static_cast<uint32_t>(total) : 0;
}

} // namespace

AiCoreUsageSmoother* AiCoreUsageSmoother::GetInstance(int32_t intervalSeconds)
{
    std::unique_ptr<AiCoreUsageSmoother>& instance = SmootherInstance();
    if (!instance) {
        instance = std::make_unique<AiCoreUsageSmoother>();
        // Whole-number division: an interval of 1 s keeps 4 earlier intervals, 3 s keeps 1, and 5
        // s keeps none. An interval of 0 or less keeps none either, which also avoids dividing by
        // zero.
        instance->window = intervalSeconds > 0 ? USAGE_WINDOW_SECONDS / intervalSeconds : 0;
    }
    return instance.get();
}

AiCoreUsageSmoother* AiCoreUsageSmoother::Current()
{
    return SmootherInstance().get();
}

void AiCoreUsageSmoother::Release()
{
    SmootherInstance().reset();
}

void AiCoreUsageSmoother::PushCurrentMax()
{
    for (int slot = 0; slot < HardwareManager::MAX_CARDS; ++slot) {
        std::deque<uint32_t>& slotHistory = history[slot];
        slotHistory.push_front(currentMax[slot]);
        // One pop per push is enough, because the deque grows by one each time. With a window of
        // 2, a history of 50, 40 and a current maximum of 70 becomes 70, 50. With a window of 0
        // the new entry is removed at once.
        if (slotHistory.size() > static_cast<size_t>(window > 0 ? window : 0)) {
            slotHistory.pop_back();
        }
        currentMax[slot] = 0;
    }
}

void AiCoreUsageSmoothWithPre(AiCoreUsageSmoother& smoother, int32_t cardIndex, uint32_t& usage)
{
    if (cardIndex < 0 || cardIndex >= HardwareManager::MAX_CARDS) {
        TLOG_WARN << "index error, the number of cards exceeds TPB_MAX_CARD_NUM: " << HardwareManager::MAX_CARDS;
        return;
    }
    // currentMax takes the raw reading, before the history raises usage; otherwise an old peak
    // would feed itself and never leave the window. With history 30, 80, a current maximum of 50
    // and usage 60, currentMax becomes 60 and usage leaves as 80.
    uint32_t& currentMax = smoother.currentMax[cardIndex];
    if (usage > currentMax) {
        currentMax = usage;
    } else {
        usage = currentMax;
    }
    for (const uint32_t earlier : smoother.history[cardIndex]) {
        if (earlier > usage) {
            usage = earlier;
        }
    }
}

DeviceRealTimeStateReporter::DeviceRealTimeStateReporter(const std::vector<HardwareManager::Card>& cardsValue)
    : cards(cardsValue), driverCardCount(HardwareManager::CountDriverCardsBeyondLists())
{
}

int DeviceRealTimeStateReporter::GenerateBaseReport(std::map<int32_t, std::vector<TpbDeviceBaseInfo>>& baseInfos)
{
    unreadableDevices.clear();
    // The local shared pointer keeps the inventory alive for the whole loop, even if the global
    // one is replaced meanwhile.
    const std::shared_ptr<HardwareManager::HardwareInfo> inventory = HardwareManager::HardwareInfoInstance;
    if (!inventory) {
        TLOG_ERROR << "The device inventory does not exist.";
        return RESULT_GENERAL_FAILURE;
    }
    int result = 0;
    for (const HardwareManager::Card& card : cards) {
        // The entry is created before the chip list is read, so a card whose list fails still
        // appears, with no records. This also keeps the positions of the other cards, which serve
        // as smoother slots, the same from sample to sample.
        std::vector<TpbDeviceBaseInfo>& records = baseInfos[card.cardId];
        records.clear();
        std::vector<int> chipIds;
        if (card.ListChips(&chipIds) != 0) {
            TLOG_ERROR << "Get chip list in card [" << card.cardId << "] falid!";
            result = RESULT_GENERAL_FAILURE;
            continue;
        }
        for (size_t position = 0; position < chipIds.size(); ++position) {
            const int chipId = chipIds[position];
            TpbDeviceBaseInfo record{};
            const int ret = inventory->GetDeviceBaseInfo(chipId, &record);
            if (ret != 0) {
                TLOG_ERROR << "Failed to get the information for device:" << chipId << ", error code: " << ret;
                // The device keeps its line, with what could not be read
                // marked as such.
                const TpbDeviceBaseInfo partial = record;
                // Resets the record so that half-read values do not pass for measurements; only
                // the chip name is carried over from the failed read, and the ids and position are
                // filled in from the loop.
                record = TpbDeviceBaseInfo{};
                (void)memcpy_s(record.chipName, sizeof(record.chipName), partial.chipName, sizeof(partial.chipName));
                record.deviceId = chipId;
                record.cardId = card.cardId;
                record.indexInCard = static_cast<int32_t>(position);
                unreadableDevices.insert(chipId);
                result = RESULT_GENERAL_FAILURE;
            }
            records.push_back(record);
        }
    }
    return result;
}

// Expects a zeroed card record: an empty name is skipped, and chip entries beyond the given
// records are not touched.
void DeviceRealTimeStateReporter::CopyDeviceInfo(TpbCardPowerInfo& card,
                                                 const std::vector<TpbDeviceBaseInfo>& baseInfos)
{
    const size_t count = baseInfos.size();
    uint32_t temperatureSum = 0;
    float voltageSum = 0.0f;
    for (size_t k = 0; k < count && k < static_cast<size_t>(HardwareManager::MAX_DEVICES); ++k) {
        const TpbDeviceBaseInfo& source = baseInfos[k];
        TpbChipPowerInfo& chip = card.chips[k];
        const size_t nameLength = strnlen(source.chipName, sizeof(source.chipName));
        if (nameLength > 0 && memcpy_s(chip.chipName, sizeof(chip.chipName), source.chipName, nameLength) != 0) {
            TLOG_ERROR << "Failed to copy device name.";
            return;
        }
        chip.deviceId = source.deviceId;
        chip.chipIndex = source.indexInCard;
        chip.health = static_cast<int32_t>(source.health);
        chip.aiCoreUsage = static_cast<uint32_t>(source.aiCoreUsage);
        chip.temperature = source.temperature;
        chip.voltage = source.voltage;
        // The fraction is dropped at every addition, so the average can come out lower than the
        // exact one: 45.6 and 50.7 add up to 45, then 95, and 95 / 2 gives 47. The voltages are
        // summed without rounding to whole numbers.
        temperatureSum = AddTemperature(temperatureSum, source.temperature);
        voltageSum += source.voltage;
    }
    // A card without records gets averages of 0 instead of a division by zero.
    const size_t average = count == 0 ? 0 : temperatureSum / count;
    if (SizeToInt32(average, card.temperature) != 0) {
        TLOG_ERROR << "an error occurred during baseInfos size convert to int";
        return;
    }
    card.voltage = count == 0 ? 0.0f : voltageSum / static_cast<float>(count);
}

// The caller should pass a cleared report: records beyond the last card are not written, and with
// no cards at all cardCount is not set either.
int DeviceRealTimeStateReporter::GeneratePowerReport(TpbPowerReport& report)
{
    report.driverCardCount = driverCardCount;
    std::map<int32_t, std::vector<TpbDeviceBaseInfo>> baseInfos;
    int ret = GenerateBaseReport(baseInfos);
    if (ret != 0) {
        // What could be read is reported; the rest is marked unavailable.
        TLOG_ERROR << "Failed to get the base information for the devices.";
    }
    int result = ret;
    AiCoreUsageSmoother* smoother = AiCoreUsageSmoother::Current();
    // Position in the order of increasing card id, as the map iterates, and not the card id
    // itself. It selects both the report record and the smoother slot.
    int32_t index = 0;
    for (const auto& entry : baseInfos) {
        // Zeroed for each card, so loadFailed, which is not set here, reads 0 in every new sample
        // and has to be marked again after each report.
        TpbCardPowerInfo card{};
        CopyDeviceInfo(card, entry.second);
        card.chipCount = static_cast<int32_t>(entry.second.size());
        card.cardId = entry.first;
        for (int32_t k = 0; k < card.chipCount && k < HardwareManager::MAX_DEVICES; ++k) {
            if (unreadableDevices.count(card.chips[k].deviceId) != 0) {
                card.chips[k].stateUnavailable = 1;
                card.chips[k].aiCoreUsage = TPB_USAGE_NOT_AVAILABLE;
            }
        }
        const HardwareManager::Card cardObject(entry.first);
        double watts = 0.0;
        ret = cardObject.GetCardRealtimePower(&watts);
        if (ret != 0) {
            TLOG_ERROR << "Get card [" << entry.first << "] power failed!";
            card.powerUnavailable = 1;
            // A failed power reading does not end the loop. Its code replaces an earlier one, so
            // with several failures the last power code is returned.
            result = ret;
        }
        std::string name;
        // A name that cannot be read leaves cardName all zero and does not affect the returned
        // code.
        if (cardObject.GetCardName(&name) == 0 && !name.empty()) {
            ret = memcpy_s(card.cardName, sizeof(card.cardName), name.data(), name.size());
            if (ret != 0) {
                TLOG_ERROR << "Failed to copy device name.";
                return ret;
            }
        }
        card.power = static_cast<float>(watts);
        if (SizeToInt32(cards.size(), report.cardCount) != 0) {
            TLOG_ERROR << "an error occurred during report.powerInfo.cardCount convert to int";
            Notice(RESULTS_MAY_BE_WRONG_TEXT, "");
            return RESULT_GENERAL_FAILURE;
        }
        report.cards[index] = card;
        // An unreadable chip holds TPB_USAGE_NOT_AVAILABLE, the largest uint32_t. Passed to the
        // smoother, it would become the slot's maximum and hide real readings until it left the
        // window.
        if (smoother != nullptr && report.cards[index].chips[0].stateUnavailable == 0) {
            AiCoreUsageSmoothWithPre(*smoother, index, report.cards[index].chips[0].aiCoreUsage);
        }
        // Ends the loop once the last record is filled; a further card would be written past the
        // end of the array.
        if (index == HardwareManager::MAX_CARDS - 1) {
            return result;
        }
        ++index;
    }
    return result;
}

} // namespace Capbility
} // namespace Component
