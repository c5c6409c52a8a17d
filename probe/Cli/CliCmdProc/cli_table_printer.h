// Fixed-width text tables of the compatibility and card-information output:
// five columns of 20, 18, 26, 26 and 26 characters, each drawn as a border
// character, a blank and the cell text padded to the column's width (never
// cut, so an overlong cell pushes the rest of its row to the right). A full
// row, and the separator line, is 128 characters plus the newline.
// Everything goes straight to standard output.
#pragma once

#include <string>

// For each column its corner character and width + 1 fill characters, then
// one more fill character, the last corner and a newline. `corners` holds six
// characters: "++++++" for rows of five cells, "+++--+" for three, "++---+"
// for two, and "|====|" with the fill '=' for title frames.
void PrintSeparatorLine(char fill, const char* corners);

// Prints the last cell of a row, spanning from `column` to the end of the
// table, then "|" and a newline. The border is a blank instead of "|" when the
// text is empty and column > 0. Prints nothing for a column outside 0..4.
void OutputRowEnd(int column, const std::string& text);

// A framed title row: the title centred in the 121 columns of one full-width
// cell, between two "|====|" frame lines.
void OutputTitleRow(const std::string& title);

namespace cli_table_detail {

// Prints the cell of `column` and answers whether the rest of the row follows
// (false for a negative column, which is logged, a column past the table and
// a failure to build the cell's format).
bool OutputRowCell(int column, const std::string& cell);

inline std::string ToCell(const std::string& text)
{
    return text;
}
inline std::string ToCell(const char* text)
{
    return text == nullptr ? std::string() : std::string(text);
}

} // namespace cli_table_detail

// Prints one row from `column` on (callers pass 0): `cell` and every further
// cell but the last in their own columns, the last one with OutputRowEnd.
// A cell is a std::string or a C string; an empty cell gets a blank border.
template <typename Last> void OutputRowHelper(int column, const std::string& cell, const Last& last)
{
    if (!cli_table_detail::OutputRowCell(column, cell)) {
        return;
    }
    OutputRowEnd(column + 1, cli_table_detail::ToCell(last));
}

template <typename Next, typename... Rest>
void OutputRowHelper(int column, const std::string& cell, const Next& next, const Rest&... rest)
{
    if (!cli_table_detail::OutputRowCell(column, cell)) {
        return;
    }
    OutputRowHelper(column + 1, cli_table_detail::ToCell(next), rest...);
}

// The five-cell row of the compatibility table.
void OutputCompatTableRow(const char* first, const char* second, const std::string& third, const char* fourth,
                          const char* fifth);
