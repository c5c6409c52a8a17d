// The command processor base: command matching, option rewriting, parsing,
// help, short help and execution, with a command shaped like the real ones.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliParser/cli_parser2.h"
#include "Cli/CliParser/cmd_processor.h"
#include "Cli/CliParser/option_reader.h"
#include "probe_test_support.hpp"

namespace po = boost::program_options;
using Args = std::vector<std::string>;

namespace {

// Ends in two empty lines. Tests append the short help directly to it, or compare it alone when
// the line lacks the command's own option.
const std::string INVALID = "The command is invalid. Check the entered command!\n\n\n";
// The description for code 2 as it stands in a JSON document, so without the newlines that the
// text form adds at its end.
const std::string GENERIC_TWO = "Error code [0x2] is displayed. Rectify the error based on the log information.\n"
                                "Log file path: /var/log/tamrix-probe/tamrix-probe.log";

// A small command that gives the base real options to work on: two switches that exclude each
// other, one option with a value, and the format and help options. Both output methods only call
// the replaceable work function, so a test can decide what running the command does without
// deriving another class.
class TestCommand : public cliparse::CmdProcessor {
public:
    explicit TestCommand(const std::string& longName = "info", const std::string& shortName = "i")
    {
        // The text before the comma is the long name, under which a parsed option is stored. A
        // second name of several letters, such as dt, is parsed as --dt; the form -dt works only
        // because RewriteShortOption adds the missing dash first.
        AddOption("brief,b", "Displays brief Information.");
        AddOption("detail,dt", "Displays detailed information.");
        AddOption("device,d", po::value<std::string>(), "Specifies the device ID.");
        shortHelpNames = {longName};
        longNames = {longName, "brief", "detail", "device"};
        shortNames = {shortName, "b", "dt", "d"};
        names = {longName, shortName};
        // Registered after the name lists are filled, since JoinNames() takes no argument and can
        // only work from what the object already holds.
        AddOption(JoinNames(), "Displays the real-time status of the device.");
        AddFormatOption();
        AddHelpOption();
    }

    bool DoCheckOption(const ParsedOptions& parsed) override
    {
        // Neither switch or just one gives a sum of 0 or 1 and passes; both give 2 and the line is
        // refused. The format option is not in longNames, yet lines that use it are accepted, so
        // it need not be listed there.
        return CheckOption(parsed, longNames) && parsed.count("brief") + parsed.count("detail") < 2;
    }
    // As the real commands do: the base calls only the chosen one.
    void ProcessWithNormalOutput(const ParsedOptions& /*parsed*/) override { work("normal"); }
    void ProcessWithJsonOutput(const ParsedOptions& /*parsed*/) override { work("json"); }
    void PrintExample() override { printf("e.g., tamrix-probe --info\n"); }

    // By default prints the format's name, which shows which of the two outputs ran. Tests replace
    // it to record calls, to clear the success flag or to throw.
    std::function<void(const std::string&)> work = [](const std::string& format) { printf("%s\n", format.c_str()); };
};

// GoogleTest builds a new fixture, and with it a new command, for each test. The handled count,
// the success flag and the output format are shared by the whole process and have to be reset
// explicitly.
class CmdProcessorTest : public testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }

    // Runs the command line through the processor alone.
    std::string Process(const Args& args)
    {
        // The count belongs to the parser's single instance and would add up over calls, so a
        // second Process() in one test could no longer be checked against 1. The success flag
        // starts as false, so finding it true afterwards proves that the processor set it.
        cliparse::CliParser::GetInstance().ResetHandledCount();
        *GetSuccessFlag() = false;
        testing::internal::CaptureStdout();
        command.Process(args);
        return testing::internal::GetCapturedStdout();
    }
    int Handled() const { return cliparse::CliParser::GetInstance().GetHandledCount(); }
    bool Succeeded() const { return *GetSuccessFlag(); }
    // Takes the expected help from the command itself. The refusal tests thus check only that the
    // help is printed and where, while its content is pinned by ShortHelpLayout.
    std::string ShortHelp()
    {
        testing::internal::CaptureStdout();
        command.DoShortHelp();
        return testing::internal::GetCapturedStdout();
    }

    TestCommand command;
};

