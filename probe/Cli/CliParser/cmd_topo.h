// The topology command ("topology", "topo"): the relation of every pair of
// NPUs and each NPU's CPU affinity, as a text matrix or as JSON. Not offered
// on virtual machines and on card types without topology support.
#pragma once

#include <memory>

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
    // A filled record of one request; null when it cannot be allocated or
    // the request failed (then reported, and the success flag cleared).
    // Records name the output road.
    std::unique_ptr<TpbTopoInfo> RequestTopoInfo(const char* road);
};

} // namespace cliparse
