/*
 * Builds Card and Chip objects around a driver adapter and answers device queries through it. A
 * constructor starts with the default adapter, uses it to check the id and find the type, then
 * goes from type to series name to registry entry and keeps the decorated adapter of that series.
 * Queries that need the adapter pass through ForwardIfUsable, so the status set at construction
 * decides whether the adapter is asked at all. The Chip constructor also relies on the free
 * functions below, because the first card's type decides where the chip's own type comes from.
 */
#include "chip.h"

#include "Common/log.h"
#include "Common/record_site.h"
#include "Common/result_code.h"
#include "HardwareManager/DriverAdapters/a520P_series_adapter.h"
#include "HardwareManager/DriverAdapters/a520_series_adapter.h"
#include "HardwareManager/DriverAdapters/a740_series_adapter.h"
#include "HardwareManager/DriverAdapters/common_adapter.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/cards_not_examined.h"
#include "HardwareManager/driver_adapter_decorator.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "Utils/utils.h"

namespace HardwareManager {

namespace {

// The series must match a registry key exactly. Each hit wraps the creator's adapter in a new
// decorator, so two objects of one series hold separate decorators. A miss gives an empty pointer,
// which callers have to test before use.
std::shared_ptr<DriverAdapterInterface> CreateAdapterBySeries(const std::string& series)
{
    const auto& registry = GetAdapterRegistry();
    const auto it = registry.find(series);
    if (it == registry.end()) {
        return nullptr;
    }
    return std::make_shared<DriverAdapterDecorator>(it->second());
}

std::shared_ptr<DriverAdapterInterface> CreateDefaultAdapter()
{
    return CreateAdapterByCardType(CARD_TYPE_UNKNOWN);
}

// A card or chip object answers the first failure of its construction, or
// 0x10000001 without an adapter, before it asks the adapter.
template <typename Call>
int ForwardIfUsable(int status, const std::shared_ptr<DriverAdapterInterface>& adapter, Call&& call)
{
    if (status != 0) {
        return status;
    }
    if (!adapter) {
        return HW_NO_ADAPTER;
    }
    // Reached only with status 0 and an adapter present, which is why the lambdas passed in
    // dereference adapter without a test of their own.
    return call();
}

} // namespace

const std::map<std::string, AdapterCreator>& GetAdapterRegistry()
{
    // Built at the first call and shared from then on. The casts give each lambda the exact return
    // type of AdapterCreator; a lambda returning a pointer to a derived class would not convert to
    // that function pointer type.
    static const std::map<std::string, AdapterCreator> registry = {
        {"520 series", [] { return static_cast<DriverAdapterInterface*>(CreateA520SeriesAdapter()); }},
        {"520P series", [] { return static_cast<DriverAdapterInterface*>(CreateA520PSeriesAdapter()); }},
        {"740 series", [] { return static_cast<DriverAdapterInterface*>(CreateA740SeriesAdapter()); }},
        {UNKNOWN_SERIES, [] { return static_cast<DriverAdapterInterface*>(CreateCommonAdapter()); }},
    };
    return registry;
}

// Goes from the card type to its row's chip type, and from there to the series name. A card type
// without a row skips both steps and takes UNKNOWN_SERIES directly.
std::shared_ptr<DriverAdapterInterface> CreateAdapterByCardType(int cardType)
{
    const CardTypeInfo* row = FindCardTypeRow(cardType);
    return CreateAdapterBySeries(row != nullptr ? GetSeriesNameByChipType(row->chipType) : UNKNOWN_SERIES);
}

std::shared_ptr<DriverAdapterInterface> CreateAdapterByChipType(int chipType)
{
    return CreateAdapterBySeries(GetSeriesNameByChipType(chipType));
}

// ---------------------------------------------------------------- Card

Card::Card(int cardIdValue) : cardId(cardIdValue)
{
    // This adapter serves only to check the id and find the type; it is dropped when the
    // constructor ends. A step that fails returns at once, so adapter stays empty and status holds
    // that step's code.
    const auto defaultAdapter = CreateDefaultAdapter();
    if (!defaultAdapter) {
        status = HW_NO_ADAPTER;
        return;
    }
    status = defaultAdapter->CheckCardId(cardIdValue);
    if (status != 0) {
        return;
    }
    status = defaultAdapter->GetCardType(cardIdValue, &cardType);
    if (status != 0) {
        return;
    }
    adapter = CreateAdapterByCardType(cardType);
    // status is already 0 from the type query, so it has to be overwritten here or the card would
    // count as usable without an adapter.
    if (!adapter) {
        status = HW_NO_ADAPTER;
    }
}

// Looked up by the type found at construction, not by the card id, so two cards of one type pass
// the same key. The short name works the same way.
int Card::GetCardName(std::string* name) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetCardName(cardType, name); });
}

