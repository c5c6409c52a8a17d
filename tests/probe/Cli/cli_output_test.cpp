// The error-code printer, the health-state names and the table printers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliCmdProc/cli_table_printer.h"
#include "Common/error_info.h"
#include "captured_stdout.hpp"
#include "probe_test_support.hpp"

namespace {

// Every generic message ends with this path, so the exact-text cases below also pin the program's
// log location.
const std::string RUN_LOG_PATH = "/var/log/tamrix-probe/tamrix-probe.log";

// Takes the code exactly as it is to be printed, because the prefix is not uniform: 28 gives
// "0x1c" and -1 gives "0xffffffff", but 0 gives a bare "0". The text holds a single newline, which
// the JSON test has to escape.
std::string Generic(const std::string& hex)
{
    return "Error code [" + hex +
           "] is displayed. Rectify the error based on the log information.\nLog file path: " + RUN_LOG_PATH;
}

using probe_cli_test::Captured;

// Returns the whole output, trailing newlines included. Whether that is text or JSON depends on
// the output format set beforehand, so callers choose the format first.
std::string ErrorText(int code)
{
    return Captured([code] { ShowErrorCode(code); });
}

// The expected text leaves out the closing newline and the empty line, which the test body appends
// for all cases alike.
struct TextCase {
    int code;
    std::string expected;
};

class ShowErrorCodeText : public testing::TestWithParam<TextCase> {};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TextCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.code;
}

TEST_P(ShowErrorCodeText, PrintsMessageAndEmptyLine)
{
    // The output format is process-wide and the JSON tests below leave it on "json", so a test
    // that expects text must set it itself.
    SetOutputFormat("normal");
    EXPECT_EQ(ErrorText(GetParam().code), GetParam().expected + "\n\n");
}

// The cases mix codes that have a message of their own with codes that fall back to the generic
// one. Those for 19 and 26 hold only while no last error for the same code is pending, which is
// why tests that record one also print it and so use it up.
INSTANTIATE_TEST_SUITE_P(
    Codes, ShowErrorCodeText,
    testing::Values(
        TextCase{3, "The parameter is incorrect, please check and enter the correct parameter"},
        TextCase{10, "The device ID does not exist or is invalid. For details about the value range, see the help "
                     "information."},
        TextCase{11, "The status of the device that corresponds to the ID is abnormal."},
        TextCase{12, "The number of execution times is invalid. For details about the value range, see the Help "
                     "information."},
        TextCase{14, "The board ID does not exist or is invalid."},
        TextCase{15, "The specified diagnosis level is invalid. For details about the value range, see the help "
                     "information."},
        TextCase{18, "Failed to initialize the device.Check the environment configuration dependency."},
        // No matching last error: the message keeps its directive.
        TextCase{19, "Failed to load the %s dynamic library. Check the environment configuration dependency."},
        TextCase{20, "The size of data to be transferred is invalid. For details about the value range, see the "
                     "Help information."},
        TextCase{21, "The specified path is invalid or does not exist."}, TextCase{22, "No package found."},
        TextCase{23, "Flops test times donot match the aiCPU type."},
        // Work that a stop request ended (RESULT_INTERRUPTED).
        TextCase{29, "The test was stopped on request before it finished."}, TextCase{2, Generic("0x2")},
        TextCase{0x10000003, Generic("0x10000003")}, TextCase{0, Generic("0")}, TextCase{-1, Generic("0xffffffff")},
        TextCase{28, Generic("0x1c")},
        // A configuration code without a reason of its own: the generic message.
        TextCase{26, Generic("0x1a")}),
    [](const testing::TestParamInfo<TextCase>& paramInfo) {
        const int code = paramInfo.param.code;
        // Test names may hold only letters, digits and underscores, so the minus sign is spelled
        // out: -1 becomes "minus1", while 0x10000003 appears in decimal as 268435459.
        return code < 0 ? "minus" + std::to_string(-code) : std::to_string(code);
    });

