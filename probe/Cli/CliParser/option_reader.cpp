/*
 * Reads option values out of the parsed variables map, where they are held as text, and converts
 * them to the type asked for. GetOptionValue fetches the text through OptionText and passes it to
 * ConvertOptionText; CheckOptionValue runs the same path and drops the value. The format functions
 * share FormatIs, and three of them set the output format as a side effect.
 */
#include "Cli/CliParser/option_reader.h"

#include <type_traits>

#include <boost/lexical_cast.hpp>

#include "Cli/CliCmdProc/cli_output_common.h"

namespace po = boost::program_options;

namespace {

const char* const NORMAL_FORMAT = "normal";
const char* const JSON_FORMAT = "json";

// The option's text, or false when the option has no text (a switch).
bool OptionText(const po::variables_map& options, const std::string& name, std::string& text)
{
    // The pointer form of any_cast gives null for a value that is not a string, where the
    // reference form would throw.
    const std::string* held = boost::any_cast<std::string>(&options[name].value());
    if (held == nullptr) {
        return false;
    }
    text = *held;
    return true;
}

// -1 when absent, else whether the format option equals `expected`.
int FormatIs(const po::variables_map& options, const char* expected)
{
    if (options.count(FORMAT_OPTION_NAME) == 0) {
        return -1;
    }
    std::string text;
    // An option without text counts as present but different, so it gives 0 and not -1.
    return OptionText(options, FORMAT_OPTION_NAME, text) && text == expected ? 1 : 0;
}

} // namespace

template <typename T> bool GetOptionValue(const po::variables_map& options, const std::string& name, T& value)
{
    if (options.count(name) == 0) {
        return true;
    }
    std::string text;
    if (!OptionText(options, name, text)) {
        return false;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        value = text;
        return true;
    } else {
        return ConvertOptionText(text, value);
    }
}

template <typename T> bool ConvertOptionText(const std::string& text, T& value)
{
    // Converted into a local first, so that a failed conversion leaves the caller's value as it
    // was.
    T converted{};
    if (!boost::conversion::try_lexical_convert(text, converted)) {
        return false;
    }
    value = converted;
    return true;
}

template <typename T> bool CheckOptionValue(const po::variables_map& options, const std::string& name)
{
    T value{};
    return GetOptionValue(options, name, value);
}

// The template bodies stand only in this file, so other files can link only the types listed here.
// A new type needs a line here and its extern twin in the header.
template bool GetOptionValue<int32_t>(const po::variables_map&, const std::string&, int32_t&);
template bool GetOptionValue<uint32_t>(const po::variables_map&, const std::string&, uint32_t&);
template bool GetOptionValue<uint16_t>(const po::variables_map&, const std::string&, uint16_t&);
template bool GetOptionValue<std::string>(const po::variables_map&, const std::string&, std::string&);
template bool ConvertOptionText<uint16_t>(const std::string&, uint16_t&);
template bool ConvertOptionText<uint32_t>(const std::string&, uint32_t&);
template bool CheckOptionValue<uint16_t>(const po::variables_map&, const std::string&);
template bool CheckOptionValue<uint32_t>(const po::variables_map&, const std::string&);

bool IsNormalFormat(const po::variables_map& options)
{
    // Only 0, a format that is given but differs, is refused; -1 for an absent option counts as
    // normal.
    if (FormatIs(options, NORMAL_FORMAT) == 0) {
        return false;
    }
    SetOutputFormat(NORMAL_FORMAT);
    return true;
}

bool IsJsonFormat(const po::variables_map& options)
{
    // Here an absent option, -1, is refused as well: JSON must be asked for by name.
    if (FormatIs(options, JSON_FORMAT) != 1) {
        return false;
    }
    SetOutputFormat(JSON_FORMAT);
    return true;
}

bool IsFormatValid(const po::variables_map& options)
{
    // For "json" the first test gives 0 and the second 1, so it is valid; for "xml" both give 0,
    // so it is not.
    return FormatIs(options, NORMAL_FORMAT) != 0 || FormatIs(options, JSON_FORMAT) == 1;
}

void SettleOutputFormat(const std::vector<std::string>& args)
{
    // The format option as it may stand among the arguments.
    const std::string spellings[] = {std::string("--") + FORMAT_OPTION_NAME,
                                     std::string("--") + FORMAT_OPTION_SHORT_NAME,
                                     std::string("-") + FORMAT_OPTION_SHORT_NAME};
    // The bound keeps args[i + 1] inside the list; a format option that is the last argument is
    // passed over.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        for (const std::string& name : spellings) {
            if (args[i] == name) {
                if (args[i + 1] == JSON_FORMAT) {
                    SetOutputFormat(JSON_FORMAT);
                }
                // The first format option with an argument after it decides: "--format normal
                // --fmt json" leaves the output format unchanged.
                return;
            }
        }
    }
}
