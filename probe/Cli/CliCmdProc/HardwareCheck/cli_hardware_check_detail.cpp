// The detailed per-device report of the info command.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Cli/CliCmdProc/HardwareCheck/cli_hardware_check_common.h"
#include "Cli/CliCmdProc/HardwareCheck/cli_hardware_check_proc.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Common/log.h"
#include "Component/Diagnosis/diagnosis.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_types.h"
#include "Utils/utils.h"

using HardwareCheckOutput::CardGroups;
using HardwareCheckOutput::CELL_SIZE;
using HardwareCheckOutput::FormatInto;
using HardwareCheckOutput::Formatted;
using HardwareCheckOutput::IsRoot;
using HardwareCheckOutput::MemoryFiguresInvalid;
using HardwareCheckOutput::NA_TEXT;
using HardwareCheckOutput::Signed;
using HardwareCheckOutput::TextField;
using HardwareCheckOutput::UNAVAILABLE;
using HardwareCheckOutput::Usage;
using HardwareManager::InventoryFirstCardType;

namespace {

// Doubles as a key: CliDetailUintPrint compares each name with this text to put "NA" on the A2
// training card types, so a caller that spells the label another way loses that case.
const char* const BANDWIDTH_USAGE_NAME = "Bandwidth Usage (%)";
// Printed by CliDetailUintPrint as well as CliDetailFloatPrint when the value cannot be formatted.
const char* const FLOAT_FORMAT_FAILED = "CliDetailFloatPrint function format the string failed.";
const char* const PCIE_FORMAT_FAILED = "CliDetailPcieInfoPrint function format the string failed.";

constexpr int MAX_DETAILED_DEVICES = 16;
// Limits the text report; EccInformation applies no such limit to the JSON document.
constexpr int MAX_ECC_ENTRIES = 4;
// A 64-bit decimal needs at most 20 digits and fits with room to spare. A float near 3.4e38 needs
// 41 characters with its one decimal and does not fit.
constexpr size_t VALUE_SIZE = 40;

// Indentation levels of one report, fixed once in CliDetailDeviceInfoPrint: 2, 3 and 4 below a
// card header, or 1, 2 and 3 in chip mode, where no card header is printed.
struct DetailLevels {
    int device; // device lines
    int detail; // lines below a heading
    int ecc;    // ECC counters
};

// Called before the first device of a card and never in chip mode. The power shown for the card is
// read from that first device's record. SoC card types get the type line alone, at level 2 so that
// it lines up with the device lines that follow.
void PrintCardHeader(const TpbCardInfo& card, const TpbDeviceBaseInfo& firstDevice, int firstCardType)
{
    if (IsSocCardType(firstCardType)) {
        CliDetailLinePrint("Type", TextField(card.cardName), 2);
        return;
    }
    CliDetailLinePrint("Type", TextField(card.cardName), 1);
    const std::string manufacturer = TextField(card.manufacturer);
    // CliDetailLinePrint turns an empty value into a bare heading, so an unknown manufacturer or
    // serial number has to be left out here.
    if (!manufacturer.empty()) {
        CliDetailLinePrint("Card Manufacturer", manufacturer, 1);
    }
    const std::string serialNumber = TextField(card.serialNumber);
    if (!serialNumber.empty()) {
        CliDetailLinePrint("Card Serial Number", serialNumber, 1);
    }
    CliDetailUintPrint("Card ID", Signed(card.cardId), 1);
    // Zero or a negative figure counts as no reading: 0 gives "NA", while 12.34 gives "12.3".
    if (firstDevice.realtimePower > 0) {
        CliDetailFloatPrint("Real-time Card Power (W)", 1, firstDevice.realtimePower);
    } else {
        CliDetailLinePrint("Real-time Card Power (W)", NA_TEXT, 1);
    }
    CliDetailUintPrint("Device Count", Signed(card.deviceCount), 1);
}

// Prints the lines of one device in fixed order. Usage figures pass through Usage, so that -1
// becomes the marker CliDetailUintPrint shows as "NA"; counts and ids pass through Signed, which
// keeps the sign bits.
void PrintDeviceLines(const TpbDeviceDetailInfo& detail, uint64_t usedMemory, bool chipMode, const DetailLevels& at)
{
    const TpbDeviceBaseInfo& device = detail.baseInfo;
    CliDetailLinePrint("Chip Name", TextField(device.chipName), at.device);
    CliDetailUintPrint("Device ID", Signed(device.deviceId), at.device);
    CliDetailUintPrint("Chip ID", Signed(device.indexInCard), at.device);
    const uint32_t* die = detail.socDie.dieId;
    char dieText[CELL_SIZE] = {0};
    // When the five words do not format into the cell, the DIE ID line is left out and the report
    // goes on.
    if (FormatInto(dieText, "%x-%x-%x-%x-%x", die[0], die[1], die[2], die[3], die[4])) {
        CliDetailLinePrint("DIE ID", dieText, at.device);
    }
    // The empty value makes CliDetailLinePrint print the name alone, as a heading for the deeper
    // lines below.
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
    // The total does not depend on this flag and stays visible; just the used figure is withheld.
    if (MemoryFiguresInvalid()) {
        CliDetailLinePrint("Used (MB)", NA_TEXT, at.detail);
    } else {
        CliDetailUintPrint("Used (MB)", usedMemory, at.detail);
    }
    CliDetailUintPrint(BANDWIDTH_USAGE_NAME, Usage(detail.bandwidthUsage), at.detail);
    CliDetailUintPrint("Frequency (MHz)", detail.memoryInfo.memoryFrequency, at.detail);
    // In chip mode no card header has shown a power figure, so it appears with each device. The
    // fraction is dropped before the one-decimal printer runs: 67.8 W is shown as "67.0".
    if (chipMode) {
        CliDetailLinePrint("Power Information", "", at.device);
        CliDetailFloatPrint("Real-time Power (W)", at.detail, std::trunc(device.realtimePower));
    }
    CliDetailFloatPrint("Temperature (C)", at.device, device.temperature);
    // Formatted with six decimals, because CliDetailFloatPrint would round to one and show 0.85 V
    // as "0.9".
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

// Not called for SoC card types. The link speeds and widths need root; the other fields are
// printed for any caller. A width that cannot be formatted ends the section, so the lines after it
// are missing.
void CliDetailPcieInfoPrint(const TpbDeviceDetailInfo& detail, const DetailLevels& at)
{
    const ChipPcieCfgInfo& pcie = detail.pcieCfgInfo;
    CliDetailLinePrint("PCIe Information", "", at.device);
    // The "ll" in these formats must stay, since CliDetailFormatPrint passes an unsigned long
    // long. Domain 1 prints as "0x0001", bus 0xc1 as "0xc1".
    CliDetailFormatPrint("Domain", detail.pcieDomain, at.detail, "0x%04llx");
    CliDetailFormatPrint("Bus", detail.pcieBus, at.detail, "0x%02llx");
    CliDetailFormatPrint("Device", detail.pcieDevice, at.detail, "0x%02llx");
    CliDetailLinePrint("Bus ID", TextField(detail.baseInfo.busId), at.detail);
    CliDetailFormatPrint("Subvendor ID", pcie.subvendorId, at.detail, "0x%04llx");
    CliDetailFormatPrint("Subdevice ID", pcie.subdeviceId, at.detail, "0x%04llx");
    // Asked once, so that the four link fields agree with each other.
    const bool root = IsRoot();
    // Both widths start as the denial text, which is what remains when the caller is not root and
    // LinkWidthText is skipped by the short-circuit below.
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

// A failed query leaves the whole section out, whereas a device without errors still gets the
// heading and a count of 0.
void PrintErrorSection(const TpbDeviceBaseInfo& device, const DetailLevels& at)
{
    int errorCount = 0;
    uint32_t codes[TPB_MAX_DEVICE_ERROR_CODES] = {0};
    if (TpbGetDeviceErrorCode(device.deviceId, &errorCount, codes) != 0) {
        return;
    }
    CliDetailLinePrint("Error Information", "", at.device);
    CliDetailUintPrint("Error Count", Signed(errorCount), at.device);
    // The count printed above is the query's own; the loop must stop at the size of the code
    // buffer. A negative count lists nothing.
    const int listed = std::min(errorCount, TPB_MAX_DEVICE_ERROR_CODES);
    for (int i = 0; i < listed; ++i) {
        // Declared inside the loop so that no description carries over to the next code. If it
        // stays empty, CliDetailLinePrint drops the line.
        std::string text;
        TpbGetErrorString(device.deviceId, static_cast<int>(codes[i]), text);
        CliDetailUintPrint(text, codes[i], at.detail);
    }
}

// Both counters of an entry are converted before any of its lines is printed, so a count that does
// not fit 32 bits never leaves half an entry. The failure ends the section; entries already
// printed remain.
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

// The first card's type is tested before the product's own card type, so the quantity form wins
// when both could apply.
void PrintProductLines(const TpbProductInfo& product, int deviceCount, int firstCardType)
{
    // These card types report their devices by quantity in the detailed report.
    if (IsNon520BSocCardType(firstCardType)) {
        // The full count, although the report itself stops at MAX_DETAILED_DEVICES.
        CliDetailUintPrint("Device Quantity", Signed(deviceCount), 0);
    } else if (IsTrainingCardType(product.cardType)) {
        CliDetailLinePrint("Type", TextField(product.productName), 0);
        CliDetailUintPrint("NPU Count", Signed(product.cardCount), 0);
    } else {
        CliDetailUintPrint("Card Quantity", Signed(product.cardCount), 0);
    }
}

} // namespace

// Indent and name field add up to 40 columns at any level used here (0 to 4), which keeps the
// colons in one column: level 2 gives 8 blanks and a 32-character name, level 4 gives 16 and 24.
// Longer names are cut to the field.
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

// `format` must hold exactly one conversion for an unsigned long long; the cast matches it on
// platforms where uint64_t is another type.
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
    // The name is compared before the card type is asked for, so ordinary lines cost no inventory
    // lookup.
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
    // The 1 is the precision taken by the star: 42.37 prints as "42.4".
    if (!FormatInto(buffer, "%.*f", 1, static_cast<double>(value))) {
        printf("%s", FLOAT_FORMAT_FAILED);
        return;
    }
    CliDetailLinePrint(name, buffer, level);
}

// Returns string literals, so nothing is to be freed. The empty name for an unknown kind makes
// CliDetailLinePrint print nothing and EccInformation skip the entry.
const char* CliGetMemoryTypeName(int memoryType)
{
    static const char* const names[] = {"DDR", "SRAM", "HBM", "NPU"};
    if (memoryType < 0 || memoryType >= static_cast<int>(sizeof(names) / sizeof(names[0]))) {
        return "";
    }
    return names[memoryType];
}

// Gathers all records before the first line is printed, so a library or list error appears without
// a partial report. Then come the banner, the product lines and, for each device, the device,
// PCIe, error and ECC sections.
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
    // Chip mode moves all device lines one level to the left, into the place of the absent card
    // header.
    const int h = chipMode ? 1 : 0;
    const DetailLevels at{2 - h, 3 - h, 4 - h};

    printf("================================Product Details===============================\n");
    CliDetailLinePrint(cliparse::PROGRAM_NAME, cliparse::PROBE_VERSION, 0);
    printf("\n");
    PrintProductLines(product, count, firstCardType);

    CardGroups groups(product);
    // Also bounded by the list's own size, so that list[i] stays in range whatever count the query
    // gave.
    const int reported = std::min({count, MAX_DETAILED_DEVICES, static_cast<int>(list.size())});
    for (int i = 0; i < reported; ++i) {
        const TpbDeviceDetailInfo& detail = list[i];
        if (!chipMode) {
            // Negative when no card begins at this device; otherwise an index into product.cards.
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
