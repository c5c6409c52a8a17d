/*
 * Registers the topology command and answers it with one record that TpbGetDeviceTopoInfo fills.
 * Both output roads go through RequestTopoInfo, which allocates the record, has GetTopoInfo fill
 * it and gives null on failure, so a printer only gets a filled record. Whether the command is
 * offered is settled in the constructor, which runs once, at the first GetInstance call.
 */
#include "Cli/CliParser/cmd_topo.h"

#include <memory>
#include <new>

#include "Cli/CliCmdProc/TopologyCheck/cli_topology_check_proc.h"
#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliParser/cli_parser2.h"
#include "Common/error_info.h"
#include "Common/log.h"
#include "Component/Diagnosis/driver_diagnosis.h"
#include "HardwareManager/card_type_predicates.h"
#include "HardwareManager/card_type_table.h"
#include "HardwareManager/chip.h"

namespace cliparse {

CmdTopo::CmdTopo()
{
    // Starts as unknown because the result of the call is ignored: the check below then has a
    // defined value even if none is stored.
    int cardType = HardwareManager::CARD_TYPE_UNKNOWN;
    (void)HardwareManager::GetFirstCardType(&cardType);
    const bool virtualMachine = IsVirtualMachine();
    const bool unsupported = IsTopoUnsupportedCardType(cardType);
    if (virtualMachine || unsupported) {
        TLOG_WARN << "topo option is not supported on this series or on the virtual machine.";
        // On this road the words only go to the unsupported list; the names and the options below
        // are not registered.
        AddUnsupportedCommands({"topology", "topo"});
        return;
    }
    AddShortHelpName("topology");
    AddLongName("topology");
    AddShortName("topo");
    names = {"topology", "topo"};
    AddOption(JoinNames(),
              "Displays bus topology link information, -topo is supported, but it is recommended to use --topo.");
    AddFormatOption();
    AddHelpOption();
    TLOG_INFO << "topo option registion finished.";
}

CmdTopo::~CmdTopo() = default;

CmdTopo& CmdTopo::GetInstance()
{
    static CmdTopo processor;
    return processor;
}

bool CmdTopo::GetTopoInfo(TpbTopoInfo* info)
{
    const int ret = TpbGetDeviceTopoInfo(info);
    if (ret == 0) {
        return true;
    }
    ShowErrorCode(ret);
    // The JSON error document already carries the warnings.
    if (!IsJsonOutput()) {
        PrintWarnings();
    }
    return false;
}

std::unique_ptr<TpbTopoInfo> CmdTopo::RequestTopoInfo(const char* road)
{
    // With nothrow a failed allocation gives null instead of an exception, which the test below
    // relies on.
    std::unique_ptr<TpbTopoInfo> info(new (std::nothrow) TpbTopoInfo());
    if (!info) {
        TLOG_NAMED(Common::LEVEL_ERROR, road) << "Init top info failed.";
        return nullptr;
    }
    if (!GetTopoInfo(info.get())) {
        *GetSuccessFlag() = false;
        return nullptr;
    }
    TLOG_NAMED(Common::LEVEL_INFO, road) << "param processed finished.";
    return info;
}

void CmdTopo::ProcessWithNormalOutput(const ParsedOptions& /*options*/)
{
    if (const std::unique_ptr<TpbTopoInfo> info = RequestTopoInfo(__func__)) {
        CliTopoMatrixPrint(info.get());
        // The warnings follow the matrix, as they follow an error (the JSON
        // document carries them itself): a log that was not rotated, say.
        PrintWarnings();
    }
}

void CmdTopo::ProcessWithJsonOutput(const ParsedOptions& /*options*/)
{
    const std::unique_ptr<TpbTopoInfo> info = RequestTopoInfo(__func__);
    // The null test comes first, since the printer needs a record; a failed print clears the flag
    // here, a failed request has done so in RequestTopoInfo.
    if (info && !CliTopoJsonPrint(info.get())) {
        *GetSuccessFlag() = false;
    }
}

} // namespace cliparse
