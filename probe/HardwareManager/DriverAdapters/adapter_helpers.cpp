/*
 * Turns driver library readings into the values and result codes that the adapters return. Queries
 * that start from a logic chip id first resolve it to a card id and a position in that card,
 * because the library calls here are addressed by card. A failed library call is recorded at the
 * caller's site, and the power or memory output is written only after the call has succeeded.
 */
#include "adapter_helpers.h"

#include "Common/error_info.h"
#include "Common/result_code.h"
#include "HardwareManager/chip.h"
#include "Middleware/DynamicLib/zvcl_class.h"

namespace HardwareManager {

int LocateChip(const Common::RecordSite& site, int chipId, int* cardId, int* chipIdInCard)
{
    *cardId = -1;
    *chipIdInCard = -1;
    // Both outputs are already -1 here, so an id that the lookup leaves unset cannot be mistaken
    // for card 0 or chip 0.
    const int ret = GetChipInfoOnCardByDeviceId(chipId, cardId, chipIdInCard);
    if (ret != 0) {
        SITE_ERROR(site) << "GetChipInfoOnCardByDeviceId error, error = " << ret << ", deviceId = " << chipId;
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

int ReadCardMcuPower(const Common::RecordSite& site, int cardId, double* watts, bool warnOffHost)
{
    // Holds tenths of a watt; dividing by 10.0 rather than 10 keeps the fraction, so 725 becomes
    // 72.5 W.
    int power = 0;
    const int ret = ZVCLClass::GetInstance().zvcl_mcu_get_power_info(cardId, &power);
    if (ret != 0) {
        if (warnOffHost) {
            AddWarning("Get card power failed! Note: card power can only be acquired on host.");
        }
        SITE_ERROR(site) << "Call zvcl_mcu_get_power_info(cardId = " << cardId << ") failed, ret = " << ret << ".";
        return HW_VALUE_UNAVAILABLE;
    }
    *watts = power / 10.0;
    return 0;
}

// Separate from ReadChipMemory so that a caller that already needed the card id, for a card-type
// check for example, does not resolve the chip twice.
int ReadChipMemoryRecord(const Common::RecordSite& site, int cardId, int chipIdInCard, ChipMemoryInfo* info)
{
    zvcl_get_memory_info_stru record{};
    const int ret = ZVCLClass::GetInstance().zvcl_get_device_memory_info_v3(cardId, chipIdInCard, &record);
    if (ret != 0) {
        SITE_ERROR(site) << "zvcl_get_device_memory_info_v3 error, error = " << ret << ", cardId = " << cardId
                         << ", chipId = " << chipIdInCard;
        return RESULT_GENERAL_FAILURE;
    }
    info->memorySize = record.memory_size;
    info->memoryFrequency = record.freq;
    return 0;
}

int ReadChipMemory(const Common::RecordSite& site, int chipId, ChipMemoryInfo* info)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(site, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    return ReadChipMemoryRecord(site, cardId, chipIdInCard, info);
}

int ReadCardPowerOfChip(DriverAdapterInterface& adapter, int chipId, double* watts)
{
    int cardId = -1;
    const int ret = adapter.GetCardIdByChipId(chipId, &cardId);
    if (ret != 0) {
        return ret;
    }
    // The call is virtual, so a series that overrides GetCardRealtimePower supplies its own card
    // reading here.
    return adapter.GetCardRealtimePower(cardId, watts);
}

int ReadChipPower(const Common::RecordSite& site, int chipId, double* watts)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(site, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    // Also in tenths of a watt: a reading of 2845 comes out as about 284.5 W.
    int power = 0;
    const int ret = ZVCLClass::GetInstance().zvcl_get_device_power_info(cardId, chipIdInCard, &power);
    if (ret != 0) {
        SITE_ERROR(site) << "Call zvcl_get_device_power_info(cardId = " << cardId << ")(chipId = " << chipIdInCard
                         << ") failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    *watts = power * 0.1;
    return 0;
}

} // namespace HardwareManager
