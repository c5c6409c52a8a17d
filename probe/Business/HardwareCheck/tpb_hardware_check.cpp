/*
 * Answers questions about the product, its devices and their error codes from the process-wide
 * hardware inventory or a Chip object, and decides whether a data type suits the first card. The
 * inventory must exist beforehand; without it the product and list queries return an error code.
 * Both device lists are built by FillDeviceList, and differ in the record type and the query
 * handed to it.
 */
#include "Business/HardwareCheck/tpb_hardware_check.h"

#include <cstdio>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "HardwareManager/chip.h"
#include "HardwareManager/hardware_result_code.h"
#include "Middleware/DynamicLib/zvcl_class.h"

namespace {

// Fills one entry per listed device with the inventory's query `read`.
template <typename Record, typename Read> int FillDeviceList(std::vector<Record>& list, int& count, Read read)
{
    const auto inventory = HardwareManager::HardwareInfoInstance;
    const std::vector<int> ids = inventory ? inventory->GetDeviceIdList() : std::vector<int>();
    if (ids.empty()) {
        return HardwareManager::HW_GENERAL_FAILURE;
    }
    count = static_cast<int>(ids.size());
    list.resize(ids.size());
    for (size_t i = 0; i < ids.size() && i < static_cast<size_t>(HardwareManager::MAX_DEVICES); ++i) {
        const int ret = read(*inventory, ids[i], &list[i]);
        if (ret != 0) {
            return ret;
        }
    }
    return 0;
}

} // namespace

int TpbCheckDeviceLibrary()
{
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    // Tests only the handle, whereas the compatibility check also demands that all symbols are
    // loaded, so a library that passes here can still be refused there.
    return zvcl.handle == nullptr ? zvcl.ReportNotLoaded() : RESULT_OK;
}

int TpbGetProductInfo(TpbProductInfo* info)
{
    const auto inventory = HardwareManager::HardwareInfoInstance;
    if (!inventory) {
        return RESULT_GENERAL_FAILURE;
    }
    return inventory->GetProductInfo(info);
}

int TpbGetDeviceBaseInfoList(std::vector<TpbDeviceBaseInfo>& list, int& count)
{
    return FillDeviceList(list, count,
                          [](const HardwareManager::HardwareInfo& inventory, int id, TpbDeviceBaseInfo* record) {
                              return inventory.GetDeviceBaseInfo(id, record);
                          });
}

int TpbGetDeviceDetailInfoList(std::vector<TpbDeviceDetailInfo>& list, int& count)
{
    return FillDeviceList(list, count,
                          [](const HardwareManager::HardwareInfo& inventory, int id, TpbDeviceDetailInfo* record) {
                              return inventory.GetDeviceDetailInfo(id, record);
                          });
}

int TpbGetErrorString(int deviceId, int errorCode, std::string& text)
{
    const HardwareManager::Chip chip(deviceId);
    std::vector<ChipErrorInfo> errors;
    if (chip.ListChipErrors(&errors) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    for (const ChipErrorInfo& error : errors) {
        // The conversion wraps modulo 2^32, so a code with the top bit set matches when passed as
        // a negative int: -2147483647 finds the entry 0x80000001.
        if (error.errorCode == static_cast<uint32_t>(errorCode)) {
            text = error.errorText;
            return 0;
        }
    }
    return RESULT_GENERAL_FAILURE;
}

bool IsTamrix520Chip(int chipType)
{
    return chipType == HardwareManager::CHIP_TYPE_520;
}

namespace {

// Why a wide data type is refused: the run log's record is this sentence,
// the user's text goes on with the advice.
const char* const WIDE_TYPE_REFUSED_REASON =
    "The bf16, fp32 and hf32 type is only supported on Corvane A2 training series device and Corvane 260I A2 "
    "device";

} // namespace

// Built during static initialisation from a pointer that is already constant-initialised. Static
// initialisers in other source files must not read it, since the order between files is not fixed.
const std::string TPB_DATA_TYPE_REFUSED_TEXT =
    std::string(WIDE_TYPE_REFUSED_REASON) + ", please change the type to int8 or fp16.";

int Tpb6350BDataType(const uint32_t* dataType, bool printReason)
{
    if (dataType == nullptr) {
        return RESULT_MISSING_OBJECT;
    }
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    // Only the first card decides, whatever other cards are present. The query runs before the
    // type is looked at, so its failure is returned even for a type that needs no check.
    const int ret = HardwareManager::GetFirstCardType(&cardType);
    if (ret != 0) {
        return ret;
    }
    const bool wideType =
        *dataType == TPB_DATA_TYPE_BF16 || *dataType == TPB_DATA_TYPE_FP32 || *dataType == TPB_DATA_TYPE_HF32;
    if (wideType && !IsBf16CapableCardType(cardType)) {
        if (printReason) {
            printf("%s\n\n", TPB_DATA_TYPE_REFUSED_TEXT.c_str());
        }
        TLOG_WARN << WIDE_TYPE_REFUSED_REASON << ".";
        return RESULT_BAD_PARAMETER;
    }
    return 0;
}
