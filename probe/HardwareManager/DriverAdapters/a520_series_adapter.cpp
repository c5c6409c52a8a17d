/*
 * Answers power and memory queries for one chip series through the shared helpers, taking rated
 * power from the chip's own reading and real-time power from its card's reading.
 */
#include "a520_series_adapter.h"

#include "HardwareManager/DriverAdapters/adapter_helpers.h"

namespace HardwareManager {

int A520SeriesAdapter::GetCardRealtimePower(int cardId, double* watts)
{
    return ReadCardMcuPower(RECORD_SITE, cardId, watts, true);
}

int A520SeriesAdapter::GetChipMemoryInfo(int chipId, ChipMemoryInfo* info)
{
    return ReadChipMemory(RECORD_SITE, chipId, info);
}

int A520SeriesAdapter::GetChipRatedPower(int chipId, double* watts)
{
    return ReadChipPower(RECORD_SITE, chipId, watts);
}

int A520SeriesAdapter::GetChipRealtimePower(int chipId, double* watts)
{
    // Passing this adapter leads back to GetCardRealtimePower above, so a chip query can raise the
    // host-only warning too.
    return ReadCardPowerOfChip(*this, chipId, watts);
}

} // namespace HardwareManager

HardwareManager::A520SeriesAdapter* CreateA520SeriesAdapter()
{
    static HardwareManager::A520SeriesAdapter adapter;
    return &adapter;
}
