// The brief table of the info command (chip mode on training machines, card
// mode otherwise).
#include <cstdio>
#include <vector>

#include "Cli/CliCmdProc/HardwareCheck/cli_hardware_check_common.h"
#include "Cli/CliCmdProc/HardwareCheck/cli_hardware_check_proc.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Common/log.h"
#include "HardwareManager/card_type_predicates.h"

using HardwareCheckOutput::CardGroups;
using HardwareCheckOutput::CELL_SIZE;
using HardwareCheckOutput::FormatInto;
using HardwareCheckOutput::MemoryFiguresInvalid;
using HardwareCheckOutput::NA_TEXT;
using HardwareCheckOutput::TextField;
using HardwareCheckOutput::UNAVAILABLE;
using HardwareCheckOutput::Usage;
using HardwareCheckOutput::USAGE_SCALE;
using HardwareManager::InventoryFirstCardType;

namespace {

const char* const ROW_FORMAT_FAILED = "OutputRowHelper function format the string failed.";

const char* const BRIEF_BAR =
    "|=========================+======================================+======================|\n";
const char* const BRIEF_ROW_LINE =
    "+-------------------------+--------------------------------------+----------------------+\n";
const char* const CARD_BAR =
    "+=========================+======================================+======================+\n";

// The texts live in the struct's own buffers, while health just points to the name that
// GetHealthStateName returned.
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
    // Computed even when the figure will be shown as NA, so an abnormal value is still logged
    // under reportName.
    const uint64_t used = UsedMemoryMb(device.memorySize, device.memoryUsage, reportName);
    if (usedMemoryUnknown) {
        // The total is still shown: 32768 gives "NA/32768MB".
        FormatInto(cells.memory, "%s/%ldMB", NA_TEXT, static_cast<long>(device.memorySize));
    } else {
        FormatInto(cells.memory, "%ldMB/%ldMB", static_cast<long>(used), static_cast<long>(device.memorySize));
    }
    FormatInto(cells.voltage, "%.2fV", static_cast<double>(device.voltage));
    FormatInto(cells.temperature, "%.0fC", static_cast<double>(device.temperature));
    // Without this test the unavailable marker would be printed as 4294967295%.
    if (Usage(device.aiCoreUsage) == UNAVAILABLE) {
        FormatInto(cells.aiCore, "%s", NA_TEXT);
    } else {
        FormatInto(cells.aiCore, "%u%%", Usage(device.aiCoreUsage));
    }
    cells.health = GetHealthStateName(device.health);
    return cells;
}

// The rest of a device's first line: health, used memory, temperature and
// voltage.
TableLine& StateCells(TableLine& line, const BriefCells& cells)
{
    // Widths 17 and 20 fill the 37-wide middle column, 13 and 8 the 21-wide right one; change them
    // together. The line is often a temporary of the caller, so Print must follow in the same
    // expression.
    return line.Text("| ")
        .Cell(cells.health, 17)
        .Cell(cells.memory, 20)
        .Text("| ")
        .Cell(cells.temperature, 13)
        .Cell(cells.voltage, 8)
        .Text("|\n");
}

void PrintBriefChipMode(const TpbProductInfo& product, const std::vector<TpbDeviceBaseInfo>& list, int count)
{
    CliPrintBriefBanner();
    printf("| Type                    | NPU Count                            |                      |\n");
    printf("%s", BRIEF_ROW_LINE);
    printf("| Device ID               | Health           Used Memory         | Temperature  Voltage |\n");
    printf("| Chip Name               | Bus ID           AI Core Usage       | Power                |\n");
    printf("%s", BRIEF_BAR);
    TableLine()
        .Text("| ")
        .Cell(TextField(product.productName), 24)
        .Text("| ")
        .Cell(count, 37)
        .Text("| ")
        .Cell("", 21)
        .Text("|\n")
        .Print();
    // Stops at the shorter of list and count. The index is compared as a signed number, so a
    // negative count prints no devices instead of turning into a huge limit.
    for (size_t i = 0; i < list.size() && static_cast<int64_t>(i) < count; ++i) {
        const TpbDeviceBaseInfo& device = list[i];
        printf("%s", BRIEF_ROW_LINE);
        // Chip mode does not ask MemoryFiguresInvalid, so the used figure is printed as computed.
        const BriefCells cells = MakeBriefCells(device, "CliTestOutputInfoBaseChipResult", false);
        StateCells(TableLine().Text("| ").Cell(device.deviceId, 24), cells).Print();
        char power[CELL_SIZE] = {0};
        FormatInto(power, "%.1fW", static_cast<double>(device.realtimePower));
        TableLine()
            .Text("| ")
            .Cell(TextField(device.chipName), 24)
            .Text("| ")
            .Cell(TextField(device.busId), 17)
            .Cell(cells.aiCore, 20)
            .Text("| ")
            .Cell(power, 21)
            .Text("|\n")
            .Print();
    }
    printf("%s", CARD_BAR);
}

