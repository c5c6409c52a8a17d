/*
 * Starts the power stress test over every card and turns each sample it reports into a text table.
 * CliTestPowerProc stores the product record and the print parameters in two function-local
 * statics before the test starts, because PrintPowerSample is handed nothing but the report.
 * PrintPowerSample copies the report and passes it on to PrintPowerReport, which picks the layout
 * from the first card's type. While a layout draws its rows it also collects temperatures and
 * failed loads, and these are printed as separate lines once the table is closed.
 */
#include "Cli/CliCmdProc/StressTesting/cli_power_testing_proc.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "Business/HardwareCheck/tpb_hardware_check.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Component/Capbility/capbility.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/cards_not_examined.h"
#include "safestr.h"

namespace {

constexpr int32_t ALL_CARDS = -1;
constexpr size_t CELL_SIZE = 64;
// The two limits are compared differently in PrintTemperatureWarnings: exactly 107.0 already warns
// on a bf16-capable card, while exactly 100.0 does not warn on the others.
constexpr float HOT_BF16_CAPABLE = 107.0f;
constexpr float HOT = 100.0f;
const char* const NOT_AVAILABLE = "NA";

// The cell widths and borders of a row must add up to its frame. Chip layout: 2+22+2+17+2+22+1 =
// 68 columns; card layout: 2+5+19+2+17+2+17+1 = 65. A changed width has to be changed in the
// frame, the rule, the headings and the rows together.
const char* const CHIP_FRAME = "|=======================+==================+=======================|\n";
const char* const CHIP_RULE = "+-----------------------+------------------+-----------------------+\n";
const char* const CARD_FRAME = "|=========================+==================+==================|\n";
const char* const CARD_RULE = "+-------------------------+------------------+------------------+\n";

// What the callback needs besides the report, written before the test starts.
TpbProductInfo& ProductInfo()
{
    static TpbProductInfo info{};
    return info;
}

PowerPrintParam& PrintParam()
{
    // These values hold only until CliTestPowerProc overwrites them with the command's own
    // parameters.
    static PowerPrintParam param{5, POWER_PRINT_REFRESH};
    return param;
}

// A name field of at most 32 characters, which need not be terminated.
std::string NameOf(const char (&field)[TPB_POWER_NAME_LENGTH])
{
    return std::string(field, strnlen(field, sizeof(field)));
}

// One formatted cell; empty when the format fails.
template <typename... Values> std::string Cell(const char* format, Values... values)
{
    char cell[CELL_SIZE] = {0};
    if (snprintf_s(cell, sizeof(cell), sizeof(cell) - 1, format, values...) < 0) {
        return "";
    }
    return cell;
}

std::string PowerCell(const TpbCardPowerInfo& card)
{
    // The flag decides, not the number, so a card without a reading shows "NA" and never a
    // misleading 0.0W.
    return card.powerUnavailable != 0 ? NOT_AVAILABLE : Cell("%.1fW", static_cast<double>(card.power));
}

std::string UsageCell(uint32_t usage)
{
    // Usage has no flag of its own: one reserved value means that there is no reading. Any other
    // value is printed as it is, for example 37 as "37%".
    return usage == TPB_USAGE_NOT_AVAILABLE ? NOT_AVAILABLE : Cell("%u%%", usage);
}

std::string TemperatureCell(const TpbChipPowerInfo& chip)
{
    // Rounded to whole degrees for the table, while the warning compares the unrounded value. A
    // chip at 100.4 on a card with the 100 limit therefore shows "100C" and still gets its
    // warning.
    return chip.stateUnavailable != 0 ? NOT_AVAILABLE : Cell("%.0fC", static_cast<double>(chip.temperature));
}

std::string VoltageCell(const TpbChipPowerInfo& chip)
{
    return chip.stateUnavailable != 0 ? NOT_AVAILABLE : Cell("%.2fV", static_cast<double>(chip.voltage));
}

const char* HealthCell(const TpbChipPowerInfo& chip)
{
    // "NA" means the state was not read; "N/A" from GetHealthStateName means it was read but is
    // not one of the known states. A negative health becomes a large unsigned number in the cast
    // and so ends as "N/A" too.
    return chip.stateUnavailable != 0 ? NOT_AVAILABLE : GetHealthStateName(static_cast<uint32_t>(chip.health));
}

int32_t CardCount(const TpbPowerReport& report)
{
    // Caps the loops over report.cards at MAX_CARDS, whatever count the report carries. A count of
    // zero or less gives a table without card rows.
    return report.cardCount < HardwareManager::MAX_CARDS ? report.cardCount : HardwareManager::MAX_CARDS;
}

int32_t ChipCount(const TpbCardPowerInfo& card)
{
    return card.chipCount < HardwareManager::MAX_DEVICES ? card.chipCount : HardwareManager::MAX_DEVICES;
}

using Temperatures = std::map<int32_t, float>;

// The temperature of a chip that was read, and whether its load failed.
void RecordChip(const TpbChipPowerInfo& chip, Temperatures& temperatures, std::set<int32_t>& failedLoads)
{
    // A chip whose state was not read gets no entry, so it cannot raise a temperature warning. Its
    // load failure is still recorded below, since the two flags are independent.
    if (chip.stateUnavailable == 0) {
        temperatures[chip.deviceId] = chip.temperature;
    }
    if (chip.loadFailed != 0) {
        failedLoads.insert(chip.deviceId);
    }
}

// Draws two lines per card: PrintChipPowerLine writes the rule and the device line, then the line
// with chip name, usage and power follows here. Name and usage come from chips[0], which fits
// cards that carry one chip. The type in the heading is that of the first card and stands for all
// of them.
void PrintChipLayout(int32_t cardType, const TpbPowerReport& report, Temperatures& temperatures,
                     std::set<int32_t>& failedLoads)
{
    printf("%s", CHIP_FRAME);
    printf("| Type                  | NPU Count                                |\n");
    printf("%s", CHIP_RULE);
    printf("| Device ID             | Health           | Temperature   Voltage |\n");
    printf("| Chip Name             | AI Core Usage    | Power                 |\n");
    printf("%s", CHIP_FRAME);
    TableLine()
        .Text("| ")
        .Cell(NameOf(report.cards[0].cardName), 22)
        .Text("| ")
        .Cell(report.cardCount, 41)
        .Text("|\n")
        .Print();
    for (int32_t i = 0; i < CardCount(report); ++i) {
        const TpbCardPowerInfo& card = report.cards[i];
        const std::string power = PowerCell(card);
        const std::string usage = UsageCell(card.chips[0].aiCoreUsage);
        for (int32_t j = 0; j < ChipCount(card); ++j) {
            // This writes through std::cout while the lines around it use printf. They appear in
            // the right order because the two are synchronised by default; turning that off with
            // sync_with_stdio(false) could mix up the rows.
            PrintChipPowerLine(cardType, card.chips[j]);
            RecordChip(card.chips[j], temperatures, failedLoads);
        }
        TableLine()
            .Text("| ")
            .Cell(NameOf(card.chips[0].chipName), 22)
            .Text("| ")
            .Cell(usage, 17)
            .Text("| ")
            .Cell(power, 22)
            .Text("|\n")
            .Print();
    }
    printf("%s", CHIP_FRAME);
}

// Draws one block per card: a frame line, the card's own row, then the lines of each of its chips.
// The frame is printed before each card, so one more after the loop closes the table.
void PrintCardLayout(int32_t cardType, const TpbPowerReport& report, Temperatures& temperatures,
                     std::set<int32_t>& failedLoads)
{
    printf("%s", CARD_FRAME);
    printf("| Card   Type             | NPU Count        | Power            |\n");
    printf("%s", CARD_RULE);
    printf("| Chip   Name             | Health           | Temperature      |\n");
    printf("| Device ID               | AI Core Usage    | Voltage          |\n");
    for (int32_t i = 0; i < CardCount(report); ++i) {
        const TpbCardPowerInfo& card = report.cards[i];
        printf("%s", CARD_FRAME);
        TableLine()
            .Text("| ")
            .Cell(card.cardId, 5)
            .Cell(NameOf(card.cardName), 19)
            .Text("| ")
            .Cell(static_cast<uint32_t>(card.chipCount), 17)
            .Text("| ")
            .Cell(PowerCell(card), 17)
            .Text("|\n")
            .Print();
        for (int32_t j = 0; j < ChipCount(card); ++j) {
            PrintChipPowerLine(cardType, card.chips[j]);
            RecordChip(card.chips[j], temperatures, failedLoads);
        }
    }
    printf("%s", CARD_FRAME);
}

void PrintTemperatureWarnings(int32_t cardType, const Temperatures& temperatures)
{
    // The map is ordered by device ID, so the warnings come out in ascending order with at most
    // one per device.
    for (const auto& entry : temperatures) {
        const bool hot = IsBf16CapableCardType(cardType) ? entry.second >= HOT_BF16_CAPABLE : entry.second > HOT;
        if (hot) {
            // The literal is split after the escape on purpose: a hex escape takes in every hex
            // digit that follows, so the "de" of "device" would become part of it if the two
            // pieces were joined.
            printf("Warning\xEF\xBC\x9A"
                   "device %d temperature exceeds long-term working temperature, the current "
                   "temperature is %f\n",
                   entry.first, static_cast<double>(entry.second));
        }
    }
}

} // namespace

