// The JSON documents of the info command: "hardware_brief" and
// "hardware_details".
#include <algorithm>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "Cli/CliCmdProc/HardwareCheck/cli_hardware_check_common.h"
#include "Cli/CliCmdProc/HardwareCheck/cli_hardware_check_proc.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Diagnosis/diagnosis.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "Utils/utils.h"

using HardwareCheckOutput::Formatted;
using HardwareCheckOutput::IsRoot;
using HardwareCheckOutput::MemoryFiguresInvalid;
using HardwareCheckOutput::NA_TEXT;
using HardwareCheckOutput::TextField;
using HardwareCheckOutput::Usage;
using HardwareCheckOutput::USAGE_SCALE;
using HardwareManager::InventoryFirstCardType;

namespace {

// These two overloads let CardObject read the base fields from either record type. Both return a
// reference into the record, valid as long as the caller's list.
const TpbDeviceBaseInfo& Base(const TpbDeviceBaseInfo& record)
{
    return record;
}

const TpbDeviceBaseInfo& Base(const TpbDeviceDetailInfo& record)
{
    return record.baseInfo;
}

// Used memory of the JSON form, within the signed 32-bit range; "" after
// the abnormal-value record when the figures do not give one.
std::string JsonUsedMemory(uint64_t memoryTotal, int32_t memoryUsage)
{
    // The used share is in units of 1/100000, so 50000 stands for half of the memory.
    const float scaledUsage = static_cast<float>(Usage(memoryUsage)) * USAGE_SCALE;
    // Tests the size before multiplying. A total of 32768 MB gives a quotient of 65535, far above
    // a share of 0.5; a total beyond INT32_MAX gives 0 and is refused. The zero test must come
    // first, because the total is the divisor.
    if (memoryTotal != 0 && static_cast<float>(INT32_MAX / memoryTotal) > scaledUsage) {
        // The product is formed in 64 bits, as the total is 64 bits wide: 32768 * 50000, scaled,
        // gives 16384.
        const float used = static_cast<float>(memoryTotal * Usage(memoryUsage)) * USAGE_SCALE;
        // Rounding to single precision may still land on 2^31.
        if (used < 2147483648.0f) {
            // The cast drops the fraction, so 16384.7 becomes "16384".
            return std::to_string(static_cast<uint32_t>(static_cast<int32_t>(used)));
        }
    }
    TLOG_NAMED(Common::LEVEL_WARN, "ConvertDeviceInfoToJson") << "abnormal value.";
    // Reached for a zero total as well as for figures out of range; the caller appends the unit,
    // which gives "0 MB".
    return "0";
}

// The unit brings its own leading blank: "%f" with 67.5 and " W" gives "67.500000 W".
std::string WithUnit(const char* format, double value, const char* unit)
{
    return Formatted(format, value) + unit;
}

// Gives text such as "37%" for the detailed document; the brief one keeps the AI core usage as a
// number.
std::string Percent(uint32_t value)
{
    return std::to_string(value) + "%";
}

// Both keys are present in any case: a failed query or a device without errors gives a count of 0
// and an empty array.
nlohmann::json ErrorInformation(const TpbDeviceBaseInfo& device)
{
    nlohmann::json errors = nlohmann::json::array();
    int errorCount = 0;
    uint32_t codes[TPB_MAX_DEVICE_ERROR_CODES] = {0};
    if (TpbGetDeviceErrorCode(device.deviceId, &errorCount, codes) == 0 && errorCount > 0) {
        const int listed = std::min(errorCount, TPB_MAX_DEVICE_ERROR_CODES);
        for (int i = 0; i < listed; ++i) {
            std::string text;
            TpbGetErrorString(device.deviceId, static_cast<int>(codes[i]), text);
            errors.push_back({{"code", codes[i]}, {"description", text}});
        }
    }
    nlohmann::json information;
    // Counts the listed errors, so it stops at TPB_MAX_DEVICE_ERROR_CODES, unlike the count in the
    // text report. It has to be read before the array is moved away.
    information["error_count"] = errors.size();
    information["errors"] = std::move(errors);
    return information;
}

// Keyed by kind name, so a later entry of the same kind replaces an earlier one, and entries of an
// unknown kind are dropped.
nlohmann::json EccInformation(const std::vector<TpbEccDetailInfo>& eccInfo)
{
    nlohmann::json information; // null unless an entry has a kind name
    for (const TpbEccDetailInfo& ecc : eccInfo) {
        const std::string kind = CliGetMemoryTypeName(ecc.deviceType);
        if (kind.empty()) {
            continue;
        }
        information[kind] = {{"singlebit_error_count", ecc.singleBitErrCnt},
                             {"doublebit_error_count", ecc.doubleBitErrCnt}};
    }
    return information;
}

// This overload and the next one pick the converter by record type, which lets the templates below
// serve both documents.
nlohmann::json& ConvertToJson(nlohmann::json& value, const TpbDeviceBaseInfo& info)
{
    return ConvertDeviceInfoToJson(value, info);
}

nlohmann::json& ConvertToJson(nlohmann::json& value, const TpbDeviceDetailInfo& info)
{
    return ConvertDeviceDetailToJson(value, info);
}

// Puts the devices into one flat list without card grouping; used for training and SoC card types.
template <typename Record>
nlohmann::json ServerObject(const TpbProductInfo& product, const std::vector<Record>& list, int count)
{
    nlohmann::json server;
    server["type"] = TextField(product.productName);
    // Set up front so that a machine without devices gives an empty array and not a missing key.
    server["devices"] = nlohmann::json::array();
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // limit.
    const size_t limit = std::min<size_t>(list.size(), static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < limit && i < static_cast<size_t>(HardwareManager::MAX_DEVICES); ++i) {
        nlohmann::json device;
        server["devices"].push_back(ConvertToJson(device, list[i]));
    }
    return server;
}

// Searches the whole list for devices with this card's id, so their order does not matter. A card
// without a match keeps the power "N/A" and has no "devices" key.
template <typename Record>
nlohmann::json CardObject(const TpbCardInfo& card, const std::vector<Record>& list, int count)
{
    nlohmann::json object;
    object["card_id"] = card.cardId;
    object["type"] = TextField(card.cardName);
    object["power"] = "N/A";
    object["card_serial_number"] = TextField(card.serialNumber);
    object["card_manufacturer"] = TextField(card.manufacturer);
    const size_t limit = std::min<size_t>(list.size(), static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < limit && i < static_cast<size_t>(HardwareManager::MAX_DEVICES); ++i) {
        const TpbDeviceBaseInfo& device = Base(list[i]);
        if (device.cardId != card.cardId) {
            continue;
        }
        // The key appears with the first push_back below, so its absence marks the card's first
        // device, whose power stands for the card. Moving the push_back above this test would
        // leave the power at "N/A".
        if (!object.contains("devices")) {
            object["power"] = WithUnit("%f", device.realtimePower, " W");
        }
        nlohmann::json value;
        object["devices"].push_back(ConvertToJson(value, list[i]));
    }
    return object;
}

// Reads the list, builds the document under rootKey and prints it in one piece, so a failed read
// or serialisation prints nothing and comes back as a code.
template <typename Record>
int PrintHardwareDocument(const char* rootKey, const TpbProductInfo& product,
                          int (*readList)(std::vector<Record>&, int&))
{
    std::vector<Record> list;
    int count = 0;
    const int ret = readList(list, count);
    if (ret != 0) {
        return ret;
    }
    nlohmann::json doc;
    nlohmann::json& root = doc[rootKey];
    const int firstCardType = InventoryFirstCardType();
    if (IsTrainingCardType(firstCardType) || IsSocCardType(firstCardType)) {
        root["server"] = ServerObject(product, list, count);
    } else {
        // Bounds the index into product.cards. Without cards the root value stays null.
        const int cards = std::min(product.cardCount, HardwareManager::MAX_CARDS);
        for (int k = 0; k < cards; ++k) {
            root["cards"].push_back(CardObject(product.cards[k], list, count));
        }
    }
    // Has to precede the dump, or the warnings would be missing from the printed text.
    AddWarningsToJson(doc);
    const std::string text = SecurityDump(doc, cliparse::JSON_INDENT);
    if (text.empty()) {
        return RESULT_GENERAL_FAILURE;
    }
    printf("%s\n", text.c_str());
    return 0;
}

} // namespace