void PrintCardLine(const TpbDeviceBaseInfo& device, const TpbCardInfo& card)
{
    char power[CELL_SIZE] = {0};
    // A reading of 12 prints as "12.0W"; zero or less prints as NA. The reading comes from the
    // first device of the card's group.
    const bool formatted = device.realtimePower > 0
                               ? FormatInto(power, "%.1fW", static_cast<double>(device.realtimePower))
                               : FormatInto(power, "%s", NA_TEXT);
    if (!formatted) {
        printf("%s", ROW_FORMAT_FAILED);
        return;
    }
    TableLine()
        .Text("| ")
        .Cell(device.cardId, 5)
        .Cell(TextField(card.cardName), 19)
        .Text("| ")
        .Cell(static_cast<unsigned int>(card.deviceCount), 37)
        .Text("| ")
        .Cell(power, 21)
        .Text("|\n")
        .Print();
}

// Walks one flat device list and inserts a card line wherever CardGroups reports that a new card
// begins, so the list must be ordered by card as in the product record.
void CliTestBaseCardModeDevInfoPrint(const TpbProductInfo& product, const std::vector<TpbDeviceBaseInfo>& list,
                                     int count)
{
    CliPrintBriefBanner();
    printf("| Card   Type             | NPU Count                            | Real-time Card Power |\n");
    printf("%s", BRIEF_ROW_LINE);
    printf("| Chip   Name             | Health           Used Memory         | Temperature  Voltage |\n");
    printf("| Device ID               | Bus ID           AI Core Usage       |                      |\n");
    printf("%s", BRIEF_BAR);
    // Holds a reference to product and advances as it is asked, so it needs ascending indices
    // starting at 0.
    CardGroups groups(product);
    bool firstCard = true;
    for (size_t i = 0; i < list.size() && static_cast<int64_t>(i) < count; ++i) {
        const TpbDeviceBaseInfo& device = list[i];
        // With cards of 2, 0 and 1 devices, index 0 returns card 0, index 1 returns -1 and index 2
        // returns card 2; the empty card is skipped.
        const int card = groups.CardStartingAt(static_cast<int>(i));
        if (card >= 0) {
            // The bar closes the previous card's block; the first card already follows the
            // heading's bar.
            if (!firstCard) {
                printf("%s", CARD_BAR);
            }
            firstCard = false;
            PrintCardLine(device, product.cards[card]);
        }
        printf("%s", BRIEF_ROW_LINE);
        const BriefCells cells = MakeBriefCells(device, "CliTestBaseCardModeDevInfoPrint", MemoryFiguresInvalid());
        StateCells(TableLine().Text("|    ").Cell(device.indexInCard, 5).Cell(TextField(device.chipName), 16), cells)
            .Print();
        const std::string busId = TextField(device.busId);
        // The five-character lead plus widths 5 and 16 equals the "| " and 24 of the chip table,
        // which keeps the column edges aligned with the bars.
        TableLine()
            .Text("|    ")
            .Cell(device.deviceId, 5)
            .Cell("", 16)
            .Text("| ")
            .Cell(busId.empty() ? NA_TEXT : busId, 17)
            .Cell(cells.aiCore, 20)
            .Text("| ")
            .Cell("", 21)
            .Text("|\n")
            .Print();
    }
    printf("%s", BRIEF_BAR);
}

} // namespace

void CliPrintBriefBanner()
{
    printf("%s", BRIEF_BAR);
    // The widths 18, 36 and 32 plus the borders make 89 characters, the length of the bars.
    printf("| %-18s%-36s%-32s|\n", cliparse::PROGRAM_NAME, cliparse::PROBE_VERSION, "Brief Information");
    printf("%s", BRIEF_BAR);
}

// Usage counts in steps of 0.00001 of the total: 32768 MB at a usage of 50000 gives about 16384
// MB. The fraction is cut off, not rounded.
uint64_t UsedMemoryMb(uint64_t memoryTotal, int32_t memoryUsage, const char* reportName)
{
    const float scaledUsage = static_cast<float>(Usage(memoryUsage)) * USAGE_SCALE;
    // The zero test must stay in front, since the division needs a nonzero total. A total of 0
    // ends in the warning and a result of 0.
    if (memoryTotal != 0 && static_cast<float>(UINT64_MAX / memoryTotal) > scaledUsage) {
        return static_cast<uint64_t>(static_cast<float>(memoryTotal * Usage(memoryUsage)) * USAGE_SCALE);
    }
    TLOG_NAMED(Common::LEVEL_WARN, reportName) << "abnormal value.";
    return 0;
}

int CliTestOutputInfoBaseChipResult(int ret, std::vector<TpbDeviceBaseInfo> list, int count)
{
    // Zero-filled because the result of the query is ignored. A record left at zero has no cards,
    // and card mode then prints the devices without card lines.
    TpbProductInfo product{};
    TpbGetProductInfo(&product);
    // The error is shown here and 0 is returned all the same; the caller keeps the real code.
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
    // The list is fetched only when the library check succeeds; otherwise the print function
    // receives an empty list and the check's code.
    int ret = TpbCheckDeviceLibrary();
    if (ret == 0) {
        ret = TpbGetDeviceBaseInfoList(list, count);
    }
    CliTestOutputInfoBaseChipResult(ret, list, count);
    // Returns the code of the check or the fetch, because the print function's own result is 0
    // even after an error.
    return ret;
}