int32_t GetPrintMode(const std::string& text)
{
    if (text == "history") {
        return POWER_PRINT_HISTORY;
    }
    if (text == "refresh") {
        return POWER_PRINT_REFRESH;
    }
    return POWER_PRINT_OTHER;
}

int CliTestPowerProc(const PowerTestParam& testParam, const PowerPrintParam& printParam, uint32_t dataType)
{
    // The check gets the address of dataType and may change it, so it has to run before the value
    // goes into the request.
    int ret = Tpb6350BDataType(&dataType);
    if (ret != 0) {
        // The refused type has said why; a failed card-type query has not.
        if (ret != RESULT_BAD_PARAMETER) {
            ShowErrorCode(ret);
        }
        return ret;
    }
    TpbProductInfo& product = ProductInfo();
    // Cleared first, so that nothing from an earlier run is left in the static record when the
    // query fills it.
    product = TpbProductInfo{};
    ret = TpbGetProductInfo(&product);
    if (ret != 0) {
        ShowErrorCode(ret);
        return ret;
    }
    // Must be stored before StartPowerTest, because the callback reads it from its first sample
    // on.
    PrintParam() = printParam;
    PowerTestRequest request{};
    InitPowerTestRequest(request, ALL_CARDS, &testParam, printParam.printMode, PrintPowerSample,
                         static_cast<int32_t>(dataType));
    ret = StartPowerTest(request);
    if (ret != 0) {
        ShowErrorCode(ret);
    }
    return ret;
}

