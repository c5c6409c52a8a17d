// The compatible command ("compatible", "c"): judges the installed driver,
// firmware and software packages against one another and prints the result
// as tables or JSON. Not offered on card type 1.
#pragma once

#include <memory>

#include "Business/CompatibleCheck/tpb_compat_records.h"
#include "Cli/CliParser/cmd_processor.h"

namespace cliparse {

class CmdCompat : public CmdProcessor {
public:
    static CmdCompat& GetInstance();
    ~CmdCompat() override;

    // Only "compatible", "path" and "format"; a given path must be absolute
    // and pass the file check.
    bool DoCheckOption(const ParsedOptions& options) override;
    // Runs the check on the "path" option; on failure prints the error
    // report and returns false.
    bool RunCompatibilityCheck(const ParsedOptions& options, TpbCompatibilityInfo* info);
    void ProcessWithNormalOutput(const ParsedOptions& options) override;
    void ProcessWithJsonOutput(const ParsedOptions& options) override;
    void PrintExample() override;

private:
    CmdCompat();
    bool CheckOptionPath(const ParsedOptions& options);
    // A filled record of one request; null when it cannot be allocated or
    // the check failed (then reported, with the warnings on the text road,
    // and the success flag cleared). Records name the output road.
    std::unique_ptr<TpbCompatibilityInfo> RequestCompatibility(const ParsedOptions& options, const char* road,
                                                               bool textRoad);
};

} // namespace cliparse
