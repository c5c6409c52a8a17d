#include "a520_series_adapter.h"

#include "HardwareManager/DriverAdapters/adapter_helpers.h"

namespace HardwareManager {

int A520SeriesAdapter::GetCardRealtimePower(int cardId, double* watts)
{
    return ReadCardMcuPower(RECORD_SITE, cardId, watts, true);
}

int A520SeriesAdapter::GetChipMemoryInfo(int chipId, ChipMemoryInfo* info)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, chipId, &cardId, &chipIdInCard) != 0) {
        return PROGRAM_GENERAL_FAILURE;
    }
    return ReadChipMemoryRecord(RECORD_SITE, cardId, chipIdInCard, info);
}

int A520SeriesAdapter::GetChipRatedPower(int chipId, double* watts)
{
    return ReadChipPower(RECORD_SITE, chipId, watts);
}

// Every chip of a card reports the whole card's power.
int A520SeriesAdapter::GetChipRealtimePower(int chipId, double* watts)
{
    int cardId = -1;
    const int ret = GetCardIdByChipId(chipId, &cardId);
    if (ret != 0) {
        return ret;
    }
    return GetCardRealtimePower(cardId, watts);
}

}  // namespace HardwareManager

HardwareManager::A520SeriesAdapter* CreateA520SeriesAdapter()
{
    static HardwareManager::A520SeriesAdapter adapter;
    return &adapter;
}
