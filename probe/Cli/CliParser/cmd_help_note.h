// After the last command: the closing line of the general help.
#pragma once

#include "Cli/CliParser/cmd_processor.h"

namespace cliparse {

class CmdHelpNote : public CmdProcessor {
public:
    static CmdHelpNote& GetInstance();
    ~CmdHelpNote() override;
    void Dispatch(const ParsedOptions& options) override;
    // Prints "Run 'tamrix-probe <option> <--help|-h>' for more information on a
    // command." for a help request made of nothing but "--help" or "-h".
    void DoProcess(const ParsedOptions& options);

private:
    CmdHelpNote();
};

} // namespace cliparse
