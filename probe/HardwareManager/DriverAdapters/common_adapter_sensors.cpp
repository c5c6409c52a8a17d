// The common adapter's sensor, chip health, error, ECC, power and usage
// queries.
#include "common_adapter.h"

#include <cmath>
#include <memory>
#include <vector>

#include <boost/format.hpp>

#include "Common/log.h"
#include "Common/result_code.h"
#include "HardwareManager/DriverAdapters/adapter_helpers.h"
#include "HardwareManager/DriverAdapters/common_adapter_internal.h"
#include "HardwareManager/DriverAdapters/thread_usage.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"
#include "Middleware/DynamicLib/zvcl_class.h"

namespace HardwareManager {

// Read on each GetChipUsage call, so a change takes effect from the next query. While it is false,
// usage comes straight from the library.
std::atomic<bool> UsageSamplingEnabled{false};
// Raised by calculateUsage when the library reports more available than total memory. The query
// itself still succeeds with a usage of 0, so this flag is the only sign of it apart from the
// value.
std::atomic<bool> MemoryUsageInvalid{false};

namespace {

// Error codes requested in one query; ListChipErrors uses it for the buffer size and to cap the
// count it reads back.
constexpr int ERROR_LIST_CAPACITY = 256;

// Locates the chip and makes one library call on its card id and chip id in
// card, recording a failed call in the asking operation's name.
template <typename Call> int CallOnChip(const Common::RecordSite& site, const char* function, int chipId, Call call)
{
    int cardId = -1;
    int chipIdInCard = -1;
    // Location failures collapse into RESULT_GENERAL_FAILURE, while a failed library call gives
    // HW_LIBRARY_CALL_FAILED, so callers can tell the two apart.
    if (LocateChip(site, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    // The callable runs before this function returns, so the callers' lambdas can capture their
    // local readings by reference. The library's own code goes only into the record.
    const int ret = call(cardId, chipIdInCard);
    if (ret != 0) {
        SITE_ERROR(site) << "Call " << function << "(cardId = " << cardId << ") (chipId = " << chipIdInCard
                         << ") failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    return 0;
}

// Locates the chip (a failure recorded in the asking operation's name) and
// reads the machine's card type: 0, or the failure's code.
int LocateChipAndCardType(const Common::RecordSite& site, int chipId, int* cardId, int* chipIdInCard, int* cardType)
{
    if (LocateChip(site, chipId, cardId, chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    // The card type's error code is passed on as it is. By then the card id and chip id are
    // already filled in, so callers must go by the return value.
    return GetFirstCardType(cardType);
}

} // namespace

// The library's integer reading is in hundredths: 1234 becomes 12.34. It goes through a local so
// that volts is written only after a successful call.
int CommonAdapter::GetChipVoltage(int chipId, double* volts)
{
    unsigned int reading = 0;
    const int ret = CallOnChip(RECORD_SITE, "zvcl_get_device_voltage", chipId, [&](int cardId, int chipIdInCard) {
        return ZVCLClass::GetInstance().zvcl_get_device_voltage(cardId, chipIdInCard, &reading);
    });
    if (ret == 0) {
        *volts = reading * 0.01;
    }
    return ret;
}

// The reading is signed, unlike the voltage, so values below zero survive; it is converted to
// double without scaling.
int CommonAdapter::GetChipTemperature(int chipId, double* celsius)
{
    int reading = 0;
    const int ret = CallOnChip(RECORD_SITE, "zvcl_get_device_temperature", chipId, [&](int cardId, int chipIdInCard) {
        return ZVCLClass::GetInstance().zvcl_get_device_temperature(cardId, chipIdInCard, &reading);
    });
    if (ret == 0) {
        *celsius = static_cast<double>(reading);
    }
    return ret;
}

// The library writes straight into the caller's variable here, so health has to be ignored unless
// the return is 0.
int CommonAdapter::GetChipHealth(int chipId, unsigned int* health)
{
    return CallOnChip(RECORD_SITE, "zvcl_get_device_health", chipId, [&](int cardId, int chipIdInCard) {
        return ZVCLClass::GetInstance().zvcl_get_device_health(cardId, chipIdInCard, health);
    });
}

int CommonAdapter::GetChipNetworkHealth(int chipId, zvcl_rdfx_detect_result* health)
{
    return CallOnChip(RECORD_SITE, "zvcl_get_device_network_health", chipId, [&](int cardId, int chipIdInCard) {
        return ZVCLClass::GetInstance().zvcl_get_device_network_health(cardId, chipIdInCard, health);
    });
}

// Does its own locating and logging because the failure record also names the frequency type,
// which CallOnChip's message has no place for. The type is handed to the library unchecked.
int CommonAdapter::GetChipFreq(int chipId, int frequencyType, unsigned int* frequency)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    const int ret = ZVCLClass::GetInstance().zvcl_get_device_frequency(cardId, chipIdInCard, frequencyType, frequency);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_frequency(cardId = " << cardId << ", chipId = " << chipIdInCard
                   << ", freqType = " << frequencyType << ") failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    return 0;
}

// Prefers the variant named by the device and falls back to the table row of chipType. Only
// aiCoreCount comes from the table; the cube and vector counts are derived from it.
int CommonAdapter::GetChipAICoreInfo(const int& chipType, const int& chipId, AICoreInfo* info)
{
    int cardId = -1;
    int chipIdInCard = -1;
    int type = CARD_TYPE_UNKNOWN;
    const int ret = LocateChipAndCardType(RECORD_SITE, chipId, &cardId, &chipIdInCard, &type);
    if (ret != 0) {
        return ret;
    }
    // Vector units per core in the fallback below. A row with 8 cores gives 8 cube and 16 vector
    // units on a BF16-capable card, and 8 of each on others.
    const int vectorFactor = IsBf16CapableCardType(type) ? 2 : 1;
    // A 520P device names its own variant, whose core count the chip type
    // alone does not tell.
    std::string name;
    // A failed name query, a name that is no 520P variant or a variant without a row does not end
    // the method; it goes on to the lookup by chipType.
    if (GetChipName(cardId, chipIdInCard, &name) == 0 && Is520PVariantName(name)) {
        const ChipTypeInfo* variant = FindChipTypeRowByName(name);
        if (variant != nullptr) {
            info->aiCoreCount = variant->aiCoreCount;
            info->cubeCount = variant->aiCoreCount;
            info->vectorCount = variant->aiCoreCount;
            return 0;
        }
    }
    const ChipTypeInfo* row = FindChipTypeRow(chipType);
    if (row == nullptr) {
        TLOG_ERROR << "Failed to get chip aiCoreInfo, chipType = " << chipType << ", deviceId = " << chipId << ".";
        return HW_NOT_IN_TABLE;
    }
    info->aiCoreCount = row->aiCoreCount;
    info->cubeCount = row->aiCoreCount;
    info->vectorCount = row->aiCoreCount * vectorFactor;
    return 0;
}

// Delivers the die id twice, as raw words and as one text, both from the same library answer.
// Neither is written if the call fails.
int CommonAdapter::GetChipSocDie(int chipId, ChipSocDie* die)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    zvcl_die_id dieId{};
    const int ret = ZVCLClass::GetInstance().zvcl_get_device_die_v2(cardId, chipIdInCard, ZVCL_DIE_SOC, &dieId);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_die_v2(cardId = " << cardId << ") (chipId = " << chipIdInCard
                   << ")failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    for (int i = 0; i < ZVCL_DIE_ID_WORDS; ++i) {
        die->dieId[i] = dieId.soc_die[i];
    }
    // Lower-case hex without padding, so the parts vary in length: words 26, 0, 255, 1, 2 give
    // 1a-0-ff-1-2. The text uses words 0 to 4, which the id must therefore have.
    die->dieText = (boost::format("%x-%x-%x-%x-%x") % dieId.soc_die[0] % dieId.soc_die[1] % dieId.soc_die[2] %
                    dieId.soc_die[3] % dieId.soc_die[4])
                       .str();
    return 0;
}

// Fetches the codes in one call, then asks for the text of each code separately. The caller's list
// is cleared only after the first call succeeds, so an earlier failure leaves it as it was.
int CommonAdapter::ListChipErrors(int chipId, std::vector<ChipErrorInfo>* errors)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    int count = 0;
    std::vector<unsigned int> codes(ERROR_LIST_CAPACITY, 0);
    const int ret = zvcl.zvcl_get_device_errorcode_v2(cardId, chipIdInCard, &count, codes.data(), ERROR_LIST_CAPACITY);
    if (ret != 0) {
        TLOG_ERROR << "Call zvcl_get_device_errorcode_v2(cardId = " << cardId << ") (chipId = " << chipIdInCard
                   << ")failed, ret = " << ret << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    errors->clear();
    // The reported count may exceed what the buffer holds, so it is capped: 300 lists 256 entries,
    // and 3 lists 3. A count of zero or less skips the loop and gives an empty list.
    const int listed = count < ERROR_LIST_CAPACITY ? count : ERROR_LIST_CAPACITY;
    for (int i = 0; i < listed; ++i) {
        ChipErrorInfo error;
        error.errorCode = codes[i];
        // Placeholder that stays if the text query fails, so the code is still listed and the
        // method still returns 0.
        error.errorText = "<Query Error String Failed.>";
        unsigned char text[ERROR_TEXT_SIZE] = {0};
        if (zvcl.zvcl_get_device_errorcode_string(cardId, chipIdInCard, codes[i], text, ERROR_TEXT_SIZE) == 0) {
            error.errorText = TextField(text);
        }
        errors->push_back(error);
    }
    return 0;
}

// Collects one entry per memory kind that the library answers for. Callers must pick entries by
// deviceType and not by index, because kinds can be left out.
int CommonAdapter::ListChipEccInfo(int chipId, std::vector<TpbEccDetailInfo>* eccInfo)
{
    int cardId = -1;
    int chipIdInCard = -1;
    if (LocateChip(RECORD_SITE, chipId, &cardId, &chipIdInCard) != 0) {
        return RESULT_GENERAL_FAILURE;
    }
    static const int memoryKinds[] = {ZVCL_DEVICE_TYPE_DDR, ZVCL_DEVICE_TYPE_SRAM, ZVCL_DEVICE_TYPE_HBM,
                                      ZVCL_DEVICE_TYPE_NPU};
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    eccInfo->clear();
    for (const int kind : memoryKinds) {
        zvsl_ecc_info_stru ecc{};
        // A kind whose query fails is skipped without a record, so the method can return 0 with an
        // empty list.
        if (zvcl.zvcl_get_ecc_info(cardId, chipIdInCard, kind, &ecc) != 0) {
            continue;
        }
        TpbEccDetailInfo entry;
        entry.deviceType = kind;
        entry.enableFlag = ecc.enable_flag != 0;
        entry.singleBitErrCnt = ecc.single_bit_error_cnt;
        entry.doubleBitErrCnt = ecc.double_bit_error_cnt;
        eccInfo->push_back(entry);
    }
    return 0;
}

// The power and memory queries belong to the series adapters.

int CommonAdapter::GetCardRealtimePower(int, double*)
{
    return HW_NOT_IMPLEMENTED;
}

// Unlike GetCardRealtimePower, this and the stubs below leave an error record when called. None of
// them sets its output.
int CommonAdapter::GetChipMemoryInfo(int chipId, ChipMemoryInfo*)
{
    TLOG_ERROR << "Adapter not implemented, chipId = " << chipId;
    return HW_NOT_IMPLEMENTED;
}

int CommonAdapter::GetChipRatedPower(int chipId, double*)
{
    TLOG_ERROR << "Adapter not implemented, chipId = " << chipId;
    return HW_NOT_IMPLEMENTED;
}

// The record prints the current value behind watts, so the pointer must refer to a double that has
// already been set.
int CommonAdapter::GetChipRatedPower(const std::string& chipName, double* watts)
{
    TLOG_ERROR << "Adapter not implemented, chipName = " << chipName << " power = " << *watts;
    return HW_NOT_IMPLEMENTED;
}

int CommonAdapter::GetChipRealtimePower(int chipId, double* watts)
{
    TLOG_ERROR << "Adapter not implemented, chipId = " << chipId << " power = " << *watts;
    return HW_NOT_IMPLEMENTED;
}

// ---------------------------------------------------------------- usage

namespace {

constexpr float USAGE_SCALE = 100000.0F;
// The largest total whose usage can be scaled without leaving float range.
constexpr float MAX_MEMORY_TOTAL = 3.4028236e33F;

// The used share of the chip's memory, scaled by 100000.
int calculateUsage(int cardId, int chipIdInCard, int* usage)
{
    zvcl_get_memory_info_stru memory{};
    const int ret = ZVCLClass::GetInstance().zvcl_get_device_memory_info_v3(cardId, chipIdInCard, &memory);
    if (ret != 0) {
        TLOG_ERROR << "zvcl_get_device_memory_info_v3 error, error = " << ret << ", cardId = " << cardId
                   << ", chipId = " << chipIdInCard;
        return RESULT_GENERAL_FAILURE;
    }
    const uint64_t total = memory.memory_size;
    const uint64_t available = memory.memory_available;
    // Has to come before the division below, which would otherwise divide by zero.
    if (total == 0) {
        TLOG_ERROR << "The memory size is empty.";
        return RESULT_GENERAL_FAILURE;
    }
    // Raises the flag only and carries on; the subtraction further down handles the same case,
    // since total minus available would wrap around in unsigned arithmetic.
    if (available > total) {
        MemoryUsageInvalid.store(true);
    }
    if (static_cast<float>(total) > MAX_MEMORY_TOTAL) {
        TLOG_ERROR << "The memory size is out of range.";
        return RESULT_GENERAL_FAILURE;
    }
    // More free than total memory counts as nothing used.
    const uint64_t used = available > total ? 0 : total - available;
    *usage = static_cast<int>(std::lround(static_cast<float>(used) / static_cast<float>(total) * USAGE_SCALE));
    return 0;
}

} // namespace

// Tries the sources in a fixed order: memory from the memory query, then the background sampler if
// enabled, then a fixed 0 for bandwidth, then the library's utilization rate. Memory usage is
// scaled by 100000, so 16 used of 64 gives 25000, while the library's rate is returned unscaled.
int CommonAdapter::GetChipUsage(int chipId, int usageType, int* usage)
{
    int cardId = -1;
    int chipIdInCard = -1;
    int type = CARD_TYPE_UNKNOWN;
    const int ret = LocateChipAndCardType(RECORD_SITE, chipId, &cardId, &chipIdInCard, &type);
    if (ret != 0) {
        return ret;
    }
    if (usageType == ZVCL_USAGE_MEMORY) {
        // These cards report a memory usage of 0 here without any memory query, and the call
        // counts as a success.
        if (IsBf16CapableCardType(type)) {
            *usage = 0;
            return 0;
        }
        return calculateUsage(cardId, chipIdInCard, usage);
    }
    // Memory requests have already returned, so they do not reach a sampler. BF16-capable and 520P
    // cards skip this path even when sampling is enabled.
    if (UsageSamplingEnabled.load() && !IsBf16CapableCardType(type) && !Is520PCardType(type)) {
        bool started = false;
        // If this call had to start the sampler, the answer is 0 and later calls return its
        // maximum. The shared pointer keeps the sampler alive while it is read.
        const std::shared_ptr<ThreadUsage> sampler = GetOrStartUsageSampler(cardId, chipIdInCard, usageType, &started);
        *usage = started ? 0 : static_cast<int>(sampler->GetMaxUsage());
        return 0;
    }
    // Without sampling, the two bandwidth types succeed with 0 and are not passed to the
    // utilization query below.
    if (usageType == ZVCL_USAGE_MEMORY_BANDWIDTH || usageType == ZVCL_USAGE_HBM_BANDWIDTH) {
        *usage = 0;
        return 0;
    }
    unsigned int rate = 0;
    const int rateRet =
        ZVCLClass::GetInstance().zvcl_get_device_utilization_rate(cardId, chipIdInCard, usageType, &rate);
    if (rateRet != 0) {
        TLOG_ERROR << "Call zvcl_get_device_utilization_rate(cardId = " << cardId << ", chipId = " << chipIdInCard
                   << ", usageType = " << usageType << ") failed, ret = " << rateRet << ".";
        return HW_LIBRARY_CALL_FAILED;
    }
    *usage = static_cast<int>(rate);
    return 0;
}

} // namespace HardwareManager
