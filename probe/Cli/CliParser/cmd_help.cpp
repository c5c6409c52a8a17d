/*
 * Prints the usage header when the command line is a plain help request. Dispatch goes straight to
 * DoProcess, and PrintGeneralHelpPart decides for both help processors, each passing its own
 * allowed names and text.
 */
#include "Cli/CliParser/cmd_help.h"

#include <cstdio>

#include "Common/log.h"

namespace cliparse {

CmdHelp::CmdHelp()
{
    AddOption("help,h", "Displays help information.");
    longNames.insert("help");
    shortNames.insert("h");
    TLOG_INFO << "help option registion finished.";
}

CmdHelp::~CmdHelp() = default;

CmdHelp& CmdHelp::GetInstance()
{
    static CmdHelp processor;
    return processor;
}

void CmdHelp::Dispatch(const ParsedOptions& options)
{
    DoProcess(options);
}

void CmdHelp::DoProcess(const ParsedOptions& options)
{
    PrintGeneralHelpPart(*this, options, longNames, "Usage: tamrix-probe <option> [args]\n\nOptions:\n\n");
}

void PrintGeneralHelpPart(CmdProcessor& processor, const CmdProcessor::ParsedOptions& options,
                          const std::set<std::string>& allowed, const char* text)
{
    if (options.count("help") == 0) {
        TLOG_NAMED(Common::LEVEL_INFO, "DoProcess") << "no help options.";
        return;
    }
    // "-f --help" also has help set, but its flops option is outside the allowed names, which
    // keeps the general text out of a command's own help.
    if (!processor.CheckOption(options, allowed)) {
        TLOG_NAMED(Common::LEVEL_INFO, "DoProcess") << "fail to check option.";
        return;
    }
    printf("%s", text);
}

} // namespace cliparse
