/*
 * Reads a device's health or its error codes through its chip object, with the route depending on
 * the card type. Both functions check their pointers first, then the device id, then the type from
 * GetFirstCardType, and only then query. Whatever code a failed query gives, the caller sees the
 * general failure; the query's own code goes to the log.
 */
#include "Component/Diagnosis/diagnosis.h"

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/chip.h"

int TpbGetDeviceHealth(int deviceId, uint32_t* health)
{
    if (health == nullptr) {
        return RESULT_MISSING_OBJECT;
    }
    const HardwareManager::Chip chip(deviceId);
    if (chip.status != 0) {
        *health = TPB_INVALID_HEALTH;
        return RESULT_BAD_DEVICE_ID;
    }
    int cardId = -1;
    // Fetched before the type is known because both health calls below need the card id.
    int ret = chip.GetCardIdByChipId(&cardId);
    if (ret != 0) {
        TLOG_ERROR << "Call GetCard(deviceId = " << deviceId << ") failed , ret = " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    if (HardwareManager::GetFirstCardType(&cardType) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    // SoC cards are asked by device and card together, the others by card alone.
    if (IsSocCardType(cardType)) {
        ret = chip.GetCardDeviceHealth(deviceId, cardId, health);
    } else {
        ret = chip.GetDeviceHealth(cardId, health);
    }
    if (ret != 0) {
        TLOG_ERROR << "Call GetDeviceHealth(deviceId = " << deviceId << ") failed , ret = " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}

int TpbGetDeviceErrorCode(int deviceId, int* errorCount, uint32_t* errorCodes)
{
    if (errorCount == nullptr || errorCodes == nullptr) {
        return RESULT_MISSING_OBJECT;
    }
    const HardwareManager::Chip chip(deviceId);
    if (chip.status != 0) {
        return RESULT_BAD_DEVICE_ID;
    }
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    if (HardwareManager::GetFirstCardType(&cardType) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    // Reported as success, so the caller's preset count of 0 then reads as no error codes.
    if (IsSocCardType(cardType)) {
        return 0;
    }
    const int ret = chip.GetDeviceErrorCode(deviceId, errorCount, errorCodes);
    if (ret != 0) {
        TLOG_ERROR << "Call GetDeviceErrorCode(deviceId = " << deviceId << ") failed , ret = " << ret;
        return RESULT_GENERAL_FAILURE;
    }
    return 0;
}
