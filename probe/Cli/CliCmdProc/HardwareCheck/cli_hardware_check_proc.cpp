#include "Cli/CliCmdProc/HardwareCheck/cli_hardware_check_proc.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Business/HardwareCheck/tpb_hardware_check.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Diagnosis/diagnosis.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "HardwareManager/DriverAdapters/adapter_helpers.h"
#include "HardwareManager/DriverAdapters/common_adapter.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "Utils/utils.h"
#include "safestr.h"

const char* const ACCESS_DENIED_TEXT = "<Access denied. Please switch to root and try again.>";

namespace {

using HardwareManager::TextField;

const char* const NA_TEXT = "NA";
const char* const BANDWIDTH_USAGE_NAME = "Bandwidth Usage (%)";
const char* const FLOAT_FORMAT_FAILED = "CliDetailFloatPrint function format the string failed.";
const char* const ROW_FORMAT_FAILED = "OutputRowHelper function format the string failed.";
const char* const PCIE_FORMAT_FAILED = "CliDetailPcieInfoPrint function format the string failed.";

constexpr int MAX_DETAILED_DEVICES = 16;
constexpr int MAX_ECC_ENTRIES = 4;
constexpr uint32_t UNAVAILABLE = 0xFFFFFFFF;
constexpr float USAGE_SCALE = 0.00001f;
constexpr size_t CELL_SIZE = 64;
constexpr size_t VALUE_SIZE = 40;

const char* const BRIEF_BAR =
    "|=========================+======================================+======================|\n";
const char* const BRIEF_ROW_LINE =
    "+-------------------------+--------------------------------------+----------------------+\n";
const char* const CARD_BAR =
    "+=========================+======================================+======================+\n";

// Formats into the buffer; false, with the buffer emptied, on failure.
template <size_t N, typename... Args> bool FormatInto(char (&buffer)[N], const char* format, Args... args)
{
    if (snprintf_s(buffer, N, N - 1, format, args...) < 0) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

// The formatted text, or "" when formatting fails.
template <typename... Args> std::string Formatted(const char* format, Args... args)
{
    char buffer[CELL_SIZE] = {0};
    return FormatInto(buffer, format, args...) ? std::string(buffer) : std::string();
}

using HardwareManager::InventoryFirstCardType;

bool IsRoot()
{
    return geteuid() == 0;
}

bool MemoryFiguresInvalid()
{
    return HardwareManager::MemoryUsageInvalid.load();
}

// Signed fields are shown sign-extended, so that only unsigned ones can
// equal the unavailable marker.
uint64_t Signed(int32_t value)
{
    return static_cast<uint64_t>(static_cast<int64_t>(value));
}

// Usage figures are unsigned percentages; 0xFFFFFFFF marks one that is not
// available.
uint32_t Usage(int32_t value)
{
    return static_cast<uint32_t>(value);
}

const TpbDeviceBaseInfo& Base(const TpbDeviceBaseInfo& record)
{
    return record;
}

const TpbDeviceBaseInfo& Base(const TpbDeviceDetailInfo& record)
{
    return record.baseInfo;
}

// Splits the device list into the groups of the product record's cards:
// card k's devices follow those of cards 0..k-1. A card without devices has
// no group.
class CardGroups {
public:
    explicit CardGroups(const TpbProductInfo& productValue)
        : product(productValue), cardLimit(std::min(std::max(productValue.cardCount, 0), HardwareManager::MAX_CARDS))
    {
    }

    // The card whose group begins at device index i, or -1.
    int CardStartingAt(int index)
    {
        while (next < cardLimit && product.cards[next].deviceCount <= 0) {
            ++next;
        }
        if (next >= cardLimit || index != start) {
            return -1;
        }
        const int card = next++;
        start += product.cards[card].deviceCount;
        return card;
    }

private:
    const TpbProductInfo& product;
    const int cardLimit;
    int next = 0;
    int start = 0;
};

// ------------------------------------------------------------ brief table

struct BriefCells {
    char memory[CELL_SIZE] = {0};
    char voltage[CELL_SIZE] = {0};
    char temperature[CELL_SIZE] = {0};
    char aiCore[CELL_SIZE] = {0};
    const char* health = "";
};

BriefCells MakeBriefCells(const TpbDeviceBaseInfo& device, const char* reportName, bool usedMemoryUnknown)
{
    BriefCells cells;
    const uint64_t used = UsedMemoryMb(device.memorySize, device.memoryUsage, reportName);
    if (usedMemoryUnknown) {
        FormatInto(cells.memory, "%s/%ldMB", NA_TEXT, static_cast<long>(device.memorySize));
    } else {
        FormatInto(cells.memory, "%ldMB/%ldMB", static_cast<long>(used), static_cast<long>(device.memorySize));
    }
    FormatInto(cells.voltage, "%.2fV", static_cast<double>(device.voltage));
    FormatInto(cells.temperature, "%.0fC", static_cast<double>(device.temperature));
    if (Usage(device.aiCoreUsage) == UNAVAILABLE) {
        FormatInto(cells.aiCore, "%s", NA_TEXT);
    } else {
        FormatInto(cells.aiCore, "%u%%", Usage(device.aiCoreUsage));
    }
    cells.health = GetHealthStateName(device.health);
    return cells;
}

void PrintBriefChipMode(const TpbProductInfo& product, const std::vector<TpbDeviceBaseInfo>& list, int count)
{
    CliPrintBriefBanner();
    printf("| Type                    | NPU Count                            |                      |\n");
    printf("%s", BRIEF_ROW_LINE);
    printf("| Device ID               | Health           Used Memory         | Temperature  Voltage |\n");
    printf("| Chip Name               | Bus ID           AI Core Usage       | Power                |\n");
    printf("%s", BRIEF_BAR);
    printf("| %-24s| %-37d| %-21s|\n", TextField(product.productName).c_str(), count, "");
    for (size_t i = 0; i < list.size() && static_cast<int64_t>(i) < count; ++i) {
        const TpbDeviceBaseInfo& device = list[i];
        printf("%s", BRIEF_ROW_LINE);
        const BriefCells cells = MakeBriefCells(device, "CliTestOutputInfoBaseChipResult", false);
        printf("| %-24d| %-17s%-20s| %-13s%-8s|\n", device.deviceId, cells.health, cells.memory, cells.temperature,
               cells.voltage);
        char power[CELL_SIZE] = {0};
        FormatInto(power, "%.1fW", static_cast<double>(device.realtimePower));
        printf("| %-24s| %-17s%-20s| %-21s|\n", TextField(device.chipName).c_str(), TextField(device.busId).c_str(),
               cells.aiCore, power);
    }
    printf("%s", CARD_BAR);
}

void PrintCardLine(const TpbDeviceBaseInfo& device, const TpbCardInfo& card)
{
    char power[CELL_SIZE] = {0};
    const bool formatted = device.realtimePower > 0
                               ? FormatInto(power, "%.1fW", static_cast<double>(device.realtimePower))
                               : FormatInto(power, "%s", NA_TEXT);
    if (!formatted) {
        printf("%s", ROW_FORMAT_FAILED);
        return;
    }
    printf("| %-5d%-19s| %-37u| %-21s|\n", device.cardId, TextField(card.cardName).c_str(),
           static_cast<unsigned int>(card.deviceCount), power);
}

void CliTestBaseCardModeDevInfoPrint(const TpbProductInfo& product, const std::vector<TpbDeviceBaseInfo>& list,
                                     int count)
{
    CliPrintBriefBanner();
    printf("| Card   Type             | NPU Count                            | Real-time Card Power |\n");
    printf("%s", BRIEF_ROW_LINE);
    printf("| Chip   Name             | Health           Used Memory         | Temperature  Voltage |\n");
    printf("| Device ID               | Bus ID           AI Core Usage       |                      |\n");
    printf("%s", BRIEF_BAR);
    CardGroups groups(product);
    bool firstCard = true;
    for (size_t i = 0; i < list.size() && static_cast<int64_t>(i) < count; ++i) {
        const TpbDeviceBaseInfo& device = list[i];
        const int card = groups.CardStartingAt(static_cast<int>(i));
        if (card >= 0) {
            if (!firstCard) {
                printf("%s", CARD_BAR);
            }
            firstCard = false;
            PrintCardLine(device, product.cards[card]);
        }
        printf("%s", BRIEF_ROW_LINE);
        const BriefCells cells = MakeBriefCells(device, "CliTestBaseCardModeDevInfoPrint", MemoryFiguresInvalid());
        printf("|    %-5d%-16s| %-17s%-20s| %-13s%-8s|\n", device.indexInCard, TextField(device.chipName).c_str(),
               cells.health, cells.memory, cells.temperature, cells.voltage);
        const std::string busId = TextField(device.busId);
        printf("|    %-5d%-16s| %-17s%-20s| %-21s|\n", device.deviceId, "", busId.empty() ? NA_TEXT : busId.c_str(),
               cells.aiCore, "");
    }
    printf("%s", BRIEF_BAR);
}

// ------------------------------------------------------- detailed report

struct DetailLevels {
    int device; // device lines
    int detail; // lines below a heading
    int ecc;    // ECC counters
};

void PrintCardHeader(const TpbCardInfo& card, const TpbDeviceBaseInfo& firstDevice, int firstCardType)
{
    if (IsSocCardType(firstCardType)) {
        CliDetailLinePrint("Type", TextField(card.cardName), 2);
        return;
    }
    CliDetailLinePrint("Type", TextField(card.cardName), 1);
    const std::string manufacturer = TextField(card.manufacturer);
    if (!manufacturer.empty()) {
        CliDetailLinePrint("Card Manufacturer", manufacturer, 1);
    }
    const std::string serialNumber = TextField(card.serialNumber);
    if (!serialNumber.empty()) {
        CliDetailLinePrint("Card Serial Number", serialNumber, 1);
    }
    CliDetailUintPrint("Card ID", Signed(card.cardId), 1);
    if (firstDevice.realtimePower > 0) {
        CliDetailFloatPrint("Real-time Card Power (W)", 1, firstDevice.realtimePower);
    } else {
        CliDetailLinePrint("Real-time Card Power (W)", NA_TEXT, 1);
    }
    CliDetailUintPrint("Device Count", Signed(card.deviceCount), 1);
}

void PrintDeviceLines(const TpbDeviceDetailInfo& detail, uint64_t usedMemory, bool chipMode, const DetailLevels& at)
{
    const TpbDeviceBaseInfo& device = detail.baseInfo;
    CliDetailLinePrint("Chip Name", TextField(device.chipName), at.device);
    CliDetailUintPrint("Device ID", Signed(device.deviceId), at.device);
    CliDetailUintPrint("Chip ID", Signed(device.indexInCard), at.device);
    const uint32_t* die = detail.socDie.dieId;
    char dieText[CELL_SIZE] = {0};
    if (FormatInto(dieText, "%x-%x-%x-%x-%x", die[0], die[1], die[2], die[3], die[4])) {
        CliDetailLinePrint("DIE ID", dieText, at.device);
    }
    CliDetailLinePrint("AI Core Information", "", at.device);
    CliDetailUintPrint("AI Core Count", Signed(detail.aiCoreInfo.aiCoreCount), at.detail);
    CliDetailUintPrint("AI Core Usage (%)", Usage(device.aiCoreUsage), at.detail);
    CliDetailUintPrint("Cube Count", Signed(detail.aiCoreInfo.cubeCount), at.detail);
    CliDetailUintPrint("Vector Count", Signed(detail.aiCoreInfo.vectorCount), at.detail);
    CliDetailLinePrint("CPU Information", "", at.device);
    CliDetailUintPrint("AI CPU Count", Signed(detail.cpuCounts[0]), at.detail);
    CliDetailUintPrint("AI CPU Usage (%)", Usage(detail.aiCpuUsage), at.detail);
    CliDetailUintPrint("Control CPU Count", Signed(detail.cpuCounts[1]), at.detail);
    CliDetailUintPrint("Control CPU Usage (%)", Usage(detail.controlCpuUsage), at.detail);
    CliDetailUintPrint("Control CPU Frequency (MHz)", detail.controlCpuFreq, at.detail);
    CliDetailLinePrint("Memory Information", "", at.device);
    CliDetailUintPrint("Total (MB)", device.memorySize, at.detail);
    if (MemoryFiguresInvalid()) {
        CliDetailLinePrint("Used (MB)", NA_TEXT, at.detail);
    } else {
        CliDetailUintPrint("Used (MB)", usedMemory, at.detail);
    }
    CliDetailUintPrint(BANDWIDTH_USAGE_NAME, Usage(detail.bandwidthUsage), at.detail);
    CliDetailUintPrint("Frequency (MHz)", detail.memoryInfo.memoryFrequency, at.detail);
    if (chipMode) {
        CliDetailLinePrint("Power Information", "", at.device);
        CliDetailFloatPrint("Real-time Power (W)", at.detail, std::trunc(device.realtimePower));
    }
    CliDetailFloatPrint("Temperature (C)", at.device, device.temperature);
    CliDetailLinePrint("voltage (V)", Formatted("%f", static_cast<double>(device.voltage)), at.device);
    CliDetailLinePrint("health", GetHealthStateName(device.health), at.device);
}

// One link width as "<n>x", or false after the printer's failure message.
bool LinkWidthText(uint32_t width, std::string& text)
{
    char buffer[CELL_SIZE] = {0};
    if (!FormatInto(buffer, "%ux", width)) {
        printf("%s", PCIE_FORMAT_FAILED);
        return false;
    }
    text = buffer;
    return true;
}

void CliDetailPcieInfoPrint(const TpbDeviceDetailInfo& detail, const DetailLevels& at)
{
    const ChipPcieCfgInfo& pcie = detail.pcieCfgInfo;
    CliDetailLinePrint("PCIe Information", "", at.device);
    CliDetailFormatPrint("Domain", detail.pcieDomain, at.detail, "0x%04llx");
    CliDetailFormatPrint("Bus", detail.pcieBus, at.detail, "0x%02llx");
    CliDetailFormatPrint("Device", detail.pcieDevice, at.detail, "0x%02llx");
    CliDetailLinePrint("Bus ID", TextField(detail.baseInfo.busId), at.detail);
    CliDetailFormatPrint("Subvendor ID", pcie.subvendorId, at.detail, "0x%04llx");
    CliDetailFormatPrint("Subdevice ID", pcie.subdeviceId, at.detail, "0x%04llx");
    const bool root = IsRoot();
    std::string capWidth = ACCESS_DENIED_TEXT;
    std::string staWidth = ACCESS_DENIED_TEXT;
    CliDetailLinePrint("LnkCap Speed", root ? pcie.lnkCapSpeedName : ACCESS_DENIED_TEXT, at.detail);
    if (root && !LinkWidthText(pcie.lnkCapWidth, capWidth)) {
        return;
    }
    CliDetailLinePrint("LnkCap Width", capWidth, at.detail);
    CliDetailLinePrint("LnkSta Speed", root ? pcie.lnkStaSpeedName : ACCESS_DENIED_TEXT, at.detail);
    if (root && !LinkWidthText(pcie.lnkStaWidth, staWidth)) {
        return;
    }
    CliDetailLinePrint("LnkSta Width", staWidth, at.detail);
    CliDetailLinePrint("CPU Affinity", TextField(detail.cpuAffinity), at.detail);
}

void PrintErrorSection(const TpbDeviceBaseInfo& device, const DetailLevels& at)
{
    int errorCount = 0;
    uint32_t codes[TPB_MAX_DEVICE_ERROR_CODES] = {0};
    if (TpbGetDeviceErrorCode(device.deviceId, &errorCount, codes) != 0) {
        return;
    }
    CliDetailLinePrint("Error Information", "", at.device);
    CliDetailUintPrint("Error Count", Signed(errorCount), at.device);
    const int listed = std::min(errorCount, TPB_MAX_DEVICE_ERROR_CODES);
    for (int i = 0; i < listed; ++i) {
        std::string text;
        TpbGetErrorString(device.deviceId, static_cast<int>(codes[i]), text);
        CliDetailUintPrint(text, codes[i], at.detail);
    }
}

void CliDetailEccInfoPrint(const TpbDeviceDetailInfo& detail, const DetailLevels& at)
{
    CliDetailLinePrint("ECC Information", "", at.device);
    const size_t entries = std::min(detail.eccInfo.size(), static_cast<size_t>(MAX_ECC_ENTRIES));
    for (size_t i = 0; i < entries; ++i) {
        const TpbEccDetailInfo& ecc = detail.eccInfo[i];
        int32_t singleBit = 0;
        int32_t doubleBit = 0;
        if (SizeToInt32(ecc.singleBitErrCnt, singleBit) != 0) {
            TLOG_ERROR << "an error occurred during TpbEccDetailInfo.singleBitErrCnt convert to int32_t";
            printf("Some errors have occurred and the results may be error");
            return;
        }
        if (SizeToInt32(ecc.doubleBitErrCnt, doubleBit) != 0) {
            TLOG_ERROR << "an error occurred during TpbEccDetailInfo.doubleBitErrCnt convert to int32_t";
            printf("Some errors have occurred and the results may be error");
            return;
        }
        CliDetailLinePrint(CliGetMemoryTypeName(ecc.deviceType), ecc.enableFlag ? "Enabled" : "Disabled", at.detail);
        CliDetailUintPrint("Single-Bit Error Count", Signed(singleBit), at.ecc);
        CliDetailUintPrint("Double-Bit Error Count", Signed(doubleBit), at.ecc);
    }
}

void PrintProductLines(const TpbProductInfo& product, int deviceCount, int firstCardType)
{
    // These card types report their devices by quantity in the detailed report.
    if (IsNon520BSocCardType(firstCardType)) {
        CliDetailUintPrint("Device Quantity", Signed(deviceCount), 0);
    } else if (IsTrainingCardType(product.cardType)) {
        CliDetailLinePrint("Type", TextField(product.productName), 0);
        CliDetailUintPrint("NPU Count", Signed(product.cardCount), 0);
    } else {
        CliDetailUintPrint("Card Quantity", Signed(product.cardCount), 0);
    }
}

// ------------------------------------------------------------------ JSON

// Used memory of the JSON form, within the signed 32-bit range; "" after
// the abnormal-value record when the figures do not give one.
std::string JsonUsedMemory(uint64_t memoryTotal, int32_t memoryUsage)
{
    const float scaledUsage = static_cast<float>(Usage(memoryUsage)) * USAGE_SCALE;
    if (memoryTotal != 0 && static_cast<float>(INT32_MAX / memoryTotal) > scaledUsage) {
        const float used = static_cast<float>(memoryTotal * Usage(memoryUsage)) * USAGE_SCALE;
        // Rounding to single precision may still land on 2^31.
        if (used < 2147483648.0f) {
            return std::to_string(static_cast<uint32_t>(static_cast<int32_t>(used)));
        }
    }
    TLOG_NAMED(Common::LEVEL_WARN, "ConvertDeviceInfoToJson") << "abnormal value.";
    return "0";
}

std::string WithUnit(const char* format, double value, const char* unit)
{
    return Formatted(format, value) + unit;
}

std::string Percent(uint32_t value)
{
    return std::to_string(value) + "%";
}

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
    information["error_count"] = errors.size();
    information["errors"] = std::move(errors);
    return information;
}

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

nlohmann::json& ConvertToJson(nlohmann::json& value, const TpbDeviceBaseInfo& info)
{
    return ConvertDeviceInfoToJson(value, info);
}

nlohmann::json& ConvertToJson(nlohmann::json& value, const TpbDeviceDetailInfo& info)
{
    return ConvertDeviceDetailToJson(value, info);
}

template <typename Record>
nlohmann::json ServerObject(const TpbProductInfo& product, const std::vector<Record>& list, int count)
{
    nlohmann::json server;
    server["type"] = TextField(product.productName);
    server["devices"] = nlohmann::json::array();
    const size_t limit = std::min<size_t>(list.size(), static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < limit && i < static_cast<size_t>(HardwareManager::MAX_DEVICES); ++i) {
        nlohmann::json device;
        server["devices"].push_back(ConvertToJson(device, list[i]));
    }
    return server;
}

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
        if (!object.contains("devices")) {
            object["power"] = WithUnit("%f", device.realtimePower, " W");
        }
        nlohmann::json value;
        object["devices"].push_back(ConvertToJson(value, list[i]));
    }
    return object;
}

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
        const int cards = std::min(product.cardCount, HardwareManager::MAX_CARDS);
        for (int k = 0; k < cards; ++k) {
            root["cards"].push_back(CardObject(product.cards[k], list, count));
        }
    }
    AddWarningsToJson(doc);
    const std::string text = SecurityDump(doc, cliparse::JSON_INDENT);
    if (text.empty()) {
        return RESULT_GENERAL_FAILURE;
    }
    printf("%s\n", text.c_str());
    return 0;
}

} // namespace

