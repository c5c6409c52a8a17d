/*
 * Carries one command line through a chain of command processors and gives every command the same
 * help, refusal and output steps. Process turns the arguments into a Boost options map, and
 * Dispatch sends that map either to the help printers or to Exec, which checks it before an output
 * operation runs. The steps share the success flag, the handled count of CliParser and the
 * `refusal` text, which a check fills and RefuseOptions reads. Options must be registered before
 * Process is called, since parsing and help both read optionsDescription. The help is Boost's own
 * printout, rewritten and cut into blocks that are picked by the command's name.
 */
#include "Cli/CliParser/cmd_processor.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include <boost/regex.hpp>

#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliParser/cli_parser2.h"
#include "Cli/CliParser/option_reader.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Common/result_code.h"
#include "Common/security_check.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"

namespace po = boost::program_options;

namespace cliparse {

namespace {

// Descriptions keep at least 40 of the 80 columns, which leaves the option names at most the other
// 40. Boost asserts that the minimum is below the line length less one, so change the two values
// together.
constexpr unsigned OPTIONS_LINE_LENGTH = 80;
constexpr unsigned OPTIONS_MIN_DESCRIPTION_LENGTH = 40;
// Long options with two dashes, short options with one, values in the next
// argument; no "=value", no glued or grouped short options, no abbreviations.
constexpr int PARSE_STYLE = po::command_line_style::allow_long | po::command_line_style::allow_short |
                            po::command_line_style::allow_dash_for_short | po::command_line_style::long_allow_next |
                            po::command_line_style::short_allow_next;
// The flags add up as 1 + 2 + 4 + 32 + 128. A flag added or dropped by mistake stops the build
// here instead of changing which command lines are accepted.
static_assert(PARSE_STYLE == 167, "parser style");

// Put in front of each option while the help text is cut into blocks, and dropped by the cut. It
// must not occur in an option's name or description, or the block would be split there.
const char* const HELP_BLOCK_SEPARATOR = "TPX_CLI_DELIMITER";
constexpr size_t DESCRIPTION_COLUMN = 36;
// A line whose first character after at most 11 blanks is a dash starts a new block. The limit has
// to stay below DESCRIPTION_COLUMN, because a wrapped description line may itself begin with a
// dash, as "-fmt is supported" could.
constexpr size_t MAX_BLOCK_INDENT = 11;

// Help forms of the options whose second name is longer than one letter
// (Boost shows only the first long name of those).
const std::map<std::string, std::string>& OptionHelpNames()
{
    // The key is the name as Boost prints it, the value is what the help shows instead. Each value
    // contains its own key, so a key may be replaced only once per text.
    static const std::map<std::string, std::string> helpNames = {
        {"--bandwidth", "--bw, --bandwidth"},   {"--cardinfo", "--ci, --cardinfo"},
        {"--detail", "--dt, --detail"},         {"--device-dst", "--dd, --device-dst"},
        {"--device-src", "--ds, --device-src"}, {"--diagnosis", "--dg, --diagnosis"},
        {"--duration", "--dur, --duration"},    {"--execute-times", "--et, --execute-times"},
        {"--format", "--fmt, --format"},        {"--interval-times", "--it, --interval-times"},
        {"--print-mode", "--pm, --print-mode"}, {"--stress-time", "--st, --stress-time"},
        {"--topology", "--topo, --topology"},
    };
    return helpNames;
}

// What stands for an option's value in the help ("arg" in Boost's form).
const std::string VALUE_MARK = "[args]";
// Boost's form of an option's second name: "-h [ --help ]".
const boost::regex SECOND_NAME(" \\[ (--[^ \\]]+) \\]");

// Replaces every occurrence, continuing after each replacement.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // `from` must not be empty: an empty pattern is found at every position and the loop would not
    // end.
    std::string::size_type at = text.find(from);
    while (at != std::string::npos) {
        text.replace(at, from.size(), to);
        // Searching on from behind the inserted text keeps a replacement that contains `from` from
        // being replaced again.
        at = text.find(from, at + to.size());
    }
}

// The first non-blank character that follows a blank, from `start` on; the
// line's last position when there is none.
size_t ColumnAfterBlank(const std::string& line, size_t start)
{
    const size_t blank = line.find(' ', start);
    const size_t text = blank == std::string::npos ? std::string::npos : line.find_first_not_of(' ', blank);
    // The subtraction needs a line that is not empty; FormatOptionBlocks skips empty lines before
    // it asks for a column.
    return text == std::string::npos ? line.size() - 1 : text;
}

// Finds where the description begins by trying the line's forms in turn: an option with a value,
// an option with two names, then a wrapped description line. In "  -h, --help     Displays" the
// last "--" is at 6 and the first dash at 2, so the search starts at 6, meets the blank at 12 and
// returns 17.
size_t DescriptionColumn(const std::string& line)
{
    const size_t values = line.find(VALUE_MARK);
    if (values != std::string::npos) {
        // The search starts on the closing bracket of the mark, so the next blank found is the one
        // after the value and not one between the names.
        return ColumnAfterBlank(line, values + VALUE_MARK.size() - 1);
    }
    const size_t lastLong = line.rfind("--");
    // When the last "--" is also the first dash, the line does not show two names, and this rule
    // is passed over.
    if (lastLong != std::string::npos && lastLong != line.find('-')) {
        return ColumnAfterBlank(line, lastLong);
    }
    if (!line.empty() && line[0] == ' ') {
        const size_t text = line.find_first_not_of(' ');
        return text == std::string::npos ? line.size() - 1 : text;
    }
    return 0;
}

bool IsHelpRequest(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

// What the exception in hand says ("unrecognised option '-t'"); called in a
// handler.
std::string CurrentExceptionText()
{
    try {
        // Rethrows the exception being handled so that its type can be examined; without one in
        // hand this statement would end the program through std::terminate.
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown error";
    }
}

// The name of the first parsed option outside `allowed` (logged), or null.
const std::string* OptionOutside(const po::variables_map& parsed, const std::set<std::string>& allowed)
{
    // The map is sorted by name, so the option reported is the first in alphabetical order, not
    // the first typed. The returned pointer refers to a key inside `parsed` and is valid only as
    // long as that map.
    for (const auto& entry : parsed) {
        if (allowed.count(entry.first) == 0) {
            TLOG_INFO << "option is out of allowed options.";
            return &entry.first;
        }
    }
    return nullptr;
}

// Starts the warning of a refused command line in JSON mode.
const char* const REFUSED_LINE = "The command line was refused: ";
// Why DoCheckOption refused a line when the check itself did not say.
const char* const UNSPECIFIED_REFUSAL = "an option or its value is not taken by this command";
// Starts the warning of a command whose work ended on an exception.
const char* const WORK_ENDED = "The command ended on an unexpected error: ";
const char* const HELP_WITH_OPTIONS =
    "-h takes no other option: ask for a command's help with the command and -h alone";

} // namespace

void PrintInvalidCommand()
{
    printf("The command is invalid. Check the entered command!\n\n\n");
}

CmdProcessor::CmdProcessor() : optionsDescription(OPTIONS_LINE_LENGTH, OPTIONS_MIN_DESCRIPTION_LENGTH) {}

CmdProcessor::~CmdProcessor() = default;

// Stores a plain pointer and takes no ownership, so the processor must stay alive while command
// lines are processed. Null ends the chain; a chain that leads back to itself would make Process
// recurse without end.
void CmdProcessor::SetNext(CmdProcessor* processor)
{
    next = processor;
}

void CmdProcessor::Process(const std::vector<std::string>& args)
{
    if (!IsMyCommand(args)) {
        TLOG_INFO << "Bad pattern.";
    } else {
        // Tells a line that failed to parse from work that threw. In the first case the success
        // flag stays as it was.
        bool dispatched = false;
        try {
            const std::vector<std::string> rewritten = RewriteShortOptions(args);
            // The qualified call bypasses virtual dispatch: a derived class that overrides Parse
            // does not change what happens here.
            const ParsedOptions parsed = CmdProcessor::Parse(rewritten);
            TLOG_INFO << "Parse finished, process the command.";
            *GetSuccessFlag() = true;
            // The flag is already true at this point, so that Exec, an output operation or the
            // handler below can still clear it. Setting it after Dispatch would hide their
            // failures.
            dispatched = true;
            Dispatch(parsed);
        } catch (...) {
            TLOG_INFO << "Parse Exception.";
            // The command's own work failed: it must not be recorded as a success.
            if (dispatched) {
                *GetSuccessFlag() = false;
            }
            // Every processor accepts a help request and tries to parse the rest of that line, so
            // one that lacks some option in it fails here. It stays silent, or a single help
            // request could bring up a refusal from many commands.
            if (!args.empty() && !IsHelpRequest(args[0]) && !names.empty()) {
                CliParser::GetInstance().IncreaseHandledCount();
                if (!dispatched && AnswersInJson()) {
                    // A line the parser refused (an option this command does
                    // not offer here, say): in JSON one document says why.
                    ShowRefusalDocument(CurrentExceptionText());
                } else if (AnswersInJson()) {
                    // The command's own work threw: in JSON one error
                    // document says so.
                    AddWarning(WORK_ENDED + CurrentExceptionText() + ".");
                    ShowErrorCode(RESULT_GENERAL_FAILURE);
                } else {
                    PrintInvalidCommand();
                    DoShortHelp();
                }
            }
        }
    }
    if (next != nullptr) {
        next->Process(args);
    }
}

bool CmdProcessor::ShortHelp(const ParsedOptions& parsed)
{
    const bool ownHelp = std::all_of(shortHelpNames.begin(), shortHelpNames.end(),
                                     [&parsed](const std::string& name) { return parsed.count(name) != 0; });
    // CheckOption is used here because OptionEqual prints the invalid-command text, which must not
    // appear beside a JSON document.
    if (ownHelp && AnswersInJson() && !CheckOption(parsed, shortHelpNames)) {
        // Help is text: asked for with other options (the format among
        // them) in JSON, the line is refused in one document.
        CliParser::GetInstance().IncreaseHandledCount();
        *GetSuccessFlag() = false;
        ShowRefusalDocument(HELP_WITH_OPTIONS);
        return false;
    }
    // In text an extra option is only a complaint: with "help" and the command's name both given,
    // `ok` is still true and the short help follows the message.
    const bool ok = OptionEqual(parsed, shortHelpNames);
    if (!ok) {
        TLOG_INFO << "option is not equal with allowed options of short help.";
        return ok;
    }
    if (!names.empty()) {
        TLOG_INFO << "command '" << names[0] << " short help' is processed.";
    }
    CliParser::GetInstance().IncreaseHandledCount();
    DoShortHelp();
    return ok;
}

CmdProcessor* CmdProcessor::AddOption(const std::string& optionNames, const std::string& description)
{
    const std::string kept = GetNameSet(optionNames);
    // An empty result means that every name was already taken; nothing is added then, and a chain
    // of AddOption calls simply goes on.
    if (!kept.empty()) {
        optionsDescription.add_options()(kept.c_str(), description.c_str());
    }
    return this;
}

// Takes over `semantic` whether or not the option is accepted, so the caller must not delete it or
// use it again.
CmdProcessor* CmdProcessor::AddOption(const std::string& optionNames, const po::value_semantic* semantic)
{
    // Boost owns the semantic once the option is added; a refused option drops it here.
    std::unique_ptr<const po::value_semantic> owned(semantic);
    const std::string kept = GetNameSet(optionNames);
    if (!kept.empty()) {
        // release() hands the object over to Boost; with get() it would be deleted twice.
        optionsDescription.add_options()(kept.c_str(), owned.release());
    }
    return this;
}

CmdProcessor* CmdProcessor::AddOption(const std::string& optionNames, const po::value_semantic* semantic,
                                      const std::string& description)
{
    std::unique_ptr<const po::value_semantic> owned(semantic);
    const std::string kept = GetNameSet(optionNames);
    if (!kept.empty()) {
        optionsDescription.add_options()(kept.c_str(), owned.release(), description.c_str());
    }
    return this;
}

void CmdProcessor::AddShortName(const std::string& name)
{
    shortNames.insert(name);
}

void CmdProcessor::AddLongName(const std::string& name)
{
    longNames.insert(name);
}

void CmdProcessor::AddShortHelpName(const std::string& name)
{
    shortHelpNames.insert(name);
}

void CmdProcessor::AddHelpName(const std::string& name)
{
    helpNames.insert(name);
}

std::string CmdProcessor::JoinNames()
{
    std::string joined;
    for (const std::string& name : names) {
        joined += joined.empty() ? name : "," + name;
    }
    return joined;
}

void CmdProcessor::CallDispatch(const ParsedOptions& parsed)
{
    Dispatch(parsed);
}

// Turns the arguments into a map keyed by long option names. Unknown options and missing values
// throw, and so does a stray word as long as `positional` has no entries; Process catches these
// errors.
CmdProcessor::ParsedOptions CmdProcessor::Parse(const std::vector<std::string>& args)
{
    ParsedOptions parsed;
    for (const std::string& arg : args) {
        if (arg == "--") {
            return parsed;
        }
    }
    const po::parsed_options result =
        po::command_line_parser(args).options(optionsDescription).positional(positional).style(PARSE_STYLE).run();
    // The parser also takes "--name=value" and "-nvalue"; a value must come
    // as the next argument.
    for (const po::option& option : result.options) {
        // A value that came as its own argument leaves two original tokens: "--device 0" has two,
        // "--device=0" only one and is refused. Switches carry no value and pass.
        if (!option.value.empty() && option.original_tokens.size() < 2) {
            throw po::invalid_command_line_syntax(po::invalid_command_line_syntax::extra_parameter, option.string_key);
        }
    }
    // Values are converted here, and a single-valued option given twice, as in "--device 0
    // --device 1", throws.
    po::store(result, parsed);
    po::notify(parsed);
    return parsed;
}

void CmdProcessor::Dispatch(const ParsedOptions& parsed)
{
    // A line with "--" in it arrives here with no options at all, so neither help nor the command
    // runs.
    if (parsed.empty()) {
        return;
    }
    const bool helped = TryToHelp(
        parsed, [this](const ParsedOptions& o) { return ShortHelp(o); }, [this](const ParsedOptions& o) { Help(o); });
    if (!helped) {
        Exec(parsed);
    }
}

// Help given alone prints this command's part of the general help, help with anything else goes to
// the short help. The answer is true in both cases, even when the short help declined, so a
// command never runs on a line that contains the help option.
bool CmdProcessor::TryToHelp(const ParsedOptions& parsed, const std::function<bool(const ParsedOptions&)>& shortHelp,
                             const std::function<void(const ParsedOptions&)>& help)
{
    if (parsed.count("help") == 0) {
        TLOG_INFO << "not help.";
        return false;
    }
    if (parsed.size() == 1) {
        TLOG_INFO << "help.";
        help(parsed);
        return true;
    }
    TLOG_INFO << "short help.";
    (void)shortHelp(parsed);
    return true;
}

void CmdProcessor::Exec(const ParsedOptions& parsed)
{
    if (names.empty()) {
        return;
    }
    // Boost files a switch under its long name whichever form was typed, so the long name must
    // come first in `names`: with {"power", "p"}, "-p" is counted as "power".
    const std::string& name = names[0];
    if (parsed.count(name) == 0) {
        TLOG_INFO << "no " << name << " options.";
        return;
    }
    CliParser::GetInstance().IncreaseHandledCount();
    TLOG_INFO << "command '" << name << "' is processed.";

    // RefuseLine keeps the first reason it is given, so one left from an earlier line would be
    // reported for this one.
    refusal.clear();
    // The format is checked first, and a bad one skips DoCheckOption. No reason is recorded in
    // that case, so JSON mode falls back on the general wording.
    if (!IsFormatValid(parsed) || !DoCheckOption(parsed)) {
        *GetSuccessFlag() = false;
        RefuseOptions();
        return;
    }
    const int ret = HardwareManager::HardwareInfo::GetInstance();
    if (ret != 0 || !HardwareManager::HardwareInfoInstance) {
        TLOG_ERROR << "Instantiate instance failed.";
        // Nothing can be shown without the inventory: report it as a failure.
        *GetSuccessFlag() = false;
        // The instance can be absent although `ret` is 0; the general failure code then keeps the
        // error from being shown with a success code.
        ShowErrorCode(ret != 0 ? ret : RESULT_GENERAL_FAILURE);
        return;
    }
    // A failed Init is only logged and the command goes on, so output operations cannot take a
    // fully initialised inventory for granted.
    if (HardwareManager::HardwareInfoInstance->Init() != 0) {
        TLOG_WARN << "Init hardware infomation failed.";
    }
    RunChosenOutput(parsed);
}

void CmdProcessor::RunChosenOutput(const ParsedOptions& parsed)
{
    // The format readers also record the output format (cli_output_common.h)
    // that the operation's printers follow.
    if (IsJsonFormat(parsed)) {
        ProcessWithJsonOutput(parsed);
    } else {
        TLOG_NAMED(Common::LEVEL_INFO, "ProcessWithJsonOutput") << "not json format.";
    }
    if (IsNormalFormat(parsed)) {
        ProcessWithNormalOutput(parsed);
    } else {
        TLOG_NAMED(Common::LEVEL_INFO, "ProcessWithNormalOutput") << "not normal format.";
    }
}

void CmdProcessor::Help(const ParsedOptions& /*parsed*/)
{
    if (names.empty()) {
        return;
    }
    TLOG_INFO << "command '" << names[0] << " help' is processed.";
    CliParser::GetInstance().IncreaseHandledCount();
    const std::string own = "--" + names[0];
    // The name is searched in the whole block, description included. Another option whose text
    // contains "--" plus this name would therefore appear in the general help and be left out of
    // the short help, which uses the opposite test.
    PrintOptionBlocks([&own](const std::string& block) { return block.find(own) == std::string::npos; });
}

void CmdProcessor::DoShortHelp()
{
    std::string list;
    for (const std::string& name : names) {
        // With names {"power", "p"} the list grows to "--power|-p|", and the last bar is removed
        // below. The check for an empty list is needed there, as pop_back on an empty string is
        // undefined.
        list += (name.size() < 2 ? "-" : "--") + name + "|";
    }
    if (!list.empty()) {
        list.pop_back();
    }
    printf("Usage: %s <%s> <option> [args]\n\n", PROGRAM_NAME, list.c_str());
    if (!names.empty()) {
        const std::string own = "--" + names[0];
        PrintOptionBlocks([&own](const std::string& block) { return block.find(own) != std::string::npos; });
    }
    PrintExample();
}

void CmdProcessor::RefuseOptions()
{
    if (AnswersInJson()) {
        ShowRefusalDocument(refusal.empty() ? UNSPECIFIED_REFUSAL : refusal);
        return;
    }
    PrintInvalidCommand();
    DoShortHelp();
}

bool CmdProcessor::RefuseLine(const std::string& why) const
{
    TLOG_INFO << "refused: " << why << ".";
    if (refusal.empty()) {
        // `refusal` is mutable because this method is const; returning false lets a check end with
        // "return RefuseLine(...)".
        refusal = why;
    }
    return false;
}

bool CmdProcessor::RefuseValue(const ParsedOptions& parsed, const std::string& name, const std::string& takes) const
{
    std::string value;
    (void)GetOptionValue(parsed, name, value);
    return RefuseLine("the value '" + value + "' of --" + name + " is not " + takes);
}

bool CmdProcessor::AnswersInJson() const
{
    // A command without JSON output (power) answers in text.
    return IsJsonOutput() && registeredNames.count(FORMAT_OPTION_NAME) != 0;
}

void CmdProcessor::ShowRefusalDocument(const std::string& why)
{
    // The warning is added before the error is shown, so that the document carries it.
    AddWarning(REFUSED_LINE + why + ".");
    ShowErrorCode(RESULT_BAD_PARAMETER);
}

bool CmdProcessor::CheckPathOption(const std::string& option, const std::string& path, size_t limitMiB) const
{
    // An empty or relative path such as "out.txt" is refused here, before CheckFileSecurity is
    // asked.
    if (path.empty() || path[0] != '/') {
        return RefuseLine("--" + option + " takes an absolute path, not '" + path + "'");
    }
    if (!CheckFileSecurity(path, limitMiB, true, true)) {
        TLOG_ERROR << "path check failed.";
        return RefuseLine("the path " + path + " of --" + option +
                          " cannot be used: " + FileSecurityProblem(path, limitMiB, true));
    }
    return true;
}

bool CmdProcessor::CheckOptionRefused(const ParsedOptions& parsed, const std::set<std::string>& allowed)
{
    const std::string* outside = OptionOutside(parsed, allowed);
    return outside == nullptr || RefuseLine("the option --" + *outside + " is not taken here");
}

// A command that does not override this accepts every combination of options that the parser lets
// through.
bool CmdProcessor::DoCheckOption(const ParsedOptions& /*parsed*/)
{
    return true;
}

void CmdProcessor::ProcessWithNormalOutput(const ParsedOptions& /*parsed*/) {}

void CmdProcessor::ProcessWithJsonOutput(const ParsedOptions& /*parsed*/) {}

void CmdProcessor::PrintExample() {}

// Only the first argument is looked at, so the command has to come before its options. With names
// {"power", "p"}, "--power" and "-p" match while "-power" and "--p" do not; a two-letter name
// matches with one dash or two.
bool CmdProcessor::IsMyCommand(const std::vector<std::string>& args) const
{
    if (args.empty()) {
        return false;
    }
    const std::string& first = args[0];
    if (IsHelpRequest(first) || names.empty()) {
        return true;
    }
    for (const std::string& name : names) {
        if ((name.size() <= 2 || name == "topo") && first == "-" + name) {
            return true;
        }
        if (name.size() >= 2 && first == "--" + name) {
            return true;
        }
    }
    return false;
}

// Boost would read "-fmt" as a short option "f" with more text glued to it. Turning it into
// "--fmt" before parsing lets names of several letters be written with one dash.
std::vector<std::string> CmdProcessor::RewriteShortOptions(const std::vector<std::string>& args) const
{
    std::vector<std::string> rewritten;
    rewritten.reserve(args.size());
    for (const std::string& arg : args) {
        rewritten.push_back(RewriteShortOption(arg));
    }
    return rewritten;
}

std::string CmdProcessor::RewriteShortOption(const std::string& arg) const
{
    for (const std::string& name : shortNames) {
        if (arg == "-" + name) {
            // One-letter names keep their single dash, since Boost knows them as short options.
            return (name.size() == 1 ? "-" : "--") + name;
        }
    }
    return arg;
}

std::string CmdProcessor::GetNameSet(const std::string& optionNames)
{
    std::string kept;
    std::stringstream stream(optionNames);
    std::string name;
    // Names are split at commas and not trimmed: "device, d" would register " d" with its blank.
    // Each name is recorded as it is read, so a repeat within the same list is dropped too, and
    // "device,d" with "d" already taken gives "device".
    while (std::getline(stream, name, ',')) {
        if (registeredNames.count(name) != 0) {
            TLOG_ERROR << "option " << name << " is conflict.";
            continue;
        }
        registeredNames.insert(name);
        kept += kept.empty() ? name : "," + name;
    }
    return kept;
}

void CmdProcessor::AddHelpOption()
{
    AddOption("help,h", "Displays help information.");
    // ShortHelp requires every name in this set, so a command that adds its long name is asked for
    // both, as in "--power -h".
    shortHelpNames.insert("help");
    helpNames.insert("help");
    shortNames.insert("h");
}

void CmdProcessor::AddFormatOption()
{
    // Registering this option is also what allows AnswersInJson to be true; a command that skips
    // this call gets its refusals as text.
    AddOption(std::string(FORMAT_OPTION_NAME) + "," + FORMAT_OPTION_SHORT_NAME, po::value<std::string>(),
              "Specifies the output format. The value can be normal or json. If this parameter is not specified, "
              "the default value normal is used, -fmt is supported, but it is recommended to use --fmt.");
    longNames.insert(FORMAT_OPTION_NAME);
    shortNames.insert(FORMAT_OPTION_SHORT_NAME);
}

bool CmdProcessor::CheckOption(const ParsedOptions& parsed, const std::set<std::string>& allowed)
{
    return OptionOutside(parsed, allowed) == nullptr;
}

bool CmdProcessor::OptionEqual(const ParsedOptions& parsed, const std::set<std::string>& required)
{
    if (!CheckOption(parsed, required)) {
        PrintInvalidCommand();
    }
    for (const std::string& name : required) {
        if (parsed.count(name) == 0) {
            TLOG_INFO << "option is not equal with allowed options.";
            return false;
        }
    }
    return true;
}

void CmdProcessor::PrintOptionBlocks(const std::function<bool(const std::string&)>& skip) const
{
    std::ostringstream text;
    text << optionsDescription;
    for (const std::string& block : FormatOptionBlocks(text.str(), HELP_BLOCK_SEPARATOR)) {
        if (!skip(block)) {
            // A block already ends with a line break, so the one added here leaves an empty line
            // between options.
            printf("%s\n", block.c_str());
        }
    }
}

// Rewrites names and value marks first, then aligns the descriptions, and cuts the text last. The
// order matters: rewriting changes the width of a line, and the cut relies on wrapped description
// lines having been moved away from the left edge.
std::vector<std::string> CmdProcessor::FormatOptionBlocks(const std::string& optionsText, const std::string& separator)
{
    // "-h [ --help ]" becomes "-h, --help "; brackets of the descriptions
    // (a value range such as [1, 512]) stay as they are.
    std::string text = boost::regex_replace(optionsText, SECOND_NAME, ", $1 ");
    // The two blanks after "arg" limit this to the padded value column, so the word followed by a
    // single blank in a description is left alone. "-d [ --device ] arg  " ends up as "-d,
    // --device  [args] ".
    ReplaceAll(text, "arg  ", VALUE_MARK + " ");
    for (const auto& entry : OptionHelpNames()) {
        const std::string::size_type at = text.find(entry.first);
        if (at != std::string::npos) {
            text.replace(at, entry.first.size(), entry.second);
        }
    }

    std::string aligned;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        AlignDescriptionColumn(line, DescriptionColumn(line));
        aligned += line + "\n";
    }

