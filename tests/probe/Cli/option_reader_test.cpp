// Option readers and format readers over parsed options.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliParser/option_reader.h"
#include "Common/error_info.h"

namespace po = boost::program_options;

namespace {

// Parsed options holding one text option (or nothing when text is empty).
po::variables_map OptionsWith(const std::string& name, const std::optional<std::string>& text)
{
    po::variables_map options;
    // An empty string still counts as a given option; only nullopt leaves the map empty.
    if (text) {
        // The value is stored as text, so the numeric readers have to convert it themselves. The
        // false marks it as given and not as filled in from a default.
        options.insert({name, po::variable_value(boost::any(*text), false)});
    }
    return options;
}

// The value lies outside the range of all three tested types, so no converted number can be
// mistaken for a refusal.
constexpr int64_t FAILS = INT64_MIN; // the conversion is refused

// One input text with the outcome for each target type. The results are widened to 64 bits so that
// signed values, unsigned values and FAILS fit one field type.
struct ReaderCase {
    std::optional<std::string> text; // nullopt: option absent
    int64_t int32Result;
    int64_t uint32Result;
    int64_t uint16Result;
};

// Googletest finds this by the type's namespace and uses it to name the case in a failure. The
// quotes make an empty text and outer blanks visible.
void PrintTo(const ReaderCase& c, std::ostream* os)
{
    *os << (c.text ? "'" + *c.text + "'" : std::string("absent"));
}

// The value starts at 42, so an absent option, which counts as a successful read, returns 42,
// while a refused text must leave the 42 in place.
template <typename T> int64_t Read(const std::optional<std::string>& text)
{
    const T untouched = static_cast<T>(42);
    T value = untouched;
    if (!GetOptionValue(OptionsWith("device", text), "device", value)) {
        EXPECT_EQ(value, untouched) << "a failed read changed the value";
        return FAILS;
    }
    return static_cast<int64_t>(value);
}

class TypedReaders : public testing::TestWithParam<ReaderCase> {};

TEST_P(TypedReaders, ConvertOrRefuse)
{
    const ReaderCase& c = GetParam();
    EXPECT_EQ(Read<int32_t>(c.text), c.int32Result);
    EXPECT_EQ(Read<uint32_t>(c.text), c.uint32Result);
    EXPECT_EQ(Read<uint16_t>(c.text), c.uint16Result);
    const po::variables_map options = OptionsWith("device", c.text);
    // The check must agree with the conversion for each text, and so it accepts an absent option
    // as well.
    EXPECT_EQ(CheckOptionValue<uint32_t>(options, "device"), c.uint32Result != FAILS);
    EXPECT_EQ(CheckOptionValue<uint16_t>(options, "device"), c.uint16Result != FAILS);
}

// For the unsigned types a minus sign wraps the number if its magnitude fits the type: -7 becomes
// 4294967289 or 65529, and -2147483649 becomes 2147483647. The magnitude of -4294967296 no longer
// fits 32 bits, so it is refused. Blanks, separators, hexadecimal and trailing letters are refused
// too.
INSTANTIATE_TEST_SUITE_P(
    Texts, TypedReaders,
    testing::Values(
        // An absent option keeps the caller's default.
        ReaderCase{std::nullopt, 42, 42, 42}, ReaderCase{"7", 7, 7, 7}, ReaderCase{"07", 7, 7, 7},
        ReaderCase{"+7", 7, 7, 7}, ReaderCase{"-7", -7, 4294967289, 65529}, ReaderCase{"-1", -1, 4294967295, 65535},
        ReaderCase{"7a", FAILS, FAILS, FAILS}, ReaderCase{"0x7", FAILS, FAILS, FAILS},
        ReaderCase{"", FAILS, FAILS, FAILS}, ReaderCase{" 7", FAILS, FAILS, FAILS},
        ReaderCase{"7 ", FAILS, FAILS, FAILS}, ReaderCase{"1,000", FAILS, FAILS, FAILS},
        ReaderCase{"65535", 65535, 65535, 65535}, ReaderCase{"65536", 65536, 65536, FAILS},
        ReaderCase{"2147483647", 2147483647, 2147483647, FAILS}, ReaderCase{"2147483648", FAILS, 2147483648, FAILS},
        ReaderCase{"-2147483648", -2147483648LL, 2147483648, FAILS},
        ReaderCase{"-2147483649", FAILS, 2147483647, FAILS}, ReaderCase{"-4294967296", FAILS, FAILS, FAILS},
        ReaderCase{"4294967295", FAILS, 4294967295, FAILS}, ReaderCase{"4294967296", FAILS, FAILS, FAILS}));

TEST(TextReader, AnyTextIsTaken)
{
    std::string value = "default";
    EXPECT_TRUE(GetOptionValue(OptionsWith("path", std::nullopt), "path", value));
    EXPECT_EQ(value, "default");
    // The value carries over from one round to the next, so the empty text has to overwrite the
    // path before it and not be treated as absent.
    for (const std::string text : {"/usr/local/Kora", "", " a b "}) {
        EXPECT_TRUE(GetOptionValue(OptionsWith("path", text), "path", value));
        EXPECT_EQ(value, text);
    }
}

TEST(TextReader, SwitchHasNoValue)
{
    po::variables_map options;
    // A default-made value puts the option in the map with nothing in it. Unlike an absent option,
    // this is refused, and the caller's variables stay as they were.
    options.insert({"brief", po::variable_value()});
    std::string text = "default";
    int32_t number = 5;
    EXPECT_FALSE(GetOptionValue(options, "brief", text));
    EXPECT_FALSE(GetOptionValue(options, "brief", number));
    EXPECT_EQ(text, "default");
    EXPECT_EQ(number, 5);
}

struct FormatCase {
    std::optional<std::string> format;
    bool normal;
    bool json;
    bool valid;
    std::string outputAfter; // after IsJsonFormat, then IsNormalFormat, from "start"
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << (c.format ? "'" + *c.format + "'" : std::string("absent"));
}

class FormatReaders : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatReaders, AnswerAndOutputFormat)
{
    const FormatCase& c = GetParam();
    const po::variables_map options = OptionsWith("format", c.format);
    // "start" is not a format, so any write to the shared output format shows up in the checks
    // below.
    SetOutputFormat("start");
    EXPECT_EQ(IsFormatValid(options), c.valid);
    EXPECT_EQ(GetOutputFormat(), "start") << "IsFormatValid changed the format";
    // The order in which a command runs them.
    EXPECT_EQ(IsJsonFormat(options), c.json);
    // Each reader stores its format only when its answer is yes. For "json" the first call stores
    // it and the second leaves it alone; for an unknown word neither does, and "start" remains.
    EXPECT_EQ(IsNormalFormat(options), c.normal);
    EXPECT_EQ(GetOutputFormat(), c.outputAfter);
}