// ------------------------------------------------------------ brief table

void CliPrintBriefBanner()
{
    printf("%s", BRIEF_BAR);
    printf("| %-18s%-36s%-32s|\n", cliparse::PROGRAM_NAME, cliparse::PROBE_VERSION, "Brief Information");
    printf("%s", BRIEF_BAR);
}

uint64_t UsedMemoryMb(uint64_t memoryTotal, int32_t memoryUsage, const char* reportName)
{
    const float scaledUsage = static_cast<float>(Usage(memoryUsage)) * USAGE_SCALE;
    if (memoryTotal != 0 && static_cast<float>(UINT64_MAX / memoryTotal) > scaledUsage) {
        return static_cast<uint64_t>(static_cast<float>(memoryTotal * Usage(memoryUsage)) * USAGE_SCALE);
    }
    TLOG_NAMED(Common::LEVEL_WARN, reportName) << "abnormal value.";
    return 0;
}

int CliTestOutputInfoBaseChipResult(int ret, std::vector<TpbDeviceBaseInfo> list, int count)
{
    TpbProductInfo product{};
    TpbGetProductInfo(&product);
    if (ret != 0) {
        ShowErrorCode(ret);
        return 0;
    }
    if (IsTrainingCardType(InventoryFirstCardType())) {
        PrintBriefChipMode(product, list, count);
    } else {
        CliTestBaseCardModeDevInfoPrint(product, list, count);
    }
    return 0;
}

