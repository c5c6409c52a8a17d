/*
 * Writes "unknown command." to the run log when the parser's handled count is still zero; Dispatch
 * is empty, so parsed options have no effect here.
 */
#include "Cli/CliParser/cmd_dumb.h"

#include "Cli/CliParser/cli_parser2.h"
#include "Common/log.h"

namespace cliparse {

CmdDumb::CmdDumb() = default;

CmdDumb::~CmdDumb() = default;

CmdDumb& CmdDumb::GetInstance()
{
    static CmdDumb processor;
    return processor;
}

void CmdDumb::Process(const std::vector<std::string>& /*args*/)
{
    if (CliParser::GetInstance().GetHandledCount() == 0) {
        TLOG_INFO << "unknown command.";
    }
}

void CmdDumb::Dispatch(const ParsedOptions& /*options*/) {}

} // namespace cliparse