// An absent option counts as normal, but an empty one is invalid, and the words are matched with
// their case.
INSTANTIATE_TEST_SUITE_P(Values, FormatReaders,
                         testing::Values(FormatCase{std::nullopt, true, false, true, "normal"},
                                         FormatCase{"normal", true, false, true, "normal"},
                                         FormatCase{"json", false, true, true, "json"},
                                         FormatCase{"JSON", false, false, false, "start"},
                                         FormatCase{"xml", false, false, false, "start"},
                                         FormatCase{"", false, false, false, "start"}));

// Before the arguments are parsed, the format that a signal's notice follows:
// "json" only where the format option, in a spelling the parser takes, is
// followed by json.
TEST(SettleOutputFormat, JsonOnlyWhereTheFormatOptionNamesIt)
{
    // The long name takes two dashes, while the short one is taken with one or two. In the last
    // case the first --fmt is followed by another --fmt, and the json after the second does not
    // count.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"-bw", "--fmt", "json"}, true},
        {{"-bw", "-fmt", "json"}, true},
        {{"--format", "json", "-i"}, true},
        {{"-bw", "--fmt", "normal"}, false},
        {{"-bw", "--fmt", "JSON"}, false},
        {{"-bw", "-format", "json"}, false},
        {{"-bw", "json"}, false},
        {{"-bw", "--fmt"}, false},
        {{"-bw", "--fmt", "--fmt", "json"}, false},
    };
    for (const auto& [args, json] : cases) {
        // The format is shared by the whole process, so it is reset for each case; otherwise json
        // from an earlier case could carry over.
        SetOutputFormat("normal");
        SettleOutputFormat(args);
        EXPECT_EQ(IsJsonOutput(), json) << testing::PrintToString(args);
        EXPECT_EQ(JsonOutputMode(), json) << testing::PrintToString(args);
    }
}

} // namespace