int CliHardwareCheckBriefProc()
{
    std::vector<TpbDeviceBaseInfo> list;
    int count = 0;
    int ret = TpbCheckDeviceLibrary();
    if (ret == 0) {
        ret = TpbGetDeviceBaseInfoList(list, count);
    }
    CliTestOutputInfoBaseChipResult(ret, list, count);
    return ret;
}

// ------------------------------------------------------- detailed report

void CliDetailLinePrint(const std::string& name, const std::string& value, int level)
{
    if (name.empty()) {
        return;
    }
    const int indent = 4 * level;
    if (value.empty()) {
        printf("%-*s%s\n", indent, "", name.c_str());
        return;
    }
    const int width = (10 - level) * 4;
    printf("%-*s%-*.*s : %s\n", indent, "", width, width, name.c_str(), value.c_str());
}

void CliDetailFormatPrint(const std::string& name, uint64_t value, int level, const char* format)
{
    char buffer[VALUE_SIZE] = {0};
    if (FormatInto(buffer, format, static_cast<unsigned long long>(value))) {
        CliDetailLinePrint(name, buffer, level);
    }
}

void CliDetailUintPrint(const std::string& name, uint64_t value, int level)
{
    char buffer[VALUE_SIZE] = {0};
    if (value == UNAVAILABLE || (name == BANDWIDTH_USAGE_NAME && IsA2TrainingCardType(InventoryFirstCardType()))) {
        CliDetailLinePrint(name, NA_TEXT, level);
        return;
    }
    if (!FormatInto(buffer, "%llu", static_cast<unsigned long long>(value))) {
        printf("%s", FLOAT_FORMAT_FAILED);
        return;
    }
    CliDetailLinePrint(name, buffer, level);
}

