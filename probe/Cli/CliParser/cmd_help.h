// Head of the chain: the usage header of the general help.
#pragma once

#include "Cli/CliParser/cmd_processor.h"

namespace cliparse {

class CmdHelp : public CmdProcessor {
public:
    static CmdHelp& GetInstance();
    ~CmdHelp() override;
    void Dispatch(const ParsedOptions& options) override;
    // Prints "Usage: tamrix-probe <option> [args]" and "Options:" for a help
    // request made of nothing but "--help" or "-h".
    void DoProcess(const ParsedOptions& options);

private:
    CmdHelp();
};

// The part of the general help that CmdHelp and CmdHelpNote print: `text`,
// when the options are a help request made only of `allowed` options.
void PrintGeneralHelpPart(CmdProcessor& processor, const CmdProcessor::ParsedOptions& options,
                          const std::set<std::string>& allowed, const char* text);

} // namespace cliparse
