/*
 * Answers the power and memory queries of one chip series by combining fixed figures with the
 * shared adapter helpers. Rated power comes from the constants here without a driver call, while
 * live power and memory are read through the helpers, whose result codes are returned unchanged.
 */
#include "a520P_series_adapter.h"

#include "HardwareManager/DriverAdapters/adapter_helpers.h"

namespace HardwareManager {

namespace {

constexpr double A520P_RATED_POWER = 75.0;

struct ModelPower {
    const char* chipName;
    double watts;
};

constexpr ModelPower MODEL_RATED_POWERS[] = {
    {"Tamrix 520P1", 70.0},  {"Tamrix 520P2", 105.0}, {"Tamrix 520P3", 50.0},
    {"Tamrix 520P4", 105.0}, {"Tamrix 520P5", 66.0},
};

} // namespace

int A520PSeriesAdapter::GetCardRealtimePower(int cardId, double* watts)
{
    // False leaves out the host-only warning to the user; a failed reading is still recorded as an
    // error.
    return ReadCardMcuPower(RECORD_SITE, cardId, watts, false);
}

int A520PSeriesAdapter::GetChipMemoryInfo(int chipId, ChipMemoryInfo* info)
{
    return ReadChipMemory(RECORD_SITE, chipId, info);
}

int A520PSeriesAdapter::GetChipRatedPower(int, double* watts)
{
    *watts = A520P_RATED_POWER;
    return 0;
}

int A520PSeriesAdapter::GetChipRatedPower(const std::string& chipName, double* watts)
{
    *watts = A520P_RATED_POWER;
    // The whole name must match: "Tamrix 520P2" gives 105 W, while an unlisted name keeps the 75 W
    // set above and still returns 0.
    for (const ModelPower& model : MODEL_RATED_POWERS) {
        if (chipName == model.chipName) {
            *watts = model.watts;
            break;
        }
    }
    return 0;
}

int A520PSeriesAdapter::GetChipRealtimePower(int chipId, double* watts)
{
    return ReadCardPowerOfChip(*this, chipId, watts);
}

} // namespace HardwareManager

HardwareManager::A520PSeriesAdapter* CreateA520PSeriesAdapter()
{
    static HardwareManager::A520PSeriesAdapter adapter;
    return &adapter;
}