TEST_F(CmdProcessorTest, CommandForms)
{
    TestCommand topology("topology", "topo");
    // The first argument alone decides: "-h" followed by "-x" matches, "-x" followed by "-i" does
    // not. Each name needs its own number of dashes, so "-info" and "--i" are refused.
    const std::pair<Args, bool> info[] = {
        {{"-i"}, true},       {{"--info"}, true}, {{"-i", "-h"}, true},  {{"--help"}, true},
        {{"-h", "-x"}, true}, {{"-info"}, false}, {{"--i"}, false},      {{"i"}, false},
        {{"--INFO"}, false},  {{}, false},        {{"-x", "-i"}, false},
    };
    for (const auto& c : info) {
        EXPECT_EQ(command.IsMyCommand(c.first), c.second) << testing::PrintToString(c.first);
    }
    // A short name of several letters is accepted with one dash or two, unlike a single letter;
    // the long name still needs both dashes.
    for (const Args& args : {Args{"-topo"}, Args{"--topo"}, Args{"--topology"}}) {
        EXPECT_TRUE(topology.IsMyCommand(args)) << args[0];
    }
    EXPECT_FALSE(topology.IsMyCommand({"-topology"}));
}

TEST_F(CmdProcessorTest, SingleDashRewriting)
{
    // Only a whole argument made of one dash and a registered short name of several letters gains
    // a dash. Single letters, plain values and near misses such as "-fmtx" pass through unchanged,
    // so an option's value is not altered by accident.
    const std::pair<std::string, std::string> cases[] = {
        {"-fmt", "--fmt"}, {"-dt", "--dt"},  {"-h", "-h"},       {"-b", "-b"},       {"-i", "-i"},
        {"-x", "-x"},      {"json", "json"}, {"--fmt", "--fmt"}, {"-fmtx", "-fmtx"}, {"x-fmt", "x-fmt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command.RewriteShortOption(c.first), c.second) << c.first;
    }
}

TEST_F(CmdProcessorTest, ParserRules)
{
    struct Case {
        Args args;
        bool parses;
        std::vector<std::string> keys;
    };
    // Each refused line guards against one of the looser styles that Boost's parser can allow. The
    // "-1" case shows that a value may begin with a dash without being taken for an option.
    const Case cases[] = {
        {{"-i", "-fmt", "json"}, true, {"format", "info"}},
        {{"-i", "--format", "json"}, true, {"format", "info"}},
        {{"-i", "-d", "-1"}, true, {"device", "info"}},
        {{"-i", "-dt"}, true, {"detail", "info"}},
        {{"-i", "--format=json"}, false, {}},  // no "=value"
        {{"-i", "-d0"}, false, {}},            // no glued value
        {{"-i", "-bh"}, false, {}},            // no grouped switches
        {{"-i", "-i"}, false, {}},             // given twice
        {{"-i", "foo"}, false, {}},            // no positional arguments
        {{"-i", "--form", "json"}, false, {}}, // no abbreviations
        {{"-i", "--Format", "json"}, false, {}},
        {{"-i", "-d"}, false, {}},           // missing value
        {{"-i", "--", "--bogus"}, true, {}}, // "--" anywhere: nothing is parsed
        {{"--", "-i"}, true, {}},
    };
    for (const Case& c : cases) {
        const std::string label = testing::PrintToString(c.args);
        try {
            // The rewriting has to come first, as in "-fmt", which the parser knows only as
            // "--fmt". A refusal arrives as an exception and is judged in the handler below; the
            // EXPECT macros do not throw by default, so a failed check cannot be mistaken for one.
            const po::variables_map parsed = command.Parse(command.RewriteShortOptions(c.args));
            EXPECT_TRUE(c.parses) << label;
            std::vector<std::string> keys;
            // The parsed options are kept in a sorted map, so the keys come out alphabetically
            // under their long names: "-i -fmt json" gives format before info.
            for (const auto& entry : parsed) {
                keys.push_back(entry.first);
            }
            EXPECT_EQ(keys, c.keys) << label;
        } catch (const std::exception& error) {
            EXPECT_FALSE(c.parses) << label << ": " << error.what();
        }
    }
}

TEST_F(CmdProcessorTest, ExecutesInTheChosenFormat)
{
    // Without a format option the normal output is chosen. The flag was false before the call, so
    // a run that ends without trouble is what turns it true.
    EXPECT_EQ(Process({"-i"}), "normal\n");
    EXPECT_EQ(Handled(), 1);
    EXPECT_TRUE(Succeeded());
    EXPECT_EQ(Process({"--info", "-fmt", "json"}), "json\n");
    EXPECT_EQ(Process({"-i", "--format", "normal", "-b"}), "normal\n");
    EXPECT_TRUE(Succeeded());
}

TEST_F(CmdProcessorTest, OnlyTheChosenOutputRunsAndTheOtherIsLogged)
{
    // The operation finds the output format already recorded for its printers.
    std::vector<std::string> ran;
    // Notes the global output format at the moment the work runs. An expected "json:json"
    // therefore proves that the format was stored before the operation started, which printers
    // inside it depend on.
    command.work = [&ran](const std::string& format) { ran.push_back(format + ":" + GetOutputFormat()); };
    const struct {
        Args args;
        std::string ran;
        std::string passedOver; // the other operation, as its run-log record names it
        std::string message;
    } cases[] = {
        {{"-i"}, "normal:normal", "ProcessWithJsonOutput:", "not json format."},
        {{"-i", "--fmt", "json"}, "json:json", "ProcessWithNormalOutput:", "not normal format."},
        {{"-i", "-fmt", "normal"}, "normal:normal", "ProcessWithJsonOutput:", "not json format."},
    };
    for (const auto& c : cases) {
        const std::string label = testing::PrintToString(c.args);
        // Each case expects exactly one matching record, so the log and the list of runs are
        // emptied every time round.
        probe_test::ClearLogDirectory();
        ran.clear();
        EXPECT_EQ(Process(c.args), "") << label;
        EXPECT_EQ(ran, std::vector<std::string>{c.ran}) << label;
        std::vector<std::string> records;
        for (const std::string& line : probe_test::RunLogLines()) {
            if (line.find(" format.") != std::string::npos) {
                records.push_back(line);
            }
        }
        // Has to be fatal, because the next two lines read the first record and there may be none.
        ASSERT_EQ(records.size(), 1u) << label;
        EXPECT_NE(records[0].find(c.passedOver), std::string::npos) << records[0];
        // Including the closing bracket checks that the message starts directly after the record's
        // header.
        EXPECT_NE(records[0].find("] " + c.message), std::string::npos) << records[0];
    }
}

TEST_F(CmdProcessorTest, RefusedUsesGetTheMessageAndTheShortHelp)
{
    const std::string shortHelp = ShortHelp();
    // Covers three places where a line can fail: the parser, the check of the format value, which
    // is case-sensitive, and the command's own check. All three must look the same to the user.
    const Args refused[] = {
        {"--info", "--bogus"},     // parse error
        {"-i", "--format", "xml"}, // format value
        {"-i", "--format", "JSON"},
        {"-i", "-b", "-dt"}, // the command's own check
    };
    for (const Args& args : refused) {
        EXPECT_EQ(Process(args), INVALID + shortHelp) << testing::PrintToString(args);
        // A refused line still counts as handled; what tells it apart from one that ran is the
        // success flag.
        EXPECT_EQ(Handled(), 1) << testing::PrintToString(args);
        EXPECT_FALSE(Succeeded()) << testing::PrintToString(args);
    }
}

TEST_F(CmdProcessorTest, FailedWorkIsNotASuccess)
{
    // The work returns normally and reports failure only through the flag. The processor must
    // therefore raise the flag before it starts the work; raising it afterwards would overwrite
    // the failure.
    command.work = [](const std::string&) { *GetSuccessFlag() = false; };
    EXPECT_EQ(Process({"-i"}), "");
    EXPECT_EQ(Handled(), 1);
    EXPECT_FALSE(Succeeded());

    // An exception out of the command's work clears the flag as well.
    command.work = [](const std::string&) { throw std::runtime_error("device gone"); };
    // In text form an exception from the work is answered like a refused line, and its own message
    // is not shown to the user.
    EXPECT_EQ(Process({"-i"}), INVALID + ShortHelp());
    EXPECT_FALSE(Succeeded());
    EXPECT_TRUE(probe_test::RunLogHas("Parse Exception."));

    // In JSON one error document names the error.
    SettleOutputFormat({"-i", "--fmt", "json"});
    const std::string out = Process({"-i", "--fmt", "json"});
    // Back to normal before the first assertion: a failing ASSERT leaves the test at once, and
    // later tests would then run with JSON output.
    SetOutputFormat("normal");
    ASSERT_TRUE(nlohmann::json::accept(out)) << out;
    // The error object carries only the generic text for code 2; what was thrown, "device gone",
    // reaches the reader through the warning.
    EXPECT_EQ(nlohmann::json::parse(out),
              nlohmann::json({{"error", {{"code", 2}, {"description", GENERIC_TWO}}},
                              {"warnings", {"The command ended on an unexpected error: device gone."}}}));
    EXPECT_FALSE(Succeeded());
}

// With --fmt json a help asked for with other options, or a line the
// command's check refuses, is one error document, not the message and the
// help; a general help request with the format is no command's line.
TEST_F(CmdProcessorTest, RefusalsInJsonAreOneDocument)
{
    // The first line asks for help together with another option, the second fails the command's
    // own check. Both end in code 3, the incorrect-parameter error, rather than the code 2 of an
    // unexpected failure.
    for (const Args& args : {Args{"-i", "-h", "--fmt", "json"}, Args{"-i", "-b", "-dt", "--fmt", "json"}}) {
        SettleOutputFormat(args);
        const std::string out = Process(args);
        SetOutputFormat("normal");
        ASSERT_TRUE(nlohmann::json::accept(out)) << testing::PrintToString(args) << out;
        EXPECT_EQ(nlohmann::json::parse(out)["error"]["code"], 3) << out;
        EXPECT_EQ(Handled(), 1);
        EXPECT_FALSE(Succeeded());
    }
    SettleOutputFormat({"--help", "--fmt", "json"});
    const std::string general = Process({"--help", "--fmt", "json"});
    SetOutputFormat("normal");
    // The line begins with a help request but lacks the command's own option, so it gets the plain
    // message even though JSON was settled, and it is not counted as handled.
    EXPECT_EQ(general, INVALID);
    EXPECT_EQ(Handled(), 0);
}

TEST_F(CmdProcessorTest, ShortHelpRequests)
{
    const std::string shortHelp = ShortHelp();
    // The help option may stand before or after the command's own option, in its long or short
    // form.
    for (const Args& args : {Args{"-i", "-h"}, Args{"--help", "--info"}, Args{"--info", "--help"}}) {
        EXPECT_EQ(Process(args), shortHelp) << testing::PrintToString(args);
        EXPECT_EQ(Handled(), 1);
    }
    // An option outside the short-help names: the message, then the short help.
    EXPECT_EQ(Process({"-i", "-h", "-b"}), INVALID + shortHelp);
    EXPECT_EQ(Handled(), 1);
    // A help request without the command's own option is no short help.
    EXPECT_EQ(Process({"-h", "-b"}), INVALID);
    // Nothing is counted here, in contrast to the line above that names the command, although both
    // print the message.
    EXPECT_EQ(Handled(), 0);
}

TEST_F(CmdProcessorTest, ShortHelpLayout)
{
    const std::string text = ShortHelp();
    const std::string usage = "Usage: tamrix-probe <--info|-i> <option> [args]\n\n";
    // Fatal, since the checks that follow only make sense for a text with this beginning.
    ASSERT_EQ(text.substr(0, usage.size()), usage);
    EXPECT_EQ(text.find("--info"), text.find("<--info") + 1) << "the command's own block is left out";
    // Descriptions start at column 36 and each block is followed by an empty line. Single-letter
    // names are shown with one dash and longer short names with two.
    EXPECT_NE(text.find("  -b, --brief                       Displays brief Information.\n\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  --dt, --detail                    Displays detailed information.\n\n"), std::string::npos)
        << text;
    // The two blanks before [args] are expected. Boost writes "-d [ --device ] arg", and dropping
    // the closing bracket leaves the blanks on both sides of it; "--format arg" has no bracket and
    // keeps one.
    EXPECT_NE(text.find("  -d, --device  [args]              Specifies the device ID.\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  --fmt, --format [args]            Specifies the output format."), std::string::npos) << text;
    EXPECT_NE(text.find("  -h, --help                        Displays help information.\n\n"), std::string::npos)
        << text;
    const std::string example = "e.g., tamrix-probe --info\n";
    EXPECT_EQ(text.substr(text.size() - example.size()), example);
}

TEST_F(CmdProcessorTest, GeneralHelpLine)
{
    // A general help request prints just the command's own line, without its other options and
    // without the message for invalid lines.
    EXPECT_EQ(Process({"--help"}),
              "  -i, --info                        Displays the real-time status of the device.\n\n");
    EXPECT_EQ(Handled(), 1);
    // The order in which the two calls run is unspecified, but that does no harm: each one resets
    // the shared state and finishes its own capture before the other begins.
    EXPECT_EQ(Process({"-h"}), Process({"--help"}));
}

TEST_F(CmdProcessorTest, LinesThatAreNotItsOwn)
{
    EXPECT_EQ(Process({"-x"}), "");
    EXPECT_EQ(Handled(), 0);
    EXPECT_TRUE(probe_test::RunLogHas("Bad pattern."));
    // A "--" anywhere makes the parser return nothing, so the command's own option is missing from
    // the result even though the first argument matched. The line stays silent and uncounted.
    EXPECT_EQ(Process({"-i", "--"}), "");
    EXPECT_EQ(Handled(), 0);
}

TEST_F(CmdProcessorTest, SecondRegistrationOfANameIsRefused)
{
    // The base constructor has already registered "brief,b", so this second registration meets a
    // name in use.
    struct Twice : TestCommand {
        Twice() { AddOption("brief,x", "Again."); }
    } twice;
    // The fixture's command is built before SetUp empties the log, so the record found here comes
    // from the object above.
    EXPECT_TRUE(probe_test::RunLogHas("option brief is conflict."));
    const po::variables_map parsed = twice.Parse({"--info", "-b"});
    // The first registration must survive the refused one: -b still leads to brief.
    EXPECT_EQ(parsed.count("brief"), 1u);
}

TEST(FormatOptionBlocks, AlignsDescriptionsAndCutsOneBlockPerOption)
{
    // Written out in Boost's own layout, with descriptions at column 24, so that the formatter can
    // be tested without registering any options.
    const std::string boostText = "  -v [ --version ]      Displays the tool version information.\n"
                                  "  --format arg          Specifies the output format. The value can be normal or\n"
                                  "                        json. If this parameter is not specified, the default \n"
                                  "                        value normal is used, -fmt is supported, but it is \n"
                                  "                        recommended to use --fmt.\n"
                                  "  --execute-times arg   Specifies the number of executions.\n"
                                  "  -h [ --help ]         Displays help information.\n";
    const std::vector<std::string> blocks = cliparse::CmdProcessor::FormatOptionBlocks(boostText, "@@");
    const std::string column(36, ' ');
    // Seven lines give four blocks: a line that only continues a description stays with the option
    // above it. The exact count also keeps the indexing below valid.
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0], "  -v, --version                     Displays the tool version information.\n");
    // Boost's text has no trace of the short names fmt and et, so the formatter has to add them in
    // front of --format and --execute-times. Continuation lines move from column 24 to 36 along
    // with the first line.
    EXPECT_EQ(blocks[1],
              "  --fmt, --format [args]            Specifies the output format. The value can be normal or\n" + column +
                  "json. If this parameter is not specified, the default \n" + column +
                  "value normal is used, -fmt is supported, but it is \n" + column + "recommended to use --fmt.\n");
    EXPECT_EQ(blocks[2], "  --et, --execute-times [args]      Specifies the number of executions.\n");
    EXPECT_EQ(blocks[3], "  -h, --help                        Displays help information.\n");
}

// A range in brackets inside a description is text, not Boost's mark of a
// second name: it stays readable, and its line keeps the description column.
TEST(FormatOptionBlocks, BracketsOfADescriptionSurvive)
{
    // The range opens on one line and closes on the next, so neither line holds a complete pair.
    // Its opening bracket is followed directly by a digit, while Boost's mark has a blank after
    // the bracket.
    const std::string boostText = "  -s [ --size ] arg     Specifies the size. The value range is [1, 512 * \n"
                                  "                        1024 * 1024]. If this parameter is not specified, the\n"
                                  "                        default policy is used.\n";
    const std::vector<std::string> blocks = cliparse::CmdProcessor::FormatOptionBlocks(boostText, "@@");
    const std::string column(36, ' ');
    ASSERT_EQ(blocks.size(), 1u);
    // Only the brackets around --size disappear; those of the range stay, and the line that begins
    // with 1024 is moved to column 36 like any other continuation.
    EXPECT_EQ(blocks[0], "  -s, --size  [args]                Specifies the size. The value range is [1, 512 * \n" +
                             column + "1024 * 1024]. If this parameter is not specified, the\n" + column +
                             "default policy is used.\n");
}

} // namespace
