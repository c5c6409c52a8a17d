/*
 * Shows the device status in a form picked from the options. DoCheckOption refuses brief and
 * detail together, so the output methods only look for detail and take its absence as brief. Both
 * clear the success flag on a nonzero result. Both also pass on the note about the cards shown, in
 * text after the table and in JSON as a warning.
 */
#include "Cli/CliParser/cmd_info.h"

#include <cstdio>
#include <string>

#include "Cli/CliCmdProc/HardwareCheck/cli_hardware_check_proc.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliParser/cli_parser2.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "HardwareManager/cards_not_examined.h"

namespace cliparse {

CmdInfo::CmdInfo()
{
    AddOption("brief,b", "Displays brief Information.");
    AddOption("detail,dt", "Displays details, -dt is supported, but it is recommended to use --dt.");
    shortHelpNames = {"info"};
    longNames = {"info", "brief", "detail"};
    shortNames = {"i", "b", "dt"};
    // Has to be filled before JoinNames below, which takes the command's names from the object.
    names = {"info", "i"};
    AddOption(JoinNames(), "Displays the real-time status of the device.");
    AddFormatOption();
    AddHelpOption();
    TLOG_INFO << "info option registion finished.";
}

CmdInfo::~CmdInfo() = default;

CmdInfo& CmdInfo::GetInstance()
{
    static CmdInfo processor;
    return processor;
}

bool CmdInfo::DoCheckOption(const ParsedOptions& options)
{
    if (!CheckOptionRefused(options, longNames)) {
        TLOG_INFO << "fail to check option.";
        return false;
    }
    if (options.count("brief") != 0 && options.count("detail") != 0) {
        TLOG_INFO << "brief option conflict with detail option.";
        return RefuseLine("--brief and --detail cannot be given together: choose one");
    }
    return true;
}

void CmdInfo::ProcessWithNormalOutput(const ParsedOptions& options)
{
    const int ret = options.count("detail") != 0 ? CliDetailDeviceInfoPrint() : CliHardwareCheckBriefProc();
    if (ret != 0) {
        *GetSuccessFlag() = false;
        PrintWarnings();
        return;
    }
    // Reached only after a successful print; a failed one has already returned with its warnings
    // and without this note.
    const std::string note = HardwareManager::CardsShownNote();
    if (!note.empty()) {
        printf("%s\n", note.c_str());
        fflush(stdout);
    }
    // The warnings follow the table (the JSON document carries them itself):
    // a log that was not rotated, say.
    PrintWarnings();
}

void CmdInfo::ProcessWithJsonOutput(const ParsedOptions& options)
{
    const int mode = options.count("detail") != 0 ? INFO_MODE_DETAIL : INFO_MODE_BRIEF;
    // The note has to join the warnings before CliHardwareCheckJsonProc runs, because the JSON
    // document carries the warnings itself and a later one would miss it.
    const std::string note = HardwareManager::CardsShownNote();
    if (!note.empty()) {
        AddWarning(note);
    }
    const int ret = CliHardwareCheckJsonProc(&mode);
    if (ret != 0) {
        *GetSuccessFlag() = false;
        ShowErrorCode(ret);
    }
}

void CmdInfo::PrintExample()
{
    printf("e.g., tamrix-probe -i -b\n");
    fflush(stdout);
}

} // namespace cliparse
