// End of the chain: notes in the run log that no processor took the command
// (the user's message comes from CliParser::HandleProcessException).
#pragma once

#include "Cli/CliParser/cmd_processor.h"

namespace cliparse {

class CmdDumb : public CmdProcessor {
public:
    static CmdDumb& GetInstance();
    ~CmdDumb() override;
    void Process(const std::vector<std::string>& args) override;
    void Dispatch(const ParsedOptions& options) override;

private:
    CmdDumb();
};

} // namespace cliparse
