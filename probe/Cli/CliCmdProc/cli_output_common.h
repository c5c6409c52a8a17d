// Output helpers shared by every command of tamrix-probe: the output format
// chosen by --format, the error-code printer and the health-state names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace cliparse {
// The version this program shows (version command, info reports).
extern const char* const PROBE_VERSION;
// The name this program shows (version command, reports).
inline constexpr const char* PROGRAM_NAME = "tamrix-probe";
// The indentation of every JSON document the commands print.
inline constexpr int JSON_INDENT = 4;
} // namespace cliparse

// Output format of the running command: "normal" from start-up; the format
// readers store "normal" or "json" before a command prints anything.
std::string& GetOutputFormat();
void SetOutputFormat(const std::string& value);
// Whether the running command prints JSON. (JsonOutputMode of
// Common/error_info.h says the same, safe in a signal handler.)
bool IsJsonOutput();

// Writes the user's message for a result code to standard output and resets
// the last-error record.
//  - Codes of the program's message table get their message; the message of
//    code 19 names the library of the last-error record when that record
//    holds code 19 too (otherwise it is printed as it stands).
//  - Every other code (2, the hardware codes from 0x10000000, ...) gets
//    "Error code [<code as %#x>] is displayed. ..." with the run-log path.
// Text format: the message and an empty line. "json" format: the document
// {"error": {"code": <code>, "description": <message>}} plus the warning set
// as "warnings", indented by 4, and a newline.
void ShowErrorCode(int code);

// The JSON error document of a failure that a message of its own describes:
// {"error": {"code": <code>, "description": <description>}} plus the
// warning set as "warnings", indented by 4, and a newline, on standard
// output. A text in it that is no UTF-8 is shown with replacement
// characters: the document is always printed.
void ShowErrorDocument(int code, const std::string& description);

// Prints the command's JSON document, `text` from SecurityDump, and a
// newline; true. A document that could not become text ("": SecurityDump
// logged why) is answered by the error document of "Json data error." (code
// 2), so that standard output still carries one document; false.
bool PrintJsonText(const std::string& text);
// The command's JSON document `doc` with the warning set added as
// "warnings", indented by `indent`, through PrintJsonText: true, or false
// when the error document stood in its place.
bool PrintJsonDocument(nlohmann::json& doc, int indent = cliparse::JSON_INDENT);

// The "error" member of the JSON error document of a code: {"code": <code>,
// "description": <message>}, the message as ShowErrorCode finds it; resets
// the last-error record. For a document that reports an error beside its
// results.
nlohmann::json ErrorCodeJson(int code);

// "OK", "General Warning", "Important Warning", "Emergency Alert" for the
// health states 0..3; "N/A" for every other value. Never null.
const char* GetHealthStateName(uint32_t state);

// One line of a text table of fixed-width cells, built from left to right.
// A cell is padded with blanks to the end of its column, as printf's
// "%-<width>s" pads it; a cell as wide as its column or wider is followed by
// one blank, so that it never runs into what follows, and the cells after it
// take the excess out of their own padding, so that the line comes back to
// its frame's columns (its borders and its width) wherever they have the
// room. A line whose cells all fit is exactly the printf line.
class TableLine {
public:
    // Text written as it stands (a border: "| ").
    TableLine& Text(const std::string& text);
    TableLine& Cell(const std::string& text, size_t width);
    TableLine& Cell(long long number, size_t width);
    const std::string& Line() const { return line; }
    // Writes the line to standard output with printf.
    void Print() const;

private:
    std::string line;
    // Where the line would end if every cell fitted its column.
    size_t planned = 0;
};