void CliDetailFloatPrint(const std::string& name, int level, float value)
{
    char buffer[VALUE_SIZE] = {0};
    if (!FormatInto(buffer, "%.*f", 1, static_cast<double>(value))) {
        printf("%s", FLOAT_FORMAT_FAILED);
        return;
    }
    CliDetailLinePrint(name, buffer, level);
}

const char* CliGetMemoryTypeName(int memoryType)
{
    static const char* const names[] = {"DDR", "SRAM", "HBM", "NPU"};
    if (memoryType < 0 || memoryType >= static_cast<int>(sizeof(names) / sizeof(names[0]))) {
        return "";
    }
    return names[memoryType];
}

int CliDetailDeviceInfoPrint()
{
    TpbProductInfo product{};
    TpbGetProductInfo(&product);
    std::vector<TpbDeviceDetailInfo> list;
    int count = 0;
    int ret = TpbCheckDeviceLibrary();
    if (ret == 0) {
        ret = TpbGetDeviceDetailInfoList(list, count);
    }
    if (ret != 0) {
        ShowErrorCode(ret);
        return ret;
    }
    const int firstCardType = InventoryFirstCardType();
    const bool chipMode = IsTrainingCardType(firstCardType);
    const int h = chipMode ? 1 : 0;
    const DetailLevels at{2 - h, 3 - h, 4 - h};

    printf("================================Product Details===============================\n");
    CliDetailLinePrint(cliparse::PROGRAM_NAME, cliparse::PROBE_VERSION, 0);
    printf("\n");
    PrintProductLines(product, count, firstCardType);

    CardGroups groups(product);
    const int reported = std::min({count, MAX_DETAILED_DEVICES, static_cast<int>(list.size())});
    for (int i = 0; i < reported; ++i) {
        const TpbDeviceDetailInfo& detail = list[i];
        if (!chipMode) {
            const int card = groups.CardStartingAt(i);
            if (card >= 0) {
                PrintCardHeader(product.cards[card], detail.baseInfo, firstCardType);
            }
        }
        const uint64_t used =
            UsedMemoryMb(detail.baseInfo.memorySize, detail.baseInfo.memoryUsage, "CliDetailDeviceInfoPrint");
        PrintDeviceLines(detail, used, chipMode, at);
        if (!IsSocCardType(firstCardType)) {
            CliDetailPcieInfoPrint(detail, at);
        }
        PrintErrorSection(detail.baseInfo, at);
        CliDetailEccInfoPrint(detail, at);
        printf("\n");
    }
    return 0;
}

