// The diagnosis command ("diagnosis", "dg"): checks its options, creates the
// result folder, turns the options into the diagnosis request and runs the
// diagnosis service, printing its result document as text or JSON (the JSON
// text is also stored in "tamrix_check/environment_check_before.txt").
//
// The request (null when no option below was given) holds only the keys of
// the options given: "check_items" and "device_ids" (the comma-list pieces,
// sorted by bytes, repeats dropped), "tamrix_path" and "tamrix_result" (as
// typed), "stress" (""), and with "stress" also "stress-time" (as typed).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Cli/CliParser/cmd_processor.h"

namespace cliparse {

class CmdDiagnosis : public CmdProcessor {
public:
    static CmdDiagnosis& GetInstance();
    ~CmdDiagnosis() override;

    bool DoCheckOption(const ParsedOptions& options) override;
    // A refused result folder (not made, failed its checks, or no default
    // one) is told with its reason: in text after the invalid-command message
    // and the short help, in JSON as the one error document (code 21) with
    // the reason among its "warnings". Other refusals are the base's.
    void RefuseOptions() override;
    void ProcessWithNormalOutput(const ParsedOptions& options) override;
    void ProcessWithJsonOutput(const ParsedOptions& options) override;
    void PrintExample() override;

    nlohmann::json BuildRequest(const ParsedOptions& options) const;

    // The pieces of a comma list: a run of commas is one cut, a comma at
    // either end leaves an empty piece there, "" gives one empty piece.
    static std::vector<std::string> SplitCommaList(const std::string& value);

private:
    CmdDiagnosis();

    bool CheckOptionPath(const ParsedOptions& options) const;
    // How the result folder fared: BAD_OPTION for a "result" value that
    // names no folder (empty, relative); REFUSED, with the reason in the
    // warning set, when the folder was not made or failed its checks.
    enum class FolderCheck { PASSED, BAD_OPTION, REFUSED };
    FolderCheck CheckResultPath(const ParsedOptions& options) const;
    bool CheckStressOption(const ParsedOptions& options) const;
    // Runs the service: 0; RESULT_INTERRUPTED with the items judged before
    // the stop in result, for the caller to show with the stop; any other
    // code after reporting it.
    int RunDiagnosis(const ParsedOptions& options, nlohmann::json& result, bool text) const;
    void PrintOut(const nlohmann::json& result) const;

    // Set by DoCheckOption when the result folder was refused.
    bool resultFolderRefused = false;
};

} // namespace cliparse
