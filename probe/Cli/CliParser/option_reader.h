// Readers of the parsed command-line options. Every option value is held as
// text; the typed readers convert it with the usual decimal rules: an optional
// "+" or "-", then decimal digits and nothing else, within the target type's
// range (an unsigned target takes "-N" as N negated modulo its width, when N
// itself fits). Nothing is logged or printed: the command decides what a
// failed conversion means.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/program_options/variables_map.hpp>

// True when the option was given on the command line.
inline bool OptionGiven(const boost::program_options::variables_map& options, const char* name)
{
    return options.count(name) != 0;
}

// Option absent: true, `value` untouched. Present: true with the converted
// value stored, or false with `value` untouched when the text does not
// convert. Built for int32_t, uint32_t, uint16_t and std::string (whose text
// always converts).
template <typename T>
bool GetOptionValue(const boost::program_options::variables_map& options, const std::string& name, T& value);

// True with `value` set when `text` converts to T by the rules above
// (uint16_t, uint32_t); false with `value` untouched otherwise.
template <typename T> bool ConvertOptionText(const std::string& text, T& value);

// True when the option is absent or its text converts to T (uint16_t, uint32_t).
template <typename T>
bool CheckOptionValue(const boost::program_options::variables_map& options, const std::string& name);

extern template bool GetOptionValue<int32_t>(const boost::program_options::variables_map&, const std::string&,
                                             int32_t&);
extern template bool GetOptionValue<uint32_t>(const boost::program_options::variables_map&, const std::string&,
                                              uint32_t&);
extern template bool GetOptionValue<uint16_t>(const boost::program_options::variables_map&, const std::string&,
                                              uint16_t&);
extern template bool GetOptionValue<std::string>(const boost::program_options::variables_map&, const std::string&,
                                                 std::string&);
extern template bool ConvertOptionText<uint16_t>(const std::string&, uint16_t&);
extern template bool ConvertOptionText<uint32_t>(const std::string&, uint32_t&);
extern template bool CheckOptionValue<uint16_t>(const boost::program_options::variables_map&, const std::string&);
extern template bool CheckOptionValue<uint32_t>(const boost::program_options::variables_map&, const std::string&);

// The output format option: "--format", or "--fmt" / "-fmt".
inline constexpr char FORMAT_OPTION_NAME[] = "format";
inline constexpr char FORMAT_OPTION_SHORT_NAME[] = "fmt";

// Format readers of the option "format" (values compared exactly).
// "format" absent or "normal": sets the output format "normal", true; else false.
bool IsNormalFormat(const boost::program_options::variables_map& options);
// "format" is "json": sets the output format "json", true; else false.
bool IsJsonFormat(const boost::program_options::variables_map& options);
// "format" absent, "normal" or "json". Changes nothing.
bool IsFormatValid(const boost::program_options::variables_map& options);
// Sets the output format "json" when the arguments, before they are parsed,
// name it (--format, --fmt or -fmt followed by json); else leaves it. For
// what is printed before the command reads its format.
void SettleOutputFormat(const std::vector<std::string>& args);