// ------------------------------------------------------------------ JSON

nlohmann::json& ConvertDeviceInfoToJson(nlohmann::json& value, const TpbDeviceBaseInfo& info)
{
    const std::string used = JsonUsedMemory(info.memorySize, info.memoryUsage);
    value["memory_information"]["total"] = std::to_string(info.memorySize) + " MB";
    value["memory_information"]["used"] = MemoryFiguresInvalid() ? std::string(NA_TEXT) : used + " MB";
    value["device_id"] = info.deviceId;
    value["chip_id"] = info.indexInCard;
    value["chip_name"] = TextField(info.chipName);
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

nlohmann::json& ConvertDeviceDetailToJson(nlohmann::json& value, const TpbDeviceDetailInfo& info)
{
    ConvertDeviceInfoToJson(value, info.baseInfo);
    const uint32_t* die = info.socDie.dieId;
    value["die_id"] = Formatted("%x-%x-%x-%x-%x", die[0], die[1], die[2], die[3], die[4]);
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
    nlohmann::json& memory = value["memory_information"];
    memory["frequency"] = std::to_string(info.memoryInfo.memoryFrequency) + " MHz";
    memory["bandwidth_usage"] =
        IsA2TrainingCardType(firstCardType) ? std::string(NA_TEXT) : Percent(Usage(info.bandwidthUsage));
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
    if (mode == nullptr || (*mode != INFO_MODE_BRIEF && *mode != INFO_MODE_DETAIL)) {
        return RESULT_BAD_PARAMETER;
    }
    if (*mode == INFO_MODE_BRIEF) {
        return PrintHardwareDocument<TpbDeviceBaseInfo>("hardware_brief", product, TpbGetDeviceBaseInfoList);
    }
    return PrintHardwareDocument<TpbDeviceDetailInfo>("hardware_details", product, TpbGetDeviceDetailInfoList);
}

int CliHardwareCheckProc(const int* mode)
{
    if (IsJsonOutput()) {
        const int ret = CliHardwareCheckJsonProc(mode);
        if (ret != 0) {
            ShowErrorCode(ret);
        }
        return ret;
    }
    if (mode != nullptr && *mode == INFO_MODE_BRIEF) {
        return CliHardwareCheckBriefProc();
    }
    if (mode != nullptr && *mode == INFO_MODE_DETAIL) {
        return CliDetailDeviceInfoPrint();
    }
    return RESULT_BAD_PARAMETER;
}