void PrintPowerSample(const void* report)
{
    if (report == nullptr) {
        printf("Get power information failed!\n");
        return;
    }
    // The cast is unchecked, so the caller must pass a TpbPowerReport. The whole table is drawn
    // from this one copy, which is kept on the heap rather than on the callback's stack.
    const auto sample = std::make_unique<TpbPowerReport>(*static_cast<const TpbPowerReport*>(report));
    PrintPowerReport(ProductInfo().cardType, PrintParam().printMode, *sample);
}

void PrintPowerReport(int32_t firstCardType, int32_t printMode, const TpbPowerReport& report)
{
    if (printMode == POWER_PRINT_REFRESH) {
        // Moves the cursor to row 1, column 1 and erases that line only. The rest of the previous
        // table is not cleared but overwritten as the new one is drawn.
        printf("\033[1;1H\033[K");
    }
    // Both are filled by the layout functions through RecordChip, so the lines after the table
    // must come after the layout call.
    Temperatures temperatures;
    std::set<int32_t> failedLoads;
    if (IsTrainingCardType(firstCardType)) {
        PrintChipLayout(firstCardType, report, temperatures, failedLoads);
    } else {
        PrintCardLayout(firstCardType, report, temperatures, failedLoads);
    }
    PrintTemperatureWarnings(firstCardType, temperatures);
    for (const int32_t deviceId : failedLoads) {
        printf("%s\n", PowerLoadFailedText(deviceId).c_str());
    }
    // Compares the driver's count, not cardCount, since the cards beyond the table are missing
    // from the report's rows.
    if (report.driverCardCount > HardwareManager::MAX_CARDS) {
        printf("%s\n", HardwareManager::CardsNotExaminedText(report.driverCardCount).c_str());
    }
    // Output to a pipe or a file is usually held in a buffer; the flush makes each sample appear
    // when it is taken.
    fflush(stdout);
}

void PrintChipPowerLine(int32_t firstCardType, TpbChipPowerInfo chip)
{
    std::cout.flags(std::ios::left);
    const char* health = HealthCell(chip);
    if (IsTrainingCardType(firstCardType)) {
        // Temperature and voltage share the last column: 14 + 8 = 22, the width that the power
        // cell takes on the card's next line.
        std::cout << CHIP_RULE
                  << TableLine()
                         .Text("| ")
                         .Cell(chip.deviceId, 22)
                         .Text("| ")
                         .Cell(health, 17)
                         .Text("| ")
                         .Cell(TemperatureCell(chip), 14)
                         .Cell(VoltageCell(chip), 8)
                         .Text("|\n")
                         .Line();
    } else {
        // A chip takes two lines here, with usage and voltage below health and temperature. The
        // empty 16-wide cell stands below the chip name and keeps the later columns in place.
        std::cout << CARD_RULE
                  << TableLine()
                         .Text("|    ")
                         .Cell(chip.chipIndex, 5)
                         .Cell(NameOf(chip.chipName), 16)
                         .Text("| ")
                         .Cell(health, 17)
                         .Text("| ")
                         .Cell(TemperatureCell(chip), 17)
                         .Text("|\n")
                         .Line()
                  << TableLine()
                         .Text("|    ")
                         .Cell(chip.deviceId, 5)
                         .Cell("", 16)
                         .Text("| ")
                         .Cell(UsageCell(chip.aiCoreUsage), 17)
                         .Text("| ")
                         .Cell(VoltageCell(chip), 17)
                         .Text("|\n")
                         .Line();
    }
    std::cout << std::flush;
}
