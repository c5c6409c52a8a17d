// Small shared helpers of tamrix-probe: range-checked conversions, the
// bounded whole-file reader, the machine architecture, a compact time stamp
// and SecurityDump, through which every JSON document becomes text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// 2 when value > INT32_MAX (out untouched), else 0 with out set.
int SizeToInt32(size_t value, int32_t& out);
// 2 when value < 0 (out untouched), else 0 with out set.
int IntToUint32(int value, uint32_t& out);

// Reads a file of at most 1 MiB - 1 bytes in one read after CheckFileSecurity
// (1 MiB bound, reasons logged, group write refused) and SafeOpen.
// 0 with the bytes in content; 2 when refused, unreadable, too big or empty.
int ReadFileToString(const std::string& fileName, std::string& content);

// Makes sure every directory in front of the last '/' of `path` exists,
// creating missing ones with mode 0700, parents first, and calling `created`
// (when given) with each directory made. At most depth-1 directories are
// created: a deeper gap fails before anything is made. True when the
// directory exists afterwards (also when `path` has no '/', or the text in
// front of it is empty or already exists, whatever its kind); false when
// depth <= 0, the gap is too deep or a mkdir fails.
bool MakeParentDirectories(const std::string& path, int depth,
                           const std::function<void(const std::string&)>& created = nullptr);

// The machine field of uname ("x86_64", "aarch64"), or "" after logging.
std::string GetArch();

// The local time as "YYYYMMDD-hh:mm:ss". Throws std::runtime_error
// ("could not convert calendar time to local time") when conversion fails.
std::string GetCurrentTimeString();
// The same form for a given local time.
std::string FormatCompactTime(const std::tm& local);

// The document's text: compact for indent < 0, else pretty with `indent`
// blanks per level; non-ASCII characters stay as they are. On a failure
// (invalid UTF-8) prints "Json data error.", logs it and returns "".
std::string SecurityDump(const nlohmann::json& doc, const int& indent);
std::string SecurityDump(const nlohmann::ordered_json& doc, const int& indent);
std::string SecurityDumpValue(const nlohmann::ordered_json& doc, const int& indent);
