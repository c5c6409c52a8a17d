// The flops and power output from given records: the flops table in its two
// layouts and its JSON document, and the power tables, cells and warnings
// of one sample.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Cli/CliCmdProc/StressTesting/cli_flops_testing_proc.h"
#include "Cli/CliCmdProc/StressTesting/cli_power_testing_proc.h"
#include "Cli/CliCmdProc/cli_output_common.h"

namespace {

std::string Dashes(size_t count)
{
    return std::string(count, '-') + "\n";
}

// The braces value-initialise the record first, so a field that is not set here has a defined
// value when the output code reads it.
TpbFlopsResult Result(const std::string& device, int64_t executeTimes, int32_t duration, float flops, float power)
{
    TpbFlopsResult result{};
    result.deviceId = device;
    result.executeTimes = executeTimes;
    result.duration = duration;
    result.flops = flops;
    result.power = power;
    return result;
}

// The output code writes to standard output, so the text is caught there. Googletest allows one
// capture at a time, hence each start must be paired with its fetch before the next one begins.
std::string FlopsTable(int chipType, const TpbFlopsResult& result, int dataType)
{
    testing::internal::CaptureStdout();
    CliOutputFlopsResult(chipType, result, dataType);
    return testing::internal::GetCapturedStdout();
}

// Parsing throws unless the captured text is exactly one JSON document with blank space around it,
// so stray output beside the document fails the test.
nlohmann::json FlopsJson(const TpbFlopsResult& result, int dataType)
{
    testing::internal::CaptureStdout();
    CliOutputFlopsResultJson(result, dataType);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.back(), '\n');
    return nlohmann::json::parse(text);
}

// Copies at most the size of the field and adds no terminator. A shorter name therefore relies on
// the rest of the field being zero already, and a name that fills the field has no terminator at
// all, so readers must stop at the field's size.
void SetName(char (&field)[TPB_POWER_NAME_LENGTH], const std::string& name)
{
    std::memcpy(field, name.data(), std::min(name.size(), sizeof(field)));
}

// A report of `cards` cards with two chips each.
std::unique_ptr<TpbPowerReport> Report(int cards)
{
    // The report is value-initialised, which the names rely on for their terminators. Health is
    // not set below, and its initial value prints as OK.
    auto report = std::make_unique<TpbPowerReport>();
    // The count keeps the number asked for, while the loop fills no more cards than the array
    // holds.
    report->cardCount = cards;
    for (int i = 0; i < cards && i < HardwareManager::MAX_CARDS; ++i) {
        TpbCardPowerInfo& card = report->cards[i];
        SetName(card.cardName, "Corvane 260I Duo");
        card.cardId = i;
        card.chipCount = 2;
        // 45.25 is exact in binary and lies halfway between two one-decimal values; the tables
        // show it as 45.2W.
        card.power = 45.25f;
        for (int j = 0; j < 2; ++j) {
            TpbChipPowerInfo& chip = card.chips[j];
            SetName(chip.chipName, "Tamrix 520P");
            // Device ids run on across cards: card 0 has devices 0 and 1, card 1 has devices 2 and
            // 3, while the chip index starts again at 0 on each card.
            chip.deviceId = 2 * i + j;
            chip.chipIndex = j;
            chip.aiCoreUsage = 96;
            chip.temperature = 45.0f;
            chip.voltage = 0.85f;
        }
    }
    return report;
}