int Card::GetCardShortName(std::string* shortName) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetCardShortName(cardType, shortName); });
}

int Card::GetCardRealtimePower(double* watts) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetCardRealtimePower(cardId, watts); });
}

int Card::GetCardElabelInfo(CardElabelInfo* info) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetCardElabelInfo(cardId, info); });
}

int Card::ListChips(std::vector<int>* chipIds) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->ListChips(cardId, chipIds); });
}

// ---------------------------------------------------------------- Chip

Chip::Chip(int chipIdValue) : chipId(chipIdValue)
{
    const auto defaultAdapter = CreateDefaultAdapter();
    if (!defaultAdapter) {
        status = HW_NO_ADAPTER;
        return;
    }
    status = defaultAdapter->CheckChipId(chipIdValue);
    if (status != 0) {
        return;
    }
    // Set between the id check and the type queries: moved further down, a failed type query would
    // make a chip that exists look absent.
    present = true;
    int firstType = CARD_TYPE_UNKNOWN;
    // GetFirstCardType lists the chips and cards again, so every Chip constructed repeats those
    // queries. If the first card's type cannot be had, this chip fails too, before its own type is
    // asked.
    status = GetFirstCardType(&firstType);
    if (status != 0) {
        return;
    }
    // All chips of a SoC board take the chip type of the first card.
    status = IsSocCardType(firstType) ? GetFirstCardChipType(chipIdValue, &chipType)
                                      : defaultAdapter->GetChipType(chipIdValue, &chipType);
    if (status != 0) {
        return;
    }
    adapter = CreateAdapterByChipType(chipType);
    if (!adapter) {
        status = HW_NO_ADAPTER;
    }
}

// A position that holds no chip comes back as id -1, which the other constructor then puts through
// CheckChipId like any other id.
Chip::Chip(int cardId, int chipNumber) : Chip(GetChipIdInCardByNo(cardId, chipNumber)) {}

int Chip::GetCardIdByChipId(int* cardId) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetCardIdByChipId(chipId, cardId); });
}

int Chip::GetCardChipIdByChipId(int* chipIdInCard) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetCardChipIdByChipId(chipId, chipIdInCard); });
}

int Chip::GetChipNoInCard(int* index) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipNoInCard(chipId, index); });
}

int Chip::GetChipShortName(std::string* shortName) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipShortName(chipType, shortName); });
}

int Chip::GetChipVoltage(double* volts) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipVoltage(chipId, volts); });
}

int Chip::GetChipTemperature(double* celsius) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipTemperature(chipId, celsius); });
}

int Chip::GetChipHealth(unsigned int* health) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipHealth(chipId, health); });
}

int Chip::GetChipNetworkHealth(zvcl_rdfx_detect_result* health) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipNetworkHealth(chipId, health); });
}

// The caller supplies the device's index here and nothing is looked up, unlike GetDeviceHealth,
// which derives the index from this chip.
int Chip::GetCardDeviceHealth(int deviceId, int cardId, unsigned int* health) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetDeviceHealth(deviceId, cardId, health); });
}

int Chip::GetDeviceErrorCode(int deviceId, int* errorCount, unsigned int* errorCodes) const
{
    return ForwardIfUsable(status, adapter,
                           [&] { return adapter->GetDeviceErrorCode(deviceId, errorCount, errorCodes); });
}

int Chip::GetChipAICoreInfo(AICoreInfo* info) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipAICoreInfo(chipType, chipId, info); });
}

// The four usage queries share one adapter call and differ only in the usage kind they pass.
int Chip::GetChipMemoryUsage(int* usage) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipUsage(chipId, ZVCL_USAGE_MEMORY, usage); });
}

int Chip::GetChipAICoreUsage(int* usage) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipUsage(chipId, ZVCL_USAGE_AICORE, usage); });
}