TEST(ShowErrorCode, LibraryNameOfTheLastErrorFillsMessage19AndTheRecordIsConsumed)
{
    SetOutputFormat("normal");
    SetLastErrorInfo(19, "libzvcl.so");
    EXPECT_EQ(ErrorText(19),
              "Failed to load the libzvcl.so dynamic library. Check the environment configuration dependency.\n\n");
    // Printing resets the stored record to no error and empty text, so the library name cannot
    // turn up in the message of a later failure.
    EXPECT_EQ(GetLastErrorInfo().code, RESULT_NO_ERROR);
    EXPECT_EQ(GetLastErrorInfo().text, "");

    // A last error about another code leaves the message alone, and is consumed too.
    SetLastErrorInfo(18, "100%s");
    EXPECT_EQ(ErrorText(19),
              "Failed to load the %s dynamic library. Check the environment configuration dependency.\n\n");
    EXPECT_EQ(GetLastErrorInfo().code, RESULT_NO_ERROR);
}

TEST(ShowErrorCode, AConfigurationCodeSaysItsReasonInWords)
{
    SetOutputFormat("normal");
    SetLastErrorInfo(26, "The power test did not start. No time limit 'Power' in the configuration.");
    // For this code the recorded text replaces the whole message, whereas for 19 it only fills the
    // placeholder. Without a record the same code prints the generic text with 0x1a.
    EXPECT_EQ(ErrorText(26), "The power test did not start. No time limit 'Power' in the configuration.\n\n");
    EXPECT_EQ(GetLastErrorInfo().code, RESULT_NO_ERROR);
}

TEST(ShowErrorCode, AnyFormatButJsonPrintsText)
{
    // Only the exact lower-case "json" selects the document; capitals, an empty string and an
    // unknown name all end in plain text.
    for (const char* format : {"normal", "", "JSON", "xml"}) {
        SetOutputFormat(format);
        EXPECT_EQ(ErrorText(22), "No package found.\n\n") << format;
    }
}

// The document ends with a newline, like every JSON document of the program.
TEST(ShowErrorCode, JsonDocumentEndsWithANewline)
{
    SetOutputFormat("json");
    const std::string description = Generic("0x2");
    std::string escaped = description;
    // Inside a JSON string the newline appears as a backslash and an n. One replacement is enough
    // because the generic text contains just one newline.
    escaped.replace(escaped.find('\n'), 1, "\\n");
    EXPECT_EQ(ErrorText(2),
              "{\n    \"error\": {\n        \"code\": 2,\n        \"description\": \"" + escaped + "\"\n    }\n}\n");
}

TEST(ShowErrorCode, JsonCarriesTheWarnings)
{
    SetOutputFormat("json");
    AddWarning("Failed to create log directory.");
    // The warning recorded beforehand is printed after the error object, in the same document. The
    // "warnings" key appears only when there is something to report: the document in the test
    // above has none.
    EXPECT_EQ(ErrorText(22), "{\n"
                             "    \"error\": {\n"
                             "        \"code\": 22,\n"
                             "        \"description\": \"No package found.\"\n"
                             "    },\n"
                             "    \"warnings\": [\n"
                             "        \"Failed to create log directory.\"\n"
                             "    ]\n"
                             "}\n");
}