std::string Sample(int cardType, int printMode, const TpbPowerReport& report)
{
    testing::internal::CaptureStdout();
    PrintPowerReport(cardType, printMode, report);
    return testing::internal::GetCapturedStdout();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

// Groups are counted from the right. 123456789 has a multiple of three digits and must not get a
// leading comma, and numbers below a thousand stay as they are.
TEST(FlopsOutput, ThousandsSeparators)
{
    EXPECT_EQ(AddThousandsSeparators(0), "0");
    EXPECT_EQ(AddThousandsSeparators(600), "600");
    EXPECT_EQ(AddThousandsSeparators(6000), "6,000");
    EXPECT_EQ(AddThousandsSeparators(123456789), "123,456,789");
    EXPECT_EQ(AddThousandsSeparators(1200000000), "1,200,000,000");
}

TEST(FlopsOutput, TableOfThe520ChipHasThreeDecimalPower)
{
    // Only the execute times are grouped with commas; the duration of 1000 is printed plain. Data
    // type 2 is the one counted in TOPS instead of TFLOPS.
    EXPECT_EQ(FlopsTable(0, Result("0", 123456789, 1000, 251.658f, 67.0f), 2),
              Dashes(98) + "    Device        Execute Times        Duration(ms)        TOPS@INT8          Power(W)\n" +
                  Dashes(98) +
                  "    0             123,456,789          1000                251.658            67.000         \n" +
                  Dashes(98));
    // Its other types all read FP16; no power reads NA.
    const std::string table = FlopsTable(0, Result("0", 600, 5, 0.0f, 0.0f), 3);
    EXPECT_NE(table.find("TFLOPS@FP16"), std::string::npos) << table;
    // Zero flops is still printed as a number, 0.000; only a zero power turns into NA.
    EXPECT_NE(
        table.find("    0             600                  5                   0.000              NA             \n"),
        std::string::npos)
        << table;
}

TEST(FlopsOutput, TableOfOtherChipsNamesItsTypeAndWidensForLongDevices)
{
    // The position in this list is the data type's number. The INT8 header carries two blanks to
    // reach the eleven characters of the others.
    const char* headers[] = {"TFLOPS@FP16", "TFLOPS@BF16", "TOPS@INT8  ", "TFLOPS@FP32", "TFLOPS@HF32"};
    for (int dataType = 0; dataType < 5; ++dataType) {
        const std::string table = FlopsTable(12, Result("1", 1, 1, 1.0f, 0.0f), dataType);
        // Finding the text at position 0 pins it to the start of the output. The frame is 89
        // dashes wide here, against 98 for the 520 chip.
        EXPECT_EQ(
            table.find(Dashes(89) + "    Device        Execute Times        Duration(ms)        " + headers[dataType]),
            0u)
            << table;
        EXPECT_NE(table.find("NA             \n"), std::string::npos) << table;
    }
    // A longer device text pushes the rest of its row to the right.
    const std::string table = FlopsTable(12, Result("100/101/102/103", 40000000, 2400, 1336.915f, 90.4f), 0);
    EXPECT_NE(
        table.find("    100/101/102/10340,000,000           2400                1336.915           90.4000015     \n"),
        std::string::npos)
        << table;
}

TEST(FlopsOutput, JsonDocumentUnderComputingPower)
{
    // Execute times stay a plain number in the document, while duration and power become text with
    // their units. 279.5 is exact as a float, so it can be compared as a double.
    const nlohmann::json int8 = FlopsJson(Result("0/1", 123456789, 1199, 279.5f, 90.4f), 2);
    ASSERT_TRUE(int8["computing_power"].is_object());
    const nlohmann::json& power = int8["computing_power"];
    EXPECT_EQ(power["device_id"], "0/1");
    EXPECT_EQ(power["execute_times"], 123456789);
    EXPECT_EQ(power["duration"], "1199 ms");
    EXPECT_DOUBLE_EQ(power["tops_int8"].get<double>(), 279.5);
    EXPECT_EQ(power["power"], "90.4000015 W");
    // Five members leave room for just one flops value, and the loop makes sure that no tflops_
    // key stands in for or beside tops_int8.
    EXPECT_EQ(power.size(), 5u);
    for (const auto& item : power.items()) {
        // Searching backwards from position 0 can match only at the start of the key, so this is a
        // test for the prefix.
        EXPECT_NE(item.key().rfind("tflops_", 0), 0u) << item.key();
    }
    // As in the table, zero flops stays a number, but zero power becomes the text NA without a
    // unit.
    const nlohmann::json fp32 = FlopsJson(Result("3", 1, 2, 0.0f, 0.0f), 3);
    EXPECT_EQ(fp32["computing_power"]["tflops_fp32"], 0.0);
    EXPECT_EQ(fp32["computing_power"]["power"], "NA");
    // The key follows the data type's number in the same order as the table headers: 0 is fp16, 1
    // bf16, 2 int8, 3 fp32 and 4 hf32.
    EXPECT_TRUE(FlopsJson(Result("3", 1, 2, 1.0f, 1.0f), 1)["computing_power"].contains("tflops_bf16"));
    EXPECT_TRUE(FlopsJson(Result("3", 1, 2, 1.0f, 1.0f), 4)["computing_power"].contains("tflops_hf32"));
    EXPECT_TRUE(FlopsJson(Result("3", 1, 2, 1.0f, 1.0f), 0)["computing_power"].contains("tflops_fp16"));
}

TEST(PowerOutput, PrintModeWords)
{
    EXPECT_EQ(GetPrintMode("history"), 0);
    EXPECT_EQ(GetPrintMode("refresh"), 1);
    // The words are matched with their case, so a capital letter keeps this one from meaning
    // refresh.
    EXPECT_EQ(GetPrintMode("Refresh"), 2);
}

TEST(PowerOutput, CardLayout)
{
    auto report = Report(2);
    // A usage that is not available prints as NA without a percent sign, and health 7 prints as
    // N/A, in contrast to the named state of health 2.
    report->cards[1].chips[1].aiCoreUsage = TPB_USAGE_NOT_AVAILABLE;
    report->cards[1].chips[1].health = 7;
    // A health word as wide as its column keeps a blank after it, an
    // overlong name pushes its border: the cells behind them give the room
    // back, and every line is as wide as the frame.
    report->cards[1].chips[0].health = 2;
    // Of the 40 letters 32 are printed. The name cell then takes 42 characters instead of 25, 17
    // too many; the health cell shrinks from 18 to 5 and the temperature cell from 18 to 14, which
    // gives back 13 and 4.
    SetName(report->cards[1].chips[1].chipName, std::string(40, 'N'));
    // Double lines set cards apart and dashed lines separate the parts of one card. Each chip
    // takes two rows, the first led by its index on the card and the second by its device id.
    const std::string expected = "|=========================+==================+==================|\n"
                                 "| Card   Type             | NPU Count        | Power            |\n"
                                 "+-------------------------+------------------+------------------+\n"
                                 "| Chip   Name             | Health           | Temperature      |\n"
                                 "| Device ID               | AI Core Usage    | Voltage          |\n"
                                 "|=========================+==================+==================|\n"
                                 "| 0    Corvane 260I Duo   | 2                | 45.2W            |\n"
                                 "+-------------------------+------------------+------------------+\n"
                                 "|    0    Tamrix 520P     | OK               | 45C              |\n"
                                 "|    0                    | 96%              | 0.85V            |\n"
                                 "+-------------------------+------------------+------------------+\n"
                                 "|    1    Tamrix 520P     | OK               | 45C              |\n"
                                 "|    1                    | 96%              | 0.85V            |\n"
                                 "|=========================+==================+==================|\n"
                                 "| 1    Corvane 260I Duo   | 2                | 45.2W            |\n"
                                 "+-------------------------+------------------+------------------+\n"
                                 "|    0    Tamrix 520P     | Important Warning | 45C             |\n"
                                 "|    2                    | 96%              | 0.85V            |\n"
                                 "+-------------------------+------------------+------------------+\n"
                                 "|    1    " +
                                 std::string(32, 'N') +
                                 " | N/A | 45C          |\n"
                                 "|    3                    | NA               | 0.85V            |\n"
                                 "|=========================+==================+==================|\n";
    EXPECT_EQ(Sample(33, 0, *report), expected);
    // Refresh mode writes the same table after two terminal sequences: one moves the cursor to the
    // top left corner, the other clears that line, so a new sample is drawn over the last one.
    EXPECT_EQ(Sample(33, 1, *report), "\033[1;1H\033[K" + expected);
}

TEST(PowerOutput, ChipLayoutOfTrainingCards)
{
    const std::string head = "|=======================+==================+=======================|\n"
                             "| Type                  | NPU Count                                |\n"
                             "+-----------------------+------------------+-----------------------+\n"
                             "| Device ID             | Health           | Temperature   Voltage |\n"
                             "| Chip Name             | AI Core Usage    | Power                 |\n"
                             "|=======================+==================+=======================|\n";
    const std::string frame = "|=======================+==================+=======================|\n";
    // Without cards the type cell stays blank, the count is 0 and the closing frame follows at
    // once, with no chip rows.
    EXPECT_EQ(Sample(5, 0, *Report(0)),
              head + "|                       | 0                                        |\n" + frame);

    auto report = Report(2);
    // The second chip of each card is still filled in but no longer counted, so devices 1 and 3
    // must not appear, only 0 and 2. The power in a chip's rows is that of its card.
    report->cards[0].chipCount = 1;
    report->cards[1].chipCount = 1;
    report->cards[0].chips[0].aiCoreUsage = 40;
    report->cards[1].chips[0].aiCoreUsage = TPB_USAGE_NOT_AVAILABLE;
    // The wide health word takes one character more than its cell, and the next cell gives it back
    // with one blank fewer between temperature and voltage.
    report->cards[1].chips[0].health = 2;
    EXPECT_EQ(Sample(5, 0, *report), head +
                                         "| Corvane 260I Duo      | 2                                        |\n"
                                         "+-----------------------+------------------+-----------------------+\n"
                                         "| 0                     | OK               | 45C           0.85V   |\n"
                                         "| Tamrix 520P           | 40%              | 45.2W                 |\n"
                                         "+-----------------------+------------------+-----------------------+\n"
                                         "| 2                     | Important Warning | 45C          0.85V   |\n"
                                         "| Tamrix 520P           | NA               | 45.2W                 |\n" +
                                         frame);
}

// At most 16 cards are printed; when the driver lists more, a line under
// the table says that the others were not examined.
TEST(PowerOutput, AtMostSixteenCardsArePrinted)
{
    auto report = Report(16);
    // Exactly 16 cards is the limit itself and must not bring up the extra line.
    EXPECT_EQ(Sample(33, 0, *report).find("not examined"), std::string::npos);
    // The counts now go past the 16 cards that were filled, so the printing has to stop by its own
    // limit and not by the count.
    report->cardCount = 20;
    report->driverCardCount = 20;
    const std::string sample = Sample(33, 0, *report);
    // In this layout the card's name appears once per card, as chip rows carry the chip's name, so
    // counting it counts the cards.
    EXPECT_EQ(Occurrences(sample, "Corvane 260I Duo"), 16u);
    const std::string end = "|=========================+==================+==================|\n"
                            "Cards beyond the first 16 were not examined: the driver lists 20 cards\n";
    // Taking the smaller size keeps the unsigned subtraction from wrapping when the output is
    // shorter than the expected end; the comparison then fails and shows the sample instead of
    // throwing.
    EXPECT_EQ(sample.substr(sample.size() - std::min(sample.size(), end.size())), end) << sample;
}

TEST(PowerOutput, TemperatureWarningsByCardFamily)
{
    auto report = Report(1);
    // The two temperatures lie on either side of the limit for card type 13, and both are above
    // the limit for type 5.
    report->cards[0].chips[0].temperature = 101.5f;
    report->cards[0].chips[1].temperature = 107.0f;
    const std::string training = Sample(5, 0, *report);
    // The three bytes are a full-width colon in UTF-8. The literal is split after them because the
    // d of "device" is a hexadecimal digit and would otherwise be read as part of the last escape.
    EXPECT_NE(training.find("Warning\xEF\xBC\x9A"
                            "device 0 temperature exceeds long-term working temperature, "
                            "the current temperature is 101.500000\n"),
              std::string::npos)
        << training;
    EXPECT_NE(training.find("device 1 temperature exceeds long-term working temperature, the current temperature is "
                            "107.000000\n"),
              std::string::npos);
    // The same report for another card type: 101.5 degrees no longer warns, 107 still does.
    const std::string a2 = Sample(13, 0, *report);
    EXPECT_EQ(a2.find("device 0 temperature"), std::string::npos) << a2;
    EXPECT_NE(a2.find("device 1 temperature"), std::string::npos) << a2;
    // At 45 degrees there is no warning. Searching for the bare word works only because the chips'
    // health is OK, as "Important Warning" would match too.
    EXPECT_EQ(Sample(13, 0, *Report(1)).find("Warning"), std::string::npos);
}

TEST(PowerOutput, NoReportIsSaidSo)
{
    testing::internal::CaptureStdout();
    // A missing report gives one line of text and no table or frame.
    PrintPowerSample(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Get power information failed!\n");
}
