/*
 * Prints the closing hint of the general help through the same PrintGeneralHelpPart test as the
 * usage header, with "help" as the allowed name, so both parts answer the same requests. It has to
 * be dispatched after the commands for its line to come last.
 */
#include "Cli/CliParser/cmd_help_note.h"

#include "Cli/CliParser/cmd_help.h"
#include "Common/log.h"

namespace cliparse {

CmdHelpNote::CmdHelpNote()
{
    AddOption("help,h", "Displays help information.");
    longNames.insert("help");
    shortNames.insert("h");
    TLOG_INFO << "help note option registion finished.";
}

CmdHelpNote::~CmdHelpNote() = default;

CmdHelpNote& CmdHelpNote::GetInstance()
{
    static CmdHelpNote processor;
    return processor;
}

void CmdHelpNote::Dispatch(const ParsedOptions& options)
{
    DoProcess(options);
}

void CmdHelpNote::DoProcess(const ParsedOptions& options)
{
    PrintGeneralHelpPart(*this, options, longNames,
                         "Run 'tamrix-probe <option> <--help|-h>' for more information on a command.\n\n");
}

} // namespace cliparse