TEST(GetHealthStateName, KnownAndUnknownStates)
{
    // 4 is the first value past the named states and 0xFFFFFFFF the largest possible one, so both
    // ends of the unknown range are covered.
    const std::pair<uint32_t, std::string> cases[] = {
        {0, "OK"},  {1, "General Warning"}, {2, "Important Warning"}, {3, "Emergency Alert"},
        {4, "N/A"}, {0xFFFFFFFFu, "N/A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetHealthStateName(c.first), c.second) << c.first;
    }
    EXPECT_EQ(GetHealthStateName(4), GetHealthStateName(5)) << "unknown states share one text";
}

// ---- table printers ----

std::string Pad(const std::string& text, size_t width)
{
    // The comparison keeps the unsigned subtraction from wrapping: 25 characters in a width of 20
    // must add no blanks, not an enormous number of them.
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// The print member is a plain function pointer, so only lambdas without captures fit. That is why
// each case writes its cell values directly inside the lambda.
struct RowCase {
    const char* name;
    std::string (*print)();
    std::string expected;
};

void PrintTo(const RowCase& c, std::ostream* os)
{
    *os << c.name;
}

class TableRow : public testing::TestWithParam<RowCase> {};

TEST_P(TableRow, PrintsExactly)
{
    EXPECT_EQ(GetParam().print(), GetParam().expected);
}

std::string Row(void (*body)())
{
    return Captured(body);
}

// Rows whose cells fit come to 129 characters with the newline: 2+20+2+103+2 for two cells and
// 2+20+2+18+2+83+2 for three, so the last cell takes whatever width is left. An empty cell blanks
// the bar in front of it, except in a full-width row. An overlong cell is not cut: 25 characters
// in a column of 20 make the row 5 longer.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TableRow,
    testing::Values(
        RowCase{"TwoCells", [] { return Row([] { OutputRowHelper(0, std::string("Name"), "Value"); }); },
                "| " + Pad("Name", 20) + "| " + Pad("Value", 103) + "|\n"},
        RowCase{"ThreeCellsMixed",
                [] { return Row([] { OutputRowHelper(0, std::string("a"), std::string("b"), "c"); }); },
                "| " + Pad("a", 20) + "| " + Pad("b", 18) + "| " + Pad("c", 83) + "|\n"},
        RowCase{"EmptyFirstCellHasBlankBorder", [] { return Row([] { OutputRowHelper(0, std::string(""), "x"); }); },
                "  " + Pad("", 20) + "| " + Pad("x", 103) + "|\n"},
        RowCase{"EmptyLastCellHasBlankBorder", [] { return Row([] { OutputRowHelper(0, std::string("x"), ""); }); },
                "| " + Pad("x", 20) + "  " + Pad("", 103) + "|\n"},
        RowCase{"NullCellIsEmpty",
                [] { return Row([] { OutputRowHelper(0, std::string("x"), static_cast<const char*>(nullptr)); }); },
                "| " + Pad("x", 20) + "  " + Pad("", 103) + "|\n"},
        RowCase{"FullWidthEmptyRowKeepsItsBar", [] { return Row([] { OutputRowEnd(0, ""); }); },
                "| " + Pad("", 125) + "|\n"},
        RowCase{"OverlongCellPushesTheRow", [] { return Row([] { OutputRowHelper(0, std::string(25, 'x'), "v"); }); },
                "| " + std::string(25, 'x') + "| " + Pad("v", 103) + "|\n"},
        RowCase{"RowEndPastTheTablePrintsNothing", [] { return Row([] { OutputRowEnd(5, "x"); }); }, ""},
        RowCase{"NegativeColumnPrintsNothing", [] { return Row([] { OutputRowHelper(-1, std::string("a"), "b"); }); },
                ""},
        RowCase{"ColumnPastTheTablePrintsNothing",
                [] { return Row([] { OutputRowHelper(5, std::string("a"), "b"); }); }, ""},
        RowCase{"SeparatorOfThreeCellRows", [] { return Row([] { PrintSeparatorLine('-', "+++--+"); }); },
                "+" + std::string(21, '-') + "+" + std::string(19, '-') + "+" + std::string(27, '-') + "-" +
                    std::string(27, '-') + "-" + std::string(27, '-') + "-+\n"}),
    [](const testing::TestParamInfo<RowCase>& paramInfo) { return std::string(paramInfo.param.name); });

// A line of fixed-width cells: cells that fit are padded as printf pads
// them; a cell as wide as its column or wider keeps a blank after it, and
// the cells after it bring the line back to its frame where they have room.
TEST(TableLine, CellsKeepABlankBetweenThem)
{
    // The frame is 22 characters: 2+5+8+2+4+1. With "abcdefg" the first cell takes 7 plus a blank,
    // 3 too many, so "ef" is padded to 5 instead of 8. If "efghij" follows, it needs 7 where 5 are
    // left, and the 2 still owed come out of the third cell, which shrinks from 4 to 2. With
    // "cdefghij" and "wxyz" each cell adds one blank that nothing behind it can absorb, and the
    // line ends at 24.
    const auto line = [](const std::string& first, const std::string& second, const std::string& third) {
        return TableLine().Text("| ").Cell(first, 5).Cell(second, 8).Text("| ").Cell(third, 4).Text("|").Line();
    };
    const struct {
        std::string first, second, third, expected;
    } cases[] = {
        {"abcd", "ef", "g", "| abcd ef      | g   |"},          // all fit: the printf line
        {"abcde", "ef", "g", "| abcde ef     | g   |"},         // as wide as its column: the next cell gives room
        {"abcdefg", "ef", "g", "| abcdefg ef   | g   |"},       // wider
        {"abcdefg", "efghij", "g", "| abcdefg efghij | g |"},   // past a border: the cells behind it give room
        {"ab", "cdefghij", "wxyz", "| ab   cdefghij | wxyz |"}, // no room behind it: the line is wider
        {"", "", "", "|              |     |"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line(c.first, c.second, c.third), c.expected) << c.first << "/" << c.second << "/" << c.third;
    }
    // Numbers follow the same rule as text, aligned to the left: -12 gets one blank to fill 4, and
    // 12345 overflows but still keeps a blank before the bar.
    EXPECT_EQ(TableLine().Text("| ").Cell(-12, 4).Text("|").Line(), "| -12 |");
    EXPECT_EQ(TableLine().Text("| ").Cell(12345, 4).Text("|").Line(), "| 12345 |");
}

TEST(TablePrinter, FiveCellRowLinesUpWithItsSeparator)
{
    const std::string separator = Captured([] { PrintSeparatorLine('-', "++++++"); });
    const std::string row = Captured([] { OutputCompatTableRow("a", "b", std::string("c"), "d", "e"); });
    // The sizes are asserted first because the loop below indexes the row with positions taken
    // from the separator.
    ASSERT_EQ(separator.size(), 129u);
    ASSERT_EQ(row.size(), 129u);
    for (size_t i = 0; i < separator.size(); ++i) {
        // The crosses stand at 0, 22, 42, 70, 98 and 127, and the row must have a bar at each of
        // them. A changed column width therefore has to be changed in both printers.
        if (separator[i] == '+') {
            EXPECT_EQ(row[i], '|') << "column border at " << i;
        }
    }
    EXPECT_EQ(row.substr(126), " |\n");
    EXPECT_EQ(separator.substr(126), "-+\n");
}

TEST(TablePrinter, NegativeColumnIsLogged)
{
    // Other cases print with a negative column too, so the log is emptied first; otherwise an
    // older record could satisfy the check.
    probe_test::ClearLogDirectory();
    (void)Captured([] { OutputRowHelper(-3, std::string("a"), "b"); });
    EXPECT_TRUE(probe_test::RunLogHas("an error occurred during chipNo convert to uint32_t"));
}

TEST(TablePrinter, TitleRowIsCentredAndFramed)
{
    // Two bars around 126 signs make 128 characters, the width of a table row without its newline.
    // The title gets 55 blanks in front, which with its 11 characters makes 66 of the 125 columns,
    // and 59 blanks follow.
    const std::string frame = "|" + std::string(126, '=') + "|\n";
    const std::string title = "Card Status"; // 11 characters
    EXPECT_EQ(Captured([&] { OutputTitleRow(title); }),
              frame + "| " + Pad(std::string(55, ' ') + title, 125) + "|\n" + frame);

    // A title wider than the table is printed whole.
    const std::string wide(130, 'T');
    // At 130 characters no padding is left on either side, so the row outgrows its frame instead
    // of losing text.
    EXPECT_EQ(Captured([&] { OutputTitleRow(wide); }), frame + "| " + wide + "|\n" + frame);
}

} // namespace