int Chip::GetChipControlCpuUsage(int* usage) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipUsage(chipId, ZVCL_USAGE_CTRL_CPU, usage); });
}

int Chip::GetChipBandwidthUsage(int* usage) const
{
    return ForwardIfUsable(status, adapter,
                           [&] { return adapter->GetChipUsage(chipId, ZVCL_USAGE_MEMORY_BANDWIDTH, usage); });
}

int Chip::GetChipFreq(unsigned int* frequency) const
{
    return ForwardIfUsable(status, adapter,
                           [&] { return adapter->GetChipFreq(chipId, ZVCL_FREQ_CTRL_CPU, frequency); });
}

int Chip::GetChipMemoryInfo(ChipMemoryInfo* info) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipMemoryInfo(chipId, info); });
}

int Chip::GetChipRealtimePower(double* watts) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipRealtimePower(chipId, watts); });
}

int Chip::GetChipSocDie(ChipSocDie* die) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipSocDie(chipId, die); });
}

int Chip::GetChipPcieCfgInfo(ChipPcieCfgInfo* info) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetChipPcieCfgInfo(chipId, info); });
}

int Chip::GetPCIeId(ChipPcieId* pcieId) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->GetPCIeId(chipId, pcieId); });
}

int Chip::ListChipErrors(std::vector<ChipErrorInfo>* errors) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->ListChipErrors(chipId, errors); });
}

int Chip::ListChipEccInfo(std::vector<TpbEccDetailInfo>* eccInfo) const
{
    return ForwardIfUsable(status, adapter, [&] { return adapter->ListChipEccInfo(chipId, eccInfo); });
}

int Chip::GetChipName(std::string* name) const
{
    return ForwardIfUsable(status, adapter, [&] {
        int cardId = -1;
        int chipNumber = -1;
        // The device can be asked for its name only by card id and number on the card, so both
        // lookups must succeed. If either fails, its code is dropped and the name is looked up by
        // chip type. Once both succeed, the result of the first overload is final here, failure
        // included.
        if (adapter->GetCardIdByChipId(chipId, &cardId) == 0 && GetCardChipIdByChipId(&chipNumber) == 0) {
            return adapter->GetChipName(cardId, chipNumber, name);
        }
        return adapter->GetChipName(chipType, name);
    });
}

int Chip::GetChipCPUInfo(int* cpuCounts) const
{
    return ForwardIfUsable(status, adapter, [&] {
        // A failure here is not reported: the counts by chip type replace the device's, and the
        // caller sees only the second call's code.
        if (GetChipCPUInfoOfDevice(*adapter, chipId, cpuCounts) == 0) {
            return 0;
        }
        return GetChipCPUInfoByChipType(*adapter, chipType, cpuCounts);
    });
}

int Chip::GetChipRatedPower(double* watts) const
{
    return ForwardIfUsable(status, adapter, [&] {
        std::string name;
        // A 520P variant is rated by its name, because chipType 12 is the same for 520P1 to 520P5
        // and cannot tell them apart. A chip whose name cannot be read, or is not such a variant,
        // is asked by chip id instead.
        if (GetChipName(&name) != 0 || !Is520PVariantName(name)) {
            return adapter->GetChipRatedPower(chipId, watts);
        }
        return adapter->GetChipRatedPower(name, watts);
    });
}

int Chip::GetChipSeriesName(std::string* series) const
{
    // Answers from the table by chipType alone, without ForwardIfUsable, so neither status nor
    // adapter plays a part. A type without a row gives HW_NOT_IN_TABLE and leaves series
    // untouched.
    const ChipTypeInfo* row = FindChipTypeRow(chipType);
    if (row == nullptr) {
        return HW_NOT_IN_TABLE;
    }
    *series = row->seriesName;
    return 0;
}

int Chip::IndexOnCard(const char* function, int* index) const
{
    const int ret = GetChipNoInCard(index);
    if (ret != 0) {
        // Recorded under the name of the calling query, so the log shows which request needed the
        // index.
        SITE_ERROR(STEP_SITE(function)) << "Call GetNoInCard failed , ret = " << ret;
    }
    return ret;
}

