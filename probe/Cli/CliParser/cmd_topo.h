// The topology command ("topology", "topo"): the relation of every pair of
// NPUs and each NPU's CPU affinity, as a text matrix or as JSON. Not offered
// on virtual machines and on card types without topology support.
#pragma once

#include "Business/TopologyCheck/tpb_topology_check.h"
#include "Cli/CliParser/cmd_processor.h"

namespace cliparse {

class CmdTopo : public CmdProcessor {
public:
    static CmdTopo& GetInstance();
    ~CmdTopo() override;

    // Fills the record; on failure prints the error report and returns false.
    bool GetTopoInfo(TpbTopoInfo* info);
    void ProcessWithNormalOutput(const ParsedOptions& options) override;
    void ProcessWithJsonOutput(const ParsedOptions& options) override;

private:
    CmdTopo();
};

}  // namespace cliparse
