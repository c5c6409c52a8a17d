#include "a740_series_adapter.h"

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/DriverAdapters/adapter_helpers.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"

namespace HardwareManager {

namespace {

constexpr double A740_RATED_POWER = 284.5;

} // namespace

// A 740-series card carries exactly one chip, whose power is the card's.
int A740SeriesAdapter::GetCardRealtimePower(int cardId, double* watts)
{
    std::vector<int> chips;
    const int ret = ListChips(cardId, &chips);
    if (ret != 0) {
        return ret;
    }
    if (chips.size() != 1) {
        TLOG_ERROR << "The number of chips in card " << cardId << " is not equal to 1, number = " << chips.size()
                   << ".";
        return HW_GENERAL_FAILURE;
    }
    return GetChipRealtimePower(chips[0], watts);
}

// The memory of the bf16-capable training types is not reported.
int A740SeriesAdapter::GetChipMemoryInfo(int chipId, ChipMemoryInfo* info)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    // Its answer is not needed: a failed query leaves the type unknown.
    int cardType = CARD_TYPE_UNKNOWN;
    GetCardType(cardId, &cardType);
    if (IsBf16CapableCardType(cardType)) {
        info->memorySize = 0;
        info->memoryFrequency = 0;
        return 0;
    }
    return ReadChipMemoryRecord(RECORD_SITE, cardId, chipIdInCard, info);
}

int A740SeriesAdapter::GetChipRatedPower(int, double* watts)
{
    *watts = A740_RATED_POWER;
    return 0;
}

int A740SeriesAdapter::GetChipRealtimePower(int chipId, double* watts)
{
    return ReadChipPower(RECORD_SITE, chipId, watts);
}

} // namespace HardwareManager

HardwareManager::A740SeriesAdapter* CreateA740SeriesAdapter()
{
    static HardwareManager::A740SeriesAdapter adapter;
    return &adapter;
}
