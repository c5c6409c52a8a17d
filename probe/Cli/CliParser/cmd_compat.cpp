/*
 * Runs the software and hardware compatibility check for an optional installation path and prints
 * its result as tables or JSON. The constructor decides from the first card's type whether the
 * command is offered at all. DoCheckOption vets the options first; the two output methods then
 * share RequestCompatibility, which allocates the record, has RunCompatibilityCheck fill it and
 * hands over ownership. A null record tells them there is nothing to print.
 */
#include "Cli/CliParser/cmd_compat.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "Business/CompatibleCheck/tpb_compatible_check.h"
#include "Cli/CliCmdProc/CompatibleCheck/cli_compatible_check_proc.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliParser/cli_parser2.h"
#include "Cli/CliParser/option_reader.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"

namespace cliparse {

namespace {

// Limit in MiB handed to CheckPathOption for the --path value.
constexpr size_t PATH_CHECK_LIMIT_MIB = 10;

} // namespace

CmdCompat::CmdCompat()
{
    // Starts as unknown because the result of the read is ignored: if the type stays unknown, the
    // command is still offered.
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    (void)HardwareManager::GetFirstCardType(&cardType);
    // The one card type without a compatibility check.
    if (cardType == HardwareManager::CARD_TYPE_480_5200) {
        // Both names are registered as unsupported, and the early return keeps every option of the
        // command from being added.
        AddUnsupportedCommands({"compatible", "c"});
        return;
    }
    AddOption("path,p", boost::program_options::value<std::string>(),
              "Specifies the directory of the installed kora software packages. If the directory is not specified, "
              "the default installation path is used for test.");
    // Only the long name: the parsed options are keyed by long names, so a
    // short name here would keep "-c -h" from ever showing the short help.
    AddShortHelpName("compatible");
    AddLongName("compatible");
    AddLongName("path");
    AddShortName("c");
    AddShortName("p");
    names = {"compatible", "c"};
    AddOption(JoinNames(), "Checks software and hardware version compatibility.");
    AddFormatOption();
    AddHelpOption();
    TLOG_INFO << "compat option registion finished.";
}

CmdCompat::~CmdCompat() = default;

CmdCompat& CmdCompat::GetInstance()
{
    static CmdCompat processor;
    return processor;
}

// Meant for a given --path only; DoCheckOption returns before this call when the option is absent,
// so an empty path is not refused as a bad one.
bool CmdCompat::CheckOptionPath(const ParsedOptions& options)
{
    std::string path;
    (void)GetOptionValue(options, "path", path);
    return CheckPathOption("path", path, PATH_CHECK_LIMIT_MIB);
}

bool CmdCompat::DoCheckOption(const ParsedOptions& options)
{
    if (!CheckOptionRefused(options, longNames)) {
        TLOG_INFO << "fail to check param.";
        return false;
    }
    // Leaving out --path is valid: RunCompatibilityCheck then passes on an empty path, which the
    // option's help text describes as using the default installation path.
    if (options.count("path") == 0) {
        return true;
    }
    if (!CheckOptionPath(options)) {
        TLOG_INFO << "fail to check path.";
        return false;
    }
    return true;
}

bool CmdCompat::RunCompatibilityCheck(const ParsedOptions& options, TpbCompatibilityInfo* info)
{
    std::string path;
    (void)GetOptionValue(options, "path", path);
    const int ret = TpbCompatibilityCheck(path.c_str(), info);
    // The code is reported here, where it is known; the callers learn only that the check failed
    // and must not report it again.
    if (ret != 0) {
        ShowErrorCode(ret);
        return false;
    }
    return true;
}

std::unique_ptr<TpbCompatibilityInfo> CmdCompat::RequestCompatibility(const ParsedOptions& options, const char* road,
                                                                      bool textRoad)
{
    // With std::nothrow a failed allocation gives a null pointer instead of an exception, which is
    // what the next test relies on.
    std::unique_ptr<TpbCompatibilityInfo> info(new (std::nothrow) TpbCompatibilityInfo());
    if (!info) {
        TLOG_NAMED(Common::LEVEL_ERROR, road) << "Init Compatibility failed.";
        return nullptr;
    }
    if (!RunCompatibilityCheck(options, info.get())) {
        *GetSuccessFlag() = false;
        // The JSON error document already carries the warnings.
        if (textRoad) {
            // Follows the error that RunCompatibilityCheck has just printed, so text output keeps
            // the order of error first, warnings second.
            PrintWarnings();
        }
        return nullptr;
    }
    TLOG_NAMED(Common::LEVEL_INFO, road) << "param processed finished.";
    return info;
}

void CmdCompat::ProcessWithNormalOutput(const ParsedOptions& options)
{
    // __func__ is evaluated here, so the log records carry the name of the output method and not
    // that of the shared helper.
    if (const std::unique_ptr<TpbCompatibilityInfo> info = RequestCompatibility(options, __func__, true)) {
        CliCompatTablePrint(info.get());
        // The warnings follow the table, as they follow an error (the JSON
        // document carries them itself): a log that was not rotated, say.
        PrintWarnings();
    }
}

void CmdCompat::ProcessWithJsonOutput(const ParsedOptions& options)
{
    const std::unique_ptr<TpbCompatibilityInfo> info = RequestCompatibility(options, __func__, false);
    // The null test comes first: a failed request has already been reported, and only a real
    // record may reach the printer.
    if (info && !CliCompatJsonPrint(info.get())) {
        *GetSuccessFlag() = false;
    }
}

void CmdCompat::PrintExample()
{
    printf("e.g., tamrix-probe -c -p /usr/local/Tamrix\n");
}

} // namespace cliparse
