/*
 * Prints a text table of five fixed columns, piece by piece to standard output. A cell brings its
 * own left border, and OutputRowEnd stretches the last cell to the right edge and ends the line.
 * Separator lines, title rows and ordinary rows all come out 128 columns wide as long as their
 * texts fit.
 */
#include "Cli/CliCmdProc/cli_table_printer.h"

#include <cstdint>
#include <cstdio>

#include "Common/log.h"
#include "Utils/utils.h"
#include "safestr.h"

namespace {

constexpr int COLUMN_COUNT = 5;
// A cell takes its width plus two, for the border and a blank, so the five columns fill 116 + 10 =
// 126.
constexpr int COLUMN_WIDTHS[COLUMN_COUNT] = {20, 18, 26, 26, 26};
constexpr int TITLE_WIDTH = 121;
constexpr size_t FORMAT_BUFFER_SIZE = 64;
const char* const FORMAT_FAILED = "OutputRowHelper function format the string failed.";

// A blank border lets an empty cell merge with the one to its left.
char Border(const std::string& cell, bool blankWhenEmpty)
{
    return blankWhenEmpty && cell.empty() ? ' ' : '|';
}

// Turns a cell pattern ("%c %%-%ds") into the printf format of one cell.
bool BuildCellFormat(char (&format)[FORMAT_BUFFER_SIZE], const char* pattern, char border, int width)
{
    // First of two formatting passes: "%%" turns into "%", so border '|' and width 20 give "|
    // %-20s".
    return snprintf_s(format, sizeof(format), sizeof(format) - 1, pattern, border, width) >= 0;
}

} // namespace

void PrintSeparatorLine(char fill, const char* corners)
{
    // corners must hold six characters, one before each column and one at the end.
    std::string line;
    for (int i = 0; i < COLUMN_COUNT; ++i) {
        line += corners[i];
        line.append(static_cast<size_t>(COLUMN_WIDTHS[i] + 1), fill);
    }
    line += fill;
    line += corners[COLUMN_COUNT];
    printf("%s\n", line.c_str());
}

namespace cli_table_detail {

bool OutputRowCell(int column, const std::string& cell)
{
    uint32_t index = 0;
    if (IntToUint32(column, index) != 0) {
        TLOG_NAMED(Common::LEVEL_ERROR, "OutputRowHelper") << "an error occurred during chipNo convert to uint32_t";
        return false;
    }
    if (index >= COLUMN_COUNT) {
        return false;
    }
    char format[FORMAT_BUFFER_SIZE] = {0};
    if (!BuildCellFormat(format, "%c %%-%ds", Border(cell, true), COLUMN_WIDTHS[index])) {
        printf("%s", FORMAT_FAILED);
        return false;
    }
    // The width only pads; a longer text is printed in full and shifts the rest of the row.
    printf(format, cell.c_str());
    return true;
}

} // namespace cli_table_detail

void OutputRowEnd(int column, const std::string& text)
{
    if (column < 0 || column >= COLUMN_COUNT) {
        return;
    }
    // Starts at -1 because the loop counts the blank and border of each column, while the pattern
    // adds two characters before the text and the closing border. From column 0 this gives 125,
    // and 2 + 125 + 1 = 128; from column 4 it gives 27.
    int span = -1;
    for (int i = column; i < COLUMN_COUNT; ++i) {
        span += COLUMN_WIDTHS[i] + 2;
    }
    char format[FORMAT_BUFFER_SIZE] = {0};
    if (!BuildCellFormat(format, "%c %%-%ds|\n", Border(text, column > 0), span)) {
        printf("%s", FORMAT_FAILED);
        return;
    }
    printf(format, text.c_str());
}

void OutputTitleRow(const std::string& title)
{
    PrintSeparatorLine('=', "|====|");
    // Centres the title: 21 characters get (121 - 21) / 2 = 50 blanks. The size test keeps the
    // unsigned subtraction from wrapping, so a longer title starts at the left.
    const size_t indent = title.size() < TITLE_WIDTH ? (TITLE_WIDTH - title.size()) / 2 : 0;
    OutputRowEnd(0, std::string(indent, ' ') + title);
    PrintSeparatorLine('=', "|====|");
}

void OutputCompatTableRow(const char* first, const char* second, const std::string& third, const char* fourth,
                          const char* fifth)
{
    OutputRowHelper(0, cli_table_detail::ToCell(first), second, third, fourth, fifth);
}
