// Process-wide last-error record and warning set of tamrix-probe.
//
// The last-error record carries a result code and a text past the normal
// result codes (for instance the name of a platform library that failed to
// load); the error-code printer reads and resets it. Code 28 means "no error".
//
// The warning set holds sorted, distinct texts of conditions that do not stop
// a command; commands print them after their output or add them to their JSON
// document. It may be filled from any thread.
//
// The JSON output mode tells every layer that standard output carries the
// command's one JSON document: nothing else may be printed there then.
#pragma once

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "Common/result_code.h"

struct LastErrorInfo {
    int code = RESULT_NO_ERROR;
    std::string text;
};

// The process-wide record; starts as {28, ""}. Used from the command thread.
LastErrorInfo& GetLastErrorInfo();
void SetLastErrorInfo(int code, const std::string& text);
void ResetLastErrorInfo();

// A snapshot of the process-wide warning set, in sorted order.
std::set<std::string> GetWarningSet();

// Inserts `text` into the set; a text already present changes nothing.
void AddWarning(const std::string& text);

// Prints "\nWarning(s):\n" and " - <text>\n" per warning on standard output;
// prints nothing when the set is empty.
void PrintWarnings();

// Whether standard output carries the command's one JSON document; false
// from start-up. Set by the command line's output format (SetOutputFormat of
// the command-line layer). Lock-free: safe in a signal handler.
void SetJsonOutputMode(bool json);
bool JsonOutputMode();

// A notice about the command's results from the layers below the commands:
// in text `text` and `end` on standard output at once; in the JSON output
// mode one of the warnings, which the command's document carries.
void Notice(const std::string& text, const char* end);

// The notice of a figure that could not be converted for the report.
inline constexpr char RESULTS_MAY_BE_WRONG_TEXT[] = "Some errors have occurred and the results may be error";

// Appends every warning, in order, to the array under "warnings" of `doc`
// (a null document becomes an object, a missing member an array). With no
// warnings the document is left untouched. Throws the JSON library's
// type_error when `doc` or its "warnings" member is of another kind.
void AddWarningsToJson(nlohmann::json& doc);
// The same for the insertion-ordered document kind.
void AddWarningsToJsonValue(nlohmann::ordered_json& doc);
