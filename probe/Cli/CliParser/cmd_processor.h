// Base of the command processors of tamrix-probe.
//
// The processors form a chain (see cli_parser2.h). Each one receives the
// whole argument list, decides whether the first argument names it, rewrites
// the single-dash forms of its options, parses the list with
// Boost.Program_options and then prints help (its line of the general help,
// or its own short help) or executes the command: it checks the options, has
// the hardware inventory created and initialised, and calls the output
// operation of the chosen format (JSON or text). Whatever it did, it hands
// the unchanged list to the next processor.
//
// A command derives from CmdProcessor and, in its constructor:
//   1. (optionally) when the machine does not offer the command, calls
//      AddUnsupportedCommands({long, short}) and registers nothing else;
//   2. registers its own options, e.g.
//        AddOption("device,d", boost::program_options::value<std::string>(), "...");
//   3. fills shortHelpNames (its long name), longNames (its long name, its
//      option names and "format") and shortNames (names written with one dash);
//   4. sets names = {long, short} and registers itself as a switch:
//        AddOption(JoinNames(), "<description>");
//   5. AddFormatOption() (unless it has no format) and AddHelpOption();
//   6. logs "<word> option registion finished." at INFO.
// It overrides DoCheckOption (which says why it refuses a line through
// RefuseLine, for the JSON refusal), ProcessWithNormalOutput,
// ProcessWithJsonOutput and PrintExample. The base checks the format once (Exec): an output
// operation is called only for its own format, does the command's work and
// clears the success flag (*GetSuccessFlag() = false, cli_parser2.h) when
// that work fails.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

namespace cliparse {

class CmdProcessor {
public:
    using ParsedOptions = boost::program_options::variables_map;

    CmdProcessor();
    virtual ~CmdProcessor();
    CmdProcessor(const CmdProcessor&) = delete;
    CmdProcessor& operator=(const CmdProcessor&) = delete;

    virtual void SetNext(CmdProcessor* processor);
    // Takes part in one command line and passes it on to the next processor.
    // A line of its own that the parser refuses, or whose work throws, prints
    // the invalid-command message and the short help; in JSON (AnswersInJson)
    // one error document instead: code 3 whose warning says why the line was
    // refused, or code 2 whose warning names the error.
    virtual void Process(const std::vector<std::string>& args);
    // Prints this command's short help when the parsed options are exactly
    // the short-help names (extra options print the invalid-command message
    // first); returns whether the short-help names were all given. In JSON
    // extra options refuse the line in one error document instead, and the
    // answer is false.
    virtual bool ShortHelp(const ParsedOptions& options);

    // Register an option under "long[,short]". Names that are already
    // registered are refused (logged) and left out. Return this processor.
    virtual CmdProcessor* AddOption(const std::string& names, const std::string& description);
    virtual CmdProcessor* AddOption(const std::string& names, const boost::program_options::value_semantic* semantic);
    virtual CmdProcessor* AddOption(const std::string& names, const boost::program_options::value_semantic* semantic,
                                    const std::string& description);
    virtual void AddShortName(const std::string& name);
    virtual void AddLongName(const std::string& name);
    virtual void AddShortHelpName(const std::string& name);
    // Uncalled: kept as an operation of the processor interface.
    virtual void AddHelpName(const std::string& name);
    // The command's names joined by "," ("info,i"); empty without names.
    virtual std::string JoinNames();
    // Calls Dispatch. Uncalled: kept as an operation of the processor interface.
    virtual void CallDispatch(const ParsedOptions& options);
    // Parses the (rewritten) arguments; throws on every parser error. An
    // argument "--" anywhere gives empty parsed options.
    virtual ParsedOptions Parse(const std::vector<std::string>& args);
    virtual void Dispatch(const ParsedOptions& options);
    // Prints this command's line of the general help.
    virtual void Help(const ParsedOptions& options);
    // Prints the usage line, the option blocks and the example.
    virtual void DoShortHelp();
    // Runs the command: option checks, hardware inventory, output.
    virtual void Exec(const ParsedOptions& options);
    virtual bool DoCheckOption(const ParsedOptions& options);
    // What Exec prints when the format or DoCheckOption refuses the options:
    // the invalid-command message and the short help; in JSON (a command
    // with a format option) the error document of code 3 whose warning says
    // why ("The command line was refused: <why>.", the reason the check gave
    // to RefuseLine).
    virtual void RefuseOptions();
    // The command's work with text or with JSON output; Exec calls the one of
    // the chosen format only.
    virtual void ProcessWithNormalOutput(const ParsedOptions& options);
    virtual void ProcessWithJsonOutput(const ParsedOptions& options);
    virtual void PrintExample();

