// The version command: "tamrix-probe version: 5.0.0", or the same as JSON.
#pragma once

#include "Cli/CliCmdProc/cli_output_common.h"
#include "Cli/CliParser/cmd_processor.h"

namespace cliparse {

class CmdVersion : public CmdProcessor {
public:
    static CmdVersion& GetInstance();
    ~CmdVersion() override;
    // Only "version" and "format" may be given.
    bool DoCheckOption(const ParsedOptions& options) override;
    void ProcessWithNormalOutput(const ParsedOptions& options) override;
    // {"name": "tamrix-probe", "version": "5.0.0"} plus the warnings, indent 4.
    void ProcessWithJsonOutput(const ParsedOptions& options) override;

private:
    CmdVersion();
};

} // namespace cliparse