    for (size_t indent = 0; indent <= MAX_BLOCK_INDENT; ++indent) {
        const std::string start = "\n" + std::string(indent, ' ') + "-";
        // The line break stays in front of the separator and so belongs to the block before it.
        ReplaceAll(aligned, start, "\n" + separator + std::string(indent, ' ') + "-");
    }
    // Closes the last block, as the loop below only stores text that is followed by a separator.
    aligned += separator;

    std::vector<std::string> blocks;
    std::string::size_type from = 0;
    std::string::size_type at = aligned.find(separator);
    while (at != std::string::npos) {
        blocks.push_back(aligned.substr(from, at - from));
        from = at + separator.size();
        at = aligned.find(separator, from);
    }
    return blocks;
}

void CmdProcessor::AlignDescriptionColumn(std::string& line, size_t column)
{
    if (column <= DESCRIPTION_COLUMN && column < line.size()) {
        // Moves a description that starts too far left: one at column 17 gets 19 blanks in front
        // of it and starts at 36.
        InsertBlanks(line, column, DESCRIPTION_COLUMN - column);
    } else if (column > DESCRIPTION_COLUMN && line.size() > DESCRIPTION_COLUMN) {
        InsertBlanks(line, DESCRIPTION_COLUMN, column - DESCRIPTION_COLUMN);
    }
}

void CmdProcessor::InsertBlanks(std::string& line, size_t position, size_t count)
{
    // std::string::insert throws for a position beyond the end; such a line is left unchanged
    // instead.
    if (position <= line.size()) {
        line.insert(position, count, ' ');
    }
}

} // namespace cliparse