    // Whether this processor takes the command line: every processor takes a
    // help request ("--help" or "-h" first) and a processor without names takes
    // everything; otherwise the first argument must be one of the command's
    // forms ("-" + a name of one or two letters or "topo", "--" + a name of two
    // or more letters).
    bool IsMyCommand(const std::vector<std::string>& args) const;
    std::vector<std::string> RewriteShortOptions(const std::vector<std::string>& args) const;
    // "-x" for a short name x becomes "-x", "-xy" becomes "--xy"; anything
    // else stays as it is.
    std::string RewriteShortOption(const std::string& arg) const;
    std::string GetNameSet(const std::string& names);
    void AddHelpOption();
    void AddFormatOption();
    bool TryToHelp(const ParsedOptions& options, const std::function<bool(const ParsedOptions&)>& shortHelp,
                   const std::function<void(const ParsedOptions&)>& help);
    // True when every parsed option is in `allowed` (no options: true).
    bool CheckOption(const ParsedOptions& options, const std::set<std::string>& allowed);
    // CheckOption for DoCheckOption: an option outside `allowed` is the
    // line's refusal (RefuseLine), named.
    bool CheckOptionRefused(const ParsedOptions& options, const std::set<std::string>& allowed);
    // True when every name of `required` was given; options outside it print
    // the invalid-command message but do not change the answer.
    bool OptionEqual(const ParsedOptions& options, const std::set<std::string>& required);
    // Prints every option block for which `skip` is false.
    void PrintOptionBlocks(const std::function<bool(const std::string&)>& skip) const;
    // Boost's options text as blocks of one option each: second names as
    // "-h, --help", values as "[args]", descriptions from column 36.
    // Brackets inside a description are kept.
    static std::vector<std::string> FormatOptionBlocks(const std::string& text, const std::string& separator);
    static void AlignDescriptionColumn(std::string& line, size_t column);
    static void InsertBlanks(std::string& line, size_t position, size_t count);

    const std::string& GetCommandLine() const { return commandLine; }
    void SetCommandLine(const std::string& text) { commandLine = text; }

protected:
    // For DoCheckOption: records why the line is refused, in words the user
    // can act on, without a final full stop ("the test type 'x' is not h2d,
    // d2h, d2d or p2p"), logs it and returns false. The first reason of a
    // check is kept.
    bool RefuseLine(const std::string& why) const;
    // RefuseLine for the value of --<name> that is not what the option takes:
    // "the value 'x' of --device is not a device ID from 0 to 65535".
    bool RefuseValue(const ParsedOptions& options, const std::string& name, const std::string& takes) const;
    // Whether a refusal or failure of this line is one JSON document: JSON
    // output was asked for and the command offers the format option.
    bool AnswersInJson() const;
    // For DoCheckOption: true when `path`, the value of --<option>, is
    // absolute and passes CheckFileSecurity (limitMiB, group write refused,
    // the reasons logged); else the refusal says which it failed and why.
    bool CheckPathOption(const std::string& option, const std::string& path, size_t limitMiB) const;
    // The error document of a refused line (code 3) whose warning says why.
    static void ShowRefusalDocument(const std::string& why);

    // Calls the output operation of the chosen format ("format" checked by
    // IsFormatValid: "json", "normal" or absent); the other one is only
    // logged, under its own name, as passed over.
    void RunChosenOutput(const ParsedOptions& options);

    std::set<std::string> shortNames;
    std::set<std::string> shortHelpNames;
    std::set<std::string> helpNames;
    std::set<std::string> longNames;
    boost::program_options::positional_options_description positional;
    boost::program_options::options_description optionsDescription;
    std::set<std::string> registeredNames;
    std::vector<std::string> names;
    CmdProcessor* next = nullptr;
    std::string commandLine;
    // Why the options of the line in hand were refused (RefuseLine); "" when no
    // check said.
    mutable std::string refusal;
};

// What a device ID option takes, in the words of a refusal.
inline constexpr char DEVICE_ID_WORDS[] = "a device ID from 0 to 65535";

// The invalid-command message, printed with a newline after it.
void PrintInvalidCommand();

} // namespace cliparse