// Writes the fields shared by both documents. ConvertDeviceDetailToJson runs it first and then
// adds to or replaces what it wrote.
nlohmann::json& ConvertDeviceInfoToJson(nlohmann::json& value, const TpbDeviceBaseInfo& info)
{
    const std::string used = JsonUsedMemory(info.memorySize, info.memoryUsage);
    value["memory_information"]["total"] = std::to_string(info.memorySize) + " MB";
    // "NA" stands without a unit here, while a usable figure gets " MB".
    value["memory_information"]["used"] = MemoryFiguresInvalid() ? std::string(NA_TEXT) : used + " MB";
    value["device_id"] = info.deviceId;
    value["chip_id"] = info.indexInCard;
    value["chip_name"] = TextField(info.chipName);
    // Nine significant digits are enough to recover the exact single-precision value: 0.85 appears
    // as "0.850000024 V", and a temperature of 45 as "45 C".
    value["voltage"] = Formatted("%.*g", 9, static_cast<double>(info.voltage)) + " V";
    value["temperature"] = Formatted("%.*g", 9, static_cast<double>(info.temperature)) + " C";
    value["health"] = GetHealthStateName(info.health);
    value["ai_core_information"]["ai_core_usage"] = Usage(info.aiCoreUsage);
    if (!IsSocCardType(InventoryFirstCardType())) {
        value["pcie_information"]["bus_id"] = TextField(info.busId);
    }
    // The power of these chips is their card's: no per-chip power in the JSON form.
    if (!IsInferenceChipType(info.chipType)) {
        value["power_information"]["realtime_power"] = WithUnit("%f", info.realtimePower, " W");
    }
    return value;
}

