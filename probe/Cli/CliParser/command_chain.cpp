// The chain of command processors of tamrix-probe.
#include <algorithm>
#include <vector>

#include "Cli/CliParser/cli_parser2.h"
#include "Cli/CliParser/cmd_bandwidth.h"
#include "Cli/CliParser/cmd_cardinfo.h"
#include "Cli/CliParser/cmd_compat.h"
#include "Cli/CliParser/cmd_diagnosis.h"
#include "Cli/CliParser/cmd_dumb.h"
#include "Cli/CliParser/cmd_flops.h"
#include "Cli/CliParser/cmd_power.h"
#include "Cli/CliParser/cmd_help.h"
#include "Cli/CliParser/cmd_help_note.h"
#include "Cli/CliParser/cmd_info.h"
#include "Cli/CliParser/cmd_topo.h"
#include "Cli/CliParser/cmd_version.h"

namespace cliparse {

namespace {

// Where each processor sits in the chain; every processor sees the command
// line in this order, and the general help lists the commands in it.
enum ChainPosition : int {
    HELP_POSITION = 1,
    VERSION_POSITION,
    INFO_POSITION,
    TOPOLOGY_POSITION,
    COMPATIBLE_POSITION,
    BANDWIDTH_POSITION,
    FLOPS_POSITION,
    POWER_POSITION,
    DIAGNOSIS_POSITION,
    CARDINFO_POSITION,
    HELP_NOTE_POSITION,
    DUMB_POSITION,
};

struct ChainEntry {
    ChainPosition position;
    CmdProcessor* (*obtain)();
};

template <typename Processor> CmdProcessor* Obtain()
{
    return &Processor::GetInstance();
}

// Every processor, in the order in which they are constructed (which orders
// their start-up records and the list of unsupported commands). A command
// joins with one line at its place, e.g. {INFO_POSITION, Obtain<CmdInfo>},
const ChainEntry COMMAND_PROCESSORS[] = {
    {HELP_POSITION, Obtain<CmdHelp>},           {HELP_NOTE_POSITION, Obtain<CmdHelpNote>},
    {VERSION_POSITION, Obtain<CmdVersion>},     {INFO_POSITION, Obtain<CmdInfo>},
    {TOPOLOGY_POSITION, Obtain<CmdTopo>},       {COMPATIBLE_POSITION, Obtain<CmdCompat>},
    {BANDWIDTH_POSITION, Obtain<CmdBandwidth>}, {FLOPS_POSITION, Obtain<CmdFlops>},
    {POWER_POSITION, Obtain<CmdPower>},         {DIAGNOSIS_POSITION, Obtain<CmdDiagnosis>},
    {DUMB_POSITION, Obtain<CmdDumb>},           {CARDINFO_POSITION, Obtain<CmdCardInfo>},
};

} // namespace

void BuildCommandChain()
{
    // The parser first: it finds the first card's type before any processor exists.
    CliParser& parser = CliParser::GetInstance();

    std::vector<std::pair<int, CmdProcessor*>> chain;
    for (const ChainEntry& entry : COMMAND_PROCESSORS) {
        chain.emplace_back(entry.position, entry.obtain());
    }
    std::stable_sort(chain.begin(), chain.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    parser.SetHead(chain.front().second);
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        chain[i].second->SetNext(chain[i + 1].second);
    }
}

} // namespace cliparse
