// The info command: the real-time status of every NPU device as the brief
// table (default, or --brief), the detailed per-device report (--detail) or
// one JSON document (--format json).
#pragma once

#include "Cli/CliParser/cmd_processor.h"

namespace cliparse {

class CmdInfo : public CmdProcessor {
public:
    static CmdInfo& GetInstance();
    ~CmdInfo() override;
    // Only this command's options; "brief" and "detail" exclude each other.
    bool DoCheckOption(const ParsedOptions& options) override;
    void ProcessWithNormalOutput(const ParsedOptions& options) override;
    void ProcessWithJsonOutput(const ParsedOptions& options) override;
    void PrintExample() override;

private:
    CmdInfo();
};

} // namespace cliparse
