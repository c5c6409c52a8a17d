/*
 * Answers the version command from the constants PROGRAM_NAME and PROBE_VERSION, as one line of
 * text or as a JSON document. The constructor registers the words and options once, at the first
 * GetInstance call, and DoCheckOption uses the long names set there to judge which options may
 * stand beside the command.
 */
#include "Cli/CliParser/cmd_version.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliParser/cli_parser2.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Utils/utils.h"

namespace cliparse {

namespace {

} // namespace

CmdVersion::CmdVersion()
{
    shortHelpNames = {"version"};
    longNames = {"version"};
    shortNames = {"v"};
    names = {"version", "v"};
    AddOption(JoinNames(), "Displays the tool version information.");
    AddFormatOption();
    AddHelpOption();
    TLOG_INFO << "version option registion finished.";
}

CmdVersion::~CmdVersion() = default;

CmdVersion& CmdVersion::GetInstance()
{
    static CmdVersion processor;
    return processor;
}

bool CmdVersion::DoCheckOption(const ParsedOptions& options)
{
    // Relies on longNames as the constructor filled it; a refusal is logged here and returned to
    // the caller as false.
    const bool ok = CheckOptionRefused(options, longNames);
    if (!ok) {
        TLOG_INFO << "fail to check option.";
    }
    return ok;
}

void CmdVersion::ProcessWithNormalOutput(const ParsedOptions& /*options*/)
{
    TLOG_INFO << "param processed finished.";
    printf("%s version: %s\n", PROGRAM_NAME, PROBE_VERSION);
    // The warnings follow (the JSON document carries them itself): a log
    // that was not rotated, say.
    PrintWarnings();
}

void CmdVersion::ProcessWithJsonOutput(const ParsedOptions& /*options*/)
{
    TLOG_INFO << "param processed finished.";
    nlohmann::json doc;
    doc["name"] = PROGRAM_NAME;
    doc["version"] = PROBE_VERSION;
    // A document that could not be printed clears the success flag, so the command does not count
    // as successful.
    if (!PrintJsonDocument(doc)) {
        *GetSuccessFlag() = false;
    }
}

} // namespace cliparse