// Extends the brief object, so the base conversion must come first; run later, it would put the
// plain usage number back over the percent text.
nlohmann::json& ConvertDeviceDetailToJson(nlohmann::json& value, const TpbDeviceDetailInfo& info)
{
    ConvertDeviceInfoToJson(value, info.baseInfo);
    const uint32_t* die = info.socDie.dieId;
    value["die_id"] = Formatted("%x-%x-%x-%x-%x", die[0], die[1], die[2], die[3], die[4]);
    // Replaces the object from the base conversion as a whole, so the usage has to be listed
    // again, now as text with a percent sign.
    value["ai_core_information"] = {
        {"ai_core_count", info.aiCoreInfo.aiCoreCount},
        {"ai_core_usage", Percent(Usage(info.baseInfo.aiCoreUsage))},
        {"cube_count", info.aiCoreInfo.cubeCount},
        {"vector_count", info.aiCoreInfo.vectorCount},
    };
    value["cpu_information"] = {
        {"ai_cpu_count", info.cpuCounts[0]},
        {"ai_cpu_usage", Percent(Usage(info.aiCpuUsage))},
        {"control_cpu_count", info.cpuCounts[1]},
        {"control_cpu_frequency", std::to_string(info.controlCpuFreq) + " MHz"},
        {"control_cpu_usage", Percent(Usage(info.controlCpuUsage))},
    };
    const int firstCardType = InventoryFirstCardType();
    // Taken by reference to add to the object: assigning a new one would lose "total" and "used".
    nlohmann::json& memory = value["memory_information"];
    memory["frequency"] = std::to_string(info.memoryInfo.memoryFrequency) + " MHz";
    memory["bandwidth_usage"] =
        IsA2TrainingCardType(firstCardType) ? std::string(NA_TEXT) : Percent(Usage(info.bandwidthUsage));
    // The same condition as in the base conversion, which has already stored "bus_id" in this
    // object.
    if (!IsSocCardType(firstCardType)) {
        const ChipPcieCfgInfo& cfg = info.pcieCfgInfo;
        const bool root = IsRoot();
        nlohmann::json& pcie = value["pcie_information"];
        pcie["domain"] = Formatted("0x%04x", info.pcieDomain);
        pcie["bus"] = Formatted("0x%02x", info.pcieBus);
        pcie["device"] = Formatted("0x%02x", info.pcieDevice);
        pcie["subvendor_id"] = Formatted("0x%04x", cfg.subvendorId);
        pcie["subdevice_id"] = Formatted("0x%04x", cfg.subdeviceId);
        pcie["lnkcap_speed"] = root ? cfg.lnkCapSpeedName : ACCESS_DENIED_TEXT;
        // Root sees a width of 16 as "16x"; other callers see the denial text in all four link
        // fields.
        pcie["lnkcap_width"] = root ? Formatted("%dx", static_cast<int>(cfg.lnkCapWidth)) : ACCESS_DENIED_TEXT;
        pcie["lnksta_speed"] = root ? cfg.lnkStaSpeedName : ACCESS_DENIED_TEXT;
        pcie["lnksta_width"] = root ? Formatted("%dx", static_cast<int>(cfg.lnkStaWidth)) : ACCESS_DENIED_TEXT;
        pcie["cpu_affinity"] = TextField(info.cpuAffinity);
    }
    value["error_information"] = ErrorInformation(info.baseInfo);
    value["ecc_information"] = EccInformation(info.eccInfo);
    return value;
}

int CliHardwareCheckJsonProc(const int* mode)
{
    // Without the device library the text and the JSON output give one code.
    int ret = TpbCheckDeviceLibrary();
    if (ret != 0) {
        return ret;
    }
    TpbProductInfo product{};
    ret = TpbGetProductInfo(&product);
    if (ret != 0) {
        return ret;
    }
    // Checked after the queries, so when the device library is missing its code is returned even
    // for an invalid mode.
    if (mode == nullptr || (*mode != INFO_MODE_BRIEF && *mode != INFO_MODE_DETAIL)) {
        return RESULT_BAD_PARAMETER;
    }
    if (*mode == INFO_MODE_BRIEF) {
        // The record type chosen here decides which Base and ConvertToJson overloads the templates
        // use.
        return PrintHardwareDocument<TpbDeviceBaseInfo>("hardware_brief", product, TpbGetDeviceBaseInfoList);
    }
    return PrintHardwareDocument<TpbDeviceDetailInfo>("hardware_details", product, TpbGetDeviceDetailInfoList);
}