// The device health and error texts are asked by the chip's index on its card.
int Chip::GetDeviceHealth(int cardId, unsigned int* health) const
{
    // Taken outside the lambda, because inside it __func__ would name the lambda's own call
    // operator instead of this method.
    const char* function = __func__;
    return ForwardIfUsable(status, adapter, [&] {
        int index = -1;
        const int ret = IndexOnCard(function, &index);
        // The adapter is asked by index and card, not by chip id: a chip with index 1 on card 3 is
        // queried as (1, 3). A failed index lookup returns its own code and the health query is
        // not made.
        return ret != 0 ? ret : adapter->GetDeviceHealth(index, cardId, health);
    });
}

int Chip::GetDeviceErrorInfo(int cardId, const int* errorCode, char* text) const
{
    const char* function = __func__;
    return ForwardIfUsable(status, adapter, [&] {
        int index = -1;
        const int ret = IndexOnCard(function, &index);
        return ret != 0 ? ret : adapter->GetDeviceErrorInfo(index, cardId, errorCode, text);
    });
}

// ---------------------------------------------------------------- free functions

int ListCards(std::vector<int>* cardIds)
{
    const auto adapter = CreateDefaultAdapter();
    return adapter ? adapter->ListCardIds(cardIds) : HW_NO_ADAPTER;
}

// Returns 0 once the ids are listed, even if some cards failed to construct, so callers have to
// check each card's status. Existing elements of cards are kept.
int ListCardObjects(std::vector<Card>* cards)
{
    const auto adapter = CreateDefaultAdapter();
    if (!adapter) {
        return HW_NO_ADAPTER;
    }
    std::vector<int> ids;
    const int ret = adapter->ListCardIds(&ids);
    if (ret != 0) {
        return ret;
    }
    for (const int id : ids) {
        cards->emplace_back(id);
    }
    return 0;
}

int ListAllChips(std::vector<int>* chipIds)
{
    const auto adapter = CreateDefaultAdapter();
    if (!adapter) {
        return HW_NO_ADAPTER;
    }
    const int ret = adapter->ListChipIds(chipIds);
    if (ret != 0) {
        return ret;
    }
    // The ids stay in the vector even when their number is refused, so a caller can tell an empty
    // list from an overlong one although both give the same code. GetFirstCardType depends on
    // this.
    return chipIds->empty() || chipIds->size() > MAX_DEVICES ? HW_GENERAL_FAILURE : 0;
}

int ListChipObjects(std::vector<Chip>* chips)
{
    const auto adapter = CreateDefaultAdapter();
    if (!adapter) {
        return HW_NO_ADAPTER;
    }
    std::vector<int> ids;
    const int ret = adapter->ListChipIds(&ids);
    if (ret != 0) {
        return ret;
    }
    // Cleared only after the listing succeeded, so a failure leaves the caller's old objects in
    // place. An empty listing is a success here and gives an empty vector, unlike in ListAllChips.
    chips->clear();
    for (const int id : ids) {
        chips->emplace_back(id);
    }
    return 0;
}

int GetCardName(int cardType, std::string* name)
{
    const auto adapter = CreateDefaultAdapter();
    return adapter ? adapter->GetCardName(cardType, name) : HW_NO_ADAPTER;
}

int GetCardShortName(int cardType, std::string* shortName)
{
    const auto adapter = CreateDefaultAdapter();
    return adapter ? adapter->GetCardShortName(cardType, shortName) : HW_NO_ADAPTER;
}

int GetChipInfoOnCardByDeviceId(const int& deviceId, int* cardId, int* chipNumber)
{
    const auto adapter = CreateDefaultAdapter();
    if (!adapter) {
        return HW_NO_ADAPTER;
    }
    // The adapter writes an unsigned number, so it goes to a local first and chipNumber changes
    // only on success. cardId is handed straight to the adapter.
    unsigned int chipIdInCard = 0;
    const int ret = adapter->GetChipInfoOnCardByDeviceId(deviceId, cardId, &chipIdInCard);
    if (ret == 0) {
        *chipNumber = static_cast<int>(chipIdInCard);
    }
    return ret;
}

int GetDevicesOnCardByDeviceId(const int& deviceId, std::vector<int>* deviceIds)
{
    const auto adapter = CreateDefaultAdapter();
    return adapter ? adapter->GetDevicesOnCardByDeviceId(deviceId, deviceIds) : HW_NO_ADAPTER;
}

