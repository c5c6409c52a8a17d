// Small shared helpers of tamrix-probe: range-checked conversions, the
// machine architecture, a compact time stamp and SecurityDump, through which
// every JSON document becomes text. (The bounded whole-file reader is
// ReadFileToString of Common/security_check.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// 2 when value > INT32_MAX (out untouched), else 0 with out set.
int SizeToInt32(size_t value, int32_t& out);
// 2 when value < 0 (out untouched), else 0 with out set.
int IntToUint32(int value, uint32_t& out);

// The words joined by ", ", the last two by `last` instead (" and ", " or "):
// "a, b or c"; "" for none.
std::string JoinWords(const std::vector<std::string>& words, const char* last = ", ");

// The machine field of uname ("x86_64", "aarch64"), or "" after logging.
std::string GetArch();

// The local time as "YYYYMMDD-hh:mm:ss". Throws std::runtime_error
// ("could not convert calendar time to local time") when conversion fails.
std::string GetCurrentTimeString();
// The same form for a given local time.
std::string FormatCompactTime(const std::tm& local);

// What a document that cannot become text (invalid UTF-8) is called.
inline constexpr char JSON_DATA_ERROR_TEXT[] = "Json data error.";

// The document's text: compact for indent < 0, else pretty with `indent`
// blanks per level; non-ASCII characters stay as they are. On a failure
// (invalid UTF-8) logs "Json data error.", prints it too unless in the JSON
// output mode (error_info.h), and returns "".
std::string SecurityDump(const nlohmann::json& doc, const int& indent);
std::string SecurityDump(const nlohmann::ordered_json& doc, const int& indent);
std::string SecurityDumpValue(const nlohmann::ordered_json& doc, const int& indent);