int QueryFirstCardType(int fallbackCardId, int* cardType)
{
    const auto adapter = CreateDefaultAdapter();
    if (!adapter) {
        return HW_NO_ADAPTER;
    }
    std::vector<int> cardIds;
    // A failed listing and an empty one are treated alike: the listing's code is dropped and the
    // fallback is asked. With cards 3 and 5 listed, card 3 is asked; with none listed and a
    // fallback of 0, card 0 is.
    const int cardId = ListCards(&cardIds) == 0 && !cardIds.empty() ? cardIds.front() : fallbackCardId;
    return adapter->GetCardType(cardId, cardType);
}

int GetFirstCardType(int* cardType)
{
    std::vector<int> ids;
    const int ret = ListAllChips(&ids);
    // Tested before ret on purpose: ListAllChips already answers HW_GENERAL_FAILURE for an empty
    // list, so checking ret first would hide the device-abnormal result. Any failure that leaves
    // no ids ends here too, while an overlong list returns ret below.
    if (ids.empty()) {
        return RESULT_DEVICE_ABNORMAL;
    }
    if (ret != 0) {
        return ret;
    }
    return QueryFirstCardType(ids.front(), cardType);
}

int GetFirstCardChipType(int fallbackCardId, int* chipType)
{
    int type = CARD_TYPE_UNKNOWN;
    const int ret = QueryFirstCardType(fallbackCardId, &type);
    if (ret != 0) {
        return ret;
    }
    const CardTypeInfo* row = FindCardTypeRow(type);
    // The type was read but has no row, so no chip type can be derived from it; chipType is left
    // as it was.
    if (row == nullptr) {
        return HW_GENERAL_FAILURE;
    }
    *chipType = row->chipType;
    return 0;
}

} // namespace HardwareManager

using namespace HardwareManager;

int GetChipIdInCardByNo(int cardId, int chipNumber)
{
    const auto adapter = CreateAdapterByCardType(CARD_TYPE_UNKNOWN);
    if (!adapter) {
        return -1;
    }
    uint32_t index = 0;
    // Converted with a check because the position is compared with an unsigned size below; a
    // number that does not convert never gets that far.
    if (IntToUint32(chipNumber, index) != 0) {
        TLOG_ERROR << "an error occurred during chipNo convert to uint32_t";
        return -1;
    }
    std::vector<int> ids;
    if (adapter->ListChips(cardId, &ids) != 0) {
        return -1;
    }
    // Positions count from 0 in the order the adapter lists them: with chips {4, 5}, position 1
    // gives 5 and position 2 gives -1.
    return index < ids.size() ? ids[index] : -1;
}

int DistinguishErrorDevice(int* abnormalCount, const int* visibleCount)
{
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    // Tested first because the library may not provide this call; the card list then stands in for
    // it.
    if (zvcl.zvcl_get_all_device_count) {
        int all = 0;
        const int ret = zvcl.zvcl_get_all_device_count(&all);
        // The two unsupported codes are picked out before the general check, so callers can tell a
        // virtual machine or SoC from a real failure, and no error is logged for them.
        if (ret == ZVCL_ERR_NOT_SUPPORT_IN_VM) {
            return HW_DEVICE_COUNT_UNSUPPORTED_ON_VM;
        }
        if (ret == ZVCL_ERR_NOT_SUPPORT) {
            return HW_DEVICE_COUNT_UNSUPPORTED_ON_SOC;
        }
        // Past this check the output is overwritten with the difference: 8 devices counted and 6
        // visible give 2.
        if (ret != 0) {
            TLOG_ERROR << "Call zvcl_get_all_device_count() failed, ret = " << ret << ".";
            return HW_LIBRARY_CALL_FAILED;
        }
        *abnormalCount = all - *visibleCount;
        return 0;
    }
    // Without the count, the abnormal cards show as negative card-list entries.
    DriverCardList cards;
    // On this path the negative entries are added to what abnormalCount already holds, so the
    // caller's starting value matters: 1 beforehand and 2 negative entries give 3. The return code
    // is non-zero even though the count was updated.
    if (ReadDriverCardList(&cards) != 0) {
        return HW_LIBRARY_CALL_FAILED;
    }
    *abnormalCount += cards.abnormal;
    return HW_VALUE_UNAVAILABLE;
}
